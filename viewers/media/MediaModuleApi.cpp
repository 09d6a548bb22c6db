/*
 * Gathers the media functions into one static table that LinkedMediaApi hands out, and supplies
 * the short-sound player in it. WarmUpMedia stands apart and creates an OpenGL context ahead of
 * use.
 */
#include "viewers/media/MediaModuleApi.h"

#include "viewers/media/DvdNavChild.h"
#include "viewers/media/MediaQuickView.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QHash>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

namespace vexlo::media {

namespace {

QSoundEffect* EffectFor(const QString& file) {
    static QHash<QString, QSoundEffect*> effects;
    // A reference into the hash, so the new effect is stored by assigning to it. Later calls for
    // the same file reuse the loaded sound.
    QSoundEffect*& e = effects[file];
    if (!e) {
        e = new QSoundEffect;
        e->setSource(QUrl::fromLocalFile(file));
    }
    return e;
}

void PlaySoundFile(const QString& file, bool wait) {
    QSoundEffect* effect = EffectFor(file);
    if (effect->status() == QSoundEffect::Error) return;
    // Makes a sound that is still playing start again from the beginning.
    effect->stop();
    effect->play();
    if (!wait) return;
    // Waits in an event loop, capped so a broken audio device cannot hold the caller.
    QEventLoop loop;
    QObject::connect(effect, &QSoundEffect::playingChanged, &loop, [&] {
        if (!effect->isPlaying()) loop.quit();
    });
    QObject::connect(effect, &QSoundEffect::statusChanged, &loop, [&] {
        if (effect->status() == QSoundEffect::Error) loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // Loading counts as well, because a new effect starts playing only once its file is loaded. In
    // other states no signal may follow, and the loop would run until the timer.
    if (effect->isPlaying() || effect->status() == QSoundEffect::Loading) loop.exec();
}

}  // namespace

void WarmUpMedia() {
    if (!QGuiApplication::instance() || !QOpenGLContext::supportsThreadedOpenGL()) return;
    QOpenGLContext context;
    context.create();
}

const TMediaModuleApi* LinkedMediaApi() {
    // Filled by position, so the order must match the fields of TMediaModuleApi.
    static const TMediaModuleApi api{kMediaModuleVersion, CreateMediaView, SetWaitForEnd, OnMediaFinished,
                                     OnMediaNext, OnMediaFailed, OpenMediaPlayer, MediaPlayerWindow, PlaySoundFile, ServeDvdNav};
    return &api;
}

}  // namespace vexlo::media
