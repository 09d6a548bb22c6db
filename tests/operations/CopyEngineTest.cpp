// The copy, move and delete engines in-process, with scripted answers and an I/O layer that fails
// on cue.
#include "operations/FileSystemIO.h"
#include "operations/OperationTexts.h"
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloFunction_Move.h"
#include "operations/VexloProgress.h"
#include "kit/Language.h"
#include "kit/Questions.h"
#include "operations/PanelHost.h"
#include "operations/ProgressForms.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace copy_engine_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::FakePanel;
using vexlo::test::FaultyIO;
using vexlo::test::RandomBytes;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

// The names in a folder, sorted (hidden ones included).
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

QString Path(const fs::path& p) { return QString::fromStdString(p.string()); }

struct stat Stat(const fs::path& p) {
    struct stat st{};
    ::lstat(p.c_str(), &st);
    return st;
}

// One fault case: what the I/O layer does and what the copy must end with.
struct FaultCase {
    const char* name;
    bool systemCopy;
    size_t maxWrite;
    int64_t failAfter;
    int failErrno;
    bool succeeds;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CopyFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CopyFaults, ReportsFailureAndKeepsTheSource) {
    const FaultCase& c = GetParam();
    TempDir dir;
    const std::string data = RandomBytes(200000);
    WriteFile(dir / "src", data);
    FaultyIO io;
    io.maxWrite = c.maxWrite;
    io.failAfter = c.failAfter;
    io.failErrno = c.failErrno;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;  // runs dry: every question is closed without an answer, i.e. No
    ScopedAnswerer scopedAnswers(&answers);

    TForm2 window;
    Operation w(window);
    w.SystemCopyOption = c.systemCopy;
    TCopyFile copier;
    const OperationResult outcome =
        copier.CopyOneFile(w, (dir / "src").string(), (dir / "dst").string(), static_cast<int64_t>(data.size()), 0, false, false);
    EXPECT_TRUE(ReadFile(dir / "src") == data);  // the source never changes
    if (c.succeeds) {
        EXPECT_EQ(outcome.status, OperationStatus::Done);
        EXPECT_FALSE(w.Failed);
        EXPECT_TRUE(ReadFile(dir / "dst") == data);
        EXPECT_TRUE(answers.Asked().empty());
    } else {
        EXPECT_EQ(outcome.status, OperationStatus::Failed);
        EXPECT_TRUE(w.Failed);
        EXPECT_TRUE(w.Cancelled);  // "Продолжить копирование?" closed = No
        ASSERT_EQ(answers.Asked().size(), 2u);
        EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Продолжить копирование?"));
        // No partial file under the target's name, and no hidden working file either.
        EXPECT_FALSE(fs::exists(dir / "dst"));
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"src"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CopyFaults,
    ::testing::Values(FaultCase{"ShortWritesBuffered", false, 1000, -1, 0, true},
                      FaultCase{"ShortWritesSystem", true, 1000, -1, 0, true},
                      FaultCase{"EioBuffered", false, SIZE_MAX, 70000, EIO, false},
                      FaultCase{"EnospcBuffered", false, SIZE_MAX, 70000, ENOSPC, false},
                      FaultCase{"EioSystem", true, SIZE_MAX, 70000, EIO, false},
                      FaultCase{"EnospcSystem", true, SIZE_MAX, 70000, ENOSPC, false},
                      FaultCase{"NothingWrittenIsEnospc", false, SIZE_MAX, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed copy of a new file leaves nothing under the target's name.
TEST(CopyEngine, FailedCopyLeavesNoTarget) {
    TempDir dir;
    WriteFile(dir / "src", RandomBytes(100000));
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (dir / "src").c_str(), old, 0);
    FaultyIO io;
    io.failAfter = 40000;
    io.failErrno = ENOSPC;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    TCopyFile().CopyOneFile(w, (dir / "src").string(), (dir / "dst").string(), 100000, 0, false, false);
    EXPECT_FALSE(fs::exists(dir / "dst"));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"src"});
}

TEST(CopyEngine, CancelLeavesNoPartialTarget) {
    TempDir dir;
    const std::string data = RandomBytes(500000);
    WriteFile(dir / "src", data);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (dir / "src").c_str(), old, 0);
    TForm2 window;
    Operation w(window);
    FaultyIO io;
    int writes = 0;
    io.onWrite = [&] {
        if (++writes == 3) w.Cancelled = true;  // Esc during the third block
    };
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    EXPECT_EQ(TCopyFile().CopyOneFile(w, (dir / "src").string(), (dir / "dst").string(), 500000, 0, false, false).status,
              OperationStatus::Cancelled);
    EXPECT_FALSE(fs::exists(dir / "dst"));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"src"});
    EXPECT_TRUE(answers.Asked().empty());  // no "Продолжить копирование?" after Esc
}

