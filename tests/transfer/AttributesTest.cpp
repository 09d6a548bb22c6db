// The attributes dialog (Ctrl+A) in a real window: what it shows, that it changes only the write
// bits and the times (`stat -c '%a %X %Y'` before and after), that folders are walked without
// following symlinks, and that a bad date is said once and changes no time.
#include "TransferTestUtil.h"

#include "kit/Questions.h"
#include "operations/Attributes.h"
#include "shell/Marking.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

using namespace vexlo::ui;
using vexlo::test::DirText;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::TransferWindow;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::string StatLine(const fs::path& p) { return RunProgram({"stat", "-c", "%a %X %Y", p.string()}).out; }

int Mode(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

void SetTimes(const fs::path& p, int64_t access, int64_t modification) {
    struct timespec t[2] = {{access, 0}, {modification, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// Runs Ctrl+A in the left panel; `act` gets the dialog on screen.
void WithDialog(TransferWindow& w, const std::function<void(TForm4&)>& act) {
    bool shown = false;
    SetAttributesDialogHook([&](TForm4& d) {
        shown = true;
        act(d);
        if (d.isVisible()) d.reject();
    });
    QApplication::setActiveWindow(w.form.get());
    w.form->ListView1->setFocus();
    w.Key(1, Qt::Key_A, Qt::ControlModifier);
    SetAttributesDialogHook(nullptr);
    EXPECT_TRUE(shown);
}

}  // namespace

TEST(ParseAttrDateTime, AcceptsTheDialogsFormsAndRejectsTheRest) {
    struct Case {
        const char* text;
        bool ok;
        const char* same;  // parses to the same moment as this text
    } cases[] = {
        {"01.02.2003 04:05:06", true, "1.2.03 4.05.06"},
        {"1.2.2003", true, "01.02.2003 00:00:00"},
        {"29.02.2024 23:59", true, "29.02.2024 23:59:00"},
        {"31.12.2044 10:00:00", true, "31.12.44 10:00"},
        {"15.06.99", true, "15.06.1999"},
        {"31.02.2020", false, ""},
        {"2020-01-01", false, ""},
        {"01.01.2020 25:00", false, ""},
        {"", false, ""},
        {"01.01.2020 garbage", false, ""},
    };
    for (const Case& c : cases) {
        int64_t a = 0, b = 0;
        EXPECT_EQ(ParseAttrDateTime(QString::fromUtf8(c.text), a), c.ok) << c.text;
        if (!c.ok) continue;
        ASSERT_TRUE(ParseAttrDateTime(QString::fromUtf8(c.same), b)) << c.same;
        EXPECT_EQ(a, b) << c.text;
        EXPECT_EQ(AttrDateTimeText(a), QDateTime::fromSecsSinceEpoch(a).toString("dd.MM.yyyy hh:mm:ss"));
    }
}

TEST(AttributesDialog, ShowsTheFocusedItemAndChangesOnlyWriteBitsAndTimes) {
    TempDir root;
    const fs::path file = root / "script.sh";
    WriteFile(file, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(file.c_str(), 0754), 0);
    SetTimes(file, 1500000000, 1600000000);
    WriteFile(root / ".hidden", "h");
    TransferWindow w(DirText(root.path()), DirText(root.path()));

    w.Focus(1, ".hidden");
    WithDialog(w, [](TForm4& d) {
        EXPECT_TRUE(d.Hidden->isChecked());
        EXPECT_FALSE(d.Hidden->isEnabled());  // shown, never set
        EXPECT_FALSE(d.ReadOnly->isChecked());
        EXPECT_TRUE(d.Edit1->isReadOnly());  // creation time: shown only
    });

    const std::string before = StatLine(file);
    EXPECT_EQ(before, "754 1500000000 1600000000\n");
    w.Focus(1, "script.sh");
    int64_t modification = 0, access = 0;
    WithDialog(w, [&](TForm4& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Установка атрибутов:"));
        EXPECT_FALSE(d.ReadOnly->isChecked());
        EXPECT_FALSE(d.Hidden->isChecked());
        EXPECT_EQ(d.Edit3->text(), AttrDateTimeText(1600000000));
        EXPECT_EQ(d.Edit2->text(), AttrDateTimeText(1500000000).left(10));
        d.ReadOnly->setChecked(true);
        d.Edit3->selectAll();
        QTest::keyClicks(d.Edit3, "03.04.2021 10:20:30");
        ASSERT_TRUE(ParseAttrDateTime(d.Edit3->text(), modification));
        ASSERT_TRUE(ParseAttrDateTime(d.Edit2->text(), access));
        QTest::mouseClick(d.Ok, Qt::LeftButton);
    });
    // r-x r-x r--: the write bit went, execute and the group's and others' bits stayed.
    EXPECT_EQ(StatLine(file), "554 " + std::to_string(access) + " " + std::to_string(modification) + "\n");

    // Unchecked again: the write bit comes back as `chmod +w` gives it; the times stay untouched.
    WithDialog(w, [&](TForm4& d) {
        EXPECT_TRUE(d.ReadOnly->isChecked());
        d.ReadOnly->setChecked(false);
        QTest::mouseClick(d.Ok, Qt::LeftButton);
    });
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(Mode(file), int(0554 | (0222 & ~mask)));
    EXPECT_EQ(StatLine(file).substr(4), std::to_string(access) + " " + std::to_string(modification) + "\n");

    // Cancel changes nothing.
    const std::string now = StatLine(file);
    WithDialog(w, [](TForm4& d) {
        d.ReadOnly->setChecked(true);
        QTest::mouseClick(d.Button1, Qt::LeftButton);
    });
    EXPECT_EQ(StatLine(file), now);
}

TEST(AttributesDialog, FoldersAreWalkedWithoutFollowingLinksAndABadDateIsSaidOnce) {
    TempDir root, outside;
    fs::create_directories(root / "tree/sub");
    WriteFile(root / "tree/sub/inner.txt", "i");
    ASSERT_EQ(::chmod((root / "tree/sub/inner.txt").c_str(), 0640), 0);
    WriteFile(outside / "target.txt", "t");
    ASSERT_EQ(::chmod((outside / "target.txt").c_str(), 0666), 0);
    fs::create_symlink(outside / "target.txt", root / "tree/link");
    WriteFile(root / "one.txt", "1");
    WriteFile(root / "two.txt", "2");
    SetTimes(root / "one.txt", 1000000000, 1100000000);
    SetTimes(root / "two.txt", 1000000000, 1200000000);
    const int folderMode = Mode(root / "tree/sub");
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    SetMarkAnimationStepMs(1);

    w.Mark(1, "tree");
    w.Focus(1, "tree");
    WithDialog(w, [](TForm4& d) {
        d.ReadOnly->setChecked(true);
        QTest::mouseClick(d.Ok, Qt::LeftButton);
    });
    EXPECT_EQ(Mode(root / "tree/sub/inner.txt"), 0440);
    EXPECT_EQ(Mode(outside / "target.txt"), 0666);     // behind a symlink: untouched
    EXPECT_EQ(Mode(root / "tree/sub"), folderMode);     // folders keep their write bits
    w.Mark(1, "tree");  // unmark

    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    w.Mark(1, "one.txt");
    w.Mark(1, "two.txt");
    WithDialog(w, [](TForm4& d) {
        d.ReadOnly->setChecked(true);
        d.Edit3->selectAll();
        QTest::keyClicks(d.Edit3, "31.02.2020");
        QTest::mouseClick(d.Ok, Qt::LeftButton);
    });
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Неверно введены время или дата.Формат даты: (д)д.(м)м.(гг) (чч.мм.сс)"));
    EXPECT_EQ(StatLine(root / "one.txt").substr(4), "1000000000 1100000000\n");
    EXPECT_EQ(StatLine(root / "two.txt").substr(4), "1000000000 1200000000\n");
    EXPECT_EQ(Mode(root / "one.txt") & 0222, 0);  // the bits were still applied
    EXPECT_EQ(Mode(root / "two.txt") & 0222, 0);
}
