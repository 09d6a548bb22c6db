// ACE archives through the unace program: a stored ACE 1.0 archive made here (entries without
// data, which unace 1.2 checks as "CRC OK"), listed by the lister and extracted through the tool
// into a private folder; hostile names; the missing tool.
#include "archive/core/zivRegister.h"
#include "archive/core/zivRuzOV.h"
#include "archive/formats/ace/zivUnACE.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "support/TestSupport.h"

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

void Put16(std::string& b, uint32_t v) {
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}
void Put32(std::string& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// A header: its check value (the low half of the CRC-32 register, not inverted, over the bytes
// after the size field), its size, then the body.
std::string AceHeader(const std::string& body) {
    const uint32_t reg = ~uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    std::string h;
    Put16(h, reg & 0xFFFF);
    Put16(h, uint32_t(body.size()));
    return h + body;
}

struct AceItem {
    std::string name;
    uint32_t attr = 0x20;
};

// A stored ACE 1.0 archive of entries without data.
std::string MakeAce(const std::vector<AceItem>& items) {
    std::string main;
    main += char(0);   // main header
    Put16(main, 0);
    main += "**ACE**";
    main += char(10);  // version to extract
    main += char(10);  // version of the creator
    main += char(0);   // host: MS-DOS
    main += char(0);   // volume
    Put32(main, 0);
    main += std::string(8, '\0');
    main += char(0);   // no AV string
    std::string out = AceHeader(main);
    for (const auto& it : items) {
        std::string f;
        f += char(1);  // file header
        Put16(f, 0);
        Put32(f, 0);   // packed
        Put32(f, 0);   // unpacked
        Put32(f, (45u << 25) | (6u << 21) | (15u << 16) | (12u << 11));
        Put32(f, it.attr);
        Put32(f, 0xFFFFFFFFu);   // CRC register of no data
        f += std::string(2, '\0');   // stored
        Put16(f, 0);
        Put16(f, 0);
        Put16(f, uint32_t(it.name.size()));
        f += it.name;
        out += AceHeader(f);
    }
    return out;
}

}  // namespace

TEST(AceReader, StoredArchiveListsAndExtractsThroughUnace) {
    VEXLO_REQUIRE_TOOL("unace");
    TempDir t;
    WriteFile(t / "x.ace", MakeAce({{"hello.txt"}, {"dir\\sub.txt"}}));
    ASSERT_EQ(RecogniseArchive((t / "x.ace").string()), atAce);
    // unace itself agrees the archive is sound.
    auto peer = RunProgram({"unace", "t", (t / "x.ace").string()});
    ASSERT_NE(peer.out.find("CRC OK"), std::string::npos) << peer.out;

    TRuzOV l;
    std::vector<std::string> names;
    l.OnRead = [&](TObject*, int64_t, int) { names.push_back(l.FileName); };
    l.FileSpec = {"*.*"};
    l.SetArchiveFile((t / "x.ace").string());
    ASSERT_TRUE(l.Activate());
    EXPECT_EQ(names, (std::vector<std::string>{"hello.txt", "dir/sub.txt"}));

    auto r = CreateReader(atAce);
    ASSERT_TRUE(r);
    std::vector<int> codes;
    std::vector<std::pair<std::string, bool>> ends;
    r->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
    r->OnEnd = [&](TObject*, const std::string& n, bool pass) { ends.emplace_back(n, pass); };
    r->SetArchiveFile((t / "x.ace").string());
    r->SetExtractDir((t / "out").string());
    r->FileSpec = {"*"};
    EXPECT_EQ(r->Extract(), 2);
    EXPECT_TRUE(codes.empty());
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[0].second && ends[1].second);
    EXPECT_TRUE(fs::is_regular_file(t / "out" / "hello.txt"));
    EXPECT_TRUE(fs::is_regular_file(t / "out" / "dir" / "sub.txt"));
    // The tool's private folder is gone; nothing of it is in the target.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(t / "out"), {}), 3);
}

TEST(AceReader, HostileNamesNeverLeaveTheTarget) {
    VEXLO_REQUIRE_TOOL("unace");
    TempDir t;
    fs::create_directories(t / "in");
    WriteFile(t / "in" / "h.ace", MakeAce({{"ok.txt"}, {"..\\..\\..\\evil1.txt"}}));
    auto r = CreateReader(atAce);
    std::vector<int> codes;
    r->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
    r->SetArchiveFile((t / "in" / "h.ace").string());
    r->SetExtractDir((t / "out" / "target").string());
    r->FileSpec = {"*"};
    r->Extract();
    for (auto& e : fs::recursive_directory_iterator(t.path())) {
        const std::string rel = fs::relative(e.path(), t.path()).string();
        EXPECT_TRUE(rel.rfind("in", 0) == 0 || rel.rfind("out", 0) == 0) << rel;
        if (rel.rfind("out/", 0) == 0) EXPECT_EQ(rel.rfind("out/target", 0), 0u) << rel;
    }
    EXPECT_TRUE(fs::exists(t / "out" / "target" / "ok.txt"));
    EXPECT_FALSE(codes.empty());

    // Rooted names: the archive is not handed to the tool.
    WriteFile(t / "in" / "r.ace", MakeAce({{"\\etc\\evil2.txt"}}));
    codes.clear();
    auto r2 = CreateReader(atAce);
    r2->OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
    r2->SetArchiveFile((t / "in" / "r.ace").string());
    r2->SetExtractDir((t / "out" / "r").string());
    r2->FileSpec = {"*"};
    EXPECT_EQ(r2->Extract(), 0);
    EXPECT_EQ(codes, std::vector<int>{E_INVALIDNAME});
}

TEST(AceReader, MissingToolGivesItsError) {
    TempDir t;
    WriteFile(t / "x.ace", MakeAce({{"a.txt"}}));
    auto r = CreateReaderAs<TUnACE>(atAce);
    ASSERT_TRUE(r);
    r->Program = "unace-not-installed-here";
    std::vector<int> codes;
    std::string text;
    r->OnError = [&](TObject*, const std::string&, const std::string& x, const std::string&, int c) {
        codes.push_back(c);
        text = x;
    };
    r->SetArchiveFile((t / "x.ace").string());
    r->SetExtractDir((t / "out").string());
    r->FileSpec = {"*"};
    EXPECT_EQ(r->Extract(), 0);
    EXPECT_EQ(codes, std::vector<int>{25103});
    EXPECT_EQ(std::string(ErrorText(25103)).rfind("unace not found", 0), 0u);
    EXPECT_NE(text.find("unace"), std::string::npos);
    EXPECT_FALSE(fs::exists(t / "out" / "a.txt"));
}
