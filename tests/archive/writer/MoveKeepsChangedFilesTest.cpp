// Moving files into an archive: a source goes only while it is still the very file that the
// archive now holds. A file written again after it was packed (or found equal to its entry) and
// before the sources are removed keeps its new bytes on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "WriterFixture.h"
#include "archive/core/zivConsts.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivZip.h"

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

class MoveIntoArchive : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(t / "w");
        WriteFile(t / "w/f.bin", Bytes('a'));
        zip = (t / "arc.zip").string();
    }
    static std::string Bytes(char c) { return std::string(200000, c); }
    std::unique_ptr<TZip> Writer(TSwitch how) {
        auto w = CreateWriterAs<TZip>(atZip);
        w->SetArchiveFile(zip);
        w->StoredDirNames = sdExplorer_UserDefineDefaultDir;
        w->DefaultDir = (t / "w").string();
        w->FileSpec = {(t / "w/f.bin").string()};
        w->Switch = how;
        w->OnError = [this](TObject*, const std::string&, const std::string&, const std::string&, int code) {
            errors.push_back(code);
            if (rewriteOnError) Rewrite();
        };
        w->OnEnd = [this](TObject*, const std::string&, bool) {
            if (rewriteOnEnd) Rewrite();
        };
        return w;
    }
    // Another program writes the file again: the same size, other bytes; its time stays in the
    // same second (a second writer within one second), nanoseconds apart. Or it puts another file
    // of the same size in its place, dated to the nanosecond as the one that was packed.
    void Rewrite() {
        struct stat before {};
        ASSERT_EQ(::stat((t / "w/f.bin").c_str(), &before), 0);
        struct timespec times[2] = {before.st_atim, before.st_mtim};
        if (replaceByRename) {
            WriteFile(t / "w/f.new", Bytes('N'));
            ASSERT_EQ(::utimensat(AT_FDCWD, (t / "w/f.new").c_str(), times, 0), 0);
            fs::rename(t / "w/f.new", t / "w/f.bin");
            return;
        }
        WriteFile(t / "w/f.bin", Bytes('N'));
        times[1].tv_nsec = (before.st_mtim.tv_nsec + 1) % 1000000000;
        ASSERT_EQ(::utimensat(AT_FDCWD, (t / "w/f.bin").c_str(), times, 0), 0);
    }
    TempDir t;
    std::string zip;
    std::vector<int> errors;
    bool rewriteOnError = false, rewriteOnEnd = false, replaceByRename = false;
};

TEST_F(MoveIntoArchive, AFileWrittenAgainBeforeItsRemovalIsKept) {
    struct Case {
        const char* name;
        bool alreadyInArchive;  // the entry is there, equal: nothing is packed ("nothing to do", said)
        bool onError, onEnd;
        bool byRename;          // another file put in its place, same size and times
    } cases[] = {
        {"equal entry already there, rewritten while the report is shown", true, true, false, false},
        {"packed now, rewritten right after its entry was written", false, false, true, false},
        {"equal entry already there, replaced while the report is shown", true, true, false, true},
        {"packed now, replaced right after its entry was written", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(zip);
        WriteFile(t / "w/f.bin", Bytes('a'));
        if (c.alreadyInArchive) {
            ASSERT_EQ(Writer(swAdd)->Compress(), 1);
        }
        errors.clear();
        rewriteOnError = c.onError;
        rewriteOnEnd = c.onEnd;
        replaceByRename = c.byRename;
        Writer(swMove)->Compress();
        rewriteOnError = rewriteOnEnd = replaceByRename = false;
        if (!fs::exists(t / "w/f.bin")) {
            ADD_FAILURE() << "removed: its new bytes are in neither the archive nor the folder";
            continue;
        }
        EXPECT_EQ(ReadFile(t / "w/f.bin"), Bytes('N'));
        EXPECT_NE(std::find(errors.begin(), errors.end(), E_DELETE), errors.end());
    }
}

// A file found through a symlink: the move removes the link (never the file it leads to), and
// keeps it when the file behind it was written again after it was packed.
TEST_F(MoveIntoArchive, AFileFoundThroughALinkLosesOnlyItsLink) {
    for (const bool rewritten : {false, true}) {
        SCOPED_TRACE(rewritten ? "target rewritten after packing" : "target as packed");
        fs::remove(zip);
        fs::remove(t / "w/f.bin");
        fs::create_directories(t / "elsewhere");
        WriteFile(t / "elsewhere/target.bin", Bytes('a'));
        fs::create_symlink(t / "elsewhere/target.bin", t / "w/f.bin");
        errors.clear();
        auto w = Writer(swMove);
        w->OnEnd = [&](TObject*, const std::string&, bool) {
            if (!rewritten) return;
            const fs::path target = t / "elsewhere/target.bin";
            struct stat before {};
            ASSERT_EQ(::stat(target.c_str(), &before), 0);
            WriteFile(target, Bytes('N'));
            struct timespec times[2] = {before.st_atim, before.st_mtim};
            times[1].tv_nsec = (before.st_mtim.tv_nsec + 1) % 1000000000;
            ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
        };
        w->Compress();
        EXPECT_TRUE(ReadFile(t / "elsewhere/target.bin") == Bytes(rewritten ? 'N' : 'a'));
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(t / "w/f.bin")), rewritten);
        EXPECT_EQ(std::find(errors.begin(), errors.end(), E_DELETE) != errors.end(), rewritten);
    }
}

// Links packed as the file they lead to, one leading through the other to the file: the move
// takes all of them, whichever comes first by name and in the order named (each link goes while
// the file it leads to can still be reached through it to be compared).
TEST_F(MoveIntoArchive, AChainOfLinksGoesWholeInEitherOrder) {
    struct Case {
        const char* name;
        std::string outer, inner;        // outer -> inner -> f.bin
        std::vector<std::string> named;  // in the order given to the writer
    } cases[] = {
        {"outer first by name, named first", "a", "b", {"a", "b", "f.bin"}},
        {"inner first by name, named first", "b", "a", {"a", "b", "f.bin"}},
        {"outer first by name, the file and the inner link named first", "a", "b", {"f.bin", "b", "a"}},
        {"inner first by name, the file and the inner link named first", "b", "a", {"f.bin", "a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(zip);
        WriteFile(t / "w/f.bin", Bytes('a'));
        fs::remove(t / "w/a");
        fs::remove(t / "w/b");
        fs::create_symlink("f.bin", t / "w" / c.inner);
        fs::create_symlink(c.inner, t / "w" / c.outer);
        errors.clear();
        auto w = Writer(swMove);
        w->FileSpec.clear();
        for (const std::string& name : c.named) w->FileSpec.push_back((t / "w" / name).string());
        EXPECT_EQ(w->Compress(), 3);
        for (const char* name : {"f.bin", "a", "b"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(t / "w" / name))) << name << " kept";
        EXPECT_EQ(std::find(errors.begin(), errors.end(), E_DELETE), errors.end()) << "a source said to have changed";
    }
}

}  // namespace
