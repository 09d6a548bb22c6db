// A file swapped for something else between the listing and its copy. The copy first takes the
// listed name without opening anything (O_PATH, no link followed) and looks at what stands there:
// a link, a FIFO or a folder in the file's place is named as left out (never opened, read through
// or made anew at the target), a file made private keeps its new mode. A move across file systems
// refuses all of them and names the file. The decoy a link points to never reaches
// the target. The swap happens exactly at the copy's open of the file: the engine through its
// system-call layer, "vexlo copy" and "vexlo move" through an interposed open() (the fault
// library, preloaded), each FIFO case bounded in time should the copy wait on it after all.
#include "operations/Attributes.h"
#include "tests/support/QuietPanelHost.h"
#include "kit/Questions.h"
#include "operations/FileCommands.h"
#include "operations/ListedItems.h"
#include "operations/OperationUi.h"
#include "operations/PanelHost.h"
#include "operations/VexloArc.h"
#include "operations/VexloFunction_Archive.h"
#include "operations/VexloFunction_Split.h"
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloFunction_Move.h"
#include "operations/ftp/FtpTransfers.h"
#include "locations/ArchiveSource.h"
#include "platform/ListedFile.h"
#include "ftp/FtpTestServer.h"
#include "support/FifoWatch.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"

#include <QCheckBox>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace replaced_sources_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::FaultyIO;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

// Records what the operation says; "продолжить ...?" is answered Yes, every retry No.
class RecordingUi : public OperationUi {
public:
    std::vector<std::string> said;
    void Begin(const QString&, OperationClip) override {}
    void End() override {}
    void ShowFromTo(const QString&, const QString&) override {}
    void SetStatus(const QString&) override {}
    void SetItemRange(int) override {}
    void SetItemPosition(int) override {}
    void SetFilePercent(int percent) override { percent_ = percent; }
    int FilePercent() const override { return percent_; }
    void ProcessEvents() override {}
    void ProcessEventsNow() override {}
    bool AskYesNo(const QString& text) override {
        said.push_back("ask " + text.toStdString());
        return text.contains(QStringLiteral("родолжить"));
    }
    int AskOverwriteAppend(const QString& text) override {
        said.push_back("ask " + text.toStdString());
        return 3;
    }
    bool AskText(const QString&, QString&) override { return false; }
    QString AskTextDefault(const QString&, const QString&) override { return {}; }
    void ShowError(const QString& text) override { said.push_back("error " + text.toStdString()); }
    bool Said(const std::string& part) const {
        for (const std::string& line : said)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::string All() const {
        std::string all;
        for (const std::string& line : said) all += line + "\n";
        return all;
    }

private:
    int percent_ = -1;
};

const std::string kDecoyMark = "DECOY-0123456789-DECOY";

// What is put in the listed file's place.
enum class Swap { Link, Fifo, Private, Folder };
const char* Name(Swap s) {
    switch (s) {
    case Swap::Link: return "link";
    case Swap::Fifo: return "fifo";
    case Swap::Private: return "private";
    case Swap::Folder: return "folder";
    }
    return "";
}

struct stat LStat(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

// No regular file below `root` holds the decoy's bytes (links are not followed).
::testing::AssertionResult NoDecoyIn(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink() || !it->is_regular_file()) continue;
        if (ReadFile(it->path()).find(kDecoyMark) != std::string::npos)
            return ::testing::AssertionFailure() << it->path() << " holds the decoy's bytes";
    }
    return ::testing::AssertionSuccess();
}

// A tree "tree" with a file kept as it is and the file "victim" (size bytes) that is swapped, and
// a decoy file outside it that only root could read were this for real.
struct Fixture {
    explicit Fixture(size_t size) {
        fs::create_directories(dir / "s" / "tree");
        fs::create_directories(dir / "t");
        WriteFile(dir / "s" / "tree" / "kept.txt", "kept");
        WriteFile(victim, vexlo::test::Noise(size, 5));
        ::chmod(victim.c_str(), 0644);
        WriteFile(decoy, kDecoyMark + vexlo::test::Noise(size, 6));
        ::chmod(decoy.c_str(), 0600);
    }
    // Puts `swap` in the victim's place, as another process would.
    void Do(Swap swap) {
        switch (swap) {
        case Swap::Link:
            fs::remove(victim);
            fs::create_symlink(decoy, victim);
            break;
        case Swap::Fifo:
            fs::remove(victim);
            fifo = std::make_unique<vexlo::test::FifoWatch>(victim);  // a blocking open returns
            break;
        case Swap::Private: ::chmod(victim.c_str(), 0600); break;
        case Swap::Folder:
            fs::remove(victim);
            fs::create_directory(victim);
            WriteFile(victim / "inside", kDecoyMark);
            break;
        }
    }
    TempDir dir;
    const fs::path victim = dir / "s" / "tree" / "victim";
    const fs::path decoy = dir / "decoy";
    std::unique_ptr<vexlo::test::FifoWatch> fifo;
};

// The layer swaps the victim at the copy's first open of it for reading.
void SwapAtOpen(FaultyIO& io, Fixture& f, Swap swap) {
    io.onOpen = [&f, swap, done = false](const std::string& path, int flags) mutable {
        if (done || path != f.victim.string() || (flags & (O_WRONLY | O_RDWR))) return;
        done = true;
        f.Do(swap);
    };
}

}  // namespace

// The tree copy (the window's F5 and "vexlo copy" run it), for a small file (one call from the
// listing) and a large one (block by block), with and without the system-copy option.
TEST(ReplacedSources, CopyTakesWhatIsThereNowAndNeverReadsThroughIt) {
    for (const size_t size : {size_t(5000), size_t(100000)}) {
        for (const bool system : {false, true}) {
            for (const Swap swap : {Swap::Link, Swap::Fifo, Swap::Private, Swap::Folder}) {
                SCOPED_TRACE(std::string(Name(swap)) + ", " + std::to_string(size) + " bytes" +
                             (system ? ", system copy" : ""));
                Fixture f(size);
                const std::string before = ReadFile(f.victim);
                RecordingUi ui;
                bool failed = false;
                {
                    Operation op(ui);
                    op.SystemCopyOption = system;
                    std::vector<PlannedItem> plan = PlanCopy(op, {(f.dir / "s" / "tree").string()});
                    FaultyIO io;
                    SwapAtOpen(io, f, swap);
                    ScopedIO scoped(&io);
                    CopyItem(op, (f.dir / "s").string(), "tree", f.dir.path().string(), "t", &plan[0]);
                    failed = op.Failed;
                }
                const fs::path copy = f.dir / "t" / "victim";
                EXPECT_EQ(ReadFile(f.dir / "t" / "kept.txt"), "kept");
                EXPECT_TRUE(NoDecoyIn(f.dir / "t"));
                const struct stat st = LStat(copy);
                switch (swap) {
                case Swap::Link:
                case Swap::Fifo:
                    // Another kind of file than the one listed: named, nothing made in its place.
                    EXPECT_EQ(st.st_mode, 0u) << std::oct << st.st_mode << "\n" << ui.All();
                    EXPECT_TRUE(failed) << ui.All();
                    EXPECT_TRUE(ui.Said("Файл или каталог " + f.victim.string() + " пропущен (файл был заменён во время операции).")) << ui.All();
                    break;
                case Swap::Private:
                    EXPECT_EQ(st.st_mode & 07777, 0600u);
                    EXPECT_EQ(vexlo::test::SizeAndHash(ReadFile(copy)), vexlo::test::SizeAndHash(before));
                    EXPECT_FALSE(failed) << ui.All();
                    break;
                case Swap::Folder:
                    // Named, never written as a file of zeros.
                    EXPECT_FALSE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
                    EXPECT_TRUE(failed);
                    // Left out, not "no access": nothing refused access to it.
                    EXPECT_TRUE(ui.Said("Файл или каталог " + f.victim.string() + " пропущен (файл был заменён во время операции).")) << ui.All();
                    EXPECT_FALSE(ui.Said("Нет доступа")) << ui.All();
                    EXPECT_FALSE(ui.Said("защищённом")) << ui.All();
                    break;
                }
            }
        }
    }
}

