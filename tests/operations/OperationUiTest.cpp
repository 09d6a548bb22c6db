// The operations without any window: a scripted OperationUi answers their questions and records
// what they show, and a panel host stand-in gives them the panels. Each operation keeps its own state.
#include "operations/FileCommands.h"
#include "operations/VexloProgress.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTest>
#include <QTimer>
#include "operations/Operation.h"
#include "operations/OperationUi.h"
#include "operations/PanelHost.h"
#include "operations/VexloFunction.h"
#include "operations/VexloFunction_Copy.h"
#include "operations/VexloFunction_Move.h"
#include "kit/Questions.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"
#include "platform/SystemErrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

namespace operation_ui_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::ui;
using vexlo::test::FakePanel;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Answers from a list given in advance (a list run dry answers as a closed box: No) and records
// everything the operation shows, one line per call.
class ScriptedUi : public OperationUi {
public:
    std::deque<int> answers;
    std::vector<std::string> log;
    int ends = 0;

    void Begin(const QString& title, OperationClip) override { log.push_back("begin " + title.toStdString()); }
    void End() override { ++ends; }
    void ShowFromTo(const QString&, const QString&) override {}
    void SetStatus(const QString&) override {}
    void SetItemRange(int) override {}
    void SetItemPosition(int value) override { position = value; }
    void SetFilePercent(int percent) override { filePercent = percent; }
    int FilePercent() const override { return filePercent; }
    void ProcessEvents() override {}
    void ProcessEventsNow() override {}
    bool AskYesNo(const QString& text) override { return Next("yes/no " + text.toStdString()) == 1; }
    int AskOverwriteAppend(const QString& text) override {
        const int a = Next("overwrite " + text.toStdString());
        return a == 0 ? 3 : a;
    }
    bool AskText(const QString& prompt, QString&) override { return Next("text " + prompt.toStdString()) == 1; }
    QString AskTextDefault(const QString& prompt, const QString&) override {
        Next("text " + prompt.toStdString());
        return {};
    }
    void ShowError(const QString& text) override { log.push_back("error " + text.toStdString()); }

