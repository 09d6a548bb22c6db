// The editor's save writes ".scrivlet-XXXXXX" beside the document and renames it over the document.
// What a save killed halfway left there is removed by the next save into that folder ("vexlo
// scrivlet" as a process of its own); the temporary of a save that is still running is not.
#include "platform/WorkFiles.h"
#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::FolderNames;
using vexlo::test::WriteFile;

TEST(ScrivletWorkFiles, ASaveRemovesWhatAKilledSaveLeftButNotALiveOne) {
    TempDir home, dir;
    const fs::path docs = dir / "docs";
    fs::create_directories(docs);
    // A save killed halfway, its temporary made as a save makes it (locked).
    const std::string killed = vexlo::test::InAKilledProcess([&] {
        std::string name = (docs / ".scrivlet-XXXXXX").string();
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0 || !vexlo::platform::HoldWorkFile(fd, true) || ::write(fd, "half a document", 15) != 15) ::_exit(1);
        return name;
    });
    ASSERT_TRUE(fs::exists(killed));
    // A save still running: its temporary locked by its writer (here, this process).
    std::string live = (docs / ".scrivlet-XXXXXX").string();
    const int liveFd = ::mkostemp(live.data(), O_CLOEXEC);
    ASSERT_GE(liveFd, 0);
    ASSERT_TRUE(vexlo::platform::HoldWorkFile(liveFd, true));
    live = fs::path(live).filename().string();
    WriteFile(docs / ".scrivlet-abc", "a user's file of a name like it");

    WriteFile(dir / "in.txt", "line one\r\nline two\r\n");
    const fs::path out = docs / "out.txt";
    const auto r = RunProgram({vexlo::test::VexloBinary().string(), "scrivlet", "/saveas", (dir / "in.txt").string()}, {},
                              {"VEXLO_HOME=" + home.path().string(), "VEXLO_ANSWERS=1:" + out.string() + "|Текст Windows"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(out), "line one\r\nline two\r\n");
    EXPECT_EQ(FolderNames(docs), (std::set<std::string>{"out.txt", live, ".scrivlet-abc"}));
    ::close(liveFd);
}
