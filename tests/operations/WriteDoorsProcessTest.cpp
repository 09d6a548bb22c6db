// The doors that write a file a person will see, run by the real program, against the same
// conditions at the name they write: a user's file there, a private (0600) file there, a link there
// (to a file outside that must stay as it is), a full disk (a small tmpfs mounted on the target's
// folder, as root) and a umask of 077. Split and join (F9) are typed at the window under an X
// server of the test's own; the copy is "vexlo copy", the disc image "vexlo cd LIST" with its
// button "Создать образ" (typed without ".iso": a file of that bare name stands there too). What must hold in every cell: no file is
// replaced without a question, and only on the name that is written; "Нет" leaves it as it was; a
// replaced file keeps its mode (a copy gives its source's, the recorded design); nothing is written
// through a link; on a full disk the old file stands whole and no work file is left; a new piece
// or copy gets its source's mode whatever the umask.
#include "platform/SystemErrors.h"
#include "shell/KeysUnderX.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace write_doors_process_test {
namespace {

namespace fs = std::filesystem;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

enum class Door { Split, Join, Copy, DiscImage };
enum class Condition { UserFile, PrivateFile, Link, FullDisk, Umask077 };

const char* Name(Door d) {
    switch (d) {
    case Door::Split: return "split";
    case Door::Join: return "join";
    case Door::Copy: return "copy";
    case Door::DiscImage: return "disc image";
    }
    return "";
}

const char* Name(Condition c) {
    switch (c) {
    case Condition::UserFile: return "a user's file there";
    case Condition::PrivateFile: return "a 0600 file there";
    case Condition::Link: return "a link there";
    case Condition::FullDisk: return "a full disk";
    case Condition::Umask077: return "umask 077";
    }
    return "";
}

mode_t ModeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

// A tmpfs of `size` mounted on `folder` while the object lives (root only).
struct SmallDisk {
    SmallDisk(const fs::path& folder, const std::string& size) : at(folder) {
        mounted = vexlo::test::RunProgram({"mount", "-t", "tmpfs", "-o", "size=" + size + ",mode=0755", "vexlo-test",
                                           folder.string()})
                      .exitCode == 0;
    }
    ~SmallDisk() {
        if (mounted) vexlo::test::RunProgram({"umount", "-l", at.string()});
    }
    fs::path at;
    bool mounted = false;
};

// The process's umask for a scope: the program started within takes it.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};

bool NoHiddenNames(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().front() == '.') return false;
    return true;
}

// One door run: what it writes, the file standing at that name, and the answers it gets.
struct DoorRun {
    std::string questions;  // kind \t text \t answer, one line each
    std::string out;
};

// F9 on the left panel: the split of its only file, or the join of all its files (marked with
// Insert), into the right panel's folder. Done once the left panel was read again after it.
DoorRun ByKeys(const vexlo::test::XServer& x, const fs::path& left, const fs::path& right, bool join,
               const std::string& answers, std::vector<std::string> env = {}) {
    std::string keys = "xdotool key Home Down\n";
    if (join) keys += "xdotool key Insert Insert Insert\n";
    keys +=
        "b=$(stat -c %i \"$DUMP/left.tsv\"); xdotool key F9\n"
        "n=0; while [ $n -lt 1200 ] && [ \"$(stat -c %i \"$DUMP/left.tsv\")\" = \"$b\" ]; do sleep 0.1; n=$((n+1)); done\n"
        "echo \"f9_ds=$n\"\n";
    env.push_back("VEXLO_ANSWERS=" + answers);
    const vexlo::test::KeysRun r = vexlo::test::RunKeysUnderX(x, left, right, keys, env);
    return {r.questions, r.out};
}

// "vexlo copy SOURCE TARGET", or "vexlo cd LIST" pressing "Создать образ" (the name asked for is
// the first answer).
DoorRun ByCommandLine(const std::vector<std::string>& args, const fs::path& home, const std::string& answers,
                  const std::vector<std::string>& env = {}) {
    fs::create_directories(home);
    const fs::path log = home / "questions.log";
    std::vector<std::string> argv = {"timeout", "-s", "KILL", "120", vexlo::test::VexloBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> environment = {"VEXLO_HOME=" + home.string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1",
                                            "VEXLO_ANSWERS=" + answers, "VEXLO_QUESTIONS_LOG=" + log.string()};
    environment.insert(environment.end(), env.begin(), env.end());
    const vexlo::test::RunResult r = vexlo::test::RunProgram(argv, {}, environment);
    return {ReadFile(log), r.out + r.err + "exit=" + std::to_string(r.exitCode)};
}

// The overwrite questions asked, one per line of the log that begins with "Файл ... уже существует".
std::vector<std::string> Replacing(const std::string& log) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = log.find("\tФайл ", at)) != std::string::npos) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at + 1, end - at - 1);
        if (line.find(" уже существует") != std::string::npos) out.push_back(line.substr(0, line.find(" уже существует")));
        at = end;
    }
    return out;
}

}  // namespace