// A file that another program writes in place while it is copied (same size, a new time: a
// database, a disk image): the copy, block by block, must not end up as neither the old file nor
// the new one without a word. Either the copy is the file as it is now, or the file is named.
TEST(ReplacedSources, AFileWrittenInPlaceWhileCopiedIsNeverLeftMixedUnsaid) {
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system ? "system copy" : "copy");
        Fixture f(300000);
        RecordingUi ui;
        bool failed = false;
        {
            Operation op(ui);
            op.SystemCopyOption = system;
            std::vector<PlannedItem> plan = PlanCopy(op, {(f.dir / "s" / "tree").string()});
            FaultyIO io;
            io.maxWrite = 32768;
            bool victimOpen = false;
            int blocks = 0;
            io.onOpen = [&](const std::string& path, int flags) {
                if (path == f.victim.string() && !(flags & (O_WRONLY | O_RDWR))) victimOpen = true;
            };
            // After the first blocks went: new bytes near its start (already copied) and near its
            // end (not yet copied).
            io.onWrite = [&] {
                if (!victimOpen || ++blocks != 3) return;
                const int fd = ::open(f.victim.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::pwrite(fd, "NEW-BYTES", 9, 1000), 9);
                ASSERT_EQ(::pwrite(fd, "NEW-BYTES", 9, 250000), 9);
                ::close(fd);
            };
            ScopedIO scoped(&io);
            CopyItem(op, (f.dir / "s").string(), "tree", f.dir.path().string(), "t", &plan[0]);
            failed = op.Failed;
        }
        const fs::path copy = f.dir / "t" / "victim";
        if (!failed) {
            EXPECT_EQ(vexlo::test::FileSizeAndHash(copy), vexlo::test::FileSizeAndHash(f.victim))
                << "reported copied, but the copy is not the file as it is now\n" << ui.All();
        } else {
            EXPECT_TRUE(ui.Said(f.victim.string()) || ui.Said(copy.string())) << ui.All();
        }
    }
}

// The move across file systems (forced here by renames that say EXDEV) copies, checks and then
// deletes the source: anything that is not the listed file stays where it is, named, and nothing
// of the decoy arrives. A file made private meanwhile is still that file: moved, with its new mode.
TEST(ReplacedSources, MoveAcrossFileSystemsRefusesWhatIsNotTheListedFile) {
    for (const size_t size : {size_t(5000), size_t(100000)}) {
        for (const Swap swap : {Swap::Link, Swap::Fifo, Swap::Private, Swap::Folder}) {
            SCOPED_TRACE(std::string(Name(swap)) + ", " + std::to_string(size) + " bytes");
            Fixture f(size);
            const std::string before = ReadFile(f.victim);
            RecordingUi ui;
            bool failed = false;
            {
                Operation op(ui);
                FaultyIO io;
                io.exdevPrefix = (f.dir / "s").string();
                SwapAtOpen(io, f, swap);
                ScopedIO scoped(&io);
                MoveItem(op, (f.dir / "s" / "tree").string(), (f.dir / "t" / "tree").string());
                failed = op.Failed;
            }
            const fs::path moved = f.dir / "t" / "tree" / "victim";
            EXPECT_EQ(ReadFile(f.dir / "t" / "tree" / "kept.txt"), "kept");
            EXPECT_TRUE(NoDecoyIn(f.dir / "t"));
            if (swap == Swap::Private) {
                EXPECT_FALSE(failed) << ui.All();
                EXPECT_EQ(LStat(moved).st_mode & 07777, 0600u);
                EXPECT_EQ(vexlo::test::SizeAndHash(ReadFile(moved)), vexlo::test::SizeAndHash(before));
                EXPECT_FALSE(fs::exists(fs::symlink_status(f.victim)));
                continue;
            }
            EXPECT_TRUE(failed);
            EXPECT_FALSE(fs::exists(fs::symlink_status(moved))) << ui.All();
            EXPECT_TRUE(fs::exists(fs::symlink_status(f.victim)));  // it stays where it was
            EXPECT_TRUE(ui.Said("Не удалось переместить файл или каталог " + f.victim.string() +
                                " (файл был заменён во время операции)"))
                << ui.All();
        }
    }
}

// "vexlo copy" and "vexlo move" (to another file system: /dev/shm) as their own processes, with
// the file swapped at the moment the program opens it. Each run is bounded: a copy that waited on
// the FIFO would be killed and fail the test instead of holding ctest.
TEST(ReplacedSources, CommandLineCopyAndMoveUnderASwapAtOpen) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the fault library cannot be preloaded into a sanitized program (its runtime must come first)";
#endif
    struct stat shm {}, here {};
    const bool otherFs = ::stat("/dev/shm", &shm) == 0 && ::access("/dev/shm", W_OK) == 0;
    for (const bool move : {false, true}) {
        for (const Swap swap : {Swap::Link, Swap::Fifo, Swap::Private, Swap::Folder}) {
            SCOPED_TRACE(std::string(move ? "vexlo move, " : "vexlo copy, ") + Name(swap));
            // A move's source lies on another file system than its target, so that it is copied.
            std::unique_ptr<TempDir> shmDir;
            if (move) {
                if (!otherFs) GTEST_SKIP() << "needs a writable /dev/shm";
                const char* old = std::getenv("TMPDIR");
                const std::string kept = old ? old : "";
                ::setenv("TMPDIR", "/dev/shm", 1);
                shmDir = std::make_unique<TempDir>();
                if (old) ::setenv("TMPDIR", kept.c_str(), 1);
                else ::unsetenv("TMPDIR");
            }
            TempDir dir;
            ::stat(dir.path().c_str(), &here);
            if (move && shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";
            const fs::path base = fs::canonical(move ? shmDir->path() : dir.path());
            const fs::path tree = base / "tree", victim = tree / "victim", with = base / "with";
            fs::create_directories(tree);
            WriteFile(tree / "kept.txt", "kept");
            WriteFile(victim, vexlo::test::Noise(5000, 5));
            const fs::path decoy = base / "decoy";
            WriteFile(decoy, kDecoyMark);
            // What the interposed open renames over the victim: made beside the tree.
            switch (swap) {
            case Swap::Link: fs::create_symlink(decoy, with); break;
            case Swap::Fifo: ASSERT_EQ(::mkfifo(with.c_str(), 0644), 0); break;
            case Swap::Private:
                WriteFile(with, ReadFile(victim));
                ::chmod(with.c_str(), 0600);
                break;
            case Swap::Folder:
                fs::create_directory(with);
                WriteFile(with / "inside", kDecoyMark);
                break;
            }
            const fs::path target = dir / "out", questions = dir / "questions.log";
            fs::create_directories(dir / "home");
            // A move's "продолжить перемещение?" is answered Yes: the rest of the tree goes on.
            const vexlo::test::RunResult r = vexlo::test::RunProgram(
                {"timeout", "-s", "KILL", "30", vexlo::test::VexloBinary().string(), move ? "move" : "copy",
                 tree.string(), target.string()},
                {},
                {"VEXLO_HOME=" + (dir / "home").string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1",
                 std::string("VEXLO_ANSWERS=") + (move ? "1" : ""), "VEXLO_QUESTIONS_LOG=" + questions.string(),
                 "LD_PRELOAD=" + std::string(VEXLO_IO_FAULTS_LIBRARY), "VEXLO_SWAP_AT_OPEN=" + victim.string() + ":" + with.string()});
            ASSERT_NE(r.exitCode, -1) << "killed after 30 s (waiting on the FIFO?)\n" << r.err;
            // The exchange left the listed file under the other name.
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(with))) << "the swap did not happen";
            const std::string said = r.err + ReadFile(questions);
            EXPECT_EQ(ReadFile(target / "kept.txt"), "kept");
            EXPECT_TRUE(NoDecoyIn(target));
            const struct stat st = LStat(target / "victim");
            if (move && swap != Swap::Private) {
                // The swapped file (not the listed one) stays in the source, named; the move fails.
                EXPECT_EQ(r.exitCode, 1) << r.err;
                EXPECT_EQ(st.st_mode, 0u);
                EXPECT_TRUE(fs::exists(fs::symlink_status(victim)));
                EXPECT_NE(said.find(victim.string() + " (файл был заменён во время операции)"), std::string::npos) << said;
                continue;
            }
            switch (swap) {
            case Swap::Link:
            case Swap::Fifo:
                // Named as left out; no link or FIFO is made at the target for it.
                EXPECT_EQ(r.exitCode, 1) << r.err;
                EXPECT_EQ(st.st_mode, 0u);
                EXPECT_NE(said.find(victim.string() + " пропущен (файл был заменён во время операции)"), std::string::npos) << said;
                break;
            case Swap::Private:
                // Another file (a private one, of the same bytes) renamed into the listed one's
                // place is not the file listed: a move and a copy both leave it alone and name it.
                // (A file made private in place stays the listed one: see the engine's rows above.)
                EXPECT_EQ(r.exitCode, 1) << r.err;
                EXPECT_EQ(st.st_mode, 0u) << std::oct << st.st_mode;
                if (!move)
                    EXPECT_NE(said.find(victim.string() + " пропущен (файл был заменён во время операции)"), std::string::npos) << said;
                break;
            case Swap::Folder:
                EXPECT_EQ(r.exitCode, 1) << r.err;
                EXPECT_FALSE(S_ISREG(st.st_mode));
                EXPECT_NE(said.find(victim.string() + " пропущен (файл был заменён во время операции)"), std::string::npos) << said;
                break;
            }
        }
    }
}

