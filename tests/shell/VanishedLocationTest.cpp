// A panel whose location goes away under it: a folder removed from outside (with its parents), a
// refresh that finds the folder gone, and an FTP location whose server is no longer there. The
// panel says so once and stands on the nearest place that exists, with its parent row, and the
// keys go on working there.
#include "kit/Questions.h"
#include "platform/Paths.h"
#include "shell/FolderMonitor.h"
#include "shell/Navigation.h"
#include "shell/OperationsHost.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace vanished_location_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

QString Dir(const fs::path& p) { return QString::fromStdString(p.string()) + '/'; }

QString Focused(TForm1& form, int panel) {
    const QModelIndex cur = form.ListOf(panel)->currentIndex();
    return cur.isValid() ? form.ListOf(panel)->Model()->Row(cur.row()).Name() : QString();
}

// Runs the event loop until `done` holds (the folder monitor's notice comes through it).
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) QTest::qWait(10);
    return done();
}

class VanishedLocation : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
        form = std::make_unique<TForm1>();
        InstallFileCommands(*form);
        InstallMainMenu(*form);
        form->show();
        QApplication::setActiveWindow(form.get());
    }
    void TearDown() override {
        form.reset();
        qunsetenv("VEXLO_HOME");
    }
    void Open(const fs::path& left, const fs::path& right) {
        form->FormShow({"vexlo", QString::fromStdString(left.string()), QString::fromStdString(right.string())});
    }
    TPanelView* Left() const { return form->ListView1; }
    QString FirstRow(int panel) const {
        const TPanelModel* m = form->ListOf(panel)->Model();
        return m->rowCount() > 0 ? m->Row(0).Name() : QString();
    }
    int Messages(const ScriptedAnswerer& a) const {
        int n = 0;
        for (const QuestionRequest& q : a.Asked()) n += q.text == QStringLiteral("Каталог недоступен.");
        return n;
    }

    TempDir home, data;
    std::unique_ptr<TForm1> form;
};

}  // namespace

// The folder and two of its parents removed at once: the monitor's notice takes the panel to the
// nearest folder that is still there, with its parent row; Backspace goes on from there.
TEST_F(VanishedLocation, FolderRemovedWithItsParentsMovesToTheNearestExistingOne) {
    fs::create_directories(data / "keep/a/b/c");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    Open(data / "keep/a/b/c", data.path());
    ASSERT_EQ(LeftPath(), Dir(data / "keep/a/b/c"));
    Left()->setFocus();
    fs::remove_all(data / "keep/a");
    ASSERT_TRUE(WaitUntil([&] { return LeftPath() == Dir(data / "keep") && !RefreshBusy; })) << LeftPath().toStdString();
    EXPECT_EQ(Messages(answers), 1);
    EXPECT_EQ(FirstRow(1), QStringLiteral(".."));
    EXPECT_EQ(Left()->Model()->rowCount(), 1);
    EXPECT_TRUE(form->Panel(1).monitor->Active());

    QTest::keyClick(Left(), Qt::Key_Backspace);
    EXPECT_EQ(LeftPath(), Dir(data.path()));
    EXPECT_EQ(Focused(*form, 1), QStringLiteral("keep"));
}

// Both panels on one folder that goes away: each says so and each ends on the parent, the second
// one even though its notice came while the first one's message was on screen.
TEST_F(VanishedLocation, BothPanelsOnTheRemovedFolderBothMoveUp) {
    fs::create_directories(data / "shared/inner");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    Open(data / "shared/inner", data / "shared/inner");
    fs::remove_all(data / "shared");
    ASSERT_TRUE(WaitUntil([&] {
        return LeftPath() == Dir(data.path()) && RightPath() == Dir(data.path()) && !RefreshBusy;
    })) << LeftPath().toStdString() << " " << RightPath().toStdString();
    EXPECT_EQ(Messages(answers), 2);
    for (int panel = 1; panel <= 2; ++panel) {
        EXPECT_EQ(FirstRow(panel), QStringLiteral("..")) << panel;
        EXPECT_EQ(form->ListOf(panel)->Model()->rowCount(), 1) << panel;
    }
}

