// What packing and moving do when their files change underneath them, every writer and every door:
// - a file that grows, shrinks or is replaced by a rename while it is packed (or between its
//   listing and its opening), and a folder that cannot be listed: the archive holds each file as it
//   was at one moment, whole, or the file is left out and named; never a cut entry with exit 0;
// - a move whose file cannot be read, whose disk is full, that is killed as it puts the archive or
//   the copy in place, or whose source changes after it was read: no source is ever lost.
// The changes come from the test's fault library (support/IoFaults: at a chosen read, rename or
// link), never from timing.
#include "kit/Questions.h"
#include "operations/VexloArc.h"
#include "support/IoFaults.h"
#include "tests/transfer/TransferTestUtil.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace pack_and_move_doors_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {

// The programs under test: this build's, or those of the folder VEXLO_TEST_PROGRAMS names (a build
// of an earlier commit, to see the tables fail there).
fs::path Program(const char* name) {
    if (const char* other = std::getenv("VEXLO_TEST_PROGRAMS")) return fs::path(other) / name;
    return BinaryDir() / name;
}

// Every kind vexlo-arc writes, by the archive name's extension.
struct Kind {
    const char* ext;
    bool single;   // holds one file (gzip, bzip2)
};
const Kind kKinds[] = {{".zip", false}, {".jar", false}, {".tar", false}, {".tgz", false}, {".tar.gz", false},
                       {".tbz", false}, {".tar.bz2", false}, {".lzh", false}, {".lha", false}, {".cab", false},
                       {".bh", false},  {".gz", true},     {".bz2", true}};

// The files an archive holds (stored name -> content), by peer tools where the kind has one on
// every machine, else by vexlo-arc itself. Empty when there is no archive.
std::map<std::string, std::string> Contents(const fs::path& archive, const std::string& ext, const fs::path& scratch) {
    std::map<std::string, std::string> out;
    if (!fs::exists(archive)) return out;
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    if (ext == ".gz" || ext == ".bz2") {
        const RunResult r = RunProgram({ext == ".gz" ? "gzip" : "bzip2", "-dc", archive.string()});
        if (r.exitCode == 0) out["big.bin"] = r.out;
        return out;
    }
    if (ext == ".tar" || ext == ".tgz" || ext == ".tar.gz" || ext == ".tbz" || ext == ".tar.bz2")
        RunProgram({"tar", "xf", archive.string(), "-C", scratch.string()});
    else
        RunProgram({Program("vexlo-arc").string(), "extract", archive.string(), scratch.string()});
    for (const auto& e : fs::recursive_directory_iterator(scratch))
        if (e.is_regular_file()) out[fs::relative(e.path(), scratch).string()] = ReadFile(e.path());
    return out;
}

std::string Shown(const std::map<std::string, std::string>& files) {
    std::ostringstream s;
    for (const auto& [name, data] : files) s << " " << name << " (" << SizeAndHash(data) << ")";
    return s.str();
}

// Runs `argv` (with its own environment entries `env`) in a private mount namespace where the
// folder `disk` is a fresh tmpfs of `kib` KiB holding a copy of `seed` (when given): a disk of that
// size. Afterwards `after` holds what the disk held (the tmpfs goes with the namespace). Exit code
// 77: no private tmpfs here.
RunResult RunOnSmallDisk(const fs::path& disk, int kib, const fs::path& seed, const fs::path& after,
                         const std::vector<std::string>& env, const std::vector<std::string>& argv, const fs::path& cwd) {
    fs::create_directories(disk);
    fs::create_directories(after);
    const std::string script =
        "mount -t tmpfs -o size=" + std::to_string(kib) + "k vexlo-test \"$VEXLO_DISK\" 2>/dev/null || exit 77\n"
        "if [ -n \"$VEXLO_SEED\" ]; then cp -a \"$VEXLO_SEED\" \"$VEXLO_DISK\"/ || exit 78; fi\n"
        "cd \"$VEXLO_CWD\" || exit 79\n"
        "env \"$@\" >\"$VEXLO_AFTER.out\" 2>\"$VEXLO_AFTER.err\"\n"
        "echo $? >\"$VEXLO_AFTER.rc\"\n"
        "cp -a \"$VEXLO_DISK\"/. \"$VEXLO_AFTER\"/\n";
    std::vector<std::string> all{"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh"};
    all.insert(all.end(), env.begin(), env.end());
    all.insert(all.end(), argv.begin(), argv.end());
    RunResult r = RunProgram(all, {}, {"VEXLO_DISK=" + disk.string(), "VEXLO_SEED=" + seed.string(),
                                       "VEXLO_AFTER=" + after.string(), "VEXLO_CWD=" + cwd.string()});
    if (r.exitCode != 0) return r;
    r.out = ReadFile(after.string() + ".out");
    r.err = ReadFile(after.string() + ".err");
    r.exitCode = std::atoi(ReadFile(after.string() + ".rc").c_str());
    return r;
}