// Esc or a failure in the middle of an overwrite: the old target stays whole, with its own dates,
// and no hidden working file is left; a new target does not appear at all. Esc comes from the
// write cue after a number of blocks, a full disk or EIO from the I/O layer; both copy ways.
struct InterruptCase {
    const char* name;
    bool systemCopy;
    bool existing;       // an old target of that name is there
    int cancelAtWrite;   // Esc during this write (0: never)
    int64_t failAfter;   // writes fail past this many bytes (-1: never)
    int failErrno;
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptedCopy : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedCopy, OldTargetStaysWholeAndNothingPartialIsLeft) {
    const InterruptCase& c = GetParam();
    TempDir dir;
    fs::create_directories(dir / "s");
    fs::create_directories(dir / "t");
    const std::string data = RandomBytes(500000);
    WriteFile(dir / "s" / "big", data);
    const std::string old = "the old contents, which must survive";
    if (c.existing) {
        WriteFile(dir / "t" / "big", old);
        ::chmod((dir / "t" / "big").c_str(), 0640);
        const struct timespec when[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, (dir / "t" / "big").c_str(), when, 0);
    }
    TForm2 window;
    Operation w(window);
    w.SourceDir = (dir / "s").string();
    w.TargetDir = (dir / "t").string();
    w.SystemCopyOption = c.systemCopy;
    FaultyIO io;
    io.failAfter = c.failAfter;
    io.failErrno = c.failErrno;
    int writes = 0;
    io.onWrite = [&] {
        if (++writes == c.cancelAtWrite) w.Cancel();
    };
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    if (c.existing) answers.Push(1);  // overwrite: Yes; every later question is closed = No
    ScopedAnswerer scopedAnswers(&answers);
    FakePanel panel({"big"});
    CopySelection(w, &panel);
    EXPECT_TRUE(w.Failed);
    EXPECT_TRUE(ReadFile(dir / "s" / "big") == data);
    if (c.existing) {
        EXPECT_EQ(ReadFile(dir / "t" / "big"), old);
        EXPECT_EQ(Stat(dir / "t" / "big").st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(Stat(dir / "t" / "big").st_mode & 07777, 0640u);
        EXPECT_EQ(Names(dir / "t"), std::vector<std::string>{"big"});
    } else {
        EXPECT_TRUE(Names(dir / "t").empty());
    }
    // Nothing was left incomplete, so the end names no file.
    for (const QuestionRequest& q : answers.Asked()) EXPECT_FALSE(q.text.startsWith(QStringLiteral("Копирование прервано")));
    if (c.failAfter >= 0) {
        // The questions name the target, never the hidden working file.
        ASSERT_GE(answers.Asked().size(), 2u);
        const QuestionRequest& failure = answers.Asked()[c.existing ? 1 : 0];
        EXPECT_TRUE(failure.text.contains(c.systemCopy ? Path(dir / "s" / "big") : Path(dir / "t" / "big"))) << failure.text.toStdString();
        EXPECT_FALSE(failure.text.contains(QStringLiteral(".vexlo-")));
        EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Продолжить копирование?"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedCopy,
    ::testing::Values(InterruptCase{"EscOverwriteBuffered", false, true, 3, -1, 0},
                      InterruptCase{"EscOverwriteSystem", true, true, 1, -1, 0},
                      InterruptCase{"EscNewBuffered", false, false, 3, -1, 0},
                      InterruptCase{"FullDiskOverwriteBuffered", false, true, 0, 70000, ENOSPC},
                      InterruptCase{"FullDiskOverwriteSystem", true, true, 0, 70000, ENOSPC},
                      InterruptCase{"FullDiskNewBuffered", false, false, 0, 70000, ENOSPC},
                      InterruptCase{"EioOverwriteBuffered", false, true, 0, 70000, EIO}),
    [](const auto& info) { return std::string(info.param.name); });

// A completed overwrite replaces the target whole with the source's bytes, dates and permissions;
// a completed copy of a new file the same, and no working file is left behind.
TEST(CopyEngine, CompletedOverwriteHasTheSourcesBytesDatesAndMode) {
    for (const bool systemCopy : {false, true}) {
        SCOPED_TRACE(systemCopy ? "system" : "buffered");
        TempDir dir;
        fs::create_directories(dir / "s");
        fs::create_directories(dir / "t");
        const std::string data = RandomBytes(300000, 5);
        WriteFile(dir / "s" / "a", data);
        WriteFile(dir / "s" / "b", "new file");
        ::chmod((dir / "s" / "a").c_str(), 0604);
        const struct timespec when[2] = {{1200000000, 0}, {1300000000, 0}};
        ::utimensat(AT_FDCWD, (dir / "s" / "a").c_str(), when, 0);
        WriteFile(dir / "t" / "a", "old");
        ScriptedAnswerer answers;
        answers.Push(1);  // overwrite: Yes
        ScopedAnswerer scopedAnswers(&answers);
        TForm2 window;
        Operation w(window);
        w.SourceDir = (dir / "s").string();
        w.TargetDir = (dir / "t").string();
        w.SystemCopyOption = systemCopy;
        FakePanel panel({"a", "b"});
        CopySelection(w, &panel);
        EXPECT_FALSE(w.Failed);
        EXPECT_TRUE(ReadFile(dir / "t" / "a") == data);
        EXPECT_EQ(ReadFile(dir / "t" / "b"), "new file");
        EXPECT_EQ(Stat(dir / "t" / "a").st_mtim.tv_sec, 1300000000);
        EXPECT_EQ(Stat(dir / "t" / "a").st_mode & 07777, 0604u);
        EXPECT_EQ(Names(dir / "t"), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(answers.Asked().size(), 1u);
    }
}

// A failed whole-file copy leaves no partial file, so the end names none as incomplete (it names the
// file as not copied); a completed copy says nothing either. (Pieces of a split are written in place and named: SplitJoinTest.)
TEST(CopyEngine, FailedWholeFileCopyIsNotNamedIncomplete) {
    TempDir dir;
    fs::create_directories(dir / "s");
    fs::create_directories(dir / "t");
    WriteFile(dir / "s" / "a", RandomBytes(100000));
    WriteFile(dir / "s" / "b", RandomBytes(100000, 9));
    WriteFile(dir / "s" / "c", "small");
    FaultyIO io;
    io.failAfter = 150000;  // a is whole, b fails midway
    io.failErrno = ENOSPC;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    answers.Push(2);  // "повторить?" No
    answers.Push(1);  // "Продолжить копирование?" Yes
    ScopedAnswerer scopedAnswers(&answers);
    {
        TForm2 window;
        Operation w(window);
        w.SourceDir = (dir / "s").string();
        w.TargetDir = (dir / "t").string();
        FakePanel panel({"a", "b"});
        CopySelection(w, &panel);
    }
    // The end names the file left behind (not copied), never as incomplete.
    ASSERT_EQ(answers.Asked().size(), 3u);
    EXPECT_TRUE(answers.Asked()[2].text.startsWith(QStringLiteral("Файл %1 не скопирован").arg(Path(dir / "s" / "b"))))
        << answers.Asked()[2].text.toStdString();
    EXPECT_EQ(Names(dir / "t"), std::vector<std::string>{"a"});
    io.failAfter = -1;
    {
        TForm2 window;
        Operation w(window);
        w.SourceDir = (dir / "s").string();
        w.TargetDir = (dir / "t").string();
        FakePanel panel({"c"});
        CopySelection(w, &panel);
    }
    EXPECT_EQ(answers.Asked().size(), 3u);
}

// A copy of a tree that left files behind (each failure answered "повторить?" No, then
// "Продолжить копирование?" Yes) ends with one message naming each file not copied, with its
// reason (before, the window came back with no word of them).
TEST(CopyEngine, ACopyThatLeftFilesBehindNamesEachAtItsEnd) {
    TempDir dir;
    fs::create_directories(dir / "s" / "sub");
    fs::create_directories(dir / "t");
    WriteFile(dir / "s" / "a", RandomBytes(100000));
    WriteFile(dir / "s" / "sub" / "b", RandomBytes(100000, 9));
    WriteFile(dir / "s" / "z", RandomBytes(100000, 7));
    FaultyIO io;
    io.failAfter = 150000;  // a is whole, then every write fails
    io.failErrno = ENOSPC;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    for (int i = 0; i < 2; ++i) {
        answers.Push(2);  // "повторить?" No
        answers.Push(1);  // "Продолжить копирование?" Yes
    }
    ScopedAnswerer scopedAnswers(&answers);
    {
        TForm2 window;
        Operation w(window);
        w.SourceDir = dir.path().string();
        w.TargetDir = (dir / "t").string();
        FakePanel panel({"s"});
        CopySelection(w, &panel);
        EXPECT_TRUE(w.Failed);
    }
    ASSERT_EQ(answers.Asked().size(), 5u);
    const QString end = answers.Asked().back().text;
    EXPECT_TRUE(end.startsWith(QStringLiteral("Не скопированы файлы (2):\n"))) << end.toStdString();
    // The one file copied whole (the first the walk met) is not named; the two others are, each
    // on a line of its own with the failure the person did not try again (before, a failed write
    // was named without its reason).
    int whole = 0;
    for (const fs::path& name : {fs::path("a"), fs::path("sub") / "b", fs::path("z")}) {
        const bool copied = fs::exists(dir / "t" / "s" / name);
        whole += copied;
        const QString line = Path(dir / "s" / name) + QStringLiteral(" (%1)").arg(ErrorMessage(ENOSPC));
        EXPECT_EQ(end.split(u'\n').contains(line), !copied) << name << "\n" << end.toStdString();
        EXPECT_FALSE(end.split(u'\n').contains(Path(dir / "s" / name))) << name << "\n" << end.toStdString();
    }
    EXPECT_EQ(whole, 1);
}

TEST(CopyEngine, ProtectedModeZeroesUnreadableBytesAndStopsAtTheRealSize) {
    TempDir dir;
    const std::string data = RandomBytes(100000);
    WriteFile(dir / "src", data);
    FaultyIO io;
    io.readFailFrom = 40000;
    io.readFailTo = 40010;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    answers.Push(1);  // "повторить в защищённом режиме?" Yes
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    EXPECT_EQ(TCopyFile().CopyOneFile(w, (dir / "src").string(), (dir / "dst").string(), 5, 0, false, false).status,
              OperationStatus::Done);
    std::string expected = data;
    for (int i = 40000; i < 40010; ++i) expected[i] = '\0';
    // The first failing block is read byte by byte from its start: bytes before 40000 are kept.
    EXPECT_TRUE(ReadFile(dir / "dst") == expected);
}

TEST(CopyEngine, ProtectedModeAtTheEndDoesNotRunPastTheFile) {
    TempDir dir;
    const std::string data = RandomBytes(5000);
    WriteFile(dir / "src", data);
    FaultyIO io;
    io.readFailFrom = 4990;
    io.readFailTo = 1 << 30;  // every read from there on fails, also past the end
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    answers.Push(1);
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    TCopyFile().CopyOneFile(w, (dir / "src").string(), (dir / "dst").string(), 1 << 30, 0, false, false);
    EXPECT_EQ(fs::file_size(dir / "dst"), 5000u);
}

// A copy that could not read parts of its source (zeros stand in their place) is named when the
// operation ends and keeps its own date, so that it never passes for a whole copy.
TEST(CopyEngine, ProtectedModeCopiesAreNamedAtTheEndAndKeepTheirOwnDate) {
    TempDir dir;
    fs::create_directories(dir / "s");
    fs::create_directories(dir / "t");
    WriteFile(dir / "s" / "whole", "whole");
    WriteFile(dir / "s" / "damaged", RandomBytes(100000));
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (dir / "s" / "damaged").c_str(), old, 0);
    ::utimensat(AT_FDCWD, (dir / "s" / "whole").c_str(), old, 0);
    FaultyIO io;
    io.readFailFrom = 40000;
    io.readFailTo = 40010;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    answers.Push(1);  // "повторить в защищённом режиме?" Yes
    ScopedAnswerer scopedAnswers(&answers);
    {
        TForm2 window;
        Operation w(window);
        w.SourceDir = (dir / "s").string();
        w.TargetDir = (dir / "t").string();
        FakePanel panel({"damaged", "whole"});
        CopySelection(w, &panel);
    }
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[1].kind, QuestionKind::ErrorMessage);
    EXPECT_EQ(answers.Asked()[1].text,
              QStringLiteral("Часть файла %1 не удалось прочитать: в копии %2 на её месте нули (10 байт).")
                  .arg(Path(dir / "s" / "damaged"), Path(dir / "t" / "damaged")));
    EXPECT_NE(Stat(dir / "t" / "damaged").st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(Stat(dir / "t" / "whole").st_mtim.tv_sec, 1000000000);
}

TEST(CopyEngine, OverwriteAnswersFollowTheirScope) {
    TempDir dir;
    fs::create_directories(dir / "s");
    fs::create_directories(dir / "t");
    for (const char* n : {"a", "b", "c"}) {
        WriteFile(dir / "s" / n, std::string("new-") + n);
        WriteFile(dir / "t" / n, "old");
    }
    ScriptedAnswerer answers;
    answers.Push(5);   // a: "&Дописать" (resume from the target's size)
    answers.Push(0);   // b: closed without an answer = No
    answers.Push(2);   // c: "Да для &всех"
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    w.SourceDir = (dir / "s").string();
    w.TargetDir = (dir / "t").string();
    FakePanel panel({"a", "b", "c"});
    CopySelection(w, &panel);
    EXPECT_EQ(answers.Asked().size(), 3u);  // Append did not carry over to b
    EXPECT_EQ(ReadFile(dir / "t" / "a"), "old-a");  // resumed: "new-a" from offset 3
    EXPECT_EQ(ReadFile(dir / "t" / "b"), "old");
    EXPECT_EQ(ReadFile(dir / "t" / "c"), "new-c");
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Файл ")));
}

TEST(CopyEngine, SameFileAndFolderIntoItselfAreRefused) {
    TempDir dir;
    fs::create_directories(dir / "f" / "sub");
    WriteFile(dir / "f" / "x", "data");
    ::link((dir / "f" / "x").c_str(), (dir / "f" / "hard").c_str());
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    EXPECT_FALSE(CopyItem(w, (dir / "f").string(), "x", (dir / "f").string(), "hard"));
    EXPECT_EQ(ReadFile(dir / "f" / "x"), "data");
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("один и тот же файл")));

    TForm2 window2;
    Operation w2(window2);
    EXPECT_FALSE(CopyItem(w2, dir.path().string(), "f", (dir / "f" / "sub").string(), "f"));
    EXPECT_FALSE(fs::exists(dir / "f" / "sub" / "f"));

    TForm2 window3;
    Operation w3(window3);
    EXPECT_FALSE(MoveItem(w3, (dir / "f" / "x").string(), (dir / "f" / "hard").string()));
    EXPECT_TRUE(fs::exists(dir / "f" / "x"));
    TForm2 window4;
    Operation w4(window4);
    EXPECT_FALSE(MoveItem(w4, (dir / "f").string(), (dir / "f" / "sub" / "f").string()));
    EXPECT_TRUE(fs::exists(dir / "f" / "x"));
}

