// A settings write killed between making its work file and putting it in place leaves nothing
// where the file system has unnamed files, else a hidden ".Vexlo.ini.XXXXXX" recorded in the
// journal of work files: the next start of the program removes that one. No start or close touches
// a file of the user's in the settings folder, whatever its name.
#include "platform/WorkFiles.h"
#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace settings_work_files_test {
namespace {

namespace fs = std::filesystem;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

TEST(SettingsWorkFiles, TheNextStartRemovesWhatAKilledSettingsWriteLeft) {
    TempDir dir;
    const fs::path home = dir / "home", data = dir / "data";
    fs::create_directories(home);
    fs::create_directories(data);
    fs::create_directories(dir / "tmp");
    WriteFile(home / "Vexlo.ini", "[Param]\nOneRun=0\n");
    const vexlo::test::LookAlikeFiles user(home, "Vexlo.ini");
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named work files" : "unnamed work files");
        // The write of a process killed halfway, made as every settings write makes it where the
        // file system has no unnamed files, recorded in the journal the program reads.
        const char* was = std::getenv("VEXLO_HOME");
        const std::string before = was ? was : "";
        ::setenv("VEXLO_HOME", home.c_str(), 1);
        const std::string killed = vexlo::test::InAKilledProcess([&] {
            static vexlo::platform::TWholeFileWriter w;
            if (w.Open((home / "Vexlo.ini").string(), 0600,
                       [](std::string_view b) { return "." + std::string(b) + "." + vexlo::platform::RandomHex(6); },
                       false) != 0 ||
                ::write(w.Fd(), "[Param]\n", 8) != 8)
                ::_exit(1);
            return w.HiddenName();
        });
        if (was) ::setenv("VEXLO_HOME", before.c_str(), 1);
        else ::unsetenv("VEXLO_HOME");
        ASSERT_FALSE(killed.empty());
        ASSERT_TRUE(fs::exists(home / killed));

        std::vector<std::string> env{"VEXLO_HOME=" + home.string(), "VEXLO_SAFE=1", "QT_QPA_PLATFORM=offscreen",
                                     "TMPDIR=" + (dir / "tmp").string(), "VEXLO_ANSWERS=1,1,1,1", "VEXLO_EXIT_AFTER_READ=1"};
        if (named) env.push_back("VEXLO_NAMED_WORK_FILES=1");
        // A start (and its close, which writes the settings).
        const auto r = RunProgram({vexlo::test::VexloBinary().string(), data.string(), data.string()}, {}, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(fs::exists(home / killed));
        EXPECT_TRUE(fs::exists(home / "Vexlo.ini"));
        EXPECT_EQ(user.Damage(), "");
        for (const std::string& n : vexlo::test::FolderNames(home))
            EXPECT_FALSE(n.rfind(".Vexlo.ini.", 0) == 0 && !user.Names().count(n)) << "left: " << n;
    }
}

}  // namespace
}  // namespace settings_work_files_test
