/*
 * Paints the program's icon from vector shapes and builds the About box that shows it, next to
 * product texts and a label that works as a link. The constructor creates the widgets without
 * their changing texts, then calls FormShow to fill them in; showEvent only positions the finished
 * box. A click or an activating key on the link label goes through its onClick callback to
 * Label1Click, which flashes the label and opens the label's own text as the address.
 */
#include "shell/About.h"

#include "kit/Language.h"
#include "platform/DesktopActions.h"
#include "shell/DesktopCommands.h"
#include "shell/HistoryDialog.h"
#include "shell/VexloM.h"

#include <QApplication>
#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo::ui {

// All coordinates are on a 64 by 64 grid that the painter scales to `size`: at 32 the factor is
// 0.5 and the 60-unit frame is 30 pixels wide, at 192 it is 3 and the frame 180. `size` must be
// positive, since a null pixmap cannot be painted on.
QPixmap ProgramPicture(int size) {
    QPixmap pm(size, size);
    // A new pixmap has undefined content, and the area outside the rounded frame is never painted.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    // The window: a rounded blue frame with a title strip.
    QLinearGradient frame(0, 0, 0, 64);
    frame.setColorAt(0, QColor(0x3A, 0x7B, 0xD5));
    frame.setColorAt(1, QColor(0x1C, 0x4E, 0x9C));
    p.setPen(QPen(QColor(0x14, 0x38, 0x70), 1.5));
    p.setBrush(frame);
    p.drawRoundedRect(QRectF(2, 4, 60, 56), 7, 7);
    // Two panels with their rows.
    for (int panel = 0; panel < 2; ++panel) {
        // The panels span 7 to 31 and 33 to 57, leaving a gap of 2 units between them.
        const QRectF r(7 + panel * 26, 14, 24, 40);
        p.setPen(QPen(QColor(0x10, 0x30, 0x60), 1));
        p.setBrush(QColor(0xF4, 0xF8, 0xFF));
        p.drawRect(r);
        for (int row = 0; row < 6; ++row) {
            const bool marked = panel == 0 && (row == 1 || row == 2);
            p.setPen(Qt::NoPen);
            p.setBrush(marked ? QColor(0xD9, 0x3A, 0x2B) : QColor(0x8A, 0xA4, 0xC8));
            // Row tops run from 18 to 48, so the last row ends at 51, inside the panel's bottom
            // edge at 54. Rows 2 and 5 are the short ones.
            p.drawRect(QRectF(r.left() + 3, r.top() + 4 + row * 6, row % 3 == 2 ? 12 : 17, 3));
        }
    }
    // The title strip's buttons.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xFF, 0xFF, 0xC0));
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(48 + i * 4.5, 9), 1.6, 1.6);
    // The arrow from the left panel to the right one.
    QPainterPath arrow;
    arrow.moveTo(22, 41);
    arrow.lineTo(36, 41);
    arrow.lineTo(36, 36);
    arrow.lineTo(45, 44);
    arrow.lineTo(36, 52);
    arrow.lineTo(36, 47);
    arrow.lineTo(22, 47);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x7A, 0x4A, 0x00), 1));
    p.setBrush(QColor(0xFF, 0xB3, 0x1A));
    p.drawPath(arrow);
    return pm;
}

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab, never taken by a click: after a click Enter and Space still close the box.
    setFocusPolicy(Qt::TabFocus);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the label cancels the click. Without a callback the event takes QLabel's
    // normal path.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) {
        onClick();
        return;
    }
    QLabel::mouseReleaseEvent(event);
}

void TLinkLabel::keyPressEvent(QKeyEvent* event) {
    // Returning without the base handler leaves the event accepted, so Enter does not travel on to
    // the dialog and press its default button. Other keys, such as Esc, still get there through
    // QLabel.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onClick) {
        onClick();
        return;
    }
    QLabel::keyPressEvent(event);
}

namespace {

void SetLinkColour(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("О..."));
    // A dialog frame without border buttons: "&Ok" or Esc closes it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowIcon(QIcon(ProgramPicture(32)));

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Image1 = new QLabel(GroupBox1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(96, 96);
    Image1->setScaledContents(true);
    // Scaled contents shrink the 192-pixel picture to the 96-pixel label; without them it would be
    // cropped.
    Image1->setPixmap(ProgramPicture(192));

    QFont bold = font();
    bold.setBold(true);
    bold.setPixelSize(16);
    ProductName = new QLabel(GroupBox1);
    ProductName->setObjectName(QStringLiteral("ProductName"));
    ProductName->setFont(bold);
    ProductName->setWordWrap(true);
    KeepText(ProductName);
    Credit = new QLabel(GroupBox1);
    Credit->setObjectName(QStringLiteral("Credit"));
    Credit->setFont(bold);
    Credit->setWordWrap(true);
    MemLabel = new QLabel(GroupBox1);
    MemLabel->setObjectName(QStringLiteral("MemLabel"));
    MemLabel->setWordWrap(true);
    Label1 = new TLinkLabel(GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont link = font();
    link.setPixelSize(13);
    link.setUnderline(true);
    Label1->setFont(link);
    Label1->setAlignment(Qt::AlignCenter);
    KeepText(Label1);
    // The callback keeps a raw `this`; the label is a descendant of the box and is destroyed with
    // it.
    Label1->onClick = [this] { Label1Click(); };

    OkButton = new QPushButton(QStringLiteral("&Ok"), this);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(ProductName);
    texts->addWidget(Credit);
    texts->addSpacing(6);
    texts->addWidget(MemLabel);
    texts->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addSpacing(10);
    top->addLayout(texts, 1);
    auto* inGroup = new QVBoxLayout(GroupBox1);
    inGroup->addLayout(top);
    inGroup->addSpacing(6);
    inGroup->addWidget(Label1);
    auto* column = new QVBoxLayout(this);
    column->addWidget(GroupBox1);
    column->addWidget(OkButton, 0, Qt::AlignHCenter);

    // Runs before the first show so that the layout measures real texts. showEvent does not repeat
    // it, so showing the same box again keeps the old memory text.
    FormShow();
    setMinimumWidth(420);
    OkButton->setFocus(Qt::OtherFocusReason);
}

void TAboutBox::FormShow() {
    ProductName->setText(QStringLiteral("Vexlo Professional"));
    Credit->setText(EnglishUI ? QStringLiteral("A two-panel file manager with its own archiver")
                              : QStringLiteral("Двухпанельный файловый менеджер со своим архиватором"));
    Label1->setText(SWebAddress);
    SetLinkColour(Label1, Qt::blue);
    MemLabel->setText(MemoryText());
}

void TAboutBox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the desktop the box opens on.
    QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect desk = screen->availableGeometry();
        // With a 1920 by 1080 desktop at the origin, the centre is (959, 539), and a 420 by 300
        // box goes to (749, 389).
        move(desk.center() - QPoint(width() / 2, height() / 2));
    }
}

void TAboutBox::Label1Click() {
    SetLinkColour(Label1, Qt::red);
    Label1->repaint();
    QApplication::processEvents();
    Label1->repaint();
    repaint();
    // The flash stays on screen for 100 ms while the box keeps painting.
    QEventLoop wait;
    QTimer::singleShot(100, &wait, &QEventLoop::quit);
    // User input arriving during this wait is held back, not lost: it is delivered once normal
    // event processing resumes.
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    SetLinkColour(Label1, Qt::blue);
    Label1->repaint();
    // Opened only after the colour is blue again, so the flash is over before the call.
    platform::OpenUrl(Label1->text().toStdString());
}

}  // namespace vexlo::ui
