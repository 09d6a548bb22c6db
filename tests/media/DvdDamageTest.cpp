// Damaged DVD folders in the media view: the disc authored here (DvdDiscs.h), copied and damaged
// the way bad discs and bad copies are (information files cut short, table addresses and lengths
// out of range, a first-play address inside the header). The view says the disc is damaged and the
// program goes on; a disc that ends or loops the navigation's child process costs only that view.
#include "DvdDiscs.h"
#include "MediaFixtures.h"
#include "support/TestSupport.h"
#include "viewers/media/DvdCheck.h"
#include "viewers/media/DvdNavChild.h"
#include "viewers/media/DvdPlayer.h"
#include "viewers/media/MediaView.h"

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <signal.h>
#include <unistd.h>
#include <functional>
#include <random>

namespace dvd_damage_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::media;
using namespace vexlo::test;
using namespace vexlo::test::media;

namespace {

// The bytes this process has read so far.
long long BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

void PutU32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + std::size_t(i)] = char(v >> (24 - 8 * i));
}
void PutU16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = char(v >> 8);
    s[at + 1] = char(v);
}
std::uint32_t U32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}

class DvdDamage : public DiscSuite<MakeShortTitleDisc> {
protected:
    static fs::path VideoTs() { return disc_->path() / "DISC" / "VIDEO_TS"; }

    // A copy of the disc's folder with one of its files changed by `damage`.
    fs::path Copy(const char* file, const std::function<void(std::string&)>& damage) {
        const fs::path to = work.path() / ("disc" + std::to_string(++copies));
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(VideoTs())) fs::copy_file(e.path(), to / e.path().filename());
        if (file) {
            std::string bytes = ReadFile(to / file);
            damage(bytes);
            WriteFile(to / file, bytes);
        }
        return to;
    }
    static QString Ifo(const fs::path& folder) { return QString::fromStdString((folder / "VIDEO_TS.IFO").string()); }

    TempDir work;
    int copies = 0;
};

// The navigation's program for one test: a script standing in for the program's own mode.
class ChildProgramScope {
public:
    ChildProgramScope(const fs::path& dir, const std::string& body) : old_(DvdChildProgram()) {
        const fs::path script = dir / "navigation.sh";
        WriteFile(script, "#!/bin/sh\n" + body + "\n");
        fs::permissions(script, fs::perms::owner_all);
        SetDvdChildProgram(QString::fromStdString(script.string()));
    }
    ~ChildProgramScope() { SetDvdChildProgram(old_); }

private:
    QString old_;
};