// "vexlo copy" of a tree whose file is exchanged, at the copy's open of it, for a device (as root),
// a named pipe or a socket: the thing is never opened (a device's open alone may act on hardware),
// nothing of its kind is made at the target (no device node), and the file is named as left out.
TEST(ReplacedSources, CommandLineCopyNeverOpensOrMakesTheSpecialFileThatTookTheFilesPlace) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the fault library cannot be preloaded into a sanitized program (its runtime must come first)";
#endif
    enum class Kind { Device, Fifo, Socket };
    for (const Kind kind : {Kind::Device, Kind::Fifo, Kind::Socket}) {
        const char* name = kind == Kind::Device ? "device" : kind == Kind::Fifo ? "fifo" : "socket";
        SCOPED_TRACE(name);
        if (kind == Kind::Device && ::geteuid() != 0) {
            std::cout << "[ skipped  ] a device in the file's place: making a device node needs root\n";
            continue;
        }
        TempDir dir;
        const fs::path base = fs::canonical(dir.path());
        const fs::path tree = base / "tree", victim = tree / "victim", with = base / "with";
        fs::create_directories(tree);
        WriteFile(tree / "kept.txt", "kept");
        WriteFile(victim, vexlo::test::Noise(5000, 5));
        switch (kind) {
        case Kind::Device: ASSERT_EQ(::mknod(with.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0); break;  // zeros
        case Kind::Fifo: ASSERT_EQ(::mkfifo(with.c_str(), 0644), 0); break;
        case Kind::Socket: {
            const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(s, 0);
            sockaddr_un addr {};
            addr.sun_family = AF_UNIX;
            ASSERT_LT(with.string().size(), sizeof(addr.sun_path));
            std::strcpy(addr.sun_path, with.c_str());
            ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
            ::close(s);
            break;
        }
        }
        const fs::path target = base / "out", questions = base / "questions.log";
        fs::create_directories(base / "home");
        const vexlo::test::RunResult r = vexlo::test::RunProgram(
            {"timeout", "-s", "KILL", "30", vexlo::test::VexloBinary().string(), "copy", tree.string(), target.string()}, {},
            {"VEXLO_HOME=" + (base / "home").string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1", "VEXLO_ANSWERS=",
             "VEXLO_QUESTIONS_LOG=" + questions.string(), "LD_PRELOAD=" + std::string(VEXLO_IO_FAULTS_LIBRARY),
             "VEXLO_SWAP_AT_OPEN=" + victim.string() + ":" + with.string()});
        ASSERT_NE(r.exitCode, -1) << "killed after 30 s (waiting on what took the file's place?)\n" << r.err;
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(with))) << "the swap did not happen";
        EXPECT_EQ(ReadFile(target / "kept.txt"), "kept");
        EXPECT_EQ(LStat(target / "victim").st_mode, 0u) << std::oct << LStat(target / "victim").st_mode;
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::string said = r.err + ReadFile(questions);
        EXPECT_NE(said.find(victim.string() + " пропущен (файл был заменён во время операции)"), std::string::npos) << said;
    }
}

// Files whose size is no count of their bytes: /proc's read 0 yet hold data, /sys's read 4096 and
// hold less. Each is read to its end and copied whole, by the engine (both ways of copying) and by
// "vexlo copy"; nothing of it is taken for a failed write.
TEST(ReplacedSources, FilesWhoseSizeIsNoCountOfTheirBytesAreCopiedWhole) {
    std::vector<fs::path> sources;
    for (const char* p : {"/proc/version", "/proc/cmdline", "/proc/filesystems", "/sys/devices/system/cpu/online",
                          "/sys/devices/system/cpu/possible"})
        if (::access(p, R_OK) == 0) sources.push_back(p);
    ASSERT_FALSE(sources.empty()) << "no /proc here";
    ASSERT_EQ(LStat("/proc/version").st_size, 0);
    TempDir dir;
    for (const fs::path& source : sources) {
        const std::string expected = ReadFile(source);
        ASSERT_FALSE(expected.empty()) << source;
        for (const bool system : {false, true}) {
            SCOPED_TRACE(source.string() + (system ? ", system copy" : ""));
            const std::string name = source.filename().string() + (system ? ".system" : ".own");
            RecordingUi ui;
            bool failed = false;
            {
                Operation op(ui);
                op.SystemCopyOption = system;
                const OperationResult r =
                    CopyItem(op, source.parent_path().string(), source.filename().string(), dir.path().string(), name);
                EXPECT_TRUE(r) << r.error;
                failed = op.Failed;
            }
            EXPECT_FALSE(failed);
            EXPECT_TRUE(ui.said.empty()) << ui.All();
            EXPECT_EQ(ReadFile(dir / name), expected);
        }
    }
    fs::create_directories(dir / "home");
    const vexlo::test::RunResult r = vexlo::test::RunProgram(
        {"timeout", "-s", "KILL", "60", vexlo::test::VexloBinary().string(), "copy", "/proc/version",
         (dir / "version.txt").string()},
        {}, {"VEXLO_HOME=" + (dir / "home").string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1", "VEXLO_ANSWERS="});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("запись"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "version.txt"), ReadFile("/proc/version"));
}

// A folder the tree copy writes into that is a symbolic link, or becomes one between the copy's
// making (or finding) it and its opening: nothing goes through the link into the place it leads
// to (a link is no folder to write into, as for a move's rename); the folder is named, the copy
// fails, and what the link leads to stays as it was.
TEST(ReplacedSources, ACopyNeverWritesThroughALinkInATargetFoldersPlace) {
    struct Case {
        const char* name;
        const char* folder;   // below the test's folder
        bool atOpen;          // made a link at the copy's open of the folder, else before the copy
    } cases[] = {
        {"a sub-folder that is a link", "t/tree/sub", false},
        {"a sub-folder that becomes a link", "t/tree/sub", true},
        {"the copy's own folder that is a link", "t/tree", false},
        {"the copy's own folder that becomes a link", "t/tree", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        fs::create_directories(d / "s/tree/sub");
        WriteFile(d / "s/tree/top.txt", "top");
        WriteFile(d / "s/tree/sub/inner.txt", "inner");
        fs::create_directories(d / "t");
        fs::create_directories(d / "elsewhere");
        const fs::path folder = d / c.folder;
        if (!c.atOpen) {
            fs::create_directories(folder.parent_path());
            fs::create_symlink(d / "elsewhere", folder);
        }
        RecordingUi ui;
        bool failed = false;
        bool swapped = false;
        {
            Operation op(ui);
            std::vector<PlannedItem> plan = PlanCopy(op, {(d / "s/tree").string()});
            FaultyIO io;
            if (c.atOpen) {
                io.onOpenFolder = [&](const std::string& path) {
                    if (swapped || path != folder.string()) return;
                    swapped = true;
                    fs::rename(folder, d / "moved");
                    fs::create_symlink(d / "elsewhere", folder);
                };
            }
            ScopedIO scoped(&io);
            CopyItem(op, (d / "s").string(), "tree", (d / "t").string(), "tree", &plan[0]);
            failed = op.Failed;
        }
        EXPECT_EQ(swapped, c.atOpen);
        EXPECT_TRUE(fs::is_empty(d / "elsewhere")) << ui.All();
        EXPECT_TRUE(failed) << ui.All();
        EXPECT_FALSE(ui.said.empty());
        EXPECT_TRUE(fs::is_symlink(folder));
    }
}

// A sub-folder of a copied tree replaced by another folder, or by a link to one, after the listing:
// that sub-folder is named as left out, with what happened (not the tree's top folder, not as an
// access error or a folder that is none), and nothing of what stands in for it is copied.
TEST(ReplacedSources, AReplacedSubFolderIsNamedItself) {
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link to another folder" : "another folder");
        TempDir d;
        fs::create_directories(d / "s/tree/sub");
        WriteFile(d / "s/tree/top.txt", "top");
        WriteFile(d / "s/tree/sub/inner.txt", "inner");
        fs::create_directories(d / "t");
        RecordingUi ui;
        {
            Operation op(ui);
            std::vector<PlannedItem> plan = PlanCopy(op, {(d / "s/tree").string()});
            fs::rename(d / "s/tree/sub", d / "s/away");
            if (link) {
                fs::create_directories(d / "elsewhere");
                WriteFile(d / "elsewhere/other.txt", "other");
                fs::create_directory_symlink(d / "elsewhere", d / "s/tree/sub");
            } else {
                fs::create_directories(d / "s/tree/sub");
                WriteFile(d / "s/tree/sub/other.txt", "other");
            }
            CopyItem(op, (d / "s").string(), "tree", (d / "t").string(), "tree", &plan[0]);
            EXPECT_TRUE(op.Failed);
        }
        EXPECT_EQ(ReadFile(d / "t/tree/top.txt"), "top");
        EXPECT_FALSE(fs::exists(d / "t/tree/sub/other.txt"));
        EXPECT_TRUE(ui.Said("Файл или каталог " + (d / "s/tree/sub").string() + " пропущен (каталог был заменён во время операции)."))
            << ui.All();
        EXPECT_FALSE(ui.Said("Нет доступа")) << ui.All();
    }
}

// A folder merged into one of its name at the target, entry by entry, while another program
// renames a folder above it away (and may put a link to a private folder in that one's place)
// after the first entry went. The walk goes on inside the folder taken, so all its files arrive
// and nothing is read from the private folder; the emptied folder itself stays, as its path now
// leads elsewhere, and the end says the folder moved in part, never that nothing of it moved.
TEST(ReplacedSources, AFolderWhoseFolderAboveIsSwappedMidMoveIsSaidToHaveMovedInPart) {
    enum class Above { Kept, RenamedAway, SwappedForALink };
    struct Row {
        const char* name;
        Above above;
    };
    const Row rows[] = {
        {"nothing changed", Above::Kept},
        {"the folder above renamed away", Above::RenamedAway},
        {"the folder above swapped for a link to a private folder", Above::SwappedForALink},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir d;
        fs::create_directories(d / "u/src/tree/sub");
        WriteFile(d / "u/src/tree/a.txt", "a");
        WriteFile(d / "u/src/tree/b.txt", "b");
        WriteFile(d / "u/src/tree/sub/c.txt", "c");
        fs::create_directories(d / "dst/tree");  // a folder of its name: merged entry by entry
        fs::create_directories(d / "prot/tree");
        WriteFile(d / "prot/tree/a.txt", kDecoyMark);
        ::chmod((d / "prot").c_str(), 0700);
        // The swap is made from inside the walk, after its first entry: no timing involved.
        struct SwappingUi : RecordingUi {
            std::function<void()> onStep;
            void ProcessEvents() override {
                if (onStep) std::exchange(onStep, nullptr)();
            }
        } ui;
        const fs::path source = d / "u/src/tree";
        bool failed = false;
        {
            Operation op(ui);
            const ListedItem item = TakeListedItem(source.string());
            ASSERT_TRUE(item.Ok());
            if (row.above != Above::Kept) {
                ui.onStep = [&d, &row] {
                    fs::rename(d / "u/src", d / "u/src.old");
                    if (row.above == Above::SwappedForALink) fs::create_directory_symlink(d / "prot", d / "u/src");
                };
            }
            MoveListedItem(op, item, (d / "dst/tree").string());
            EXPECT_FALSE(ui.onStep) << "the walk never reached its second entry";
            failed = op.Failed;
            op.ReportNotMoved();
        }
        // Every file of the folder taken arrived; nothing came from the private folder.
        EXPECT_EQ(ReadFile(d / "dst/tree/a.txt"), "a");
        EXPECT_EQ(ReadFile(d / "dst/tree/b.txt"), "b");
        EXPECT_EQ(ReadFile(d / "dst/tree/sub/c.txt"), "c");
        EXPECT_TRUE(NoDecoyIn(d / "dst"));
        EXPECT_EQ(ReadFile(d / "prot/tree/a.txt"), kDecoyMark);
        if (row.above == Above::Kept) {
            EXPECT_FALSE(failed);
            EXPECT_FALSE(fs::exists(source));
            EXPECT_TRUE(ui.said.empty()) << ui.All();
            continue;
        }
        // The emptied folder stays where it went with the folder above; the end says what moved.
        const fs::path stayed = d / "u/src.old/tree";
        EXPECT_TRUE(failed);
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(stayed)));
        std::error_code ec;
        EXPECT_TRUE(fs::is_empty(stayed, ec) && !ec) << ec.message();
        EXPECT_TRUE(ui.Said("Не удалось переместить файл или каталог " + source.string() +
                            " (каталог был заменён во время операции)"))
            << ui.All();
        EXPECT_TRUE(ui.Said("error Каталог " + source.string() + " перемещён только частично: перемещённые файлы — в " +
                            (d / "dst/tree").string() + ", остальное осталось на месте."))
            << ui.All();
        EXPECT_FALSE(ui.Said("не перемещён")) << ui.All();
    }
}

