// The ACE archives of tests/archive/ace-fixtures, made by the test encoder: they are what the
// encoder makes now, they decode through the reader to their plain files, and they cover what
// they are meant to. Damaged variants of the modes' streams are refused with a clear error.
//
// VEXLO_WRITE_ACE_FIXTURES=1 test_archive --gtest_filter=AceFixtures.StoredFilesAreTheEncodersOutput
// writes the folder again.
#include "archive/core/zivConsts.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/ace/AceDecoder.h"
#include "archive/formats/ace/zivUnACE.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "archive/ExtractRun.h"
#include "archive/ace/AceFixtures.h"
#include "support/TestSupport.h"

namespace ace_fixtures_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
using namespace vexlo::test::ace;
namespace fs = std::filesystem;

namespace {

fs::path FixtureDir() { return SourceDir() / "tests" / "archive" / "ace-fixtures"; }

std::string Stem(const std::string& archive) { return archive.substr(0, archive.rfind('.')); }

ExtractRun ExtractAll(const fs::path& archive, const fs::path& dir)
{
    return ExtractThroughReader(archive, dir, [](TDecompressClass&, ExtractRun&) {});
}

std::map<std::string, std::string> Tree(const fs::path& dir)
{
    std::map<std::string, std::string> got;
    if (fs::exists(dir))
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) got[fs::relative(e.path(), dir).string()] = ReadFile(e.path());
    return got;
}

}  // namespace

TEST(AceFixtures, StoredFilesAreTheEncodersOutput) {
    const std::vector<FixtureFile> files = FixtureFiles();
    if (const char* w = std::getenv("VEXLO_WRITE_ACE_FIXTURES"); w && *w) {
        fs::remove_all(FixtureDir());
        for (const FixtureFile& f : files) {
            fs::create_directories((FixtureDir() / f.path).parent_path());
            WriteFile(FixtureDir() / f.path, f.data);
        }
        WriteFile(FixtureDir() / "MANIFEST.txt", FixtureManifest(files));
    }
    EXPECT_EQ(ReadFile(FixtureDir() / "MANIFEST.txt"), FixtureManifest(files));
    std::set<std::string> want{"MANIFEST.txt"};
    for (const FixtureFile& f : files) {
        want.insert(f.path);
        EXPECT_EQ(FileSizeAndHash(FixtureDir() / f.path), SizeAndHash(f.data)) << f.path;
        if (!f.about.empty()) EXPECT_LE(f.data.size(), 16u * 1024) << f.path;
    }
    std::set<std::string> stored;
    for (auto& e : fs::recursive_directory_iterator(FixtureDir()))
        if (e.is_regular_file()) stored.insert(fs::relative(e.path(), FixtureDir()).string());
    EXPECT_EQ(stored, want);
}

// Each stored archive, extracted through the reader, gives its stored plain files.
TEST(AceFixtures, DecodeToTheirPlainContents) {
    int archives = 0;
    for (auto& e : fs::directory_iterator(FixtureDir())) {
        if (e.path().extension() != ".ace") continue;
        ++archives;
        SCOPED_TRACE(e.path().filename().string());
        TempDir t;
        const ExtractRun run = ExtractAll(e.path(), t / "out");
        EXPECT_TRUE(run.codes.empty()) << run.All();
        for (const auto& [n, pass] : run.ends) EXPECT_TRUE(pass) << n;
        const auto got = Tree(t / "out");
        auto want = Tree(FixtureDir() / e.path().stem());
        std::erase_if(want, [](const auto& f) { return f.first[0] == '#'; });   // comment texts
        ASSERT_EQ(got.size(), want.size());
        for (const auto& [name, data] : want) {
            ASSERT_TRUE(got.count(name)) << name;
            EXPECT_EQ(SizeAndHash(got.at(name)), SizeAndHash(data)) << name;
        }
    }
    EXPECT_EQ(archives, 11);
}

// The members hold what their descriptions promise.
TEST(AceFixtures, CoverTheModesCases) {
    std::map<std::string, PlanStats> s;
    for (const FixtureArchive& a : FixtureArchives())
        for (const FixtureMember& m : a.members) Plan(m.stretches, &s[Stem(a.name) + "/" + m.name]);
    for (const char* sound : {"sound3/mono8.raw", "sound4/mono16.raw", "sound5/stereo16le.raw", "sound6/stereo16be.raw"}) {
        SCOPED_TRACE(sound);
        EXPECT_GT(s[sound].runs, 3);
        EXPECT_GT(s[sound].thirdCode, 3);
        EXPECT_GT(s[sound].secondCode, 20);
    }
    for (int k = 0; k < 3; ++k) EXPECT_GT(s["pic/rgb.raw"].picKinds[k], 0) << k;
    EXPECT_EQ(s["exe/prog16.bin"].heldBack, 2);
    EXPECT_GT(s["exe/prog16.bin"].conversions, 100);
    EXPECT_EQ(s["exe/prog32.bin"].heldBack, 2);
    EXPECT_GT(s["mixed/mixed.bin"].matchesIntoModes, 1);
    EXPECT_EQ(s["codes/lone.txt"].matches, 0);
}

