/*
 * Checks what a panel shows as text and in which order: sorted entries, size and date strings, the
 * rows of the drive box and its captions. The sort tests build bare entries, sort them in place
 * and compare the resulting name order. The text tests set the C locale first, because the
 * expected strings depend on it. The date sweep compares two conversions second by second under
 * several time zones, and the drive test compares the box with what findmnt reports.
 */
#include "shell/PanelRows.h"

#include <QFileInfo>
#include <QLocale>

#include <ctime>

#include <gtest/gtest.h>

#include "shell/DriveBox.h"
#include "support/TestSupport.h"

namespace panel_rows_test {
namespace {

using namespace vexlo::ui;

namespace {

TPanelEntry File(const char* name, int64_t size = 0, uint32_t dosDate = 0) {
    TPanelEntry e;
    e.nameBytes = name;
    e.size = size;
    e.dosDate = dosDate;
    return e;
}

QStringList NamesOf(const std::vector<TPanelEntry>& v) {
    QStringList out;
    for (const auto& e : v) out << e.Name();
    return out;
}

}  // namespace

// "_" is 0x5F, between "B" (0x42) and "b" (0x62), so "_x" comes last only when letters are folded
// to upper case.
TEST(PanelRows, NameOrderFoldsOnlyAsciiLetters) {
    std::vector<TPanelEntry> v = {File("b.TXT"), File("a.txt"), File("_x"), File("B")};
    SortByName(v.begin(), v.end());
    EXPECT_EQ(NamesOf(v), (QStringList{"a.txt", "B", "b.TXT", "_x"}));
    // Exactly one direction may be true: the two Cyrillic spellings stay different names instead
    // of comparing as equal.
    EXPECT_TRUE(NameLess(QByteArray("Яблоко"), QByteArray("яблоко")) != NameLess(QByteArray("яблоко"), QByteArray("Яблоко")));
}

TEST(PanelRows, TypeSizeAndDateOrdersAreStable) {
    std::vector<TPanelEntry> v = {File("z.txt"), File("README"), File("a.c"), File("b.txt"), File("Makefile")};
    SortByType(v.begin(), v.end());
    // Names without an extension come last, and equal types are ordered by name: "b.txt" passes
    // "z.txt" although it was added later.
    EXPECT_EQ(NamesOf(v), (QStringList{"a.c", "b.txt", "z.txt", "Makefile", "README"}));

    // 5000000000 needs more than 32 bits: cut to them it would be 705032704 and sort before "one".
    // The three sizes of 7 keep their input order, t1, t2, t0, not name order.
    std::vector<TPanelEntry> s = {File("big", 5000000000LL), File("one", 1000000000LL), File("t1", 7), File("t2", 7), File("t0", 7)};
    SortBySize(s.begin(), s.end());
    EXPECT_EQ(NamesOf(s), (QStringList{"t1", "t2", "t0", "one", "big"}));

    std::vector<TPanelEntry> d = {File("x", 0, 20), File("y", 0, 10), File("z", 0, 20)};
    SortByDate(d.begin(), d.end());
    EXPECT_EQ(NamesOf(d), (QStringList{"y", "x", "z"}));
}

TEST(PanelRows, SizeTexts) {
    QLocale::setDefault(QLocale::c());
    struct Case { int64_t size; const char* text; };
    // The largest unit holding the size at least twice, to the nearest tenth of it: 3.8 GiB is
    // "3.8 Гб", never the "3 Гб" of a quotient cut short.
    const Case units[] = {{1023, "1023 байта"}, {2047, "2047 байт"}, {4, "4 байта"}, {1, "1 байт"}, {2048, "2 Кб"}, {3145728, "3 Мб"},
                          {2040109465LL, "1945.6 Мб"}, {5000000000LL, "4.7 Гб"}, {4080218931LL, "3.8 Гб"},
                          {2097151, "2048 Кб"}, {2146435072LL, "2047 Мб"}, {4294967295LL, "4 Гб"},
                          {3435973837LL, "3.2 Гб"}, {INT64_MAX, "8589934592 Гб"}};
    // The edges matter here: 2097151 is one byte short of 2 MiB, so it stays in Кб and rounds up
    // to 2048, and INT64_MAX rounds to 2^33 Гб. A zero tenth is dropped, and the word for bytes
    // follows the Russian plural of the number.
    for (const Case& c : units) EXPECT_EQ(FormatSizeUnits(c.size), QString::fromUtf8(c.text)) << c.size;
    struct Parse { const char* text; int64_t size; };
    // Comma and point both separate decimals, and units are read in Russian or Latin letters: 1.5
    // * 1048576 = 1572864. A number without a unit is bytes, and empty text is 0.
    const Parse parses[] = {{"1,5 Мб", 1572864}, {"1.5 mb", 1572864}, {"12 Кб", 12288}, {"300 байт", 300}, {"", 0},
                            {"6000000000", 6000000000LL}, {"3 Гб", 3221225472LL}};
    for (const Parse& p : parses) EXPECT_EQ(ParseSizeText(QString::fromUtf8(p.text)), p.size) << p.text;
}

TEST(PanelRows, DosDateText) {
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(DosDateTimeToText(0), QString());
    // Years since 1980 start at bit 9, the month at bit 5, the day at bit 0; the date fills the
    // high 16 bits of the whole value and the time the low 16.
    const uint32_t date = (uint32_t(2004 - 1980) << 9) | (5u << 5) | 12u;  // 2004-05-12
    EXPECT_FALSE(DosDateTimeToText(date << 16).isEmpty());                   // midnight: date only
    // The Russian interface writes its dates the Russian way, whatever the system's locale.
    EXPECT_EQ(DosDateTimeToText(date << 16), QStringLiteral("12.05.2004"));
    // Seconds are stored in pairs, so a field of 3 reads as 06.
    EXPECT_EQ(DosDateTimeToText((date << 16) | (17u << 11) | (12u << 5) | 3u), QStringLiteral("12.05.2004 17:12:06"));
    // Month 13 fits its four bits and hour 24 its five, so the fields alone cannot rule them out;
    // either one makes the whole text empty, not just its bad half.
    const uint32_t badMonth = (uint32_t(24) << 9) | (13u << 5) | 1u;
    EXPECT_EQ(DosDateTimeToText(badMonth << 16), QString());
    const uint32_t badHour = (date << 16) | (24u << 11);
    EXPECT_EQ(DosDateTimeToText(badHour), QString());
}

// The listing's date packing (an offset per hour, worked out) gives what the system's conversion
// gives, time by time: in zones with summer time, half-hour and 45-minute offsets, a zone whose
// offset changed for good, leap seconds, around the changes of the offset and across 1970-2110.
TEST(PanelRows, ListingDosDatesEqualTheSystemsConversion) {
    const QByteArray saved = qgetenv("TZ");
    // Tells an unset TZ from an empty one, so that the end of the test can put back the same
    // state.
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    for (const char* zone : {"UTC0", ":Europe/Moscow", ":America/New_York", ":Australia/Lord_Howe", ":Asia/Kathmandu",
                             ":right/Europe/Berlin"}) {
        qputenv("TZ", zone);
        tzset();
        // Made after tzset() and anew for each zone, since offsets worked out for one zone do not
        // hold in the next.
        TLocalDosDates dates;
        int differ = 0;
        const auto check = [&](int64_t t) {
            // Only the first three differences are printed; the counter still takes in the rest
            // for the check after the loops.
            if (dates.Of(t) != LocalDosDateTime(t) && ++differ <= 3)
                ADD_FAILURE() << zone << " at " << t << ": " << dates.Of(t) << " != " << LocalDosDateTime(t);
        };
        // The step is 25206 seconds, six more than seven hours, so the samples drift through the
        // hour. The range runs past both ends of the years a DOS date can hold, 1980 to 2107.
        for (int64_t t = -86400; t < 4449513600LL; t += 7 * 3599 + 13) check(t);   // 1969-2110
        for (int64_t t = 4449513600LL; t > 0; t -= 5 * 3607 + 1) check(t);        // backwards
        // Every 61 seconds around changes of the offset: 2011-03-27 (Moscow for good), 2024-03-10
        // (New York), 2024-04-07 (Lord Howe, half an hour), 2016-12-31 23:59:60 (a leap second).
        for (int64_t around : {1301180400LL, 1710054000LL, 1712415600LL, 1483228800LL})
            for (int64_t t = around - 7200; t < around + 7200; t += 61) check(t);
        EXPECT_EQ(differ, 0) << zone;
    }
    if (hadTz) qputenv("TZ", saved);
    else qunsetenv("TZ");
    // The C library keeps the last zone until told to read TZ again, which would leak into later
    // tests.
    tzset();
}

// The drives of the box are the mount table's real file systems, "/" first and home second.
TEST(PanelRows, DriveListEqualsFindmntForRealFileSystems) {
    VEXLO_REQUIRE_TOOL("findmnt");
    TDriveBox box;
    FillDriveList(&box, QStringLiteral("/"));
    // Rows up to 6 are read by index below, so a shorter box must stop the test here.
    ASSERT_GE(box.count(), 7);
    EXPECT_EQ(box.itemText(0), QStringLiteral("Другой..."));
    EXPECT_EQ(box.itemText(4), QStringLiteral("Системные папки"));
    EXPECT_TRUE(box.itemText(5).startsWith(QStringLiteral("/ [")));
    EXPECT_TRUE(box.itemText(6).endsWith(QStringLiteral("[Домашняя папка]")));
    QStringList ours;
    for (int i = 7; i < box.count(); ++i) {
        // Pos is the depth of a row: "0" is a drive, higher values are folders listed under one.
        if (box.Pos.value(i) != QLatin1String("0")) continue;
        if (box.Image.value(i) == QLatin1String("1")) continue;  // RAM disks (tmpfs): not real file systems
        ours << box.itemText(i).section(QStringLiteral(" ["), 0, 0);
    }
    // The root's row is number 5, before the loop's start, so it is added by hand.
    ours.prepend(QStringLiteral("/"));
    ours.sort();
    const auto r = vexlo::test::RunProgram({"findmnt", "--real", "-rn", "-o", "TARGET"});
    QStringList real = QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts);
    // A mount point mounted over again is listed once per mount. Duplicates are removed on this
    // side only, so a drive shown twice in the box fails the comparison.
    real.removeDuplicates();
    // A single file can be a mount target too; only directories are compared.
    real.erase(std::remove_if(real.begin(), real.end(), [](const QString& t) { return !QFileInfo(t).isDir(); }), real.end());
    real.sort();
    EXPECT_EQ(ours, real);
}

TEST(PanelRows, DriveListLevelsUnderTheDriveOfTheLocation) {
    TDriveBox box;
    FillDriveList(&box, QStringLiteral("/usr/share/"));
    const int current = box.currentIndex();
    // The two rows above the current one are read below. For /usr/share/ they are "usr" at depth 1
    // and the root's drive; the trailing slash adds no level of its own.
    ASSERT_GE(current, 2);
    EXPECT_EQ(box.itemText(current), QStringLiteral("share"));
    EXPECT_EQ(box.Pos.value(current), QStringLiteral("2"));
    EXPECT_EQ(box.itemText(current - 1), QStringLiteral("usr"));
    EXPECT_EQ(box.Pos.value(current - 1), QStringLiteral("1"));
    EXPECT_TRUE(box.itemText(current - 2).startsWith(QStringLiteral("/ [")));
}

TEST(PanelRows, BoxCaptions) {
    EXPECT_EQ(DriveBoxCaptionFor(QStringLiteral("пф/")).caption, QStringLiteral("Найденные файлы"));
    EXPECT_EQ(DriveBoxCaptionFor(QStringLiteral("//")).caption, QStringLiteral("Сеть"));
    EXPECT_EQ(DriveBoxCaptionFor(QStringLiteral("Системные папки\\Корзина")).image, 1);
    EXPECT_TRUE(DriveBoxCaptionFor(QStringLiteral("/")).caption.startsWith(QStringLiteral("/ [")));
    // An ordinary folder is its own caption, unlike the root and the special locations above.
    EXPECT_EQ(DriveBoxCaptionFor(QStringLiteral("/usr/")).caption, QStringLiteral("/usr/"));
}

}  // namespace
}  // namespace panel_rows_test