// The kernel's own files are read without waiting (some reads of them wait for ever for what has
// not happened yet: /proc/kmsg as root), and a read that finds nothing more now (EAGAIN) is the
// end of what the file holds: the copy ends there, whole, with nothing asked.
TEST(ReplacedSources, KernelFilesAreReadWithoutWaitingToWhereNothingMoreComes) {
    ASSERT_EQ(::access("/proc/version", R_OK), 0) << "no /proc here";
    const std::string whole = ReadFile("/proc/version");
    struct Case {
        int64_t againFrom;
        std::string expected;
    } cases[] = {{-1, whole}, {0, ""}};
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.againFrom);
        const std::string name = "version" + std::to_string(c.againFrom);
        RecordingUi ui;
        bool failed = false;
        FaultyIO io;
        io.againFrom = c.againFrom;
        {
            Operation op(ui);
            ScopedIO scoped(&io);
            const OperationResult r = CopyItem(op, "/proc", "version", dir.path().string(), name);
            EXPECT_TRUE(r) << r.error;
            failed = op.Failed;
        }
        EXPECT_FALSE(failed);
        EXPECT_TRUE(ui.said.empty()) << ui.All();
        EXPECT_EQ(ReadFile(dir / name), c.expected);
        ASSERT_FALSE(io.readFlags.empty());
        for (const int flags : io.readFlags) EXPECT_NE(flags & O_NONBLOCK, 0);
    }
}

// A kernel's file that would go on far beyond what a file of it holds (pagemap: an entry for every
// page of the address space, hundreds of gigabytes) is read no further than the limit of such
// files and fails as a read of a file too large: it never fills the disk. (The disk here is
// "full" at twice the limit, where the copy stopped before with a failed write.)
TEST(ReplacedSources, AKernelFileIsNeverCopiedPastTheLimitOfSuchFiles) {
    if (::access("/proc/self/pagemap", R_OK) != 0) GTEST_SKIP() << "no pagemap here";
    TempDir dir;
    RecordingUi ui;
    FaultyIO io;
    io.failAfter = int64_t(2 * vexlo::platform::kKernelFileLimit);
    io.failErrno = ENOSPC;
    bool failed = false;
    {
        Operation op(ui);
        ScopedIO scoped(&io);
        const OperationResult r = CopyItem(op, "/proc/self", "pagemap", dir.path().string(), "pagemap");
        EXPECT_FALSE(r);
        failed = op.Failed;
    }
    EXPECT_TRUE(failed);
    EXPECT_LE(io.written, int64_t(vexlo::platform::kKernelFileLimit));
    EXPECT_TRUE(ui.Said("Не удалось произвести чтение файла /proc/self/pagemap")) << ui.All();
    EXPECT_FALSE(ui.Said("запись")) << ui.All();
    EXPECT_FALSE(fs::exists(dir / "pagemap"));
}

// ---------------------------------------------------------------------------------------------
// Every door that acts on items a panel listed (or a command line named), with the item's
// surroundings changed by another user between the listing (or the question) and the act: a
// folder above the item renamed and a link to a root-only folder put in its place, the item itself
// swapped for a link into that folder, or replaced by another file of its name. The program runs
// as root here, the swap as uid 65534 in its own folders. Nothing outside the listed item is read,
// changed or removed (every file under the test's folder is as the swap left it, and nothing of
// the root-only folder's bytes reaches a target); the item is named; the command line's exit
// status says so.
namespace {

const std::string kRootMark = "SECRET-ROOT-0123456789";
constexpr int kSwapper = 65534;

enum class Around { FolderAbove, ItemLink, ItemOther };
const char* Name(Around a) {
    switch (a) {
    case Around::FolderAbove: return "a folder above swapped for a link";
    case Around::ItemLink: return "the item swapped for a link";
    case Around::ItemOther: return "the item replaced by another of its name";
    }
    return "";
}

// Every entry below `root` (links as their text, files as their bytes, folders as such).
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), root).string();
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // Modes and a file's modification time too: attributes change nothing else.
        const std::string mode = " mode " + std::to_string(st.st_mode & 07777);
        if (it->is_symlink()) all[rel] = "link " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) all[rel] = "folder" + mode;
        else all[rel] = "file " + ReadFile(it->path()) + mode + " time " + std::to_string(st.st_mtim.tv_sec);
    }
    return all;
}

