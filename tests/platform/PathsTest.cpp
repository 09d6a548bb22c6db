#include "platform/Paths.h"

#include <gtest/gtest.h>

namespace vp = vexlo::platform;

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

