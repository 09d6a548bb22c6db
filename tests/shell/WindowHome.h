// A test of the main window with a settings home of its own: VEXLO_HOME, machine-wide actions
// recorded (VEXLO_SAFE, logged to home/safe.log), and a data folder whose "left" and "right"
// folders the two panels start on.
#pragma once

#include <QApplication>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kit/Questions.h"
#include "operations/ProgressForms.h"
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

// Scripted answers that note with every question how many progress windows were on screen when it
// was asked (a command refused before its work must not show one of its own).
class WindowsAtQuestions : public ScriptedAnswerer {
public:
    QuestionReply Answer(const QuestionRequest& request) override {
        int shown = 0;
        for (const auto& w : ProgressForms) shown += w && w->isVisible();
        windows.push_back(shown);
        return ScriptedAnswerer::Answer(request);
    }
    std::vector<int> windows;
};

// A window test that reads the panels' rows back from their dumps (VEXLO_DUMP_PANELS), and presses
// keys on a row of the left panel.
class DumpedPanelsHome : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        setenv("VEXLO_DUMP_PANELS", dump.path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VEXLO_DUMP_PANELS");
        WindowHome::TearDown();
    }
    // Focuses the left panel and the row `focus` (none when empty), then presses `key`.
    void Key(TForm1& form, const QString& focus, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        form.ListViewEnter(1);
        if (!focus.isEmpty()) form.FocusItemByCaption(focus, form.ListOf(1));
        QTest::keyClick(form.ListOf(1), key, mods);
    }
    // The names in the last dump of the left panel, ".." left out (a folder's trailing "/" too
    // when `folderSlash` is false).
    std::set<std::string> LeftRows(bool folderSlash = true) const {
        std::set<std::string> rows;
        std::istringstream in(vexlo::test::ReadFile(dump.path() / "left.tsv"));
        for (std::string line; std::getline(in, line);) {
            std::string name = line.substr(0, line.find('\t'));
            if (!folderSlash && !name.empty() && name.back() == '/') name.pop_back();
            if (!name.empty() && name != ".." && name[0] != '#') rows.insert(name);
        }
        return rows;
    }
    vexlo::test::TempDir dump;
};

}  // namespace vexlo::ui
