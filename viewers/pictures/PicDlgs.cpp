/*
 * Provides the picture open and save dialogs with their preview, the options window for sound and
 * video saving, and the options window for picture formats. A selection in the file dialog starts
 * a background decode, whose result comes back to the preview panel; a new selection or a new
 * showing drops the older work. The media options window takes its mode from a global flag that
 * has to be set before it is shown, and its caller reads the choices straight from its boxes. The
 * picture options are loaded from the shared save parameters and written back on Ok.
 */
#include "viewers/pictures/PicDlgs.h"

#include "kit/SaveNames.h"
#include "kit/Language.h"

#include "viewers/pictures/DecodeCancel.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/PictureCommands.h"
#include "viewers/pictures/PictureWork.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <memory>

namespace vexlo::ui {

// Chooses which panel TForm3 shows: the bit rate when true, the codecs when false. MediaSaveDialog
// sets it before any options window is run.
bool AudioOptions = false;
// The position in ComboBox1 that Cancel goes back to; 11 is the entry "128".
int SavedBitRateIndex = 11;

// ---------------------------------------------------------------------------------------------

TSilentPaintPanel::TSilentPaintPanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setMinimumSize(157, 145);
}

void TSilentPaintPanel::SetPicture(const QPixmap& pixmap) {
    pixmap_ = pixmap;
    update();
}

void TSilentPaintPanel::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

// The frame is painted first and the picture is centred in what it leaves: a picture 101 wide in
// an inner width of 151 starts 25 from the left. The caption goes on top, so a picture and a text
// can show together.
void TSilentPaintPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    const QRect inner = contentsRect().adjusted(2, 2, -2, -2);
    try {
        if (!pixmap_.isNull()) {
            const QSize s = FitSize(pixmap_.size(), inner.size());
            const QRect r(inner.x() + (inner.width() - s.width()) / 2, inner.y() + (inner.height() - s.height()) / 2, s.width(), s.height());
            p.drawPixmap(r, pixmap_);
        }
        if (!caption_.isEmpty()) p.drawText(inner, Qt::AlignCenter, caption_);
    } catch (...) {
        // A picture that cannot be painted says so instead of breaking the dialog.
        caption_ = QStringLiteral("Invalid image");
        // Drawn here at once, as setting the member alone would show only at the next repaint. The
        // text stays until SetCaption replaces it.
        p.drawText(inner, Qt::AlignCenter, caption_);
    }
}

// ---------------------------------------------------------------------------------------------

TOpenPictDialog::TOpenPictDialog(QWidget* parent) : QFileDialog(parent) {
    // The preview panel is put into the dialog's own grid layout, which a native system dialog
    // would not offer.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setNameFilters(PictureSaveFilters());
    PicturePanel = new QWidget(this);
    PicturePanel->setObjectName(QStringLiteral("PicturePanel"));
    PicturePanel->setFixedWidth(169);
    auto* box = new QVBoxLayout(PicturePanel);
    box->setContentsMargins(6, 6, 6, 6);
    auto* top = new QHBoxLayout;
    PictureLabel = new QLabel(PicturePanel);
    PictureLabel->setObjectName(QStringLiteral("PictureLabel"));
    PreviewButton = new QPushButton(QStringLiteral("Options..."), PicturePanel);
    PreviewButton->setObjectName(QStringLiteral("PreviewButton"));
    top->addWidget(PictureLabel, 1);
    box->addLayout(top);
    PaintPanel = new TSilentPaintPanel(PicturePanel);
    PaintPanel->setObjectName(QStringLiteral("PaintPanel"));
    box->addWidget(PaintPanel, 1);
    box->addWidget(PreviewButton, 0, Qt::AlignRight);
    connect(PreviewButton, &QPushButton::clicked, this, [this] {
        // The handler is set from outside and may be empty; the dialog passes itself so that the
        // handler can reach its button and filter.
        if (OnOptionsClick) OnOptionsClick(*this);
    });
    // Adds a column to the right of the existing ones, as tall as the whole grid. With another
    // kind of layout the cast gives null and the step is skipped.
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(PicturePanel, 0, grid->columnCount(), grid->rowCount(), 1);
    preview_ = new TPictureWork(this);
    connect(this, &QFileDialog::currentChanged, this, &TOpenPictDialog::SelectionChanged);
    resize(760, 420);
}

