// The entry point of libvexlo_media.so, and the balloon boxes of the media windows and the texts
// of the interface language, which the module takes from the program that loads it (one balloon
// at a time, scripted answers included).
#include "viewers/media/MediaModuleApi.h"
#include "viewers/media/MediaSaveDialog.h"
#include "kit/SaveNames.h"

#include <QtGlobal>

namespace {

const vexlo::media::TMediaHost* g_host = nullptr;

}  // namespace

namespace vexlo::ui {

void BalloonMessage(int x, int y, const QString& text, bool isError) {
    if (g_host && g_host->balloonMessage) g_host->balloonMessage(x, y, text, isError);
}

bool InputText(int x, int y, const QString& prompt, QString& text) {
    return g_host && g_host->inputText && g_host->inputText(x, y, prompt, text);
}

QString LangText(const QString& russian) {
    return g_host && g_host->langText ? g_host->langText(russian) : russian;
}

bool ConfirmSaveTarget(const QString& finalName, QPoint at) {
    // Without the program's question nothing of that name is replaced.
    return g_host && g_host->confirmSaveTarget && g_host->confirmSaveTarget(finalName, at);
}

media::TSaveChoice MediaSaveDialog(const media::TSaveRequest& request, QWidget* parent) {
    return g_host && g_host->saveDialog ? g_host->saveDialog(request, parent) : media::TSaveChoice{};
}

}  // namespace vexlo::ui

extern "C" Q_DECL_EXPORT void VexloMediaWarmUp() { vexlo::media::WarmUpMedia(); }

extern "C" Q_DECL_EXPORT const vexlo::media::TMediaModuleApi* VexloMediaModule(const vexlo::media::TMediaHost* host) {
    g_host = host;
    return vexlo::media::LinkedMediaApi();
}
