// The parts of disc writing that need no drive: the list file, names in the image, the autorun
// text, the speed box's entries, and the reading of the burner's output.
#include <gtest/gtest.h>

#include "locations/Location.h"
#include "operations/VexloFunction.h"
#include "operations/cdwrite/CdWriteList.h"
#include "support/TestSupport.h"

#include <QLocale>

using namespace vexlo::ui::cdwrite;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

// The third path holds the Latin-1 byte E9, which is not valid UTF-8, so paths travel as
// QByteArray: a plain decode to QString and back would lose that byte.
TEST(CdWriteList, ListFileHoldsOnePathALineWithCrLfAndReadsBackExactly) {
    const std::vector<QByteArray> paths = {"/data/Фото/", "/data/a b.txt", QByteArray("/data/\xE9t\xE9.txt")};
    const QByteArray text = ListFileText(paths);
    EXPECT_EQ(text, QByteArray("/data/Фото/\r\n/data/a b.txt\r\n/data/\xE9t\xE9.txt\r\n"));
    TempDir dir;
    // The extra CR LF leaves a blank line at the end of the file. The reader has to skip it, or
    // the row count below would be 4 instead of 3.
    WriteFile(dir / "CDWrite.ini", text.toStdString() + "\r\n");
    const QStringList rows = ReadListFile(QString::fromStdString((dir / "CDWrite.ini").string()));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], QStringLiteral("/data/Фото/"));
    EXPECT_EQ(vexlo::locations::PathBytes(rows[2]), paths[2]);   // a name that is no UTF-8 survives
    // The list holds one path a line, so a CR or an LF inside a name would split it into two rows.
    // A space is harmless.
    EXPECT_TRUE(BreaksListLine("/a/b\nc"));
    EXPECT_TRUE(BreaksListLine("/a/b\rc"));
    EXPECT_FALSE(BreaksListLine("/a/b c"));
}

TEST(CdWriteList, SourcesWithTheSameLastNameGetDistinctNamesInTheImage) {
    struct Case {
        QStringList rows;
        // Names already taken before the first row is placed, so even a single source of that name
        // gets a number.
        QStringList reserved;
        QStringList names;
    };
    // Names are compared without regard to case, yet each entry keeps its own spelling: Photo.JPG
    // meets photo.jpg, finds (2) taken and becomes "Photo (3).JPG". The number goes before the
    // extension, but the leading dot of .profile starts no extension, so there it goes last. The
    // path "/" has no last name and is entered as "root".
    const Case cases[] = {
        {{"/a/photo.jpg", "/b/photo.jpg", "/c/Photo.JPG"}, {}, {"photo.jpg", "photo (2).jpg", "Photo (3).JPG"}},
        {{"/a/Docs/", "/b/docs/", "/c/Docs.txt"}, {}, {"Docs", "docs (2)", "Docs.txt"}},
        {{"/x/autorun.inf", "/y/disc.ico"}, {"autorun.inf", "disc.ico"}, {"autorun (2).inf", "disc (2).ico"}},
        {{"/x/.profile", "/y/.profile"}, {}, {".profile", ".profile (2)"}},
        {{"/", "/x/y/"}, {}, {"root", "y"}},
    };
    for (const Case& c : cases) {
        const auto entries = ImageEntries(c.rows, c.reserved);
        ASSERT_EQ(entries.size(), size_t(c.names.size()));
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, c.names[int(i)]) << c.rows.join(' ').toStdString();
            // A trailing slash in the row is what marks a folder. The entry's name drops it, while
            // its source keeps the row unchanged.
            EXPECT_EQ(entries[i].folder, c.rows[int(i)].endsWith('/'));
            EXPECT_EQ(entries[i].source, c.rows[int(i)]);
        }
    }
}

// The section header appears only when at least one value is given. The OPEN line ends with CR LF,
// the ICON line does not.
TEST(CdWriteList, AutorunTextHasTheOpenAndIconLinesAsChosen) {
    EXPECT_EQ(AutorunText({}, {}), QByteArray());
    EXPECT_EQ(AutorunText({}, "disc.ico"), QByteArray("[autorun]\r\nICON=disc.ico"));
    EXPECT_EQ(AutorunText("setup.exe", {}), QByteArray("[autorun]\r\nOPEN=setup.exe\r\n"));
    EXPECT_EQ(AutorunText("setup.exe", "disc.ico"), QByteArray("[autorun]\r\nOPEN=setup.exe\r\nICON=disc.ico"));
}