    int position = 0;
    int filePercent = -1;

private:
    int Next(const std::string& question) {
        log.push_back(question);
        if (answers.empty()) return 0;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

bool Contains(const std::vector<std::string>& log, const std::string& part) {
    for (const std::string& line : log)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

TEST(OperationUi, CopyRunsWithoutAWindowAndEndsOnce) {
    TempDir dir;
    fs::create_directories(dir / "s" / "sub");
    fs::create_directories(dir / "t");
    WriteFile(dir / "s" / "a", "A");
    WriteFile(dir / "s" / "sub" / "b", "B");
    ScriptedUi ui;
    {
        Operation op(ui);
        op.SourceDir = (dir / "s").string();
        op.TargetDir = (dir / "t").string();
        FakePanel panel({"a", "sub"});
        CopySelection(op, &panel);
        EXPECT_FALSE(op.Failed);
    }
    EXPECT_EQ(ReadFile(dir / "t" / "a"), "A");
    EXPECT_EQ(ReadFile(dir / "t" / "sub" / "b"), "B");
    EXPECT_EQ(ui.log, std::vector<std::string>{"begin Копирование файлов или каталогов:"});
    EXPECT_EQ(ui.ends, 1);
    EXPECT_EQ(ui.position, Operation::kBarScale);  // the bar over the bytes of both items is full
}

TEST(OperationUi, NestedOperationsKeepTheirOwnAnswersAndFlags) {
    TempDir dir;
    fs::create_directories(dir / "s");
    fs::create_directories(dir / "t");
    for (const char* n : {"a", "b"}) {
        WriteFile(dir / "s" / n, std::string("new ") + n);
        WriteFile(dir / "t" / n, "old");
    }
    ScriptedUi outerUi, innerUi;
    outerUi.answers = {2};  // "Да для &всех"
    Operation outer(outerUi);
    EXPECT_TRUE(CopyItem(outer, (dir / "s").string(), "a", (dir / "t").string(), "a"));
    EXPECT_TRUE(outer.YesToAll);
    {
        // An operation started meanwhile asks again: the outer one's "for all" is not its own.
        Operation inner(innerUi);
        const OperationResult r = CopyItem(inner, (dir / "s").string(), "b", (dir / "t").string(), "b");
        EXPECT_EQ(r.status, OperationStatus::Skipped);  // the question closed without an answer: No
        EXPECT_FALSE(inner.YesToAll);
        inner.Cancel();
        EXPECT_TRUE(inner.Cancelled);
    }
    EXPECT_FALSE(outer.Cancelled);
    EXPECT_EQ(ReadFile(dir / "t" / "a"), "new a");
    EXPECT_EQ(ReadFile(dir / "t" / "b"), "old");
    EXPECT_EQ(outerUi.log.size(), 1u);
    ASSERT_EQ(innerUi.log.size(), 1u);
    EXPECT_EQ(innerUi.log[0].rfind("overwrite ", 0), 0u);
}

TEST(OperationUi, ResultsCarryTheSystemsErrorAndItsMessage) {
    TempDir dir;
    fs::create_directories(dir / "f" / "sub");
    struct Case {
        const char* name;
        std::function<OperationResult(Operation&)> run;
        int error;
        const char* shown;  // part of the error or question the person sees
    };
    const std::string root = dir.path().string();
    const Case cases[] = {
        {"missing source", [&](Operation& op) { return CopyItem(op, root, "nothing", root, "x"); }, ENOENT,
         "error Нет доступа к файлу или каталогу"},
        {"folder into itself", [&](Operation& op) { return CopyItem(op, root, "f", root + "/f/sub", "f"); },
         kErrIntoItself, "каталог нельзя скопировать или переместить внутрь самого себя"},
        {"move into itself", [&](Operation& op) { return MoveItem(op, root + "/f", root + "/f/sub/f"); },
         kErrIntoItself, "yes/no Не удалось переместить файл или каталог"},
        {"delete missing", [&](Operation& op) { return DeleteItem(op, root + "/nothing"); }, ENOENT,
         "error Нет доступа к файлу или каталогу"},
    };
    for (const Case& c : cases) {
        ScriptedUi ui;
        Operation op(ui);
        const OperationResult r = c.run(op);
        EXPECT_FALSE(r) << c.name;
        EXPECT_EQ(r.status, OperationStatus::Failed) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.Message(), ErrorText(c.error)) << c.name;
        EXPECT_TRUE(Contains(ui.log, c.shown)) << c.name;
        EXPECT_TRUE(Contains(ui.log, "(" + r.Message() + ")")) << c.name;  // the system's message in "(%s)"
    }
    EXPECT_EQ(OperationResult::FromError(0).status, OperationStatus::Done);
    // The system's text in the interface language.
    EXPECT_EQ(OperationResult::FromError(EIO).Message(), vexlo::platform::SystemErrorText(EIO));
}

// A panel host without a main window: two folders, a selection, and a record of the calls.
class FakeHost : public IPanelHost {
public:
    QString left, right;
    std::vector<PanelItem> selection;
    std::vector<std::string> calls;
    std::map<QString, LocationKind> kinds;
    LocalCopySource* copies = nullptr;
    bool tree = false;
    QString treeFolder;

    QWidget* MainWindow() override { return nullptr; }
    bool SystemCopyEnabled() override { return false; }
    void SetFolderMonitors(bool on) override { calls.push_back(on ? "monitors on" : "monitors off"); }
    void RefreshPanelsAfterOperation() override { calls.push_back("refresh both"); }
    void PlayEventSound(const QString& event) override { calls.push_back("sound " + event.toStdString()); }
    QString ActivePath() override { return left; }
    QString PassivePath() override { return right; }
    int ActivePanel() override { return 1; }
    bool TreeFocused() override { return tree; }
    QString TreeSelectedFolder() override { return treeFolder; }
    QString PanelPath(int panel) override { return panel == 1 ? left : right; }
    LocationKind KindOf(const QString& location) override {
        const auto it = kinds.find(location);
        return it == kinds.end() ? LocationKind::FileSystem : it->second;
    }
    std::vector<PanelItem> Selection(int) override { return selection; }
    void RestorePlace(const PanelPlace& place) override { calls.push_back("place " + std::to_string(place.panel)); }
    void RefreshPanelKeepFocus(int panel) override { calls.push_back("refresh " + std::to_string(panel)); }
    void FocusRow(int panel, const QString& caption) override {
        calls.push_back("focus " + std::to_string(panel) + " " + caption.toStdString());
    }
    void SetRefreshBusy(bool busy) override { calls.push_back(busy ? "busy" : "not busy"); }
    LocalCopySource* LocalCopySourceFor(const QString&) override { return copies; }
    QString LocalCopyFolder() override { return QStringLiteral("/tmp/instance/"); }
    QString CurrentArcDir() override { return QStringLiteral("inner/"); }
    // Where the rows of a system-folder panel live on disk.
    QString localFolder;
    QByteArray LocalFileOf(int, const QByteArray& name) override {
        return localFolder.isEmpty() ? QByteArray() : localFolder.toUtf8() + '/' + name;
    }
};

class ScopedHost {
public:
    explicit ScopedHost(IPanelHost* host) : previous_(CurrentPanelHost()) { SetPanelHost(host); }
    ~ScopedHost() { SetPanelHost(previous_); }

private:
    IPanelHost* previous_;
};

PanelItem Item(const char* name, bool folder = false) {
    return PanelItem{QByteArray(name), QString::fromUtf8(name), folder};
}

TEST(PanelHost, CommandsTakeThePanelsFromTheHost) {
    TempDir dir;
    fs::create_directories(dir / "l" / "d");
    fs::create_directories(dir / "r");
    WriteFile(dir / "l" / "a", "A");
    WriteFile(dir / "l" / "d" / "b", "B");
    FakeHost host;
    host.left = Q(dir / "l");
    host.right = Q(dir / "r");
    host.selection = {Item("a"), Item("d", true)};
    ScopedHost scoped(&host);
    ScriptedAnswerer answers;
    ScopedAnswerer scopedAnswers(&answers);

    CopysClick(host);
    EXPECT_EQ(ReadFile(dir / "r" / "a"), "A");
    EXPECT_EQ(ReadFile(dir / "r" / "d" / "b"), "B");
    // Without a main window the panels are not re-read; the sound still plays.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"monitors off", "sound Функция выполнена"}));
    host.calls.clear();

    EXPECT_TRUE(RenameInPlace(host, 1, QByteArray("a"), QStringLiteral("renamed")));
    EXPECT_TRUE(fs::exists(dir / "l" / "renamed"));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"busy", "not busy", "refresh 1", "focus 1 renamed"}));
    host.calls.clear();

    answers.Push(1);  // "Удалить ... ?" Yes
    host.selection = {Item("renamed")};
    DeletesClick(host);
    EXPECT_FALSE(fs::exists(dir / "l" / "renamed"));
    EXPECT_EQ(host.calls.back(), "place 1");  // the cursor goes back among the rows that are left

    // With the directory tree focused, F5 does nothing and F8 deletes the tree's folder after the
    // same question as any delete.
    fs::create_directories(dir / "l" / "t" / "inner");
    host.tree = true;
    host.treeFolder = Q(dir / "l" / "t");
    host.selection = {Item("a")};
    WriteFile(dir / "l" / "a", "A");
    fs::remove(dir / "r" / "a");
    const size_t asked = answers.Asked().size();
    CopysClick(host);
    EXPECT_FALSE(fs::exists(dir / "r" / "a"));
    answers.Push(1);  // "Удалить ... ?" Yes
    DeletesClick(host);
    EXPECT_FALSE(fs::exists(dir / "l" / "t"));
    EXPECT_TRUE(fs::exists(dir / "l" / "a"));
    ASSERT_EQ(answers.Asked().size(), asked + 1);
    EXPECT_TRUE(answers.Asked().back().text.contains(Q(dir / "l" / "t")));
    host.tree = false;

    // Locations of other kinds are left to their own parts: nothing is copied there.
    host.kinds[host.right] = LocationKind::Archive;
    host.selection = {Item("d", true)};
    fs::remove_all(dir / "r" / "d");
    CopysClick(host);
    EXPECT_FALSE(fs::exists(dir / "r" / "d"));
}

