// The FTP monitor TForm15 ("Монитор FTP"): a small tool window that stays on top and shows every
// command the FTP client sends and every reply ("PASS ****" in place of the password). When the
// server drops the connection outside a login, it logs in again (with the retry question); when
// that is refused the connection ends with everything that belonged to it: the monitor hides, the
// user is told, and a panel still on the server goes back where it came from.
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
    // Places the window at the main window's lower right and shows it without taking the keys.
    // It never covers `dialog` (the connection dialog): where the place would, it goes beside the
    // dialog on the screen (right, left, below, above), else below it in the stacking order.
    void ShowBeside(QWidget* mainWindow, QWidget* dialog = nullptr);
    // The client found its connection gone: once no command or FTP operation runs any more, log
    // in again or end the connection (see above).
    void LostConnection();

private:
    int sink_ = 0;
    bool reconnecting_ = false;
};

// The monitor once made (nullptr before the first connection).
extern TForm15* Form15;

}  // namespace vexlo::ui
