#include "operations/VexloProgress.h"

#include <QGuiApplication>
#include <QScreen>

#include "operations/PanelHost.h"
#include "operations/ProgressForms.h"
#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "kit/StyleIcons.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QHash>
#include <QPainter>
#include <QResizeEvent>
#include <QShortcut>
#include <QStyle>

#include <algorithm>
#include <utility>

namespace vexlo::ui {

namespace {

// Events are taken at most this often inside the operations' loops.
constexpr qint64 kEventIntervalMs = 30;

// The innermost operation's window in `main`, shown or prepared before its question (operations
// nest, so the last one is the one running), or nullptr.
TForm2* InnermostShown(QWidget* main) {
    for (auto it = ProgressForms.rbegin(); it != ProgressForms.rend(); ++it) {
        auto* form = qobject_cast<TForm2*>(it->data());
        if (form && (form->isVisible() || form->Preparing()) && form->parentWidget() == main) return form;
    }
    return nullptr;
}

// Inside the main window the progress windows leave the keys where they are (a panel, the command
// line), so that keys typed while an operation runs act there in the order typed. Esc still
// stops the running operation wherever the keys are: a shortcut of the main window that carries
// the key only while an operation's window is shown (a disabled shortcut would still swallow Esc).
void UpdateEscape(QWidget* main) {
    if (!main) return;
    const QString name = QStringLiteral("OperationEscape");
    auto* escape = main->findChild<QShortcut*>(name, Qt::FindDirectChildrenOnly);
    const bool running = InnermostShown(main) != nullptr;
    if (!escape) {
        if (!running) return;
        escape = new QShortcut(main);
        escape->setObjectName(name);
        escape->setContext(Qt::WindowShortcut);
        escape->setAutoRepeat(false);
        QObject::connect(escape, &QShortcut::activated, main, [main] {
            if (TForm2* form = InnermostShown(main)) form->EscapePressed();
        });
    }
    escape->setKey(running ? QKeySequence(Qt::Key_Escape) : QKeySequence());
}

}  // namespace


TForm2* Form2 = nullptr;

// ---------------------------------------------------------------------------------------------

TAnimate::TAnimate(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(60);
    connect(&timer_, &QTimer::timeout, this, [this] {
        frame_ = (frame_ + 1) % (kStopFrame + 1);
        update();
    });
}

void TAnimate::SetClip(Clip clip) {
    clip_ = clip;
    update();
}

void TAnimate::Start() { timer_.start(); }

void TAnimate::Stop() {
    timer_.stop();
    frame_ = kStopFrame;
    update();
}

namespace {

// The style's standard icons, looked up once per style (kit/StyleIcons): a lookup reads the icon
// files (and the first one loads the image plugins), which every frame of the animation would
// otherwise repeat.
QIcon StyleIcon(QStyle* style, QStyle::StandardPixmap which) { return CachedStandardIcon(style, which); }

}  // namespace

void TAnimate::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int icon = 32;
    const int y = (height() - icon) / 2;
    QStyle* s = style();
    const QIcon from = StyleIcon(s, QStyle::SP_DirIcon);
    const QIcon to = StyleIcon(s, clip_ == DeleteFile ? QStyle::SP_TrashIcon : QStyle::SP_DirIcon);
    const QIcon paper = StyleIcon(s, clip_ == CopyFiles ? QStyle::SP_FileDialogListView : QStyle::SP_FileIcon);
    from.paint(&p, QRect(8, y, icon, icon));
    to.paint(&p, QRect(width() - 8 - icon, y, icon, icon));
    const int span = width() - 16 - 2 * icon - 20;
    const int x = 8 + icon + span * frame_ / kStopFrame;
    const int arc = (frame_ * (kStopFrame - frame_)) / 20;
    paper.paint(&p, QRect(x, y - arc + 6, 20, 20));
}

// ---------------------------------------------------------------------------------------------

