#include "operations/VexloArc.h"

#include "archive/core/zivCompBase.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/cab/zivMakeCab.h"
#include "archive/formats/gzip/zivGZip.h"
#include "archive/formats/zip/zivZip.h"
#include "kit/Language.h"
#include "locations/ArchiveSource.h"
#include "locations/Location.h"
#include "operations/FileSystemIO.h"
#include "operations/ListedItems.h"
#include "operations/VexloFunction_Archive.h"
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloProgress.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

namespace vexlo::ui {

namespace {

std::function<int(TForm8&)>& Script() {
    static std::function<int(TForm8&)> s;
    return s;
}

// The types of the dialog in their order; the last two are a tar compressed as a whole.
constexpr int kTypes = 11;
constexpr int kSevenZip = 8;
const char* const kCaptions[kTypes] = {"Zip", "GZip",       "LHA",       "Jar",       "Cab(Lzx)",  "Tar",
                                       "BH",  "Cab(MSZip)", "7Zip",      "Tar(GZip)", "Tar(BZip2)"};
const char* const kExtensions[kTypes] = {".zip", ".gz",  ".lzh", ".jar",    ".cab",    ".Tar",
                                         ".bh",  ".cab", ".7z",  ".tar.gz", ".tar.bz2"};
const archive::TArcType kKinds[kTypes] = {archive::atZip,    archive::atGZip, archive::atLzh,   archive::atJar,
                                          archive::atCab,    archive::atTar,  archive::atBh,    archive::atCab,
                                          archive::atUnknown, archive::atTarGz, archive::atTarBz};

bool HasWriter(archive::TArcType kind) { return archive::FormatInfo(kind).Writer != nullptr; }

bool TypeAvailable(int index) {
    if (index == kSevenZip) return !locations::SevenZipProgram().empty();
    if (kKinds[index] == archive::atTarGz) return HasWriter(archive::atTar) && HasWriter(archive::atGZip);
    if (kKinds[index] == archive::atTarBz) return HasWriter(archive::atTar) && HasWriter(archive::atBz2);
    return HasWriter(kKinds[index]);
}

// The number of files the items (names in `folder`) give, counted up to `most`: a folder gives
// every file below it when `recurse`, else its own files.
int FilesGiven(const std::string& folder, const std::vector<PanelItem>& items, bool recurse, int most) {
    namespace fs = std::filesystem;
    const fs::path base(folder);
    int files = 0;
    for (const PanelItem& item : items) {
        const std::string name = item.nameBytes.toStdString();
        if (!SafeItemName(name)) continue;
        std::error_code ec;
        const fs::path p = base / name;
        if (!fs::is_directory(fs::symlink_status(p, ec))) {
            if (++files >= most) return files;
            continue;
        }
        const auto options = fs::directory_options::skip_permission_denied;
        if (recurse) {
            for (fs::recursive_directory_iterator it(p, options, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec) && ++files >= most) return files;
        } else {
            for (fs::directory_iterator it(p, options, ec), end; !ec && it != end; it.increment(ec))
                if (it->is_regular_file(ec) && ++files >= most) return files;
        }
    }
    return files;
}

// The marks of what a packing run did not take stay when it ends, as a copy keeps those of what it
// did not copy; those of what went into the archive go. Until told what was packed: none.
class MarksOfUnpacked {
public:
    MarksOfUnpacked(IPanelHost& host, int panel) : host_(host), place_(host.PlaceOf(panel)) {}
    MarksOfUnpacked(const MarksOfUnpacked&) = delete;
    MarksOfUnpacked& operator=(const MarksOfUnpacked&) = delete;
    void Packed(std::function<bool(const QByteArray& name)> packed) { packed_ = std::move(packed); }
    ~MarksOfUnpacked() {
        if (place_.marked.empty()) return;
        if (packed_) std::erase_if(place_.marked, packed_);
        if (!place_.marked.empty()) host_.RestorePlace(place_);
    }

private:
    IPanelHost& host_;
    PanelPlace place_;
    std::function<bool(const QByteArray&)> packed_;
};

bool SeveralFiles(const std::string& folder, const std::vector<PanelItem>& items, bool recurse) {
    return FilesGiven(folder, items, recurse, 2) > 1;
}

// An item for 7zz without sub-folders: a file by its name, a folder by its own files, named
// relative to the panel's folder (where 7zz then runs), so they keep the folder in their names.
// A folder's files are read from the folder taken with the listing (by descriptor), never through
// its path.
void AddSevenZipFilesOf(ArchiveRun& run, const std::string& folder, const std::string& name, bool isFolder,
                        const ListedItem& listed) {
    run.sevenZipFolder = folder;
    if (!isFolder) {
        run.sevenZipItems.push_back(name);
        return;
    }
    const int fd = OpenListedFolder(listed);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // A link to a file counts as a file here (7zz then goes by the links' rule, checked before
        // it starts).
        struct stat st{};
        if (::fstatat(::dirfd(d), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) run.sevenZipItems.push_back(name + "/" + e->d_name);
    }
    ::closedir(d);
}

}  // namespace

const char* ArchiveTypeExtension(int index) { return kExtensions[index]; }

bool TForm8::TypeEncrypts(int index) {
    if (index == kSevenZip) return true;
    if (kKinds[index] == archive::atTarGz || kKinds[index] == archive::atTarBz) return false;
    const std::unique_ptr<archive::TCompressClass> writer = archive::CreateWriter(kKinds[index]);
    return writer && writer->TakesPassword();
}

QString ProposedArchiveName(const std::string& folder, const std::vector<PanelItem>& items) {
    std::vector<const PanelItem*> usable;
    for (const PanelItem& item : items)
        if (SafeItemName(item.nameBytes.toStdString())) usable.push_back(&item);
    QString name;
    if (usable.size() == 1) {
        name = DisplayPath(usable[0]->nameBytes.toStdString());
        if (!usable[0]->folder) {
            // A file's own extension gives way to the archive's: report.txt -> report.zip.
            qsizetype cut = ArchiveExtensionLength(name);
            if (cut == 0 && name.lastIndexOf(QLatin1Char('.')) > 0) cut = name.size() - name.lastIndexOf(QLatin1Char('.'));
            name.chop(cut);
        }
    } else {
        name = DisplayPath(BaseName(folder));
    }
    if (name.isEmpty() || name == QLatin1String("/")) name = QStringLiteral("Archive");
    return name + QString::fromUtf8(kExtensions[0]);
}

void TForm8::SetScript(std::function<int(TForm8&)> script) { Script() = std::move(script); }

TForm8::TForm8(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Создание архива"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Имя архива:")));
    Edit1 = new QLineEdit(QStringLiteral("Archive.zip"));
    layout->addWidget(Edit1);
    auto* typeBox = new QGroupBox(QStringLiteral("Тип архива"));
    auto* grid = new QGridLayout(typeBox);
    for (int i = 0; i < kTypes; ++i) {
        types_[size_t(i)] = new QRadioButton(QString::fromUtf8(kCaptions[i]));
        types_[size_t(i)]->setObjectName(QStringLiteral("RadioButton%1").arg(i + 1));
        types_[size_t(i)]->setEnabled(TypeAvailable(i));
        grid->addWidget(types_[size_t(i)], i % 4, i / 4);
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
    // As large as its controls need and no larger: a dialog that can be resized gets the window
    // manager's resize strip along its bottom edge, and stretching it only spreads the controls.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

int TForm8::CheckedType() const {
    for (int i = 0; i < kTypes; ++i)
        if (types_[size_t(i)]->isChecked()) return i;
    return 0;
}

void TForm8::ChooseType(int index) {
    types_[size_t(index)]->setChecked(true);
    // A type without encryption takes no password: the field is closed and emptied, and says why.
    const bool encrypts = TypeEncrypts(index);
    Edit2->setEnabled(encrypts);
    if (!encrypts) Edit2->clear();
    Edit2->setPlaceholderText(encrypts ? QString() : LangText(QStringLiteral("нет шифрования")));
    Edit3->setEnabled(index == 4);
    CheckBox2->setEnabled(index == 0);
    if (index != 0) CheckBox2->setChecked(false);
    // The archive extension the name ends in (".tar.gz" whole) gives way to the type's, so the
    // name ends in it once; a name without one keeps all it has.
    QString name = Edit1->text();
    name.chop(ArchiveExtensionLength(name.mid(name.lastIndexOf(QLatin1Char('/')) + 1)));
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
    // The cursor on ".." (or an empty panel) with nothing marked: nothing to pack, said before
    // any box offers a name.
    if (host.SelectionEmpty(panel)) {
        slot.operation().Ui().End();
        SayCommandRefused(host, QStringLiteral("Упаковывать нечего: поставьте курсор на файл или каталог или выделите их."));
        return;
    }
    const std::string folder = here.Path().toStdString();
    const std::vector<PanelItem> selection = host.Selection(panel);
    // The items are taken before the dialog: what is packed after it is these items, each still
    // the one taken (another file or a link in its place, or the folder's path leading elsewhere
    // now, is named and left out).
    std::vector<std::string> names;
    for (const PanelItem& item : selection) names.push_back(item.nameBytes.toStdString());
    const std::vector<ListedItem> listed = TakeListedItems(folder, names);
    TForm8 dialog(host.MainWindow());
    dialog.Edit1->setText(ProposedArchiveName(folder, selection));
    // A marked folder is packed whole unless the person leaves its sub-folders out.
    dialog.CheckBox1->setChecked(std::any_of(selection.begin(), selection.end(),
                                             [](const PanelItem& item) { return item.folder; }));
    if (dialog.Run() != 1) {
        slot.operation().Ui().End();
        return;
    }
    Operation& op = slot.operation();
    // Destroyed after the operation's end, which reads the panel again.
    MarksOfUnpacked marks(host, panel);
    EndOnExit end(op);
    op.Cancelled = op.YesToAll = op.NoToAll = op.AppendMode = false;
    const int type = dialog.CheckedType();
    if (!TypeAvailable(type)) return;
    const bool recurse = dialog.CheckBox1->isChecked();
    const QString typed = dialog.Edit1->text();
    std::string archiveFile = PathBytes(typed);
    if (archiveFile.empty()) return;
    if (archiveFile.front() != '/') archiveFile = (folder.back() == '/' ? folder : folder + "/") + archiveFile;
    // What it packs stays readable for it, and its archive is not written over or taken away meanwhile.
    std::vector<std::string> sources;
    for (const PanelItem& item : selection)
        if (SafeItemName(item.nameBytes.toStdString()))
            sources.push_back((folder.back() == '/' ? folder : folder + "/") + item.nameBytes.toStdString());
    if (!TakePlaces(op, sources, {archiveFile})) return;
    // Everything left out by the option: said in its words, not as an engine's "nothing to pack".
    if (!recurse && FilesGiven(folder, selection, false, 1) == 0 && FilesGiven(folder, selection, true, 1) > 0) {
        op.Ui().ShowError(QStringLiteral("Нечего упаковывать: в выделенных каталогах файлы есть только в подкаталогах, "
                                         "а «Включая подкаталоги» не отмечено."));
        return;
    }
    // A gzip file holds one file: the typed name serves a single file only, several files each get
    // their own ".gz" beside them. Said before anything is written.
    if (kKinds[type] == archive::atGZip && SeveralFiles(folder, selection, recurse) &&
        !op.Ask(QStringLiteral("GZip сжимает каждый файл отдельно: каждый выделенный файл станет своим файлом .gz "
                               "рядом с ним, имя «%1» не будет использовано. Продолжить?")
                    .arg(typed)))
        return;
    // A password for a type that cannot protect the files is refused, never dropped.
    if (!dialog.Edit2->text().isEmpty() && !TForm8::TypeEncrypts(type)) {
        op.Ui().ShowError(QStringLiteral("Архив типа %1 нельзя защитить паролем: архив не создан. Выберите тип, "
                                         "который шифрует (Zip, Jar, BH, 7Zip), или оставьте пароль пустым.")
                              .arg(QString::fromUtf8(kCaptions[type])));
        return;
    }
    op.Ui().Begin(QStringLiteral("Создание архива:"), OperationClip::CopyFiles);
    op.Ui().SetItemRange(100);
    ArchiveRun run;
    run.packSummary = true;
    const std::string password = dialog.Edit2->text().toStdString();
    if (type == kSevenZip) {
        run.sevenZip = true;
        run.sevenZipArchive = archiveFile;
        run.sevenZipPassword = password;
        run.sevenZipRecurse = recurse;
    } else {
        CreateArchiveWriter(op, run, archiveFile, folder, true, kKinds[type]);
        if (!run.writer) return;
        run.writer->SetPassword(password);
        // Several files: each "NAME.EXT.gz" beside its own file, which gunzip gives back by name.
        if (auto* gzip = dynamic_cast<archive::TGZip*>(run.writer.get())) {
            gzip->Extension = archive::exAddGZ;
            gzip->BesideSources = true;
        }
    }
    for (size_t i = 0; i < selection.size(); ++i) {
        const PanelItem& item = selection[i];
        const std::string name = item.nameBytes.toStdString();
        if (!SafeItemName(name)) continue;
        if (const int error = CheckListedItem(listed[i]); error == kErrReplaced || error == kErrChanged) {
            ReportNoAccess(op, listed[i].path, error);
            continue;
        }
        if (run.sevenZip) {
            // 7zz starts in the folder held since the listing, never in wherever its path leads
            // when it starts; an item whose folder could not be held is not handed to it.
            if (!listed[i].folder) {
                ReportNoAccess(op, listed[i].path, listed[i].error ? listed[i].error : ENOENT);
                continue;
            }
            run.sevenZipListed.push_back(listed[i]);
        }
        if (run.sevenZip && !recurse) {
            // 7zz takes a folder named to it whole: without the sub-folders it is given the
            // folder's own files by name, relative to the panel's folder.
            AddSevenZipFilesOf(run, folder, name, item.folder, listed[i]);
            continue;
        }
        if (run.sevenZip) {
            // Names relative to the panel's folder, where 7zz runs with wildcards off.
            run.sevenZipFolder = folder;
            run.sevenZipItems.push_back(name);
            continue;
        }
        AddToFileSpec(run, (folder.back() == '/' ? folder : folder + "/") + name, item.folder, &listed[i]);
    }
    if (run.writer) {
        if (run.writer->FileSpec.empty()) return;
        // A marked folder is packed with its own files; its sub-folders only with this option.
        run.writer->RecurseDirs = recurse;
        // With the sub-folders, empty ones go in as folder entries where the kind has them.
        run.writer->StoreEmptySubDirs = recurse && HoldsFolderEntries(run.writer.get());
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
    const std::string base = folder.back() == '/' ? folder : folder + "/";
    if (run.sevenZip) {
        const bool whole = run.sevenZipExit == 0 && !op.Cancelled;
        marks.Packed([whole](const QByteArray&) { return whole; });
    } else {
        const ArchiveRun* done = &run;
        std::set<QByteArray> packed;
        for (const PanelItem& item : selection)
            if (PackedWhole(*done, base + item.nameBytes.toStdString())) packed.insert(item.nameBytes);
        marks.Packed([packed = std::move(packed)](const QByteArray& name) { return packed.count(name) != 0; });
    }
}

}  // namespace vexlo::ui
