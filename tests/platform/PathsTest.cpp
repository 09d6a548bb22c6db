#include "platform/Paths.h"

#include <gtest/gtest.h>

namespace vp = vexlo::platform;

TEST(Paths, LocationKinds) {
    struct Case { const char* loc; bool fs, net, arc, ftp, sys; };
    const Case cases[] = {
        {"/", true, false, false, false, false},
        {"/home/u/", true, false, false, false, false},
        {"//", true, true, false, false, false},
        {"//server/share/", true, true, false, false, false},
        {"Архив:/tmp/a.zip", false, false, true, false, false},
        {"Ар", false, false, true, false, false},
        {"Аp", false, false, false, false, false},  // Latin "p": not an archive
        {"ftp://host", false, false, false, true, false},
        {"Системные папки", false, false, false, false, true},
        {"СИСТЕМНЫЕ ПАПКИ\\Рабочий стол", false, false, false, false, true},
        {"системные папки", false, false, false, false, true},
        {"Системные", false, false, false, false, false},
        {"пф/", false, false, false, false, false},
        {"", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vp::IsFileSystemPath(c.loc), c.fs) << c.loc;
        EXPECT_EQ(vp::IsNetworkPath(c.loc), c.net) << c.loc;
        EXPECT_EQ(vp::IsArchivePath(c.loc), c.arc) << c.loc;
        EXPECT_EQ(vp::IsFtpPath(c.loc), c.ftp) << c.loc;
        EXPECT_EQ(vp::IsSystemFoldersPath(c.loc), c.sys) << c.loc;
    }
}

TEST(Paths, ParentFolder) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {"/a/b/", "/a"}, {"/a/", "/"}, {"/", ""}, {"", ""}, {"/a", ""},  // two characters: none
        {"/ab", "/"}, {"/a/bc", "/a"}, {"/папка/файл/", "/папка"}, {"/п/", "/"},
        {"/a/б", "/"},  // counts characters: "б" is one, so this is "/a" + one character
        {"//server/", "//"}, {"//server/share/", "//server"},
        {"Архив:/tmp/a.zip", "Архив:/tmp"},
    };
    for (const Case& c : cases) EXPECT_EQ(vp::ParentFolder(c.in), c.out) << c.in;
}

TEST(Paths, SlashesAndNames) {
    EXPECT_EQ(vp::IncludeTrailingSlash("/a"), "/a/");
    EXPECT_EQ(vp::IncludeTrailingSlash("/a/"), "/a/");
    EXPECT_EQ(vp::IncludeTrailingSlash(""), "");
    EXPECT_EQ(vp::ExcludeTrailingSlash("/a/"), "/a");
    EXPECT_EQ(vp::ExcludeTrailingSlash("/"), "/");
    EXPECT_EQ(vp::BaseName("/a/b/"), "b");
    EXPECT_EQ(vp::BaseName("/a/b"), "b");
    EXPECT_EQ(vp::BaseName("/"), "");
    EXPECT_EQ(vp::JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(vp::JoinPath("/a/", "/b"), "/a/b");
    EXPECT_TRUE(vp::EqualsIgnoreCase("ПаРаМ", "парам"));
    EXPECT_TRUE(vp::EqualsIgnoreCase("Ёлка", "ёЛКА"));
    EXPECT_FALSE(vp::EqualsIgnoreCase("Param", "Para"));
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(vp::IsValidEntryName(bad)) << bad;
    EXPECT_FALSE(vp::IsValidEntryName(std::string_view("x\0y", 3)));
    EXPECT_TRUE(vp::IsValidEntryName("...")); 
    EXPECT_TRUE(vp::IsValidEntryName(".hidden"));
}

TEST(Paths, LocationKindOf) {
    using K = vp::TLocationKind;
    struct Case { const char* loc; K kind; };
    const Case cases[] = {
        {"/home/u/", K::lkFileSystem},  {"//", K::lkNetwork},           {"//srv/share/", K::lkNetwork},
        {"Архив:/a.zip", K::lkArchive}, {"ftp://host", K::lkFtp},        {"Системные папки", K::lkSystemFolders},
        {"пф/", K::lkFoundFiles},       {"пф/x", K::lkUnknown},          {"/data/vexlo/RECENT/", K::lkTempPanel},
        {"/data/vexlo/RECENT/sub/", K::lkTempPanel}, {"/data/vexlo/RECENTX/", K::lkFileSystem},
        {"/data/vexlo/RECENT", K::lkTempPanel},
    };
    for (const Case& c : cases) EXPECT_EQ(vp::LocationKindOf(c.loc, "/data/vexlo/RECENT/"), c.kind) << c.loc;
    EXPECT_EQ(vp::ArchiveOfPath("Архив:/tmp/a b.zip"), "/tmp/a b.zip");
    EXPECT_TRUE(vp::IsUnreadableUnc("//server"));
    EXPECT_FALSE(vp::IsUnreadableUnc("/server"));
}
