#include "shell/SearchForm.h"

#include "kit/MenuChoice.h"
#include "kit/CoolHintMemo.h"
#include "kit/EventSounds.h"
#include "kit/ShownTime.h"
#include "locations/Location.h"
#include "platform/FileInfo.h"
#include "platform/IniFile.h"
#include "platform/Mounts.h"
#include "platform/SystemErrors.h"
#include "shell/Marking.h"
#include "shell/PanelRows.h"
#include "shell/SearchMasks.h"
#include "shell/Settings.h"
#include "shell/VexloM.h"
#include "shell/VexloModes.h"
#include "kit/Language.h"

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QAbstractItemView>

#include <set>
#include <tuple>
#include <unordered_set>

#include <sys/stat.h>

namespace vexlo::ui {

namespace {

QPointer<TForm6> g_form6;

constexpr int kHitRole = Qt::UserRole + 1;

const char* const kMaskSets[] = {
    "Программы;*.exe;*.com;*.bat",
    "Текстовые файлы;*.txt;*.doc;*.rtf",
    "HTML-документы;*.htm*;*.xml;*.mht",
    "Файлы справки;*.hlp;*.chm",
    "Архивы;*.rar;*.zip;*.arc;*.cab;*.gz;*.arj;*.ace;*.bh;*.ha;*.lha;*.lzh;*.pak;*.tar;*.z;*.zoo;*.jar;*.enc;*.mbf;*.uue;"
    "*.xxe;*.mim",
    "Рисунки;*.bmp;*.jp*;*.png;*.gif;*.pcx;*.tga;*.lbm;*.tif;*.pic;*.rle;*.tga",
    "Музыка;*.mp?;*.mid*;*.rmi;*.cda;*.asf;*.m3u",
    "Звук;*.wav;*.snd;*.au;*.wma",
    "Видео;*.avi;*.mp*g",
    "Файлы для удаления;*readme*.*;*read*.me;*.bak;*.tmp;*.old;*.~*;~*.*log;_*.*;*.*_*;*.url;*Cache*.*;*.*$;$*.*;*.1st",
    "Временные файлы помощи;*.gid;*.fts",
};

const QString kAllDrives = QStringLiteral("Все диски");
const QString kTempPanel = QStringLiteral("Временная панель");

// The content field keeps what is typed in lower case.
class LowerCaseEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* e) override {
        const QString t = e->text();
        if (!t.isEmpty() && t != t.toLower() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            insert(t.toLower());
            return;
        }
        QLineEdit::keyPressEvent(e);
    }
};

}  // namespace

TForm6* SearchWindow() { return g_form6; }

