// Shared pieces of the picture tests: fixtures made with ImageMagick, a window with the picture
// viewers installed.
#pragma once

#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"
#include "shell/ViewerLinks.h"
#include "shell/ViewerServices.h"
#include "viewers/pictures/PictureServices.h"

#include <QApplication>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::test {

inline QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Runs ImageMagick's convert with the arguments; fails the test when it fails.
inline void Magick(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"convert"};
    argv.insert(argv.end(), args.begin(), args.end());
    const RunResult r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

class PicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        setenv("VEXLO_SAFE", "1", 1);
        setenv("VEXLO_SAFE_LOG", (home / "safe.log").c_str(), 1);
        if (!HaveTool("convert")) GTEST_SKIP() << "needs convert (ImageMagick)";
    }
    void TearDown() override {
        form.reset();
        ui::RemovePictureViewers();
        unsetenv("VEXLO_HOME");
    }
    // A window with the picture viewers, its left panel at `folder`.
    ui::TForm1& OpenWindow(const std::filesystem::path& folder, const QString& first = {}) {
        form = std::make_unique<ui::TForm1>();
        ui::InstallPictureViewers(*form);
        ui::InstallMainMenu(*form);
        form->resize(1200, 720);
        form->show();
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
        if (first.isEmpty()) form->FormShow({QStringLiteral("vexlo"), Q(folder), Q(folder)});
        else form->FormShow({QStringLiteral("vexlo"), first, Q(folder)});
        return *form;
    }
    TempDir home;
    TempDir data;
    std::unique_ptr<ui::TForm1> form;
};

}  // namespace vexlo::test