class RecordingCopies : public LocalCopySource {
public:
    std::vector<std::string> asked;
    QString MakeLocalCopy(const QString& location, const QString& innerDir, const QString& name,
                          const QString& targetFolder, int occurrence) override {
        asked.push_back((location + "|" + innerDir + "|" + name + "|" + targetFolder + "|" + QString::number(occurrence)).toStdString());
        return targetFolder + name;
    }
};

TEST(PanelHost, LocalCopiesComeFromTheLocationsSource) {
    FakeHost host;
    const QString archive = QStringLiteral("/data/a.zip");
    host.kinds[archive] = LocationKind::Archive;
    host.kinds[QStringLiteral("ftp-site")] = LocationKind::Ftp;
    ScopedHost scoped(&host);
    // No source yet: a path that does not exist, as before the source's part is built.
    EXPECT_EQ(LocalCopyOfItem(archive, QStringLiteral("x.txt")), QStringLiteral("/tmp/instance/inner/x.txt"));
    EXPECT_EQ(LocalCopyOfItem(QStringLiteral("ftp-site"), QStringLiteral("x.txt")), QStringLiteral("/tmp/instance/x.txt"));
    RecordingCopies copies;
    host.copies = &copies;
    EXPECT_EQ(LocalCopyOfItem(archive, QStringLiteral("x.txt")), QStringLiteral("/tmp/instance/x.txt"));
    EXPECT_EQ(copies.asked, std::vector<std::string>{"/data/a.zip|inner/|x.txt|/tmp/instance/|0"});
    // The second entry of a name in an archive is the one asked for.
    LocalCopyOfItem(archive, QStringLiteral("x.txt"), 1);
    EXPECT_EQ(copies.asked.back(), "/data/a.zip|inner/|x.txt|/tmp/instance/|1");
    // The file system needs no copy.
    EXPECT_EQ(LocalCopyOfItem(QStringLiteral("/home/u"), QStringLiteral("x.txt")), QStringLiteral("/home/u/x.txt"));
    EXPECT_EQ(copies.asked.size(), 2u);
}