TEST_F(DvdDamage, DamagedInformationFilesAreRefusedBeforeTheLibrariesSeeThem) {
    const std::string vmg = ReadFile(VideoTs() / "VIDEO_TS.IFO");
    const std::string vts = ReadFile(VideoTs() / "VTS_01_0.IFO");
    ASSERT_GE(vmg.size(), 4096u);
    ASSERT_EQ(CheckVmgInfo({reinterpret_cast<const std::uint8_t*>(vmg.data()), vmg.size()}), "");
    ASSERT_EQ(CheckVtsInfo({reinterpret_cast<const std::uint8_t*>(vts.data()), vts.size()}), "");
    const std::size_t titles = std::size_t(U32(vmg, 0xC4)) * 2048;
    const std::size_t chains = std::size_t(U32(vts, 0xCC)) * 2048;
    const std::size_t parts = std::size_t(U32(vts, 0xC8)) * 2048;
    // The first byte of the first cell of the first chain (its block mode and type).
    const auto firstCell = [chains](const std::string& s) {
        const std::size_t chain = chains + U32(s, chains + 8 + 4);
        return chain + ((std::size_t(std::uint8_t(s[chain + 0xE8])) << 8) | std::uint8_t(s[chain + 0xE9]));
    };
    struct Case {
        const char* what;
        const char* file;
        std::function<void(std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"VIDEO_TS.IFO cut to one sector", "VIDEO_TS.IFO", [](std::string& s) { s.resize(2048); }},
        {"VIDEO_TS.IFO cut to 3,000 bytes", "VIDEO_TS.IFO", [](std::string& s) { s.resize(3000); }},
        {"VIDEO_TS.IFO cut to 3,759 bytes", "VIDEO_TS.IFO", [](std::string& s) { s.resize(3759); }},
        {"first play at byte 1", "VIDEO_TS.IFO", [](std::string& s) { PutU32(s, 0x84, 1); }},
        {"first play beyond the table", "VIDEO_TS.IFO", [](std::string& s) { PutU32(s, 0x84, 0x7FFFFFF0); }},
        {"title table beyond the file", "VIDEO_TS.IFO", [](std::string& s) { PutU32(s, 0xC4, 0x00FFFFFF); }},
        {"title table shorter than its header", "VIDEO_TS.IFO", [titles](std::string& s) { PutU32(s, titles + 4, 3); }},
        {"title table counting 65,535 titles", "VIDEO_TS.IFO", [titles](std::string& s) { PutU16(s, titles, 0xFFFF); }},
        {"a title in title set 9", "VIDEO_TS.IFO", [titles](std::string& s) { s[titles + 8 + 6] = 9; }},
        {"five title sets listed", "VIDEO_TS.IFO", [](std::string& s) { PutU16(s, 0x3E, 5); }},
        {"menu table beyond the file", "VIDEO_TS.IFO", [](std::string& s) { PutU32(s, 0xC8, 0x0FFFFFFF); }},
        {"VTS_01_0.IFO cut to one sector", "VTS_01_0.IFO", [](std::string& s) { s.resize(2048); }},
        {"program chains counting 65,535", "VTS_01_0.IFO", [chains](std::string& s) { PutU16(s, chains, 0xFFFF); }},
        {"a chain's cells beyond its table", "VTS_01_0.IFO",
         [chains](std::string& s) { PutU32(s, chains + 8 + 4, U32(s, chains + 4) - 0x10); }},
        {"a part of a title in chain 200", "VTS_01_0.IFO",
         [parts](std::string& s) { PutU16(s, parts + U32(s, parts + 8), 200); }},
        {"VOBU addresses of length 0", "VTS_01_0.IFO", [](std::string& s) { PutU32(s, std::size_t(U32(s, 0xE4)) * 2048, 0); }},
        // Cells whose block mode and type the navigation library stops the process on once
        // playback reaches them, however far into the title they lie.
        {"a cell of block type 1 outside a block", "VTS_01_0.IFO", [firstCell](std::string& s) { s[firstCell(s)] |= 0x10; }},
        {"a first cell of a block of type 0", "VTS_01_0.IFO", [firstCell](std::string& s) { s[firstCell(s)] |= 0x40; }},
        {"cell addresses of length 2^32", "VTS_01_0.IFO", [](std::string& s) { PutU32(s, std::size_t(U32(s, 0xE0)) * 2048 + 4, 0xFFFFFFFF); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = Copy(c.file, c.damage);
        const TDvdTables tables = CheckDvdTables(QString::fromStdString(folder.string()));
        EXPECT_EQ(tables.damagedFile, QString::fromLatin1(c.file)) << tables.why;
        TMediaView view(Ifo(folder));
        ASSERT_TRUE(DvdChecked(view));
        EXPECT_NE(view.MediaMode(), kMediaDvd);
        EXPECT_EQ(view.MessageText(), QStringLiteral("Не удалось воспроизвести диск: файл %1 повреждён.").arg(QLatin1String(c.file)));
        EXPECT_TRUE(view.Failed());
    }
    // The intact copy still plays.
    TMediaView whole(Ifo(Copy(nullptr, {})));
    ASSERT_TRUE(DvdChecked(whole));
    EXPECT_EQ(whole.MediaMode(), kMediaDvd);
    EXPECT_TRUE(whole.MessageText().isEmpty()) << whole.MessageText().toStdString();
}

TEST_F(DvdDamage, ANavigationChildThatEndsOrHangsCostsOnlyTheView) {
    // The view opens at once; the navigation's end comes to it as the disc plays.
    const auto failed = [](const TMediaView& view) { return QTest::qWaitFor([&] { return view.Failed() && !view.DvdPlayer(); }, 20000); };
    {
        // A child that crashes before it opens the disc: the view says the disc is damaged.
        ChildProgramScope crash(work.path(), "kill -SEGV $$");
        TMediaView view(Ifo(Copy(nullptr, {})));
        EXPECT_TRUE(failed(view));
        EXPECT_NE(view.MediaMode(), kMediaDvd);
        EXPECT_EQ(view.MessageText(), QStringLiteral("Не удалось воспроизвести диск: он повреждён."));
    }
    {
        // A child that never answers is ended at the time limit.
        ChildProgramScope hang(work.path(), "exec sleep 30");
        TDvdNavLink link;
        ASSERT_TRUE(link.Start(QString::fromStdString(Copy(nullptr, {}).string()), 300));
        EXPECT_EQ(link.Opening(-1), TDvdNavLink::Failed);
        EXPECT_TRUE(link.Dead());
    }
    {
        // A child that finds no disc: the file is not played, as any file the players refuse.
        ChildProgramScope none(work.path(), "exit 2");
        TMediaView view(Ifo(Copy(nullptr, {})));
        EXPECT_TRUE(failed(view));
        EXPECT_EQ(view.MessageText(), QStringLiteral("Не удалось воспроизвести файл VIDEO_TS.IFO."));
    }
}

TEST_F(DvdDamage, ANavigationChildGoneBetweenRequestsCostsOnlyTheView) {
    // A child that is gone after its last answer (ended by the system, or it closed its end): the
    // next request finds it gone, and only the view learns of it (a pipe's SIGPIPE ended this
    // process).
    const std::string answer = std::to_string(24 + sizeof(TDvdNavState) - 4);
    ChildProgramScope gone(work.path(), "printf '\\001\\000\\000\\000'; head -c " + answer + " /dev/zero\nexec 0<&- 1>&-\nexec sleep 30");
    TDvdNavLink link;
    ASSERT_TRUE(link.Start(QString::fromStdString(Copy(nullptr, {}).string())));
    ASSERT_EQ(link.Opening(-1), TDvdNavLink::Opened);
    TNavAnswer done;
    EXPECT_FALSE(link.Call(TNavOp::Reset, 0, 0, 0, &done, [](const TNavAnswer&) {}));
    EXPECT_TRUE(link.Dead());
}

// A disc folder whose VIDEO_TS.IFO lists 99 title sets, each information file padded with zeros
// to 64 MB (sparse, as a bad copy leaves them): only the part of each file its header spans is
// read. Before, every file was read whole on the window's thread (6 GB: 5.8-9.0 s). A header that
// claims a part larger than an information file can be is damage, found after a few megabytes;
// a check given up on reads nothing more.
TEST_F(DvdDamage, PaddedInformationFilesAreReadOnlyAsFarAsTheirHeadersSay) {
    const fs::path folder = Copy("VIDEO_TS.IFO", [](std::string& s) { PutU16(s, 0x3E, 99); });
    const std::string vts = ReadFile(folder / "VTS_01_0.IFO");
    std::vector<fs::path> infos = {folder / "VIDEO_TS.IFO"};
    for (int set = 1; set <= 99; ++set) {
        char name[32];
        std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", set);
        infos.push_back(folder / name);
        if (set > 1) WriteFile(infos.back(), vts);
    }
    for (const fs::path& info : infos) ASSERT_EQ(::truncate(info.c_str(), 64LL << 20), 0);
    const QString path = QString::fromStdString(folder.string());
    long long before = BytesRead();
    TDvdTables tables = CheckDvdTables(path);
    std::printf("[ measured ] 100 information files padded to 64 MB: %lld bytes read\n", BytesRead() - before);
    EXPECT_LT(BytesRead() - before, 16LL << 20);
    EXPECT_TRUE(tables.disc);
    EXPECT_EQ(tables.damagedFile, QString()) << tables.why;
    EXPECT_FALSE(tables.cancelled);

    // Given up on: nothing more is read.
    const std::atomic<bool> stop{true};
    before = BytesRead();
    tables = CheckDvdTables(path, &stop);
    EXPECT_TRUE(tables.cancelled);
    EXPECT_LT(BytesRead() - before, 64LL << 10);

    // Every header claims its part runs to sector 16,777,215.
    for (const fs::path& info : infos) {
        std::fstream f(info, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(0x1C);
        f.write("\x00\xFF\xFF\xFF", 4);
    }
    before = BytesRead();
    tables = CheckDvdTables(path);
    std::printf("[ measured ] the same claiming 32 GB each: %lld bytes read\n", BytesRead() - before);
    EXPECT_LT(BytesRead() - before, 8LL << 20);
    EXPECT_EQ(tables.damagedFile, QStringLiteral("VIDEO_TS.IFO")) << tables.why;
    TMediaView view(Ifo(folder));
    ASSERT_TRUE(DvdChecked(view));
    EXPECT_EQ(view.MessageText(), QStringLiteral("Не удалось воспроизвести диск: файл VIDEO_TS.IFO повреждён."));
}

// Random damage to the information files: whatever happens, the view either plays the disc or
// says why not, and this process goes on. VEXLO_DVD_SWEEP=N runs N cases (by hand: 200 and more).
TEST_F(DvdDamage, RandomDamageNeverEndsTheProgram) {
    const char* env = std::getenv("VEXLO_DVD_SWEEP");
    const int count = env ? std::atoi(env) : 12;
    std::mt19937 random(20261216);
    int played = 0, damaged = 0, refused = 0;
    for (int i = 0; i < count; ++i) {
        const char* file = random() % 2 ? "VIDEO_TS.IFO" : "VTS_01_0.IFO";
        const unsigned kind = random() % 4;
        const fs::path folder = Copy(file, [&](std::string& s) {
            if (kind == 0) {
                s.resize(random() % s.size());
                return;
            }
            // Fields of the header (table addresses, counts) or of the tables behind it.
            const int fields = 1 + int(random() % 3);
            for (int f = 0; f < fields; ++f) {
                const std::size_t at = kind == 1 ? 0xC0 + 4 * (random() % 10) : kind == 2 ? (random() % 0x100) & ~1u
                                                                              : 2048 + (random() % (s.size() - 2052));
                static const std::uint32_t values[] = {0, 1, 3, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
                const std::uint32_t v = random() % 3 ? values[random() % 7] : std::uint32_t(random());
                if (random() % 2) PutU32(s, at, v);
                else PutU16(s, at, std::uint16_t(v));
            }
        });
        TMediaView view(Ifo(folder));
        // Played: its first picture came; else the view says why not.
        QTest::qWaitFor([&] { return view.Failed() || (view.DvdPlayer() && !view.DvdPlayer()->Frame().isNull()); }, 20000);
        QTest::qWait(1);
        const QString message = view.MessageText();
        if (view.MediaMode() == kMediaDvd) ++played;
        else if (message.startsWith(QStringLiteral("Не удалось воспроизвести диск"))) ++damaged;
        else if (message == QStringLiteral("Не удалось воспроизвести файл VIDEO_TS.IFO.")) ++refused;
        else ADD_FAILURE() << "case " << i << ": " << message.toStdString();
    }
    std::printf("%d damaged discs: %d played, %d said damaged, %d refused as no disc\n", count, played, damaged, refused);
}

// Damaged packets of the title's video object: bits flipped, runs of bytes overwritten, the
// picture's size in the sequence headers set to the largest a header can say, the file cut. The
// view plays what it can or says why not, and this process goes on. VEXLO_DVD_VOB_SWEEP=N runs N.
TEST_F(DvdDamage, DamagedVideoObjectsNeverEndTheProgram) {
    const char* env = std::getenv("VEXLO_DVD_VOB_SWEEP");
    const int count = env ? std::atoi(env) : 8;
    std::mt19937 random(20261217);
    for (int i = 0; i < count; ++i) {
        const int kind = i % 4;
        SCOPED_TRACE("case " + std::to_string(i) + " kind " + std::to_string(kind));
        const fs::path folder = Copy("VTS_01_1.VOB", [&](std::string& s) {
            std::uniform_int_distribution<std::size_t> at(0, s.size() - 1);
            if (kind == 0) {
                for (int n = 0; n < 400; ++n) s[at(random)] ^= char(1 << (random() % 8));
            } else if (kind == 1) {
                for (int n = 0; n < 20; ++n) {
                    const std::size_t from = at(random), length = std::min<std::size_t>(s.size() - from, 16 + random() % 2048);
                    std::fill_n(s.begin() + std::ptrdiff_t(from), length, char(random() % 2 ? 0xFF : 0x00));
                }
            } else if (kind == 2) {
                for (std::size_t p = s.find("\x00\x00\x01\xB3", 0, 4); p != std::string::npos && p + 7 < s.size();
                     p = s.find("\x00\x00\x01\xB3", p + 4, 4))
                    s[p + 4] = s[p + 5] = s[p + 6] = char(0xFF);
            } else {
                s.resize(at(random));
            }
        });
        TMediaView view(Ifo(folder));
        ASSERT_TRUE(DvdChecked(view));
        if (view.MediaMode() != kMediaDvd) continue;
        ASSERT_NE(view.DvdPlayer(), nullptr);
        // Until the title stops or the view gives up; a damaged navigation packet may also send
        // the title round again, which is the disc's own doing.
        bool stopped = false;
        QObject::connect(view.DvdPlayer(), &TDvdPlayer::Stopped, [&stopped] { stopped = true; });
        (void)QTest::qWaitFor([&] { return view.Failed() || stopped || !view.DvdPlayer(); }, 20000);
        EXPECT_TRUE(view.Failed() || view.DvdPlayer());
    }
}

// What the libraries do with a disc's commands shows only when playback reaches them: a command at
// the end of a long title, run long after the disc opened. A chain that jumps to itself keeps the
// navigation library from ever returning, a damaged command stops its process on one of its
// assertions: the child's, never this one.
class DvdLateDamage : public DiscSuite<MakeLateCommandsDisc> {
protected:
    // A copy of the disc with the title's first post command set to `command` (8 bytes as hex;
    // empty: as authored), the backup file alike.
    fs::path Copy(const std::string& command) {
        const fs::path from = disc_->path() / "DISC" / "VIDEO_TS";
        const fs::path to = work.path() / ("disc" + std::to_string(++copies));
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), to / e.path().filename());
        if (command.empty()) return to;
        std::string ifo = ReadFile(to / "VTS_01_0.IFO");
        const std::uint32_t chains = U32(ifo, 0xCC) * 2048;
        const std::uint32_t chain = chains + U32(ifo, chains + 12);
        const std::uint32_t commands = chain + (std::uint8_t(ifo[chain + 0xE4]) << 8 | std::uint8_t(ifo[chain + 0xE5]));
        const std::uint32_t pre = std::uint8_t(ifo[commands]) << 8 | std::uint8_t(ifo[commands + 1]);
        const std::size_t post = commands + 8 + 8 * pre;
        for (std::size_t i = 0; i < 8; ++i) ifo[post + i] = char(std::stoi(command.substr(2 * i, 2), nullptr, 16));
        WriteFile(to / "VTS_01_0.IFO", ifo);
        WriteFile(to / "VTS_01_0.BUP", ifo);
        return to;
    }

    TempDir work;
    int copies = 0;
};

TEST_F(DvdLateDamage, CommandsThatLoopOrStopTheLibraryLateCostOnlyTheView) {
    const struct {
        const char* what;
        std::string command;
    } cases[] = {
        {"a chain that jumps to itself after the title", ""},
        {"a damaged post command (an assertion of the navigation library)", "2184b10d6c7be4f1"},
        {"another damaged post command", "2144bb311245fd6f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMediaView view(QString::fromStdString((Copy(c.command) / "VIDEO_TS.IFO").string()));
        ASSERT_TRUE(DvdChecked(view));
        ASSERT_EQ(view.MediaMode(), kMediaDvd) << view.MessageText().toStdString();
        ASSERT_NE(view.DvdPlayer(), nullptr);
        // Near the title's end, where its post command runs. The interface goes on throughout:
        // the wait below runs its event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.DvdPlayer()->InTitle(); }, 30000));
        view.DvdPlayer()->PlayAtTime(0, 0, 18);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.Failed(); }, 60000));
        EXPECT_EQ(view.MessageText(), QStringLiteral("Не удалось воспроизвести диск: он повреждён."));
    }
}