TForm2::TForm2(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::StrongFocus);
    QFont bold = font();
    bold.setBold(true);

    // Inside the main window the window has no title bar of its own: its heading strip shows the
    // operation's caption and the button that stops it (as Esc does).
    TitleBar = new QWidget(this);
    TitleBar->setObjectName(QStringLiteral("TitleBar"));
    TitleBar->setAutoFillBackground(true);
    QPalette strip = TitleBar->palette();
    strip.setColor(QPalette::Window, strip.color(QPalette::Highlight));
    strip.setColor(QPalette::WindowText, strip.color(QPalette::HighlightedText));
    TitleBar->setPalette(strip);
    CaptionLabel = new QLabel(TitleBar);
    CaptionLabel->setObjectName(QStringLiteral("CaptionLabel"));
    CaptionLabel->setFont(bold);
    CancelButton = new QPushButton(QStringLiteral("Отмена"), TitleBar);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setFocusPolicy(Qt::NoFocus);
    CancelButton->setToolTip(QStringLiteral("Прервать операцию (Esc)"));
    connect(CancelButton, &QPushButton::clicked, this, [this] { FormKeyUp(Qt::Key_Escape); });
    Body = new QWidget(this);
    Body->setObjectName(QStringLiteral("Body"));
    QWidget* body = Body;

    Label1 = new QLabel(QStringLiteral("Из:"), body);
    Label1->setFont(bold);
    Label1->setGeometry(0, 0, 25, 16);
    Label2 = new QLabel(body);
    Label2->setFont(bold);
    Label2->setGeometry(8, 15, 337, 20);
    Label5 = new QLabel(QStringLiteral("В:"), body);
    Label5->setFont(bold);
    Label5->setGeometry(0, 35, 15, 16);
    Label6 = new QLabel(body);
    KeepText(Label2);  // paths, never translated
    KeepText(Label6);
    Label6->setFont(bold);
    Label6->setGeometry(0, 56, 345, 20);
    ProgBar1 = new QProgressBar(body);
    ProgBar1->setGeometry(0, 82, 346, 15);
    ProgBar1->setTextVisible(false);
    Label4 = new QLabel(body);
    Label4->setGeometry(8, 105, 224, 16);
    ProgBar2 = new QProgressBar(body);
    ProgBar2->setGeometry(232, 104, 113, 13);
    ProgBar2->setRange(0, 100);
    ProgBar2->setTextVisible(false);
    ProgBar2->hide();
    SpeedButton1 = new QToolButton(body);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setText(QStringLiteral("<<"));
    SpeedButton1->setGeometry(312, 0, 33, 17);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    Animate1 = new TAnimate(body);
    Animate1->setGeometry(43, 127, 304, 60);
    FitBody(QSize(347, 187));

    // FormCreate
    Label4->setText(QStringLiteral("Просмотр..."));
    ProgBar1->setValue(0);
    if (IPanelHost* host = CurrentPanelHost()) {
        if (QWidget* main = host->MainWindow()) {
            // Inside the main window's client area, like a child window.
            setParent(main, Qt::Widget);
            setAutoFillBackground(true);
            setFocusPolicy(Qt::NoFocus);
        }
    }
    lastEvents_.start();
}

TForm2::~TForm2() {
    // The slot is already empty: Esc goes back to whatever else runs.
    if (preparing_) {
        preparing_ = false;
        if (!isWindow()) UpdateEscape(parentWidget());
    }
}

bool TForm2::HasMainWindow() const {
    IPanelHost* host = CurrentPanelHost();
    return host && host->MainWindow();
}

void TForm2::ShowFromTo(const QString& from, const QString& to) {
    if (!from.isEmpty()) Label2->setText(fontMetrics().elidedText(from, Qt::ElideMiddle, Label2->width()));
    if (!to.isEmpty()) Label6->setText(fontMetrics().elidedText(to, Qt::ElideMiddle, Label6->width()));
}

// The status line holds the program's own words only (never a path): said in the interface's
// language as it is set, not only when a later paint happens to translate it.
void TForm2::SetStatus(const QString& text) {
    const QString shown = LangText(text);
    if (shown == Label4->text()) return;
    Label4->setText(shown);
    // For tests of the process: every text the status line takes, one a line, in the file
    // VEXLO_STATUS_LOG names.
    static const QString log = qEnvironmentVariable("VEXLO_STATUS_LOG");
    if (log.isEmpty()) return;
    QFile f(log);
    if (f.open(QIODevice::Append)) f.write(shown.toUtf8() + '\n');
}

void TForm2::SetTitle(const QString& title, OperationClip clip) {
    switch (clip) {
    case OperationClip::CopyOneFile: Animate1->SetClip(TAnimate::CopyOneFile); break;
    case OperationClip::CopyFiles: Animate1->SetClip(TAnimate::CopyFiles); break;
    case OperationClip::DeleteFile: Animate1->SetClip(TAnimate::DeleteFile); break;
    }
    setWindowTitle(title);
    FitCaption();
}

void TForm2::Begin(const QString& title, OperationClip clip) {
    SetTitle(title, clip);
    // Shown before the prepared state ends, so Esc never lapses in between.
    show();
    StopPreparing();
}

void TForm2::Prepare(const QString& title, OperationClip clip) {
    SetTitle(title, clip);
    if (withdrawn_ || preparing_) return;
    preparing_ = true;
    if (!isWindow()) UpdateEscape(parentWidget());
}

void TForm2::ShowWhilePreparing() {
    if (preparing_ && !withdrawn_ && !isVisible()) show();
}