TEST(CopyEngine, HeldFilesAreNotTouchedByNestedOperations) {
    TempDir dir;
    WriteFile(dir / "held", "keep");
    WriteFile(dir / "other", "new");
    HoldGuard hold(IdentityOf(Stat(dir / "held")));
    ScriptedAnswerer answers;
    answers.Push(1);  // "Не удалось удалить ..., продолжить удаление?" Yes
    answers.Push(1);  // overwrite: Yes; the write is then refused
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    EXPECT_FALSE(DeleteItem(w, (dir / "held").string()));
    EXPECT_EQ(ReadFile(dir / "held"), "keep");
    TForm2 window2;
    Operation w2(window2);
    CopyItem(w2, dir.path().string(), "other", dir.path().string(), "held");
    EXPECT_EQ(ReadFile(dir / "held"), "keep");
    EXPECT_TRUE(w2.Failed);
}

TEST(MoveEngine, ReplacesByRenameAndNeverDeletesTheTargetFirst) {
    TempDir dir;
    WriteFile(dir / "a", "A");
    WriteFile(dir / "b", "B");
    ScriptedAnswerer answers;
    answers.Push(3);  // No: both stay
    answers.Push(1);  // Yes
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    EXPECT_TRUE(MoveItem(w, (dir / "a").string(), (dir / "b").string()));
    EXPECT_EQ(ReadFile(dir / "a"), "A");
    EXPECT_EQ(ReadFile(dir / "b"), "B");
    const ino_t inodeA = Stat(dir / "a").st_ino;
    EXPECT_TRUE(MoveItem(w, (dir / "a").string(), (dir / "b").string()));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_EQ(ReadFile(dir / "b"), "A");
    EXPECT_EQ(Stat(dir / "b").st_ino, inodeA);  // renamed, not copied
}

TEST(MoveEngine, AcrossFileSystemsFailureKeepsSourceAndTarget) {
    TempDir dir;
    fs::create_directories(dir / "s" / "sub");
    const std::string data = RandomBytes(300000);
    WriteFile(dir / "s" / "sub" / "big", data);
    WriteFile(dir / "s" / "small", "small");
    FaultyIO io;
    io.exdevPrefix = (dir / "s").string();  // every rename out of s acts as another file system
    io.failAfter = 100000;
    io.failErrno = ENOSPC;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    EXPECT_FALSE(MoveItem(w, (dir / "s").string(), (dir / "t").string()));
    EXPECT_TRUE(w.Failed);
    EXPECT_TRUE(ReadFile(dir / "s" / "sub" / "big") == data);
    EXPECT_FALSE(fs::exists(dir / "t" / "sub" / "big"));
    for (const auto& e : fs::recursive_directory_iterator(dir / "t"))
        EXPECT_EQ(e.path().filename().string().find(".vexlo-"), std::string::npos) << e.path();
}

