// What an extraction does with names: two entries of one name in one archive (the second never
// replaces the first unnoticed), a named entry that the archive does not hold (an error naming
// it), a name the file system cannot hold (said so, not a write or CRC failure), and files that are
// no regular files (a FIFO, a socket: never opened to look for an archive in them). Fixtures are
// made at test time (support/DuplicateNames.h, python3's zipfile and tarfile, mkfifo).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/ExtractRun.h"
#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivConsts.h"
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "platform/FileInfo.h"
#include "platform/SystemErrors.h"
#include "support/DuplicateNames.h"
#include "support/FifoWatch.h"
#include "support/TestSupport.h"

using namespace vexlo::test;
using namespace vexlo::archive;
namespace fs = std::filesystem;

namespace {

// vexlo-arc speaks English: a reason as it says it.
std::string ArcSaysIt(const std::function<std::string()>& text) {
    const bool was = vexlo::platform::MessagesEnglish();
    vexlo::platform::SetMessagesEnglish(true);
    std::string said = text();
    vexlo::platform::SetMessagesEnglish(was);
    return said;
}

}  // namespace

// Without questions the overwrite choice decides (replace: the second entry's data) and the
// replacement is said; with questions the second entry is asked about as an existing target, and
// "no" keeps the first. The driver says it too.
TEST(EntriesOnDisk, ASecondEntryOfTheSameNameNeverReplacesTheFirstUnnoticed) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    for (const fs::path& archive : MakeDuplicateNameArchives(t.path())) {
        SCOPED_TRACE(archive.filename().string());
        const fs::path quiet = t / ("quiet-" + archive.filename().string());
        ExtractRun run = ExtractThroughReader(archive, quiet, [](TDecompressClass&, ExtractRun&) {});
        EXPECT_TRUE(run.codes.empty()) << run.All();
        EXPECT_EQ(ReadFile(quiet / "dup.txt"), "DUP-SECOND");
        EXPECT_EQ(ReadFile(quiet / "other.txt"), "other");
        ASSERT_EQ(run.warnings.size(), 1u) << ::testing::PrintToString(run.warnings);
        EXPECT_EQ(run.warnings[0], "dup.txt | replaces the entry of the same name extracted before it");

        const fs::path asked = t / ("asked-" + archive.filename().string());
        std::vector<std::string> questions;
        run = ExtractThroughReader(archive, asked, [&](TDecompressClass& r, ExtractRun&) {
            r.ConfirmOverwrites = true;
            r.OnExtractFileExists = [&](TObject*, const std::string& file, std::string&, TOverwriteMode& mode) {
                questions.push_back(file);
                mode = omSkip;
            };
        });
        EXPECT_TRUE(run.codes.empty()) << run.All();
        EXPECT_EQ(questions, std::vector<std::string>{(asked / "dup.txt").string()});
        EXPECT_EQ(ReadFile(asked / "dup.txt"), "DUP-FIRST");

        const auto driver = RunProgram({ArcBinary().string(), "extract", archive.string(), (t / "driver").string()});
        EXPECT_EQ(driver.exitCode, 0) << driver.err;
        EXPECT_NE(driver.err.find("warning: dup.txt: replaces the entry of the same name"), std::string::npos) << driver.err;
        fs::remove_all(t / "driver");
    }
}

