/*
 * Finds the media library in the module folders, gives it a table of host functions and gets back
 * a table of its own, through which the calls below are forwarded. Api() does the search and keeps
 * the outcome in g_api and g_tried, so it searches at most once. LoadAhead() only brings the
 * library into the process on a worker and touches neither variable; a later Api() still does its
 * own dlopen and handshake. UseMediaApi() fills both in directly, which turns the search off.
 */
#include "shell/MediaModule.h"

#include "kit/CoolHintMemo.h"
#include "kit/Language.h"
#include "kit/Modules.h"
#include "kit/SaveNames.h"
#include "viewers/media/MediaKinds.h"
#include "viewers/media/MediaModuleApi.h"
#include "viewers/media/MediaSaveDialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

#include <cstdio>
#include <thread>

namespace vexlo::ui::mediamod {

namespace {

const media::TMediaModuleApi* g_api = nullptr;
bool g_tried = false;

// The module receives this table's address, so the table has static storage and outlives every
// call back into it.
const media::TMediaHost kHost{&BalloonMessage, &InputText, &LangText, &MediaSaveDialog, &ConfirmSaveTarget};

}  // namespace

const media::TMediaModuleApi* Api() {
    if (g_api || g_tried) return g_api;
    // Set before the search, so a failure is final: later calls return nullptr at once and the
    // message is not repeated.
    g_tried = true;
    QString errors;
    for (const QString& folder : ModuleFolders()) {
        const QString file = folder + QStringLiteral("/libvexlo_media.so");
        if (!QFileInfo::exists(file)) continue;
        // RTLD_NOW resolves all functions here, so a missing symbol fails the load instead of a
        // later call.
        void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            errors += QString::fromLocal8Bit(dlerror()) + QLatin1Char('\n');
            continue;
        }
        auto entry = reinterpret_cast<media::TMediaModuleEntry>(dlsym(handle, media::kMediaModuleEntry));
        const media::TMediaModuleApi* api = entry ? entry(&kHost) : nullptr;
        // The version is checked before any function of the table is used; on a mismatch the next
        // folder is tried.
        if (api && api->version == media::kMediaModuleVersion) {
            g_api = api;
            return g_api;
        }
        dlclose(handle);
    }
    std::fprintf(stderr, "vexlo: the media module libvexlo_media.so could not be loaded\n%s", errors.toLocal8Bit().constData());
    return nullptr;
}

bool Loaded() { return g_api != nullptr; }

void LoadAhead() {
    static bool started = false;
    // Without an application object nothing is marked as started, so a later call can still start
    // the worker.
    if (started || g_tried || !QCoreApplication::instance()) return;
    started = true;
    QStringList files;
    // The paths are gathered on the calling thread and copied into the worker, which shares no
    // data with it.
    for (const QString& folder : ModuleFolders()) files << folder + QStringLiteral("/libvexlo_media.so");
    // The same file Api() loads: the loader hands it the module this worker loaded (or waits for
    // it to be loaded). The worker is waited for before the application goes.
    auto* worker = new std::thread([files] {
        for (const QString& file : files) {
            if (!QFileInfo::exists(file)) continue;
            void* handle = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) continue;
            if (auto warmUp = reinterpret_cast<media::TMediaWarmUpEntry>(dlsym(handle, media::kMediaWarmUpEntry))) warmUp();
            return;  // the handle stays: the module is never unloaded
        }
    });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [worker] {
        if (worker->joinable()) worker->join();
    });
}

void UseMediaApi(const media::TMediaModuleApi* api) {
    g_api = api;
    // Even a null table counts as tried: Api() then returns nullptr without searching.
    g_tried = true;
}

bool IsMediaFile(const QString& path) { return media::MediaFileKind(path) != media::TMediaFileKind::None; }

QWidget* CreateMediaView(const QString& path, QWidget* parent) {
    if (!IsMediaFile(path)) return nullptr;
    const media::TMediaModuleApi* api = Api();
    return api ? api->createMediaView(path, parent) : nullptr;
}

void SetWaitForEnd(QWidget* mediaView, bool wait) {
    // The view is tested first, so a null one never loads the module.
    if (mediaView && Api()) Api()->setWaitForEnd(mediaView, wait);
}

void OnMediaFinished(QWidget* mediaView, QObject* context, std::function<void()> done) {
    if (mediaView && Api()) Api()->onMediaFinished(mediaView, context, std::move(done));
}

void OnMediaNext(QWidget* mediaView, QObject* context, std::function<void()> next) {
    if (mediaView && Api()) Api()->onMediaNext(mediaView, context, std::move(next));
}

void OnMediaFailed(QWidget* mediaView, QObject* context, std::function<void()> failed) {
    if (mediaView && Api()) Api()->onMediaFailed(mediaView, context, std::move(failed));
}

bool OpenMediaPlayer(const QString& path) {
    if (!IsMediaFile(path)) return false;
    const media::TMediaModuleApi* api = Api();
    return api && api->openMediaPlayer(path);
}

// Asks Loaded() rather than Api(), so that a mere query loads nothing.
QWidget* MediaPlayerWindow() { return Loaded() ? g_api->mediaPlayerWindow() : nullptr; }

void PlaySoundFile(const QString& file, bool wait) {
    if (const media::TMediaModuleApi* api = Api()) api->playSoundFile(file, wait);
}

int ServeDvdNav(const QString& folder) {
    const media::TMediaModuleApi* api = Api();
    return api ? api->serveDvdNav(folder) : 2;
}

}  // namespace vexlo::ui::mediamod