// F5 runs on a folder, and commands started while it copies (they run nested, from its event
// processing) may read what it copies but not delete, move, rename or write over it, the folder
// holding it or its target: each of those is refused before it asks or changes anything, with the
// reason, and every file arrives whole. Commands that leave its places alone run as usual.
TEST(BusyPlaces, CommandsStartedDuringACopyLeaveItsTreesAlone) {
    using vexlo::test::FaultyIO;
    using vexlo::test::RandomBytes;
    const std::string data = RandomBytes(200000);
    struct Case {
        const char* name;
        bool refused;
        std::function<void(const fs::path& dir, ScriptedUi& ui)> run;
        std::function<void(const fs::path& dir)> check;
    };
    const auto inner = [](ScriptedUi& ui, const fs::path& source, const fs::path& target) {
        auto op = std::make_unique<Operation>(ui);
        op->SourceDir = source.string();
        op->TargetDir = target.string();
        return op;
    };
    const Case cases[] = {
        {"delete the folder being copied", true,
         [&](const fs::path& dir, ScriptedUi& ui) {
             FakePanel panel({"big"});
             DeleteSelection(*inner(ui, dir / "s", {}), &panel);
         },
         {}},
        {"delete a file not read yet", true,
         [&](const fs::path& dir, ScriptedUi& ui) {
             FakePanel panel({"f3"});
             DeleteSelection(*inner(ui, dir / "s" / "big", {}), &panel);
         },
         {}},
        {"delete the folder holding it", true,
         [&](const fs::path& dir, ScriptedUi& ui) {
             FakePanel panel({"s"});
             DeleteSelection(*inner(ui, dir, {}), &panel);
         },
         {}},
        {"move it away", true,
         [&](const fs::path& dir, ScriptedUi& ui) {
             FakePanel panel({"big"});
             MoveSelection(*inner(ui, dir / "s", dir / "u"), &panel);
         },
         {}},
        {"delete the copy it writes", true,
         [&](const fs::path& dir, ScriptedUi& ui) {
             FakePanel panel({"big"});
             DeleteSelection(*inner(ui, dir / "t", {}), &panel);
         },
         {}},
        {"copy over the copy it writes", true,
         [&](const fs::path& dir, ScriptedUi& ui) {
             FakePanel panel({"big"});
             CopySelection(*inner(ui, dir / "s2", dir / "t"), &panel);
         },
         {}},
        {"rename the folder (F11)", true,
         [&](const fs::path& dir, ScriptedUi&) {
             FakeHost host;
             host.left = Q(dir / "s");
             EXPECT_FALSE(RenameInPlace(host, 1, QByteArray("big"), QStringLiteral("renamed")));
         },
         {}},
        {"copy the same folder elsewhere", false,
         [&](const fs::path& dir, ScriptedUi& ui) {
             FakePanel panel({"big"});
             CopySelection(*inner(ui, dir / "s", dir / "u"), &panel);
         },
         [&](const fs::path& dir) {
             for (const char* n : {"f1", "f2", "f3"}) EXPECT_TRUE(ReadFile(dir / "u" / "big" / n) == data) << n;
         }},
        {"delete a file beside it", false,
         [&](const fs::path& dir, ScriptedUi& ui) {
             FakePanel panel({"other.txt"});
             DeleteSelection(*inner(ui, dir / "s", {}), &panel);
         },
         [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "s" / "other.txt")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const char* sub : {"s/big", "s2/big", "t", "u"}) fs::create_directories(dir / sub);
        for (const char* n : {"f1", "f2", "f3"}) WriteFile(dir / "s" / "big" / n, data);
        WriteFile(dir / "s" / "other.txt", "other");
        WriteFile(dir / "s2" / "big" / "f1", "old");
        ScriptedAnswerer answers;  // the rename's message
        ScopedAnswerer scopedAnswers(&answers);
        ScriptedUi outerUi, innerUi;
        innerUi.answers = {1, 1};  // "Удалить ... ?" and any other question: Yes
        FaultyIO io;
        bool started = false;
        io.onWrite = [&] {
            if (started) return;
            started = true;  // once, while the first file is being written
            c.run(dir.path(), innerUi);
        };
        {
            ScopedIO scopedIO(&io);
            Operation outer(outerUi);
            outer.SourceDir = (dir / "s").string();
            outer.TargetDir = (dir / "t").string();
            FakePanel panel({"big"});
            CopySelection(outer, &panel);
            EXPECT_FALSE(outer.Failed);
        }
        ASSERT_TRUE(started);
        for (const char* n : {"f1", "f2", "f3"}) {
            EXPECT_TRUE(ReadFile(dir / "s" / "big" / n) == data) << n;
            EXPECT_TRUE(ReadFile(dir / "t" / "big" / n) == data) << n;
        }
        std::vector<std::string> told = innerUi.log;
        for (const QuestionRequest& q : answers.Asked()) told.push_back("error " + q.text.toStdString());
        EXPECT_EQ(Contains(told, "error Сейчас нельзя"), c.refused);
        if (c.refused) {
            EXPECT_FALSE(Contains(innerUi.log, "yes/no"));  // refused before anything was asked
            EXPECT_EQ(ReadFile(dir / "s2" / "big" / "f1"), "old");
        }
        if (c.check) c.check(dir.path());
        // The copy has ended: its places are free again.
        ScriptedUi afterUi;
        afterUi.answers = {1};
        Operation after(afterUi);
        after.SourceDir = (dir / "s").string();
        FakePanel again({"big"});
        DeleteSelection(after, &again);
        EXPECT_FALSE(fs::exists(dir / "s" / "big"));
    }
}