void TForm2::StopPreparing() {
    if (!preparing_) return;
    preparing_ = false;
    if (!isWindow()) UpdateEscape(parentWidget());
}

void TForm2::HideBeforeBox() {
    if (preparing_ && isVisible()) hide();
}

void TForm2::FitCaption() {
    // The strip is as wide as the window's body: a caption that does not fit in bold is shown in
    // the regular weight, and only one that fits in neither is cut, whole in its tooltip (in the
    // interface's language: a cut text is no longer one the translation knows).
    const QString title = LangText(windowTitle());
    const int room = CaptionLabel->width();
    QFont font = CaptionLabel->font();
    font.setBold(true);
    QString shown = QFontMetrics(font).elidedText(title, Qt::ElideRight, room);
    if (shown != title) {
        font.setBold(false);
        shown = QFontMetrics(font).elidedText(title, Qt::ElideRight, room);
    }
    CaptionLabel->setFont(font);
    CaptionLabel->setText(shown);
    CaptionLabel->setToolTip(shown == title ? QString() : title);
}

void TForm2::FitBody(const QSize& body) {
    const int strip = std::max(kTitleHeight, CancelButton->sizeHint().height());
    Body->setGeometry(0, strip, body.width(), body.height());
    TitleBar->setGeometry(0, 0, body.width(), strip);
    const int button = std::max(CancelButton->sizeHint().width(), 60);
    CancelButton->setGeometry(body.width() - button - 1, 0, button, strip);
    CaptionLabel->setGeometry(4, 0, body.width() - button - 9, strip);
    FitCaption();
    resize(body.width(), body.height() + strip);
}

void TForm2::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // An English caption or button text may need other widths: the strip follows the window.
    if (TitleBar->width() != width()) FitBody(Body->size());
}

void TForm2::End() {
    ending_ = true;
    StopPreparing();
    if (withdrawn_) return;
    ProgBar1->setValue(ProgBar1->maximum());
    CloseOperation();
}

void TForm2::Withdraw() {
    withdrawn_ = true;
    hide();
    StopPreparing();
}

void TForm2::SetItemRange(int maximum) { ProgBar1->setMaximum(maximum); }
void TForm2::SetItemPosition(int value) { ProgBar1->setValue(value); }

void TForm2::SetFilePercent(int percent) {
    if (percent < 0) {
        ProgBar2->hide();
        return;
    }
    if (ProgBar2->value() != percent) ProgBar2->setValue(percent);
    if (ProgBar2->isHidden()) ProgBar2->show();
}

int TForm2::FilePercent() const { return ProgBar2->isHidden() ? -1 : ProgBar2->value(); }

void TForm2::ProcessEvents() {
    if (lastEvents_.elapsed() < kEventIntervalMs) return;
    ProcessEventsNow();
}

void TForm2::ProcessEventsNow() {
    lastEvents_.restart();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

QPoint TForm2::Center() const {
    // A window of its own (the command-line modes) stands in the middle of the screen; asked
    // before it is shown, its questions go where it will appear.
    if (isWindow() && !isVisible()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry().center();
    }
    // Inside the main window it appears in the window's middle (a command may refuse before that).
    if (!isVisible() && parentWidget()) {
        const QWidget* main = parentWidget();
        return main->mapToGlobal(QPoint(main->width() / 2, main->height() / 2));
    }
    const QPoint topLeft = isWindow() ? pos() : mapToGlobal(QPoint(0, 0));
    return QPoint(topLeft.x() + width() / 2, topLeft.y() + height() / 2);
}

bool TForm2::AskYesNo(const QString& text) {
    HideBeforeBox();
    const QPoint c = Center();
    return vexlo::ui::AskYesNo(c.x(), c.y(), text);
}

bool TForm2::AskYesNoDefaultNo(const QString& text) {
    HideBeforeBox();
    const QPoint c = Center();
    return vexlo::ui::AskYesNoDefaultNo(c.x(), c.y(), text);
}

int TForm2::AskOverwriteAppend(const QString& text) {
    HideBeforeBox();
    const QPoint c = Center();
    return vexlo::ui::AskOverwriteAppend(c.x(), c.y(), text);
}

bool TForm2::AskText(const QString& prompt, QString& text) {
    HideBeforeBox();
    const QPoint c = Center();
    return InputText(c.x(), c.y(), prompt, text);
}

int TForm2::AskYesAllNoAll(const QString& text) {
    HideBeforeBox();
    const QPoint c = Center();
    const int a = vexlo::ui::AskYesAllNoAll(c.x(), c.y(), text);
    return a >= 1 && a <= 3 ? a : 4;
}

bool TForm2::AskPassword(const QString& prompt, QString& text) {
    HideBeforeBox();
    const QPoint c = Center();
    return InputBalloon(c.x(), c.y(), prompt, text, QLatin1Char('*'));
}

QString TForm2::AskTextDefault(const QString& prompt, const QString& defaultText) {
    HideBeforeBox();
    repaint();
    const QPoint c = Center();
    return InputTextDefault(c.x(), c.y(), prompt, defaultText);
}

void TForm2::ShowError(const QString& text) {
    HideBeforeBox();
    const QPoint c = Center();
    BalloonMessage(c.x(), c.y(), text, true);
}

void TForm2::ShowWarning(const QString& text) {
    HideBeforeBox();
    const QPoint c = Center();
    BalloonMessage(c.x(), c.y(), text, false);
}

void TForm2::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    FormShow();
}