// A folder moved to another file system that is full: the copy's question ("повторить?") answered
// No is followed by "Продолжить перемещение?", whose No stops the whole move, and the end says
// what stayed. Nothing is lost: every file is still in the source.
TEST(MoveEngine, AFullDiskStopsTheWholeMoveAndSaysWhatStayed) {
    TempDir dir;
    fs::create_directories(dir / "s" / "tree");
    for (const char* n : {"a", "b", "c"}) WriteFile(dir / "s" / "tree" / n, RandomBytes(50000));
    fs::create_directories(dir / "t");
    FaultyIO io;
    io.exdevPrefix = (dir / "s").string();
    io.failAfter = 0;
    io.failErrno = ENOSPC;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;  // every question closed without an answer: No
    ScopedAnswerer scopedAnswers(&answers);
    {
        TForm2 window;
        Operation w(window);
        w.SourceDir = (dir / "s").string();
        w.TargetDir = (dir / "t").string();
        FakePanel panel({"tree"});
        MoveSelection(w, &panel);
        EXPECT_TRUE(w.Cancelled);
    }
    std::vector<QString> texts;
    for (const auto& q : answers.Asked()) texts.push_back(q.text);
    ASSERT_EQ(texts.size(), 3u) << texts.back().toStdString();
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Не удалось произвести запись в файл "))) << texts[0].toStdString();
    EXPECT_EQ(texts[1], QStringLiteral("Продолжить перемещение?"));
    // The file tried first (in the order the folder lists them) is named; the rest was not tried.
    EXPECT_TRUE(texts[2].startsWith(QStringLiteral("Файл или каталог %1/").arg(Path(dir / "s" / "tree"))) &&
                texts[2].endsWith(QStringLiteral(" не перемещён и остался на месте.\nПеремещение прервано: остальное "
                                                 "тоже осталось на месте.")))
        << texts[2].toStdString();
    for (const char* n : {"a", "b", "c"}) EXPECT_EQ(fs::file_size(dir / "s" / "tree" / n), 50000u) << n;
}

// A file moved to another file system whose source has an unreadable spot: the copy (zeros in
// that place) is made, the source stays, and both are said.
TEST(MoveEngine, AcrossFileSystemsAnUnreadableSourceStays) {
    TempDir dir;
    const std::string data = RandomBytes(100000);
    WriteFile(dir / "src", data);
    FaultyIO io;
    io.exdevPrefix = (dir / "src").string();
    io.readFailFrom = 40000;
    io.readFailTo = 40010;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    answers.Push(1);  // protected mode
    answers.Push(1);  // "Не удалось переместить ..., продолжить перемещение?" Yes
    ScopedAnswerer scopedAnswers(&answers);
    {
        TForm2 window;
        Operation w(window);
        w.SourceDir = dir.path().string();
        w.TargetDir = (dir / "t").string();
        fs::create_directories(dir / "t");
        FakePanel panel({"src"});
        MoveSelection(w, &panel);
    }
    EXPECT_TRUE(ReadFile(dir / "src") == data);
    EXPECT_EQ(fs::file_size(dir / "t" / "src"), data.size());
    std::vector<QString> texts;
    for (const auto& q : answers.Asked()) texts.push_back(q.text);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_TRUE(texts[1].startsWith(QStringLiteral("Не удалось переместить файл или каталог %1 (").arg(Path(dir / "src"))));
    EXPECT_TRUE(texts[2].startsWith(QStringLiteral("Часть файла %1 не удалось прочитать").arg(Path(dir / "src"))));
    EXPECT_EQ(texts[3], QStringLiteral("Файл или каталог %1 не перемещён и остался на месте.").arg(Path(dir / "src")));
}

// A file copied whole to another file system whose source cannot be removed (a sticky folder, a
// read-only medium) is in both places: the question and the end say so and name the copy, never
// "not moved and stayed" while a copy stands in the target.
TEST(MoveEngine, AcrossFileSystemsASourceThatCannotBeRemovedIsSaidWithItsCopy) {
    TempDir dir;
    const std::string data = RandomBytes(100000);
    WriteFile(dir / "src", data);
    fs::create_directories(dir / "t");
    FaultyIO io;
    io.exdevPrefix = (dir / "src").string();
    io.removeFails = (dir / "src").string();
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    answers.Push(1);  // "продолжить перемещение?" Yes
    ScopedAnswerer scopedAnswers(&answers);
    {
        TForm2 window;
        Operation w(window);
        w.SourceDir = dir.path().string();
        w.TargetDir = (dir / "t").string();
        FakePanel panel({"src"});
        MoveSelection(w, &panel);
        EXPECT_TRUE(w.Failed);
    }
    EXPECT_TRUE(ReadFile(dir / "src") == data);
    EXPECT_TRUE(ReadFile(dir / "t" / "src") == data);
    std::vector<QString> texts;
    for (const auto& q : answers.Asked()) texts.push_back(q.text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], QStringLiteral("Файл %1 скопирован в %2, но удалить его на прежнем месте не удалось (%3), продолжить перемещение?")
                            .arg(Path(dir / "src"), Path(dir / "t" / "src"), ErrorMessage(EPERM)));
    EXPECT_EQ(texts[1], QStringLiteral("Файл %1 скопирован в %2, но не удалён на прежнем месте: он теперь в обоих местах.")
                            .arg(Path(dir / "src"), Path(dir / "t" / "src")));
}

// A move whose target folder refuses the new entry (no write permission there) names the target,
// not the source that could have gone. Root is moved as an ordinary user (its file system
// identity only, on this thread), whom permissions bind.
TEST(MoveEngine, ATargetThatRefusesIsNamedNotTheSource) {
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    fs::create_directories(dir / "s");
    fs::create_directories(dir / "t");
    WriteFile(dir / "s" / "f", "data");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "s").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((dir / "s" / "f").c_str(), 65534, 65534), 0);
    }
    ::chmod((dir / "t").c_str(), 0555);
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    OperationResult r;
    {
        TForm2 window;
        Operation w(window);
        if (root) {
            setfsgid(65534);
            setfsuid(65534);
        }
        r = MoveItem(w, (dir / "s" / "f").string(), (dir / "t" / "f").string());
        if (root) {
            setfsuid(0);
            setfsgid(0);
        }
    }
    ::chmod((dir / "t").c_str(), 0755);
    EXPECT_FALSE(r);
    EXPECT_EQ(ReadFile(dir / "s" / "f"), "data");
    ASSERT_FALSE(answers.Asked().empty());
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Не удалось переместить файл или каталог %1 (%2), продолжить перемещение?")
                                           .arg(Path(dir / "t" / "f"), ErrorMessage(EACCES)));
}