TEST(WriteDoorsProcess, EveryDoorUnderEveryConditionAtTheNameItWrites) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    const bool root = ::geteuid() == 0;
    const std::string source = vexlo::test::Noise(200000, 7);
    const std::string outsideBytes = "the file a link points to\n";
    const bool discTools = vexlo::test::HaveTool("xorriso");
    for (const Door door : {Door::Split, Door::Join, Door::Copy, Door::DiscImage}) {
        if (door == Door::DiscImage && !discTools) {
            std::cout << "[ skipped  ] the disc image: needs xorriso\n";
            continue;
        }
        for (const Condition cond : {Condition::UserFile, Condition::PrivateFile, Condition::Link, Condition::FullDisk,
                                     Condition::Umask077}) {
            SCOPED_TRACE(std::string(Name(door)) + ", " + Name(cond));
            if (cond == Condition::FullDisk && !root) {
                std::cout << "[ skipped  ] " << Name(door) << ", a full disk: mounting a small tmpfs needs root\n";
                continue;
            }
            TempDir dir;
            const fs::path L = dir / "L", R = dir / "R", outside = dir / "outside.txt";
            fs::create_directories(L);
            fs::create_directories(R);
            WriteFile(outside, outsideBytes);
            std::unique_ptr<SmallDisk> disk;
            if (cond == Condition::FullDisk) {
                // Room for the old file and less than the new one.
                disk = std::make_unique<SmallDisk>(R, door == Door::Split ? "160k" : "120k");
                ASSERT_TRUE(disk->mounted) << "mount -t tmpfs failed";
            }
            // The sources and the name the door writes (the one a user's file stands at).
            std::string written, expected;
            if (door == Door::Join) {
                for (int i = 0; i < 3; ++i) {
                    WriteFile(L / ("data.00" + std::to_string(i + 1)), source.substr(size_t(i) * 50000, 50000));
                    ::chmod((L / ("data.00" + std::to_string(i + 1))).c_str(), 0644);
                }
                written = "joined.bin";
                expected = source.substr(0, 150000);
            } else if (door == Door::DiscImage) {
                WriteFile(L / "x.bin", source);
                WriteFile(dir / "CDWrite.ini", (L / "x.bin").string() + "\r\n");
                written = "disc.iso";
                // The bare name typed: a user's file of it stands there and is never touched.
                WriteFile(R / "disc", "the user's file without an extension\n");
            } else {
                WriteFile(L / "x.bin", source);
                ::chmod((L / "x.bin").c_str(), 0644);
                written = door == Door::Split ? "piece 2" : "x.bin";
                expected = door == Door::Split ? source.substr(100000) : source;
            }
            const fs::path target = R / written;
            const std::string old = "the user's own file at that name\n";
            if (door == Door::Split) WriteFile(R / "piece 3", "the user's next file\n");  // never written
            switch (cond) {
            case Condition::UserFile:
            case Condition::FullDisk: WriteFile(target, old); break;
            case Condition::PrivateFile:
                WriteFile(target, old);
                ::chmod(target.c_str(), 0600);
                break;
            case Condition::Link: fs::create_symlink(outside, target); break;
            case Condition::Umask077: break;
            }
            // "Нет" to the question on a user's file; "&Да" otherwise. Every question after that
            // (a write that failed: "повторить?") is closed: the safe answer.
            const std::string yesNo = cond == Condition::UserFile ? "3" : "1";
            DoorRun run;
            {
                std::unique_ptr<ScopedUmask> mask;
                if (cond == Condition::Umask077) mask = std::make_unique<ScopedUmask>(077);
                if (door == Door::Copy) {
                    // The copy's own question: 1 "&Да" ... 3 "&Нет".
                    run = ByCommandLine({"copy", (L / "x.bin").string(), target.string()}, dir / "home", yesNo);
                } else if (door == Door::DiscImage) {
                    // "Файл ... уже существует. Заменить его?": 1 "&Да", 2 "&Нет".
                    run = ByCommandLine({"cd", (dir / "CDWrite.ini").string()}, dir / "home",
                                        "1:" + (R / "disc").string() + "," + (cond == Condition::UserFile ? "2" : "1"),
                                        {"VEXLO_CD_CLICKS=Button8"});
                } else if (door == Door::Split) {
                    run = ByKeys(x, L, R, false, "1:piece,1:100000," + yesNo);
                } else {
                    run = ByKeys(x, L, R, true, "1:joined.bin," + yesNo);
                }
            }
            const std::string said = run.questions + run.out;
            // The door's new content stands at the name.
            const auto isNew = [&] {
                if (door == Door::DiscImage) {
                    const std::string iso = ReadFile(target);
                    return iso.size() > 32774 && iso.substr(32769, 5) == "CD001";
                }
                return vexlo::test::FileSizeAndHash(target) == vexlo::test::SizeAndHash(expected);
            };
            const std::vector<std::string> asked = Replacing(run.questions);
            // Only the name that is written is ever asked about, and only when something is there.
            if (cond == Condition::Umask077) {
                EXPECT_TRUE(asked.empty()) << said;
            } else {
                EXPECT_EQ(asked.size(), 1u) << said;
                if (!asked.empty()) EXPECT_EQ(asked[0], "Файл " + target.string()) << said;
            }
            EXPECT_EQ(vexlo::test::FileSizeAndHash(outside), vexlo::test::SizeAndHash(outsideBytes)) << "written through the link";
            if (door == Door::Split) EXPECT_EQ(vexlo::test::FileSizeAndHash(R / "piece 3"), vexlo::test::SizeAndHash("the user's next file\n"));
            if (door == Door::DiscImage)
                EXPECT_EQ(vexlo::test::FileSizeAndHash(R / "disc"), vexlo::test::SizeAndHash("the user's file without an extension\n"));
            if (!disk) EXPECT_TRUE(NoHiddenNames(R)) << "a work file left";
            switch (cond) {
            case Condition::UserFile:
                EXPECT_EQ(vexlo::test::FileSizeAndHash(target), vexlo::test::SizeAndHash(old));
                if (door == Door::Split) EXPECT_FALSE(fs::exists(R / "piece 1")) << "written after a No";
                break;
            case Condition::PrivateFile:
                EXPECT_TRUE(isNew()) << said;
                // A replaced file keeps its mode; the copy gives its source's (the recorded design).
                EXPECT_EQ(ModeOf(target) & 07777, door == Door::Copy ? 0644u : 0600u);
                break;
            case Condition::Link:
                EXPECT_TRUE(S_ISREG(ModeOf(target))) << std::oct << ModeOf(target);
                EXPECT_TRUE(isNew()) << said;
                break;
            case Condition::FullDisk:
                // The old file stands whole, and the failure was said.
                EXPECT_EQ(vexlo::test::FileSizeAndHash(target), vexlo::test::SizeAndHash(old)) << said;
                EXPECT_TRUE(NoHiddenNames(R)) << "a work file left on the full disk";
                // The burner's own words for it are its own: there, any error said.
                if (door == Door::DiscImage) {
                    EXPECT_NE(said.find("error\t"), std::string::npos) << said;
                } else {
                    EXPECT_NE(said.find(vexlo::platform::SystemErrorText(ENOSPC)), std::string::npos) << said;
                }
                break;
            case Condition::Umask077:
                EXPECT_TRUE(isNew()) << said;
                // A new piece, join or copy takes its source's mode; a new image, the umask's.
                EXPECT_EQ(ModeOf(target) & 07777, door == Door::DiscImage ? 0600u : 0644u);
                break;
            }
        }
    }
}