// The navigation's child of a disc that plays, ended from outside (killed by someone, or by the
// system): the view says the player's process ended, never that the disc is damaged (before, it
// did). A crash is still the disc's doing.
using DvdChildEnd = DiscSuite<MakeLongTitleDisc>;

// The process ids of this process's children whose command line holds `word`.
std::vector<pid_t> ChildrenWith(const std::string& word) {
    std::vector<pid_t> found;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadFile(e.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1 || parent != ::getpid()) continue;
        std::string line = ReadFile(e.path() / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(word) != std::string::npos) found.push_back(pid_t(std::stoi(name)));
    }
    return found;
}

TEST_F(DvdChildEnd, AChildEndedFromOutsideIsSaidAsSuch) {
    const struct {
        int signal;
        const char* message;
    } cases[] = {
        {SIGKILL, "Не удалось воспроизвести диск: процесс проигрывателя завершился."},
        {SIGTERM, "Не удалось воспроизвести диск: процесс проигрывателя завершился."},
        {SIGSEGV, "Не удалось воспроизвести диск: он повреждён."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        TMediaView view(Disc());
        ASSERT_TRUE(DvdChecked(view));
        ASSERT_NE(view.DvdPlayer(), nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.DvdPlayer() && view.DvdPlayer()->InTitle() && !view.DvdPlayer()->Frame().isNull(); }, 30000));
        const std::vector<pid_t> children = ChildrenWith("--dvd-nav");
        ASSERT_EQ(children.size(), 1u);
        ASSERT_EQ(::kill(children[0], c.signal), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.Failed() && !view.DvdPlayer(); }, 30000));
        EXPECT_EQ(view.MessageText(), QString::fromUtf8(c.message));
        EXPECT_NE(view.MediaMode(), kMediaDvd);
    }
}

}  // namespace

}  // namespace
}  // namespace dvd_damage_test
