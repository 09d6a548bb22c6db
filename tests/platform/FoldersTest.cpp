#include "platform/Folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/TestSupport.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_, old_;
    bool had_ = false;
};

mode_t ModeOf(const std::string& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(Folders, ProgramFolderHoldsTheTestProgram) {
    std::string f = vp::ProgramFolder();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back(), '/');
    EXPECT_TRUE(fs::exists(f + "test_platform"));
}

TEST(Folders, SettingsDataCacheFollowVexloHomeThenXdg) {
    TempDir dir;
    {
        ScopedEnv home("VEXLO_HOME", (dir / "vh").c_str());
        EXPECT_EQ(vp::SettingsFolder(), (dir / "vh").string() + "/");
        EXPECT_EQ(vp::DataFolder(), (dir / "vh").string() + "/");
        EXPECT_EQ(vp::CacheFolder(), (dir / "vh").string() + "/");
        EXPECT_TRUE(fs::is_directory(dir / "vh"));
    }
    ScopedEnv noHome("VEXLO_HOME", nullptr);
    ScopedEnv cfg("XDG_CONFIG_HOME", (dir / "cfg").c_str());
    ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    ScopedEnv cache("XDG_CACHE_HOME", (dir / "cache").c_str());
    EXPECT_EQ(vp::SettingsFolder(), (dir / "cfg/vexlo/").string());
    EXPECT_EQ(vp::DataFolder(), (dir / "data/vexlo/").string());
    EXPECT_EQ(vp::CacheFolder(), (dir / "cache/vexlo/").string());
    EXPECT_EQ(ModeOf((dir / "cfg/vexlo").string()), 0700u);
    EXPECT_EQ(vp::TempPanelFolder(), (dir / "data/vexlo/RECENT/").string());
    {
        ScopedEnv rel("XDG_CONFIG_HOME", "relative/path");  // not absolute: ignored
        ScopedEnv h("HOME", dir.path().c_str());
        EXPECT_EQ(vp::SettingsFolder(), (dir / ".config/vexlo/").string());
    }
}

TEST(Folders, WindowsTempFolder) {
    {
        ScopedEnv t("TMPDIR", "/var/tmp");
        EXPECT_EQ(vp::WindowsTempFolder(), "/var/tmp/");
    }
    ScopedEnv t("TMPDIR", nullptr);
    EXPECT_EQ(vp::WindowsTempFolder(), "/tmp/");
}

TEST(Folders, PrivateTempFolderIsOursAnd0700) {
    TempDir dir;
    std::string want = (dir / ("vexlo-" + std::to_string(getuid()))).string() + "/";
    EXPECT_EQ(vp::PrivateTempFolderIn(dir.path()), want);
    EXPECT_EQ(ModeOf(want), 0700u);
    EXPECT_EQ(vp::PrivateTempFolderIn(dir.path()), want);  // found again as it is
}

// Another user could plant a symlink (or a loose folder) at the well-known name: it is never used.
TEST(Folders, PlantedSymlinkOrLooseFolderIsRefused) {
    TempDir dir;
    std::string name = "vexlo-" + std::to_string(getuid());
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", dir / name);
    std::string got = vp::PrivateTempFolderIn(dir.path());
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got, (dir / name).string() + "/");
    EXPECT_EQ(got.rfind((dir / (name + "-")).string(), 0), 0u) << got;
    EXPECT_EQ(ModeOf(got), 0700u);
    // Using the folder writes nothing through the link.
    auto inst = vp::TempInstance::Open(got);
    ASSERT_TRUE(inst);
    WriteFile(inst->NewScratchFolder() + "f", "x");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(dir / name));

    TempDir dir2;
    fs::create_directory(dir2 / name);
    fs::permissions(dir2 / name, fs::perms(0755));
    EXPECT_NE(vp::PrivateTempFolderIn(dir2.path()), (dir2 / name).string() + "/");
}