// A command of a million items takes its places on the window's thread at once (the list is kept
// as it was handed over, not copied into the table place by place), and the table still refuses
// what it must: another command on one of those items or on the folder holding them, never one on
// a file beside them; once the command ends, its places are free.
TEST(BusyPlaces, AMillionPlacesAreTakenAtOnceAndStillHeld) {
    TempDir dir;
    fs::create_directories(dir / "many");
    const std::string folder = (dir / "many").string();
    constexpr size_t kItems = 1000000;
    std::vector<std::string> changes;
    changes.reserve(kItems);
    char name[32];
    for (size_t i = 0; i < kItems; ++i) {
        std::snprintf(name, sizeof name, "/f%07zu", i);
        changes.push_back(folder + name);
    }
    std::vector<std::string> places = BusyPlaces::Resolve(changes);
    ScriptedUi ui, otherUi;
    {
        Operation op(ui);
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(TakeResolvedPlaces(op, {}, changes, std::move(places)));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        std::printf("[ measured ] %zu places taken in %lld ms\n", kItems, static_cast<long long>(ms));
        EXPECT_LT(ms, 250);
        Operation other(otherUi);
        EXPECT_TRUE(BusyPlaces::Touches(&other, folder + "/f0999999"));
        EXPECT_TRUE(BusyPlaces::Touches(&other, folder));
        EXPECT_FALSE(BusyPlaces::Touches(&other, folder + "/beside"));
        EXPECT_FALSE(BusyPlaces::Touches(&op, folder + "/f0000000"));  // its own
    }
    Operation after(otherUi);
    EXPECT_FALSE(BusyPlaces::Touches(&after, folder + "/f0000000"));
    EXPECT_FALSE(BusyPlaces::Touches(&after, folder));
}

