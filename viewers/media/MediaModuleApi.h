// The door between the program and the media module (libvexlo_media.so, loaded on first use by
// shell/MediaModule.cpp): one table of functions the module offers, and the host's balloon boxes
// the media windows use, handed to the module when it is loaded.
#pragma once

#include "viewers/media/MediaSaveAs.h"

#include <QPoint>
#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace vexlo::media {

struct TMediaHost {
    void (*balloonMessage)(int x, int y, const QString& text, bool isError);
    bool (*inputText)(int x, int y, const QString& prompt, QString& text);
    QString (*langText)(const QString& russian);  // a text in the interface language
    // The Save As dialog of a sound or a video (viewers/media/MediaSaveDialog.h).
    TSaveChoice (*saveDialog)(const TSaveRequest& request, QWidget* parent);
    // The question on a Save As's final name before a file of it is replaced (kit/SaveNames.h).
    bool (*confirmSaveTarget)(const QString& finalName, QPoint at);
};

struct TMediaModuleApi {
    int version;
    QWidget* (*createMediaView)(const QString& path, QWidget* parent);
    void (*setWaitForEnd)(QWidget* mediaView, bool wait);
    void (*onMediaFinished)(QWidget* mediaView, QObject* context, std::function<void()> done);
    void (*onMediaNext)(QWidget* mediaView, QObject* context, std::function<void()> next);
    void (*onMediaFailed)(QWidget* mediaView, QObject* context, std::function<void()> failed);
    bool (*openMediaPlayer)(const QString& path);
    QWidget* (*mediaPlayerWindow)();
    // Plays a sound file; `wait`: returns when it has ended (capped at ten seconds).
    void (*playSoundFile)(const QString& file, bool wait);
    // The "--dvd-nav FOLDER" mode: the navigation libraries on a disc, for the player (DvdNavChild.h).
    int (*serveDvdNav)(const QString& folder);
};

inline constexpr int kMediaModuleVersion = 7;
// The module's entry point, by name.
inline constexpr const char* kMediaModuleEntry = "VexloMediaModule";
using TMediaModuleEntry = const TMediaModuleApi* (*)(const TMediaHost* host);

// Readies, on the calling thread (the program's worker, once the cursor is on a media file), what
// the first video window would otherwise set up on the window's thread: the graphics driver its
// pictures are drawn with, loaded by a context made and dropped at once. Returns when done.
void WarmUpMedia();
// Its entry point in the module, by name.
inline constexpr const char* kMediaWarmUpEntry = "VexloMediaWarmUp";
using TMediaWarmUpEntry = void (*)();

// The table over the media code linked into this binary (the module's, or a test program's).
const TMediaModuleApi* LinkedMediaApi();

}  // namespace vexlo::media
