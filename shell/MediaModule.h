// The media viewers as the program sees them: the module libvexlo_media.so (Qt Multimedia, FFmpeg
// and the codec libraries behind it) is loaded the first time something is played or shown, never
// at start-up. Whether a file is a media file is told by its extension without loading anything.
#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace vexlo::media {
struct TMediaModuleApi;
}

namespace vexlo::ui::mediamod {

bool IsMediaFile(const QString& path);
// As in viewers/media/MediaQuickView.h; without the module they show nothing and return false/nullptr.
QWidget* CreateMediaView(const QString& path, QWidget* parent);
void SetWaitForEnd(QWidget* mediaView, bool wait);
void OnMediaFinished(QWidget* mediaView, QObject* context, std::function<void()> done);
void OnMediaNext(QWidget* mediaView, QObject* context, std::function<void()> next);
void OnMediaFailed(QWidget* mediaView, QObject* context, std::function<void()> failed);
bool OpenMediaPlayer(const QString& path);
QWidget* MediaPlayerWindow();
void PlaySoundFile(const QString& file, bool wait);
// The "--dvd-nav FOLDER" mode (the media module's disc navigation in a child process of the
// player): its exit code; 2 without the module.
int ServeDvdNav(const QString& folder);

// The cursor came to a media file: the module, the libraries behind it and the graphics driver
// its video window draws with are loaded on a worker (once per run), so that the first video
// shown does not load them on the window's thread. Api() waits for what is still loading.
void LoadAhead();

// The module's table, loading it on first use; nullptr when it cannot be loaded (said once on stderr).
const media::TMediaModuleApi* Api();
// True once the module (or a table given below) is in use.
bool Loaded();
// A program that links the media code itself (the media tests) hands its table here instead.
void UseMediaApi(const media::TMediaModuleApi* api);

}  // namespace vexlo::ui::mediamod
