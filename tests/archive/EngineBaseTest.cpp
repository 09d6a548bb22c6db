// The framework: error reporting and cancelling, utility routines, masks, extra fields, volume
// names, the disk manager.
#include "archive/core/zivBase.h"
#include "archive/core/zivFileScan_Masks.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivUnZIP.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

using namespace vexlo::archive;
using namespace vexlo::test;

namespace {

// One OnError call, kept without its sender; the member order matches the brace list that
// Recorder's handler pushes.
struct Reported {
    std::string file, extended, volume;
    int code;
};

// A component with its reports recorded.
struct Recorder {
    TZipCommon c;
    std::vector<Reported> reports;
    // The handler captures this, so a Recorder must stay where it was built: a copy's component
    // would still push its reports into the first object's vector.
    Recorder() {
        c.OnError = [this](TObject*, const std::string& f, const std::string& x, const std::string& v, int code) {
            reports.push_back({f, x, v, code});
        };
    }
};

// Pins the process to UTC for tests whose expected dates are written out as text or fixed seconds.
// TZ belongs to the whole process, so the previous state is put back afterwards for the tests that
// follow.
class UtcZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        // The value is copied because setenv may invalidate the pointer getenv returned.
        saved_ = tz ? tz : "";
        // Kept apart from saved_ so that an unset TZ is unset again, and not restored as an empty
        // string, which means something different to the C library.
        had_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed TZ at once; localtime_r, for one, is not
        // required to reread it.
        tzset();
    }
    void TearDown() override {
        if (had_) setenv("TZ", saved_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool had_ = false;
};

}  // namespace

TEST(ErrorCodes, TextsAndRange) {
    EXPECT_STREQ(ErrorText(25101), "64 bit header");
    EXPECT_STREQ(ErrorText(25443), "User canceled");
    EXPECT_STREQ(ErrorText(26899), "Directory does not exist... Create?");
    EXPECT_STREQ(ErrorText(25244), "Invalid or unsupported archive type for this operation");
    EXPECT_STREQ(ErrorText(25241), "Line found before 'BEGIN'");
    // A number between used codes that has no text yields an empty string rather than null;
    // EXPECT_STREQ would fail on null.
    EXPECT_STREQ(ErrorText(25105), "");
    EXPECT_FALSE(IsKnownCode(25105));
}

TEST(ErrorReporting, CancelTurnsLaterReportsIntoUserCanceled) {
    Recorder r;
    r.c.DoError("f", "", "v", E_OPEN);
    r.c.SetCancel(true);
    r.c.DoError("f", "", "v", E_OPEN);
    r.c.DoError("f", "", "v", E_ACCESS);
    r.c.DoError("f", "", "v", E_REGISTRY);
    std::vector<int> codes;
    for (auto& x : r.reports) codes.push_back(x.code);
    // Four DoError calls give five reports. The cancel and the E_OPEN after it account for the two
    // E_USERCANCEL entries, while E_ACCESS and E_REGISTRY keep their own codes even on a cancelled
    // component.
    EXPECT_EQ(codes, (std::vector<int>{E_OPEN, E_USERCANCEL, E_USERCANCEL, E_ACCESS, E_REGISTRY}));
}

TEST(ErrorReporting, RaiseErrorRaisesUnlessCancelled) {
    Recorder r;
    try {
        r.c.RaiseError("f", "", "v", E_BADHEADER);
        FAIL() << "no exception";
    } catch (const E_RAISE& e) {
        EXPECT_EQ(e.Code, E_BADHEADER);
        EXPECT_STREQ(e.what(), "Bad file header");
    }
    // A handler that cancels suppresses the exception.
    TZipCommon c;
    // The handler captures c itself, so its cancel lands on the component that is raising. The
    // report must therefore go out before RaiseError decides whether to throw.
    c.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int) { c.SetCancel(true); };
    EXPECT_NO_THROW(c.RaiseError("f", "", "v", E_OPEN));
    // On a cancelled component every code becomes 25443 and nothing is raised.
    Recorder q;
    // E_ACCESS is chosen on purpose: DoError lets it through after a cancel, but RaiseError turns
    // even this code into E_USERCANCEL.
    q.c.Cancel = true;
    EXPECT_NO_THROW(q.c.RaiseError("f", "", "v", E_ACCESS));
    EXPECT_EQ(q.reports.back().code, E_USERCANCEL);
    // Without a handler the exception still comes.
    TZipCommon bare;
    EXPECT_THROW(bare.RaiseError("f", "", "", E_OPEN), E_RAISE);
}

