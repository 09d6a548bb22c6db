// The picture open and save dialogs with a preview of the selected picture and an "Options..."
// button, and the conversion options window TForm3 (bit rate for sounds, compressors for videos;
// also the progress window of a conversion).
#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;

namespace vexlo::ui {

class TPictureWork;

// The preview's frame: a picture that fails to paint shows "Invalid image" instead.
class TSilentPaintPanel : public QFrame {
public:
    explicit TSilentPaintPanel(QWidget* parent = nullptr);
    void SetPicture(const QPixmap& pixmap);
    void SetCaption(const QString& caption);
    QString Caption() const { return caption_; }
    bool HasPicture() const { return !pixmap_.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap pixmap_;
    QString caption_;
};

class TOpenPictDialog : public QFileDialog {
    Q_OBJECT
public:
    explicit TOpenPictDialog(QWidget* parent = nullptr);

    QWidget* PicturePanel = nullptr;
    QLabel* PictureLabel = nullptr;
    QPushButton* PreviewButton = nullptr;  // "Options..."
    TSilentPaintPanel* PaintPanel = nullptr;
    QString SavedFilename;
    std::function<void(TOpenPictDialog&)> OnOptionsClick;

    // The selection changed to `path` (also called by tests).
    void SelectionChanged(const QString& path);
    // A large picture's preview is being decoded (off the window's thread).
    bool PreviewPending() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowPreview(const QImage& preview, QSize full);
    TPictureWork* preview_ = nullptr;
};

class TSavePictDialog : public TOpenPictDialog {
    Q_OBJECT
public:
    explicit TSavePictDialog(QWidget* parent = nullptr);
    // The sound filter of a sound Save As.
    void SetSoundFilter();
};

// The conversion options window ("Options...").
class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    QWidget* Panel1 = nullptr;    // video and audio compressors
    QWidget* Panel2 = nullptr;    // bit rate
    QComboBox* ComboBox1 = nullptr;  // bit rates
    QComboBox* ComboBox2 = nullptr;  // video compressors
    QComboBox* ComboBox3 = nullptr;  // audio compressors
    QLabel* Label4 = nullptr;     // status in bit-rate mode
    QLabel* Label5 = nullptr;     // status in codec mode
    int Tag = 0;                  // 1 once shown in codec mode

    void FormShow();
    void Button1Click();  // Ok
    void Button2Click();  // Cancel

protected:
    void showEvent(QShowEvent* event) override;
};

// Show the bit-rate page (true) or the compressors page.
extern bool AudioOptions;
extern int SavedBitRateIndex;

// The picture-format options of Save As (JPEG quality, PNG and TIFF compression, JPEG 2000 rate);
// Cancel keeps what was set before.
class TPictureOptions : public QDialog {
    Q_OBJECT
public:
    explicit TPictureOptions(QWidget* parent = nullptr);
    QSpinBox* JpegQuality = nullptr;
    QSpinBox* PngCompression = nullptr;
    QComboBox* TiffCompression = nullptr;
    QSpinBox* Jp2Rate = nullptr;
    // Ok: the values become the current Save As parameters.
    void Apply();
};

}  // namespace vexlo::ui
