// A disk of the set being written, offered again at a later disk's prompt (in the drive, or as the
// folder named for it), is refused before its archive file could be questioned or replaced: every
// volume written stays, and the set reads back whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivUnZIP.h"
#include "archive/formats/zip/zivZip.h"
#include "platform/RemovableMedia.h"
#include "support/TestSupport.h"

namespace span_same_set_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;
namespace vp = vexlo::platform;

namespace {

constexpr int64_t kFloppy = 1457664;

std::string Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = char(rng());
    return s;
}

struct Installed {
    explicit Installed(vp::FolderDisks* m) { vp::InstallMedia(m); }
    ~Installed() { vp::InstallMedia(nullptr); }
};

}  // namespace

// Three disks' worth of data. At each prompt the answer is given by `offer` (the disk number to put
// in the drive, or to name as the disk's folder); the overwrite question, if it ever came, would be
// answered "Да". Asked in the drive and by folder, for the disk just written and for disk 1 at the
// prompt for disk 3.
TEST(SpanningSameSet, ADiskOfTheSetOfferedAgainIsRefusedBeforeAnyQuestion) {
    struct Case {
        const char* what;
        bool byFolder;
        std::vector<int> offers;   // the disk offered at each prompt in turn
        std::vector<std::string> prompts;
    };
    const std::vector<Case> cases = {
        {"disk 1 again in the drive at prompt 2", false, {1, 1, 2, 3}, {"1", "2", "2", "3"}},
        {"disk 1 again as a folder at prompt 2", true, {1, 1, 2, 3}, {"1", "2", "2", "3"}},
        {"disk 1 again as a folder at prompt 3", true, {1, 2, 1, 3}, {"1", "2", "3", "3"}},
        {"disk 2 again in the drive at prompt 3", false, {1, 2, 2, 3}, {"1", "2", "3", "3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        fs::create_directories(t / "src");
        WriteFile(t / "src" / "one.bin", Random(1600000, 1));
        WriteFile(t / "src" / "two.bin", Random(1500000, 2));
        vp::FolderDisks media;
        std::vector<fs::path> disks;
        for (int i = 1; i <= 3; ++i) {
            disks.push_back(t / ("disk" + std::to_string(i)));
            fs::create_directories(disks.back());
            media.AddDisk(disks.back().string(), kFloppy, 0xC0DE0000u + uint32_t(i));
        }
        media.SetDrive((t / "A").string());
        media.Insert(disks[0].string());
        Installed installed(&media);

        auto w = CreateWriterAs<TZip>(atZip);
        w->SetArchiveFile((t / "A" / "set.zip").string());
        w->StoredDirNames = sdExplorer_UserDefineDefaultDir;
        w->DefaultDir = (t / "src").string();
        w->FileSpec = {(t / "src" / "*.*").string()};
        std::vector<int> codes;
        std::vector<std::string> prompts, replaceQuestions;
        w->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
            codes.push_back(code);
        };
        TZip* zp = w.get();
        w->OnInsertDisk = [&](TObject*, const std::string& n, bool& cancel) {
            const size_t i = prompts.size();
            prompts.push_back(n);
            cancel = i >= c.offers.size();
            if (cancel) return;
            const fs::path disk = disks[size_t(c.offers[i] - 1)];
            if (c.byFolder) zp->DiskFolder = disk.string();
            else media.Insert(disk.string());
        };
        w->OnDiskSpanFileExists = [&](TObject*, const std::string& file, TDateTime, TOverwriteMode& m) {
            replaceQuestions.push_back(file);
            m = omOverwrite;
        };
        const int packed = w->Compress();
        EXPECT_EQ(packed, 2);
        EXPECT_TRUE(codes.empty()) << ::testing::PrintToString(codes);
        EXPECT_EQ(prompts, c.prompts);
        EXPECT_TRUE(replaceQuestions.empty()) << ::testing::PrintToString(replaceQuestions);
        EXPECT_EQ(w->DisksWritten, 3);
        // Every volume is there; copied to a split set they read back byte for byte.
        for (const fs::path& d : disks) ASSERT_TRUE(fs::exists(d / "set.zip")) << d;
        fs::create_directories(t / "split");
        fs::copy_file(disks[0] / "set.zip", t / "split" / "set.z01");
        fs::copy_file(disks[1] / "set.zip", t / "split" / "set.z02");
        fs::copy_file(disks[2] / "set.zip", t / "split" / "set.zip");
        vp::InstallMedia(nullptr);
        auto r = CreateReaderAs<TUnZip>(RecogniseArchive((t / "split" / "set.zip").string()));
        ASSERT_TRUE(r);
        r->SetArchiveFile((t / "split" / "set.zip").string());
        r->SetExtractDir((t / "out").string());
        r->CreateStoredDirs = true;
        r->FileSpec = {"*"};
        r->OnNextVolume = [](TObject*, std::string&, int, bool exists, bool& cancel) { cancel = !exists; };
        std::vector<int> readCodes;
        r->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
            readCodes.push_back(code);
        };
        EXPECT_EQ(r->Extract(), 2);
        EXPECT_TRUE(readCodes.empty()) << ::testing::PrintToString(readCodes);
        EXPECT_TRUE(ReadFile(t / "out" / "one.bin") == ReadFile(t / "src" / "one.bin"));
        EXPECT_TRUE(ReadFile(t / "out" / "two.bin") == ReadFile(t / "src" / "two.bin"));
    }
}

}  // namespace
}  // namespace span_same_set_test