// Damage to the modes' streams: each is refused as damaged data, naming the member; nothing of
// the member is kept, and the decoder never writes more than the member's size.
TEST(AceModesDamage, RefusedWithAClearError) {
    const std::string snd = Sound8(1200, 40), pic = Picture(32, 12, 2, 41), rec = Records(800, 42), text = Text(300, 43);
    auto stretch = [](int mode, const std::string& plain) {
        Stretch s;
        s.mode = mode;
        s.plain = plain;
        return s;
    };
    auto picture = [&](int width, int planes, const std::string& plain) {
        Stretch s = stretch(7, plain);
        s.width = width;
        s.planes = planes;
        return s;
    };
    auto delta = [&](int d, int l, const std::string& plain) {
        Stretch s = stretch(1, plain);
        s.d = d;
        s.l = l;
        return s;
    };
    struct Case {
        const char* what;
        std::vector<Stretch> stretches;
        const char* why;           // in the message
        int64_t sizeChange = 0;    // added to the size field
        bool cutStream = false;    // the packed data ends at half its length
        int damageItem = 0;        // 1: a SOUND symbol becomes 289; 2: the instruction inside a DELTA block twice
    };
    std::vector<Case> cases;
    cases.push_back({"SOUND symbol 289", {stretch(3, snd)}, "sound symbol 289", 0, false, 1});
    {
        Stretch s = stretch(4, snd.substr(0, 1002));
        s.overLimit = true;
        cases.push_back({"SOUND with 2 bytes left and no instruction", {s}, "without the mode instruction"});
    }
    cases.push_back({"SOUND data cut", {stretch(0, text), stretch(5, snd)}, "ends inside", 0, true});
    {
        Stretch p = picture(32, 2, pic);
        p.writeWidth = 0;
        cases.push_back({"PIC width 0", {stretch(0, text), p}, "row width of 0"});
    }
    {
        Stretch p = picture(32, 2, pic);
        p.writePlanes = 0;
        cases.push_back({"PIC with no plane", {stretch(0, text), p}, "no planes"});
    }
    {
        Stretch p = picture(32, 2, pic);
        p.kinds = {1, 2, 3};
        cases.push_back({"PIC plane kind 3", {p}, "kind 3"});
    }
    cases.push_back({"PIC data cut", {picture(32, 2, pic)}, "ends inside", 0, true});
    {
        Stretch d = delta(4, 400, rec);
        d.writeD = 0;
        cases.push_back({"DELTA with D = 0", {stretch(0, text), d}, "impossible plane count"});
        d = delta(4, 400, rec);
        d.writeL = 401;
        cases.push_back({"DELTA with L not a multiple of D", {stretch(0, text), d}, "impossible plane count"});
        d = delta(4, 400, rec);
        d.instructionAt = 50;
        cases.push_back({"two instructions inside a DELTA block", {d, stretch(0, text)}, "two mode instructions", 0, false, 2});
        d = delta(4, 400, rec);
        d.matches = false;   // (a match would be cut first)
        cases.push_back({"DELTA block past the member's end", {stretch(0, text), d}, "DELTA block runs past", -30});
        cases.push_back({"DELTA data cut", {stretch(0, text), delta(4, 400, rec)}, "ends inside", 0, true});
    }
    {
        Stretch e = stretch(2, Code86(900, 44));
        cases.push_back({"EXE data cut", {e}, "ends inside", 0, true});
    }
    // Mode 8, signalled from LZ77, SOUND and PIC; the size field asks for more so it is read.
    cases.push_back({"mode 8 after LZ77", {stretch(0, text), stretch(8, "")}, "mode instruction", 10});
    cases.push_back({"mode 8 after SOUND", {stretch(3, snd), stretch(8, "")}, "names no mode", 10});
    cases.push_back({"mode 8 after PIC", {picture(32, 2, pic), stretch(8, "")}, "names no mode", 10});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Item> items = Plan(c.stretches);
        if (c.damageItem == 1) {
            for (size_t k = items.size() / 2; k < items.size(); ++k)
                if (items[k].kind == Item::Sound) {
                    items[k].symbol = 289;
                    break;
                }
        } else if (c.damageItem == 2) {
            // The last instruction, the one inside the block (the first one enters DELTA).
            for (size_t k = items.size(); k-- > 0;)
                if (items[k].kind == Item::Lz && items[k].symbol == 283) {
                    items.insert(items.begin() + ptrdiff_t(k) + 1, items[k]);
                    break;
                }
        }
        Member m;
        m.name = "damaged.bin";
        m.packed = Serialize(items);
        if (c.cutStream) m.packed.resize(m.packed.size() / 2);
        m.plain = PlainOf(c.stretches);
        m.size = int64_t(m.plain.size()) + c.sizeChange;
        Member after;
        after.name = "after.txt";
        after.packed = EncodeMember({stretch(0, text)});
        after.plain = text;
        TempDir t;
        WriteFile(t / "x.ace", Archive({m, after}));
        const ExtractRun run = ExtractAll(t / "x.ace", t / "out");
        ASSERT_EQ(run.codes, std::vector<int>{E_CORRUPT}) << run.All();
        ASSERT_EQ(run.texts.size(), 1u);
        EXPECT_NE(run.texts[0].find("damaged.bin is damaged"), std::string::npos) << run.texts[0];
        EXPECT_NE(run.texts[0].find(c.why), std::string::npos) << run.texts[0];
        // The next member is read as ever.
        EXPECT_EQ(Tree(t / "out"), (std::map<std::string, std::string>{{"after.txt", text}}));

        // The decoder alone: never more than the size asked for.
        AceDecoder d;
        d.NewChain();
        AceBitReader in(reinterpret_cast<const uint8_t*>(m.packed.data()), m.packed.size());
        uint64_t got = 0;
        EXPECT_EQ(d.Decode(in, 2, uint64_t(m.size), [&](const uint8_t*, size_t n) {
            got += n;
            return true;
        }),
                  AceDecoder::Result::Damaged);
        EXPECT_LE(got, uint64_t(m.size));
    }
}

