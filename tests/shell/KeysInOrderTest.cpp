// Keys typed while an operation runs act where they were typed and in the order typed: in the
// panel that has the keys (Esc still stops the operation).
#include "kit/Questions.h"
#include "operations/ProgressForms.h"
#include "operations/VexloProgress.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "tests/operations/OperationsTestUtil.h"
#include "WindowHome.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace vexlo::ui;
using vexlo::test::FaultyIO;
namespace fs = std::filesystem;

namespace {

bool NoOperationRuns() {
    for (const auto& w : ProgressForms)
        if (w) return false;
    return true;
}

class KeysInOrder : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        fs::create_directories(data / "left" / "big");
        for (const char* n : {"f1", "f2", "f3"}) vexlo::test::WriteFile(data / "left" / "big" / n, content);
        for (const char* n : {"a.txt", "b.txt", "c.log"}) vexlo::test::WriteFile(data / "left" / n, n);
    }
    // The left panel has the keys, on `row`.
    static void KeysOn(TForm1& form, const QString& row) {
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        form.FocusItemByCaption(row, form.ListView1);
    }
    // A key typed now, wherever the keyboard is.
    static void TypeHere(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* to = QApplication::focusWidget();
        ASSERT_NE(to, nullptr);
        QTest::keyClick(to, key, mods);
    }
    bool CopiedWhole(const char* name) const {
        return vexlo::test::ReadFile(data / "right" / "big" / name) == content;
    }
    const std::string content = vexlo::test::RandomBytes(200000);
};

}  // namespace

// F5 on "big", then, while it copies, Down and F8 as typed: the keys stay in the panel, Down moves
// the cursor and F8 asks about the row Down reached (the running copy's folder is not touched).
TEST_F(KeysInOrder, KeysTypedDuringACopyActInThePanelInOrder) {
    ScriptedAnswerer answers;
    answers.Push(2);  // the delete question: "&Нет"
    ScopedAnswerer scope(&answers);
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("big"));
    QWidget* keysDuringCopy = nullptr;
    FaultyIO io;
    io.onWrite = [&] {
        if (keysDuringCopy) return;
        keysDuringCopy = QApplication::focusWidget();
        TypeHere(Qt::Key_Down);
        TypeHere(Qt::Key_F8);
    };
    {
        ScopedIO scopedIO(&io);
        QTest::keyClick(form.ListView1, Qt::Key_F5);
    }
    EXPECT_EQ(keysDuringCopy, form.ListView1);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("/a.txt"))) << answers.Asked()[0].text.toStdString();
    for (const char* n : {"f1", "f2", "f3"}) EXPECT_TRUE(CopiedWhole(n)) << n;
    EXPECT_TRUE(fs::exists(data / "left" / "a.txt"));
}

// Esc typed in the panel while the copy runs stops the copy.
TEST_F(KeysInOrder, EscInThePanelStopsTheRunningCopy) {
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("big"));
    bool typed = false;
    FaultyIO io;
    io.onWrite = [&] {
        if (typed) return;
        typed = true;
        TypeHere(Qt::Key_Escape);
    };
    {
        ScopedIO scopedIO(&io);
        QTest::keyClick(form.ListView1, Qt::Key_F5);
    }
    ASSERT_TRUE(typed);
    EXPECT_FALSE(CopiedWhole("f3"));
    EXPECT_TRUE(NoOperationRuns());
}