void TForm2::FormShow() {
    IPanelHost* host = CurrentPanelHost();
    if (host) host->SetFolderMonitors(false);
    Animate1->Start();
    if (!HasMainWindow()) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect r = screen->availableGeometry();
            move(r.x() + (r.width() - width()) / 2, r.y() + (r.height() - height()) / 2);
        }
        return;
    }
    QWidget* main = host->MainWindow();
    move((main->width() - width()) / 2, (main->height() - height()) / 2);
    raise();
    UpdateEscape(main);
}

void TForm2::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (!isWindow()) UpdateEscape(parentWidget());
}

void TForm2::EscapePressed() { FormKeyUp(Qt::Key_Escape); }

void TForm2::closeEvent(QCloseEvent* e) {
    FormClose();
    e->accept();
}

void TForm2::CloseOperation() {
    if (isVisible()) {
        close();
    } else {
        FormClose();
    }
}

void TForm2::FormClose() {
    ++closeCount_;
    Animate1->Stop();
    IPanelHost* host = CurrentPanelHost();
    if (!host) return;  // a command-line mode: its runner ends the process with the result
    host->PlayEventSound(QStringLiteral("Функция выполнена"));
    // Esc closes the window while the operation's work is still under way below (an FTP transfer
    // waits in its client, which reads no folder meanwhile): the panels are read once it has ended
    // and its own end closes the window again.
    if (operation_ && !ending_) {
        refreshOwed_ = true;
        return;
    }
    refreshOwed_ = false;
    if (host->MainWindow()) host->RefreshPanelsAfterOperation();
}

void TForm2::RefreshOwed() {
    if (!std::exchange(refreshOwed_, false)) return;
    IPanelHost* host = CurrentPanelHost();
    if (host && host->MainWindow()) host->RefreshPanelsAfterOperation();
}

void TForm2::keyReleaseEvent(QKeyEvent* e) {
    FormKeyUp(e->key());
    QWidget::keyReleaseEvent(e);
}

void TForm2::FormKeyUp(int key) {
    if (key != Qt::Key_Escape) return;
    // The operation may end inside the close handler: keep what Esc still has to call.
    std::function<void()> archiveCancel;
    if (operation_) {
        operation_->Cancel();
        archiveCancel = operation_->ArchiveCancel;
    }
    if (HasMainWindow()) {
        CurrentPanelHost()->AbortFtp();
        CloseOperation();
    }
    if (archiveCancel) archiveCancel();
}

void TForm2::SpeedButton1Click() {
    if (SpeedButton1->text() == QStringLiteral("<<")) {
        SpeedButton1->setText(QStringLiteral(">>"));
        Label5->hide();
        Label6->hide();
        FitBody(QSize(355, 105));
        ProgBar1->move(ProgBar1->x(), 41);
        ProgBar2->move(ProgBar2->x(), 57);
        Label4->move(Label4->x(), 57);
        Animate1->hide();
    } else {
        ProgBar1->move(ProgBar1->x(), 82);
        ProgBar2->move(ProgBar2->x(), 104);
        Label4->move(Label4->x(), 105);
        Label5->show();
        Label6->show();
        Animate1->show();
        FitBody(QSize(347, 187));
        SpeedButton1->setText(QStringLiteral("<<"));
    }
}

// ---------------------------------------------------------------------------------------------

ProgressSlot::ProgressSlot() : runKeys_(std::make_unique<KeysOfTheRunHeld>()) {
    index_ = FreeProgressSlot();
    if (index_ < 0) return;  // every slot taken: no further operation starts
    window_ = new TForm2;
    ProgressForms[static_cast<size_t>(index_)] = window_;
    operation_ = std::make_unique<Operation>(*window_);
}

ProgressSlot::~ProgressSlot() {
    if (!window_) return;
    operation_.reset();
    // An operation stopped by Esc that never came to its end: its panels are read now.
    window_->RefreshOwed();
    ProgressForms[static_cast<size_t>(index_)] = nullptr;
    window_->hide();
    delete window_;
}

}  // namespace vexlo::ui
