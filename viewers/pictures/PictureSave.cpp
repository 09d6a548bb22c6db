// Save As for pictures and the desktop wallpaper.
#include "viewers/pictures/PictureCommands.h"
#include "viewers/pictures/PictureWork.h"
#include "viewers/pictures/DecodeCancel.h"

#include "kit/CoolHintMemo.h"
#include "kit/SaveNames.h"
#include "platform/Folders.h"
#include "platform/ListedFile.h"
#include "platform/Power.h"
#include "platform/SystemErrors.h"
#include "platform/WorkFiles.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/PcxCodec.h"
#include "viewers/pictures/PicDlgs.h"
#include "viewers/pictures/PictureHost.h"
#include "viewers/pictures/PictureCodecs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <memory>

namespace vexlo::ui {

namespace {

QPoint CentreOf(IPictureHost& host) {
    const QRect g = host.Window()->frameGeometry();
    return {g.x() + g.width() / 2, g.y() + g.height() / 2};
}

QByteArray QtWrite(const QImage& image, const char* format, int quality, int compression, QString* error) {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QImageWriter w(&b, format);
    if (quality >= 0) w.setQuality(quality);
    if (compression >= 0) w.setCompression(compression);
    if (!w.write(image)) {
        if (error) *error = w.errorString();
        return {};
    }
    return out;
}

QByteArray PdfBytes(const QImage& image) {
    QByteArray out;
    QBuffer b(&out);
    b.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&b);
    pdf.setResolution(72);
    pdf.setPageSize(QPageSize(QSizeF(image.width(), image.height()), QPageSize::Point, QString(), QPageSize::ExactMatch));
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&pdf);
    p.drawImage(QRect(0, 0, image.width(), image.height()), image);
    p.end();
    return out;
}

}  // namespace

const QList<TPictureFormatEntry>& PictureSaveFormats() {
    static const QList<TPictureFormatEntry> formats = {
        {QStringLiteral("PNG Image (*.png)"), QStringLiteral(".png")},
        {QStringLiteral("JPEG Image (*.jpg *.jpe *.jpeg)"), QStringLiteral(".jpg")},
        {QStringLiteral("Bitmap (*.bmp)"), QStringLiteral(".bmp")},
        {QStringLiteral("Tagged Image File Format (*.tif *.tiff)"), QStringLiteral(".tif")},
        {QStringLiteral("PXM Image (*.pnm *.ppm *.pgm *.pbm *.pxm)"), QStringLiteral(".pnm")},
        {QStringLiteral("Icon (*.ico)"), QStringLiteral(".ico")},
        {QStringLiteral("GIF Image (*.gif)"), QStringLiteral(".gif")},
        {QStringLiteral("JPEG2000 Image (*.jp2)"), QStringLiteral(".jp2")},
        {QStringLiteral("JPEG2000 not compressed image (*.j2k)"), QStringLiteral(".j2k")},
        {QStringLiteral("ZSoft Paintbrush (*.pcx)"), QStringLiteral(".pcx")},
        {QStringLiteral("ZSoft Paintbrush (*.dcx)"), QStringLiteral(".dcx")},
        {QStringLiteral("Truevision Targa (*.tga)"), QStringLiteral(".tga")},
        {QStringLiteral("PDF (*.pdf)"), QStringLiteral(".pdf")},
    };
    return formats;
}

QStringList PictureSaveFilters() {
    QStringList list;
    for (const auto& f : PictureSaveFormats()) list << f.filter;
    return list;
}

namespace {

QString KnownExtension(const QString& name) {
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix.isEmpty()) return {};
    const QString masked = QStringLiteral("*.") + suffix;
    for (const auto& f : PictureSaveFormats()) {
        const QString inner = f.filter.section(QLatin1Char('('), 1).chopped(1);
        if (inner.split(QLatin1Char(' ')).contains(masked)) return QLatin1Char('.') + suffix;
    }
    return {};
}

}  // namespace

QString SaveAsTargetName(const QString& typed, int entryIndex) {
    if (!KnownExtension(typed).isEmpty()) return typed;
    const auto& formats = PictureSaveFormats();
    if (entryIndex < 0 || entryIndex >= formats.size()) entryIndex = 2;  // BMP
    return typed + formats[entryIndex].extension;
}

TPictureSaveParams& CurrentSaveParams() {
    static TPictureSaveParams params;
    return params;
}