// A PIC member whose size ends inside a row: the rest of the row is dropped, the bytes before it
// are the member.
TEST(AceModesDamage, PictureCutByTheMembersSize) {
    Stretch p;
    p.mode = 7;
    p.width = 40;
    p.planes = 2;
    p.plain = Picture(20, 10, 2, 45);
    Member m;
    m.name = "cut.raw";
    m.packed = EncodeMember({p});
    m.plain = p.plain.substr(0, p.plain.size() - 37);
    TempDir t;
    WriteFile(t / "x.ace", Archive({m}));
    const ExtractRun run = ExtractAll(t / "x.ace", t / "out");
    EXPECT_TRUE(run.codes.empty()) << run.All();
    EXPECT_EQ(FileSizeAndHash(t / "out" / "cut.raw"), SizeAndHash(m.plain));
}

// Flipped bytes in every fixture member: the decoder answers, never writes past the member's size.
TEST(AceModesDamage, MutatedMembersNeverCrash) {
    uint32_t x = 12345;
    for (const FixtureArchive& a : FixtureArchives())
        for (const FixtureMember& fm : a.members) {
            const std::string packed = EncodeMember(fm.stretches, fm.options);
            const uint64_t size = PlainOf(fm.stretches).size();
            for (int round = 0; round < 40; ++round) {
                std::string bad = packed;
                for (int k = 0; k < 1 + round % 3; ++k) {
                    x = x * 1103515245u + 12345u;
                    bad[(x >> 8) % bad.size()] ^= char(1u << ((x >> 4) % 8));
                }
                AceDecoder d;
                d.NewChain();
                AceBitReader in(reinterpret_cast<const uint8_t*>(bad.data()), bad.size());
                uint64_t got = 0;
                d.Decode(in, 2, size, [&](const uint8_t*, size_t n) {
                    got += n;
                    return true;
                });
                EXPECT_LE(got, size) << a.name << " " << fm.name;
            }
        }
}

// The compressed comments: the archive's and the file's decode to their texts.
TEST(AceFixtures, CommentsDecode) {
    for (const std::string& text : {std::string("a"), std::string("ab"), std::string(500, ' '), Text(5000, 70)}) {
        const std::string c = EncodeComment(text);
        std::string got;
        EXPECT_TRUE(DecodeAceComment(reinterpret_cast<const uint8_t*>(c.data()), c.size(), got));
        EXPECT_EQ(SizeAndHash(got), SizeAndHash(text));
    }
    const std::string ace = ReadFile(FixtureDir() / "comment.ace");
    for (const char* name : {"#archive-comment.txt", "#file-comment.txt"}) {
        // Each comment follows its header's fixed fields: find it by its decoded text.
        const std::string text = ReadFile(FixtureDir() / "comment" / name);
        const std::string c = EncodeComment(text);
        const size_t at = ace.find(c);
        ASSERT_NE(at, std::string::npos) << name;
        const size_t n = uint8_t(ace[at - 2]) | size_t(uint8_t(ace[at - 1])) << 8;
        std::string got;
        EXPECT_TRUE(DecodeAceComment(reinterpret_cast<const uint8_t*>(ace.data() + at), n, got)) << name;
        EXPECT_EQ(got, text) << name;
    }
}

}  // namespace
}  // namespace ace_fixtures_test
