// The program's settings files and caches beside the main settings file, on a full disk: each is
// written aside and put in place only when whole, so the old file stands whole and the failure is
// answered (and said by the caller); and the thumbnail cache never writes through a link or a hard
// link that stands in the place of one of its files.
#include "kit/PlaceFile.h"
#include "kit/RegistryStore.h"
#include "operations/ftp/VexloFTP.h"
#include "shell/Settings.h"
#include "platform/Folders.h"
#include "shell/StyleRules.h"
#include "viewers/pictures/ThumbCache.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "support/IoFaults.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace vexlo::test;
using namespace vexlo::ui;

namespace {

// VEXLO_HOME (the settings, cache and state folders) in a folder of the test's own while it lives.
class OwnProgramHome {
public:
    OwnProgramHome() {
        const char* was = std::getenv("VEXLO_HOME");
        had_ = was != nullptr;
        if (had_) before_ = was;
        ::setenv("VEXLO_HOME", home_.path().c_str(), 1);
    }
    ~OwnProgramHome() {
        if (had_) ::setenv("VEXLO_HOME", before_.c_str(), 1);
        else ::unsetenv("VEXLO_HOME");
    }
    fs::path Path() const { return home_.path(); }

private:
    TempDir home_;
    bool had_ = false;
    std::string before_;
};

QByteArray Tile(int shade) {
    QImage image(TThumbCache::kTileSize, TThumbCache::kTileSize, QImage::Format_RGB32);
    image.fill(QColor(shade, 255 - shade, shade / 2));
    return TThumbCache::EncodeTile(image);
}

struct Row {
    const char* file;   // its name in the settings (or cache) folder
    // Writes the file once as it is before the disk is full (nothing when it does not exist then).
    std::function<void()> before;
    // The write on the full disk: 0 when it says it succeeded, else the error it answers.
    std::function<int()> save;
    // Bytes the disk still takes (the registry's lock file is written first).
    uint64_t room = 0;
};

}  // namespace

