// The FTP connection dialog TFormFtp: server (or a whole address), user, password, start folder,
// the remembered server and user lists ("VexloFtp.ini", "VexloUser.ini"; passwords are never
// written anywhere) and passive mode. Connecting fills the program's FTP client and waits for the
// login (ConnectWait); on success the dialog names the location the panel moves to.
#pragma once

#include "locations/ftp/FtpClient.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vexlo::ui {

// The anonymous password the dialog offers.
QString DefaultAnonymousPassword();

// Logs the client in and waits (the interface keeps running) until the server has answered. When
// the login fails: "Не удалось подключиться к FTP. Повторить?" at `questionAt` + 50 pixels to the
// right; "&Да" tries again, as often as answered so. True when logged in. With `refusalEnds`, a
// server that refused the name or the password ends it at once (client.LoginRefused()): the same
// name and password would only be refused again.
bool ConnectWait(locations::ftp::FtpClient& client, const QPoint& questionAt, bool refusalEnds = false);

// The remembered lists: one entry per line, in the order first used. SaveFtpList puts the file in
// place whole or not at all: 0, or why it could not (an errno value; the old file stays as it was).
QStringList LoadFtpList(const QString& fileName);
int SaveFtpList(const QString& fileName, const QStringList& list);
// Adds `entry` unless the list holds it already (compared without regard to case) or it holds a
// control character.
void RememberFtpEntry(QStringList& list, const QString& entry);
// The entry put first in the list, as typed, in place of any entry that differs from it only in
// letter case: the list's first entry is the one used last.
void RememberLastFtpEntry(QStringList& list, const QString& entry);

class TFormFtp : public QDialog {
    Q_OBJECT
public:
    // `ftpPanel`: 1 the left panel, 2 the right one (FtpPanel).
    TFormFtp(QWidget* mainWindow, int ftpPanel, locations::ftp::FtpClient& client);

    QComboBox* FtpServerEdit = nullptr;
    QComboBox* UserIDEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QLineEdit* CurrentDirEdit = nullptr;
    QCheckBox* SaveCheck = nullptr;
    QCheckBox* PassivCheck = nullptr;
    QPushButton* ConnectButton = nullptr;
    QPushButton* CloseButton = nullptr;

    int FtpPanel = 1;
    // After a connection: the panel's new location ("ftp://host[:port]") and inner folder.
    bool Connected() const { return connected_; }
    QString Location() const { return location_; }
    QString InnerDir() const { return innerDir_; }

    void FormCreate();
    void ConnectButtonClick();
    void CloseButtonClick() { reject(); }
    // Closed after a connection that failed: the monitor goes with it.
    void done(int result) override;

private:
    // Focuses the field a refused text came from and says why.
    void Refuse(QWidget* field, const QString& why);

    locations::ftp::FtpClient& client_;
    bool connected_ = false;
    bool triedToConnect_ = false;
    QString location_;
    QString innerDir_;
};

// The drive box's FTP entry: the dialog, shown modally over `mainWindow` for the panel; true with
// the new location and inner folder when a connection was made. The monitor appears with it.
bool RunFtpConnectionDialog(QWidget* mainWindow, int panel, QString& location, QString& innerDir);
// Gives the client the box it shows while a command without a window of its own waits (with a
// Cancel that stops the command); the connection dialog installs it.
void InstallFtpWaitBox(locations::ftp::FtpClient& client);
// A panel leaves FTP: the monitor closes and the connection ends.
void CloseFtpConnection();

}  // namespace vexlo::ui