// `extract ARCHIVE DIR NAME` of a name the archive does not hold is an error that names it; a name
// it holds and a mask that selects nothing are not.
TEST(EntriesOnDisk, ANamedEntryThatIsNotThereIsAnErrorNamingIt) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    for (const fs::path& archive : MakeDuplicateNameArchives(t.path())) {
        SCOPED_TRACE(archive.filename().string());
        const fs::path out = t / ("out-" + archive.filename().string());
        auto r = RunProgram({ArcBinary().string(), "extract", archive.string(), out.string(), "gone.txt"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("25192"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(gone.txt)"), std::string::npos) << r.err;
        r = RunProgram({ArcBinary().string(), "extract", archive.string(), out.string(), "other.txt", "gone.txt"});
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(ReadFile(out / "other.txt"), "other");
        r = RunProgram({ArcBinary().string(), "extract", archive.string(), out.string(), "other.txt", "*.none"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A 4,000-byte name, and a folder in a name longer than a file system's 255 bytes: each entry is
// reported as a name too long, by every reader's path (the ZIP reader's own threads and its
// single-thread path, tar), never as a write or CRC failure; the rest of the archive comes out.
TEST(EntriesOnDisk, ANameTooLongForTheFileSystemIsSaidSo) {
    VEXLO_REQUIRE_TOOL("python3");
    TempDir t;
    const char* make =
        "import io, tarfile, zipfile\n"
        "entries = [('n' * 4000, b'long'), ('d' * 300 + '/x.txt', b'deep'), ('ok.txt', b'ok')]\n"
        "with zipfile.ZipFile('long.zip', 'w') as z:\n"
        "    for n, d in entries: z.writestr(n, d)\n"
        "with tarfile.open('long.tar', 'w', format=tarfile.PAX_FORMAT) as tf:\n"
        "    for n, d in entries:\n"
        "        i = tarfile.TarInfo(n); i.size = len(d); tf.addfile(i, io.BytesIO(d))\n";
    ASSERT_EQ(RunProgram({"python3", "-c", make}, t.path().string()).exitCode, 0);
    const std::string tooLong = OutputErrorText(ENAMETOOLONG);
    struct Case {
        const char* archive;
        int threads;
    };
    for (const Case& c : {Case{"long.zip", 1}, Case{"long.zip", 0}, Case{"long.tar", 1}}) {
        SCOPED_TRACE(std::string(c.archive) + " threads " + std::to_string(c.threads));
        const fs::path out = t / ("out" + std::to_string(c.threads) + c.archive);
        const ExtractRun run = ExtractThroughReader(t / c.archive, out, [&](TDecompressClass& r, ExtractRun&) {
            r.DecodeThreads = c.threads;
        });
        EXPECT_FALSE(run.Has(E_CRC)) << run.All();
        EXPECT_FALSE(run.Has(E_WRITE)) << run.All();
        ASSERT_EQ(run.codes.size(), 2u) << run.All();
        for (const std::string& text : run.texts) EXPECT_NE(text.find(tooLong), std::string::npos) << text;
        EXPECT_EQ(ReadFile(out / "ok.txt"), "ok");
    }
    EXPECT_NE(tooLong.find("слишком длинны для файловой системы"), std::string::npos) << tooLong;
}

// A FIFO (and a socket) is never opened to look for an archive: recognition, the later-volume
// test, the lister, a reader and the driver answer at once, saying that it is not a regular file.
TEST(EntriesOnDisk, AFifoOrSocketIsNeverOpenedAsAnArchive) {
    TempDir t;
    FifoWatch fifo(t / "pipe.cab");
    ASSERT_TRUE(fifo.Made());
    const std::string pipe = (t / "pipe.cab").string();
    EXPECT_EQ(RecogniseArchive(pipe), atNA);
    EXPECT_FALSE(IsLaterVolume(pipe));
    TRuzOV lister;
    std::vector<std::string> listed;
    lister.OnError = [&](TObject*, const std::string& f, const std::string& x, const std::string&, int code) {
        listed.push_back(std::to_string(code) + " " + f + " " + x);
    };
    lister.OnRead = [](TObject*, int64_t, int) {};
    lister.SetArchiveFile(pipe);
    EXPECT_FALSE(lister.Activate());
    const std::string reason = vexlo::platform::NotRegularFileText(vexlo::platform::SpecialFile::Fifo);
    EXPECT_EQ(listed, std::vector<std::string>{"25235 " + pipe + " " + reason});
    const ExtractRun run = ExtractThroughReader(pipe, t / "out", [](TDecompressClass&, ExtractRun&) {});
    EXPECT_EQ(run.codes, std::vector<int>{-1}) << "no reader for what is no archive";
    const auto driver = RunProgram({ArcBinary().string(), "list", pipe});
    EXPECT_EQ(driver.exitCode, 1);
    EXPECT_NE(driver.err.find(ArcSaysIt([] { return vexlo::platform::NotRegularFileText(vexlo::platform::SpecialFile::Fifo); })),
              std::string::npos)
        << driver.err;
    EXPECT_EQ(fifo.Opens(), 0);
    EXPECT_EQ(reason, "это не обычный файл (именованный канал (FIFO))");

    const fs::path socketPath = t / "sock.zip";
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(RecogniseArchive(socketPath.string()), atNA);
    EXPECT_EQ(vexlo::platform::SpecialFileAt(socketPath.string()), vexlo::platform::SpecialFile::Socket);
    ::close(s);
}
