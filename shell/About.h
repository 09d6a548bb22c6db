// The about box "О...": the program's picture, its title, a credit line in the interface language,
// the memory it takes, and its web address as a link that flashes when clicked and then opens.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPixmap>

#include <functional>

class QGroupBox;
class QPushButton;

namespace vexlo::ui {

// The program's picture, drawn at `size` pixels square: two file panels side by side under a
// title strip, an arrow carrying a file from the left one to the right one.
QPixmap ProgramPicture(int size);

// A label that acts as a link: hand cursor, underlined; a click, or Enter or Space while it has
// the focus, calls `onClick`.
class TLinkLabel : public QLabel {
public:
    explicit TLinkLabel(QWidget* parent);
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class TAboutBox : public QDialog {
public:
    explicit TAboutBox(QWidget* parent = nullptr);

    QGroupBox* GroupBox1 = nullptr;
    QLabel* Image1 = nullptr;       // the picture, stretched to its place
    QLabel* ProductName = nullptr;  // the application's title
    QLabel* MemLabel = nullptr;
    QLabel* Credit = nullptr;       // one line per interface language
    TLinkLabel* Label1 = nullptr;   // the web address
    QPushButton* OkButton = nullptr;

    // Fills the labels (called by the constructor; the memory figure is read again here).
    void FormShow();
    // The link flashes red for 100 ms, then the address opens with the desktop's handler.
    void Label1Click();

protected:
    void showEvent(QShowEvent* event) override;
};

}  // namespace vexlo::ui
