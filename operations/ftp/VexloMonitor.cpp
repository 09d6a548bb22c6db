#include "operations/ftp/VexloMonitor.h"

#include "locations/ftp/FtpClient.h"
#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "operations/PanelHost.h"
#include "operations/ftp/VexloFTP.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace vexlo::ui {

using locations::ftp::FtpClient;

TForm15* Form15 = nullptr;

// A tool window of the main window (above it, never above the program's dialogs); it shows
// without taking the keys, which stay with the dialog or the panel.
TForm15::TForm15(QWidget* mainWindow) : QWidget(mainWindow, Qt::Tool) {
    setObjectName(QStringLiteral("Form15"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Монитор FTP"));
    resize(420, 220);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MFtpMessenger1 = new QPlainTextEdit(this);
    MFtpMessenger1->setObjectName(QStringLiteral("MFtpMessenger1"));
    MFtpMessenger1->setReadOnly(true);
    MFtpMessenger1->setLineWrapMode(QPlainTextEdit::NoWrap);
    MFtpMessenger1->setMaximumBlockCount(5000);
    MFtpMessenger1->setFont(QFont(QStringLiteral("Monospace"), 9));
    layout->addWidget(MFtpMessenger1);
    FtpClient& client = FtpClient::Instance();
    sink_ = client.AddLogSink([this](const QString& line) { MFtpMessenger1MessageShow(line); });
    // A connection the server dropped outside a login is made again (after the command and the
    // operation that found it out have ended).
    QPointer<TForm15> self(this);
    client.OnDisconnected = [self] {
        QTimer::singleShot(0, self, [self] {
            if (self) self->LostConnection();
        });
    };
}

void TForm15::LostConnection() {
    FtpClient& client = FtpClient::Instance();
    if (reconnecting_ || client.Tag == 0 || !client.ConnectionLost()) return;
    if (client.Busy() || client.OperationRunning) {
        QPointer<TForm15> self(this);
        QTimer::singleShot(50, this, [self] {
            if (self) self->LostConnection();
        });
        return;
    }
    IPanelHost* host = CurrentPanelHost();
    const auto ftpPanels = [host] {
        std::vector<int> panels;
        if (host)
            for (int p = 1; p <= 2; ++p)
                if (host->KindOf(host->PanelPath(p)) == LocationKind::Ftp) panels.push_back(p);
        return panels;
    };
    const QPoint c = mapToGlobal(QPoint(width() / 2, height() / 2));
    // A panel still on the server: log in again, with the retry question. (A panel whose listing
    // found the connection gone has gone back already; nothing is left to reconnect for.)
    std::vector<int> panels = ftpPanels();
    if (!panels.empty()) {
        reconnecting_ = true;
        const bool back = ConnectWait(client, c);
        reconnecting_ = false;
        if (back) {
            for (const int p : ftpPanels()) host->RefreshPanelKeepFocus(p);
            return;
        }
    }
    // The connection ends with what belonged to it: the monitor hides, the panels still on the
    // server go back where they came from (their listing fails as "not connected"), and the user
    // is told, unless the operation or the panel read that met the loss has told it already.
    panels = ftpPanels();
    hide();
    client.Disconnect();
    for (const int p : panels) host->RefreshPanelKeepFocus(p);
    if (!client.TakeLossNotice()) return;
    QPoint at = c;
    if (host && !panels.empty()) at = host->BalloonPoint(panels.front());
    BalloonMessage(at.x(), at.y(), locations::ftp::FtpConnectionLostText(), true);
}

TForm15::~TForm15() {
    FtpClient::Instance().RemoveLogSink(sink_);
    FtpClient::Instance().OnDisconnected = nullptr;
    if (Form15 == this) Form15 = nullptr;
}

// The client's own lines ("Подключение к ...", "Ошибка: ...") in the interface language; the
// server's lines match no text of the language module and stay as they came.
void TForm15::MFtpMessenger1MessageShow(const QString& message) {
    // "Ошибка: " and what failed, each put into the interface language on its own: the error may
    // itself be a text with numbers in it, which a pattern line cannot carry into another.
    static const QString kError = QStringLiteral("Ошибка: ");
    if (message.startsWith(kError)) {
        MFtpMessenger1->appendPlainText(LangText(QStringLiteral("Ошибка: %1")).arg(LangText(message.mid(kError.size()))));
        return;
    }
    MFtpMessenger1->appendPlainText(LangText(message));
}

void TForm15::ShowBeside(QWidget* mainWindow, QWidget* dialog) {
    QPoint at = pos();
    if (mainWindow) {
        const QRect g = mainWindow->geometry();
        at = QPoint(g.x() + g.width() - width() - 15, g.y() + g.height() - height() - 130);
    }
    const QRect frame = frameGeometry();
    const QSize outer = frame.isValid() ? frame.size() : size();
    if (dialog && dialog->isVisible()) {
        const QRect d = dialog->frameGeometry().adjusted(-4, -4, 4, 4);
        const QScreen* screen = dialog->screen() ? dialog->screen() : QGuiApplication::primaryScreen();
        const QRect room = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        if (QRect(at, outer).intersects(d)) {
            const QPoint tries[] = {{d.right() + 1, at.y()}, {d.left() - outer.width(), at.y()},
                                    {at.x(), d.bottom() + 1}, {at.x(), d.top() - outer.height()}};
            for (QPoint p : tries) {
                p.setX(std::clamp(p.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())));
                p.setY(std::clamp(p.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
                if (!QRect(p, outer).intersects(d)) {
                    at = p;
                    break;
                }
            }
        }
    }
    move(at);
    show();
    // Where no place beside it was free, the dialog stays above the monitor, with the keys.
    if (dialog && dialog->isVisible()) {
        dialog->raise();
        dialog->activateWindow();
    }
}

}  // namespace vexlo::ui
