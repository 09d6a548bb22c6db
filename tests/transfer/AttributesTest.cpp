// The attributes dialog (Ctrl+A) in a real window: what it shows, that it changes only the write
// bits and the times (`stat -c '%a %X %Y'` before and after), that folders are walked without
// following symlinks, and that a bad date is said once and changes no time.
#include "TransferTestUtil.h"

#include "kit/Questions.h"
#include "operations/Attributes.h"
#include "shell/Marking.h"

#include "platform/SystemErrors.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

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
        QTest::mouseClick(d.Ok, Qt::LeftButton);
    });
    // r-x r-x r--: the write bit went, execute and the group's and others' bits stayed.
    // Only the modification time was changed: the access time keeps its own value.
    EXPECT_EQ(StatLine(file), "554 1500000000 " + std::to_string(modification) + "\n");
    access = 1500000000;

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

namespace {

// `stat` itself: mode, access and modification times to the nanosecond.
std::string FullStat(const fs::path& p) { return RunProgram({"stat", "-c", "%a %x %y", p.string()}).out; }

void SetTimesNs(const fs::path& p, struct timespec access, struct timespec modification) {
    struct timespec t[2] = {access, modification};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

QString LabelText(TForm4& d, const char* name) {
    auto* label = d.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no label %1>").arg(QString::fromLatin1(name));
}

}  // namespace

// Ctrl+A on a folder with sub-folders, "Read only", OK; while the walk is held after the folder was
// read, every sub-folder is renamed away and a link to a folder beside it put in its place, and a
// file of the folder likewise. Nothing outside the chosen folder changes, and what was not changed
// is said.
TEST(AttributesDialog, NamesSwappedForLinksWhileTheWalkIsHeldAreNeverFollowed) {
    TempDir root;
    constexpr int kSubs = 4;
    fs::create_directories(root / "victim");
    for (int n = 1; n <= kSubs; ++n) fs::create_directories(root / ("top/sub" + std::to_string(n)));
    for (int n = 1; n <= kSubs; ++n)
        for (int f = 1; f <= 3; ++f) WriteFile(root / ("top/sub" + std::to_string(n) + "/f" + std::to_string(f)), "x");
    WriteFile(root / "top/g", "g");
    for (int f = 1; f <= 3; ++f) WriteFile(root / ("victim/f" + std::to_string(f)), "v");
    WriteFile(root / "victim/g", "v");
    for (const auto& e : fs::recursive_directory_iterator(root.path()))
        if (e.is_regular_file()) ASSERT_EQ(::chmod(e.path().c_str(), 0644), 0);
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    w.Focus(1, "top");

    int held = 0;
    SetAttributesWalkHook([&](const std::string& path) {
        if (path != (root / "top").string()) return;
        ++held;
        for (int n = 1; n <= kSubs; ++n) {
            const fs::path sub = root / ("top/sub" + std::to_string(n));
            fs::rename(sub, root / ("away" + std::to_string(n)));
            fs::create_directory_symlink(root / "victim", sub);
        }
        fs::rename(root / "top/g", root / "away-g");
        fs::create_symlink(root / "victim/g", root / "top/g");
    });
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    std::map<std::string, std::string> victimBefore;
    for (const char* name : {"f1", "f2", "f3", "g"}) victimBefore[name] = FullStat(root / "victim" / name);
    WithDialog(w, [](TForm4& d) {
        d.ReadOnly->setChecked(true);
        d.Edit3->setFocus();
        d.Edit3->selectAll();
        QTest::keyClicks(d.Edit3, "03.04.2021 10:20:30");
        QTest::mouseClick(d.Ok, Qt::LeftButton);
    });
    SetAttributesWalkHook(nullptr);
    ASSERT_EQ(held, 1);

    // Neither the modes nor the times of the folder beside it.
    for (const char* name : {"f1", "f2", "f3", "g"}) EXPECT_EQ(FullStat(root / "victim" / name), victimBefore[name]) << name;
    // The folders renamed away are no longer in the chosen folder: untouched too.
    for (int n = 1; n <= kSubs; ++n) EXPECT_EQ(Mode(root / ("away" + std::to_string(n)) / "f1"), 0644);
    EXPECT_EQ(Mode(root / "away-g"), 0644);
    // Said: each name that no longer named what was listed.
    ASSERT_EQ(answers.Asked().size(), 1u);
    const QString said = answers.Asked()[0].text;
    for (int n = 1; n <= kSubs; ++n) EXPECT_TRUE(said.contains(QStringLiteral("top/sub%1").arg(n))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("top/g"))) << said.toStdString();
}