TEST(ErrorReporting, LongTextsAreCutTo255) {
    Recorder r;
    r.c.DoError("f", std::string(300, 'x'), std::string(300, 'v'), E_OPEN);
    EXPECT_EQ(r.reports[0].extended.size(), 255u);
    EXPECT_EQ(r.reports[0].volume.size(), 255u);
}

TEST(Properties, PasswordAndCommentBuffer) {
    TZipCommon c;
    // The order of the setters matters. A password set after a method keeps that method, an empty
    // password resets it to emNone, and a new password then gets emZip_V2 as default; the earlier
    // AES choice is not remembered.
    c.SetEncryptionMethod(emAes2_256);
    c.SetPassword("pw");
    EXPECT_EQ(c.EncryptionMethod(), emAes2_256);
    c.SetPassword("");
    EXPECT_EQ(c.EncryptionMethod(), emNone);
    c.SetPassword("pw");
    EXPECT_EQ(c.EncryptionMethod(), emZip_V2);
    // Sizes outside 2000 to 32767 are pulled to the nearer limit instead of being refused.
    c.SetZipCmntBufSize(40000);
    EXPECT_EQ(c.ZipCmntBufSize(), 32767);
    c.SetZipCmntBufSize(10);
    EXPECT_EQ(c.ZipCmntBufSize(), 2000);
    c.SetTempDir("/nonexistent/x");
    // The path asked for has no trailing slash and need not exist; the result ends in one either
    // way, so a file name can be appended directly.
    EXPECT_EQ(c.GetTempDir().back(), '/');
}

