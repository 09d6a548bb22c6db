// Shared file routines: numbers and sizes as text, parents, folder sizes, starting programs, tree
// removal.
#include "operations/VexloFunction.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexlo_function_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;

namespace {

// Adds no trailing slash: tests that need the folder form append one themselves.
QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Pins the locale for the duration of a test.
struct LocaleScope {
    // The initializer takes the current default before the body replaces it, so `old` holds the
    // locale to go back to.
    explicit LocaleScope(const QLocale& l) : old(QLocale()) { QLocale::setDefault(l); }
    // Runs on an early return from a failed ASSERT too, so a pinned locale does not leak into
    // later tests.
    ~LocaleScope() { QLocale::setDefault(old); }
    QLocale old;
};

}  // namespace

// Blanks of several kinds and the locale's group separator are dropped before the digits are read.
// Text that is no number, or does not fit 64 bits, gives 0, so a caller cannot tell it from a real
// zero.
TEST(VexloFunction, ParseNumber) {
    LocaleScope c(QLocale::c());
    struct Case {
        QString text;
        int64_t want;
    } cases[] = {
        {QStringLiteral("1 234 567"), 1234567},
        {QStringLiteral("1\u00A0234\u00A0567"), 1234567},
        {QStringLiteral("1\u202F234\u202F567"), 1234567},
        {QStringLiteral("1  234 567"), 1234567},  // two blanks still join
        {QStringLiteral("1,234,567"), 1234567},   // the C locale's group separator
        {QStringLiteral("-42"), -42},
        {QStringLiteral("12a"), 0},
        {QStringLiteral(""), 0},
        {QStringLiteral("-"), 0},
        {QStringLiteral("9223372036854775807"), INT64_MAX},
        {QStringLiteral("-9223372036854775808"), INT64_MIN},
        {QStringLiteral("9223372036854775808"), 0},  // overflow
    };
    for (const Case& k : cases) EXPECT_EQ(ParseNumber(k.text), k.want) << k.text.toStdString();
}

TEST(VexloFunction, FormatNumberRoundTripsThroughParseNumber) {
    LocaleScope ru(QLocale(QLocale::Russian, QLocale::Russia));
    // Taken from the locale and not spelled out, since the kind of blank used for Russian depends
    // on the locale data Qt carries.
    const QString group = QLocale().groupSeparator();
    EXPECT_EQ(FormatNumber(1234567.5), QStringLiteral("1") + group + QStringLiteral("234") + group +
                                           QStringLiteral("567,5"));
    EXPECT_EQ(FormatNumber(0), QStringLiteral("0"));
    EXPECT_EQ(FormatNumber(2.25), QStringLiteral("2,25"));
    // 5 * 2^30: past 32 bits, yet held exactly by a double, so no digit may be lost.
    EXPECT_EQ(FormatNumber(5368709120.0), QStringLiteral("5") + group + QStringLiteral("368") + group +
                                              QStringLiteral("709") + group + QStringLiteral("120"));
    EXPECT_EQ(ParseNumber(FormatNumber(5368709120.0)), 5368709120LL);
}

// The parent comes back without its trailing slash, except for the root itself; the root has no
// parent and gives an empty string. The last part starts after the last "/" or ":", so a path
// ending in a slash has an empty one.
TEST(VexloFunction, ParentFolderAndLastPathPart) {
    EXPECT_EQ(ParentFolder(QStringLiteral("/a/b/")), QStringLiteral("/a"));
    EXPECT_EQ(ParentFolder(QStringLiteral("/a/")), QStringLiteral("/"));
    EXPECT_EQ(ParentFolder(QStringLiteral("/")), QString());
    EXPECT_EQ(ParentFolder(QStringLiteral("/Mixed/Case/")), QStringLiteral("/Mixed"));
    EXPECT_EQ(LastPathPart(QStringLiteral("ftp://host/dir/file")), QStringLiteral("file"));
    EXPECT_EQ(LastPathPart(QStringLiteral("a:b")), QStringLiteral("b"));
    EXPECT_EQ(LastPathPart(QStringLiteral("dir/")), QString());
    EXPECT_EQ(LastPathPart(QStringLiteral("plain")), QStringLiteral("plain"));
}