// As an ordinary user, clearing "Read only" on another user's file (0644: the owner may write it,
// this user may not) cannot take effect: it is said with its reason, and nothing changes.
TEST(AttributesDialog, AChangeThatCannotTakeEffectIsSaidWithItsReason) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file another user cannot change";
    TempDir root;
    WriteFile(root / "owned.txt", "root's");
    ASSERT_EQ(::chmod((root / "owned.txt").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    w.Focus(1, "owned.txt");
    const std::string before = FullStat(root / "owned.txt");

    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    ASSERT_EQ(::setegid(65534), 0);
    ASSERT_EQ(::seteuid(65534), 0);
    bool shownReadOnly = false;
    WithDialog(w, [&](TForm4& d) {
        shownReadOnly = d.ReadOnly->isChecked();
        d.ReadOnly->setChecked(false);
        QTest::mouseClick(d.Ok, Qt::LeftButton);
    });
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);

    EXPECT_TRUE(shownReadOnly);
    EXPECT_EQ(FullStat(root / "owned.txt"), before);
    ASSERT_EQ(answers.Asked().size(), 1u);
    const QString said = answers.Asked()[0].text;
    EXPECT_TRUE(said.contains(QStringLiteral("owned.txt"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromStdString(vexlo::platform::SystemErrorText(EPERM)))) << said.toStdString();
}

// Two marked files and the cursor on a third: the box names the marked ones and shows their
// dates; a change of the modification time alone writes that field alone, on the marked files
// alone: their access times and modes stay to the nanosecond, the cursor's file stays whole.
TEST(AttributesDialog, MarkedFilesAreNamedAndOnlyTheChangedFieldIsWritten) {
    TempDir root;
    for (const char* name : {"f1", "f2", "f3"}) WriteFile(root / name, name);
    ASSERT_EQ(::chmod((root / "f1").c_str(), 0444), 0);  // read-only, f2 not: the box is left as it is shown
    ASSERT_EQ(::chmod((root / "f2").c_str(), 0644), 0);
    // Access times ahead of now: reading the files while the panel lists them leaves them as they are.
    const time_t now = ::time(nullptr);
    SetTimesNs(root / "f1", {now + 2 * 86400, 111111111}, {1600000000, 123456789});
    SetTimesNs(root / "f2", {now + 4 * 86400, 222222222}, {1600000000, 987654321});
    SetTimesNs(root / "f3", {now + 3 * 86400, 333333333}, {1410000000, 444444444});
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    SetMarkAnimationStepMs(1);
    w.Mark(1, "f1");
    w.Mark(1, "f2");
    w.Focus(1, "f3");
    const std::string f1 = FullStat(root / "f1"), f2 = FullStat(root / "f2"), f3 = FullStat(root / "f3");

    int64_t modification = 0;
    WithDialog(w, [&](TForm4& d) {
        EXPECT_EQ(LabelText(d, "ItemsCaption"), QStringLiteral("Отмечено: 2"));
        EXPECT_EQ(LabelText(d, "ItemNames"), QStringLiteral("f1, f2"));
        EXPECT_EQ(d.Edit3->text(), AttrDateTimeText(1600000000));  // theirs, not the cursor's
        EXPECT_EQ(d.Edit2->text(), QString());                        // their access dates differ
        EXPECT_EQ(d.ReadOnly->checkState(), Qt::PartiallyChecked);
        d.Edit3->setFocus();
        d.Edit3->selectAll();
        QTest::keyClicks(d.Edit3, "03.04.2021 10:20:30");
        ASSERT_TRUE(ParseAttrDateTime(d.Edit3->text(), modification));
        QTest::keyClick(d.Edit3, Qt::Key_Return);
    });
    const std::string newTime = RunProgram({"date", "-d", "@" + std::to_string(modification), "+%Y-%m-%d %H:%M:%S.000000000 %z"}).out;
    auto withModification = [&](const std::string& line) {
        // "%a %x %y": mode, access (3 words), modification (3 words)
        std::istringstream in(line);
        std::string mode, ad, at, az;
        in >> mode >> ad >> at >> az;
        return mode + " " + ad + " " + at + " " + az + " " + newTime;
    };
    EXPECT_EQ(FullStat(root / "f1"), withModification(f1));
    EXPECT_EQ(FullStat(root / "f2"), withModification(f2));
    EXPECT_EQ(FullStat(root / "f3"), f3);

    // One file: its own access time is kept to the nanosecond when only the modification changes.
    for (const char* name : {"f1", "f2"}) {
        w.Focus(1, name);
        w.Key(1, Qt::Key_Insert);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.Marked(1, name); }, 5000));
    }
    w.Focus(1, "f3");
    WithDialog(w, [&](TForm4& d) {
        EXPECT_EQ(LabelText(d, "ItemNames"), QStringLiteral("f3"));
        EXPECT_EQ(d.Edit3->text(), AttrDateTimeText(1410000000));
        d.Edit3->setFocus();
        d.Edit3->selectAll();
        QTest::keyClicks(d.Edit3, "03.04.2021 10:20:30");
        QTest::keyClick(d.Edit3, Qt::Key_Return);
    });
    EXPECT_EQ(FullStat(root / "f3"), withModification(f3));

    // The access date alone: the file keeps its own time of day (to the nanosecond) and its
    // modification time.
    const std::string before = FullStat(root / "f3");
    WithDialog(w, [&](TForm4& d) {
        d.Edit2->setFocus();
        d.Edit2->selectAll();
        QTest::keyClicks(d.Edit2, "05.06.2022");
        QTest::keyClick(d.Edit2, Qt::Key_Return);
    });
    auto words = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> out;
        for (std::string word; in >> word;) out.push_back(word);
        return out;
    };
    const std::vector<std::string> was = words(before), now3 = words(FullStat(root / "f3"));
    ASSERT_EQ(now3.size(), 7u);
    EXPECT_EQ(now3[0], was[0]);
    EXPECT_EQ(now3[1], "2022-06-05");
    EXPECT_EQ(now3[2], was[2]);
    EXPECT_EQ(std::vector<std::string>(now3.begin() + 4, now3.end()), std::vector<std::string>(was.begin() + 4, was.end()));
}

