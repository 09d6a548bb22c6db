#include "operations/VexloArc.h"

#include "archive/core/zivCompBase.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/cab/zivMakeCab.h"
#include "archive/formats/zip/zivZip.h"
#include "locations/ArchiveSource.h"
#include "locations/Location.h"
#include "operations/VexloFunction_Archive.h"
#include "operations/VexloProgress.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <filesystem>

namespace vexlo::ui {

namespace {

std::function<int(TForm8&)>& Script() {
    static std::function<int(TForm8&)> s;
    return s;
}

const char* const kCaptions[9] = {"Zip", "GZip", "LHA", "Jar", "Cab(Lzx)", "Tar", "BH", "Cab(MSZip)", "7Zip"};
const char* const kExtensions[9] = {".zip", ".gz", ".lzh", ".jar", ".cab", ".Tar", ".bh", ".cab", ".7z"};
const archive::TArcType kKinds[9] = {archive::atZip, archive::atGZip, archive::atLzh, archive::atJar, archive::atCab,
                                     archive::atTar, archive::atBh,   archive::atCab, archive::atUnknown};

bool TypeAvailable(int index) {
    if (index == 8) return !locations::SevenZipProgram().empty();
    return archive::FormatInfo(kKinds[index]).Writer != nullptr;
}

// True when the items (names in `folder`) hold more than one file, folders counted with every file
// below them.
bool SeveralFiles(const std::string& folder, const std::vector<PanelItem>& items) {
    namespace fs = std::filesystem;
    const fs::path base(folder);
    int files = 0;
    for (const PanelItem& item : items) {
        const std::string name = item.nameBytes.toStdString();
        if (!SafeItemName(name)) continue;
        std::error_code ec;
        const fs::path p = base / name;
        if (!fs::is_directory(fs::symlink_status(p, ec))) {
            if (++files > 1) return true;
            continue;
        }
        for (fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && ++files > 1) return true;
    }
    return false;
}

}  // namespace

const char* ArchiveTypeExtension(int index) { return kExtensions[index]; }

void TForm8::SetScript(std::function<int(TForm8&)> script) { Script() = std::move(script); }

TForm8::TForm8(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Создание архива"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Имя архива:")));
    Edit1 = new QLineEdit(QStringLiteral("Archive.zip"));
    layout->addWidget(Edit1);
    auto* typeBox = new QGroupBox(QStringLiteral("Тип архива"));
    auto* grid = new QGridLayout(typeBox);
    for (int i = 0; i < 9; ++i) {
        types_[size_t(i)] = new QRadioButton(QString::fromUtf8(kCaptions[i]));
        types_[size_t(i)]->setObjectName(QStringLiteral("RadioButton%1").arg(i + 1));
        types_[size_t(i)]->setEnabled(TypeAvailable(i));
        grid->addWidget(types_[size_t(i)], i % 5, i / 5);
        connect(types_[size_t(i)], &QRadioButton::clicked, this, [this, i] { ChooseType(i); });
    }
    types_[0]->setChecked(true);
    layout->addWidget(typeBox);
    auto* extra = new QGroupBox(QStringLiteral("Дополнительно"));
    auto* ex = new QGridLayout(extra);
    ex->addWidget(new QLabel(QStringLiteral("Пароль:")), 0, 0);
    Edit2 = new QLineEdit;
    Edit2->setEchoMode(QLineEdit::Password);
    ex->addWidget(Edit2, 0, 1);
    ex->addWidget(new QLabel(QStringLiteral("Lzx-уровень:")), 1, 0);
    Edit3 = new QLineEdit(QStringLiteral("21"));
    Edit3->setEnabled(false);
    ex->addWidget(Edit3, 1, 1);
    CheckBox1 = new QCheckBox(QStringLiteral("Включая подкаталоги"));
    ex->addWidget(CheckBox1, 2, 0, 1, 2);
    CheckBox2 = new QCheckBox(QStringLiteral("Разбить на диски (ZIP на дискетах)"));
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    ex->addWidget(CheckBox2, 3, 0, 1, 2);
    layout->addWidget(extra);
    auto* ok = new QPushButton(QStringLiteral("&Ok"));
    auto* cancel = new QPushButton(QStringLiteral("&Отмена"));
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { done(1); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
}

int TForm8::CheckedType() const {
    for (int i = 0; i < 9; ++i)
        if (types_[size_t(i)]->isChecked()) return i;
    return 0;
}