TEST(MoveEngine, AcrossFileSystemsCopiesVerifiesAndDeletes) {
    TempDir dir;
    fs::create_directories(dir / "s" / "sub" / "empty");
    const std::string data = RandomBytes(300000);
    WriteFile(dir / "s" / "sub" / "big", data);
    fs::create_symlink("/etc", dir / "s" / "link");
    fs::create_directories(dir / "t" / "sub");
    WriteFile(dir / "t" / "sub" / "big", "old");  // an existing target file of the merge
    FaultyIO io;
    io.exdevPrefix = (dir / "s").string();
    io.maxWrite = 5000;
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    answers.Push(1);
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    EXPECT_TRUE(MoveItem(w, (dir / "s").string(), (dir / "t").string()));
    EXPECT_FALSE(w.Failed);
    EXPECT_FALSE(fs::exists(dir / "s"));
    EXPECT_TRUE(ReadFile(dir / "t" / "sub" / "big") == data);
    EXPECT_TRUE(fs::is_directory(dir / "t" / "sub" / "empty"));
    EXPECT_EQ(fs::read_symlink(dir / "t" / "link"), "/etc");
}

TEST(DeleteEngine, SymlinksAreLeavesAndReadOnlyFoldersGo) {
    TempDir dir;
    fs::create_directories(dir / "outside");
    WriteFile(dir / "outside" / "keep", "k");
    fs::create_directories(dir / "tree" / "ro");
    WriteFile(dir / "tree" / "ro" / "f", "f");
    fs::create_symlink(dir / "outside", dir / "tree" / "link");
    ::chmod((dir / "tree" / "ro").c_str(), 0555);
    ScriptedAnswerer answers;
    answers.Push(1);
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    w.SourceDir = dir.path().string();
    FakePanel panel({"tree"});
    DeleteSelection(w, &panel);
    EXPECT_FALSE(w.Failed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_EQ(ReadFile(dir / "outside" / "keep"), "k");
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Удалить tree?\n"
                                                      "В каталоге файлов: 2, каталогов: 1, размер: 1 байт.\n"
                                                      "Удаление безвозвратное: файлы не попадут в корзину."));
}

TEST(DeleteEngine, SeveralItemsAskWithTheirNumberAndNoKeepsThem) {
    TempDir dir;
    WriteFile(dir / "a", "a");
    WriteFile(dir / "b", "b");
    ScriptedAnswerer answers;
    answers.Push(2);
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    w.SourceDir = dir.path().string();
    FakePanel panel({"a", "b"});
    DeleteSelection(w, &panel);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Удалить выделенные объекты (2)?\n"
                                                      "Всего файлов: 2, каталогов: 0, размер: 2 байта.\n"
                                                      "Удаление безвозвратное: файлы не попадут в корзину."));
    EXPECT_TRUE(fs::exists(dir / "a"));
    EXPECT_TRUE(fs::exists(dir / "b"));
}

TEST(CopyEngine, MakeCopyNameCases) {
    TempDir dir;
    fs::create_directories(dir / "docs");
    fs::create_directories(dir / "docs 1");
    WriteFile(dir / "archive.tar.gz", "");
    WriteFile(dir / "readme", "");
    WriteFile(dir / "a.txt", "");
    WriteFile(dir / "a 1.txt", "");
    TForm2 window;
    Operation w(window);
    w.TargetDir = dir.path().string();
    const std::pair<const char*, const char*> cases[] = {
        {"new", "new"}, {"docs", "docs 2"}, {"archive.tar.gz", "archive.tar 1.gz"},
        {"readme", "readme 1"}, {"a.txt", "a 2.txt"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(MakeCopyName(w, name), expected) << name;
}

TEST(CopyEngine, DuplicateBesideTheSourcesNeverOverwrites) {
    TempDir dir;
    WriteFile(dir / "a.txt", "A");
    fs::create_directories(dir / "d");
    WriteFile(dir / "d" / "x", "X");
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    w.SourceDir = w.TargetDir = dir.path().string();
    FakePanel panel({"a.txt", "d"});
    DuplicateSelection(w, &panel);
    EXPECT_EQ(ReadFile(dir / "a 1.txt"), "A");
    EXPECT_EQ(ReadFile(dir / "d 1" / "x"), "X");
    EXPECT_TRUE(answers.Asked().empty());
}

namespace {

// The copy engine's I/O with a cue before a symbolic link is made (another program's act there).
class LinkCueIO : public FaultyIO {
public:
    std::function<void()> onSymlink;
    int MakeSymlinkAt(const std::string& target, int dirFd, const char* name, const std::string& path) override {
        if (onSymlink) onSymlink();
        return FaultyIO::MakeSymlinkAt(target, dirFd, name, path);
    }
};

}  // namespace

// Two copies under new names of one item never land on one name and never ask to replace: a
// second Shift+F5 started while the first still copies (it runs inside the first's events), and
// another program that takes the first copy's name between its choice and the copy's end. Each
// row ends with every copy whole under its own name and what the other program made untouched.
TEST(CopyEngine, DuplicatesWhileADuplicateRunsEachGetTheirOwnName) {
    const std::string big = RandomBytes(3 << 20);
    struct Row {
        const char* name;
        const char* item;  // what is duplicated
        // Set on the cue: what happens while the first duplicate runs.
        std::function<void(LinkCueIO&, const fs::path&)> cue;
        std::vector<std::string> names;  // the folder's names at the end
    };
    const auto secondDuplicate = [](const char* item) {
        return [item](const fs::path& dir) {
            TForm2 window;
            Operation second(window);
            second.SourceDir = second.TargetDir = dir.string();
            FakePanel panel({item});
            DuplicateSelection(second, &panel);
        };
    };
    const std::vector<Row> rows{
        {"a second Shift+F5 of a large file while the first copies it", "big.bin",
         [&](LinkCueIO& io, const fs::path& dir) {
             io.onWrite = [dir, second = secondDuplicate("big.bin"), n = 0]() mutable {
                 if (++n == 3) second(dir);
             };
         },
         {"big 1.bin", "big 2.bin", "big.bin"}},
        {"another program takes the large file's new name while it is copied", "big.bin",
         [](LinkCueIO& io, const fs::path& dir) {
             io.onWrite = [dir, n = 0]() mutable {
                 if (++n == 3) WriteFile(dir / "big 1.bin", "theirs");
             };
         },
         {"big 1.bin", "big 2.bin", "big.bin"}},
        {"a second Shift+F5 of a folder while the first copies its file", "d",
         [&](LinkCueIO& io, const fs::path& dir) {
             io.onWrite = [dir, second = secondDuplicate("d"), n = 0]() mutable {
                 if (++n == 3) second(dir);
             };
         },
         {"d", "d 1", "d 2"}},
        {"another program makes the folder's new name before the copy makes it", "d",
         [](LinkCueIO& io, const fs::path& dir) {
             // The folder is opened once when it is examined, then again by the copy itself.
             io.onOpenFolder = [dir, n = 0](const std::string& path) mutable {
                 if (path == (dir / "d").string() && ++n == 2) {
                     fs::create_directory(dir / "d 1");
                     WriteFile(dir / "d 1" / "big.bin", "theirs");
                 }
             };
         },
         {"d", "d 1", "d 2"}},
        {"another program takes a link's new name before the copy gives it", "link",
         [](LinkCueIO& io, const fs::path& dir) {
             io.onSymlink = [dir, n = 0]() mutable {
                 if (++n == 1) WriteFile(dir / "link 1", "theirs");
             };
         },
         {"big.bin", "link", "link 1", "link 2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string item = row.item;
        if (item == "d") {
            fs::create_directory(dir / "d");
            WriteFile(dir / "d" / "big.bin", big);
        } else {
            WriteFile(dir / "big.bin", big);
            if (item == "link") fs::create_symlink("big.bin", dir / "link");
        }
        LinkCueIO io;
        io.maxWrite = 64 << 10;
        row.cue(io, dir.path());
        ScopedIO scoped(&io);
        ScriptedAnswerer answers;
        ScopedAnswerer scopedAnswers(&answers);
        TForm2 window;
        Operation first(window);
        first.SourceDir = first.TargetDir = dir.path().string();
        FakePanel panel({item});
        DuplicateSelection(first, &panel);
        EXPECT_FALSE(first.Failed);
        for (const QuestionRequest& asked : answers.Asked()) ADD_FAILURE() << "asked: " << asked.text.toStdString();
        std::vector<std::string> names = Names(dir.path());
        // Nothing else is left in the folder (no work file).
        EXPECT_EQ(names, row.names);
        const std::string theirs = ReadFile(item == "d" ? dir / "d 1" / "big.bin" : dir / (item == "link" ? "link 1" : "big 1.bin"));
        const bool otherProgram = std::string(row.name).starts_with("another");
        EXPECT_EQ(theirs == "theirs", otherProgram) << "what the other program made was written over";
        if (!otherProgram) EXPECT_TRUE(theirs == big) << "the first copy is not whole";
        if (item == "d") {
            EXPECT_TRUE(ReadFile(dir / "d 2" / "big.bin") == big);
            EXPECT_EQ(Names(dir / "d 2"), std::vector<std::string>{"big.bin"});
            if (otherProgram) EXPECT_EQ(Names(dir / "d 1"), std::vector<std::string>{"big.bin"});
        } else if (item == "link") {
            EXPECT_EQ(fs::read_symlink(dir / "link 2"), "big.bin");
        } else {
            EXPECT_TRUE(ReadFile(dir / "big 2.bin") == big) << "the second copy is not whole";
        }
    }
}

TEST(CopyEngine, SparseFileStaysSparseAndQuick) {
    TempDir dir;
    const std::string src = (dir / "sparse").string();
    {
        const int fd = ::open(src.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, "middle", 6, 3LL << 30), 6);
        ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);  // a 5 GiB file ending in a hole
        ::close(fd);
    }
    for (bool system : {false, true}) {
        TForm2 window;
        Operation w(window);
        w.SystemCopyOption = system;
        const std::string dst = (dir / (system ? "sys" : "buf")).string();
        EXPECT_EQ(TCopyFile().CopyOneFile(w, src, dst, 0, 0, false, false).status, OperationStatus::Done);
        const struct stat st = Stat(dst);
        EXPECT_EQ(st.st_size, 5LL << 30);
        EXPECT_LT(st.st_blocks * 512, 16LL << 20) << "the copy filled the holes";
        const int fd = ::open(dst.c_str(), O_RDONLY);
        char buf[6] = {};
        ASSERT_EQ(::pread(fd, buf, 6, 3LL << 30), 6);
        EXPECT_EQ(std::string(buf, 6), "middle");
        ::close(fd);
    }
}

TEST(ProgressWindows, SlotsNestAndCompactLayoutToggles) {
    ASSERT_EQ(FreeProgressSlot(), 0);  // the table's first slot
    {
        ProgressSlot outer;
        EXPECT_EQ(outer.slot(), 1);
        {
            ProgressSlot inner;
            EXPECT_EQ(inner.slot(), 2);
        }
        ProgressSlot again;
        EXPECT_EQ(again.slot(), 2);
        TForm2& w = outer.window();
        const int bar1 = w.ProgBar1->y(), bar2 = w.ProgBar2->y(), status = w.Label4->y();
        w.SpeedButton1Click();
        EXPECT_EQ(w.SpeedButton1->text(), QStringLiteral(">>"));
        EXPECT_EQ(w.ProgBar1->y(), 41);
        EXPECT_TRUE(w.Label6->isHidden());
        w.SpeedButton1Click();
        EXPECT_EQ(w.ProgBar1->y(), bar1);
        EXPECT_EQ(w.ProgBar2->y(), bar2);
        EXPECT_EQ(w.Label4->y(), status);
        EXPECT_FALSE(w.Label6->isHidden());
    }
    EXPECT_EQ(FreeProgressSlot(), 0);
    // All fifty taken: a further command gets no window.
    std::vector<std::unique_ptr<ProgressSlot>> all;
    for (int i = 0; i < kMaxProgressForms; ++i) all.push_back(std::make_unique<ProgressSlot>());
    ProgressSlot none;
    EXPECT_FALSE(none.ok());
}

TEST(ProgressWindows, EscCancelsTheOperation) {
    TForm2 window;
    Operation op(window);
    EXPECT_EQ(window.CurrentOperation(), &op);
    window.show();
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &release);
    EXPECT_TRUE(op.Cancelled);
    EXPECT_TRUE(op.Failed);
}

}  // namespace

