// Read errors of the old archive while it is updated (a bad block, made by the fault library
// preloaded into vexlo-arc): adding to it or deleting from it fails with the read error (the
// system's reason) and leaves the old archive byte for byte as it was; it is never replaced by
// an archive that lost the entries behind the bad block.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "WriterFixture.h"
#include "platform/SystemErrors.h"

namespace update_read_errors_test {
namespace {

using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

#ifdef VEXLO_IO_FAULTS_LIBRARY
const char* const kFaults = VEXLO_IO_FAULTS_LIBRARY;
#else
const char* const kFaults = "";
#endif

// vexlo-arc speaks English: a reason as it says it.
std::string ArcSaysIt(const std::function<std::string()>& text) {
    const bool was = vexlo::platform::MessagesEnglish();
    vexlo::platform::SetMessagesEnglish(true);
    std::string said = text();
    vexlo::platform::SetMessagesEnglish(was);
    return said;
}

}  // namespace

TEST(UpdateReadErrors, ABadBlockInTheOldArchiveFailsTheUpdateAndKeepsIt) {
    if (!*kFaults || !fs::exists(kFaults)) GTEST_SKIP() << "the fault library is not built";
    TempDir t;
    const fs::path src = t / "src";
    fs::create_directories(src);
    for (int i = 0; i < 8; ++i) WriteFile(src / ("f" + std::to_string(i) + ".bin"), Noise(3000 + 500 * i, uint32_t(i + 1)));
    WriteFile(t / "new.txt", "a file added later\n");
    const std::string reason = ArcSaysIt([] { return vexlo::platform::SystemErrorText(EIO); });
    for (const char* kind : {"u.zip", "u.tar", "u.lzh", "u.bh", "u.cab"}) {
        SCOPED_TRACE(kind);
        // Entries are not deleted from a cabinet (it is rebuilt whole): only adds there.
        const bool deletes = std::string(kind) != "u.cab";
        const fs::path arc = t / kind, saved = t / (std::string("saved-") + kind);
        fs::remove(arc);
        ASSERT_EQ(Arc({"add", kind, "src"}, t.path()).exitCode, 0);
        fs::copy_file(arc, saved, fs::copy_options::overwrite_existing);
        const std::string before = FileSizeAndHash(arc);
        const uint64_t size = fs::file_size(arc);
        int failed = 0;
        // The first header, entries' data in the middle, and the end (a ZIP's directory).
        for (const uint64_t at : {uint64_t(8), size / 3, size * 2 / 3, size - 40}) {
            for (const bool add : {true, false}) {
                if (!add && !deletes) continue;
                SCOPED_TRACE(std::string(add ? "add" : "delete") + " at " + std::to_string(at));
                std::vector<std::string> argv{ArcBinary().string(), add ? "add" : "delete", arc.string()};
                argv.push_back(add ? (t / "new.txt").string() : "src/f7.bin");
                const RunResult r = RunProgram(argv, t.path().string(),
                                               {std::string("LD_PRELOAD=") + kFaults,
                                                "VEXLO_FAIL_READ=" + arc.string() + ":" + std::to_string(at) + ":" +
                                                    std::to_string(at + 16)});
                if (r.exitCode == 0) {
                    // The block was never needed (padding after a tar's end, the data of the entry
                    // deleted): the new archive is whole.
                    const RunResult test = Arc({"test", kind}, t.path());
                    EXPECT_EQ(test.exitCode, 0) << test.err;
                    const RunResult list = Arc({"list", kind}, t.path());
                    EXPECT_NE(list.out.find(add ? "src/f7.bin" : "src/f6.bin"), std::string::npos) << list.out;
                    EXPECT_NE(list.out.find("src/f0.bin"), std::string::npos) << list.out;
                    fs::copy_file(saved, arc, fs::copy_options::overwrite_existing);
                    continue;
                }
                ++failed;
                EXPECT_EQ(r.exitCode, 1) << r.err;
                EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
                EXPECT_EQ(r.err.find("25244"), std::string::npos) << r.err;   // no "invalid archive"
                EXPECT_EQ(FileSizeAndHash(arc), before);
            }
        }
        // An add reads every entry: only the places no update reads can pass.
        EXPECT_GE(failed, deletes ? 5 : 3);
        // Without the bad block the update works (the archive was fit to be updated).
        if (deletes) EXPECT_EQ(Arc({"delete", kind, "src/f7.bin"}, t.path()).exitCode, 0);
        else EXPECT_EQ(Arc({"add", kind, (t / "new.txt").string()}, t.path()).exitCode, 0);
        EXPECT_NE(FileSizeAndHash(arc), before);
    }
}

}  // namespace
}  // namespace update_read_errors_test