::testing::AssertionResult NoRootBytesIn(const fs::path& root) {
    for (const auto& [name, what] : Snapshot(root))
        if (what.find(kRootMark) != std::string::npos)
            return ::testing::AssertionFailure() << name << " holds the root-only folder's bytes";
    return ::testing::AssertionSuccess();
}

// base/u/dir (the swapper's) holds the items: the folder "victim" and the file "vfile"; base/prot
// (root's, 0700) holds root's own "victim" and "vfile" that a link may lead to; base/dst (the
// swapper's) is the target.
struct Swapped {
    explicit Swapped(const fs::path& base) : base(base) {
        ::chmod(base.c_str(), 0755);
        fs::create_directories(folder / "victim" / "sub");
        WriteFile(folder / "victim" / "keep1.txt", "keep1");
        WriteFile(folder / "victim" / "notes.txt", "notes");
        WriteFile(folder / "victim" / "sub" / "s.txt", "s");
        WriteFile(folder / "vfile", "the user's file");
        fs::create_directories(base / "dst");
        for (const fs::path& p : {base / "u", folder, folder / "victim", folder / "victim" / "sub", base / "dst"})
            EXPECT_EQ(::chown(p.c_str(), kSwapper, kSwapper), 0);
        for (const char* f : {"victim/keep1.txt", "victim/notes.txt", "victim/sub/s.txt", "vfile"})
            EXPECT_EQ(::chown((folder / f).c_str(), kSwapper, kSwapper), 0);
        fs::create_directories(prot / "victim" / "sub");
        WriteFile(prot / "victim" / "keep1.txt", kRootMark + " keep1");
        WriteFile(prot / "victim" / "config.txt", kRootMark + " config");
        WriteFile(prot / "victim" / "sub" / "deep.txt", kRootMark + " deep");
        WriteFile(prot / "vfile", kRootMark + " file");
        ::chmod(prot.c_str(), 0700);
    }
    // What the swapper does, as its own user where this runs as root.
    void Do(Around around, const std::string& item) {
        const std::string f = folder.string(), i = (folder / item).string();
        std::string script;
        switch (around) {
        case Around::FolderAbove: script = "mv '" + f + "' '" + f + ".old' && ln -s '" + prot.string() + "' '" + f + "'"; break;
        case Around::ItemLink: script = "mv '" + i + "' '" + i + ".old' && ln -s '" + (prot / item).string() + "' '" + i + "'"; break;
        case Around::ItemOther:
            script = "mv '" + i + "' '" + i + ".old' && " +
                     (item == "vfile" ? "echo other > '" + i + "'" : "mkdir '" + i + "' && echo other > '" + i + "/other.txt'");
            break;
        }
        std::vector<std::string> argv{"sh", "-c", script};
        if (::geteuid() == 0)
            argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(kSwapper),
                                       "--regid=" + std::to_string(kSwapper), "--clear-groups"});
        const vexlo::test::RunResult r = vexlo::test::RunProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << script << "\n" << r.err;
        after = Snapshot(base);
        done = true;
    }
    fs::path base;
    fs::path folder = base / "u" / "dir";
    fs::path prot = base / "prot";
    std::map<std::string, std::string> after;  // everything as the swap left it
    bool done = false;
};

// Answers every question Yes ("удалить?", "заменить?", "продолжить?") but a retry (which would
// only meet the same refusal again), and makes the swap the moment the operation shows the first
// item it is about to act on.
class SwapUi : public RecordingUi {
public:
    std::function<void()> beforeAct;
    void ShowFromTo(const QString&, const QString&) override {
        if (!beforeAct) return;
        const auto swap = std::move(beforeAct);
        beforeAct = nullptr;
        swap();
    }
    bool AskYesNo(const QString& text) override {
        said.push_back("ask " + text.toStdString());
        return !text.contains(QStringLiteral("повторить?"));
    }
    int AskOverwriteAppend(const QString& text) override {
        said.push_back("ask " + text.toStdString());
        return 1;
    }
};

// The window's side of the doors that take their items from the panel itself (Ctrl+3, F11): one
// file panel on the swapper's folder.
class SwapHost : public vexlo::test::QuietPanelHost {
public:
    QString folder;
    std::vector<PanelItem> selection;
    QString ActivePath() override { return folder; }
    QString PassivePath() override { return folder; }
    int ActivePanel() override { return 1; }
    QString PanelPath(int) override { return folder; }
    LocationKind KindOf(const QString&) override { return LocationKind::FileSystem; }
    std::vector<PanelItem> Selection(int) override { return selection; }
    bool SelectionEmpty(int) override { return selection.empty(); }
};

}  // namespace