namespace {

// A main window stand-in that records what the progress windows ask of it.
class RecordingHost : public IPanelHost {
public:
    QWidget main;
    std::vector<std::string> calls;
    QWidget* MainWindow() override { return &main; }
    bool SystemCopyEnabled() override { return false; }
    void SetFolderMonitors(bool on) override { calls.push_back(on ? "monitors on" : "monitors off"); }
    void RefreshPanelsAfterOperation() override { calls.push_back("refresh"); }
    void PlayEventSound(const QString& event) override { calls.push_back("sound " + event.toStdString()); }
    void AbortFtp() override { calls.push_back("abort ftp"); }
    QString ActivePath() override { return QStringLiteral("/from/"); }
    QString PassivePath() override { return QStringLiteral("/to/"); }
};

TEST(ProgressWindows, EscClosesAtOnceAndTheOperationClosesAgain) {
    TempDir dir;
    WriteFile(dir / "a", "a");
    WriteFile(dir / "b", "b");
    RecordingHost host;
    host.main.resize(600, 400);
    host.main.show();
    SetPanelHost(&host);
    {
        ProgressSlot slot;
        TForm2& window = slot.window();
        Operation& w = slot.operation();
        EXPECT_EQ(w.SourceDir, "/from/");
        EXPECT_EQ(w.TargetDir, "/to/");
        EXPECT_EQ(window.parentWidget(), &host.main);  // inside the main window
        w.SourceDir = dir.path().string();
        w.TargetDir = (dir / "t").string();
        fs::create_directories(dir / "t");
        bool cancelled = false;
        w.ArchiveCancel = [&] { cancelled = true; };
        // Esc arrives while the first item is being copied: the events are taken before it starts.
        QCoreApplication::postEvent(&window, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier));
        FakePanel panel({"a", "b"});
        CopySelection(w, &panel);
        EXPECT_TRUE(w.Cancelled);
        EXPECT_TRUE(cancelled);
        EXPECT_FALSE(fs::exists(dir / "t" / "a"));
        EXPECT_FALSE(fs::exists(dir / "t" / "b"));
        EXPECT_EQ(window.CloseCount(), 2);
    }
    SetPanelHost(nullptr);
    // The panels are read once, when the operation has ended: never while its work is still under
    // way below the Esc (an FTP panel read then finds its client busy with the transfer).
    const std::vector<std::string> expected{"monitors off", "abort ftp", "sound Функция выполнена",
                                            "sound Функция выполнена", "refresh"};
    EXPECT_EQ(host.calls, expected);
}

}  // namespace