TEST(Utilities, PathsAndStrings) {
    // An empty directory gives an empty result, not the bare name, so callers can't use JoinPath
    // to build a relative path from nothing.
    EXPECT_EQ(JoinPath("", "a"), "");
    EXPECT_EQ(JoinPath("/", "a"), "/a");
    EXPECT_EQ(JoinPath("/x", "a"), "/x/a");
    EXPECT_EQ(AppendDirTail(""), "");
    EXPECT_EQ(RemoveDirTail("/a/"), "/a");
    // The dot belongs to a directory; only one in the last path component starts an extension.
    EXPECT_EQ(GetFileExt("/a.b/c"), "");
    EXPECT_EQ(SetFileExt("/d/x.zip", ".z01"), "/d/x.z01");
    EXPECT_EQ(GetFileDir("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(GetFilePath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(NormalizeEntryPath(" a\\b/c "), "a/b/c");
    // A "\" after a double-byte lead byte belongs to the character.
    EXPECT_EQ(NormalizeEntryPath(std::string("\x81\\x", 3)), std::string("\x81\\x", 3));
    // Octal 644 is 6*64 + 4*8 + 4 = 420. The length 9 keeps the closing zero byte in the string,
    // so the space and the zero after the digits are both shown to be tolerated.
    EXPECT_EQ(OctalToInt(std::string("0000644 \0", 9)), 420);
    char field[8];
    IntToOctalField(420, 8, true, '0', field);
    // Width 8 counts the terminator: seven digits padded with '0', then a zero byte.
    EXPECT_EQ(std::string(field, 8), std::string("0000644\0", 8));
    // The total comes first, the amount done second. A zero total gives 0 instead of dividing by
    // it, and 50 of 10 is held at 100.
    EXPECT_EQ(CalcPercent(0, 5), 0);
    EXPECT_EQ(CalcPercent(10, 50), 100);
    EXPECT_EQ(CalcPercent(8, 1), 12);   // 12.5 goes to the even neighbour
    // The ratio is the share saved: 25 left of 100 gives 75. Data that grew, 20 from 10, gives 0
    // and not a negative number.
    EXPECT_EQ(CalcRatio(100, 25), 75);
    EXPECT_EQ(CalcRatio(10, 20), 0);
    std::string name;
    GetDeflateLevelName(atZip, 3, name);
    EXPECT_EQ(name, "DFLT-X");
    // The archive kind picks the method family, so the same routine also returns names that are
    // not Deflate.
    GetDeflateLevelName(atBh, 9, name);
    EXPECT_EQ(name, "BZip2-N");
    std::vector<std::string> exts;
    FillArchiveExtensions(exts);
    // A fatal check, since front() and back() on an empty vector would be undefined.
    ASSERT_EQ(exts.size(), 31u);
    EXPECT_EQ(exts.front(), ".ace");
    EXPECT_EQ(exts.back(), ".ziv");
    std::string s = "a;b;c", tok;
    // Cuts the first token off in place: the token goes to tok, and s keeps what follows the
    // separator, so repeated calls walk the list.
    SplitFirst(s, ';', tok);
    EXPECT_EQ(tok, "a");
    EXPECT_EQ(s, "b;c");
}

TEST(Utilities, HeaderSignaturesAndEnciphering) {
    bool enc;
    // The enciphered form of a signature maps to the same header type as the plain one; the flag
    // alone tells them apart.
    EXPECT_EQ(GetHeaderType(SIG_ALTEND_E, 2, enc), htEnding);
    EXPECT_TRUE(enc);
    // The second argument takes part in the lookup: a signature it does not cover gives htNone.
    EXPECT_EQ(GetHeaderType(SIG_LOCAL, 1, enc), htNone);
    EXPECT_EQ(GetHeaderSize(SIG_ALTEND, 2), 42);
    // Sizes leave out the four signature bytes, so a 22-byte end record counts as 18.
    EXPECT_EQ(GetHeaderSize(SIG_END, 2), 18);
    // An enciphered end record: exactly its 18 bytes after the signature change, and come back.
    uint8_t rec[24];
    // The largest value is 23 * 11 = 253, so the bytes don't wrap and all 24 differ, which lets a
    // misplaced change show up.
    for (int i = 0; i < 24; ++i) rec[i] = uint8_t(i * 11);
    // The signature has to be in place before the call. It stays readable through enciphering, as
    // the first comparison below confirms.
    PutLE32(rec, SIG_END_E);
    uint8_t copy[24];
    memcpy(copy, rec, 24);
    TSeedKeyRecord keys;
    EncryptHeader(rec, 22, 2, keys, kInitialHeaderKeys);
    EXPECT_EQ(memcmp(rec, copy, 4), 0);
    EXPECT_NE(memcmp(rec + 4, copy + 4, 18), 0);
    // The buffer is two bytes longer than the record; these guard bytes reveal a write past byte
    // 22.
    EXPECT_EQ(memcmp(rec + 22, copy + 22, 2), 0);
    // Deciphering starts from the same initial keys as enciphering did; otherwise the two key
    // streams would not match.
    DecryptHeader(rec, 22, 2, keys, kInitialHeaderKeys);
    EXPECT_EQ(memcmp(rec, copy, 24), 0);
}

TEST_F(UtcZone, Dates) {
    // Zero has month 0 and day 0, which is no date, so the fallback value is returned.
    EXPECT_DOUBLE_EQ(DosDateToDateTime(0), kDateTime1980);
    // Seconds field 30 means 60 seconds: not a valid time.
    EXPECT_DOUBLE_EQ(DosDateToDateTime((1u << 21) | (1u << 16) | 30u), kDateTime1980);
    TZipCommon c;
    // The year is stored as an offset from 1980 in the top seven bits. 70 << 25 no longer fits a
    // signed 32-bit int, hence the cast before the shift.
    uint32_t y2050 = (uint32_t(2050 - 1980) << 25) | (6u << 21) | (15u << 16) | (12u << 11);
    EXPECT_EQ(FormatDateTime(c.ConvertDate(y2050)), "2050-06-15 12:00:00");
    // An empty stamp shows one minute past midnight, not midnight.
    EXPECT_EQ(FormatDateTime(c.ConvertDate(0)), "1980-01-01 00:01:00");
    EXPECT_EQ(FormatDateTime(UnixToDateTime(86400)), "1970-01-02 00:00:00");
    EXPECT_EQ(FormatDateTime(UnixToDateTime(1)), "1970-01-01 00:00:01");
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2001, 9, 9, 1, 46, 40)), 1000000000u);
    // DOS times count in steps of two seconds, so the round trip is exact only for an even value
    // such as this one.
    EXPECT_EQ(DosTimeToUnix(UnixToDosTime(1000000000)), 1000000000);
    EXPECT_TRUE(IsLeapYear(2000));
    EXPECT_FALSE(IsLeapYear(1900));
    // February 2021 has no 31st, so the day is held at the month's last; the time of day is kept.
    EXPECT_EQ(FormatDateTime(AddMonths(1, EncodeDateTime(2021, 1, 31, 10, 0, 0))), "2021-02-28 10:00:00");
}