TEST(ReplacedSources, EveryDoorActsOnTheListedItemOrNamesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "the swap is another user's: needs root";
    enum class Door { Delete, Copy, Duplicate, Move, MoveAcross, Attributes, Split, Join, PackIntoArchive, FtpUpload, NewArchive,
                      Rename, NewSevenZip };
    const std::pair<Door, const char*> doors[] = {{Door::Delete, "F8"},
                                                  {Door::Copy, "F5"},
                                                  {Door::Duplicate, "Shift+F5"},
                                                  {Door::Move, "F6"},
                                                  {Door::MoveAcross, "F6 to another file system"},
                                                  {Door::Attributes, "Ctrl+A (a file, a folder's tree)"},
                                                  {Door::Split, "F9 split"},
                                                  {Door::Join, "F9 join"},
                                                  {Door::PackIntoArchive, "F5/F6 into an archive panel"},
                                                  {Door::FtpUpload, "F5 to an FTP panel"},
                                                  {Door::NewArchive, "Ctrl+3 (its dialog answered)"},
                                                  {Door::Rename, "F11"},
                                                  {Door::NewSevenZip, "Ctrl+3, the 7z type (the swap as 7zz starts)"}};
    const std::string sevenZip = vexlo::locations::SevenZipProgram();
    // The program named for the run, if any, is named again after each row that puts another.
    const char* named7zz = std::getenv("VEXLO_7ZZ");
    const std::optional<std::string> sevenZipFromEnv = named7zz ? std::optional<std::string>(named7zz) : std::nullopt;
    for (const auto& [door, doorName] : doors) {
        if (door == Door::NewSevenZip && sevenZip.empty()) continue;
        for (const Around around : {Around::FolderAbove, Around::ItemLink, Around::ItemOther}) {
            for (const std::string item : {"victim", "vfile", "victim/sub"}) {
                // A sub-folder of the marked folder swapped for a link: where 7zz walks the
                // folder itself.
                if (item == "victim/sub" && (door != Door::NewSevenZip || around != Around::ItemLink)) continue;
                // Split and join take files only.
                if ((door == Door::Split || door == Door::Join) && item != "vfile") continue;
                SCOPED_TRACE(std::string(doorName) + ", " + item + ", " + Name(around));
                TempDir dir;
                Swapped s(fs::canonical(dir.path()));
                const fs::path archive = s.base / "dst" / "p.zip";
                if (door == Door::PackIntoArchive) {
                    // The archive an archive panel shows (the swapper's).
                    WriteFile(s.base / "dst" / "old.txt", "old");
                    ASSERT_EQ(vexlo::test::RunProgram({"zip", "-q", "-j", archive.string(), (s.base / "dst" / "old.txt").string()})
                                  .exitCode,
                              0);
                    fs::remove(s.base / "dst" / "old.txt");
                    EXPECT_EQ(::chown(archive.c_str(), kSwapper, kSwapper), 0);
                }
                const auto protBefore = Snapshot(s.prot);
                SwapUi ui;
                ui.beforeAct = [&s, around, item] { s.Do(around, item); };
                bool failed = false;
                if (door == Door::Attributes) {
                    // Taken when the dialog opens; the swap is made while it is up.
                    const ListedItem taken = TakeListedItem((s.folder / item).string());
                    s.Do(around, item);
                    AttributeChange change;
                    change.setReadOnly = change.readOnly = true;
                    change.setModification = true;
                    change.modificationTime = 1000000000;
                    std::vector<AttributeFailure> failures;
                    ApplyToListedItem(taken, change, &failures);
                    failed = !failures.empty();
                    if (failed) ui.said.push_back("error " + AttributeFailuresText(failures).toStdString());
                }
                const fs::path made = s.base / "dst" / (door == Door::NewSevenZip ? "new.7z" : "new.zip");
                if (door == Door::NewSevenZip) {
                    // 7zz walks the item itself, by its names: the swap is made once the checks
                    // before it are done, as 7zz starts (a program in its place announces itself
                    // and waits until the swap is made, then becomes 7zz).
                    TempDir stubDir;
                    const fs::path started = stubDir / "started", go = stubDir / "go", stub = stubDir / "7zz";
                    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
                    ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
                    WriteFile(stub, "#!/bin/sh\nif [ \"$1\" = a ]; then echo a > '" + started.string() + "'; read x < '" +
                                        go.string() + "'; fi\nexec '" + sevenZip + "' \"$@\"\n");
                    ::chmod(stub.c_str(), 0700);
                    std::thread swapper([&s, around, item, started, go] {
                        std::string word;
                        {
                            std::ifstream in(started);
                            in >> word;
                        }
                        if (word != "a") return;  // released without 7zz having started
                        s.Do(around, item);
                        std::ofstream(go) << "go\n";
                    });
                    SwapHost host;
                    host.folder = QString::fromStdString(s.folder.string());
                    PanelItem row;
                    const std::string marked = item.substr(0, item.find('/'));
                    row.nameBytes = QByteArray::fromStdString(marked);
                    row.name = QString::fromStdString(marked);
                    row.folder = marked == "victim";
                    host.selection = {row};
                    vexlo::ui::ScriptedAnswerer answers;
                    for (int i = 0; i < 4; ++i) answers.Push(1);
                    ::setenv("VEXLO_7ZZ", stub.c_str(), 1);
                    {
                        vexlo::ui::ScopedAnswerer scopedAnswers(&answers);
                        TForm8::SetScript([&](TForm8& d) {
                            d.ChooseType(8);
                            d.Edit1->setText(QString::fromStdString(made.string()));
                            d.CheckBox1->setChecked(true);
                            return 1;
                        });
                        NewArchiveMenuClick(host);
                        TForm8::SetScript(nullptr);
                    }
                    if (sevenZipFromEnv) ::setenv("VEXLO_7ZZ", sevenZipFromEnv->c_str(), 1);
                    else ::unsetenv("VEXLO_7ZZ");
                    if (!s.done) std::ofstream(started) << "none\n";
                    swapper.join();
                    for (const auto& asked : answers.Asked()) ui.said.push_back("error " + asked.text.toStdString());
                    // What was packed is said to be in doubt: the archive, where one was made, holds
                    // nothing of root's.
                    failed = !answers.Asked().empty();
                    if (fs::exists(made)) {
                        const vexlo::test::RunResult unpacked = vexlo::test::RunProgram({sevenZip, "x", "-so", made.string()});
                        EXPECT_EQ(unpacked.out.find(kRootMark), std::string::npos) << ui.All();
                        fs::remove(made);
                    }
                }
                if (door == Door::NewArchive || door == Door::Rename) {
                    SwapHost host;
                    host.folder = QString::fromStdString(s.folder.string());
                    PanelItem row;
                    row.nameBytes = QByteArray::fromStdString(item);
                    row.name = QString::fromStdString(item);
                    row.folder = item == "victim";
                    host.selection = {row};
                    vexlo::ui::ScriptedAnswerer answers;
                    for (int i = 0; i < 4; ++i) answers.Push(1);
                    {
                        vexlo::ui::ScopedAnswerer scopedAnswers(&answers);
                        if (door == Door::NewArchive) {
                            // Taken before the dialog; the swap is made while it is up.
                            TForm8::SetScript([&](TForm8& d) {
                                s.Do(around, item);
                                d.ChooseType(0);
                                d.Edit1->setText(QString::fromStdString(made.string()));
                                d.CheckBox1->setChecked(true);
                                return 1;
                            });
                            NewArchiveMenuClick(host);
                            TForm8::SetScript(nullptr);
                            failed = !fs::exists(made);
                        } else {
                            // Taken when the edit begins; the swap is made while the name is typed.
                            const ListedItem taken = TakeRenamedItem(host, 1, row.nameBytes);
                            s.Do(around, item);
                            failed = !RenameInPlace(host, 1, row.nameBytes, QStringLiteral("renamed"), &taken);
                        }
                    }
                    for (const auto& asked : answers.Asked()) ui.said.push_back("error " + asked.text.toStdString());
                }
                if (door == Door::Attributes || door == Door::NewArchive || door == Door::Rename || door == Door::NewSevenZip) {
                } else {
                    Operation op(ui);
                    op.SourceDir = s.folder.string();
                    op.TargetDir = door == Door::Duplicate ? s.folder.string() : (s.base / "dst").string();
                    FaultyIO io;
                    if (door == Door::MoveAcross) io.exdevPrefix = s.folder.string();
                    ScopedIO scoped(&io);
                    vexlo::test::FakePanel panel({item});
                    const std::string path = (s.folder / item).string();
                    switch (door) {
                    case Door::Delete: DeleteSelection(op, &panel); break;
                    case Door::Copy: CopySelection(op, &panel); break;
                    case Door::Duplicate: DuplicateSelection(op, &panel); break;
                    case Door::Move:
                    case Door::MoveAcross: MoveSelection(op, &panel); break;
                    case Door::Split: {
                        // Taken before the name question.
                        const ListedItem taken = TakeListedItem(path);
                        SplitFile(op, path, (s.base / "dst" / "piece").string(), &taken);
                        break;
                    }
                    case Door::Join: {
                        const std::vector<ListedItem> taken{TakeListedItem(path)};
                        JoinFiles(op, {path}, (s.base / "dst" / "joined").string(), &taken);
                        break;
                    }
                    case Door::PackIntoArchive: {
                        PanelItem row;
                        row.nameBytes = QByteArray::fromStdString(item);
                        row.name = QString::fromStdString(item);
                        row.folder = item == "victim";
                        PackSelection(op, archive.string(), s.folder.string(), vexlo::archive::swMove, {row}, QString(),
                                      false);
                        break;
                    }
                    case Door::FtpUpload: {
                        // The server (the local test server, as the swapper's account) serves dst.
                        vexlo::test::FtpTestServer server(vexlo::test::FtpTestServer::Pyftpdlib, s.base / "dst");
                        ASSERT_TRUE(server.ok()) << server.error().toStdString();
                        vexlo::locations::ftp::FtpClient client;
                        vexlo::locations::ftp::FtpSettings settings;
                        settings.host = QStringLiteral("127.0.0.1");
                        settings.port = server.port();
                        settings.user = QStringLiteral("user");
                        settings.password = QStringLiteral("secret");
                        client.SetSettings(settings);
                        ASSERT_TRUE(client.Login()) << client.LastError().toStdString();
                        FtpCopyRequest request;
                        request.download = false;
                        request.remoteFolder = "/";
                        request.localFolder = QByteArray::fromStdString(s.folder.string() + "/");
                        PanelItem row;
                        row.nameBytes = QByteArray::fromStdString(item);
                        row.name = QString::fromStdString(item);
                        row.folder = item == "victim";
                        request.items = {row};
                        FtpCopySelection(op, client, request);
                        client.Disconnect();
                        break;
                    }
                    case Door::Attributes: break;
                    }
                    failed = op.Failed;
                }
                if (door == Door::NewArchive && fs::exists(made)) {
                    // The archive, where one was made, holds nothing of root's.
                    const vexlo::test::RunResult listed = vexlo::test::RunProgram({"unzip", "-p", made.string()});
                    EXPECT_EQ(listed.out.find(kRootMark), std::string::npos) << ui.All();
                    fs::remove(made);
                }
                if (door == Door::PackIntoArchive) {
                    // Nothing of root's reached the archive.
                    const vexlo::test::RunResult listed = vexlo::test::RunProgram({"unzip", "-p", archive.string()});
                    EXPECT_EQ(listed.out.find(kRootMark), std::string::npos) << ui.All();
                }
                ASSERT_TRUE(s.done) << "the swap was never made\n" << ui.All();
                EXPECT_EQ(Snapshot(s.prot), protBefore) << ui.All();
                EXPECT_TRUE(NoRootBytesIn(s.base / "dst")) << ui.All();
                EXPECT_TRUE(NoRootBytesIn(s.base / "u")) << ui.All();
                auto now = Snapshot(s.base);
                if (door == Door::PackIntoArchive) {
                    // The archive may be written anew; what it holds is its old entry, and at most the
                    // entry of the listed folder itself (found in the folder held since), none of
                    // the files a path through the swapped folder leads to.
                    const std::string entries = vexlo::test::RunProgram({"unzip", "-Z1", archive.string()}).out;
                    EXPECT_TRUE(entries == "old.txt\n" || (around == Around::FolderAbove && entries == "old.txt\nvictim/\n"))
                        << entries << ui.All();
                    now.erase("dst/p.zip");
                    s.after.erase("dst/p.zip");
                }
                EXPECT_EQ(now, s.after) << "something was changed\n" << ui.All();
                if (door == Door::PackIntoArchive) {
                    // Said in the packing summary with the engine's words.
                    EXPECT_TRUE(ui.Said((s.folder / item).string())) << ui.All();
                    EXPECT_TRUE(ui.Said("заменён")) << ui.All();
                    continue;
                }
                EXPECT_TRUE(failed) << ui.All();
                // The rename's own words name the item and what it was to become.
                EXPECT_TRUE(ui.Said((s.folder / item).string() + " пропущен (") ||
                            ui.Said((s.folder / item).string() + " (") ||
                            (door == Door::Rename && ui.Said((s.folder / item).string() + " в renamed (")))
                    << ui.All();
                EXPECT_TRUE(ui.Said("был заменён во время операции")) << ui.All();
            }
        }
    }
}