namespace {

// The picture's bytes in the format the name's extension says; empty, with *error set, on failure.
QByteArray EncodePictureFile(const QImage& image, const QString& path, const TPictureSaveParams& params, QString* error) {
    const QString ext = QFileInfo(path).suffix().toLower();
    QByteArray bytes;
    if (ext == QLatin1String("png")) bytes = QtWrite(image, "png", -1, params.pngCompression * 10, error);
    else if (ext == QLatin1String("jpg") || ext == QLatin1String("jpe") || ext == QLatin1String("jpeg"))
        bytes = QtWrite(image.convertToFormat(QImage::Format_RGB32), "jpeg", params.jpegQuality, -1, error);
    else if (ext == QLatin1String("gif")) bytes = EncodeGif(image);
    else if (ext == QLatin1String("jp2") || ext == QLatin1String("j2k")) bytes = EncodeJp2(image, ext == QLatin1String("jp2"), params.jp2Rate);
    else if (ext == QLatin1String("dcx")) bytes = EncodeDcx(image);
    else if (ext == QLatin1String("pcx")) bytes = EncodePcx(image);
    else if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) bytes = QtWrite(image, "tiff", -1, params.tiffCompression, error);
    else if (ext == QLatin1String("tga")) bytes = EncodeTga(image);
    else if (ext == QLatin1String("pnm") || ext == QLatin1String("ppm") || ext == QLatin1String("pxm"))
        bytes = QtWrite(image.convertToFormat(QImage::Format_RGB32), "ppm", -1, -1, error);
    else if (ext == QLatin1String("pgm")) bytes = QtWrite(image.convertToFormat(QImage::Format_Grayscale8), "pgm", -1, -1, error);
    else if (ext == QLatin1String("pbm")) bytes = QtWrite(image.convertToFormat(QImage::Format_Mono), "pbm", -1, -1, error);
    else if (ext == QLatin1String("ico")) {
        // An icon holds at most 256x256: a larger picture is scaled down into it.
        const QImage icon = image.width() > 256 || image.height() > 256
                                ? image.scaled(FitSize(image.size(), QSize(256, 256)), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                : image;
        bytes = QtWrite(icon.convertToFormat(QImage::Format_ARGB32), "ico", -1, -1, error);
    } else if (ext == QLatin1String("pdf")) bytes = PdfBytes(image);
    else bytes = QtWrite(image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32) : image.convertToFormat(QImage::Format_RGB32), "bmp", -1, -1, error);
    if (bytes.isEmpty() && error && error->isEmpty()) *error = QStringLiteral("не удалось закодировать рисунок");
    return bytes;
}

// Writes encoded bytes aside and puts them in place when whole: the old file stands until then.
bool PlacePictureBytes(const QByteArray& bytes, const QString& path, QString* error) {
    if (bytes.isEmpty()) return false;
    // Written aside and put in place when whole: the old file stands until then.
    if (const int failed = platform::PlaceBytes(QFile::encodeName(path).toStdString(), bytes.constData(), size_t(bytes.size()))) {
        if (error) *error = QString::fromStdString(platform::SystemErrorText(failed));
        return false;
    }
    return true;
}

}  // namespace

bool SavePictureFile(const QImage& image, const QString& path, const TPictureSaveParams& params, QString* error) {
    if (image.isNull()) {
        if (error) *error = QStringLiteral("нет рисунка");
        return false;
    }
    return PlacePictureBytes(EncodePictureFile(image, path, params, error), path, error);
}

TDialogRunner& PictureDialogRunner() {
    static TDialogRunner runner;
    return runner;
}

int RunPictureDialog(QDialog& dialog) {
    if (PictureDialogRunner()) return PictureDialogRunner()(dialog);
    return dialog.exec();
}

