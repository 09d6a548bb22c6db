// A settings write killed between making its temporary ".Vexlo.ini.XXXXXX" and the rename leaves
// the temporary in the settings folder: the next start of the program removes it (a write of
// another process that is still running is left alone: platform test WorkFiles).
#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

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
    // The write of a process killed halfway, made as every settings write makes it: its temporary
    // written while the settings file's lock is held.
    ASSERT_EQ(vexlo::test::InAKilledProcess([&] {
                  const int lock = ::open((home / "Vexlo.ini.lock").c_str(), O_RDWR | O_CREAT, 0600);
                  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(1);
                  const int fd = ::open((home / ".Vexlo.ini.Kx3pQ0").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                  if (fd < 0 || ::write(fd, "[Param]\n", 8) != 8) ::_exit(1);
                  return std::string("made");
              }),
              "made");
    ASSERT_TRUE(fs::exists(home / ".Vexlo.ini.Kx3pQ0"));

    const auto r = RunProgram({vexlo::test::VexloBinary().string(), data.string(), data.string()}, {},
                              {"VEXLO_HOME=" + home.string(), "VEXLO_SAFE=1", "QT_QPA_PLATFORM=offscreen",
                               "TMPDIR=" + (dir / "tmp").string(), "VEXLO_ANSWERS=1,1,1,1", "VEXLO_EXIT_AFTER_READ=1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(home / ".Vexlo.ini.Kx3pQ0"));
    EXPECT_TRUE(fs::exists(home / "Vexlo.ini"));
}
