// The FTP monitor TForm15 ("Монитор FTP"): a small tool window that stays on top and shows every
// command the FTP client sends and every reply ("PASS ****" in place of the password). When the
// server drops the connection outside a login, it logs in again (with the retry question).
#pragma once

#include <QPlainTextEdit>
#include <QWidget>

namespace vexlo::ui {

class TForm15 : public QWidget {
    Q_OBJECT
public:
    explicit TForm15(QWidget* mainWindow);
    ~TForm15() override;

    QPlainTextEdit* MFtpMessenger1 = nullptr;

    // One message of the client.
    void MFtpMessenger1MessageShow(const QString& message);
    // Places the window at the main window's lower right and shows it.
    void ShowBeside(QWidget* mainWindow);

private:
    int sink_ = 0;
    bool reconnecting_ = false;
};

// The monitor once made (nullptr before the first connection).
extern TForm15* Form15;

}  // namespace vexlo::ui
