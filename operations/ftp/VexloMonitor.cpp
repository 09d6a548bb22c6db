#include "operations/ftp/VexloMonitor.h"

#include "locations/ftp/FtpClient.h"
#include "operations/ftp/VexloFTP.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo::ui {

using locations::ftp::FtpClient;

TForm15* Form15 = nullptr;

TForm15::TForm15(QWidget* mainWindow) : QWidget(mainWindow, Qt::Tool | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("Form15"));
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
    // A connection the server dropped outside a login is made again (after the command that
    // found it out has ended).
    QPointer<TForm15> self(this);
    client.OnDisconnected = [self] {
        QTimer::singleShot(0, self, [self] {
            if (!self || self->reconnecting_ || FtpClient::Instance().Tag == 0 || FtpClient::Instance().Busy()) return;
            self->reconnecting_ = true;
            const QPoint c = self->mapToGlobal(QPoint(self->width() / 2, self->height() / 2));
            ConnectWait(FtpClient::Instance(), c);
            if (self) self->reconnecting_ = false;
        });
    };
}

TForm15::~TForm15() {
    FtpClient::Instance().RemoveLogSink(sink_);
    FtpClient::Instance().OnDisconnected = nullptr;
    if (Form15 == this) Form15 = nullptr;
}

void TForm15::MFtpMessenger1MessageShow(const QString& message) { MFtpMessenger1->appendPlainText(message); }

void TForm15::ShowBeside(QWidget* mainWindow) {
    if (mainWindow) {
        const QRect g = mainWindow->geometry();
        move(g.x() + g.width() - width() - 15, g.y() + g.height() - height() - 130);
    }
    show();
}

}  // namespace vexlo::ui