// A refresh that finds the folder gone (no notice came: the monitor was off) does the same, and a
// panel that was left without rows still goes up with Backspace.
TEST_F(VanishedLocation, RefreshFindingTheFolderGoneMovesToTheNearestExistingOne) {
    fs::create_directories(data / "x/y/z");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    Open(data / "x/y/z", data.path());
    form->Panel(1).monitor->SetActive(false);
    fs::remove_all(data / "x/y");
    Left()->setFocus();
    QTest::keyClick(Left(), Qt::Key_F1, Qt::ControlModifier);  // "&Обновить"
    EXPECT_EQ(LeftPath(), Dir(data / "x"));
    EXPECT_EQ(Messages(answers), 1);
    EXPECT_EQ(FirstRow(1), QStringLiteral(".."));

    // Without rows (as a failed read leaves a panel) Backspace is not stranded.
    Left()->Model()->Clear();
    QTest::keyClick(Left(), Qt::Key_Backspace);
    EXPECT_EQ(LeftPath(), Dir(data.path()));
    EXPECT_EQ(Focused(*form, 1), QStringLiteral("x"));
}

// An FTP location that cannot be read any more (its connection lost): back to the folder the panel
// showed before, or the nearest existing parent of it, or the home folder when it showed none.
TEST_F(VanishedLocation, LostServerGoesBackToTheFolderShownBefore) {
    fs::create_directories(data / "local/sub");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    Open(data / "local/sub", data.path());
    const QString server = QStringLiteral("ftp://127.0.0.1:1");
    struct Case {
        std::function<void()> before;
        QString expected;
        const char* why;
    } cases[] = {
        {[] {}, Dir(data / "local/sub"), "the folder shown before"},
        {[&] { fs::remove_all(data / "local/sub"); }, Dir(data / "local"), "that folder is gone"},
        {[&] { form->Panel(1).lastFolder.clear(); }, QString::fromStdString(vexlo::platform::HomeFolder()),
         "no folder shown before"},
    };
    for (const Case& c : cases) {
        c.before();
        const int asked = Messages(answers);
        // The panel stands on the server (as a connection made from the drive box leaves it).
        form->Panel(1).path = server;
        form->Panel(1).arcDir = QStringLiteral("/pub/");
        form->LocationUnavailable(1);
        EXPECT_EQ(LeftPath(), c.expected) << c.why;
        EXPECT_TRUE(form->Panel(1).arcDir.isEmpty()) << c.why;
        EXPECT_EQ(Messages(answers), asked + 1) << c.why;
        EXPECT_GT(Left()->Model()->rowCount(), 0) << c.why;
        // The same through a read that fails.
        form->Panel(1).path = server;
        form->RefreshPanel(Left());
        EXPECT_EQ(LeftPath(), c.expected) << c.why;
    }
}

// The right panel's folder goes away while the left one's folder changes too: "Каталог
// недоступен." for the right panel, and while that message is on screen the left panel goes on
// following its own folder (a removed file leaves its rows, a new one comes), and after it too.
TEST_F(VanishedLocation, MessageOfOnePanelDoesNotStopTheOtherFollowingItsFolder) {
    const fs::path x = data / "x", y = data / "y";
    fs::create_directories(x);
    fs::create_directories(y / "inner");
    vexlo::test::WriteFile(x / "big.bin", std::string(4096, 'b'));
    // Answers as the person would after looking at the panels while the message is on screen.
    class LookingAnswerer : public ScriptedAnswerer {
    public:
        QuestionReply Answer(const QuestionRequest& request) override {
            QuestionReply reply = ScriptedAnswerer::Answer(request);
            if (request.text == QStringLiteral("Каталог недоступен.") && whileShown) std::exchange(whileShown, {})();
            return reply;
        }
        std::function<void()> whileShown;
    } answers;
    ScopedAnswerer scope(&answers);
    Open(x, y / "inner");
    const auto listed = [&](const char* name) { return Left()->Model()->FindCaption(QString::fromUtf8(name)) >= 0; };
    ASSERT_TRUE(listed("big.bin"));
    bool followed = false;
    answers.whileShown = [&] {
        vexlo::test::WriteFile(x / "made-while-shown", "m");
        followed = WaitUntil([&] { return listed("made-while-shown") && !listed("big.bin"); }, 5000);
    };
    fs::remove_all(y);
    fs::remove(x / "big.bin");
    ASSERT_TRUE(WaitUntil([&] { return RightPath() == Dir(data.path()) && !RefreshBusy; })) << RightPath().toStdString();
    EXPECT_EQ(Messages(answers), 1);
    EXPECT_TRUE(followed);
    EXPECT_FALSE(listed("big.bin"));
    vexlo::test::WriteFile(x / "made-after", "a");
    EXPECT_TRUE(WaitUntil([&] { return listed("made-after"); }));
    EXPECT_TRUE(form->Panel(1).monitor->Active());
    EXPECT_TRUE(form->Panel(2).monitor->Active());
}

}  // namespace
}  // namespace vanished_location_test