// F9 join in the real program with a piece that cannot be read: every read of data.002 fails
// (EIO, the fault library preloaded; "Нет" to reading on byte by byte), or a named pipe stands in
// its place. The join stops: nothing stands under the joined name (a file of that name before
// stays as it was, byte for byte), no work file is left, and the message names the piece and why.
TEST(WriteDoorsProcess, AJoinWhosePieceCannotBeReadLeavesNothingUnderItsName) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the fault library cannot be preloaded into a sanitized program (its runtime must come first)";
#endif
    VEXLO_X_SERVER_FOR_KEYS(x);
    for (const bool fifo : {false, true}) {
        for (const bool existed : {false, true}) {
            SCOPED_TRACE(std::string(fifo ? "a named pipe" : "every read failing") + (existed ? ", over a file" : ""));
            TempDir dir;
            const fs::path L = dir / "L", R = dir / "R";
            fs::create_directories(L);
            fs::create_directories(R);
            for (const char* n : {"data.001", "data.003", "data.004"}) WriteFile(L / n, vexlo::test::Noise(50000, 3));
            const fs::path bad = L / "data.002";
            std::vector<std::string> env;
            if (fifo) {
                ASSERT_EQ(::mkfifo(bad.c_str(), 0644), 0);
            } else {
                WriteFile(bad, vexlo::test::Noise(50000, 4));
                env = {"LD_PRELOAD=" + std::string(VEXLO_IO_FAULTS_LIBRARY), "VEXLO_FAIL_READ=" + bad.string() + ":0:50000"};
            }
            const std::string old = "sixteen bytes...";
            if (existed) WriteFile(R / "joined.bin", old);
            // The common name; "Да" to replacing the old file; "Нет" to reading on byte by byte; the
            // message's "Ok".
            std::string answers = "1:joined.bin";
            if (existed) answers += ",1";
            if (!fifo) answers += ",2";
            answers += ",1";
            const std::string keys =
                "xdotool key Home Down Insert Insert Insert Insert\n"
                "b=$(stat -c %i \"$DUMP/left.tsv\"); xdotool key F9\n"
                "n=0; while [ $n -lt 1200 ] && [ \"$(stat -c %i \"$DUMP/left.tsv\")\" = \"$b\" ]; do sleep 0.1; n=$((n+1)); done\n";
            env.push_back("VEXLO_ANSWERS=" + answers);
            const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(x, L, R, keys, env);
            if (existed) {
                EXPECT_EQ(vexlo::test::FileSizeAndHash(R / "joined.bin"), vexlo::test::SizeAndHash(old)) << run.questions;
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(R / "joined.bin"))) << run.questions;
            }
            EXPECT_TRUE(NoHiddenNames(R)) << "a work file left";
            const std::string why = fifo ? "это не обычный файл" : vexlo::platform::SystemErrorText(EIO);
            EXPECT_NE(run.questions.find("Не удалось произвести чтение файла " + bad.string() + " (" + why), std::string::npos)
                << run.questions << run.out;
        }
    }
}