TForm6::TForm6(TForm1* main) : QDialog(main), main_(main) {
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("Поиск файлов"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    BuildControls();
    // Centred over the main window, or on the screen without one.
    adjustSize();
    if (main) move(main->geometry().center() - rect().center());
    if (!ActiveList() && main) ActiveList = main->ListView1;
    // The main window closing stops a running search (the window goes with it).
    if (main) main->installEventFilter(this);
    PlayEventSound(QStringLiteral("Поиск файлов"));
}

TForm6::~TForm6() {
    if (search_) search_->Stop();
}

void TForm6::BuildControls() {
    auto* outer = new QVBoxLayout(this);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* grid = new QGridLayout(Panel1);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    auto label = [&](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, Panel1);
        l->setBuddy(buddy);
        grid->addWidget(l, row, 0);
    };

    Combo1 = new QComboBox(Panel1);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setEditable(true);
    Combo1->setInsertPolicy(QComboBox::NoInsert);
    Combo1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Combo1->setMinimumContentsLength(30);
    Combo1->addItem(LangText(kAllDrives));
    Combo1->addItem(LangText(kTempPanel));
    // The drives, each followed by a panel's folder on it.
    QStringList panelFolders;
    for (int p = 1; p <= 2; ++p) {
        const Location at = PanelLocation(p);
        if (at.IsFileSystem()) panelFolders << at.DisplayText();
    }
    for (const platform::Drive& d : platform::Drives()) {
        const QString root = QString::fromStdString(d.root);
        if (Combo1->findText(root) < 0) Combo1->addItem(root);
        for (const QString& f : panelFolders)
            if (f.size() > root.size() && f.startsWith(root) && platform::DriveOf(f.toStdString()) == d.root &&
                Combo1->findText(f) < 0)
                Combo1->addItem(f);
    }
    for (const QString& f : panelFolders)
        if (Combo1->findText(f) < 0) Combo1->addItem(f);
    {
        const Location at = ActiveLocation();
        Combo1->setCurrentText(at.IsFileSystem() ? at.DisplayText() : LangText(kAllDrives));
    }
    label(QStringLiteral("&Искать в:"), Combo1);
    grid->addWidget(Combo1, row, 1, 1, 2);
    ObsorButton = new QPushButton(QStringLiteral("&Обзор..."), Panel1);
    ObsorButton->setObjectName(QStringLiteral("ObsorButton"));
    ObsorButton->setAutoDefault(false);
    grid->addWidget(ObsorButton, row++, 3);
    connect(ObsorButton, &QPushButton::clicked, this, [this] {
        const QString start = Combo1->currentText().startsWith(QLatin1Char('/')) ? Combo1->currentText() : QString();
        const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Обзор"), start);
        if (chosen.isEmpty()) return;
        Combo1->addItem(chosen);
        Combo1->setCurrentText(chosen);
    });

    Edit1 = new QComboBox(Panel1);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setEditable(true);
    Edit1->setInsertPolicy(QComboBox::NoInsert);
    // The long mask sets would widen the window to their length; the list drops down wider instead.
    Edit1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Edit1->setMinimumContentsLength(30);
    Edit1->view()->setMinimumWidth(Edit1->view()->sizeHintForColumn(0));
    for (const char* set : kMaskSets) Edit1->addItem(LangText(QString::fromUtf8(set)));
    Edit1->setCurrentText(QStringLiteral("*.*"));
    label(QStringLiteral("&Имя файла:"), Edit1);
    grid->addWidget(Edit1, row++, 1, 1, 3);

    auto pair = [&](const QString& caption, QLineEdit* edit, QRadioButton*& a, const QString& aText, QRadioButton*& b,
                    const QString& bText, bool bChecked, const char* aName, const char* bName) {
        label(caption, edit);
        grid->addWidget(edit, row, 1);
        auto* box = new QWidget(Panel1);
        auto* h = new QHBoxLayout(box);
        h->setContentsMargins(0, 0, 0, 0);
        a = new QRadioButton(aText, box);
        b = new QRadioButton(bText, box);
        a->setObjectName(QLatin1String(aName));
        b->setObjectName(QLatin1String(bName));
        (bChecked ? b : a)->setChecked(true);
        h->addWidget(a);
        h->addWidget(b);
        grid->addWidget(box, row++, 2, 1, 2);
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateRadioPairs(); });
    };
    Edit2 = new QLineEdit(Panel1);
    Edit2->setObjectName(QStringLiteral("Edit2"));
    pair(QStringLiteral("&Размер:"), Edit2, RadioButton1, QStringLiteral("<"), RadioButton2, QStringLiteral(">"), false,
         "RadioButton1", "RadioButton2");
    Edit3 = new QLineEdit(Panel1);
    Edit3->setObjectName(QStringLiteral("Edit3"));
    pair(QStringLiteral("&Дата создания(дд.мм.гг чч:мм:сс):"), Edit3, RadioButton3, QStringLiteral("после"), RadioButton4,
         QStringLiteral("до"), true, "RadioButton3", "RadioButton4");
    // Where the place searched keeps no creation times, the field says which time it tests.
    const auto sayDateKind = [this] {
        const QString where = Combo1->currentText();
        QByteArray path = "/";
        if (where == kTempPanel || where == LangText(kTempPanel)) path = locations::PathBytes(TempPanelFolder);
        else if (where.startsWith(QLatin1Char('/'))) path = locations::PathBytes(where);
        const QString note = KeepsCreationTimes(path)
                                 ? QString()
                                 : LangText(QStringLiteral("здесь нет дат создания: берётся время изменения атрибутов"));
        Edit3->setPlaceholderText(note);
        Edit3->setToolTip(note);
    };
    sayDateKind();
    connect(Combo1, &QComboBox::currentTextChanged, this, sayDateKind);
    Edit4 = new LowerCaseEdit(Panel1);
    Edit4->setObjectName(QStringLiteral("Edit4"));
    Edit4->setMaxLength(255);
    pair(QStringLiteral("&Содержимое файла:"), Edit4, RadioButton5, QStringLiteral("Ascii"), RadioButton6,
         QStringLiteral("Ansi"), true, "RadioButton5", "RadioButton6");

    CheckBox1 = new QCheckBox(QStringLiteral("Искать в архивах"), Panel1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    FindDirCheck = new QCheckBox(QStringLiteral("Искать директории"), Panel1);
    FindDirCheck->setObjectName(QStringLiteral("FindDirCheck"));
    grid->addWidget(CheckBox1, row, 1);
    grid->addWidget(FindDirCheck, row++, 2, 1, 2);
    grid->setColumnStretch(1, 1);
    outer->addWidget(Panel1);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* v = new QVBoxLayout(Panel2);
    v->setContentsMargins(0, 0, 0, 0);
    PathLabel = new QLabel(Panel2);
    KeepText(PathLabel);  // a path, never translated
    PathLabel->setObjectName(QStringLiteral("PathLabel"));
    PathLabel->setTextFormat(Qt::PlainText);
    PathLabel->setMinimumWidth(1);
    PathLabel->setWordWrap(true);  // the end of a search may name a folder it could not read
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("Файлов найдено:"), Panel2));
    Label8 = new QLabel(QStringLiteral("0"), Panel2);
    Label8->setObjectName(QStringLiteral("Label8"));
    countRow->addWidget(Label8);
    countRow->addStretch(1);
    Animate1 = new QProgressBar(Panel2);
    Animate1->setObjectName(QStringLiteral("Animate1"));
    Animate1->setRange(0, 1);
    Animate1->setTextVisible(false);
    Animate1->setMaximumWidth(80);
    countRow->addWidget(Animate1);
    v->addWidget(PathLabel);
    v->addLayout(countRow);
    ListView1 = new QTreeWidget(Panel2);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setHeaderLabels({QStringLiteral("Имя файла"), QStringLiteral("Путь")});
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setColumnWidth(0, 255);
    ListView1->setColumnWidth(1, 237);
    ListView1->setMinimumSize(500, 220);
    v->addWidget(ListView1, 1);
    auto* resultButtons = new QHBoxLayout;
    CheckBox2 = new QCheckBox(QStringLiteral("Сортировать по имени"), Panel2);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    Button3 = new QPushButton(QStringLiteral("&Перейти к..."), Panel2);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button4 = new QPushButton(QStringLiteral("&Перевести в панель"), Panel2);
    Button4->setObjectName(QStringLiteral("Button4"));
    Button3->setAutoDefault(false);
    Button4->setAutoDefault(false);
    resultButtons->addWidget(CheckBox2);
    resultButtons->addStretch(1);
    resultButtons->addWidget(Button3);
    resultButtons->addWidget(Button4);
    v->addLayout(resultButtons);
    Panel2->hide();
    outer->addWidget(Panel2, 1);
    connect(CheckBox2, &QCheckBox::toggled, this, [this](bool on) {
        ListView1->setSortingEnabled(on);
        if (on) ListView1->sortByColumn(0, Qt::AscendingOrder);
    });
    connect(Button3, &QPushButton::clicked, this, &TForm6::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm6::Button4Click);
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { Button3Click(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Button1 = new QPushButton(QStringLiteral("&Найти"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("&Закрыть"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(false);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    outer->addLayout(buttons);
    connect(Button1, &QPushButton::clicked, this, &TForm6::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm6::Button2Click);

    Timer1 = new QTimer(this);
    Timer1->setInterval(750);
    connect(Timer1, &QTimer::timeout, this, [this] {
        if (search_) PathLabel->setText(locations::PathText(search_->CurrentFolder()));
    });

    UpdateRadioPairs();
    // Enter anywhere in the window starts the search (or opens the selected hit).
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
    Edit1->setFocus(Qt::OtherFocusReason);
    Edit1->lineEdit()->selectAll();
}

void TForm6::UpdateRadioPairs() {
    RadioButton1->setEnabled(!Edit2->text().isEmpty());
    RadioButton2->setEnabled(!Edit2->text().isEmpty());
    RadioButton3->setEnabled(!Edit3->text().isEmpty());
    RadioButton4->setEnabled(!Edit3->text().isEmpty());
    RadioButton5->setEnabled(!Edit4->text().isEmpty());
    RadioButton6->setEnabled(!Edit4->text().isEmpty());
}

bool TForm6::eventFilter(QObject* watched, QEvent* event) {
    if (watched == main_ && event->type() == QEvent::Close) {
        if (search_) search_->Stop();
        return QDialog::eventFilter(watched, event);
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* k = static_cast<QKeyEvent*>(event);
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && k->modifiers() == Qt::NoModifier) {
            // Buttons other than Button1 keep their own Enter.
            if (qobject_cast<QPushButton*>(watched) && watched != Button1) return QDialog::eventFilter(watched, event);
            // An Enter typed before the window was on the screen, or one repeating as it is held,
            // neither searches nor opens a found file (again).
            if (KeyTypedBeforeShown(k, this)) return true;
            Button1Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QPoint TForm6::MessagePoint() const { return mapToGlobal(rect().center()); }

const SearchHit* TForm6::HitOf(int row) const {
    QTreeWidgetItem* item = ListView1->topLevelItem(row);
    if (!item) return nullptr;
    const int i = item->data(0, kHitRole).toInt();
    return i >= 0 && size_t(i) < hits_.size() ? &hits_[size_t(i)] : nullptr;
}

int TForm6::ResultCount() const { return ListView1->topLevelItemCount(); }

void TForm6::AddHit(const SearchHit& hit) {
    hits_.push_back(hit);
    auto* item = new QTreeWidgetItem({hit.Caption(), hit.Column()});
    item->setData(0, kHitRole, int(hits_.size() - 1));
    QString tip = hit.Column() + hit.Caption();
    // In the interface language: its words, its units and its date form.
    if (hit.kind != SearchHit::Member) {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(hit.writeTime);
        const QLocale locale = InterfaceLocale();
        tip += LangText(QStringLiteral(", размер: %1, дата: %2"))
                   .arg(LangText(FormatSizeUnits(hit.size)),
                        locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                            locale.toString(when.time(), QStringLiteral("hh:mm:ss")));
    }
    item->setToolTip(0, tip);
    item->setToolTip(1, tip);
    ListView1->addTopLevelItem(item);
    Label8->setText(QString::number(ListView1->topLevelItemCount()));
}

// A button's caption, in either interface language (the English one once it is painted).
static bool IsCaption(const QString& shown, const QString& russian) {
    return shown == russian || shown == LangText(russian);
}

void TForm6::Button1Click() {
    const bool findCaption = IsCaption(Button1->text(), QStringLiteral("&Найти"));
    if (search_ && findCaption) return;
    if (findCaption) {
        StartSearch();
        return;
    }
    // "&Просмотр": the selected file in the editor (archive members are not opened).
    QTreeWidgetItem* item = ListView1->currentItem();
    if (!item || !item->isSelected()) return;
    const SearchHit* hit = HitOf(ListView1->indexOfTopLevelItem(item));
    if (!hit || hit->kind == SearchHit::Member) return;
    if (main_) main_->WindowServices().EditFile(locations::PathText(hit->path));
    else TWindowServices().EditFile(locations::PathText(hit->path));
}

void TForm6::StartSearch() {
    // Every criterion is checked before the search starts, not at the first entry it reaches.
    SearchMasks masks;
    QString badPiece;
    if (!masks.Compile(Edit1->currentText(), &badPiece)) {
        const QPoint at = MessagePoint();
        BalloonMessage(at.x(), at.y(), QStringLiteral("Неверная маска: %1").arg(badPiece), true);
        return;
    }
    SearchCriteria c;
    c.nameMatches = [masks](const QString& name) { return masks.Matches(name); };
    if (!Edit3->text().trimmed().isEmpty()) {
        if (!ParseSearchDate(Edit3->text(), c.date)) {
            const QPoint at = MessagePoint();
            BalloonMessage(at.x(), at.y(), QStringLiteral("Неверная дата: %1").arg(Edit3->text()), true);
            return;
        }
        c.hasDate = true;
        c.dateBefore = RadioButton4->isChecked();
    }
    if (!Edit2->text().trimmed().isEmpty()) {
        c.hasSize = true;
        c.size = ParseSizeText(Edit2->text().trimmed());
        c.sizeLess = RadioButton1->isChecked();
        Edit2->setText(QString::number(c.size));
    }
    c.text = Edit4->text();
    c.forms = RadioButton5->isChecked() ? TextForms::Ascii : TextForms::Ansi;
    c.inArchives = CheckBox1->isChecked();
    c.findFolders = FindDirCheck->isChecked();
    const QString extensions = ArchiveExtensions.isEmpty() ? kBuiltInArchiveExtensions : ArchiveExtensions;
    c.isArchiveName = [extensions](const QByteArray& name) { return IsArchiveByExtensionList(name, extensions); };

    if (!c.text.isEmpty()) {
        platform::TIniFile ini(SettingsFile().toStdString());
        ini.WriteString("Txt", "FndTxt", c.text.toStdString());
    }

    Animate1->setRange(0, 0);
    Animate1->show();
    Panel1->hide();
    Panel2->show();
    adjustSize();
    Button1->setText(QStringLiteral("&Просмотр"));
    Button2->setText(QStringLiteral("&Остановить"));
    Label8->setText(QStringLiteral("0"));
    PathLabel->clear();
    ListView1->clear();
    hits_.clear();
    Timer1->start();
    ListView1->setFocus(Qt::OtherFocusReason);

    const QString where = Combo1->currentText();
    FileSearch search(c);
    search.scratchParent = locations::PathBytes(InstanceFolder.isEmpty() ? TempFolder : InstanceFolder);
    search.onHit = [this](const SearchHit& hit) { AddHit(hit); };
    search.pump = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 10); };
    search_ = &search;
    // The two fixed places are shown in the interface language; typed in Russian they count too.
    if (where == kAllDrives || where == LangText(kAllDrives)) search.SearchAllDrives();
    else if (where == kTempPanel || where == LangText(kTempPanel)) search.SearchTree(locations::PathBytes(TempPanelFolder));
    else search.SearchTree(locations::PathBytes(where));
    search_ = nullptr;

    Timer1->stop();
    ShowUnreadable(search.UnreadableFolders());
    Animate1->setRange(0, 1);
    Animate1->hide();
    Button2->setText(QStringLiteral("&Сброс"));
    if (closeAfterSearch_) {
        closeAfterSearch_ = false;
        close();
    }
}

// The end of a search says which folders it could not look into and which files it could not
// read (a hit may be among them); the folder asked for itself (nothing was searched) gets a
// balloon as well.
void TForm6::ShowUnreadable(const std::vector<FileSearch::Unreadable>& folders) {
    const auto line = [](const FileSearch::Unreadable& u) { return u.Line(); };
    QString text = LangText(QStringLiteral("Поиск закончен."));
    QStringList all;
    for (size_t i = 0; i < folders.size() && i < 30; ++i) all << line(folders[i]);
    if (folders.size() > 30) all << QStringLiteral("…");
    const size_t files = size_t(std::count_if(folders.begin(), folders.end(), [](const FileSearch::Unreadable& u) { return u.file; }));
    if (folders.size() == 1)
        text = LangText(files ? QStringLiteral("Поиск закончен. Не удалось прочитать файл %1")
                              : QStringLiteral("Поиск закончен. Не удалось прочитать папку %1"))
                   .arg(all.front());
    else if (folders.size() > 1 && files == 0)
        text = LangText(QStringLiteral("Поиск закончен. Не удалось прочитать папок: %1, среди них %2"))
                   .arg(QString::number(folders.size()), all.front());
    else if (folders.size() > 1)
        text = LangText(QStringLiteral("Поиск закончен. Не удалось прочитать файлов: %1, папок: %2, среди них %3"))
                   .arg(QString::number(files), QString::number(folders.size() - files), all.front());
    PathLabel->setText(text);
    PathLabel->setToolTip(all.join('\n'));
    if (!folders.empty() && folders.front().asked) {
        const QPoint at = MessagePoint();
        BalloonMessage(at.x(), at.y(), LangText(QStringLiteral("Не удалось прочитать папку %1")).arg(line(folders.front())), true);
    }
}

void TForm6::Button2Click() {
    const QString caption = Button2->text();
    if (IsCaption(caption, QStringLiteral("&Остановить"))) {
        Button2->setText(QStringLiteral("&Сброс"));
        if (search_) search_->Stop();
        return;
    }
    if (IsCaption(caption, QStringLiteral("&Сброс"))) {
        if (search_) search_->Stop();
        Panel2->hide();
        ListView1->clear();
        hits_.clear();
        Panel1->show();
        adjustSize();
        Button2->setText(QStringLiteral("&Закрыть"));
        Button1->setText(QStringLiteral("&Найти"));
        Edit1->setFocus(Qt::OtherFocusReason);
        return;
    }
    // "&Закрыть": in the "find" start mode the program ends with it.
    close();
    if (findMode && main_) main_->close();
}

void TForm6::reject() { Button2Click(); }

void TForm6::closeEvent(QCloseEvent* event) {
    if (search_) {
        // The search returns first; the window closes after it.
        search_->Stop();
        closeAfterSearch_ = true;
        event->ignore();
        return;
    }
    // Not QDialog's close handling: that would run the cancel button ("&Сброс" keeps the window).
    event->accept();
    Timer1->stop();
    if (g_form6 == this) g_form6 = nullptr;
    deleteLater();
}

void TForm6::Button3Click() {
    QTreeWidgetItem* item = ListView1->currentItem();
    const SearchHit* hit = item ? HitOf(ListView1->indexOfTopLevelItem(item)) : nullptr;
    if (!hit || !main_) {
        close();
        return;
    }
    if (search_) search_->Stop();
    const SearchHit h = *hit;
    TForm1& f = *main_;
    if (!f.isVisible()) f.show();
    const int panel = ActivePanel() == apRight ? 2 : 1;
    TPanelState& st = f.Panel(panel);
    QString focusName;
    switch (h.kind) {
    case SearchHit::Folder:
        st.MoveTo(Location::FileSystem(locations::WithSlash(h.path)));
        break;
    case SearchHit::File: {
        const qsizetype slash = h.path.lastIndexOf('/');
        st.MoveTo(Location::FileSystem(h.path.left(slash + 1)));
        focusName = locations::PathText(h.path.mid(slash + 1));
        break;
    }
    case SearchHit::Member: {
        const qsizetype slash = h.member.lastIndexOf('/');
        const QByteArray inner = slash < 0 ? QByteArray("/") : "/" + h.member.left(slash + 1);
        st.path = Location(LocationKind::Archive, h.path).ToString();
        st.arcDir = locations::PathText(inner);
        focusName = locations::PathText(h.member.mid(slash + 1));
        break;
    }
    }
    TPanelView* view = f.ListOf(panel);
    close();
    f.RefreshPanel(view);
    if (!focusName.isEmpty()) {
        const int row = view->Model()->FindCaption(focusName);
        if (row >= 0) {
            const QModelIndex idx = view->Model()->index(row, 0);
            view->setCurrentIndex(idx);
            view->scrollTo(idx, QAbstractItemView::PositionAtCenter);
        }
    }
    f.activateWindow();
    view->setFocus(Qt::OtherFocusReason);
}

void TForm6::Button4Click() {
    if (search_) search_->Stop();
    if (!main_) return;
    TForm1& f = *main_;
    if (!f.isVisible()) f.show();
    const int panel = ActivePanel() == apRight ? 2 : 1;
    std::vector<TPanelEntry> rows;
    // ".." (and Backspace) lead back to the folder the panel showed before the found files.
    TPanelEntry parent;
    parent.kind = TEntryKind::Parent;
    parent.nameBytes = "..";
    rows.push_back(parent);
    std::set<QByteArray> seen;  // a member stands for its archive file, which is listed once
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        const SearchHit* hit = HitOf(i);
        if (!hit || !seen.insert(hit->path).second) continue;
        TPanelEntry e;
        e.nameBytes = hit->path;
        e.pathName = true;
        e.kind = hit->kind == SearchHit::Folder ? TEntryKind::Folder : TEntryKind::File;
        e.size = hit->size;
        e.writeTime = hit->writeTime;
        if (hit->kind == SearchHit::Member) {
            struct stat st {};
            if (stat(hit->path.constData(), &st) == 0) {
                e.size = int64_t(st.st_size);
                e.writeTime = int64_t(st.st_mtim.tv_sec);
            }
        }
        e.attributes = e.kind == TEntryKind::Folder ? 0x10 : 0;
        e.dosDate = LocalDosDateTime(e.writeTime);
        rows.push_back(std::move(e));
    }
    TPanelView* view = f.ListOf(panel);
    view->Model()->SetRows(std::move(rows));
    f.Panel(panel).MoveTo(Location::Parse(kFoundFilesPath));
    f.Panel(panel).arcDir.clear();
    close();
    f.RefreshPanel(view);
    f.activateWindow();
}

void FindFilesMenuClick(TForm1& form) {
    if (!g_form6) g_form6 = new TForm6(&form);
    g_form6->show();
    g_form6->raise();
    g_form6->activateWindow();
    NoteWindowShown(g_form6);
}

// ---------------------------------------------------------------------------------------------
// Comparing the panels

std::vector<bool> RowsWithoutCounterpart(const std::vector<CompareRow>& rows, const std::vector<CompareRow>& other,
                                         bool caseSensitive) {
    // Key: name (folded where case does not matter), folder flag, size of files; kept in a hash
    // table, so two panels of a million rows each are compared in time linear in their rows.
    using Key = std::tuple<QString, bool, int64_t>;
    struct KeyHash {
        size_t operator()(const Key& k) const { return qHashMulti(0, std::get<0>(k), std::get<1>(k), std::get<2>(k)); }
    };
    std::unordered_set<Key, KeyHash> keys;
    keys.reserve(other.size());
    const auto key = [&](const CompareRow& r) {
        return std::make_tuple(caseSensitive ? r.name : r.name.toLower(), r.folder, r.folder ? int64_t(0) : r.size);
    };
    for (const CompareRow& r : other)
        if (!r.parent) keys.insert(key(r));
    std::vector<bool> out;
    out.reserve(rows.size());
    for (const CompareRow& r : rows) out.push_back(!r.parent && !keys.count(key(r)));
    return out;
}

namespace {

// File systems that keep names without regard to case.
bool IgnoresCase(const Location& at) {
    if (!at.IsFileSystem()) return false;
    const auto mounts = platform::ReadMountTable();
    const platform::MountEntry* m = platform::MountOf(at.Path().toStdString(), mounts);
    return m && platform::KeepsDosAttributes(m->fsType);
}

std::vector<CompareRow> CompareRows(const TPanelModel& model) {
    std::vector<CompareRow> rows;
    rows.reserve(model.Rows().size());
    for (const TPanelEntry& e : model.Rows())
        rows.push_back({e.Name(), e.IsFolderRow(), e.kind == TEntryKind::Parent || e.nameBytes == "..", e.size});
    return rows;
}

}  // namespace

void SravMenuClick(TForm1& form) {
    if (!form.ListView1->isVisible() || !form.ListView2->isVisible()) return;
    const std::vector<CompareRow> left = CompareRows(*form.ListView1->Model());
    const std::vector<CompareRow> right = CompareRows(*form.ListView2->Model());
    // Names compare exactly unless both panels are on file systems that ignore case.
    const bool caseSensitive = !(IgnoresCase(PanelLocation(1)) && IgnoresCase(PanelLocation(2)));
    int64_t total = 0;
    for (int p = 1; p <= 2; ++p) {
        const std::vector<bool> missing =
            p == 1 ? RowsWithoutCounterpart(left, right, caseSensitive) : RowsWithoutCounterpart(right, left, caseSensitive);
        TPanelModel* model = form.ListOf(p)->Model();
        TPanelState& st = form.Panel(p);
        st.markedCount = 0;
        st.markedSize = 0;
        std::vector<int> marked, unmarked;
        for (size_t i = 0; i < missing.size(); ++i) {
            const TPanelEntry& e = model->Row(int(i));
            if (e.kind == TEntryKind::Parent || e.nameBytes == "..") continue;
            if (missing[i]) {
                marked.push_back(int(i));
                st.markedCount += 1;
                if (!e.IsFolderRow()) st.markedSize += e.size;
            } else {
                unmarked.push_back(int(i));
            }
        }
        model->SetMarkedRows(unmarked, false);
        model->SetMarkedRows(marked, true);
        total += st.markedCount;
        UpdateMarkStatus(form, p);
    }
    const QPoint at = form.mapToGlobal(QPoint(form.width() / 2, form.height() / 2));
    // Only names and sizes are compared: the message says so rather than that the folders are alike.
    BalloonMessage(at.x(), at.y(),
                   (total == 0 ? QStringLiteral("Сравнение каталогов закончено: ни одного имени нет только в одной из "
                                                "панелей, размеры файлов совпадают.")
                               : QStringLiteral("Сравнение каталогов закончено. Выбранные файлы или каталоги отсутствуют в "
                                                "противоположной панели или отличаются размером.")) +
                       QLatin1Char('\n') + QStringLiteral("Содержимое файлов и вложенные каталоги не сравнивались."),
                   false);
}

void InstallSearchCommands(TForm1& form) {
    auto add = [&form](const char* name, std::function<void()> run) {
        auto* a = new QAction(&form);
        a->setObjectName(QString::fromLatin1(name));
        kit::OnChosen(a, &form, std::move(run));
        form.addAction(a);
    };
    add("FindFilesMenu", [&form] { FindFilesMenuClick(form); });
    add("SravMenu", [&form] { SravMenuClick(form); });
}

}  // namespace vexlo::ui