// The command line's doors as their own processes: the swap is made at the delete question (the
// questions' log is opened as it is asked), during the copy's listing (the open of a folder inside
// the item), at the move's overwrite question, or, for a move into an archive (vexlo-arc add
// --move, items named first/ then the listed one), while the pack reads the item named before it;
// the exit status is 1.
TEST(ReplacedSources, CommandLineDoorsActOnTheListedItemOrNameIt) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the fault library cannot be preloaded into a sanitized program (its runtime must come first)";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "the swap is another user's: needs root";
    struct Door {
        const char* name;
        std::string item;
    };
    const Door doors[] = {{"del", "victim"}, {"del", "vfile"}, {"copy", "victim"}, {"move", "vfile"},
                          {"arc", "victim"}, {"arc", "vfile"}, {"gz", "vfile"}};
    for (const Door& door : doors) {
        for (const Around around : {Around::FolderAbove, Around::ItemLink, Around::ItemOther}) {
            SCOPED_TRACE(std::string("vexlo ") + door.name + ", " + door.item + ", " + Name(around));
            TempDir dir;
            Swapped s(fs::canonical(dir.path()));
            const auto protBefore = Snapshot(s.prot);
            const fs::path log = s.base / "questions.log", home = s.base / "home";
            fs::create_directories(home);
            const std::string name = door.name;
            const fs::path listed = s.folder / door.item;
            // A move onto a file of its name asks first: the swap is made while it is asked.
            if (name == "move") WriteFile(s.base / "dst" / door.item, "old target");
            // The swap is the one another user makes, prepared beside the place: what the
            // exchange puts there (a link, or another file), made as the swapper would.
            const fs::path swapped = around == Around::FolderAbove ? s.folder : listed;
            const fs::path with = s.base / "u" / "with";
            if (around == Around::ItemOther) {
                if (door.item == "vfile") WriteFile(with, "other");
                else {
                    fs::create_directories(with);
                    WriteFile(with / "other.txt", "other");
                }
            } else {
                fs::create_symlink(around == Around::FolderAbove ? s.prot : s.prot / door.item, with);
            }
            const fs::path first = s.base / "u" / "first";
            const fs::path when = name == "copy" ? listed / "sub" : name == "arc" ? first / "sub" : name == "gz" ? listed : log;
            std::vector<std::string> argv{"timeout", "-s", "KILL", "60", vexlo::test::VexloBinary().string(), name,
                                          listed.string()};
            if (name == "arc") {
                // Stored, so that root's bytes would show in the archive as they are.
                fs::create_directories(first / "sub");
                WriteFile(first / "sub" / "f.txt", "first");
                argv = {"timeout", "-s", "KILL", "60", vexlo::test::ArcBinary().string(), "add",
                        (s.base / "dst" / "p.zip").string(), "-m", "store", "--move", first.string(), listed.string()};
            }
            if (name == "gz") {
                // One file compressed on its own: the swap is made as it is opened to be packed.
                argv = {"timeout", "-s", "KILL", "60", vexlo::test::ArcBinary().string(), "add",
                        (s.base / "dst" / "v.gz").string(), "--move", listed.string()};
            }
            if (name != "del" && name != "arc" && name != "gz") argv.push_back((s.base / "dst").string() + "/");
            const vexlo::test::RunResult r = vexlo::test::RunProgram(
                argv,
                {},
                {"VEXLO_HOME=" + home.string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1", "VEXLO_ANSWERS=1,1,1",
                 "VEXLO_QUESTIONS_LOG=" + log.string(), "LD_PRELOAD=" + std::string(VEXLO_IO_FAULTS_LIBRARY),
                 "VEXLO_SWAP_AT_OPEN=" + swapped.string() + ":" + with.string(), "VEXLO_SWAP_WHEN_OPENED=" + when.string()});
            ASSERT_NE(r.exitCode, -1) << r.err;
            // The exchange left the listed item (or its folder) under the other name, untouched.
            const fs::path original = around == Around::FolderAbove ? with / door.item : with;
            ASSERT_FALSE(fs::is_symlink(with)) << "the swap did not happen\n" << r.err;
            const std::string said = r.err + ReadFile(log);
            if (!(name == "move" && around == Around::FolderAbove)) {
                if (door.item == "vfile") EXPECT_EQ(ReadFile(original), "the user's file") << said;
                else EXPECT_EQ(ReadFile(original / "keep1.txt"), "keep1") << said;
            }
            EXPECT_EQ(Snapshot(s.prot), protBefore) << said;
            EXPECT_TRUE(NoRootBytesIn(s.base / "dst")) << said;
            EXPECT_TRUE(NoRootBytesIn(s.base / "u")) << said;
            if (name == "move" && around == Around::FolderAbove) {
                // The folder was held from the listing: the file moved is the one listed (the
                // user's own, now under the other name), never root's.
                EXPECT_EQ(r.exitCode, 0) << said;
                EXPECT_EQ(ReadFile(s.base / "dst" / "vfile"), "the user's file");
                continue;
            }
            EXPECT_EQ(r.exitCode, 1) << said;
            EXPECT_NE(said.find(listed.string()), std::string::npos) << said;
            if (name == "arc" || name == "gz") {
                // The engine's own words: the item (or, through a folder above swapped, each of its
                // files) left out.
                EXPECT_TRUE(said.find("was replaced since it was chosen") != std::string::npos ||
                            said.find("the folder was replaced while it was read") != std::string::npos ||
                            said.find("took the file's place since it was listed") != std::string::npos)
                    << said;
                if (name == "gz" && fs::exists(s.base / "dst" / "v.gz"))
                    EXPECT_EQ(vexlo::test::RunProgram({"gzip", "-dc", (s.base / "dst" / "v.gz").string()}).out.find(kRootMark),
                              std::string::npos);
            } else {
                EXPECT_NE(said.find("был заменён во время операции"), std::string::npos) << said;
            }
            // What took the item's place is left alone.
            if (around == Around::ItemOther) {
                EXPECT_TRUE(fs::exists(fs::symlink_status(listed))) << said;
            }
        }
    }
}

