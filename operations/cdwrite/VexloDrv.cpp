/*
 * Runs the disc window: the list box gathers paths, MakePlan turns them into an image plan, and
 * burner_ does the device work. The state that ties it together is phase_: 0 when idle, 1 while
 * erasing, 2 while writing or making an image. A button handler raises phase_ and shows Panel2,
 * Timer2Timer then polls burner_ for figures, and the burner's signals lead to MCDBWriteDone or
 * MCDBEraseDone, which return phase_ to 0 and emit BackToIdle. RunCdMode opens the window and can
 * drive it from a list of button names, using BackToIdle to know when to go on.
 */
#include "operations/cdwrite/VexloDrv.h"
#include "kit/Language.h"

#include "kit/CoolHintMemo.h"
#include "kit/SaveNames.h"
#include "kit/EventSounds.h"
#include "kit/Questions.h"
#include "locations/Location.h"
#include "operations/VexloFunction.h"
#include "platform/Folders.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace vexlo::ui {

using namespace cdwrite;

namespace {

const QString kFailed = QStringLiteral("Не удалось записать на диск (Ошибка: %1)");
// Serves as a state mark as well as a caption: Timer2Timer compares Label3 with this text to know
// that the track is being closed.
const QString kClosingTrack = QStringLiteral("Закрытие трэка...");

// One of the 13 frames of the turning disc.
QPixmap DiscFrame(int frame, const QColor& background) {
    QPixmap pm(55, 55);
    pm.fill(background);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(3, 3, 49, 49);
    QRadialGradient g(disc.center(), 25);
    g.setColorAt(0, QColor(235, 235, 245));
    g.setColorAt(1, QColor(170, 180, 200));
    p.setBrush(g);
    p.setPen(QPen(QColor(110, 110, 130), 1));
    p.drawEllipse(disc);
    // The shine turns one step a frame.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 170, 255, 170));
    // Qt counts pie angles in sixteenths of a degree, counter-clockwise, so subtracting makes the
    // shine turn clockwise. A step is 360 / 13, about 27.7 degrees: frame 0 starts at 90 * 16 =
    // 1440, frame 1 at 996. After frame 12 the next step lands on frame 0 again, so the loop has
    // no jump.
    p.drawPie(disc, int((90 - frame * 360.0 / 13) * 16), 40 * 16);
    p.setBrush(QColor(255, 200, 120, 150));
    p.drawPie(disc, int((270 - frame * 360.0 / 13) * 16), 40 * 16);
    // The hub is painted last, in the window's background colour, so that it covers the points of
    // both pies and looks like a hole.
    p.setBrush(background);
    p.setPen(QPen(QColor(110, 110, 130), 1));
    p.drawEllipse(disc.center(), 6, 6);
    return pm;
}

// True when questions are answered by a program instead of a person. The pickers then go through
// AskQuestion, because a QFileDialog would wait for a user.
bool Scripted() { return CurrentAnswerer() || qEnvironmentVariableIsSet("VEXLO_ANSWERS"); }

// The object name is what RunCdMode searches for when it clicks buttons by name, so renaming one
// changes what such a run can reach. With autoDefault off, Enter in the label field does not press
// a button.
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// The callback runs before the base class opens the list, so entries it rebuilds are the ones the
// user sees.
void TSpeedBox::showPopup() {
    if (onDropDown) onDropDown();
    QComboBox::showPopup();
}

TForm11::TForm11(const QString& listFile, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form11"));
    setWindowTitle(QStringLiteral("Запись на CD\\DVD"));
    // The folder text and "cd-XXXXXX" are joined without a separator, so TempFolder has to end in
    // one for the new folder to lie inside it. If creation fails there, Qt's default temporary
    // place is tried. QTemporaryDir removes the folder when scratch_ is destroyed, so what is
    // written there lasts as long as the window.
    scratch_ = std::make_unique<QTemporaryDir>(QString::fromStdString(platform::TempFolder()) + QStringLiteral("cd-XXXXXX"));
    if (!scratch_->isValid()) scratch_ = std::make_unique<QTemporaryDir>();

    auto* top = new QGridLayout;
    auto* lDrive = new QLabel(QStringLiteral("Привод:"), this);
    DriveBox1 = new QComboBox(this);
    DriveBox1->setObjectName(QStringLiteral("DriveBox1"));
    DriveBox1->setMinimumWidth(260);
    DriveBox1->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    lDrive->setBuddy(DriveBox1);
    auto* lSpeed = new QLabel(QStringLiteral("Скорость:"), this);
    cbSpeed = new TSpeedBox(this);
    cbSpeed->setObjectName(QStringLiteral("cbSpeed"));
    cbSpeed->addItem(QStringLiteral("Max"));
    cbSpeed->setMinimumWidth(170);
    lSpeed->setBuddy(cbSpeed);
    top->addWidget(lDrive, 0, 0);
    top->addWidget(DriveBox1, 0, 1);
    top->addWidget(lSpeed, 0, 2);
    top->addWidget(cbSpeed, 0, 3);
    top->setColumnStretch(1, 1);

    auto* lFiles = new QLabel(QStringLiteral("Файлы:"), this);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    ListBox1->setMinimumSize(440, 220);
    lFiles->setBuddy(ListBox1);
    Button1 = MakeButton(this, "Button1", QStringLiteral("&Добавить файлы"));
    Button4 = MakeButton(this, "Button4", QStringLiteral("Добавить каталог"));
    Button12 = MakeButton(this, "Button12", QStringLiteral("&Удалить из списка"));
    Button7 = MakeButton(this, "Button7", QStringLiteral("&Автозапуск"));
    Button5 = MakeButton(this, "Button5", QStringLiteral("&Иконка..."));
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(55, 55);
    auto* side = new QVBoxLayout;
    for (QPushButton* b : {Button1, Button4, Button12, Button7, Button5}) side->addWidget(b);
    side->addStretch(1);
    side->addWidget(Image1, 0, Qt::AlignHCenter);
    auto* middle = new QHBoxLayout;
    middle->addWidget(ListBox1, 1);
    middle->addLayout(side);

    auto* lLabel = new QLabel(QStringLiteral("&Метка тома:"), this);
    Edit1 = new QLineEdit(QStringLiteral("VexloCD"), this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    lLabel->setBuddy(Edit1);
    auto* labelRow = new QHBoxLayout;
    labelRow->addWidget(lLabel);
    labelRow->addWidget(Edit1, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* buttons = new QHBoxLayout(Panel1);
    buttons->setContentsMargins(0, 0, 0, 0);
    Button2 = MakeButton(Panel1, "Button2", QStringLiteral("&Записать"));
    Button3 = MakeButton(Panel1, "Button3", QStringLiteral("&Очистить"));
    Button8 = MakeButton(Panel1, "Button8", QStringLiteral("&Создать образ"));
    Button9 = MakeButton(Panel1, "Button9", QStringLiteral("&Записать образ"));
    Button10 = MakeButton(Panel1, "Button10", QStringLiteral("&Образ CD"));
    Button6 = MakeButton(Panel1, "Button6", QStringLiteral("&Закрыть"));
    for (QPushButton* b : {Button2, Button3, Button8, Button9, Button10}) buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(Button6);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* progress = new QGridLayout(Panel2);
    progress->setContentsMargins(0, 0, 0, 0);
    Label3 = new QLabel(Panel2);
    Label3->setObjectName(QStringLiteral("Label3"));
    ProgressBar1 = new QProgressBar(Panel2);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    auto* lBuffer = new QLabel(QStringLiteral("&Буфер:"), Panel2);
    ProgressBar2 = new QProgressBar(Panel2);
    ProgressBar2->setObjectName(QStringLiteral("ProgressBar2"));
    ProgressBar2->setRange(0, 100);
    lBuffer->setBuddy(ProgressBar2);
    SpeedButton1 = new QToolButton(Panel2);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("&Отмена"));
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setMinimumWidth(90);
    progress->addWidget(Label3, 0, 0, 1, 3);
    progress->addWidget(ProgressBar1, 1, 0, 1, 2);
    progress->addWidget(SpeedButton1, 1, 2, 2, 1);
    progress->addWidget(lBuffer, 2, 0);
    progress->addWidget(ProgressBar2, 2, 1);
    progress->setColumnStretch(1, 1);

    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(lFiles);
    all->addLayout(middle, 1);
    all->addLayout(labelRow);
    // The two panels take turns in one place, so the window keeps its size.
    panels_ = new QStackedWidget(this);
    panels_->addWidget(Panel1);
    panels_->addWidget(Panel2);
    all->addWidget(panels_);
    all->setSizeConstraint(QLayout::SetFixedSize);   // a fixed single border

    Timer2 = new QTimer(this);
    // 13 frames of 50 ms make one turn in 650 ms, which is also the interval at which Timer2Timer
    // refreshes the progress figures.
    Timer2->setInterval(50);
    connect(Timer2, &QTimer::timeout, this, &TForm11::Timer2Timer);

    connect(Button1, &QPushButton::clicked, this, &TForm11::Button1Click);
    connect(Button4, &QPushButton::clicked, this, &TForm11::Button4Click);
    connect(Button12, &QPushButton::clicked, this, &TForm11::Button12Click);
    connect(Button7, &QPushButton::clicked, this, &TForm11::Button7Click);
    connect(Button5, &QPushButton::clicked, this, &TForm11::Button5Click);
    connect(Button2, &QPushButton::clicked, this, &TForm11::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm11::Button3Click);
    connect(Button8, &QPushButton::clicked, this, &TForm11::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TForm11::Button9Click);
    connect(Button10, &QPushButton::clicked, this, &TForm11::Button10Click);
    connect(Button6, &QPushButton::clicked, this, &QDialog::close);
    connect(SpeedButton1, &QToolButton::clicked, this, &TForm11::SpeedButton1Click);
    connect(&burner_, &TCdBurner::WriteDone, this, &TForm11::MCDBWriteDone);
    connect(&burner_, &TCdBurner::EraseDone, this, &TForm11::MCDBEraseDone);
    connect(&burner_, &TCdBurner::FinalizingTrack, this, &TForm11::MCDBFinalizingTrack);
    cbSpeed->onDropDown = [this] { cbSpeedDropDown(); };
    // QComboBox emits activated for a choice made by the user, not for setCurrentIndex. That lets
    // cbSpeedDropDown refill the box without setting a speed, and it is why the constructor calls
    // DriveBox1Change itself after choosing the first drive.
    connect(cbSpeed, &QComboBox::activated, this, [this](int) { cbSpeedSelect(); });
    connect(DriveBox1, &QComboBox::activated, this, [this](int) { DriveBox1Change(); });

    // The burners, the first one chosen.
    for (const DeviceName& d : burner_.Devices()) DriveBox1->addItem(d.shown, d.device);
    DriveBox1->setCurrentIndex(DriveBox1->count() > 0 ? 0 : -1);
    DriveBox1Change();

    // With no list file, or a path that is no regular file, the window opens with an empty list.
    if (!listFile.isEmpty() && QFileInfo(listFile).isFile())
        for (const QString& row : ReadListFile(listFile)) ListBox1->addItem(row);

    setAcceptDrops(true);
    Image1->setPixmap(DiscFrame(0, palette().color(QPalette::Window)));
    Timer2->start();
    ListBox1->setFocus();
}

TForm11::~TForm11() = default;

QStringList TForm11::Rows() const {
    QStringList rows;
    for (int i = 0; i < ListBox1->count(); ++i) rows << ListBox1->item(i)->text();
    return rows;
}

QString TForm11::ScratchFolder() const { return scratch_->path(); }

// The middle of the window in screen coordinates, where the balloons and questions are placed.
QPoint TForm11::Centre() { return mapToGlobal(QPoint(width() / 2, height() / 2)); }

// Points burner_ at the chosen drive (an empty name when there is none) and sets the buttons that
// need a disc. A disc-type code of 1 or less turns off writing and erasing; making an image from
// the list or from a disc is not touched here. Erasing also needs an erasable disc whose code is
// not 6.
void TForm11::DriveBox1Change() {
    burner_.SelectDevice(DriveBox1->currentIndex() >= 0 ? DriveBox1->currentData().toString() : QString());
    const int code = burner_.DiscType();
    if (code > 1) {
        Button9->setEnabled(true);
        Button2->setEnabled(true);
        Button3->setEnabled(burner_.DiscErasable() && code != 6);
        // The same entry means another KB/s on another kind of disc, since SpeedFromText
        // multiplies by 1385 for a DVD and 177 for a CD. The speed is therefore worked out again
        // after a change of drive.
        cbSpeedSelect();
    } else {
        Button9->setEnabled(false);
        Button2->setEnabled(false);
        Button3->setEnabled(false);
    }
}

void TForm11::cbSpeedDropDown() {
    // The position is kept, not the text: with entry 3 chosen and a new list of two entries, the
    // choice falls back to 0, which is "Max".
    const int remembered = cbSpeed->currentIndex();
    const QStringList entries = SpeedEntries(burner_.OfferedSpeeds(), burner_.DiscType());
    cbSpeed->clear();
    cbSpeed->addItems(entries);
    cbSpeed->setCurrentIndex(remembered != -1 && remembered < cbSpeed->count() ? remembered : 0);
}

void TForm11::cbSpeedSelect() {
    if (cbSpeed->currentIndex() < 0) cbSpeed->setCurrentIndex(0);
    // The factor comes from the number before the "X", not from the KB/s in brackets: "24X (4,234
    // KB/s)" on a CD gives 24 * 177 = 4248, and "8.0X" on a DVD gives 8 * 1385 = 11080. "Max"
    // gives 0.
    burner_.SetWriteSpeed(SpeedFromText(cbSpeed->currentText(), burner_.DiscType()));
}

// Asks for one file, through AskQuestion in a scripted run and a Qt dialog otherwise. False means
// the caller must stop: nothing was chosen, or the save target was not confirmed. `file` may
// already have been changed by then, so it counts only after true.
bool TForm11::ChooseFile(bool save, const QString& title, const QString& filter, QString& file) {
    if (Scripted()) {
        QuestionRequest q;
        q.kind = QuestionKind::Input;
        q.at = Centre();
        q.title = title;
        q.text = filter;
        const QuestionReply r = AskQuestion(q);
        // Button 1 is the accepting answer; an empty input is treated like a cancel.
        if (r.button != 1 || r.input.isEmpty()) return false;
        file = r.input;
        return !save || FinalImageName(file);
    }
    // "Name|*.a;*.b" becomes "Name (*.a *.b)"; a name that already shows its masks keeps them once.
    const QStringList parts = LangText(filter).split(QLatin1Char('|'));
    QString qtFilter;
    // A filter without "|" leaves qtFilter empty, so the dialog shows files of all kinds.
    // "Образы|*.iso" becomes "Образы (*.iso)", while "Иконки (*.ico)|*.ico" keeps its first part
    // as it is.
    if (parts.size() >= 2) {
        qtFilter = parts[0];
        if (!qtFilter.contains(QLatin1Char('(')))
            qtFilter += QStringLiteral(" (") + QString(parts[1]).replace(QLatin1Char(';'), QLatin1Char(' ')) + QLatin1Char(')');
    }
    // A Save As asks on the final name (with ".iso" added) itself, not on the typed one.
    file = save ? QFileDialog::getSaveFileName(this, title, QString(), qtFilter, nullptr, QFileDialog::DontConfirmOverwrite)
                : QFileDialog::getOpenFileName(this, title, QString(), qtFilter);
    if (file.isEmpty()) return false;
    return !save || FinalImageName(file);
}

bool TForm11::FinalImageName(QString& file) {
    // The name an image is written under is final first (a name without an extension gets
    // ".iso"), and a file of that name is asked about before it is replaced.
    if (QFileInfo(file).suffix().isEmpty()) file += QStringLiteral(".iso");
    // The question is put on the completed name: "disc" is asked about as "disc.iso", while
    // "disc.img" keeps its own ending.
    return ConfirmSaveTarget(file, Centre());
}

bool TForm11::ChooseFolder(QString& folder) {
    if (Scripted()) {
        QuestionRequest q;
        q.kind = QuestionKind::Input;
        q.at = Centre();
        q.title = QStringLiteral("Выбор каталога");
        const QuestionReply r = AskQuestion(q);
        if (r.button != 1 || r.input.isEmpty()) return false;
        folder = r.input;
        return true;
    }
    folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Выбор каталога"));
    return !folder.isEmpty();
}

// The closing "/" is the sole mark of a folder in the list; ImageEntries reads it to tell folders
// from files. A path that already has one gets no second.
void TForm11::AppendPath(const QString& path, bool folder) {
    QString p = path;
    if (folder && !p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    ListBox1->addItem(p);
}

void TForm11::Button1Click() {
    if (Scripted()) {
        QString file;
        if (!ChooseFile(false, QStringLiteral("Добавить файлы"), QStringLiteral("Все файлы|*"), file)) return;
        const int at = ListBox1->currentRow();
        // One answer may hold several paths, one a line; empty lines are dropped.
        for (const QString& f : file.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (at >= 0) ListBox1->insertItem(at, f);
            else ListBox1->addItem(f);
        }
        return;
    }
    const QStringList files = QFileDialog::getOpenFileNames(this, QStringLiteral("Добавить файлы"), QString(),
                                                            QStringLiteral("Все файлы (*)"));
    int at = ListBox1->currentRow();
    for (const QString& f : files) {
        // New files go in front of the current row and keep their order because `at` moves along:
        // adding a and b at row 1 of X, Y gives X, a, b, Y. Without a current row they go to the
        // end. A cancelled dialog returns an empty list, and nothing is added.
        if (at >= 0) ListBox1->insertItem(at++, f);
        else ListBox1->addItem(f);
    }
}

void TForm11::Button4Click() {
    QString folder;
    if (ChooseFolder(folder)) AppendPath(folder, true);
}

void TForm11::Button12Click() {
    // takeItem removes the row but passes ownership of the item to the caller, so it has to be
    // deleted here.
    if (QListWidgetItem* item = ListBox1->currentItem()) delete ListBox1->takeItem(ListBox1->row(item));
}

void TForm11::Button7Click() {
    if (!ListBox1->currentItem()) {
        const QPoint at = Centre();
        BalloonMessage(at.x(), at.y(), QStringLiteral("Необходимо выделить файл, который следует запустить."), true);
        return;
    }
    // The row's full text is stored, not its index, so later insertions do not matter. MakeAutorun
    // finds the entry again by comparing this text with each entry's source.
    AutorunFile = ListBox1->currentItem()->text();
}

void TForm11::Button5Click() {
    QString file;
    // A cancelled choice keeps the icon picked before.
    if (ChooseFile(false, QStringLiteral("Иконка"), QStringLiteral("Иконки (*.ico)|*.ico"), file)) AutorunIcon = file;
}

// Escape reaches a dialog as reject, not as a close event, so both this and closeEvent must refuse
// while phase_ is not 0. Otherwise the window could go away, taking burner_ and the scratch folder
// with it, in the middle of a job.
void TForm11::reject() {
    if (phase_ == 0) QDialog::reject();
}

void TForm11::closeEvent(QCloseEvent* event) {
    if (phase_ != 0) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TForm11::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TForm11::dropEvent(QDropEvent* event) {
    for (const QUrl& url : event->mimeData()->urls()) {
        // Links that are not local files have no path on disk to put in the image, so they are
        // skipped.
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        AppendPath(path, QFileInfo(path).isDir());
    }
    event->acceptProposedAction();
}

// Writes the autorun file and adds it, with the icon, to the plan's extras. The names it uses go
// into `taken`, which the caller must pass on to ImageEntries so that the rows keep clear of them.
// With neither a program nor an icon set, plan and `taken` stay as they were.
bool TForm11::MakeAutorun(ImagePlan& plan, QStringList& taken) {
    if (AutorunFile.isEmpty() && AutorunIcon.isEmpty()) return true;
    // This name is reserved first because it must stay exact: a row called "autorun.inf" then
    // becomes "autorun (2).inf", and an icon would be renamed in the same way.
    taken << QStringLiteral("autorun.inf");
    QString iconName;
    if (!AutorunIcon.isEmpty()) iconName = UniqueName(QFileInfo(AutorunIcon).fileName(), false, taken);
    // The program to start goes by the name it gets in the image.
    QString openName;
    if (!AutorunFile.isEmpty()) {
        // The same rows and the same `taken` go into ImageEntries again in MakePlan, so the name
        // found here is the one the program gets in the image. Adding to `taken` after this point
        // would let the two drift apart, and OPEN= would name another file.
        const std::vector<ImageEntry> named = ImageEntries(Rows(), taken);
        for (const ImageEntry& e : named)
            if (e.source == AutorunFile) { openName = e.name; break; }
        // When no row has that source any more, the plain file name is used.
        if (openName.isEmpty()) openName = QFileInfo(AutorunFile).fileName();
    }
    // The autorun file lives in this window's private folder, never under a shared fixed name.
    const QString file = scratch_->filePath(QStringLiteral("autorun.inf"));
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(AutorunText(openName, iconName)) < 0) return false;
    // Closing flushes the text to disk before the plan that refers to this path is used.
    f.close();
    plan.extras.push_back({file, QStringLiteral("autorun.inf"), false});
    if (!AutorunIcon.isEmpty()) plan.extras.push_back({AutorunIcon, iconName, false});
    return true;
}

// Reads the window afresh at each call and rewrites the autorun file in the scratch folder.
// Preparing and writing therefore each build a plan of their own.
ImagePlan TForm11::MakePlan() {
    ImagePlan plan;
    QStringList taken;
    // Has to come before ImageEntries, because it fills `taken` with the reserved names.
    MakeAutorun(plan, taken);
    plan.entries = ImageEntries(Rows(), taken);
    plan.volumeId = Edit1->text();
    return plan;
}

void TForm11::ShowProgressPanel(bool on) {
    panels_->setCurrentWidget(on ? Panel2 : Panel1);
    if (on) {
        ProgressBar1->setValue(0);
        ProgressBar2->setValue(0);
        SpeedButton1->setFocus();
    }
}

// Starts one of three jobs: mode 2 copies the disc in the drive to fileName, mode 1 saves the list
// as an image there, and any other mode prepares the image for burning without using fileName. A
// negative result means failure, and the caller must then run MCDBWriteDone. Modes 1 and 2 return
// 0 on success, preparing returns the number of sectors.
qint64 TForm11::CreateIso(const QString& fileName, int mode) {
    ShowProgressPanel(true);
    phase_ = 2;   // busy from here on, also while the size is worked out
    Label3->setText(mode == 2 ? QStringLiteral("Создание образа CD...") : QStringLiteral("Подготовка к записе..."));
    repaint();
    // Lets the panel appear before the work that follows. Events handled here may include a
    // request to close, which is refused because phase_ has already been set.
    QCoreApplication::processEvents();
    if (mode == 2) {
        phase_ = 2;
        BurnStartTime = TickSeconds();   // the speed of an image is measured too
        ProgressBar1->setMaximum(100);
        return burner_.SaveDiscToFile(Edit1->text(), fileName) ? 0 : -1;
    }
    const ImagePlan plan = MakePlan();
    if (mode == 1) {
        phase_ = 2;
        BurnStartTime = TickSeconds();
        ProgressBar1->setMaximum(100);
        return burner_.SavePlanToFile(plan, fileName) ? 0 : -1;
    }
    const qint64 sectors = burner_.PrepareImage(plan);
    // QProgressBar works in int while sectors are counted in 64 bits, hence the cap.
    if (sectors > 0) ProgressBar1->setMaximum(int(std::min<qint64>(sectors, INT_MAX)));
    return sectors;
}

// Prepares the image first to learn its size, asks whether to go on, then starts the burn. When
// WritePlan returns true, the end comes through the WriteDone signal; on the other paths
// MCDBWriteDone is called here, so the window gets back to idle.
void TForm11::Button2Click() {
    Label3->setText(QStringLiteral("Подготовка к записе..."));
    const qint64 sectors = CreateIso(QString(), 0);
    if (sectors < 0) {
        MCDBWriteDone(burner_.LastError());
        return;
    }
    Label3->setText(QStringLiteral("Запись на CD..."));
    phase_ = 2;
    BurnStartTime = TickSeconds();
    const QPoint at = Centre();
    // A sector holds 2048 bytes, so 512 of them make one megabyte: 51,200 sectors are shown as
    // 100.
    if (!AskYesNo(at.x(), at.y(),
                  QStringLiteral("Объём записываемых данных %1 Мб. Прдолжить?").arg(FormatNumber(double(sectors) / 512)))) {
        // Without an error text the usual ending runs with no failure message.
        MCDBWriteDone(QString());
        return;
    }
    if (!burner_.WritePlan(MakePlan())) MCDBWriteDone(burner_.LastError());
}

void TForm11::Button8Click() {
    QString file;
    if (!ChooseFile(true, QStringLiteral("Создать образ"), QStringLiteral("Образы|*.iso"), file)) return;
    if (CreateIso(file, 1) < 0) MCDBWriteDone(burner_.LastError());
}

void TForm11::Button10Click() {
    QString file;
    if (!ChooseFile(true, QStringLiteral("Образ CD"), QStringLiteral("Образы|*.iso"), file)) return;
    if (CreateIso(file, 2) < 0) MCDBWriteDone(burner_.LastError());
}

void TForm11::Button9Click() {
    QString file;
    if (!ChooseFile(false, QStringLiteral("Записать образ"), QStringLiteral("Образ CD (*.iso)|*.iso"), file)) return;
    ShowProgressPanel(true);
    Label3->setText(QStringLiteral("Запись на CD..."));
    phase_ = 2;
    BurnStartTime = TickSeconds();
    // A failed start is wound up here and not through MCDBWriteDone, so it neither plays the sound
    // nor ejects the disc. BackToIdle must still be emitted, last, for a scripted run to continue.
    if (!burner_.WriteIsoFile(file)) {
        const QPoint at = Centre();
        BalloonMessage(at.x(), at.y(), kFailed.arg(burner_.LastError()), true);
        ShowProgressPanel(false);
        phase_ = 0;
        emit BackToIdle();
        return;
    }
    // The lower bound of 1 matters because a QProgressBar whose minimum and maximum are both 0
    // shows a busy animation instead of a value.
    ProgressBar1->setMaximum(int(std::min<qint64>(std::max<qint64>(burner_.ImageSectors(), 1), INT_MAX)));
}

void TForm11::Button3Click() {
    const QPoint at = Centre();
    if (!AskYesNoDefaultNo(at.x(), at.y(), QStringLiteral("Все данные на диске будут уничтожины, продолжить?"))) return;
    Label3->setText(QStringLiteral("Очистка CD..."));
    ShowProgressPanel(true);
    repaint();
    // Phase 1 makes Timer2Timer read the erase progress instead of the bytes written.
    phase_ = 1;
    if (!burner_.Erase()) MCDBEraseDone(true);
}

void TForm11::SpeedButton1Click() {
    // Set before Abort, so that an error reported because of the stop finds the flag and is not
    // shown as a failure. MCDBWriteDone clears it; phase_ stays as it is until the job reports its
    // end.
    BurnAborted = true;
    burner_.Abort();
}

void TForm11::Timer2Timer() {
    frame_ = frame_ + 1 > 12 ? 0 : frame_ + 1;
    Image1->setPixmap(DiscFrame(frame_, palette().color(QPalette::Window)));
    // The disc turns on each tick, but the figures are refreshed on one frame in 13, which keeps
    // the text readable.
    if (frame_ != 10) return;
    if (phase_ == 1) {
        ProgressBar1->setMaximum(100);
        ProgressBar1->setValue(burner_.EraseProgress());
        ProgressBar2->setValue(burner_.BufferFill());
    } else if (phase_ == 2 && Label3->text() != kClosingTrack) {
        // BytesWritten counts bytes and the bar counts sectors of 2048 bytes: 104,857,600 bytes
        // put it at 51,200. An unknown size (0 sectors) leaves the bar alone.
        const qint64 written = burner_.BytesWritten();
        const qint64 sectors = std::max<qint64>(burner_.ImageSectors(), 0);
        if (sectors > 0) {
            ProgressBar1->setMaximum(int(std::min<qint64>(sectors, INT_MAX)));
            ProgressBar1->setValue(int(std::min<qint64>(written / 2048, sectors)));
        }
        ProgressBar2->setValue(burner_.BufferFill());
        const double seconds = TickSeconds() - BurnStartTime;
        // Average since BurnStartTime in units of 1024 bytes: 20,971,520 bytes in 10 seconds give
        // 2048. The test avoids dividing by zero right after the start.
        const double speed = seconds > 0 ? double(written) / (seconds * 1024) : 0;
        // The megabytes are divided as integers before the conversion to double, so they are whole
        // and rounded down: 1000 sectors show as 1.
        Label3->setText(QStringLiteral("Записано: %1 Мбайт, из %2 Мбайт, скорость: %3 Кбайт/с")
                            .arg(FormatNumber(double(written / 1048576)), FormatNumber(double(sectors * 2048 / 1048576)),
                                 FormatNumber(std::floor(speed))));
    }
}

void TForm11::MCDBFinalizingTrack() { Label3->setText(kClosingTrack); }

// The common end of writing and image making, reached by signal or by direct call. A message
// appears when there is an error text and the user did not cancel; the rest runs either way,
// including the eject. phase_ and BurnAborted are reset before BackToIdle, so whoever listens
// finds the window ready for the next job.
void TForm11::MCDBWriteDone(const QString& error) {
    if (!error.isEmpty() && !BurnAborted) {
        const QPoint at = Centre();
        BalloonMessage(at.x(), at.y(), kFailed.arg(error), true);
    }
    ShowProgressPanel(false);
    phase_ = 0;
    BurnAborted = false;
    PlayEventSound(QStringLiteral("Функция выполнена"));
    burner_.Eject();
    emit BackToIdle();
}

void TForm11::MCDBEraseDone(bool error) {
    if (error) {
        const QPoint at = Centre();
        BalloonMessage(at.x(), at.y(), kFailed.arg(burner_.LastError()), true);
    } else {
        // The disc is ejected after a successful erase; after a failed one it stays in the drive.
        burner_.Eject();
    }
    phase_ = 0;
    PlayEventSound(QStringLiteral("Функция выполнена"));
    ShowProgressPanel(false);
    emit BackToIdle();
}

int RunCdMode(const QStringList& args) {
    // value(2) gives an empty string when there are fewer arguments, and the constructor then
    // loads no list.
    auto* form = new TForm11(args.value(2));
    form->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<TForm11> guard(form);
    const QStringList clicks = qEnvironmentVariable("VEXLO_CD_CLICKS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!clicks.isEmpty()) {
        // Clicks one button after another, each once the window is idle again; then closes it.
        struct Script {
            QStringList clicks;
            int idles = 0;
            std::function<void()> step;
        };
        auto script = std::make_shared<Script>();
        script->clicks = clicks;
        // step and later hold a raw pointer on purpose: step is stored inside Script, so a
        // shared_ptr captured there would keep the object alive for good.
        Script* s = script.get();
        // The zero timer runs the step from the event loop, after the current click or signal
        // handler has returned. With the window as its context, it does not fire once the window
        // is gone.
        auto later = [guard, s] { QTimer::singleShot(0, guard, [s] { s->step(); }); };
        s->step = [guard, s, later] {
            if (!guard) return;
            if (s->clicks.isEmpty()) {
                guard->close();
                return;
            }
            const QString name = s->clicks.takeFirst();
            // Finds QPushButtons at any depth, so those inside Panel1 are reached, but not
            // SpeedButton1, which is a QToolButton. An unknown or disabled name is reported and
            // the run moves on.
            auto* button = guard->findChild<QPushButton*>(name);
            if (!button || !button->isEnabled()) {
                std::fprintf(stderr, "vexlo: the button %s is not available\n", name.toUtf8().constData());
                later();
                return;
            }
            const int before = s->idles;
            button->click();
            // An action that ended inside the click has gone on already; one that never started
            // goes on now; one still running goes on when the window is idle again.
            if (guard && s->idles == before && guard->Phase() == 0) later();
        };
        QObject::connect(form, &TForm11::BackToIdle, form, [s, later] {
            ++s->idles;
            later();
        });
        // The script lives as long as the window.
        QObject::connect(form, &QObject::destroyed, [script] {});
        // Queues the first step before exec; it runs once the dialog's event loop has started.
        later();
    }
    // With WA_DeleteOnClose set, the form is deleted by the time exec returns, so nothing may use
    // it afterwards.
    form->exec();
    return 0;
}

}  // namespace vexlo::ui
