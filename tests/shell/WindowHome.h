// A test of the main window with a settings home of its own: VEXLO_HOME, machine-wide actions
// recorded (VEXLO_SAFE, logged to home/safe.log), and a data folder whose "left" and "right"
// folders the two panels start on.
#pragma once

#include <QApplication>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "support/TestSupport.h"

namespace vexlo::ui {

class WindowHome : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        setenv("VEXLO_SAFE", "1", 1);
        setenv("VEXLO_SAFE_LOG", (home / "safe.log").c_str(), 1);
        std::filesystem::create_directories(data / "left");
        std::filesystem::create_directories(data / "right");
    }
    void TearDown() override {
        unsetenv("VEXLO_SAFE_LOG");
        unsetenv("VEXLO_HOME");
    }
    static QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
    // The window with its file commands (and the main menu when withMenu), shown on left and right.
    void ShowWindow(TForm1& form, bool withMenu = true) {
        InstallFileCommands(form);
        if (withMenu) InstallMainMenu(form);
        ArchiveExtensions = BuildArchiveExtensions({});
        form.show();
        form.FormShow({QStringLiteral("vexlo"), Q(data / "left"), Q(data / "right")});
        QApplication::setActiveWindow(&form);
    }
    vexlo::test::TempDir home, data;
};

}  // namespace vexlo::ui
