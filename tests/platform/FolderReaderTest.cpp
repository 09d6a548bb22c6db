#include "platform/FolderReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "support/TestSupport.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

// find is the oracle for names, kinds and sizes of what one folder holds.
TEST(FolderReader, AgreesWithFind) {
    VEXLO_REQUIRE_TOOL("find");
    TempDir dir;
    fs::path f = dir / "f";
    fs::create_directories(f / "sub");
    WriteFile(f / "a.txt", "hello");
    WriteFile(f / ".hidden", std::string(1000, 'h'));
    WriteFile(f / "Папка файл", "x");
    WriteFile(f / std::string("cp1251-\xCF\xE0"), "yy");  // not UTF-8: bytes kept as they are
    fs::create_symlink("a.txt", f / "link-to-file");
    fs::create_directory_symlink("sub", f / "link-to-dir");
    fs::create_symlink("missing", f / "broken");

    std::vector<vp::FolderEntry> entries;
    ASSERT_EQ(vp::ReadFolder(f.string(), entries), 0);

    // %f name, %y own type, %Y type after following links, %s own size
    RunResult r = RunProgram({"find", f.string(), "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\t%y\\t%Y\\n"});
    ASSERT_EQ(r.exitCode, 0);
    std::map<std::string, std::string> want;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        want[line.substr(0, tab)] = line.substr(tab + 1);
    }
    ASSERT_EQ(entries.size(), want.size());
    for (const auto& e : entries) {
        ASSERT_TRUE(want.count(e.name)) << e.name;
        std::string types = want[e.name];
        EXPECT_EQ(e.isSymlink, types[0] == 'l') << e.name;
        EXPECT_EQ(e.isFolder, types[2] == 'd') << e.name;
        EXPECT_EQ(bool(e.attributes & vp::faDirectory), e.isFolder) << e.name;
        EXPECT_EQ(bool(e.attributes & vp::faHidden), e.name[0] == '.') << e.name;
    }
    auto find = [&](const std::string& n) {
        for (auto& e : entries)
            if (e.name == n) return e;
        return vp::FolderEntry{};
    };
    EXPECT_EQ(find("a.txt").size, 5u);
    EXPECT_EQ(find(".hidden").size, 1000u);
    EXPECT_EQ(find("link-to-file").size, 5u);   // the target's size
    EXPECT_EQ(find("link-to-dir").size, 0u);
    EXPECT_FALSE(find("broken").isFolder);

    EXPECT_EQ(vp::ReadFolder((dir / "missing").string(), entries), ENOENT);
    EXPECT_EQ(vp::ReadFolder((f / "a.txt").string(), entries), ENOTDIR);
}

TEST(FolderReader, StopsWhenAsked) {
    TempDir dir;
    for (int i = 0; i < 10; ++i) WriteFile(dir / std::to_string(i), "");
    int seen = 0;
    EXPECT_EQ(vp::ReadFolder(dir.path().string(), [&](vp::FolderEntry&&) { return ++seen < 3; }), 0);
    EXPECT_EQ(seen, 3);
}

// A folder of many blocks of entries (read by several threads): every entry once, in the order
// find lists them (the directory's own order), with the facts of its own kind.
TEST(FolderReader, BigFolderAgreesWithFindInDirectoryOrder) {
    VEXLO_REQUIRE_TOOL("find");
    TempDir dir;
    const fs::path f = dir / "big";
    fs::create_directories(f);
    for (int i = 0; i < 10000; ++i) {
        const std::string name = "e" + std::to_string(i);
        if (i % 11 == 0) fs::create_directory(f / name);
        else if (i % 7 == 0) fs::create_symlink("e1", f / name);
        else WriteFile(f / name, std::string(size_t(i % 97), 'x'));
    }
    std::vector<vp::FolderEntry> entries;
    ASSERT_EQ(vp::ReadFolder(f.string(), entries), 0);
    // %f name, %y own type, %Y type after following links, %s own size
    RunResult r = RunProgram({"find", f.string(), "-mindepth", "1", "-maxdepth", "1", "-printf", "%f\\t%y%Y\\t%s\\n"});
    ASSERT_EQ(r.exitCode, 0);
    std::string ours;
    for (const auto& e : entries) {
        const uint64_t ownSize = e.isSymlink ? e.stat.size : e.isFolder ? e.stat.size : e.size;
        ours += e.name + '\t' + (e.isSymlink ? 'l' : e.isFolder ? 'd' : 'f') + (e.isFolder ? 'd' : 'f') + '\t' +
                std::to_string(ownSize) + '\n';
        if (!e.isFolder && e.isSymlink) {
            EXPECT_EQ(e.size, 1u) << e.name;  // the target's size ("e1": 1 byte)
        }
    }
    EXPECT_EQ(entries.size(), 10000u);
    EXPECT_TRUE(ours == r.out) << "ours " << ours.size() << " bytes, find " << r.out.size() << " bytes differ";
}
