// A listed file whose place is taken between the scan and its packing: the packer opens only what
// the scan saw (the same regular file; through a link only when it was found through one), and
// leaves anything else out, named as the FIFOs and devices the scan meets are. A link that the
// scan found and that still leads to the same file is packed as that file, as ever.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "WriterFixture.h"
#include "archive/core/zivCompBase.h"
#include "archive/core/zivConsts.h"
#include "archive/core/zivRegister.h"

namespace swapped_sources_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::writer;

namespace {

// The files of an extraction, by name, with their contents.
std::vector<std::pair<std::string, std::string>> Extracted(const fs::path& archive, const fs::path& out) {
    const RunResult x = Arc({"extract", archive.string(), out.string()}, archive.parent_path());
    EXPECT_EQ(x.exitCode, 0) << x.err;
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : FilesBelow(out)) files.emplace_back(name, ReadFile(out / name));
    return files;
}

}  // namespace

TEST(SwappedSources, WhatTookAListedFilesPlaceIsLeftOutAndNamed) {
    struct Case {
        const char* name;
        bool listedAsLink;                          // b.txt is a link to t1 when the scan sees it
        std::function<void(const fs::path&)> swap;  // what happens to b.txt before it is packed
        const char* warning;                        // "" when b.txt is packed (with t1's bytes)
    } cases[] = {
        {"a link to a private file", false,
         [](const fs::path& d) {
             fs::remove(d / "src/b.txt");
             fs::create_symlink(d / "secret", d / "src/b.txt");
         },
         "a symbolic link took the file's place since it was listed: it is not packed"},
        {"a FIFO", false,
         [](const fs::path& d) {
             fs::remove(d / "src/b.txt");
             ASSERT_EQ(::mkfifo((d / "src/b.txt").c_str(), 0600), 0);
         },
         "a FIFO is not packed"},
        {"a link to a FIFO", false,
         [](const fs::path& d) {
             ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
             fs::remove(d / "src/b.txt");
             fs::create_symlink(d / "pipe", d / "src/b.txt");
         },
         "a symbolic link took the file's place since it was listed: it is not packed"},
        {"a link to a device", false,
         [](const fs::path& d) {
             fs::remove(d / "src/b.txt");
             fs::create_symlink("/dev/zero", d / "src/b.txt");
         },
         "a symbolic link took the file's place since it was listed: it is not packed"},
        {"another file renamed over it", false,
         [](const fs::path& d) {
             WriteFile(d / "other", "other bytes\n");
             fs::rename(d / "other", d / "src/b.txt");
         },
         "another file took the file's place since it was listed: it is not packed"},
        {"a listed link made to lead elsewhere", true,
         [](const fs::path& d) {
             fs::remove(d / "src/b.txt");
             fs::create_symlink(d / "secret", d / "src/b.txt");
         },
         "the link leads to another file than when it was listed: it is not packed"},
        {"a listed link left as it is", true, [](const fs::path&) {}, ""},
    };
    const std::pair<TArcType, const char*> kinds[] = {{atZip, "s.zip"}, {atTar, "s.tar"}, {atLzh, "s.lzh"}};
    for (const auto& [kind, archive] : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(archive) + ": " + c.name);
            TempDir t;
            fs::create_directories(t / "src");
            WriteFile(t / "secret", "private bytes\n");
            ::chmod((t / "secret").c_str(), 0600);
            WriteFile(t / "t1", "the linked file\n");
            WriteFile(t / "src/a.txt", "alpha\n");
            if (c.listedAsLink) fs::create_symlink(t / "t1", t / "src/b.txt");
            else WriteFile(t / "src/b.txt", "bravo\n");
            WriteFile(t / "src/c.txt", "charlie\n");
            const std::string expectedB = c.listedAsLink ? "the linked file\n" : "bravo\n";

            auto w = CreateWriter(kind);
            ASSERT_TRUE(w);
            w->SetArchiveFile((t / archive).string());
            w->StoredDirNames = sdNone;
            w->FileSpec = {(t / "src/*").string()};
            std::vector<std::string> warned, errors;
            w->OnWarning = [&](TObject*, const std::string& file, const std::string& why) {
                warned.push_back(file + ": " + why);
            };
            w->OnError = [&](TObject*, const std::string& f, const std::string& x, const std::string&, int code) {
                errors.push_back(std::to_string(code) + " " + f + ": " + x);
            };
            bool swapped = false;
            w->OnBegin = [&](TObject*, const std::string& name, int, bool&) {
                if (swapped || name != "b.txt") return;
                swapped = true;
                c.swap(t.path());
            };
            const int packed = w->Compress();
            w.reset();
            EXPECT_TRUE(swapped);
            EXPECT_TRUE(errors.empty()) << errors.front();
            std::vector<std::pair<std::string, std::string>> expected{{"a.txt", "alpha\n"}, {"c.txt", "charlie\n"}};
            if (*c.warning) {
                EXPECT_EQ(packed, 2);
                EXPECT_EQ(warned, std::vector<std::string>{(t / "src/b.txt").string() + ": " + c.warning});
            } else {
                EXPECT_EQ(packed, 3);
                EXPECT_TRUE(warned.empty()) << warned.front();
                expected.insert(expected.begin() + 1, {"b.txt", expectedB});
            }
            EXPECT_EQ(Extracted(t / archive, t / "out"), expected);
        }
    }
}

}  // namespace
}  // namespace swapped_sources_test