TEST(CdWriteList, SpeedEntriesFollowTheDriveAndTextsGiveTheSpeedBack) {
    using vexlo::ui::FormatNumber;
    // A CD writer offering 48x, 24x and 10x: the drive rounds every asked speed down to one it has.
    const std::vector<int> cd = {8467, 4234, 1764};
    // 8467 is above the 8000 asked for, so the next lower speed is taken. A request below the
    // slowest speed gets the slowest, and an empty list gives 0.
    EXPECT_EQ(DriveSpeedFor(8000, cd), 4234);
    EXPECT_EQ(DriveSpeedFor(100, cd), 1764);
    EXPECT_EQ(DriveSpeedFor(100, {}), 0);
    const QStringList cdEntries = SpeedEntries(cd, 2);
    EXPECT_EQ(cdEntries, (QStringList{"Max", "48X (" + FormatNumber(8467) + " KB/s)", "24X (" + FormatNumber(4234) + " KB/s)",
                                      "10X (" + FormatNumber(1764) + " KB/s)"}));
    // The speed comes from the factor, not from the KB/s in brackets: 24 * 177 = 4248, a little
    // above the listed 4234. Rounding down to the drive's own speeds then lands on 4234 again.
    EXPECT_EQ(SpeedFromText(cdEntries[2], 2), 24 * 177);
    EXPECT_EQ(SpeedFromText("Max", 2), 0);
    EXPECT_EQ(SpeedFromText("", 10), 0);
    // A DVD: one decimal with the locale's separator, 1385 KB/s a step of the factor.
    const QStringList dvd = SpeedEntries({11080, 5540}, 10);
    // The expected text is built with the current locale, so the test holds whether the separator
    // is a point or a comma.
    const QString eight = QLocale().toString(8.0, 'f', 1);
    ASSERT_EQ(dvd.size(), 3);
    EXPECT_EQ(dvd[1], eight + "X (" + FormatNumber(11080) + " KB/s)");
    EXPECT_EQ(SpeedFromText(dvd[1], 10), 8 * 1385);
    EXPECT_EQ(SpeedEntries({}, 2), QStringList{"Max"});
}

TEST(CdWriteList, ProgressLinesOfTheBurnerAreRead) {
    struct Case {
        const char* line;
        qint64 bytes;
        // Taken from the "buf" figure, not from "fifo", which stands in the same line. A value the
        // line does not give is -1.
        int buffer;
        int percent;
        bool blanking;
        bool closing;
    };
    // Sectors count 2048 bytes each, and fractions of a percent are cut off: 46.5 gives 46. The
    // line in MB states no percentage, so it is worked out: 12 of 32 is 37.5, read as 37.
    const Case cases[] = {
        {"xorriso : UPDATE : Writing:        773s   46.5%   fifo  35%  buf  50%", 773 * 2048, 50, 46, false, false},
        {"xorriso : UPDATE : Writing:      16320s  100.0%   fifo 100%  buf  99%    4.2xD", 16320LL * 2048, 99, 100, false, false},
        {"xorriso : UPDATE :   12 of   32 MB written (fifo  98%) [buf  77%]   4.0x.", 12LL * 1048576, 77, 37, false, false},
        {"xorriso : UPDATE : Blanking  ( 34.5% done in 12 seconds )", -1, -1, 34, true, false},
        {"xorriso : UPDATE : Closing track/session.", -1, -1, -1, false, true},
        {"Added to ISO image: file '/a.txt'='/tmp/a.txt'", -1, -1, -1, false, false},
    };
    for (const Case& c : cases) {
        const ProgressFacts f = ParseProgressLine(QString::fromUtf8(c.line));
        EXPECT_EQ(f.bytesWritten, c.bytes) << c.line;
        EXPECT_EQ(f.bufferFill, c.buffer) << c.line;
        EXPECT_EQ(f.percent, c.percent) << c.line;
        EXPECT_EQ(f.blanking, c.blanking) << c.line;
        EXPECT_EQ(f.closing, c.closing) << c.line;
    }
    // Only the "Image size" wording counts; another line with a sector count gives -1.
    EXPECT_EQ(ParseImageSize("Image size   : 1696s"), 1696);
    EXPECT_EQ(ParseImageSize("ISO image produced: 1498 sectors"), -1);
}

TEST(CdWriteList, DiscDescriptionsDevicesAndSpeedsAreRead) {
    struct Case {
        const char* profile;
        // 0 stands for no disc or an empty profile. A stdio file shares code 10 with DVD+RW and is
        // erasable like it.
        int code;
        bool erasable;
    };
    const Case cases[] = {
        {"CD-ROM", 1, false},  {"CD-R", 2, false},  {"CD-RW", 3, true},
        {"DVD-ROM", 4, false}, {"DVD-R sequential recording", 5, false},
        {"DVD-RAM", 6, true},  {"DVD-RW restricted overwrite", 8, true},
        {"DVD-RW sequential recording", 9, true}, {"DVD+RW", 10, true}, {"DVD+R/DL", 11, false},
        {"BD-R sequential recording", 13, false}, {"BD-RE", 14, true},
        {"stdio file, overwriteable", 10, true}, {"is not present", 0, false}, {"", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiscTypeFromProfile(c.profile), c.code) << c.profile;
        EXPECT_EQ(ProfileErasable(c.profile), c.erasable) << c.profile;
    }
    const auto devices = ParseDevices(
        "Full drive scan done\n0  -dev '/dev/sr0' rwrw-- :  'HL-DT-ST' 'DVDRAM GH24NSD1'\n"
        "1  -dev '/dev/sr1' rwrw-- :  'ASUS    ' 'BW-16D1HT'\n");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].device, "/dev/sr0");
    EXPECT_EQ(devices[0].shown, "/dev/sr0 HL-DT-ST DVDRAM GH24NSD1");
    EXPECT_EQ(devices[1].device, "/dev/sr1");
    // 8467 occurs in two lines but is kept once, the read speed is left out, and the result runs
    // from fastest to slowest.
    const auto speeds = ParseWriteSpeeds(
        "Write speed L  :   2822k ,  16.0xC\nWrite speed    :   4234k ,  24.0xC\n"
        "Write speed    :   8467k ,  48.0xC\nWrite speed H  :   8467k ,  48.0xC\nRead speed     :  7056k\n");
    EXPECT_EQ(speeds, (std::vector<int>{8467, 4234, 2822}));
}