// Each showing starts from an empty preview. Clearing SavedFilename matters too: without it,
// choosing the same file again would be taken for a repeated signal and show nothing.
void TOpenPictDialog::showEvent(QShowEvent* event) {
    QFileDialog::showEvent(event);
    preview_->Drop();
    PaintPanel->SetPicture({});
    SavedFilename.clear();
    PictureLabel->setText(QStringLiteral("Picture:"));
    PaintPanel->SetCaption(QStringLiteral("(None)"));
}

void TOpenPictDialog::SelectionChanged(const QString& path) {
    // The dialog may report the same path more than once; a repeat must not restart a decode that
    // is running or done.
    if (path == SavedFilename) return;
    SavedFilename = path;
    // What an older selection still decodes is not wanted any more.
    preview_->Drop();
    const QFileInfo fi(path);
    // A folder, or a name that does not exist yet as when saving, has no preview.
    if (!fi.isFile()) {
        ShowPreview({}, {});
        return;
    }
    // The preview is decoded at the preview's size, never whole, and always off the window's
    // thread (its size read with it): a large picture, or a small one whose file takes long to
    // read (a PNG cut into millions of chunks), leaves the window answering while the preview
    // says it is coming.
    const QSize box = PaintPanel->contentsRect().size().expandedTo(QSize(157, 145));
    PaintPanel->SetPicture({});
    PictureLabel->setText(QStringLiteral("Picture:"));
    PaintPanel->SetCaption(LangText(QStringLiteral("Подождите, идёт просмотр...")));
    // Carries the full size from the work to the completion handler. Both run after this method
    // has returned, so they share ownership of it; a reference to a local would dangle.
    auto full = std::make_shared<QSize>();
    preview_->Start(
        [path, box, full](QString* error) {
            *full = ImageFileSize(path);
            // Reading the size can take long by itself, so cancellation is checked again before
            // the decode is begun.
            return DecodeCancelled() ? QImage() : LoadImageFile(path, box, error);
        },
        [this, full](const QImage& img, const QString&) { ShowPreview(img, *full); });
}

bool TOpenPictDialog::PreviewPending() const { return preview_->Running(); }

// Puts either a finished preview or the "(None)" state on the panel; a null image stands for no
// file, a failed decode and a cancelled one alike. The label gives the size of the file's picture,
// not of the reduced preview, unless that size could not be read.
void TOpenPictDialog::ShowPreview(const QImage& preview, QSize full) {
    if (!preview.isNull()) {
        if (!full.isValid()) full = preview.size();
        PaintPanel->SetPicture(QPixmap::fromImage(preview));
        PictureLabel->setText(QStringLiteral(" (%1x%2)").arg(full.width()).arg(full.height()));
        PaintPanel->SetCaption(QString());
    } else {
        PaintPanel->SetPicture({});
        PictureLabel->setText(QStringLiteral("Picture:"));
        PaintPanel->SetCaption(QStringLiteral("(None)"));
    }
}

TSavePictDialog::TSavePictDialog(QWidget* parent) : TOpenPictDialog(parent) {
    // Replaces the open mode set by the base constructor. AnyFile is needed so that a name that
    // does not exist yet can be accepted.
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // The typed name is not yet the name written (the format's extension is added after): the
    // Save As asks on the final name itself (ConfirmSaveTarget).
    LeaveOverwriteQuestionToCaller(*this);
}

void TSavePictDialog::SetSoundFilter() { setNameFilters({QStringLiteral("MP3 files (*.mp3)"), QStringLiteral("Wav files (*.wav)")}); }