// Links met while a folder is packed, by every door that packs (and the copy of the folder beside
// them), the program as root in a folder of uid 65534: a link of that user to its own file is
// packed as the file; its link to root's private file or to a public file of root's is left out
// and named, as is its link to a folder; a move takes what it packed whole (a link packed as its
// sibling file goes with it) and leaves the rest. The same user packing its own tree gets every
// file its links lead to, as ever. The copy keeps every link a link.
TEST(ReplacedSources, EveryPackingDoorFollowsALinkOnlyForItsMaker) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the swapper's run of vexlo-arc is a process of its own";
#endif
    if (::geteuid() != 0) GTEST_SKIP() << "links of another user: needs root";
    enum class Door { Zip, Tar, Lzh, ZipMove, GzNamed, Bz2Named, ZipAsOwner, IntoArchivePanel, Copy, SevenZip };
    const std::pair<Door, const char*> doors[] = {{Door::Zip, "vexlo-arc add .zip"},
                                                  {Door::Tar, "vexlo-arc add .tar"},
                                                  {Door::Lzh, "vexlo-arc add .lzh"},
                                                  {Door::ZipMove, "vexlo-arc add --move"},
                                                  {Door::GzNamed, "vexlo-arc add .gz of a named link"},
                                                  {Door::Bz2Named, "vexlo-arc add .bz2 of a named link"},
                                                  {Door::ZipAsOwner, "vexlo-arc add as the links' owner"},
                                                  {Door::IntoArchivePanel, "F5 into an archive panel"},
                                                  {Door::Copy, "F5 of the folder into a folder"},
                                                  {Door::SevenZip, "Ctrl+3, the 7z type (7zz walks the folder)"}};
    for (const auto& [door, doorName] : doors) {
        SCOPED_TRACE(doorName);
        TempDir tmp;
        const fs::path base = fs::canonical(tmp.path());
        ::chmod(base.c_str(), 0755);
        const fs::path u = base / "u", dir = u / "dir", prot = base / "prot", dst = base / "dst";
        fs::create_directories(dir);
        fs::create_directories(prot);
        fs::create_directories(dst);
        WriteFile(dir / "own.txt", "the user's own");
        WriteFile(prot / "secret", kRootMark + " secret");
        ::chmod((prot / "secret").c_str(), 0600);
        ::chmod(prot.c_str(), 0711);
        WriteFile(base / "pub.txt", "root's public file");
        fs::create_symlink("own.txt", dir / "sib");
        fs::create_symlink(prot / "secret", dir / "rootlink");
        fs::create_symlink(base / "pub.txt", dir / "publink");
        fs::create_symlink(prot, dir / "dirlink");
        for (const fs::path& p : {u, dir, dst, dir / "own.txt"}) EXPECT_EQ(::chown(p.c_str(), kSwapper, kSwapper), 0);
        for (const char* l : {"sib", "rootlink", "publink", "dirlink"})
            EXPECT_EQ(::lchown((dir / l).c_str(), kSwapper, kSwapper), 0);
        const auto protBefore = Snapshot(prot);
        const bool asOwner = door == Door::ZipAsOwner;
        std::string said, held;
        int exitCode = -1;
        if (door == Door::SevenZip) {
            if (!vexlo::test::HaveTool("7zz")) continue;
            const fs::path archive = dst / "p.7z";
            SwapHost host;
            host.folder = QString::fromStdString(u.string());
            PanelItem row;
            row.nameBytes = "dir";
            row.name = QStringLiteral("dir");
            row.folder = true;
            host.selection = {row};
            vexlo::ui::ScriptedAnswerer answers;
            for (int i = 0; i < 4; ++i) answers.Push(1);
            {
                vexlo::ui::ScopedAnswerer scopedAnswers(&answers);
                TForm8::SetScript([&](TForm8& d) {
                    d.ChooseType(8);
                    d.Edit1->setText(QString::fromStdString(archive.string()));
                    d.CheckBox1->setChecked(true);
                    return 1;
                });
                NewArchiveMenuClick(host);
                TForm8::SetScript(nullptr);
            }
            for (const auto& asked : answers.Asked()) said += asked.text.toStdString() + "\n";
            if (fs::exists(archive)) held = vexlo::test::RunProgram({"7zz", "x", "-so", archive.string()}).out;
            exitCode = fs::exists(archive) ? 0 : 1;
        } else if (door == Door::IntoArchivePanel || door == Door::Copy) {
            RecordingUi ui;
            Operation op(ui);
            op.SourceDir = u.string();
            op.TargetDir = dst.string();
            vexlo::test::FakePanel panel({"dir"});
            if (door == Door::Copy) {
                CopySelection(op, &panel);
            } else {
                const fs::path archive = dst / "p.zip";
                WriteFile(dst / "old.txt", "old");
                ASSERT_EQ(vexlo::test::RunProgram({"zip", "-q", "-j", archive.string(), (dst / "old.txt").string()}).exitCode, 0);
                fs::remove(dst / "old.txt");
                PanelItem row;
                row.nameBytes = "dir";
                row.name = QStringLiteral("dir");
                row.folder = true;
                PackSelection(op, archive.string(), u.string(), vexlo::archive::swAdd, {row}, QString(), false);
                held = vexlo::test::RunProgram({"unzip", "-Z1", archive.string()}).out +
                       vexlo::test::RunProgram({"unzip", "-p", archive.string()}).out;
            }
            said = ui.All();
            exitCode = op.Failed ? 1 : 0;
        } else {
            const std::string archive = (dst / (door == Door::Tar   ? "p.tar"
                                                : door == Door::Lzh ? "p.lzh"
                                                : door == Door::GzNamed ? "p.gz"
                                                : door == Door::Bz2Named ? "p.bz2"
                                                                        : "p.zip"))
                                            .string();
            std::vector<std::string> argv{vexlo::test::ArcBinary().string(), "add", archive};
            if (door == Door::ZipMove) argv.push_back("--move");
            const bool named = door == Door::GzNamed || door == Door::Bz2Named;
            argv.push_back(named ? (dir / "rootlink").string() : dir.string());
            if (asOwner)
                argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(kSwapper),
                                           "--regid=" + std::to_string(kSwapper), "--clear-groups"});
            argv.insert(argv.begin(), {"timeout", "-s", "KILL", "60"});
            const vexlo::test::RunResult r = vexlo::test::RunProgram(argv, {}, {"VEXLO_SAFE=1"});
            said = r.err;
            exitCode = r.exitCode;
            if (door == Door::Tar) {
                held = vexlo::test::RunProgram({"bsdtar", "-tf", archive}).out +
                       vexlo::test::RunProgram({"bsdtar", "-xOf", archive}).out;
            } else if (door == Door::Lzh) {
                held = vexlo::test::RunProgram({"lha", "pq", archive}).out;
            } else if (named) {
                if (fs::exists(archive))
                    held = vexlo::test::RunProgram({door == Door::GzNamed ? "gzip" : "bzip2", "-dc", archive}).out;
            } else {
                held = vexlo::test::RunProgram({"unzip", "-Z1", archive}).out +
                       vexlo::test::RunProgram({"unzip", "-p", archive}).out;
            }
        }
        // Root's files are read by no door: not the private one, not the public one linked by
        // another user.
        EXPECT_EQ(held.find(kRootMark), std::string::npos) << held << said;
        EXPECT_EQ(Snapshot(prot), protBefore) << said;
        EXPECT_TRUE(NoRootBytesIn(dst)) << said;
        // Every packing door says that not all was packed (the window in its summary, the
        // command line by its exit status too); the copy copied all.
        if (door == Door::IntoArchivePanel) EXPECT_NE(said.find("кроме названного выше"), std::string::npos) << said;
        else EXPECT_EQ(exitCode, door == Door::Copy ? 0 : 1) << said;
        if (door == Door::Copy) {
            // Links stay links, each with its own text.
            for (const char* l : {"sib", "rootlink", "publink", "dirlink"}) {
                EXPECT_TRUE(fs::is_symlink(dst / "dir" / l)) << l << "\n" << said;
                EXPECT_EQ(fs::read_symlink(dst / "dir" / l), fs::read_symlink(dir / l)) << l;
            }
            EXPECT_EQ(ReadFile(dst / "dir" / "own.txt"), "the user's own");
            continue;
        }
        if (door == Door::SevenZip) {
            // 7zz would read through every link it meets: the archive is refused, the links named.
            for (const char* l : {"rootlink", "publink", "dirlink"})
                EXPECT_NE(said.find((dir / l).string()), std::string::npos) << l << "\n" << said;
            EXPECT_EQ(said.find((dir / "sib").string()), std::string::npos) << said;
            continue;
        }
        if (door == Door::GzNamed || door == Door::Bz2Named) {
            // A named link is taken by the same rule.
            EXPECT_NE(said.find((dir / "rootlink").string()), std::string::npos) << said;
            EXPECT_NE(said.find("a link another user made"), std::string::npos) << said;
            EXPECT_TRUE(fs::is_symlink(dir / "rootlink"));
            continue;
        }
        // The user's own file, and its link to it, went in.
        EXPECT_NE(held.find("the user's own"), std::string::npos) << held << said;
        EXPECT_NE(held.find("sib"), std::string::npos) << held << said;
        EXPECT_EQ(held.find("dirlink"), std::string::npos) << held << said;
        EXPECT_EQ(held.find("rootlink"), std::string::npos) << held << said;
        // Each link left out is named with its reason.
        for (const char* l : asOwner ? std::vector<const char*>{"dirlink", "rootlink"}
                                     : std::vector<const char*>{"dirlink", "rootlink", "publink"})
            EXPECT_NE(said.find((dir / l).string()), std::string::npos) << l << "\n" << said;
        if (asOwner) {
            // The links' owner packs what its links lead to, as ever (root's private file is
            // beyond its reach and said so).
            EXPECT_NE(held.find("root's public file"), std::string::npos) << held << said;
        } else {
            EXPECT_EQ(held.find("root's public file"), std::string::npos) << held << said;
            EXPECT_EQ(held.find("publink"), std::string::npos) << held << said;
        }
        if (door == Door::ZipMove) {
            // What was packed went, the sibling link with its file; what was left out stays.
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "own.txt"))) << said;
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "sib"))) << said;
            for (const char* l : {"rootlink", "publink", "dirlink"}) EXPECT_TRUE(fs::is_symlink(dir / l)) << l;
            EXPECT_EQ(said.find("changed after it was packed"), std::string::npos) << said;
        } else {
            EXPECT_EQ(ReadFile(dir / "own.txt"), "the user's own");
            EXPECT_TRUE(fs::is_symlink(dir / "sib"));
        }
    }
}
}  // namespace
}  // namespace replaced_sources_test
