// The side processes "vexlo copy", "vexlo move" and "vexlo del" against cp -a, mv and rm -r on one
// fixture: nested and empty folders, symlinks (one to a folder outside the tree), a 5 GiB sparse
// file and names with spaces, Cyrillic, a newline and bytes that are not UTF-8.
#include "support/TestSupport.h"
#include "platform/SystemErrors.h"

#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace command_line_modes_test {
namespace {

namespace fs = std::filesystem;
using vexlo::test::RunProgram;
using vexlo::test::RunResult;
using vexlo::test::Shell;
using vexlo::test::TempDir;

namespace {

// Builds the fixture `tree` in `where`, with its outside folder `outside`.
void MakeFixture(const fs::path& where) {
    const std::string script = R"SH(set -e
mkdir -p tree/nested/deeper/deepest tree/empty "tree/with space/и кириллица" outside/data
echo keep > outside/data/keep
printf hello > tree/nested/deeper/deepest/file.txt
printf ro > tree/nested/readonly.txt
chmod 0444 tree/nested/readonly.txt
chmod 0750 tree/nested/deeper
printf space > "tree/with space/file name.txt"
printf 'кир' > "tree/with space/и кириллица/файл.txt"
printf nl > "tree/name
with newline"
printf bad > "tree/$(printf 'bad\377name')"
ln -s "$PWD/outside/data" tree/link-outside
ln -s nested/deeper tree/link-inside
ln -s /nonexistent/target tree/dangling
truncate -s 5G tree/sparse5g
printf head | dd of=tree/sparse5g conv=notrunc status=none
printf tail | dd of=tree/sparse5g bs=1 seek=4294967296 conv=notrunc status=none
touch -d '2001-02-03 04:05:06' tree/nested/deeper/deepest/file.txt
)SH";
    const RunResult r = Shell(script, where.string());
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

RunResult Vexlo(const std::vector<std::string>& args, const fs::path& home, const std::string& answers = {},
                const fs::path& log = {}) {
    std::vector<std::string> argv{vexlo::test::VexloBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"VEXLO_HOME=" + home.string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1"};
    // Always scripted (an empty list answers every question "closed"): no balloon waits for a person.
    env.push_back("VEXLO_ANSWERS=" + answers);
    if (!log.empty()) env.push_back("VEXLO_QUESTIONS_LOG=" + log.string());
    return RunProgram(argv, {}, env);
}

// The questions log's line of the delete question about `path`, answered `button`. What the
// question counts between its first and last line is the delete question's own test's subject.
::testing::AssertionResult DeleteAsked(const std::string& line, const std::string& path, int button) {
    const std::string first = "yesno\tУдалить " + path + "? ";
    const std::string last = " Удаление безвозвратное: файлы не попадут в корзину.\t" + std::to_string(button);
    if (line.starts_with(first) && line.ends_with(last)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the delete question about " << path << ": " << line;
}

// Two sparse files hold the same bytes: compared only where either has data, so a 5 GiB file of
// holes costs nothing.
bool SameSparseContent(const fs::path& a, const fs::path& b) {
    const int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
    struct stat sa, sb;
    bool same = fa >= 0 && fb >= 0 && ::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && sa.st_size == sb.st_size;
    for (int pass = 0; same && pass < 2; ++pass) {
        const int scan = pass == 0 ? fa : fb;
        off_t off = 0;
        while (same) {
            const off_t data = ::lseek(scan, off, SEEK_DATA);
            if (data < 0) break;
            const off_t hole = ::lseek(scan, data, SEEK_HOLE);
            std::string x(static_cast<size_t>(hole - data), '\0'), y(x.size(), '\0');
            same = ::pread(fa, x.data(), x.size(), data) == static_cast<ssize_t>(x.size()) &&
                   ::pread(fb, y.data(), y.size(), data) == static_cast<ssize_t>(y.size()) && x == y;
            off = hole;
        }
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return same;
}

// diff -r (symlinks compared as links, the sparse file apart) plus names, kinds, modes, link texts,
// sizes and modification times of every entry.
void ExpectSameTree(const fs::path& mine, const fs::path& ref) {
    const RunResult diff = RunProgram({"diff", "-r", "--no-dereference", "-x", "sparse5g", mine.string(), ref.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
    const std::string format = "%P|%y|%m|%s|%l|%T@\\0";
    const RunResult a = Shell("cd '" + mine.string() + "' && find . -printf '" + format + "' | sort -z | tr '\\0' '\\n'");
    const RunResult b = Shell("cd '" + ref.string() + "' && find . -printf '" + format + "' | sort -z | tr '\\0' '\\n'");
    EXPECT_EQ(a.out, b.out);
    if (fs::exists(ref / "sparse5g")) {
        EXPECT_TRUE(SameSparseContent(mine / "sparse5g", ref / "sparse5g"));
        struct stat st;
        ASSERT_EQ(::stat((mine / "sparse5g").c_str(), &st), 0);
        EXPECT_LT(st.st_blocks * 512, 64LL << 20) << "the sparse file lost its holes";
    }
}

class CommandLineModes : public ::testing::Test {
protected:
    void SetUp() override {
        VEXLO_REQUIRE_TOOL("diff");
        MakeFixture(dir_.path());
        home_ = dir_ / "home";
        fs::create_directories(home_);
    }
    TempDir dir_;
    fs::path home_;
};

TEST_F(CommandLineModes, CopyEqualsCpA) {
    const RunResult r = Vexlo({"copy", (dir_ / "tree").string(), (dir_ / "mine").string()}, home_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(RunProgram({"cp", "-a", (dir_ / "tree").string(), (dir_ / "ref").string()}).exitCode, 0);
    ExpectSameTree(dir_ / "mine", dir_ / "ref");
    ExpectSameTree(dir_ / "tree", dir_ / "ref");
    EXPECT_TRUE(fs::exists(dir_ / "outside" / "data" / "keep"));
}

TEST_F(CommandLineModes, MoveEqualsMv) {
    ASSERT_EQ(RunProgram({"cp", "-a", (dir_ / "tree").string(), (dir_ / "tree2").string()}).exitCode, 0);
    const RunResult r = Vexlo({"move", (dir_ / "tree").string(), (dir_ / "mine").string()}, home_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(RunProgram({"mv", (dir_ / "tree2").string(), (dir_ / "ref").string()}).exitCode, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tree")));
    ExpectSameTree(dir_ / "mine", dir_ / "ref");
}

TEST_F(CommandLineModes, CopyAndMoveToAnotherFileSystemEqualCpAAndMv) {
    struct stat shm, here;
    if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "needs a writable /dev/shm";
    ASSERT_EQ(::stat(dir_.path().c_str(), &here), 0);
    if (shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system as " << dir_.path();
    const fs::path shmDir = fs::path("/dev/shm") / ("vexlo-move-" + std::to_string(::getpid()));
    fs::create_directories(shmDir);
    // A copy across first, then the moves.
    const RunResult c = Vexlo({"copy", (dir_ / "tree").string(), (shmDir / "copy").string()}, home_);
    EXPECT_EQ(c.exitCode, 0) << c.err;
    ASSERT_EQ(RunProgram({"cp", "-a", (dir_ / "tree").string(), (shmDir / "cref").string()}).exitCode, 0);
    ExpectSameTree(shmDir / "copy", shmDir / "cref");

    ASSERT_EQ(RunProgram({"cp", "-a", (dir_ / "tree").string(), (dir_ / "tree2").string()}).exitCode, 0);
    const RunResult r = Vexlo({"move", (dir_ / "tree").string(), (shmDir / "mine").string()}, home_);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(RunProgram({"mv", (dir_ / "tree2").string(), (shmDir / "ref").string()}).exitCode, 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tree")));
    ExpectSameTree(shmDir / "mine", shmDir / "ref");
    EXPECT_TRUE(fs::exists(dir_ / "outside" / "data" / "keep"));
    RunProgram({"rm", "-rf", shmDir.string()});
}

TEST_F(CommandLineModes, DeleteEqualsRmR) {
    fs::create_directories(dir_ / "p1");
    fs::create_directories(dir_ / "p2");
    ASSERT_EQ(RunProgram({"cp", "-a", (dir_ / "tree").string(), (dir_ / "p1" / "tree").string()}).exitCode, 0);
    ASSERT_EQ(RunProgram({"cp", "-a", (dir_ / "tree").string(), (dir_ / "p2" / "tree").string()}).exitCode, 0);
    vexlo::test::WriteFile(dir_ / "p1" / "sibling", "s");
    vexlo::test::WriteFile(dir_ / "p2" / "sibling", "s");
    const fs::path log = dir_ / "questions.log";
    const RunResult r = Vexlo({"del", (dir_ / "p1" / "tree").string()}, home_, "1", log);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(RunProgram({"rm", "-r", (dir_ / "p2" / "tree").string()}).exitCode, 0);
    const RunResult diff = RunProgram({"diff", "-r", "--no-dereference", (dir_ / "p1").string(), (dir_ / "p2").string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out;
    EXPECT_TRUE(fs::exists(dir_ / "outside" / "data" / "keep"));
    const std::string asked = vexlo::test::ReadFile(log);
    ASSERT_EQ(std::count(asked.begin(), asked.end(), '\n'), 1) << asked;
    EXPECT_TRUE(DeleteAsked(asked.substr(0, asked.size() - 1), (dir_ / "p1" / "tree").string(), 1));
}

TEST_F(CommandLineModes, ExitCodeIsOneUnlessEveryItemSucceeded) {
    struct Case {
        std::vector<std::string> args;
        std::string answers;
        int exitCode;
    };
    const std::string tree = (dir_ / "tree").string();
    const Case cases[] = {
        {{"copy", (dir_ / "missing").string(), (dir_ / "x").string()}, "", 1},
        {{"copy", tree}, "", 1},
        {{"del", tree}, "2", 1},                                              // declined
        {{"del", (dir_ / "missing").string()}, "1", 1},
        {{"copy", tree + "/nested", tree + "/nested/deeper/again"}, "", 1},   // into itself
        {{"move", tree + "/nested/readonly.txt", tree + "/empty/ro.txt"}, "", 0},
        {{"CoPy", tree + "/empty/ro.txt", tree + "/empty/ro.txt"}, "", 1},    // onto itself
        {{"copy", tree + "/bad\377name", tree + "/empty/\376copy"}, "", 0},   // bytes, not UTF-8
        {{"move", tree + "/empty/\376copy", tree + "/empty/\375moved"}, "", 0},
    };
    for (const Case& c : cases) {
        const RunResult r = Vexlo(c.args, home_, c.answers);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "") << r.err;
    }
    EXPECT_TRUE(fs::exists(dir_ / "tree" / "sparse5g"));
    EXPECT_FALSE(fs::exists(dir_ / "tree" / "nested" / "deeper" / "again"));
    EXPECT_EQ(vexlo::test::ReadFile(dir_ / "tree" / "empty" / "ro.txt"), "ro");
    EXPECT_EQ(vexlo::test::ReadFile(dir_ / "tree" / "empty" / "\375moved"), "bad");
    EXPECT_FALSE(fs::exists(dir_ / "tree" / "empty" / "\376copy"));
}

}  // namespace

namespace {

// A file given with an existing folder as its target goes into that folder, as with cp and mv; no
// question is asked about the folder.
TEST(CommandLineTargets, FileOntoAnExistingFolderGoesIntoItLikeCpAndMv) {
    VEXLO_REQUIRE_TOOL("diff");
    TempDir dir;
    const fs::path home = dir / "home";
    fs::create_directories(home);
    for (const char* side : {"mine", "ref"}) {
        fs::create_directories(dir / side / "src");
        fs::create_directories(dir / side / "folder");
        vexlo::test::WriteFile(dir / side / "src" / "copied.txt", "copied");
        vexlo::test::WriteFile(dir / side / "src" / "moved.txt", "moved");
        vexlo::test::WriteFile(dir / side / "src" / "through-link.txt", "link");
        fs::create_directory_symlink("folder", dir / side / "link");
    }
    const fs::path log = dir / "questions.log";
    const fs::path mine = dir / "mine", ref = dir / "ref";
    const std::vector<std::vector<std::string>> runs = {
        {"copy", "src/copied.txt", "folder"},
        {"move", "src/moved.txt", "folder"},
        {"copy", "src/through-link.txt", "link"},
    };
    for (const auto& run : runs) {
        const RunResult r = Vexlo({run[0], (mine / run[1]).string(), (mine / run[2]).string()}, home, {}, log);
        EXPECT_EQ(r.exitCode, 0) << run[0] << " " << run[1] << r.err;
        const RunResult peer =
            RunProgram({run[0] == "copy" ? "cp" : "mv", (ref / run[1]).string(), (ref / run[2]).string()});
        ASSERT_EQ(peer.exitCode, 0) << peer.err;
    }
    const RunResult diff = RunProgram({"diff", "-r", "--no-dereference", mine.string(), ref.string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out;
    EXPECT_EQ(vexlo::test::ReadFile(mine / "folder" / "copied.txt"), "copied");
    EXPECT_FALSE(fs::exists(mine / "src" / "moved.txt"));
    EXPECT_FALSE(fs::exists(log)) << vexlo::test::ReadFile(log);
}

}  // namespace

namespace {

// Runs vexlo as an ordinary user: as root, the user nobody (root reads and writes everything, so a
// permission fault needs someone it applies to); otherwise the user running the tests.
constexpr uid_t kNobody = 65534;

class AsOrdinaryUser : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = ::geteuid() == 0;
        if (root_) VEXLO_REQUIRE_TOOL("setpriv");
        VEXLO_REQUIRE_TOOL("diff");
        fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        fs::create_directories(dir_ / "home");
        Own(dir_ / "home");
    }
    // Gives the tree to the user the programs run as.
    void Own(const fs::path& p) {
        if (root_) {
            ASSERT_EQ(Shell("chown -R 65534:65534 '" + p.string() + "'").exitCode, 0);
        }
    }
    std::vector<std::string> As(std::vector<std::string> argv) const {
        if (!root_) return argv;
        std::vector<std::string> out{"setpriv", "--reuid=" + std::to_string(kNobody),
                                     "--regid=" + std::to_string(kNobody), "--clear-groups"};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }
    RunResult VexloAsUser(const std::vector<std::string>& args, const std::string& answers, const fs::path& log) {
        std::vector<std::string> argv{vexlo::test::VexloBinary().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(As(argv), {},
                          {"VEXLO_HOME=" + (dir_ / "home").string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1",
                           "VEXLO_ANSWERS=" + answers, "VEXLO_QUESTIONS_LOG=" + log.string()});
    }
    TempDir dir_;
    bool root_ = false;
};

// cp -a says "Permission denied" and exits 1; vexlo asks about the folder (No: not again; then
// "Продолжить копирование?" Yes), copies the rest as cp does and exits 1.
TEST_F(AsOrdinaryUser, CopyOfAnUnreadableFolderFailsLikeCp) {
    ASSERT_EQ(Shell("set -e; mkdir -p tree/sub/deep; echo a > tree/a; echo b > tree/sub/b; echo c > tree/sub/deep/c;"
                    " echo z > tree/z; mkdir out",
                    dir_.path().string()).exitCode, 0);
    Own(dir_ / "tree");
    Own(dir_ / "out");
    ::chmod((dir_ / "tree" / "sub").c_str(), 0);
    const fs::path log = dir_ / "home" / "questions.log";  // where the user may write
    const RunResult r = VexloAsUser({"copy", (dir_ / "tree").string(), (dir_ / "out" / "mine").string()}, "2,1", log);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const RunResult cp = RunProgram(As({"cp", "-a", (dir_ / "tree").string(), (dir_ / "out" / "ref").string()}));
    EXPECT_EQ(cp.exitCode, 1);
    EXPECT_NE(cp.err.find("Permission denied"), std::string::npos) << cp.err;
    const RunResult diff = RunProgram({"diff", "-r", (dir_ / "out" / "mine").string(), (dir_ / "out" / "ref").string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
    EXPECT_EQ(vexlo::test::ReadFile(log), "yesno\tНе удалось прочитать каталог " + (dir_ / "tree" / "sub").string() +
                                              " (" + vexlo::platform::SystemErrorText(EACCES) + "), повторить?\t2\n"
                                              "yesno\tПродолжить копирование?\t1\n"
                                              // The copy has the folder, empty: the end says what it lacks.
                                              "error\tКаталог " + (dir_ / "tree" / "sub").string() + " не удалось прочитать (" +
                                              vexlo::platform::SystemErrorText(EACCES) + "): то, что в нём, не скопировано.\t0\n");
}

// A copy of a tree holding files the user cannot read: each is asked about (No: not again; then
// "Продолжить копирование?" Yes), the rest is copied, and the end names every file left behind
// with its reason (before, the run ended with exit 1 and no word of them).
TEST_F(AsOrdinaryUser, ACopyNamesEachUnreadableFileItLeftBehind) {
    ASSERT_EQ(Shell("set -e; mkdir -p tree/sub out; echo a > tree/a; echo b > tree/sub/b; echo c > tree/c; echo z > tree/z",
                    dir_.path().string()).exitCode, 0);
    Own(dir_ / "tree");
    Own(dir_ / "out");
    ::chmod((dir_ / "tree" / "sub" / "b").c_str(), 0);
    ::chmod((dir_ / "tree" / "c").c_str(), 0);
    const fs::path log = dir_ / "home" / "questions.log";
    const RunResult r = VexloAsUser({"copy", (dir_ / "tree").string(), (dir_ / "out" / "mine").string()}, "2,1,2,1", log);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(vexlo::test::ReadFile(dir_ / "out" / "mine" / "a"), "a\n");
    EXPECT_EQ(vexlo::test::ReadFile(dir_ / "out" / "mine" / "z"), "z\n");
    const std::string asked = vexlo::test::ReadFile(log);
    const size_t end = asked.rfind("error\t");
    ASSERT_NE(end, std::string::npos) << asked;
    const std::string said = asked.substr(end);
    EXPECT_EQ(said.rfind("error\tНе скопированы файлы (2):", 0), 0u) << asked;
    for (const fs::path& left : {dir_ / "tree" / "sub" / "b", dir_ / "tree" / "c"})
        EXPECT_NE(said.find(left.string() + " (" + vexlo::platform::SystemErrorText(EACCES) + ")"), std::string::npos)
            << left << "\n" << asked;
}

// Moving into a folder the user cannot write: the reason is "Permission denied" (as mv says), never
// "No such file or directory" for the files of a folder that could not be made; the source stays.
TEST_F(AsOrdinaryUser, MoveOntoAReadOnlyTargetGivesTheRealReason) {
    ASSERT_EQ(Shell("set -e; mkdir -p src/tree/sub target; echo f > src/tree/sub/f; cp -a src/tree tree2",
                    dir_.path().string()).exitCode, 0);
    Own(dir_ / "src");
    Own(dir_ / "tree2");
    if (!root_) ::chmod((dir_ / "target").c_str(), 0555);
    const fs::path log = dir_ / "home" / "questions.log";  // where the user may write
    const RunResult r = VexloAsUser({"move", (dir_ / "src" / "tree").string(), (dir_ / "target").string()}, "2,1", log);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const RunResult mv =
        RunProgram(As({"mv", (dir_ / "tree2" / "sub").string(), (dir_ / "target" / "sub").string()}));
    EXPECT_EQ(mv.exitCode, 1);
    EXPECT_NE(mv.err.find("Permission denied"), std::string::npos) << mv.err;
    EXPECT_EQ(vexlo::test::ReadFile(log), "yesno\tНе удалось создать каталог " + (dir_ / "target" / "sub").string() +
                                              " (" + vexlo::platform::SystemErrorText(EACCES) + "), повторить?\t2\n"
                                              "yesno\tПродолжить перемещение?\t1\n");
    EXPECT_EQ(vexlo::test::ReadFile(dir_ / "src" / "tree" / "sub" / "f"), "f\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "target"));
}

// A tree whose own folder cannot be removed (its parent is not the user's): rm -r says "Permission
// denied" and exits 1; vexlo empties the tree as rm does and says why the folder stays.
TEST_F(AsOrdinaryUser, DeleteOfAFolderThatCannotBeRemovedSaysWhy) {
    ASSERT_EQ(Shell("set -e; mkdir -p p1/tree/sub p2; echo f > p1/tree/sub/f; cp -a p1/tree p2/tree",
                    dir_.path().string()).exitCode, 0);
    Own(dir_ / "p1" / "tree");
    Own(dir_ / "p2" / "tree");
    if (!root_) {
        ::chmod((dir_ / "p1").c_str(), 0555);
        ::chmod((dir_ / "p2").c_str(), 0555);
    }
    const fs::path log = dir_ / "home" / "questions.log";
    const RunResult r = VexloAsUser({"del", (dir_ / "p1" / "tree").string()}, "1,1", log);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    const RunResult rm = RunProgram(As({"rm", "-r", (dir_ / "p2" / "tree").string()}));
    EXPECT_EQ(rm.exitCode, 1);
    EXPECT_NE(rm.err.find("Permission denied"), std::string::npos) << rm.err;
    const RunResult diff = RunProgram({"diff", "-r", (dir_ / "p1").string(), (dir_ / "p2").string()});
    EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
    const std::string tree = (dir_ / "p1" / "tree").string();
    const std::string asked = vexlo::test::ReadFile(log);
    const size_t second = asked.find('\n') + 1;
    EXPECT_TRUE(DeleteAsked(asked.substr(0, second - 1), tree, 1));
    EXPECT_EQ(asked.substr(second), "yesno\tНе удалось удалить файл " + tree + " (" + vexlo::platform::SystemErrorText(EACCES) +
                                        "), продолжить удаление?\t1\n");
}

// The user's own folders that cannot be read or searched are opened up and deleted without a
// question (the Linux form of clearing their read-only attribute).
TEST_F(AsOrdinaryUser, DeleteOpensUpTheUsersOwnLockedFolders) {
    ASSERT_EQ(Shell("set -e; mkdir -p p/tree/noread p/tree/nosearch; echo a > p/tree/noread/a;"
                    " echo b > p/tree/nosearch/b",
                    dir_.path().string()).exitCode, 0);
    Own(dir_ / "p");
    ::chmod((dir_ / "p" / "tree" / "noread").c_str(), 0300);
    ::chmod((dir_ / "p" / "tree" / "nosearch").c_str(), 0600);
    const fs::path log = dir_ / "home" / "questions.log";
    const RunResult r = VexloAsUser({"del", (dir_ / "p" / "tree").string()}, "1", log);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "p" / "tree"));
    const std::string asked = vexlo::test::ReadFile(log);
    ASSERT_EQ(std::count(asked.begin(), asked.end(), '\n'), 1) << asked;
    EXPECT_TRUE(DeleteAsked(asked.substr(0, asked.size() - 1), (dir_ / "p" / "tree").string(), 1));
}

}  // namespace

namespace {

// "vexlo copy" onto a file system that fills up midway: a 1 MiB tmpfs mounted in a private mount
// namespace of its own (nothing outside the test sees it; it goes when the namespace ends), so
// the checks run inside it. The old target stays whole with its date, a new target does not
// appear, no hidden working file is left, and the mode exits with 1.
TEST(CommandLineCopy, FullDiskLeavesTheOldTargetWhole) {
    VEXLO_REQUIRE_TOOL("unshare");
    TempDir dir;
    fs::create_directories(dir / "mnt");
    fs::create_directories(dir / "home");
    vexlo::test::WriteFile(dir / "big", std::string(3 << 20, 'n'));
    const std::string script =
        "set -u\n"
        "mount -t tmpfs -o size=1m vexlo-test mnt 2>/dev/null || exit 77\n"
        "printf 'old contents' > mnt/old && touch -d @981173106 mnt/old\n"
        "run() { env VEXLO_HOME=\"$PWD/home\" QT_QPA_PLATFORM=offscreen VEXLO_SAFE=1 VEXLO_ANSWERS=\"$1\" '" +
        vexlo::test::VexloBinary().string() + "' copy big \"$2\" >/dev/null 2>&1; }\n"
        "run 1 mnt/old; echo \"old-exit=$?\"\n"
        "run '' mnt/new; echo \"new-exit=$?\"\n"
        "echo \"old=$(cat mnt/old) $(stat -c %Y mnt/old)\"\n"
        "echo \"names=$(ls -A mnt | tr '\\n' ' ')\"\n";
    const RunResult r = RunProgram({"unshare", "-m", "--propagation", "private", "sh", "-c", script}, dir.path().string());
    if (r.exitCode == 77 || r.exitCode == 1) GTEST_SKIP() << "no private tmpfs here: " << r.err;
    // The overwrite is agreed to ("1"); the failure questions that follow are closed, that is No.
    EXPECT_NE(r.out.find("old-exit=1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("new-exit=1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("old=old contents 981173106\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("names=old \n"), std::string::npos) << r.out;
}

}  // namespace

// The side processes speak the language the main window would speak, also before any language is
// saved (a first start, the tour still running): an English locale gets English questions, a
// Russian one Russian ones.
TEST(CommandLineLanguage, QuestionsSpeakTheLanguageTheWindowWould) {
    for (const std::string locale : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(locale);
        const bool english = locale[0] == 'e';
        TempDir dir;
        const fs::path home = dir / "home", log = dir / "q.log";
        fs::create_directories(home);
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        vexlo::test::WriteFile(dir / "a" / "f.txt", "new");
        vexlo::test::WriteFile(dir / "b" / "f.txt", "old one");
        const auto run = [&](const std::vector<std::string>& args) {
            std::vector<std::string> argv{vexlo::test::VexloBinary().string()};
            argv.insert(argv.end(), args.begin(), args.end());
            return RunProgram(argv, {},
                              {"VEXLO_HOME=" + home.string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_SAFE=1", "VEXLO_ANSWERS=0",
                               "VEXLO_QUESTIONS_LOG=" + log.string(), "LC_ALL=" + locale, "LANG=" + locale});
        };
        run({"copy", (dir / "a" / "f.txt").string(), (dir / "b" / "f.txt").string()});
        run({"del", (dir / "a" / "f.txt").string()});
        std::vector<std::string> asked;
        {
            std::istringstream in(vexlo::test::ReadFile(log));
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) asked.push_back(line);
        }
        ASSERT_EQ(asked.size(), 2u) << vexlo::test::ReadFile(log);
        const std::string replace = english ? "overwriteappend\tThe file " + (dir / "b" / "f.txt").string() + " already exists."
                                            : "overwriteappend\tФайл " + (dir / "b" / "f.txt").string() + " уже существует.";
        const std::string remove = english ? "yesno\tDelete " + (dir / "a" / "f.txt").string() + "?"
                                           : "yesno\tУдалить " + (dir / "a" / "f.txt").string() + "?";
        EXPECT_TRUE(asked[0].starts_with(replace)) << asked[0];
        EXPECT_TRUE(asked[1].starts_with(remove)) << asked[1];
        if (english) {
            for (const std::string& line : asked)
                EXPECT_FALSE(QString::fromStdString(line).contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")))) << line;
        }
        EXPECT_EQ(vexlo::test::ReadFile(dir / "b" / "f.txt"), "old one");
        EXPECT_TRUE(fs::exists(dir / "a" / "f.txt"));
    }
}

}  // namespace
}  // namespace command_line_modes_test