// The scan before a copy, a move or a delete of many items runs off the window's thread and says
// how far it is: "Просмотр... N из M" with the item bar, a few times a second.
TEST(BusyPlaces, TheScanOfManyItemsShowsItsCount) {
    class CountingUi : public ScriptedUi {
    public:
        std::vector<std::string> statuses;
        int range = 0;
        void SetStatus(const QString& text) override { statuses.push_back(text.toStdString()); }
        void SetItemRange(int maximum) override { range = maximum; }
    };
    constexpr int kFiles = 10000;
    const std::string total = FormatNumber(double(kFiles)).toStdString();
    struct Door {
        const char* name;
        std::function<void(Operation&, SelectionSource*)> run;
    };
    const Door doors[] = {{"F5", CopySelection}, {"F6", MoveSelection}, {"F8", DeleteSelection}};
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        TempDir dir;
        fs::create_directories(dir / "s");
        fs::create_directories(dir / "t");
        ASSERT_NO_FATAL_FAILURE(vexlo::test::MakeEmptyFiles(dir / "s", kFiles));
        std::vector<std::string> items;
        for (const auto& e : fs::directory_iterator(dir / "s")) items.push_back(e.path().filename().string());
        CountingUi ui;   // F8's question goes unanswered: nothing is deleted
        Operation op(ui);
        op.SourceDir = (dir / "s").string();
        op.TargetDir = (dir / "t").string();
        FakePanel panel(items);
        door.run(op, &panel);
        bool counted = false;
        for (const std::string& status : ui.statuses)
            if (status.rfind("Просмотр... ", 0) == 0 && status.find(" из " + total) != std::string::npos) counted = true;
        EXPECT_TRUE(counted) << (ui.statuses.empty() ? std::string("no status") : ui.statuses.back());
        EXPECT_GE(ui.range, kFiles);
    }
}

// A copy out of the Trash holds its files there too: emptying them from the Trash's panel while
// the copy reads them is refused before the question, and the copy completes.
TEST(BusyPlaces, TheTrashKeepsWhatACopyStillReads) {
    using vexlo::test::FaultyIO;
    const std::string data = vexlo::test::RandomBytes(200000);
    TempDir dir;
    const fs::path files = dir / "Trash" / "files";
    fs::create_directories(files / "big");
    fs::create_directories(dir / "Trash" / "info");
    fs::create_directories(dir / "t");
    for (const char* n : {"f1", "f2"}) WriteFile(files / "big" / n, data);
    WriteFile(dir / "Trash" / "info" / "big.trashinfo", "[Trash Info]\nPath=/somewhere/big\n");
    FakeHost trash;
    trash.left = QStringLiteral("system-folders");
    trash.kinds[trash.left] = LocationKind::SystemFolders;
    trash.localFolder = Q(files);
    trash.selection = {Item("big", true)};
    ScopedHost scopedHost(&trash);
    ScriptedAnswerer answers;
    answers.Push(1);  // "Удалить из Корзины навсегда ...?" Yes, were it asked
    ScopedAnswerer scopedAnswers(&answers);
    FaultyIO io;
    bool started = false;
    io.onWrite = [&] {
        if (!std::exchange(started, true)) DeletesClick(trash);
    };
    ScriptedUi ui;
    {
        ScopedIO scopedIO(&io);
        Operation copy(ui);
        copy.SourceDir = files.string();
        copy.TargetDir = (dir / "t").string();
        FakePanel panel({"big"});
        CopySelection(copy, &panel);
        EXPECT_FALSE(copy.Failed);
    }
    ASSERT_TRUE(started);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Сейчас нельзя"))) << answers.Asked()[0].text.toStdString();
    for (const char* n : {"f1", "f2"}) {
        EXPECT_TRUE(ReadFile(files / "big" / n) == data) << n;
        EXPECT_TRUE(ReadFile(dir / "t" / "big" / n) == data) << n;
    }
}

}  // namespace

