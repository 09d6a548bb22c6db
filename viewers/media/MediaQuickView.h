// What the quick view, the slide show and the main window use of the media viewers.
#pragma once

#include <QString>

#include <functional>

class QObject;
class QWidget;

namespace vexlo::media {

// True for the files the media view plays or explains (sounds, videos, DVD menus, Flash files).
bool IsMediaFile(const QString& path);

// The media view of a file (media bar and player display or video window) as a child of `parent`;
// nullptr when the file is no media file. The view stops and frees its player when it is deleted.
QWidget* CreateMediaView(const QString& path, QWidget* parent);

// The slide show's "play music to the end": while `wait` is on, the view reports the end of its
// sound or video through OnMediaFinished and a video does not start again by itself.
void SetWaitForEnd(QWidget* mediaView, bool wait);
// Calls `done` (in `context`) each time the view's sound or video reaches its end.
void OnMediaFinished(QWidget* mediaView, QObject* context, std::function<void()> done);
// Calls `next` when the view's "Next" button is pressed.
void OnMediaNext(QWidget* mediaView, QObject* context, std::function<void()> next);
// Calls `failed` (in `context`) once the view has found that its file cannot be played: at once
// when it knows already, else when its player finds out.
void OnMediaFailed(QWidget* mediaView, QObject* context, std::function<void()> failed);

// Enter on a media file: the player window plays it. False when the file is no media file.
bool OpenMediaPlayer(const QString& path);
// The player window, when it is open (tests).
QWidget* MediaPlayerWindow();

}  // namespace vexlo::media
