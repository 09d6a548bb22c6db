#include "operations/PanelHost.h"

#include "kit/CoolHintMemo.h"

#include <QWidget>

namespace vexlo::ui {

namespace {

IPanelHost* g_host = nullptr;

}  // namespace

void SetPanelHost(IPanelHost* host) { g_host = host; }
IPanelHost* CurrentPanelHost() { return g_host; }

void SayCommandRefused(IPanelHost& host, const QString& text) {
    const int panel = host.ActivePanel();
    QPoint at = panel != 0 ? host.BalloonPoint(panel) : QPoint();
    if (panel == 0)
        if (QWidget* w = host.MainWindow()) at = w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2));
    BalloonMessage(at.x(), at.y(), text, true);
}

}  // namespace vexlo::ui
