#pragma once

#include "operations/PanelHost.h"

namespace vexlo::test {

// A panel host with no main window that watches, refreshes and plays nothing: a test's own host
// adds the folders and the selection it shows.
class QuietPanelHost : public vexlo::ui::IPanelHost {
public:
    QWidget* MainWindow() override { return nullptr; }
    bool SystemCopyEnabled() override { return false; }
    void SetFolderMonitors(bool) override {}
    void RefreshPanelsAfterOperation() override {}
    void PlayEventSound(const QString&) override {}
};

}  // namespace vexlo::test
