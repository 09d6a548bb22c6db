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

namespace {

// A save's work file as the editor makes it where the file system has no unnamed files: a hidden
// name recorded in the journal of work files ($VEXLO_HOME), still open.
std::string MakeSavesWorkFile(vexlo::platform::TWholeFileWriter& w, const fs::path& document) {
    if (w.Open(document.string(), 0644, [](std::string_view) { return ".scrivlet-" + vexlo::platform::RandomHex(6); },
               false) != 0 ||
        ::write(w.Fd(), "half a document", 15) != 15)
        return {};
    return w.HiddenName();
}

}  // namespace

// The editor's save leaves every file of the user beside the document alone (names like its work
// files included), and removes only what a killed save recorded; a save still running keeps its own.
TEST(ScrivletWorkFiles, ASaveRemovesWhatAKilledSaveLeftButNotALiveOne) {
    TempDir home, dir;
    const fs::path docs = dir / "docs";
    fs::create_directories(docs);
    const vexlo::test::LookAlikeFiles user(docs, "out.txt");
    // The forked writers below record into the journal the program reads.
    const char* was = std::getenv("VEXLO_HOME");
    const std::string before = was ? was : "";
    ::setenv("VEXLO_HOME", home.path().c_str(), 1);
    // A save killed halfway.
    const std::string killed = vexlo::test::InAKilledProcess([&] {
        static vexlo::platform::TWholeFileWriter w;
        return MakeSavesWorkFile(w, docs / "out.txt");
    });
    ASSERT_FALSE(killed.empty());
    ASSERT_TRUE(fs::exists(docs / killed));
    // A save still running (here, in this process).
    vexlo::platform::TWholeFileWriter running;
    const std::string live = MakeSavesWorkFile(running, docs / "other.txt");
    ASSERT_FALSE(live.empty());
    if (was) ::setenv("VEXLO_HOME", before.c_str(), 1);
    else ::unsetenv("VEXLO_HOME");

    WriteFile(dir / "in.txt", "line one\r\nline two\r\n");
    const fs::path out = docs / "out.txt";
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named work files" : "unnamed work files");
        fs::remove(out);
        std::vector<std::string> env{"VEXLO_HOME=" + home.path().string(),
                                     "VEXLO_ANSWERS=1:" + out.string() + "|Текст Windows"};
        if (named) env.push_back("VEXLO_NAMED_WORK_FILES=1");
        const auto r = RunProgram({vexlo::test::VexloBinary().string(), "scrivlet", "/saveas", (dir / "in.txt").string()},
                                  {}, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(out), "line one\r\nline two\r\n");
        std::set<std::string> expected = user.Names();
        expected.insert({"out.txt", live, "Vexlo.ini.lock"});
        EXPECT_EQ(FolderNames(docs), expected);
        EXPECT_EQ(user.Damage(), "");
    }
}