namespace {

// Answers by the question's text: the first rule whose part the text contains gives the button;
// any other question is closed without an answer (No).
class AnswerByText : public QuestionAnswerer {
public:
    std::vector<std::pair<QString, int>> rules;
    std::vector<QuestionRequest> asked;
    QuestionReply Answer(const QuestionRequest& request) override {
        asked.push_back(request);
        for (const auto& [part, button] : rules)
            if (request.text.contains(part)) return {button, {}};
        return {};
    }
};


// A folder of the tree that cannot be read is asked about: "повторить?" Yes reads it again; No, then
// "Продолжить ...?" Yes goes on without its contents (the operation has failed, and its end names
// the folder); No cancels.
TEST(TreeOperations, UnreadableFolderIsRetriedSkippedOrCancelled) {
    enum Mode { Retry, Skip, Cancel };
    const char* kinds[] = {"copy", "move", "delete"};
    for (const std::string kind : kinds) {
        for (const Mode mode : {Retry, Skip, Cancel}) {
            SCOPED_TRACE(kind + " mode " + std::to_string(mode));
            TempDir dir;
            const fs::path s = dir / "s", t = dir / "t";
            fs::create_directories(s / "sub" / "deep");
            fs::create_directories(t);
            WriteFile(s / "a", "a");
            WriteFile(s / "sub" / "b", "b");
            WriteFile(s / "sub" / "deep" / "c", "c");
            WriteFile(s / "z", "z");
            FaultyIO io;
            io.unreadableDir = (s / "sub").string();
            io.unreadableTimes = mode == Retry ? 1 : INT32_MAX;
            ScopedIO scoped(&io);
            ScriptedAnswerer answers;
            if (mode == Retry) answers.Push(1);
            if (mode != Retry) answers.Push(2);
            if (mode == Skip) answers.Push(1);
            if (mode == Cancel) answers.Push(2);
            ScopedAnswerer scopedAnswers(&answers);
            TForm2 window;
            Operation w(window);
            OperationResult r;
            if (kind == "copy") r = CopyItem(w, dir.path().string(), "s", dir.path().string(), "t");
            else if (kind == "move") r = MoveItem(w, s.string(), t.string());  // onto an existing folder: merged
            else r = DeleteItem(w, s.string());

            ASSERT_GE(answers.Asked().size(), 1u);
            EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Не удалось прочитать каталог %1 (%2), повторить?")
                                                   .arg(Path(s / "sub"), ErrorMessage(EACCES)));
            const QString goOn = kind == "copy"   ? QStringLiteral("Продолжить копирование?")
                                 : kind == "move" ? QStringLiteral("Продолжить перемещение?")
                                                  : QStringLiteral("Продолжить удаление?");
            // What reached the target (copy, move) or is gone (delete): everything, all but the
            // unreadable folder's contents, or nothing.
            const bool whole = mode == Retry, some = mode != Cancel;
            if (mode == Retry) {
                EXPECT_EQ(answers.Asked().size(), 1u);
                EXPECT_TRUE(r.ok());
                EXPECT_FALSE(w.Failed);
            } else {
                ASSERT_EQ(answers.Asked().size(), 2u);
                EXPECT_EQ(answers.Asked()[1].text, goOn);
                EXPECT_FALSE(r.ok());
                EXPECT_TRUE(w.Failed);
                EXPECT_EQ(w.Cancelled, mode == Cancel);
            }
            // Gone on without it: the end names the folder whose contents were left out (a copy
            // has the folder itself, empty, with the source's mode and date).
            w.ReportUnreadable();
            if (mode == Skip) {
                ASSERT_EQ(answers.Asked().size(), 3u);
                const QString left = kind == "copy"   ? QStringLiteral("не скопировано.")
                                     : kind == "move" ? QStringLiteral("не перемещено и осталось на месте.")
                                                      : QStringLiteral("не удалено.");
                EXPECT_EQ(answers.Asked()[2].text, QStringLiteral("Каталог %1 не удалось прочитать (%2): то, что в нём, %3")
                                                       .arg(Path(s / "sub"), ErrorMessage(EACCES), left));
                if (kind == "move") {
                    // What did move is said too: the folder stands in both places.
                    w.ReportNotMoved();
                    ASSERT_EQ(answers.Asked().size(), 4u);
                    EXPECT_EQ(answers.Asked()[3].text,
                              QStringLiteral("Каталог %1 перемещён только частично: перемещённые файлы — в %2, остальное "
                                             "осталось на месте.")
                                  .arg(Path(s), Path(t)));
                }
            } else {
                EXPECT_EQ(answers.Asked().size(), mode == Retry ? 1u : 2u);
            }
            if (kind == "delete") {
                EXPECT_EQ(fs::exists(s / "a"), !some);
                EXPECT_EQ(fs::exists(s / "sub" / "deep" / "c"), !whole);
            } else {
                EXPECT_EQ(fs::exists(t / "a"), some);
                EXPECT_EQ(fs::exists(t / "z"), some);
                EXPECT_EQ(fs::exists(t / "sub" / "b"), whole);
                EXPECT_EQ(fs::exists(t / "sub" / "deep" / "c"), whole);
                EXPECT_EQ(fs::exists(s / "sub" / "b"), kind == "copy" || !whole);  // a skipped move leaves it
                if (kind == "move") {
                    EXPECT_EQ(fs::exists(s / "a"), !some);
                } else {
                    EXPECT_TRUE(fs::exists(s / "a"));
                }
            }
            if (kind == "move" && mode == Retry) {
                EXPECT_FALSE(fs::exists(s / "sub" / "b"));
            }
        }
    }
}