// A folder keeps its own bits and times: a chosen folder with no file below it changes nothing,
// and that is said; a folder with a file below it is changed without a word.
TEST(AttributesDialog, AChosenFolderWithoutFilesIsSaidUnchanged) {
    TempDir root;
    fs::create_directories(root / "empty/inner");
    fs::create_directories(root / "links");
    fs::create_directories(root / "full");
    fs::create_symlink(root / "full/f", root / "links/link");
    WriteFile(root / "full/f", "f");
    ASSERT_EQ(::chmod((root / "full/f").c_str(), 0644), 0);
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    SetMarkAnimationStepMs(1);
    for (const char* name : {"empty", "links", "full"}) w.Mark(1, name);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    WithDialog(w, [](TForm4& d) {
        EXPECT_EQ(LabelText(d, "ItemsCaption"), QStringLiteral("Отмечено: 3"));
        d.ReadOnly->setChecked(true);
        QTest::mouseClick(d.Ok, Qt::LeftButton);
    });
    EXPECT_EQ(Mode(root / "full/f"), 0444);
    ASSERT_EQ(answers.Asked().size(), 1u);
    const QString line = QStringLiteral("В каталоге %1 нет файлов: ничего не изменено (у каталогов права и даты не меняются).");
    EXPECT_EQ(answers.Asked()[0].text, line.arg(vexlo::test::Q(root / "empty")) + QLatin1Char('\n') + line.arg(vexlo::test::Q(root / "links")));
}