// The run's date conversion (one offset per hour of local time) gives mktime's instants in every
// zone, across daylight changes of a whole hour and of half an hour; in the hour a change makes
// twice, either reading of the local time is a right one.
TEST(DosTimes, RunCacheAgreesWithMktime) {
    const char* saved = getenv("TZ");
    const std::string keep = saved ? saved : "";
    // Packs a DOS stamp. Halving drops an odd second, which is why the loop below uses 0 and 58.
    auto dos = [](int y, int mo, int d, int h, int mi, int sec) {
        return (uint32_t(y - 1980) << 25) | (uint32_t(mo) << 21) | (uint32_t(d) << 16) | (uint32_t(h) << 11) |
               (uint32_t(mi) << 5) | uint32_t(sec / 2);
    };
    struct Day {
        int y, mo, d;
    };
    const struct {
        const char* zone;
        std::vector<Day> days;   // days with a change of daylight time in that zone
    } zones[] = {
        {"UTC", {{2024, 3, 31}}},
        {"Europe/Berlin", {{2024, 3, 31}, {2024, 10, 27}}},
        {"America/St_Johns", {{2024, 3, 10}, {2024, 11, 3}}},
        {"Australia/Lord_Howe", {{2024, 4, 7}, {2024, 10, 6}}},
    };
    for (const auto& z : zones) {
        setenv("TZ", z.zone, 1);
        tzset();
        // A fresh cache for each zone: offsets remembered under the previous TZ would be wrong
        // here.
        TDosTimeCache cache;
        // Steps of 7 minutes share no factor with 60, so over the day every minute of the hour is
        // tried while only 206 times are converted per day and second value.
        for (const Day& day : z.days)
            for (int minute = 0; minute < 24 * 60; minute += 7)
                for (int sec : {0, 58}) {
                    const uint32_t t = dos(day.y, day.mo, day.d, minute / 60, minute % 60, sec);
                    const int64_t got = cache.ToUnix(t), want = DosTimeToUnix(t);
                    if (got == want) continue;
                    // Only a local time that happens twice may be read either way.
                    const time_t at = time_t(got);
                    struct tm tm {};
                    ASSERT_TRUE(localtime_r(&at, &tm)) << z.zone;
                    // The cached result must read back as the local time put in. A time skipped by
                    // a spring change can't read back, so there the two conversions have to agree
                    // outright.
                    EXPECT_EQ(tm.tm_hour * 60 + tm.tm_min, minute) << z.zone << " " << minute << " " << got << " " << want;
                    EXPECT_EQ(tm.tm_sec, sec) << z.zone << " " << minute;
                    // The two readings of a repeated time differ by the size of the change: 3600
                    // seconds at most, 1800 in Lord Howe.
                    EXPECT_LE(std::llabs(got - want), 3600) << z.zone << " " << minute;
                }
        // An ordinary day, and a date whose minutes and seconds run over (stored as they are).
        for (uint32_t t : {dos(2021, 6, 15, 12, 30, 10), dos(2021, 6, 15, 12, 30, 10) | 0x1Fu, dos(2021, 6, 15, 23, 63, 0)})
            EXPECT_EQ(cache.ToUnix(t), DosTimeToUnix(t)) << z.zone;
    }
    if (saved) setenv("TZ", keep.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(Masks, Table) {
    // Letter case is ignored for ASCII only: "*.txt" takes "A.TXT", but "[а-я]*" refuses "Жук".
    // "*.*" also takes names without a dot.
    struct Case {
        const char* mask;
        const char* name;
        bool match;
    } cases[] = {
        {"a?c", "abc", true},    {"a?c", "ac", false},      {"*?", "x", true},         {"[a-c]x", "Bx", true},
        {"[!a-c]x", "bx", false}, {"[!a-c]x", "dx", true},  {"*.*", "noext", true},    {"*.*", "a.b", true},
        {"*.txt", "A.TXT", true}, {"*.txt", "a.txt.gz", false}, {"*a*b*c", "xaybzc", true}, {"*", "", true},
        {"?", "", false},         {"a*", "b", false},       {"\xC3\xA9*", "\xC3\x89x", false},
        // UTF-8 names are matched character by character.
        {"?.txt", "я.txt", true}, {"??.txt", "я.txt", false}, {"[ä]x", "äx", true}, {"[!ä]x", "äx", false},
        {"[!ä]x", "öx", true},    {"[а-я]*", "жук", true},  {"[а-я]*", "Жук", false}, {"*?я", "яя", true},
        {"*я.txt", "аяя.txt", true}, {"a?c", "a€c", true},  {"a?c", "a\xF0\x9F\x98\x80" "c", true},
        // A byte that starts no character is one of its own.
        {"?", "\xFF", true},     {"?x", "\xC3x", true},   {"[\xFF]", "\xFF", true}, {"\xC3?", "\xC3\xA9", false},
    };
    // The table lists the mask first, while MatchesWildcard takes the name first.
    for (const Case& c : cases) EXPECT_EQ(MatchesWildcard(c.name, c.mask), c.match) << c.mask << " " << c.name;
    // Thirty stars are the most a mask may hold; the thirty-first makes the constructor throw.
    std::string thirty, thirtyOne;
    for (int i = 0; i < 30; ++i) thirty += "*a";
    thirtyOne = thirty + "*a";
    EXPECT_NO_THROW(TInternalMask{thirty});
    EXPECT_THROW(TInternalMask{thirtyOne}, Exception);
    // Malformed sets throw when the mask is built, not when it is matched: a range with no start,
    // a set left open, an empty set.
    EXPECT_THROW(TInternalMask{"[-a]"}, Exception);
    EXPECT_THROW(TInternalMask{"[ab"}, Exception);
    EXPECT_THROW(TInternalMask{"[]"}, Exception);
    // Many stars against a long name that never matches finish quickly.
    EXPECT_FALSE(MatchesWildcard(std::string(5000, 'a'), "*a*a*a*a*a*a*a*a*b"));
}

TEST(Selection, FileSpecAndMaskLists) {
    TZipCommon c;
    std::vector<std::string> excluded;
    c.OnExcludeFile = [&](TObject*, const std::string& f) { excluded.push_back(f); };
    EXPECT_TRUE(c.MatchesFileSpec("d/x.txt", {"*.txt"}, true, {}));
    EXPECT_FALSE(c.MatchesFileSpec("d/x.txt", {"*.txt"}, false, {}));
    EXPECT_TRUE(c.MatchesFileSpec("d/x.txt", {"d/*.txt"}, false, {}));
    EXPECT_TRUE(c.MatchesFileSpec("noext", {"*.*"}, true, {}));
    EXPECT_FALSE(c.MatchesFileSpec("d/x.tmp", {"*.*"}, true, {"*.tmp"}));
    // An exclusion mask overrides a match and is announced through OnExcludeFile. The plain
    // mismatch above announced nothing.
    EXPECT_EQ(excluded, std::vector<std::string>{"d/x.tmp"});
    EXPECT_FALSE(c.MatchesFileSpec("", {"*.*"}, true, {}));
    EXPECT_TRUE(c.MatchesMaskList("noext", {"*.*"}, nullptr));
    EXPECT_FALSE(c.MatchesMaskList("a.c", {"*.d"}, nullptr));
}

TEST(ExtraFields, Zip64ThenAesAndALyingField) {
    // Zip64 unpacked size 0x1_0000_0005 in a local header, then an AES field.
    std::string extra;
    // Scratch space for both fields; each is appended to extra before the next one overwrites it.
    uint8_t b[64];
    uint64_t v[1] = {0x100000005ull};
    extra.append(reinterpret_cast<char*>(b), WriteZip64Extra(b, v, 1));
    TAesExtra aes;
    aes.Method = 8;
    extra.append(reinterpret_cast<char*>(b), aes.Write(b));
    // A field that claims more than the area holds.
    extra += std::string("\x34\x12\xFF\x00\x01", 5);
    TMemoryStream32 m;
    m.Write("HEAD", 4);
    m.Write(extra.data(), int64_t(extra.size()));
    m.Write("TAIL", 4);
    // The parser reads from the current position, so it has to stand just behind "HEAD".
    m.SetPosition(4);
    // The local header belongs to the reader of the format; the parser takes its sizes there.
    auto reader = CreateReaderAs<TUnZip>(atZip);
    TUnZip& c = *reader;
    // All ones in the 32-bit size says that the real value is in the Zip64 field. PackedSize is an
    // ordinary 7 and must survive unchanged.
    c.LocalHeader.UnpackedSize = 0xFFFFFFFFu;
    c.LocalHeader.PackedSize = 7;
    c.ParseExtraFields(&m, uint16_t(extra.size()), 0, false);
    // 0x100000005 is split in two: the low half 5 goes to the header, the high half 1 to
    // Zip64Extra.
    EXPECT_EQ(c.LocalHeader.UnpackedSize, 5u);
    EXPECT_EQ(c.Zip64Extra.UnpackedHigh, 1u);
    EXPECT_EQ(c.LocalHeader.PackedSize, 7u);
    EXPECT_EQ(c.EncryptionExtra.HeaderId, 0x9901);
    EXPECT_EQ(c.EncryptionExtra.Method, 8);
    EXPECT_EQ(c.EncryptionExtra.Strength, 3);
    // The stream ends exactly behind the extra area, at "TAIL", although the last field claimed to
    // reach far beyond it.
    EXPECT_EQ(m.GetPosition(), int64_t(4 + extra.size()));
}

TEST(Volumes, Names) {
    TZipCommon c;
    // The letter fills the extension while the number has two digits; at 100 the digits need all
    // three places and the letter drops out.
    c.VolumeLetter = 'a';
    EXPECT_EQ(c.GetVolumeName("/d/arc.arj", 1), "/d/arc.a01");
    EXPECT_EQ(c.GetVolumeName("/d/arc.arj", 10), "/d/arc.a10");
    EXPECT_EQ(c.GetVolumeName("/d/arc.arj", 100), "/d/arc.100");
    EXPECT_EQ(c.GetVolumeName("", 1), "");
    EXPECT_EQ(c.GetVolumeName("/d/arc.arj", -1), "");
    // Start values the parser would not produce here, so an output it leaves alone can be
    // recognised.
    char letter = 'q';
    int number = -1;
    ParseVolumeName("x.arj", atArj, letter, number);
    EXPECT_EQ(letter, 'a');
    EXPECT_EQ(number, 1);
    // The result is one above the number in the extension: "a09" gives 10, and ".arj" gives 1.
    ParseVolumeName("x.a09", atArj, letter, number);
    EXPECT_EQ(number, 10);
    ParseVolumeName("x.ace", atAce, letter, number);
    EXPECT_EQ(letter, 'C');
    EXPECT_EQ(number, 0);
    // Set again because the ACE call stored 'C'; for zip the letter is left untouched and only the
    // number is written.
    letter = 'q';
    ParseVolumeName("x.zip", atZip, letter, number);
    EXPECT_EQ(letter, 'q');
    EXPECT_EQ(number, 0);
    // "1b" is not a number, so the result is 1, the same as for the plain ".arj" name.
    ParseVolumeName("x.a1b", atArj, letter, number);
    EXPECT_EQ(number, 1);
    // The counter is advanced by each call. When it reaches the total of 3, the name keeps ".zip",
    // since the last part of a split zip carries the archive's own extension.
    int counter = 0;
    EXPECT_EQ(NextSplitVolumeName("/d/data.zip", counter, 3), "/d/data.z01");
    EXPECT_EQ(NextSplitVolumeName("/d/data.zip", counter, 3), "/d/data.z02");
    EXPECT_EQ(NextSplitVolumeName("/d/data.zip", counter, 3), "/d/data.zip");
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(MakeSplitVolumeName(123, "a.zip"), "a.z123");
}

TEST(Volumes, DoNextVolume) {
    TempDir dir;
    WriteFile(dir / "v.a01", "x");
    Recorder r;
    std::string name = (dir / "v.a01").string();
    // With the file present no OnNextVolume handler is needed, and success moves VolumeNumber from
    // 1 to 2.
    r.c.VolumeNumber = 1;
    EXPECT_TRUE(r.c.DoNextVolume(name, 1));
    EXPECT_EQ(r.c.VolumeNumber, 2);
    std::string missing = (dir / "v.a02").string();
    // A recognisable end position: the failed call must leave ReadPos equal to it, while
    // VolumeNumber stays at 2.
    r.c.EndPos = 77;
    EXPECT_FALSE(r.c.DoNextVolume(missing, 2));
    EXPECT_EQ(r.reports.back().code, E_REQUIREDEVENT);
    // The extended text names the event that would have been needed to ask for the missing volume.
    EXPECT_EQ(r.reports.back().extended, "OnNextVolume");
    EXPECT_EQ(r.c.VolumeNumber, 2);
    EXPECT_EQ(r.c.ReadPos, 77);
    EXPECT_FALSE(r.c.DoNextVolume(missing, 1000));
    EXPECT_EQ(r.reports.back().code, E_MAXVOLUMES);
    // A handler that names a missing file is asked again at once, then may give up: the volume
    // is reported as not found, by name, and nothing counts as cancelled.
    int asked = 0;
    // The name is left as it is, so the file stays missing: two answers without cancel lead to
    // another question, the third gives up.
    r.c.OnNextVolume = [&](TObject*, std::string&, int, bool exists, bool& cancel) {
        EXPECT_FALSE(exists);
        if (++asked == 3) cancel = true;
    };
    EXPECT_FALSE(r.c.DoNextVolume(missing, 2));
    EXPECT_EQ(asked, 3);
    EXPECT_FALSE(r.c.GetCancel());
    EXPECT_EQ(r.reports.back().code, E_FILENOTFOUND);
    EXPECT_EQ(r.reports.back().file, missing);
    for (const auto& rep : r.reports) EXPECT_NE(rep.code, E_USERCANCEL);
    // Refusing a volume that is there is a cancel.
    std::string present = (dir / "v.a01").string();
    r.c.OnNextVolume = [&](TObject*, std::string&, int, bool, bool& cancel) { cancel = true; };
    EXPECT_FALSE(r.c.DoNextVolume(present, 3));
    EXPECT_TRUE(r.c.GetCancel());
    EXPECT_EQ(r.reports.back().code, E_USERCANCEL);
}

TEST(DiskManager, LabelsAndDrives) {
    EXPECT_EQ(ParseBackupLabel("PKBACK# 003"), 3);
    // The label needs digits alone after the prefix. No digits, or a letter among them, gives 0
    // just like a foreign label.
    EXPECT_EQ(ParseBackupLabel("PKBACK# "), 0);
    EXPECT_EQ(ParseBackupLabel("PKBACK# 0a3"), 0);
    EXPECT_EQ(ParseBackupLabel("DATA"), 0);
    // An empty string passes, so callers that need a number must check for emptiness themselves.
    EXPECT_TRUE(IsAllDigits(""));
    TDiskManager dm;
    std::vector<int> codes;
    ASSERT_TRUE(dm.CheckDisk("/", nullptr, [&](auto&, auto&, auto&, int c) { codes.push_back(c); }, nullptr, nullptr));
    EXPECT_EQ(dm.DriveRoot, "/");
    EXPECT_NE(dm.DriveKind, dkRemovable) << "only floppy-class media are removable for the engine";
    EXPECT_GT(dm.TotalSpace, 0);
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(dm.DriveKindName, DriveKindNames[dm.DriveKind]);
    EXPECT_FALSE(dm.FileSystemName.empty());
    EXPECT_GT(dm.MaxComponentLength, 0u);
    // The path gets its trailing slash and the text follows with no space; a blank line in CRLF
    // form separates it from the cause.
    EXPECT_NE(FormatDiskError("/media/x", 5).find("/media/x/is not accessible\r\n\r\n"), std::string::npos);
}

// An archive about to be made: the drive is found from the name alone, before the file exists.
TEST(DiskManager, DriveOfMissingFileOnRamDisk) {
    // In mountinfo the mount point stands between spaces and the file system type follows " - ",
    // so the search strings include those spaces to avoid partial matches.
    std::ifstream mi("/proc/self/mountinfo");
    std::string line;
    bool shm = false;
    while (std::getline(mi, line)) shm |= line.find(" /dev/shm ") != std::string::npos && line.find(" - tmpfs ") != std::string::npos;
    if (!shm) GTEST_SKIP() << "no tmpfs on /dev/shm";
    TDiskManager dm;
    ASSERT_TRUE(dm.CheckDisk("/dev/shm/vexlo-no-such-archive.zip", nullptr, nullptr, nullptr, nullptr));
    // The root is the mount point with a slash added, not the directory part of the name by
    // accident of spelling.
    EXPECT_EQ(dm.DriveRoot, "/dev/shm/");
    EXPECT_EQ(dm.DriveKind, dkRam);
    EXPECT_EQ(dm.FileSystemName, "tmpfs");
    EXPECT_TRUE(dm.VolumeLabel.empty());
    // A RAM disk gives no serial number here, yet the text still has its eight digits.
    EXPECT_EQ(dm.SerialText, "00000000");
}

TEST(MethodNames, ByKind) {
    TZipCommon c;
    std::string n;
    c.SetArcType(atZip);
    c.GetCompressMethodName(8, 0, n);
    EXPECT_EQ(n, "DFLT-N");
    c.GetCompressMethodName(12, 0, n);
    EXPECT_EQ(n, "BZip2");
    // Method 99 only marks an AES entry; the name comes from the method kept in the AES field,
    // here 8. The flags still choose the level, so 6 gives "DFLT-S" where 0 gave "DFLT-N".
    c.EncryptionExtra.HeaderId = 0x9901;
    c.EncryptionExtra.Method = 8;
    c.GetCompressMethodName(99, 6, n);
    EXPECT_EQ(n, "DFLT-S");
    // Method numbers are read according to the archive kind, so the kind must be set before asking
    // for a name.
    c.SetArcType(atArj);
    c.GetCompressMethodName(4, 0, n);
    EXPECT_EQ(n, "Fastest");
    c.SetArcType(atCab);
    c.GetCompressMethodName(0x1503, 0, n);
    EXPECT_EQ(n, "Lzx");
}

TEST(Utilities, EraseFileAndStreamStrings) {
    TempDir dir;
    WriteFile(dir / "a", "x");
    WriteFile(dir / "b", "x");
    std::vector<std::string> trashed;
    // Only records the name and reports success, so the file stays on disk.
    auto trash = [&](const std::string& f) {
        trashed.push_back(f);
        return true;
    };
    EXPECT_TRUE(EraseFile((dir / "a").string(), doAllowUndo, trash));
    EXPECT_EQ(trashed, std::vector<std::string>{(dir / "a").string()});
    EXPECT_TRUE(FileExistsAttr((dir / "a").string())) << "the trash callback moves it, not EraseFile";
    EXPECT_TRUE(EraseFile((dir / "b").string(), doFinal));
    EXPECT_FALSE(FileExistsAttr((dir / "b").string()));
    EXPECT_FALSE(EraseFile((dir / "b").string(), doFinal));

    TMemoryStream32 m;
    // The length is passed because the text has a zero byte inside: 3 + 1 + 5 = 9.
    m.Write("abc\0defgh", 9);
    int64_t off = 0;
    std::string s;
    // Reading starts at off, not at the stream's position, which is at the end after the write.
    // The offset moves past the zero byte, from 0 to 4.
    ReadStreamString(&m, off, s);
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(off, 4);
    // Takes a fixed count and expects no terminator, so the offset moves by exactly 3.
    ReadStreamStringAt(&m, off, 3, s);
    EXPECT_EQ(s, "def");
    EXPECT_EQ(off, 7);
    EXPECT_EQ(GetLongName("/tmp/../tmp"), "/tmp");
    EXPECT_TRUE(IsUncPath("//srv/share"));
}