// A sub-folder that cannot be read as it is met: mode 000, the run as uid 65534 when the test runs
// as root (the tree given to that user first), else as the test's own user. The folder's mode goes
// back with `Restore` so that the tree can be removed.
struct LockedFolder {
    fs::path folder;
    void Lock(const fs::path& root, const fs::path& locked) {
        folder = locked;
        if (::geteuid() == 0) RunProgram({"chown", "-R", "65534:65534", root.string()});
        fs::permissions(folder, fs::perms::none);
    }
    std::vector<std::string> As(std::vector<std::string> argv) const {
        if (::geteuid() == 0)
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        return argv;
    }
    void Restore() const {
        std::error_code ec;
        if (!folder.empty()) fs::permissions(folder, fs::perms::owner_all, ec);
    }
};

bool CanRunAsAnotherUser() { return ::geteuid() != 0 || HaveTool("setpriv"); }

// The tree under `root` given to uid 65534, but for the folder `others`: root's, of mode `mode`
// (0744: its names can be read by anyone, its entries looked at by nobody else). Needs root.
void GiveToAnotherUser(const fs::path& root, const fs::path& others, mode_t mode) {
    RunProgram({"chown", "-R", "65534:65534", root.string()});
    ASSERT_EQ(::chown(others.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(others.c_str(), mode), 0);
}

// ---- Writers x changes while packing

TEST(PackAndMoveDoors, WhatAWriterStoresIsWholeOrNamed) {
    struct Change {
        const char* name;
        const char* how;        // grow, shrink, rewrite, replace; "list" for a folder whose listing fails,
                                // "locked" for one that cannot be opened
        bool beforeOpen;        // changed at the read of the file packed before it
    };
    const Change changes[] = {
        {"grows while it is read", "grow", false},
        {"shrinks while it is read", "shrink", false},
        {"is replaced by a rename while it is read", "replace", false},
        {"is written again larger between its listing and its opening", "rewrite", true},
        {"shrinks between its listing and its opening", "shrink", true},
        {"a sub-folder cannot be listed", "list", false},
        {"an unreadable sub-folder (mode 000, as uid 65534), new archive", "locked", false},
        {"another user's sub-folder of mode 0744 (names readable, entries not), as uid 65534", "r744", false},
        {"another user's sub-folder of mode 0700, as uid 65534", "r700", false},
    };
    const bool haveStrace = HaveTool("strace");
    std::vector<std::string> failures;
    for (const Kind& kind : kKinds) {
        for (const Change& change : changes) {
            const std::string how = change.how;
            const bool othersFolder = how == "r744" || how == "r700";
            const bool folderRow = how == "list" || how == "locked" || othersFolder;
            if (kind.single && (change.beforeOpen || folderRow)) continue;   // one file, no folder
            if (how == "list" && !haveStrace) continue;
            if (how == "locked" && !CanRunAsAnotherUser()) continue;
            if (othersFolder && !(::geteuid() == 0 && HaveTool("setpriv"))) continue;   // root gives it away
            const std::string row = std::string(kind.ext) + ": " + (folderRow ? "" : "big.bin ") + change.name;
            TempDir t;
            fs::create_directories(t / "src/sub");
            WriteFile(t / "src/a0.txt", "first\n");
            const std::string old = Noise(300 * 1024, 5);
            WriteFile(t / "src/big.bin", old);
            WriteFile(t / "src/sub/inside.txt", "inside\n");
            WriteFile(t / "src/z.txt", "last\n");
            const fs::path archive = t / (kind.single ? std::string("big.bin") + kind.ext : std::string("out") + kind.ext);
            std::vector<std::string> argv{Program("vexlo-arc").string(), "add", archive.string()};
            argv.push_back(kind.single ? "src/big.bin" : "src");
            std::vector<std::string> env;
            LockedFolder locked;
            if (how == "locked") {
                locked.Lock(t.path(), t / "src/sub");
                argv = locked.As(argv);
            } else if (othersFolder) {
                GiveToAnotherUser(t.path(), t / "src/sub", how == "r744" ? 0744 : 0700);
                argv = locked.As(argv);
            } else if (how == "list") {
                // The folder's listing fails as a damaged folder's does (the kernel's answer).
                argv.insert(argv.begin(), {"strace", "-f", "-qq", "-o", "/dev/null", "-P", (t / "src/sub").string(),
                                           "-e", "trace=getdents64", "-e", "inject=getdents64:error=EIO"});
            } else {
                env = {"LD_PRELOAD=" + IoFaultsLibrary().string(), "VEXLO_CHANGE_FILE=" + (t / "src/big.bin").string(),
                       "VEXLO_CHANGE_HOW=" + how,
                       "VEXLO_CHANGE_AT=read:" + (t / (change.beforeOpen ? "src/a0.txt" : "src/big.bin")).string()};
            }
            const RunResult r = RunProgram(argv, t.path().string(), env);
            locked.Restore();
            const bool made = fs::exists(fs::symlink_status(archive));
            const auto held = Contents(archive, kind.ext, t / "x");
            const std::string now = ReadFile(t / "src/big.bin");
            std::string fault;
            if (folderRow) {
                // A folder that could not be read (not opened, or its listing failed) fails the
                // pack: no archive is made, the folder is named.
                if (r.exitCode == 0) fault = "exit 0";
                else if (made) fault = "an archive was made without src/sub";
                else if (r.err.find("src/sub") == std::string::npos) fault = "src/sub not named";
            } else {
                const std::string entry = kind.single ? "big.bin" : "src/big.bin";
                const auto it = held.find(entry);
                const bool named = r.err.find("big.bin") != std::string::npos;
                if (it != held.end() && it->second != old && it->second != now)
                    fault = "a cut entry (" + SizeAndHash(it->second) + "; old " + SizeAndHash(old) + ", now " +
                            SizeAndHash(now) + "), exit " + std::to_string(r.exitCode);
                else if (it == held.end() && r.exitCode == 0) fault = "exit 0 without the file";
                else if (it == held.end() && !named) fault = "left out without its name";
            }
            if (!fault.empty())
                failures.push_back(row + ": " + fault + "; held:" + Shown(held) + "; stderr: " + r.err.substr(0, 300));
        }
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// ---- Moves into archives x what goes wrong

// The sources of a move, each as it was made; after the run, every source is still on disk (as it
// was, or as it was changed) or held whole by the archive in place.
struct Sources {
    std::map<std::string, std::string> made;   // relative name -> content
    void Make(const fs::path& root, bool single) {
        made = single ? std::map<std::string, std::string>{{"src/f2", Noise(200 * 1024, 2)}}
                      : std::map<std::string, std::string>{{"src/f1", Noise(100 * 1024, 1)},
                                                           {"src/f2", Noise(200 * 1024, 2)},
                                                           {"src/f3", Noise(150 * 1024, 3)}};
        fs::create_directories(root / "src");
        for (const auto& [name, data] : made) WriteFile(root / name, data);
    }
    // The faults: each source gone from disk and not held whole (by its stored name, or for a
    // single-file kind the one entry).
    std::string Lost(const fs::path& root, const std::map<std::string, std::string>& held, bool single) const {
        std::string lost;
        for (const auto& [name, data] : made) {
            if (fs::exists(fs::symlink_status(root / name))) continue;
            const auto it = single ? (held.empty() ? held.end() : held.begin()) : held.find(name);
            if (it == held.end()) lost += " " + name + " gone, not in the archive;";
            else if (it->second != data) lost += " " + name + " gone, the archive holds another content;";
        }
        return lost;
    }
};

TEST(PackAndMoveDoors, AMoveIntoAnArchiveLosesNoSource) {
    const char* troubles[] = {"a file cannot be read", "the disk is full", "killed at the last rename",
                              "a source changes after the archive is in place",
                              "an unreadable sub-folder (mode 000, as uid 65534), new archive",
                              "an unreadable sub-folder (another user's, mode 0744, as uid 65534), new archive"};
    std::vector<std::string> failures;
    for (const Kind& kind : kKinds) {
        for (const char* trouble : troubles) {
            const std::string what = trouble;
            const bool unreadable = what.find("unreadable") != std::string::npos;
            const bool others = what.find("another user's") != std::string::npos;
            if (unreadable && (kind.single || !CanRunAsAnotherUser())) continue;   // one file, no folder
            if (others && !(::geteuid() == 0 && HaveTool("setpriv"))) continue;   // root gives it away
            const std::string row = std::string("vexlo-arc --move ") + kind.ext + ": " + what;
            TempDir t;
            const bool full = what == "the disk is full";
            // On the full disk the sources and the archive are on a tmpfs of their own.
            const fs::path root = full ? t / "disk" : t.path();
            Sources sources;
            sources.Make(full ? t / "seed" : t.path(), kind.single);
            const std::string name = kind.single ? std::string("f2") + kind.ext : std::string("out") + kind.ext;
            const fs::path archive = root / name;
            std::vector<std::string> env{"LD_PRELOAD=" + IoFaultsLibrary().string()};
            const fs::path changed = root / "src/f2";
            if (what == "a file cannot be read") {
                env.push_back("VEXLO_FAIL_READ=" + changed.string() + ":4096:8192");
            } else if (what == "killed at the last rename") {
                env.push_back("VEXLO_KILL_AT_PLACE=" + archive.string());
            } else if (!full) {
                env.push_back("VEXLO_CHANGE_FILE=" + changed.string());
                env.push_back("VEXLO_CHANGE_HOW=grow");
                env.push_back("VEXLO_CHANGE_AT=place:" + archive.string());
            }
            const std::vector<std::string> argv{Program("vexlo-arc").string(), "add", archive.string(), "--move",
                                                kind.single ? "src/f2" : "src"};
            RunResult r;
            fs::path after = t.path();
            LockedFolder locked;
            if (unreadable) {
                fs::create_directories(root / "src/locked");
                WriteFile(root / "src/locked/inside", "inside\n");
                if (others) GiveToAnotherUser(t.path(), root / "src/locked", 0744);
                else locked.Lock(t.path(), root / "src/locked");
                r = RunProgram(locked.As(argv), t.path().string());
                locked.Restore();
            } else if (full) {
                after = t / "after";
                r = RunOnSmallDisk(root, kind.single ? 300 : 600, t / "seed/src", after, env, argv, root);
                if (r.exitCode == 77) GTEST_SKIP() << "no private tmpfs here: " << r.err;
            } else {
                env.insert(env.begin(), "env");
                std::vector<std::string> all = env;
                all.insert(all.end(), argv.begin(), argv.end());
                r = RunProgram(all, t.path().string());
            }
            const auto held = Contents(after / name, kind.ext, t / "x");
            std::string fault = sources.Lost(after, held, kind.single);
            if (what == "a source changes after the archive is in place" && fs::exists(changed) &&
                ReadFile(changed).size() != sources.made.at("src/f2").size() + 4096)
                fault += " src/f2 is not its changed self;";
            if (what == "a source changes after the archive is in place" && !fs::exists(changed))
                fault += " the changed src/f2 is gone;";
            if (unreadable) {
                // The pack fails with the folder named: no archive made, nothing removed.
                for (const auto& made : sources.made)
                    if (!fs::exists(root / made.first)) fault += " " + made.first + " removed;";
                if (!fs::exists(root / "src/locked/inside")) fault += " src/locked/inside gone;";
                if (fs::exists(fs::symlink_status(archive))) fault += " an archive was made without src/locked;";
                if (r.err.find("src/locked") == std::string::npos) fault += " src/locked not named;";
                if (r.exitCode == 0) fault += " exit 0;";
            }
            if (!fault.empty() && r.exitCode == 0 && fault.find("exit 0") == std::string::npos) fault += " exit 0;";
            if (!fault.empty())
                failures.push_back(row + ":" + fault + " held:" + Shown(held) + "; exit " + std::to_string(r.exitCode) +
                                   "; stderr: " + r.err.substr(0, 300));
        }
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// vexlo-arc writes an archive only over an archive of its kind or onto a new name: any other file
// there, also one a link leads to, stays as it was.
TEST(PackAndMoveDoors, AnArchiveIsWrittenOnlyOverItsOwnKind) {
    std::vector<std::string> failures;
    for (const Kind& kind : kKinds) {
        if (kind.single || std::string(kind.ext).find(".t") == 0 && std::string(kind.ext) != ".tar") continue;
        for (const bool throughLink : {false, true}) {
            TempDir t;
            WriteFile(t / "f.txt", "to pack\n");
            const std::string notes = "my notes, not an archive\n";
            const fs::path other = t / "notes.txt";
            WriteFile(other, notes);
            const fs::path archive = t / (std::string("out") + kind.ext);
            if (throughLink) fs::create_symlink(other, archive);
            else WriteFile(archive, notes);
            const RunResult r = RunProgram({Program("vexlo-arc").string(), "add", archive.string(), "f.txt"}, t.path().string());
            const bool kept = ReadFile(throughLink ? other : archive) == notes &&
                              (!throughLink || fs::is_symlink(fs::symlink_status(archive)));
            if (!kept || r.exitCode == 0)
                failures.push_back(std::string(kind.ext) + (throughLink ? " through a link" : "") + ": exit " +
                                   std::to_string(r.exitCode) + (kept ? "" : ", the file was replaced"));
        }
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// ---- Moves across file systems

// `vexlo move` from this file system onto a tmpfs of its own: the same troubles, no source lost.
TEST(PackAndMoveDoors, AMoveAcrossFileSystemsLosesNoSource) {
    const char* troubles[] = {"a file cannot be read", "the disk is full", "killed at the last link",
                              "a source changes after the copy is in place", "a source is replaced after the copy is in place"};
    std::vector<std::string> failures;
    for (const char* trouble : troubles) {
        const std::string what = trouble;
        TempDir t;
        TempDir home;
        Sources sources;
        sources.Make(t.path(), false);
        const fs::path disk = t / "disk";
        const fs::path changed = t / "src/f2";
        std::vector<std::string> env{"LD_PRELOAD=" + IoFaultsLibrary().string(), "VEXLO_HOME=" + home.path().string(),
                                     "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1", "VEXLO_ANSWERS="};
        if (what == "a file cannot be read") {
            env.push_back("VEXLO_FAIL_READ=" + changed.string() + ":4096:8192");
        } else if (what == "killed at the last link") {
            env.push_back("VEXLO_KILL_AT_PLACE=" + (disk / "src/f2").string());
        } else if (what != "the disk is full") {
            env.push_back("VEXLO_CHANGE_FILE=" + changed.string());
            env.push_back(std::string("VEXLO_CHANGE_HOW=") + (what.find("replaced") != std::string::npos ? "replace" : "grow"));
            env.push_back("VEXLO_CHANGE_AT=place:" + (disk / "src/f2").string());
        }
        const RunResult r = RunOnSmallDisk(disk, what == "the disk is full" ? 256 : 65536, {}, t / "after", env,
                                           {Program("vexlo").string(), "move", (t / "src").string(), (disk / "src").string()},
                                           t.path());
        if (r.exitCode == 77) GTEST_SKIP() << "no private tmpfs here: " << r.err;
        std::map<std::string, std::string> held;
        if (fs::exists(t / "after/src"))
            for (const auto& e : fs::recursive_directory_iterator(t / "after/src"))
                if (e.is_regular_file()) held["src/" + fs::relative(e.path(), t / "after/src").string()] = ReadFile(e.path());
        std::string fault = sources.Lost(t.path(), held, false);
        if (what.find("after the copy") != std::string::npos && !fs::exists(changed)) fault += " the changed src/f2 is gone;";
        if (!fault.empty() && r.exitCode == 0) fault += " exit 0;";
        if (!fault.empty())
            failures.push_back("vexlo move across: " + what + ":" + fault + " copied:" + Shown(held) + "; exit " +
                               std::to_string(r.exitCode) + "; stderr: " + r.err.substr(0, 300));
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace

namespace {

// F6 of the folder "src" of the left panel into what the right panel shows (a folder, or an
// archive: "Архив:" and its path), the move's target box taken as offered. The questions asked.
std::vector<vexlo::ui::QuestionRequest> F6(const fs::path& left, const QString& right) {
    vexlo::ui::ScriptedAnswerer answers;
    answers.Push(1);
    vexlo::ui::ScopedAnswerer scope(&answers);
    TransferWindow w(DirText(left), right);
    w.Focus(1, QStringLiteral("src"));
    w.Key(1, Qt::Key_F6);
    return answers.Asked();
}

std::string Said(const std::vector<vexlo::ui::QuestionRequest>& asked) {
    std::string s;
    for (const auto& q : asked) s += " [" + q.text.toStdString() + "]";
    return s;
}

}  // namespace

// F6 into an archive panel of every kind the window writes: a file that cannot be read, a full disk,
// a source that changes once the archive is in place. No source is lost.
TEST(PackAndMoveDoors, F6IntoAnArchivePanelLosesNoSource) {
    const char* kinds[] = {".zip", ".jar", ".tar", ".tar.gz", ".tgz", ".tbz", ".tar.bz2", ".lzh", ".cab", ".bh"};
    const char* troubles[] = {"a file cannot be read", "the disk is full", "a source changes after the archive is in place"};
    std::vector<std::string> failures;
    for (const char* ext : kinds) {
        for (const char* trouble : troubles) {
            const std::string what = trouble;
            TempDir t;
            fs::create_directories(t / "left");
            fs::create_directories(t / "arc");
            WriteFile(t / "arc/seed.txt", "seed\n");
            const fs::path archive = t / "arc" / (std::string("out") + ext);
            const RunResult made = RunProgram({Program("vexlo-arc").string(), "add", archive.string(), "seed.txt"},
                                              (t / "arc").string());
            ASSERT_EQ(made.exitCode, 0) << ext << ": " << made.err;
            Sources sources;
            sources.Make(t / "left", false);
            const fs::path changed = t / "left/src/f2";
            ScopedIoFaults faults;
            if (what == "a file cannot be read") FailReads(changed, 4096, 8192);
            else if (what == "the disk is full") FailWrites(t / "arc", 65536);
            else ChangeAfterPlacing(archive, changed, "grow");
            const auto asked = F6(t / "left", QStringLiteral("Архив:") + Q(archive));
            ClearIoFaults();
            std::map<std::string, std::string> held;
            for (const auto& [name, data] : Contents(archive, ext, t / "x"))
                if (name != "seed.txt") held[name] = data;
            std::string fault = sources.Lost(t / "left", held, false);
            if (what == "a source changes after the archive is in place" && !fs::exists(changed))
                fault += " the changed src/f2 is gone;";
            // The door did move: what did not change went into the archive and left the disk.
            if (what == "a source changes after the archive is in place" && (fs::exists(t / "left/src/f1") || !held.count("src/f1")))
                fault += " src/f1 was not moved;";
            if (!fault.empty())
                failures.push_back(std::string("F6 into ") + ext + ": " + what + ":" + fault + " held:" + Shown(held) +
                                   "; said:" + Said(asked).substr(0, 400));
        }
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// F6 in the window from this file system onto another (/dev/shm): a file that cannot be read, a
// full disk, a source written or replaced once its copy is in place. No source is lost.
TEST(PackAndMoveDoors, F6AcrossFileSystemsLosesNoSource) {
    struct stat here {}, there {};
    if (::stat(fs::temp_directory_path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    const char* troubles[] = {"a file cannot be read", "the disk is full", "a source changes after the copy is in place",
                              "a source is replaced after the copy is in place"};
    std::vector<std::string> failures;
    for (const char* trouble : troubles) {
        const std::string what = trouble;
        TempDir t;
        Sources sources;
        sources.Make(t / "left", false);
        const fs::path target = fs::path("/dev/shm") / ("vexlo-f6-" + std::to_string(::getpid()));
        fs::remove_all(target);
        fs::create_directories(target / "src");   // the full disk's folder; the move merges into it
        const fs::path changed = t / "left/src/f2";
        ScopedIoFaults faults;
        if (what == "a file cannot be read") FailReads(changed, 4096, 8192);
        else if (what == "the disk is full") FailWrites(target / "src", 65536);
        else ChangeAfterPlacing(target / "src/f2", changed, what.find("replaced") != std::string::npos ? "replace" : "grow");
        const auto asked = F6(t / "left", DirText(target));
        ClearIoFaults();
        std::map<std::string, std::string> held;
        if (fs::exists(target / "src"))
            for (const auto& e : fs::recursive_directory_iterator(target / "src"))
                if (e.is_regular_file()) held["src/" + fs::relative(e.path(), target / "src").string()] = ReadFile(e.path());
        std::string fault = sources.Lost(t / "left", held, false);
        if (what.find("after the copy") != std::string::npos && !fs::exists(changed)) fault += " the changed src/f2 is gone;";
        if (what.find("after the copy") != std::string::npos && (fs::exists(t / "left/src/f1") || !held.count("src/f1")))
            fault += " src/f1 was not moved;";
        if (!fault.empty())
            failures.push_back("F6 across: " + what + ":" + fault + " copied:" + Shown(held) + "; said:" + Said(asked).substr(0, 400));
        fs::remove_all(target);
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// Ctrl+3 in the window, every type of the box the program's own writers make: a file written again
// between its listing and its opening, and a sub-folder that cannot be listed. Each file whole, or
// left out and named.
TEST(PackAndMoveDoors, Ctrl3StoresWholeOrNames) {
    std::vector<std::string> failures;
    for (int type = 0; type < 11; ++type) {
        const std::string ext = vexlo::ui::ArchiveTypeExtension(type);
        if (type == 1 || ext == ".7z") continue;   // one file per .gz; 7-Zip's own program
        // 0: big.bin written again; 1: a folder that cannot be listed; 2: one whose entries cannot
        // be looked at (another user's of mode 0744, for an ordinary user).
        for (const int trouble : {0, 1, 2}) {
            const bool listing = trouble == 1, lookup = trouble == 2;
            TempDir t;
            fs::create_directories(t / "left/src/sub");
            fs::create_directories(t / "right");
            WriteFile(t / "left/src/a0.txt", "first\n");
            const std::string old = Noise(300 * 1024, 5);
            WriteFile(t / "left/src/big.bin", old);
            WriteFile(t / "left/src/sub/inside.txt", "inside\n");
            const fs::path made = t / "right" / ("out" + ext);
            bool offered = true;
            vexlo::ui::TForm8::SetScript([&](vexlo::ui::TForm8& d) {
                if (!d.Type(type)->isEnabled()) {
                    offered = false;
                    return 2;
                }
                d.ChooseType(type);
                d.Edit1->setText(QString::fromStdString(made.string()));
                return 1;
            });
            std::vector<vexlo::ui::QuestionRequest> asked;
            {
                ScopedIoFaults faults;
                if (listing) FailListing(t / "left/src/sub");
                else if (lookup) FailLookups(t / "left/src/sub");
                else ChangeAtFirstRead(t / "left/src/a0.txt", t / "left/src/big.bin", "rewrite");
                vexlo::ui::ScriptedAnswerer answers;
                vexlo::ui::ScopedAnswerer scope(&answers);
                TransferWindow w(DirText(t / "left"), DirText(t / "right"));
                w.Focus(1, QStringLiteral("src"));
                w.Key(1, Qt::Key_3, Qt::ControlModifier);
                asked = answers.Asked();
            }
            vexlo::ui::TForm8::SetScript(nullptr);
            if (!offered) continue;
            std::string lower = ext;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            const auto held = Contents(made, lower, t / "x");
            const std::string said = Said(asked);
            std::string fault;
            if (lookup) {
                // The pack fails with the folder named, as for one that cannot be read at all.
                if (said.find("sub") == std::string::npos) fault = "src/sub left out without a word";
                else if (fs::exists(fs::symlink_status(made))) fault = "an archive was made without src/sub's entries";
            } else if (listing) {
                if (!held.count("src/sub/inside.txt") && said.find("sub") == std::string::npos)
                    fault = "src/sub left out without a word";
            } else {
                const std::string now = ReadFile(t / "left/src/big.bin");
                const auto it = held.find("src/big.bin");
                if (it != held.end() && it->second != old && it->second != now)
                    fault = "a cut entry (" + SizeAndHash(it->second) + "; now " + SizeAndHash(now) + ")";
                else if (it == held.end() && said.find("big.bin") == std::string::npos)
                    fault = "big.bin left out without a word";
            }
            if (!fault.empty())
                failures.push_back("Ctrl+3 " + ext +
                                   (lookup    ? ", a folder whose entries cannot be looked at: "
                                    : listing ? ", a folder that cannot be listed: "
                                              : ", big.bin written again: ") +
                                   fault + "; held:" + Shown(held) + "; said:" + said.substr(0, 300));
        }
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// The window killed as it puts the archive (every kind) or a file's copy in place: the F6 runs in a
// test program of its own (DISABLED_F6Inside), killed there by the fault library. No source is lost.
TEST(PackAndMoveDoors, F6KilledAtTheLastRenameLosesNoSource) {
    struct stat here {}, there {};
    const bool shm = ::stat(fs::temp_directory_path().c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 &&
                     here.st_dev != there.st_dev;
    const char* targets[] = {".zip", ".tar", ".tar.gz", ".tbz", ".lzh", ".cab", ".bh", "across"};
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> failures;
    for (const char* target : targets) {
        const std::string kind = target;
        if (kind == "across" && !shm) continue;
        TempDir t;
        Sources sources;
        sources.Make(t / "left", false);
        fs::path right, final;
        const fs::path across = fs::path("/dev/shm") / ("vexlo-f6k-" + std::to_string(::getpid()));
        if (kind == "across") {
            fs::remove_all(across);
            fs::create_directories(across);
            right = across;
            final = across / "src/f2";
        } else {
            fs::create_directories(t / "arc");
            WriteFile(t / "arc/seed.txt", "seed\n");
            final = t / "arc" / ("out" + kind);
            ASSERT_EQ(RunProgram({Program("vexlo-arc").string(), "add", final.string(), "seed.txt"}, (t / "arc").string()).exitCode, 0);
            right = final;
        }
        const RunResult r = RunProgram({self, "--gtest_also_run_disabled_tests", "--gtest_filter=PackAndMoveDoors.DISABLED_F6Inside"},
                                       t.path().string(),
                                       {"VEXLO_KILL_AT_PLACE=" + final.string(), "VEXLO_F6_LEFT=" + (t / "left").string(),
                                        "VEXLO_F6_RIGHT=" + (kind == "across" ? right.string() + "/" : "Архив:" + right.string())});
        std::map<std::string, std::string> held;
        if (kind == "across") {
            if (fs::exists(across / "src"))
                for (const auto& e : fs::recursive_directory_iterator(across / "src"))
                    if (e.is_regular_file()) held["src/" + fs::relative(e.path(), across / "src").string()] = ReadFile(e.path());
            fs::remove_all(across);
        } else {
            for (const auto& [name, data] : Contents(final, kind, t / "x"))
                if (name != "seed.txt") held[name] = data;
        }
        std::string fault = sources.Lost(t / "left", held, false);
        if (r.exitCode != -1) fault += " not killed (exit " + std::to_string(r.exitCode) + ");";
        if (!fault.empty()) failures.push_back("F6 " + kind + ", killed at the last rename:" + fault + " held:" + Shown(held));
    }
    for (const std::string& f : failures) ADD_FAILURE() << f;
}

// The inside of F6KilledAtTheLastRenameLosesNoSource, run only by it.
TEST(PackAndMoveDoors, DISABLED_F6Inside) {
    const char* left = std::getenv("VEXLO_F6_LEFT");
    const char* right = std::getenv("VEXLO_F6_RIGHT");
    ASSERT_TRUE(left && right);
    F6(left, QString::fromUtf8(right));
}

}  // namespace
}  // namespace pack_and_move_doors_test
