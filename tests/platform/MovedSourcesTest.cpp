// The end of every move: a source goes only while what stands at its name is still the file read.
#include "platform/MovedSources.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vexlo::test;
using vexlo::platform::FileState;
using vexlo::platform::RemoveMovedSource;

namespace {

FileState StateOf(const fs::path& p, bool follow) {
    struct stat st {};
    EXPECT_EQ(follow ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st), 0) << p;
    return FileState::Of(st);
}

// Nothing but the source itself is left in the folder: no hidden name stays behind.
size_t Entries(const fs::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
    return n;
}

}  // namespace

TEST(MovedSources, ASourceGoesOnlyWhileItIsTheFileRead) {
    struct Case {
        const char* name;
        bool throughLink;
        std::function<void(const fs::path& dir)> change;   // what another program does after the read
        bool removed;
    };
    const Case cases[] = {
        {"unchanged", false, [](const fs::path&) {}, true},
        {"appended to", false, [](const fs::path& d) { WriteFile(d / "f", "read bytes and more"); }, false},
        {"replaced by a rename", false,
         [](const fs::path& d) {
             WriteFile(d / "g", "read bytes");
             fs::rename(d / "g", d / "f");
         },
         false},
        {"made private", false, [](const fs::path& d) { fs::permissions(d / "f", fs::perms::owner_read); }, false},
        {"replaced by a link to another file", false,
         [](const fs::path& d) {
             WriteFile(d / "other", "read bytes");
             fs::remove(d / "f");
             fs::create_symlink(d / "other", d / "f");
         },
         false},
        {"a link to it, unchanged: the link goes, never its target", true, [](const fs::path&) {}, true},
        {"a link to it, led elsewhere", true,
         [](const fs::path& d) {
             WriteFile(d / "other", "read bytes");
             fs::remove(d / "f");
             fs::create_symlink(d / "other", d / "f");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        WriteFile(t / "target", "read bytes");
        if (c.throughLink) fs::create_symlink(t / "target", t / "f");
        else WriteFile(t / "f", "read bytes");
        const FileState file = StateOf(t / "f", true);
        const FileState link = c.throughLink ? StateOf(t / "f", false) : FileState{};
        // Times to the nanosecond may not move within a coarse clock's tick: a change comes later.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.change(t.path());
        const size_t before = Entries(t.path());
        const int result = RemoveMovedSource((t / "f").string(), file, link);
        if (c.removed) {
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(fs::exists(fs::symlink_status(t / "f")));
            EXPECT_EQ(ReadFile(t / "target"), "read bytes");
            EXPECT_EQ(Entries(t.path()), before - 1);
        } else {
            EXPECT_EQ(result, vexlo::platform::kSourceChanged);
            EXPECT_TRUE(fs::exists(fs::symlink_status(t / "f")));
            EXPECT_EQ(Entries(t.path()), before);   // back under its own name
        }
    }
}