TEST(SettingsFilesOnAFullDisk, TheOldFileStandsWholeAndTheFailureIsAnswered) {
    const std::vector<Row> rows = {
        {"VexloDir.ini",
         [] { ASSERT_TRUE(SaveSavedDirs({QStringLiteral("1/srv/old one"), QStringLiteral("2/srv/old two")})); },
         [] {
             int error = 0;
             return SaveSavedDirs({QStringLiteral("1/srv/new one"), QStringLiteral("3/srv/new three")}, &error) ? 0
                                                                                                                : error;
         }},
        {"Style.ini", {}, [] { return InstallDefaultStyleRules() ? 0 : (fs::exists(StyleRulesFile().toStdString()) ? -1 : ENOSPC); }},
        {"Registry.ini",
         [] { ASSERT_TRUE(RegistryWrite(QStringLiteral("Old\\Key"), QStringLiteral("old value"))); },
         [] { return RegistryWrite(QStringLiteral("New\\Key"), QString(5000, QLatin1Char('n'))) ? 0 : ENOSPC; },
         256},
        {"VexloFtp.ini",
         [] { ASSERT_EQ(SaveFtpList(QString::fromStdString(vexlo::platform::SettingsFolder()) + "VexloFtp.ini", {"ftp.old.example"}), 0); },
         [] {
             return SaveFtpList(QString::fromStdString(vexlo::platform::SettingsFolder()) + "VexloFtp.ini",
                                {"ftp.old.example", "ftp.new.example"});
         }},
        {"VexloImg.db",
         [] {
             TThumbCache cache(QString::fromStdString(vexlo::platform::CacheFolder()));
             ASSERT_TRUE(cache.Open());
             ASSERT_TRUE(cache.Add("/pictures/old.jpg", 1000, Tile(10)));
             ASSERT_EQ(cache.Close(), 0);
         },
         [] {
             TThumbCache c(QString::fromStdString(vexlo::platform::CacheFolder()));
             if (!c.Open()) return -1;
             // The tile goes in before the disk fills up; the index at the close finds it full.
             ClearIoFaults();
             if (!c.Add("/pictures/new.jpg", 2000, Tile(200))) return -1;
             FailWrites(vexlo::platform::CacheFolder(), 0, ENOSPC);
             return c.Close();
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        OwnProgramHome home;
        const fs::path file = home.Path() / row.file;
        if (row.before) row.before();
        const bool existed = fs::exists(file);
        const std::string old = existed ? ReadFile(file) : std::string();
        int rc;
        {
            ScopedIoFaults faults;
            FailWrites(home.Path(), row.room, ENOSPC);
            rc = row.save();
        }
        EXPECT_EQ(rc, ENOSPC);
        EXPECT_EQ(fs::exists(file), existed);
        if (existed) EXPECT_EQ(SizeAndHash(ReadFile(file)), SizeAndHash(old));
        // Nothing else is left behind in the folder but the program's own lock files.
        for (const auto& e : fs::directory_iterator(home.Path())) {
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name == row.file || name.find(".lock") != std::string::npos || name == "VexloImg.img" ||
                        name == "VexloImg.Addr" || name == "work-files.journal" || name == "work-owners")
                << "left: " << name;
        }
    }
}

// A symbolic link or a hard link standing at one of the thumbnail cache's names (VexloImg.img,
// VexloImg.db, VexloImg.Addr) to a user's file: tiles are never appended to it nor the index
// written over it; the cache takes a file of its own under that name.
TEST(SettingsFilesOnAFullDisk, TheThumbnailCacheNeverWritesThroughALink) {
    for (const char* name : {"VexloImg.img", "VexloImg.db", "VexloImg.Addr"}) {
        for (const bool hard : {false, true}) {
            SCOPED_TRACE(std::string(name) + (hard ? ", hard link" : ", symbolic link"));
            OwnProgramHome home;
            TempDir elsewhere;
            const fs::path mine = elsewhere / "diary.txt";
            const std::string text = "the user's diary, kept whole\n";
            WriteFile(mine, text);
            const fs::path at = home.Path() / name;
            if (hard) fs::create_hard_link(mine, at);
            else fs::create_symlink(mine, at);
            {
                TThumbCache cache(QString::fromStdString(vexlo::platform::CacheFolder()));
                ASSERT_TRUE(cache.Open());
                EXPECT_FALSE(cache.ReadOnly());
                EXPECT_TRUE(cache.Add("/pictures/a.jpg", 1234, Tile(100)));
                EXPECT_EQ(cache.Close(), 0);
            }
            EXPECT_EQ(SizeAndHash(ReadFile(mine)), SizeAndHash(text));
            EXPECT_EQ(fs::hard_link_count(mine), 1u);
            EXPECT_FALSE(fs::is_symlink(at));
            // The cache works from its own files.
            TThumbCache again(QString::fromStdString(vexlo::platform::CacheFolder()));
            ASSERT_TRUE(again.Open());
            EXPECT_GE(again.Find("/pictures/a.jpg", 1234), 0);
        }
    }
}

// A first start (no VexloDir.ini yet) on a full disk: a run that saved no folder leaves no file at
// all, and one that saved some says the disk is full and leaves no empty or cut file under the name.
TEST(SettingsFilesOnAFullDisk, AFirstStartLeavesNoEmptySavedFoldersFile) {
    struct Case {
        const char* name;
        QStringList dirs;   // the folders saved in the run
        bool full;
        int rc;             // what SaveSavedDirs answers
        bool placed;        // whether VexloDir.ini stands afterwards
    } const cases[] = {
        {"nothing saved, full disk", {}, true, 0, false},
        {"nothing saved, room on the disk", {}, false, 0, false},
        {"folders saved, full disk", {QStringLiteral("1/srv/one"), QStringLiteral("2/srv/two")}, true, ENOSPC, false},
        {"folders saved, room on the disk", {QStringLiteral("1/srv/one")}, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnProgramHome home;
        const fs::path file = home.Path() / "VexloDir.ini";
        int rc;
        {
            ScopedIoFaults faults;
            if (c.full) FailWrites(home.Path(), 0, ENOSPC);
            int error = 0;
            rc = SaveSavedDirs(c.dirs, &error) ? 0 : error;
        }
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(fs::exists(file), c.placed);
        if (c.placed) {
            EXPECT_EQ(ReadFile(file), "1/srv/one\n");
        }
    }
}

// Every reader and writer of the program's own files with a FIFO or a link to /dev/zero at the
// file's name: each read returns at once with nothing (before, a FIFO held the reader in its open
// for ever and /dev/zero read without end), each write fails and the FIFO or link stays as it was.
TEST(SettingsFilesOnAFullDisk, AFifoOrAnEndlessDeviceAtAFilesNameIsNeitherReadNorWritten) {
    const auto ftp = [](const char* name) { return QString::fromStdString(vexlo::platform::SettingsFolder()) + name; };
    struct Door {
        const char* file;
        std::function<bool()> read;   // true when it read nothing
        std::function<bool()> write;  // true when it says it wrote
    };
    const std::vector<Door> doors = {
        {"VexloDir.ini", [] { return LoadSavedDirs().isEmpty(); }, [] { return SaveSavedDirs({QStringLiteral("1/srv/one")}); }},
        {"Style.ini",
         [] {
             ReloadStyleRules();
             return StyleRules().empty();
         },
         [] { return PlaceFileBytes(StyleRulesFile(), StyleRulesText(DefaultStyleRules())) == 0; }},
        {"Registry.ini", [] { return !RegistryRead(QStringLiteral("Some\\Key")).has_value(); },
         [] { return RegistryWrite(QStringLiteral("Some\\Key"), QStringLiteral("v")); }},
        {"VexloFtp.ini", [&] { return LoadFtpList(ftp("VexloFtp.ini")).isEmpty(); },
         [&] { return SaveFtpList(ftp("VexloFtp.ini"), {"ftp.example"}) == 0; }},
        {"VexloUser.ini", [&] { return LoadFtpList(ftp("VexloUser.ini")).isEmpty(); },
         [&] { return SaveFtpList(ftp("VexloUser.ini"), {"anonymous"}) == 0; }},
        {"VexloImg.db",
         [] {
             TThumbCache cache(QString::fromStdString(vexlo::platform::CacheFolder()));
             return cache.Open() && cache.Find("/pictures/a.jpg", 1) < 0;
         },
         [] {
             TThumbCache cache(QString::fromStdString(vexlo::platform::CacheFolder()));
             return cache.Open() && cache.Add("/pictures/a.jpg", 1, Tile(10)) && cache.Close() == 0;
         }},
    };
    for (const Door& door : doors) {
        for (const bool fifo : {true, false}) {
            SCOPED_TRACE(std::string(door.file) + (fifo ? ", FIFO" : ", link to /dev/zero"));
            OwnProgramHome home;
            const fs::path file = home.Path() / door.file;
            if (fifo) ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            else fs::create_symlink("/dev/zero", file);
            EXPECT_TRUE(door.read());
            EXPECT_FALSE(door.write());
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            if (fifo) EXPECT_TRUE(S_ISFIFO(st.st_mode));
            else EXPECT_EQ(fs::read_symlink(file), "/dev/zero");
        }
    }
}

// Each settings file kept as a link to a file of the person's own (with their other dotfiles): it
// is read through the link, written through it (the link stays a link, its file takes the new
// content), and what it held is never lost to a file of the program's own (before, every one but
// the main settings file read as missing, and the next save put an empty or default file in the
// link's place). A link to another user's file stays refused: not read, and never written into.
TEST(SettingsFilesOnAFullDisk, AFileKeptAsALinkToTheUsersOwnIsReadAndWrittenThrough) {
    if (::geteuid() != 0) GTEST_SKIP() << "gives a file to another user (uid 65534): needs root";
    const auto ftp = [](const char* name) { return QString::fromStdString(vexlo::platform::SettingsFolder()) + name; };
    struct Door {
        const char* file;
        std::function<bool(int)> save;      // writes version n; true when it says it wrote
        std::function<QString()> read;      // what the program takes in of the file
    };
    const std::vector<Door> doors = {
        {"VexloDir.ini", [](int n) { return SaveSavedDirs({QStringLiteral("1/srv/version %1").arg(n)}); },
         [] { return LoadSavedDirs().join(u'|'); }},
        {"Style.ini",
         [](int n) {
             std::vector<TStyleRule> rules = DefaultStyleRules();
             rules.resize(std::min<size_t>(rules.size(), size_t(n)));
             return PlaceFileBytes(StyleRulesFile(), StyleRulesText(rules)) == 0;
         },
         [] {
             ReloadStyleRules();
             return QString::number(StyleRules().size());
         }},
        {"Registry.ini", [](int n) { return RegistryWrite(QStringLiteral("Some\\Key"), QStringLiteral("version %1").arg(n)); },
         [] { return RegistryRead(QStringLiteral("Some\\Key")).value_or(QString()); }},
        {"VexloFtp.ini",
         [&](int n) { return SaveFtpList(ftp("VexloFtp.ini"), {QStringLiteral("ftp%1.example").arg(n)}) == 0; },
         [&] { return LoadFtpList(ftp("VexloFtp.ini")).join(u'|'); }},
        {"VexloUser.ini", [&](int n) { return SaveFtpList(ftp("VexloUser.ini"), {QStringLiteral("user%1").arg(n)}) == 0; },
         [&] { return LoadFtpList(ftp("VexloUser.ini")).join(u'|'); }},
    };
    for (const Door& door : doors) {
        SCOPED_TRACE(door.file);
        OwnProgramHome home;
        const fs::path file = home.Path() / door.file, dot = home.Path() / "dot", kept = dot / door.file;
        ASSERT_TRUE(door.save(1));
        const QString first = door.read();
        ASSERT_FALSE(first.isEmpty());
        fs::create_directories(dot);
        fs::rename(file, kept);
        fs::create_symlink(fs::path("dot") / door.file, file);
        EXPECT_EQ(door.read(), first);
        ASSERT_TRUE(door.save(2));
        const QString second = door.read();
        EXPECT_NE(second, first);
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(file)));
        EXPECT_EQ(fs::read_symlink(file), fs::path("dot") / door.file);
        const std::string held = ReadFile(kept);
        // Only the link and its lock file stand in the settings folder under the file's name.
        for (const auto& e : fs::directory_iterator(home.Path()))
            if (e.path().filename().string().rfind(door.file, 0) == 0)
                EXPECT_TRUE(e.path() == file || e.path().extension() == ".lock") << e.path();

        // Another user's file behind the link: never read, never written into.
        ASSERT_EQ(::chown(kept.c_str(), 65534, 65534), 0);
        EXPECT_NE(door.read(), second);
        door.save(3);
        EXPECT_EQ(ReadFile(kept), held);
    }
}