TEST(VexloFunction, FileSizeTextIs64Bit) {
    TempDir t;
    const auto big = t / "big";
    // A sparse 5 GiB file: truncate makes it without writing.
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 5LL << 30 is 5368709120; the shift has to be done in 64 bits, as a plain int would overflow.
    ASSERT_EQ(ftruncate(fd, 5LL << 30), 0);
    close(fd);
    EXPECT_EQ(FileSizeText(Q(big)), QStringLiteral("5368709120"));
    // A missing file reads as "0" for both size and date, not as an empty string.
    EXPECT_EQ(FileSizeText(Q(t / "missing")), QStringLiteral("0"));
    EXPECT_EQ(FileDateText(Q(t / "missing")), QStringLiteral("0"));
    EXPECT_NE(FileDateText(Q(big)), QStringLiteral("0"));
    EXPECT_EQ(FileSizeText(Q(t.path()) + QStringLiteral("/")), QStringLiteral("0"));
}

TEST(VexloFunction, FolderSizeNeverFollowsSymlinks) {
    TempDir t;
    // Fixture: tree with 3 files (10 + 20 + 30 bytes) in two folders, plus a link to a big outside
    // file and a link to a folder outside the tree.
    TempDir outside;
    // Far larger than the 60 bytes inside the tree, so following either link would show in the
    // total.
    vexlo::test::WriteFile(outside / "huge", std::string(100000, 'x'));
    std::filesystem::create_directories(t / "tree/sub/deeper");
    vexlo::test::WriteFile(t / "tree/a", std::string(10, 'a'));
    vexlo::test::WriteFile(t / "tree/sub/b", std::string(20, 'b'));
    vexlo::test::WriteFile(t / "tree/sub/deeper/c", std::string(30, 'c'));
    std::filesystem::create_symlink(outside / "huge", t / "tree/link-to-file");
    std::filesystem::create_directory_symlink(outside.path(), t / "tree/link-to-folder");
    // A link counts with its own size, the length of the target path it stores. That depends on
    // the temporary folder's name, so it is worked out here.
    const int64_t linkSizes = int64_t(std::filesystem::read_symlink(t / "tree/link-to-file").string().size() +
                                      std::filesystem::read_symlink(t / "tree/link-to-folder").string().size());

    TFolderCounters counters;
    std::vector<TFolderItem> list;
    const int64_t total = FolderSize(Q(t / "tree"), &list, false, counters);
    EXPECT_EQ(total, 60 + linkSizes);
    // "sub" and "deeper": the folder the scan starts from is not counted.
    EXPECT_EQ(counters.dirCount, 2);
    EXPECT_EQ(counters.fileCount, 7);  // 3 files, 2 folders, 2 links
    ASSERT_EQ(list.size(), 7u);
    // A folder's line comes before its contents.
    auto pos = [&](const char* suffix) {
        // Matching by suffix keeps "/sub" apart from "/sub/b", whose path merely contains it.
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].path.endsWith(QString::fromUtf8(suffix))) return int(i);
        return -1;
    };
    EXPECT_LT(pos("/sub"), pos("/sub/b"));
    EXPECT_LT(pos("/sub/deeper"), pos("/sub/deeper/c"));

    // Its own counters: a second scan does not add to the first one's.
    TFolderCounters other;
    // The list is optional: with null only the counters are filled. The three entries here are b,
    // deeper and c.
    FolderSize(Q(t / "tree/sub"), nullptr, false, other);
    EXPECT_EQ(other.fileCount, 3);
    EXPECT_EQ(counters.fileCount, 7);
}