void TForm8::ChooseType(int index) {
    types_[size_t(index)]->setChecked(true);
    const bool cab = index == 4 || index == 7;
    Edit2->setEnabled(!cab);
    Edit3->setEnabled(index == 4);
    CheckBox2->setEnabled(index == 0);
    if (index != 0) CheckBox2->setChecked(false);
    QString name = Edit1->text();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (dot > slash) name.truncate(dot);
    Edit1->setText(name + QString::fromUtf8(kExtensions[index]));
}

int TForm8::Run() {
    if (Script()) return Script()(*this);
    return exec();
}

void NewArchiveMenuClick(IPanelHost& host) {
    const int panel = host.ActivePanel();
    const locations::Location here = locations::Location::Parse(host.ActivePath());
    if (panel == 0 || host.TreeFocused()) return;
    if (!here.IsFileSystem()) {
        SayCommandRefused(host, QStringLiteral("Архив создаётся только из файлов в каталоге на диске."));
        return;
    }
    ProgressSlot slot;
    if (!slot.ok()) return;
    TForm8 dialog(host.MainWindow());
    if (dialog.Run() != 1) {
        slot.operation().Ui().End();
        return;
    }
    Operation& op = slot.operation();
    EndOnExit end(op);
    op.Cancelled = op.YesToAll = op.NoToAll = op.AppendMode = false;
    const int type = dialog.CheckedType();
    if (!TypeAvailable(type)) return;
    const QString typed = dialog.Edit1->text();
    const std::string folder = here.Path().toStdString();
    std::string archiveFile = PathBytes(typed);
    if (archiveFile.empty()) return;
    if (archiveFile.front() != '/') archiveFile = (folder.back() == '/' ? folder : folder + "/") + archiveFile;
    const std::vector<PanelItem> selection = host.Selection(panel);
    // What it packs stays readable for it, and its archive is not written over or taken away meanwhile.
    std::vector<std::string> sources;
    for (const PanelItem& item : selection)
        if (SafeItemName(item.nameBytes.toStdString()))
            sources.push_back((folder.back() == '/' ? folder : folder + "/") + item.nameBytes.toStdString());
    if (!TakePlaces(op, sources, {archiveFile})) return;
    // A gzip file holds one file: the typed name serves a single file only, several files each get
    // their own ".gz" beside them. Said before anything is written.
    if (type == 1 && SeveralFiles(folder, selection) &&
        !op.Ask(QStringLiteral("GZip сжимает каждый файл отдельно: каждый выделенный файл станет своим файлом .gz "
                               "рядом с ним, имя «%1» не будет использовано. Продолжить?")
                    .arg(typed)))
        return;
    op.Ui().Begin(QStringLiteral("Создание архива:"), OperationClip::CopyFiles);
    op.Ui().SetItemRange(100);
    ArchiveRun run;
    const std::string password = dialog.Edit2->isEnabled() || !dialog.Edit2->text().isEmpty()
                                     ? dialog.Edit2->text().toStdString()
                                     : std::string();
    if (type == 8) {
        run.sevenZip = true;
        run.sevenZipArchive = archiveFile;
        run.sevenZipPassword = password;
        run.sevenZipRecurse = dialog.CheckBox1->isChecked();
    } else {
        CreateArchiveWriter(op, run, archiveFile, folder, true, kKinds[type]);
        if (!run.writer) return;
        run.writer->SetPassword(password);
    }
    for (const PanelItem& item : selection) {
        const std::string name = item.nameBytes.toStdString();
        if (!SafeItemName(name)) continue;
        AddToFileSpec(run, (folder.back() == '/' ? folder : folder + "/") + name, item.folder);
    }
    if (run.writer) {
        if (run.writer->FileSpec.empty()) return;
        if (dialog.CheckBox1->isChecked()) run.writer->RecurseDirs = true;
        // Spanning only by this choice (or, in the writer, when the target is a floppy-class disk).
        if (auto* zip = dynamic_cast<archive::TZipBase*>(run.writer.get()))
            zip->SpanDisks = dialog.CheckBox2->isChecked() && type == 0;
        // The two cabinet types: LZX with the window the level names (2^15 .. 2^21), or MSZIP.
        if (auto* cab = dynamic_cast<archive::TMakeCab*>(run.writer.get())) {
            if (type == 4) {
                bool ok = false;
                const int level = dialog.Edit3->text().trimmed().toInt(&ok);
                cab->SetLzxLevel(ok ? level : 21);
                cab->SetCompressMethod(archive::cmLzx);
            } else if (type == 7) {
                cab->SetCompressMethod(archive::cmMsZip);
            }
        }
    } else if (run.sevenZipItems.empty()) {
        return;
    }
    RunCompression(op, run, archive::swAdd);
}

}  // namespace vexlo::ui