namespace {

// An animation saved in its own format keeps every frame: the file is copied as it is.
bool CopyAnimatedGif(const QString& source, const QString& target, QString* error) {
    if (source.isEmpty() || QFileInfo(target).suffix().toLower() != QLatin1String("gif")) return false;
    // Looked into and copied through one descriptor: the file as it is when opened, a regular one.
    platform::ListedFile file(QFile::encodeName(source).toStdString());
    QFile in;
    if (!file || !in.open(file.Fd(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return false;
    file.Release();
    QImageReader reader(&in, "gif");
    if (!reader.canRead() || reader.imageCount() < 2 || !in.seek(0)) return false;
    // Mapped rather than read: a large animation is not held twice.
    const uchar* mapped = in.map(0, in.size());
    const QByteArray bytes = mapped ? QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(in.size())) : in.readAll();
    if (DecodeCancelled()) return true;
    if (const int failed = platform::PlaceBytes(QFile::encodeName(target).toStdString(), bytes.constData(), size_t(bytes.size())))
        if (error) *error = QString::fromStdString(platform::SystemErrorText(failed));
    return true;
}

}  // namespace

bool SaveImageAs(IPictureHost& host, const QImage& image, const QString& folder, const QString& suggestedName,
                 const QString& sourceFile) {
    if (image.isNull()) return false;
    TSavePictDialog dialog(host.Window());
    dialog.setWindowTitle(QStringLiteral("Сохранить как"));
    dialog.setDirectory(folder);
    dialog.selectFile(suggestedName);
    dialog.OnOptionsClick = [](TOpenPictDialog& d) {
        TPictureOptions options(&d);
        RunPictureDialog(options);
    };
    if (RunPictureDialog(dialog) != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    const int entry = int(PictureSaveFilters().indexOf(dialog.selectedNameFilter()));
    const QString target = SaveAsTargetName(chosen.first(), entry);
    if (!ConfirmSaveTarget(target, CentreOf(host))) return false;
    // A large picture takes seconds to encode and write (an animation hundreds of megabytes to
    // copy): off the window's thread, behind a wait whose Cancel leaves the file unwritten (a write
    // already begun ends whole: the file is put in place only when whole).
    struct Saved {
        QString error;
        bool ok = false;
    };
    auto saved = std::make_shared<Saved>();
    const TPictureSaveParams params = CurrentSaveParams();
    if (!WaitOffThread(host.Window(), [saved, image, target, params, sourceFile] {
            if (CopyAnimatedGif(sourceFile, target, &saved->error)) {
                saved->ok = saved->error.isEmpty();
                return;
            }
            const QByteArray bytes = EncodePictureFile(image, target, params, &saved->error);
            if (!DecodeCancelled()) saved->ok = PlacePictureBytes(bytes, target, &saved->error);
        }))
        return false;
    const QString error = saved->error;
    const bool ok = saved->ok;
    const QPoint at = CentreOf(host);
    if (!ok) BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось сохранить рисунок %1 (%2).").arg(target, error), true);
    host.RefreshPanel(host.ActivePanel(), false);
    return ok;
}

// The whole picture at `path`, read off the window's thread (a large one takes seconds); false
// when the wait for it was given up.
static bool ReadWholePicture(IPictureHost& host, const QString& path, QImage* image, QString* error) {
    return WaitForPictureWork(host.Window(), [path](QString* why) { return LoadImageFile(path, {}, why); }, image, error);
}

bool SavePictureAs(IPictureHost& host, const QString& path) {
    QString error;
    QImage image;
    if (!ReadWholePicture(host, path, &image, &error)) return false;
    if (image.isNull()) {
        const QPoint at = CentreOf(host);
        BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось прочитать рисунок %1 (%2).").arg(path, error), true);
        return false;
    }
    const QFileInfo fi(path);
    // The real base name, whatever the length of its extension.
    return SaveImageAs(host, image, fi.absolutePath(), fi.completeBaseName(), path);
}

bool SetWallpaperFromFile(IPictureHost& host, const QString& path) {
    QString error;
    QImage image;
    if (!ReadWholePicture(host, path, &image, &error)) return false;
    if (image.isNull()) {
        const QPoint at = CentreOf(host);
        BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось прочитать рисунок %1 (%2).").arg(path, error), true);
        return false;
    }
    return SetWallpaperFromImage(host, image);
}

bool SetWallpaperFromImage(IPictureHost& host, const QImage& image) {
    const QPoint at = CentreOf(host);
    QString error;
    // The data folder is made (0700) by DataFolder(); the old picture is replaced only by a whole
    // new one.
    const QString folder = QString::fromStdString(platform::DataFolder());
    const QString file = QDir(folder).filePath(QStringLiteral("VexloPaper.bmp"));
    // Encoded off the window's thread (a large picture takes seconds), as Save As does.
    struct Encoded {
        QByteArray bytes;
        QString error = QStringLiteral("нет рисунка");
    };
    auto encoded = std::make_shared<Encoded>();
    const TPictureSaveParams params = CurrentSaveParams();
    if (!image.isNull() && !WaitOffThread(host.Window(), [encoded, image, file, params] {
            encoded->error.clear();
            encoded->bytes = EncodePictureFile(image, file, params, &encoded->error);
        }))
        return false;
    error = encoded->error;
    if (!PlacePictureBytes(encoded->bytes, file, &error)) {
        BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось сохранить рисунок %1 (%2).").arg(file, error), true);
        return false;
    }
    std::string setter;
    const bool ok = platform::SetDesktopWallpaper(QFile::encodeName(file).toStdString(), &setter);
    if (setter.empty())
        BalloonMessage(at.x(), at.y(), QStringLiteral("Не найдена программа, которая устанавливает обои рабочего стола."), true);
    else if (!ok)
        BalloonMessage(at.x(), at.y(), QStringLiteral("Не удалось установить обои рабочего стола (%1).").arg(QString::fromStdString(setter)), true);
    return ok;
}

}  // namespace vexlo::ui