TEST(Folders, InstancesTakeFreeNumbersAndKeepEachOthersFiles) {
    TempDir dir;
    std::string root = vp::PrivateTempFolderIn(dir.path());
    auto a = vp::TempInstance::Open(root);
    auto b = vp::TempInstance::Open(root);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Number(), 0);
    EXPECT_EQ(b->Number(), 1);
    EXPECT_TRUE(fs::exists(root + "Vexlo0.tmpsvr"));
    std::string sa = a->NewScratchFolder(), sb = b->NewScratchFolder();
    EXPECT_NE(sa, a->NewScratchFolder());  // a fresh folder per extraction
    EXPECT_EQ(ModeOf(sa.substr(0, sa.size() - 1)), 0700u);
    WriteFile(sa + "a.txt", "a");
    WriteFile(sb + "b.txt", "b");

    // A crashed instance: its folder and marker exist but nobody holds the lock.
    fs::create_directories(root + "Vexlo7/x");
    WriteFile(root + "Vexlo7/x/f", "old");
    WriteFile(root + "Vexlo7.tmpsvr", "");
    // Something planted inside the stale folder pointing outside is removed as a link only.
    TempDir outside;
    WriteFile(outside / "keep", "keep");
    fs::create_directory_symlink(outside.path(), root + "Vexlo7/link");

    EXPECT_TRUE(a->Cleanup());
    EXPECT_FALSE(fs::exists(sa));
    EXPECT_EQ(ReadFile(sb + "b.txt"), "b");          // b is running: untouched
    EXPECT_TRUE(fs::exists(root + "Vexlo1.tmpsvr"));
    EXPECT_FALSE(fs::exists(root + "Vexlo7"));       // stale: removed
    EXPECT_FALSE(fs::exists(root + "Vexlo7.tmpsvr"));
    EXPECT_EQ(ReadFile(outside / "keep"), "keep");

    a.reset();  // releases number 0
    EXPECT_FALSE(fs::exists(root + "Vexlo0.tmpsvr"));
    auto c = vp::TempInstance::Open(root);
    EXPECT_EQ(c->Number(), 0);
}

// Two processes: the child holds an instance while the parent cleans up.
TEST(Folders, RunningInstanceInAnotherProcessIsSpared) {
    TempDir dir;
    std::string root = vp::PrivateTempFolderIn(dir.path());
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto inst = vp::TempInstance::Open(root);
        std::string f = inst ? inst->NewScratchFolder() + "child.txt" : std::string();
        if (!f.empty()) WriteFile(f, "child");
        char c = inst ? char('0' + inst->Number()) : 'x';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char n = 0;
    ASSERT_EQ(read(ready[0], &n, 1), 1);
    ASSERT_EQ(n, '0');
    auto mine = vp::TempInstance::Open(root);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->Number(), 1);
    mine->Cleanup();
    EXPECT_TRUE(fs::exists(root + "Vexlo0"));
    EXPECT_TRUE(fs::exists(root + "Vexlo0.tmpsvr"));
    (void)!write(done[1], "x", 1);
    int status = 0;
    waitpid(pid, &status, 0);
    // The child ended without cleaning up: now its files are stale and go.
    mine->Cleanup();
    EXPECT_FALSE(fs::exists(root + "Vexlo0"));
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

// The process-wide instance lives in TempFolder(); run in a child with its own TMPDIR so the
// once-per-process folder is the test's.
TEST(Folders, ProcessInstanceUsesTempFolderAndCleansUp) {
    TempDir dir;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("TMPDIR", dir.path().c_str(), 1);
        std::string root = vp::TempFolder();
        std::string mine = vp::InstanceTempFolder();
        std::string x = vp::NewExtractionFolder();
        bool ok = root == dir.path().string() + "/vexlo-" + std::to_string(getuid()) + "/" &&
                  mine == root + "Vexlo0/" && x.rfind(mine + "x-", 0) == 0 && fs::is_directory(x);
        WriteFile(x + "f", "f");
        vp::CloseCurrentTempInstance(true);
        ok &= !fs::exists(mine) && !fs::exists(root + "Vexlo0.tmpsvr") && fs::is_directory(root);
        // A use after the close (a new main window) takes an instance again, held like the first:
        // another instance starting then takes another number and its clean-up spares the folder.
        std::string again = vp::NewExtractionFolder();
        ok &= again.rfind(root + "Vexlo0/x-", 0) == 0 && fs::exists(root + "Vexlo0.tmpsvr");
        WriteFile(again + "f", "f");
        auto other = vp::TempInstance::Open(root);
        ok &= other && other->Number() == 1 && other->Cleanup() && fs::exists(again + "f");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Folders, PlantedMarkerLinkIsNeverOpened) {
    TempDir dir, outside;
    std::string root = vp::PrivateTempFolderIn(dir.path());
    fs::create_symlink(outside / "target", root + "Vexlo0.tmpsvr");
    auto inst = vp::TempInstance::Open(root);
    ASSERT_TRUE(inst);
    EXPECT_EQ(inst->Number(), 1);
    EXPECT_FALSE(fs::exists(outside / "target"));
    EXPECT_TRUE(inst->Cleanup());
    EXPECT_FALSE(fs::exists(fs::symlink_status(root + "Vexlo0.tmpsvr")));
}