// The settings door on a full disk: the folder list (VexloDir.ini, the Alt+digit folders) written
// at the close stands whole (the old one or the new one, never cut), no work file is left, and the
// failure is said. The writer of the settings files is the platform's.
TEST(WriteDoorsProcess, TheFolderListOnAFullSettingsDiskStandsWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir dir;
    const fs::path home = dir / "home", folder = dir / "folder";
    fs::create_directories(home);
    fs::create_directories(folder);
    SmallDisk disk(home, "128k");
    ASSERT_TRUE(disk.mounted) << "mount -t tmpfs failed";
    WriteFile(home / "Vexlo.ini", "[Param]\nOneRun=0\n");
    WriteFile(home / "VexloDir.ini", "5 /five/\r\n1 /one/\r\n");
    // The rest of the disk taken, as the person's own files would.
    {
        const std::string block(4096, 'f');
        FILE* f = std::fopen((home / "filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    const vexlo::test::RunResult r = vexlo::test::RunProgram(
        {"timeout", "-s", "KILL", "120", vexlo::test::VexloBinary().string(), folder.string(), folder.string()}, {},
        {"VEXLO_HOME=" + home.string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1", "VEXLO_NO_TUTORIAL=1",
         "VEXLO_EXIT_AFTER_READ=1", "VEXLO_ANSWERS=1,1,1", "VEXLO_QUESTIONS_LOG=" + (dir / "questions.log").string(),
         "TMPDIR=" + dir.path().string()});
    ASSERT_NE(r.exitCode, -1) << r.err;
    const std::string list = ReadFile(home / "VexloDir.ini");
    EXPECT_NE(list.find("/five/"), std::string::npos) << "the folder list was cut: \"" << list << "\"";
    EXPECT_NE(list.find("/one/"), std::string::npos) << "the folder list was cut: \"" << list << "\"";
    EXPECT_TRUE(NoHiddenNames(home)) << "a work file left";
    EXPECT_NE((r.err + ReadFile(dir / "questions.log")).find("VexloDir.ini"), std::string::npos)
        << "the failure was not said\n" << r.err << ReadFile(dir / "questions.log");
}

}  // namespace
}  // namespace write_doors_process_test