// ---------------------------------------------------------------------------------------------

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Options..."));
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* column = new QVBoxLayout(this);
    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    auto* p2 = new QVBoxLayout(Panel2);
    auto* rateRow = new QHBoxLayout;
    rateRow->addWidget(new QLabel(QStringLiteral("Бит-рейд:"), Panel2));
    ComboBox1 = new QComboBox(Panel2);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // The order matters: the start index 11 and SavedBitRateIndex are positions in this list, and
    // MediaSaveDialog turns the chosen text into a number. A rate added before "128" would shift
    // the default.
    for (const char* r : {"8", "16", "24", "32", "40", "48", "56", "64", "80", "96", "112", "128", "144", "160", "192", "224", "256", "320"})
        ComboBox1->addItem(QString::fromLatin1(r));
    ComboBox1->setCurrentIndex(11);
    rateRow->addWidget(ComboBox1, 1);
    p2->addLayout(rateRow);
    Label4 = new QLabel(Panel2);
    QFont bold = Label4->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    Label4->setFont(bold);
    p2->addWidget(Label4);
    // Both panels start hidden, and FormShow reveals the one that fits AudioOptions.
    Panel2->hide();

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* p1 = new QFormLayout(Panel1);
    ComboBox2 = new QComboBox(Panel1);
    ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
    ComboBox3 = new QComboBox(Panel1);
    ComboBox3->setObjectName(QStringLiteral("ComboBox3"));
    p1->addRow(QStringLiteral("Видео кодек:"), ComboBox2);
    p1->addRow(QStringLiteral("Аудио кодек:"), ComboBox3);
    Label5 = new QLabel(Panel1);
    QFont b5 = Label5->font();
    b5.setBold(true);
    Label5->setFont(b5);
    p1->addRow(Label5);
    Panel1->hide();

    column->addWidget(Panel2);
    column->addWidget(Panel1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("Button1"));
    ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("&Отмена"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Button2"));
    connect(ok, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(cancel, &QPushButton::clicked, this, &TForm3::Button2Click);
    column->addWidget(buttons);
    // A new window starts again at "128", whatever an earlier one left in this global.
    SavedBitRateIndex = 11;
}

void TForm3::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// Runs at every showing. It reveals one panel and does not hide the other, so AudioOptions has to
// keep its value while the same window is in use.
void TForm3::FormShow() {
    if (!AudioOptions) {
        Panel1->show();
        // Tells MediaSaveDialog that the codecs have been offered; while this is not 1, it opens
        // the window itself after the file has been chosen.
        Tag = 1;
    } else {
        // Taken at each showing, so Cancel returns to the rate last in force and not to the
        // default.
        SavedBitRateIndex = ComboBox1->currentIndex();
        Panel2->show();
    }
}

void TForm3::Button1Click() { accept(); }

void TForm3::Button2Click() {
    // Must undo the change in the box itself, because the caller reads the rate from there: with
    // 128 in force, picking 192 and pressing this button gives 128 again.
    if (AudioOptions) ComboBox1->setCurrentIndex(SavedBitRateIndex);
    reject();
}

// ---------------------------------------------------------------------------------------------

TPictureOptions::TPictureOptions(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PictureOptions"));
    setWindowTitle(QStringLiteral("Options..."));
    const TPictureSaveParams& now = CurrentSaveParams();
    auto* form = new QFormLayout(this);
    JpegQuality = new QSpinBox(this);
    // The range is set before the value here and below, since a spin box cuts a value to its
    // current range: with the default upper limit of 99, a quality of 100 would become 99.
    JpegQuality->setRange(1, 100);
    JpegQuality->setValue(now.jpegQuality);
    PngCompression = new QSpinBox(this);
    PngCompression->setRange(0, 9);
    PngCompression->setValue(now.pngCompression);
    TiffCompression = new QComboBox(this);
    TiffCompression->addItems({QStringLiteral("Без сжатия"), QStringLiteral("LZW")});
    // Any compression value other than 0 is shown as LZW.
    TiffCompression->setCurrentIndex(now.tiffCompression ? 1 : 0);
    Jp2Rate = new QSpinBox(this);
    Jp2Rate->setRange(0, 200);
    // A spin box shows this text in place of its minimum, so a rate of 0 reads as lossless.
    Jp2Rate->setSpecialValueText(LangText(QStringLiteral("без потерь")));
    Jp2Rate->setValue(int(now.jp2Rate));
    form->addRow(QStringLiteral("Качество JPEG:"), JpegQuality);
    form->addRow(QStringLiteral("Сжатие PNG:"), PngCompression);
    form->addRow(QStringLiteral("Сжатие TIFF:"), TiffCompression);
    form->addRow(QStringLiteral("Степень сжатия JPEG 2000:"), Jp2Rate);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("&Ok"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("&Отмена"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        // Written before the dialog closes, so the new parameters are in force once the caller
        // sees it accepted. Cancel goes straight to reject and leaves them untouched.
        Apply();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

void TPictureOptions::Apply() {
    // Has to be a reference: the values go into the shared parameters themselves, and a copy would
    // lose them.
    TPictureSaveParams& p = CurrentSaveParams();
    p.jpegQuality = JpegQuality->value();
    p.pngCompression = PngCompression->value();
    // The list position is stored as the value, 0 for none and 1 for LZW, so the order of the
    // entries must not change.
    p.tiffCompression = TiffCompression->currentIndex();
    p.jp2Rate = float(Jp2Rate->value());
}

}  // namespace vexlo::ui