// A tree moved onto a read-only target: every question names the real reason (the read-only file
// system), never "No such file or directory" for the files of folders that could not be made; the
// source stays whole.
TEST(TreeOperations, MoveOntoReadOnlyTargetReportsTheRealReason) {
    struct Case {
        const char* name;
        bool across;        // another file system: the rename of the whole tree fails with EXDEV
        bool targetExists;  // merged into an existing folder
    };
    const Case cases[] = {{"existing, same file system", false, true},
                          {"existing, across", true, true},
                          {"new, across", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path s = dir / "s", ro = dir / "ro", t = ro / "t";
        fs::create_directories(s / "sub" / "deeper");
        fs::create_directories(ro);
        if (c.targetExists) fs::create_directories(t);
        WriteFile(s / "f1", "1");
        WriteFile(s / "sub" / "f2", "2");
        WriteFile(s / "sub" / "deeper" / "f3", "3");
        FaultyIO io;
        io.readOnlyPrefix = ro.string();
        if (c.across) io.exdevPrefix = s.string();
        ScopedIO scoped(&io);
        AnswerByText answers;
        answers.rules = {{QStringLiteral("повторить"), 2}, {QStringLiteral("родолжить"), 1}};
        ScopedAnswerer scopedAnswers(&answers);
        TForm2 window;
        Operation w(window);
        EXPECT_FALSE(MoveItem(w, s.string(), t.string()).ok());
        EXPECT_TRUE(w.Failed);
        ASSERT_FALSE(answers.asked.empty());
        for (const QuestionRequest& q : answers.asked) {
            EXPECT_FALSE(q.text.contains(ErrorMessage(ENOENT))) << q.text.toStdString();
            if (q.text.contains(u'(')) {
                EXPECT_TRUE(q.text.contains(ErrorMessage(EROFS))) << q.text.toStdString();
            }
        }
        EXPECT_EQ(ReadFile(s / "f1"), "1");
        EXPECT_EQ(ReadFile(s / "sub" / "f2"), "2");
        EXPECT_EQ(ReadFile(s / "sub" / "deeper" / "f3"), "3");
    }
}

// A folder that a move or delete emptied but cannot remove (busy, no permission) is told with its
// reason; one that keeps something already told stays without a word.
TEST(TreeOperations, FolderThatCannotBeRemovedIsTold) {
    struct Case {
        const char* name;
        bool move;
        const char* folder;  // relative to the source tree
        int error;
    };
    const Case cases[] = {{"delete, inner folder busy", false, "sub", EBUSY},
                          {"delete, top folder", false, "", EACCES},
                          {"move, inner folder busy", true, "sub", EBUSY},
                          {"move, top folder", true, "", EACCES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path s = dir / "s", t = dir / "t";
        fs::create_directories(s / "sub");
        fs::create_directories(t);
        WriteFile(s / "a", "a");
        WriteFile(s / "sub" / "b", "b");
        const fs::path stuck = *c.folder ? s / c.folder : s;
        FaultyIO io;
        io.removeDirFails = stuck.string();
        io.removeDirErrno = c.error;
        ScopedIO scoped(&io);
        ScriptedAnswerer answers;
        answers.Push(1);  // go on
        ScopedAnswerer scopedAnswers(&answers);
        TForm2 window;
        Operation w(window);
        const OperationResult r = c.move ? MoveItem(w, s.string(), t.string()) : DeleteItem(w, s.string());
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(w.Failed);
        const QString text = c.move ? QStringLiteral("Не удалось переместить файл или каталог %1 (%2), продолжить перемещение?")
                                    : QStringLiteral("Не удалось удалить файл %1 (%2), продолжить удаление?");
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, text.arg(Path(stuck), ErrorMessage(c.error)));
        EXPECT_FALSE(fs::exists(s / "sub" / "b"));
        if (c.move) {
            EXPECT_EQ(ReadFile(t / "sub" / "b"), "b");
        }
    }
}

// A file whose target name is taken by a folder (panel copy and move): no question offers to
// overwrite the folder; the failure question gives the real reason and the folder stays.
TEST(TreeOperations, FileOntoAFolderOfItsNameFailsWithoutAnOverwriteQuestion) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        TempDir dir;
        fs::create_directories(dir / "s");
        fs::create_directories(dir / "t" / "x");
        WriteFile(dir / "s" / "x", "file");
        WriteFile(dir / "t" / "x" / "inside", "kept");
        ScriptedAnswerer answers;
        ScopedAnswerer scopedAnswers(&answers);
        TForm2 window;
        Operation w(window);
        w.SourceDir = (dir / "s").string();
        w.TargetDir = (dir / "t").string();
        FakePanel panel({"x"});
        if (move) MoveSelection(w, &panel);
        else CopySelection(w, &panel);
        EXPECT_TRUE(w.Failed);
        ASSERT_FALSE(answers.Asked().empty());
        const QString target = Path(dir / "t" / "x"), source = Path(dir / "s" / "x");
        // No retry is offered for the copy: none can put a file where the folder is.
        EXPECT_EQ(answers.Asked()[0].text,
                  move ? QStringLiteral("Не удалось переместить файл или каталог %1 (%2), продолжить перемещение?")
                             .arg(source, ErrorMessage(EISDIR))
                       : QStringLiteral("Не удалось произвести запись в файл %1 (%2).").arg(target, ErrorMessage(EISDIR)));
        EXPECT_EQ(ReadFile(dir / "s" / "x"), "file");
        EXPECT_EQ(ReadFile(dir / "t" / "x" / "inside"), "kept");
    }
}

}  // namespace

namespace {

// Once the folder's file has been copied, the copy's folder is swapped for a link to a folder
// beside it, before the copy gives that folder the source's mode and dates.
class SwapMadeFolderIO : public FileSystemIO {
public:
    fs::path made, file, victim;
    bool swapped = false;
    int Close(int fd) override {
        const int r = FileSystemIO::Close(fd);
        SwapOnce();
        return r;
    }
    int RenameAt(int fromDir, const char* fromName, int toDir, const char* toName, unsigned flags,
                 const std::string& fromPath, const std::string& toPath) override {
        const int r = FileSystemIO::RenameAt(fromDir, fromName, toDir, toName, flags, fromPath, toPath);
        SwapOnce();
        return r;
    }

private:
    void SwapOnce() {
        if (swapped || !fs::exists(fs::symlink_status(file))) return;
        swapped = true;
        fs::rename(made, made.string() + ".away");
        fs::create_directory_symlink(victim, made);
    }
};

}  // namespace

TEST(CopyEngine, AFolderSwappedForALinkBeforeItsModeIsSetIsNotFollowed) {
    TempDir dir;
    fs::create_directories(dir / "s" / "tree");
    fs::create_directories(dir / "t");
    fs::create_directories(dir / "victim");
    WriteFile(dir / "s" / "tree" / "f", "f");
    ASSERT_EQ(::chmod((dir / "s" / "tree").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((dir / "victim").c_str(), 0755), 0);
    const struct timespec when[2] = {{1200000000, 0}, {1300000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "s" / "tree").c_str(), when, 0), 0);
    const struct stat victimBefore = Stat(dir / "victim");
    SwapMadeFolderIO io;
    io.made = dir / "t" / "tree";
    io.file = dir / "t" / "tree" / "f";
    io.victim = dir / "victim";
    ScopedIO scoped(&io);
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    TForm2 window;
    Operation w(window);
    w.SourceDir = (dir / "s").string();
    w.TargetDir = (dir / "t").string();
    FakePanel panel({"tree"});
    CopySelection(w, &panel);
    ASSERT_TRUE(io.swapped);
    const struct stat victimAfter = Stat(dir / "victim");
    EXPECT_EQ(victimAfter.st_mode & 07777, 0755u);
    EXPECT_EQ(victimAfter.st_mtim.tv_sec, victimBefore.st_mtim.tv_sec);
}

// In the English interface the failures said above speak English from end to end: no Russian word
// is left in any question or summary (as the person sees them, after the language module).
TEST(FailureTexts, InEnglishNoRussianIsLeft) {
    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    struct Unload {
        ~Unload() { UnloadLanguageModule(); }
    } unload;
    TempDir dir;
    fs::create_directories(dir / "s" / "sub");
    fs::create_directories(dir / "t");
    WriteFile(dir / "s" / "a", "a");
    WriteFile(dir / "s" / "sub" / "b", "bb");
    WriteFile(dir / "f", RandomBytes(5000));
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);
    {
        // A folder that cannot be read, gone on without; then the move whose source stays.
        FaultyIO io;
        io.unreadableDir = (dir / "s" / "sub").string();
        io.exdevPrefix = (dir / "f").string();
        io.removeFails = (dir / "f").string();
        ScopedIO scoped(&io);
        answers.Push(2);  // "try again?" No
        answers.Push(1);  // "Continue copying?" Yes
        TForm2 window;
        Operation w(window);
        CopyItem(w, dir.path().string(), "s", (dir / "t").string(), "s");
        w.ReportUnreadable();
        answers.Push(1);
        MoveItem(w, (dir / "f").string(), (dir / "t" / "f").string());
        w.ReportNotMoved();
    }
    const QString question = DeleteQuestion(dir.path().string(), {"s"});
    QStringList all{question};
    for (const auto& q : answers.Asked()) all << q.text;
    ASSERT_GE(all.size(), 6) << all.join(u'\n').toStdString();
    for (const QString& text : all)
        EXPECT_FALSE(LangText(text).contains(QRegularExpression(QStringLiteral("[А-Яа-яЁё]")))) << LangText(text).toStdString();
}

}  // namespace
}  // namespace copy_engine_test
