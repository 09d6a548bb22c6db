// The window "Запись на CD\DVD": the list of files and folders to write, the burner and its speed,
// the autorun file and icon, the volume label; writing, images from the list or of the disc,
// writing an image, quick erase, abort and eject. It is the main window of the "cd" process.
#pragma once

#include "operations/cdwrite/CdBurner.h"

#include <QComboBox>
#include <QDialog>
#include <QStringList>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QStackedWidget;
class QPushButton;
class QTemporaryDir;
class QTimer;
class QToolButton;

namespace vexlo::ui {

// The speed box: its entries are rebuilt each time its list opens.
class TSpeedBox : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> onDropDown;
    void showPopup() override;
};

class TForm11 : public QDialog {
    Q_OBJECT
public:
    // listFile: "CDWrite.ini" to load (ignored when it names no file).
    explicit TForm11(const QString& listFile = {}, QWidget* parent = nullptr);
    ~TForm11() override;

    QComboBox* DriveBox1;
    TSpeedBox* cbSpeed;
    QListWidget* ListBox1;
    QPushButton *Button1, *Button4, *Button12, *Button7, *Button5;
    QLineEdit* Edit1;
    QWidget* Panel1;
    QPushButton *Button2, *Button3, *Button8, *Button9, *Button10, *Button6;
    QWidget* Panel2;
    QLabel* Label3;
    QProgressBar* ProgressBar1;
    QProgressBar* ProgressBar2;
    QToolButton* SpeedButton1;
    QLabel* Image1;
    QTimer* Timer2;

    QString AutorunFile;
    QString AutorunIcon;
    double BurnStartTime = 0;
    bool BurnAborted = false;

    cdwrite::TCdBurner& Burner() { return burner_; }
    // Timer2's tag: 0 idle, 1 erasing, 2 writing or building an image.
    int Phase() const { return phase_; }
    QStringList Rows() const;
    // The folder of this window's own scratch files (autorun file), private to the user.
    QString ScratchFolder() const;

    void DriveBox1Change();
    void cbSpeedDropDown();
    void cbSpeedSelect();
    // Builds the image: mode 0 for writing (returns the size in sectors, -1 on failure), 1 an ISO
    // file from the list, 2 an ISO file of the disc (these return 0 when started, -1 otherwise).
    qint64 CreateIso(const QString& fileName, int mode);
    void Timer2Timer();

signals:
    // The window is idle again after an action (its done event ran).
    void BackToIdle();

protected:
    // While a disc is written, erased or an image made, the window stays (Esc and the window's
    // close would kill the burner in the middle); "&Отмена" stops the action first.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Button1Click();
    void Button4Click();
    void Button12Click();
    void Button7Click();
    void Button5Click();
    void Button2Click();
    void Button3Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void SpeedButton1Click();
    void MCDBWriteDone(const QString& error);
    void MCDBEraseDone(bool error);
    void MCDBFinalizingTrack();
    cdwrite::ImagePlan MakePlan();
    bool MakeAutorun(cdwrite::ImagePlan& plan, QStringList& taken);
    void ShowProgressPanel(bool on);
    QPoint Centre();
    // The file dialogs; scripted runs answer them as an input question.
    bool ChooseFile(bool save, const QString& title, const QString& filter, QString& file);
    // Makes a chosen image name final and asks before a file of it is replaced: false to stop.
    bool FinalImageName(QString& file);
    bool ChooseFolder(QString& folder);
    void AppendPath(const QString& path, bool folder);

    cdwrite::TCdBurner burner_;
    std::unique_ptr<QTemporaryDir> scratch_;
    QStackedWidget* panels_ = nullptr;
    int phase_ = 0;
    int frame_ = 0;
};

// The "cd" start mode: args are the process's arguments ("vexlo", "cd", list file). With
// VEXLO_CD_CLICKS (comma-separated object names of the window's buttons) the buttons are clicked
// one after another, each once the window is idle again, and the window closes after the last.
int RunCdMode(const QStringList& args);

}  // namespace vexlo::ui
