// A file written in place (the same size, other bytes) or grown while a writer reads it is never
// stored part old, part new, nor cut at its first size: its packing fails as a read of that file,
// named with the reason, and the archive keeps its other entries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "WriterFixture.h"
#include "archive/core/zivCompBase.h"
#include "archive/core/zivConsts.h"
#include "archive/core/zivRegister.h"

namespace written_while_packed_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

// Bytes that differ from place to place, so that a mix of two versions shows.
std::string Pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
    return s;
}

// Another program writes the whole file again in place (no truncation, so the reader's descriptor
// sees the new bytes), dated nanoseconds apart within the same second.
void WriteInPlace(const fs::path& file, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_nsec = (before.st_mtim.tv_nsec + 1) % 1000000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(WrittenWhilePacked, TheFileFailsAsAReadAndTheOtherEntriesStay) {
    struct Case {
        const char* name;
        TArcType kind;
        const char* archive;
    } cases[] = {
        {"tar", atTar, "a.tar"},
        {"cab", atCab, "a.cab"},
        {"zip", atZip, "a.zip"},
        {"zip, the file grows", atZip, "b.zip"},
        {"tar, the file grows", atTar, "b.tar"},
    };
    const size_t kBig = 3 << 20;   // read in many pieces, with progress between them
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        fs::create_directories(t / "w");
        WriteFile(t / "w/keep.txt", "kept entry\n");
        const bool grows = std::string(c.name).find("grows") != std::string::npos;
        const std::string first = Pattern(kBig, 1), second = Pattern(grows ? kBig + 70000 : kBig, 7);
        WriteFile(t / "w/big.bin", first);
        const std::string archive = (t / c.archive).string();
        auto writer = [&](const std::string& mask) {
            auto w = CreateWriter(c.kind);
            w->SetArchiveFile(archive);
            w->StoredDirNames = sdNone;
            w->FileSpec = {(t / "w" / mask).string()};
            return w;
        };
        ASSERT_EQ(writer("keep.txt")->Compress(), 1);

        auto w = writer("big.bin");
        std::vector<std::pair<int, std::string>> errors;
        w->OnError = [&](TObject*, const std::string& file, const std::string& detail, const std::string&, int code) {
            errors.emplace_back(code, file + ": " + detail);
        };
        bool written = false;
        w->OnProgress = [&](TObject*, uint8_t byFile, uint8_t) {
            if (written || byFile == 0 || byFile >= 100) return;
            written = true;   // part of the file is read: the rest is read after this write
            WriteInPlace(t / "w/big.bin", second);
        };
        w->Compress();
        ASSERT_TRUE(written) << "the file was read in one piece";
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, E_READ);
        EXPECT_NE(errors[0].second.find("big.bin"), std::string::npos) << errors[0].second;
        EXPECT_NE(errors[0].second.find("the file changed while it was packed"), std::string::npos) << errors[0].second;

        // The archive still holds its other entry, whole; the changed file is in it entirely as one
        // version or not at all.
        const fs::path out = t / "out";
        const auto r = Arc({"extract", archive, out.string()}, t.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFile(out / "keep.txt"), "kept entry\n");
        if (fs::exists(out / "big.bin")) {
            const std::string got = ReadFile(out / "big.bin");
            EXPECT_TRUE(got == first || got == second) << "big.bin is a mix: " << got.size() << " bytes";
        }
        EXPECT_TRUE(ReadFile(t / "w/big.bin") == second);
    }
}

}  // namespace

}  // namespace
}  // namespace written_while_packed_test
