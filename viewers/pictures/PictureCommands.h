// The picture commands: Save As under another format, the desktop wallpaper, the properties sheet
// with its scaled write-back. Reached from the thumbnail view's, the slide show's and the quick
// view's context menus. The window is reached through IPictureHost only.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

namespace vexlo::ui {

class IPictureHost;

// ---- Formats we write

struct TPictureSaveParams {
    int jpegQuality = 80;       // 1..100
    int pngCompression = 6;     // 0..9
    int tiffCompression = 1;    // 0 none, 1 LZW
    float jp2Rate = 0;          // 0 lossless, else the compression ratio
};

// The Save As dialog's entries, in order: caption with masks ("PNG Image (*.png)") and the
// extension an entry gives a name typed without one.
struct TPictureFormatEntry {
    QString filter;
    QString extension;  // ".png"
};
const QList<TPictureFormatEntry>& PictureSaveFormats();
QStringList PictureSaveFilters();

// The name saved: a typed name whose extension is one we write keeps it (any letter case);
// otherwise the chosen entry's extension is appended.
QString SaveAsTargetName(const QString& typed, int entryIndex);

// Writes `image` to `path` in the format its extension names (unknown extensions: BMP). Files are
// written complete or not at all (temporary file, then rename). False with a reason on failure.
bool SavePictureFile(const QImage& image, const QString& path, const TPictureSaveParams& params, QString* error = nullptr);

// The parameters the next picture Save As uses (the "Options..." window changes them).
TPictureSaveParams& CurrentSaveParams();

// ---- Dialogs and windows are run through this (tests put a scripted runner in its place).
using TDialogRunner = std::function<int(QDialog&)>;
TDialogRunner& PictureDialogRunner();
int RunPictureDialog(QDialog& dialog);

// ---- Commands

// Asks for a name and a format and saves `image`; `suggestedName` is the proposed base name.
// `sourceFile`, when given, is the file `image` was read from unchanged: an animated GIF saved as
// GIF is then copied from it whole, so that its frames are kept. True when a file was written.
bool SaveImageAs(IPictureHost& host, const QImage& image, const QString& folder, const QString& suggestedName,
                 const QString& sourceFile = {});
// Save As for a picture file (loaded whole).
bool SavePictureAs(IPictureHost& host, const QString& path);
// The picture as the desktop wallpaper: written as "VexloPaper.bmp" in the data folder and handed
// to the desktop's setter (through the platform layer); a message says when the desktop has none.
bool SetWallpaperFromFile(IPictureHost& host, const QString& path);
bool SetWallpaperFromImage(IPictureHost& host, const QImage& image);
// The properties sheet of a picture (size, proportion, megapixels); Ok with a new size scales the
// picture and offers it to Save As in `folder` under `baseName` (by default the file's own folder
// and name; the quick view names the panel's folder and item for a copy of an archive's item).
// True when the sheet was closed with Ok.
bool PicturePropertiesClick(IPictureHost& host, const QString& path, const QString& folder = {},
                            const QString& baseName = {});

}  // namespace vexlo::ui