TEST(VexloFunction, DeleteTreeRemovesLinksNotTheirTargets) {
    TempDir t;
    TempDir outside;
    vexlo::test::WriteFile(outside / "keep", "precious");
    std::filesystem::create_directories(t / "tree/sub");
    vexlo::test::WriteFile(t / "tree/sub/x", "x");
    std::filesystem::create_directory_symlink(outside.path(), t / "tree/sub/link");
    EXPECT_TRUE(DeleteTree(Q(t / "tree") + QStringLiteral("/")));
    EXPECT_FALSE(std::filesystem::exists(t / "tree"));
    EXPECT_EQ(vexlo::test::ReadFile(outside / "keep"), "precious");
    // The root must be refused with false. This is a real call, so keep that check in DeleteTree
    // ahead of any removal.
    EXPECT_FALSE(DeleteTree(QStringLiteral("/")));
}

TEST(VexloFunction, RunAndWaitKeepsTheInterfaceAlive) {
    int ticks = 0;
    // The timer lives on this thread, so it ticks only if RunAndWait keeps the event loop running.
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);
    QElapsedTimer clock;
    clock.start();
    const int code = RunAndWait(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.4; exit 7")});
    EXPECT_EQ(code, 7);
    // The sleep is 400 ms and a 20 ms timer could tick about 20 times in it; the looser limits of
    // 350 and 5 allow for timer rounding and a busy machine.
    EXPECT_GE(clock.elapsed(), 350);
    EXPECT_GE(ticks, 5);  // timers fired while it waited
    // -1 stands for a program that could not be started, apart from the exit codes of those that
    // ran.
    EXPECT_EQ(RunAndWait(QStringLiteral("/nonexistent/program"), {}), -1);
}

TEST(VexloFunction, RunFileNeverReparsesAFileName) {
    TempDir t;
    const QString folder = Q(t.path()) + QStringLiteral("/");
    // A program whose name holds a blank and a ";": started by its full path, nothing else runs.
    const auto prog = t / "my prog;touch pwned";
    vexlo::test::WriteFile(prog, "#!/bin/sh\ntouch ran-by-name\n");
    ::chmod(prog.c_str(), 0755);
    InstallOperationsHost();  // the command history is the shell's: RunFile records through the host
    // The history is shared by the whole process, and the checks below index it from 0.
    CommandHistory.clear();
    // A shell would split this name at the ";" and run "touch pwned". The script touches a
    // relative name, so finding it in `t` also shows that the program was started in `folder`.
    RunFile(QStringLiteral("my prog;touch pwned"), folder);
    // A command line: the program is found on PATH, the rest are its arguments (quotes kept together).
    RunFile(QStringLiteral("touch 'a b' c"), folder);
    // RunFile does not report when the program ends, so the files are polled for up to 200 * 20 ms
    // = 4 s. Waiting for "c" covers "a b" as well, since touch takes its arguments in order.
    for (int i = 0; i < 200 && !(std::filesystem::exists(t / "ran-by-name") && std::filesystem::exists(t / "c"));
         ++i)
        usleep(20000);
    EXPECT_TRUE(std::filesystem::exists(t / "ran-by-name"));
    EXPECT_FALSE(std::filesystem::exists(t / "pwned"));
    EXPECT_TRUE(std::filesystem::exists(t / "a b"));
    EXPECT_TRUE(std::filesystem::exists(t / "c"));
    ASSERT_GE(CommandHistory.size(), 2);
    // Oldest first.
    EXPECT_EQ(CommandHistory[0], Q(prog));
    // The program is recorded by the full path found for it, with the arguments kept as typed,
    // quotes included.
    EXPECT_TRUE(CommandHistory[1].endsWith(QStringLiteral("/touch 'a b' c"))) << CommandHistory[1].toStdString();
}

// For an item of the file system the folder and name are simply joined; the file need not exist.
TEST(VexloFunction, LocalCopyOfFileSystemItemIsTheItem) {
    EXPECT_EQ(LocalCopyOfItem(QStringLiteral("/home/u/Docs/"), QStringLiteral("A b.txt")),
              QStringLiteral("/home/u/Docs/A b.txt"));
    // The ending slash lets callers append a file name directly.
    EXPECT_TRUE(WindowsTempFolder().endsWith(QLatin1Char('/')));
}

}  // namespace
}  // namespace vexlo_function_test