// A progress window of its own (the command-line modes) asks its first question before it shows:
// the question stands where the window then appears, the middle of the screen, not its corner.
TEST(ProgressWindow, OwnWindowAsksFromWhereItAppears) {
    IPanelHost* previous = CurrentPanelHost();
    SetPanelHost(nullptr);
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    TForm2 window;
    window.AskYesNo(QStringLiteral("Удалить?"));
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].at, centre);
    window.show();
    EXPECT_LE((window.Center() - centre).manhattanLength(), 2);
    window.hide();
    SetPanelHost(previous);
}

namespace {

// A host whose operations' windows lie inside a main window.
class HostWithWindow : public FakeHost {
public:
    explicit HostWithWindow(QWidget* main) : main_(main) {}
    QWidget* MainWindow() override { return main_; }

private:
    QWidget* main_;
};

// Answers No and notes whether the operation's window was on screen when it asked.
class VisibilityAtQuestion : public QuestionAnswerer {
public:
    explicit VisibilityAtQuestion(const QWidget& window) : window_(window) {}
    QuestionReply Answer(const QuestionRequest&) override {
        shown.push_back(window_.isVisible());
        return {2, {}};
    }
    std::vector<bool> shown;

private:
    const QWidget& window_;
};

}  // namespace

// An operation that asks before it works (the delete) keeps its window hidden until the question is
// answered. Work before the question that lasts shows the window meanwhile ("Просмотр...", its
// Cancel button), and the question hides it again; Esc stops the operation while its window is
// still hidden.
TEST(ProgressWindow, PreparedWindowNeverStandsBehindItsQuestion) {
    QWidget main;
    main.resize(800, 600);
    main.show();
    QApplication::setActiveWindow(&main);
    HostWithWindow host(&main);
    ScopedHost scopedHost(&host);
    const auto escapeKey = [&main] {
        auto* escape = main.findChild<QShortcut*>(QStringLiteral("OperationEscape"), Qt::FindDirectChildrenOnly);
        return escape ? escape->key() : QKeySequence();
    };
    {
        // Long work: the window shows while it lasts, and not behind the question after it.
        ProgressSlot slot;
        ASSERT_TRUE(slot.ok());
        TForm2& window = slot.window();
        window.Prepare(QStringLiteral("Удаление файлов или каталогов:"), OperationClip::DeleteFile);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(escapeKey(), QKeySequence(Qt::Key_Escape));
        std::atomic<bool> seen{false};
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] { seen = seen || window.isVisible(); });
        poll.start(5);
        const bool ran = RunOffWindowThread(slot.operation(), [&](const std::atomic<bool>&) {
            for (int i = 0; i < 4000 && !seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        poll.stop();
        EXPECT_TRUE(ran);
        EXPECT_TRUE(seen) << "the window shows while the work before the question lasts";
        VisibilityAtQuestion answers(window);
        ScopedAnswerer scoped(&answers);
        EXPECT_FALSE(slot.operation().Ask(QStringLiteral("Удалить?")));
        EXPECT_EQ(answers.shown, std::vector<bool>{false});
        slot.operation().Ui().End();
        EXPECT_EQ(escapeKey(), QKeySequence());
    }
    {
        // Esc before anything showed stops the work; the window never appeared.
        ProgressSlot slot;
        ASSERT_TRUE(slot.ok());
        TForm2& window = slot.window();
        window.Prepare(QStringLiteral("Удаление файлов или каталогов:"), OperationClip::DeleteFile);
        QTimer::singleShot(0, &main, [&main] { QTest::keyClick(&main, Qt::Key_Escape); });
        bool stopped = false;
        const bool ran = RunOffWindowThread(slot.operation(), [&](const std::atomic<bool>& stop) {
            for (int i = 0; i < 4000 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stopped = stop;
        });
        EXPECT_FALSE(ran);
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(slot.operation().Cancelled);
    }
    // A window that was prepared and never begun leaves Esc to the panels once it is gone.
    EXPECT_EQ(escapeKey(), QKeySequence());
}

}  // namespace
}  // namespace operation_ui_test
