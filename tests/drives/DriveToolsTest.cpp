// The drive tools in a real main window: virtual drives in the drive boxes (also after a restart),
// floppy images read and written through the "&Диск" menu against FAT images standing in for the
// disk, and the drive editor opened with Ctrl+R.
#include "kit/Questions.h"
#include "platform/DiskTools.h"
#include "platform/DriveTable.h"
#include "shell/DriveBox.h"
#include "shell/DriveEditor.h"
#include "shell/DriveTools.h"
#include "shell/OperationsHost.h"
#include "shell/PanelRows.h"
#include "shell/PanelThreads.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/DropDownLists.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace drive_tools_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }
// Panel paths carry a trailing slash, so a folder is compared with Panel(n).path in this form:
// /tmp/a becomes /tmp/a/.
QString DirText(const fs::path& p) { return Q(p) + QLatin1Char('/'); }

// A main window as the program builds it, on a given settings folder.
class Window {
public:
    // VEXLO_HOME is set before the form is built, so the window starts on that settings folder.
    // Close does not unset it, so a DriveTable() made later in the same test opens the same
    // settings. FormShow receives its arguments in command-line order: program name, left folder,
    // right folder.
    Window(const fs::path& home, const fs::path& left, const fs::path& right) {
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.string()));
        form = std::make_unique<TForm1>();
        InstallFileCommands(*form);
        InstallMainMenu(*form);
        form->resize(1000, 600);
        form->show();
        form->FormShow({"vexlo", Q(left), Q(right)});
        // The tests send real key clicks and move the focus, so the window is made active before
        // the constructor returns.
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
    }
    ~Window() { Close(); }
    // May be called more than once: after the first call form is null and the rest is skipped. The
    // destructor relies on this.
    void Close() {
        if (!form) return;
        // The passes of panels 1 and 2 are stopped while the form still exists; close and reset
        // come after them.
        StopIconPass(1);
        StopIconPass(2);
        form->close();
        form.reset();
    }
    // Makes a panel the active one, which decides where the menu commands work. ListViewEnter is
    // called directly as well as moving the focus, so the switch does not hang on the focus event
    // alone. An empty caption leaves the cursor where it is.
    void Focus(int panel, const QString& caption) {
        form->ListOf(panel)->setFocus(Qt::OtherFocusReason);
        form->ListViewEnter(panel);
        if (!caption.isEmpty()) form->FocusItemByCaption(caption, form->ListOf(panel));
    }
    // Triggers a menu command by its item name. The command runs inside trigger(), so replies must
    // be pushed before Run, and the questions can be read from the answerer as soon as it returns.
    // A missing item ends only Run, not the test that called it.
    void Run(const char* item) {
        QAction* a = MenuAction(*form, QString::fromLatin1(item));
        ASSERT_NE(a, nullptr) << item;
        a->trigger();
    }
    // The rows of a panel's open drive list, opened with its key (Alt+F1 / Alt+F2), read once the
    // list is on the screen and closed again as a person does it: the list gone from the screen
    // and the main window holding the keys again before anything else is typed.
    QStringList DriveRows(int panel) {
        TDriveBox* box = panel == 2 ? form->DriveBox2 : form->DriveBox1;
        form->ListOf(panel)->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(form->ListOf(panel), panel == 2 ? Qt::Key_F2 : Qt::Key_F1, Qt::AltModifier);
        // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
        EXPECT_TRUE(vexlo::test::WaitListShown(box)) << "the drive list did not open";
        QStringList rows;
        // Rows are copied in box order, so an index found in the result is also the index in the
        // box. The restart test passes such an index to activated().
        for (int i = 0; i < box->count(); ++i) rows << box->itemText(i);
        box->SetDroppedDown(false);
        EXPECT_TRUE(vexlo::test::WaitListClosed(box)) << "the drive list did not close";
        return rows;
    }
    // Owned here; null once Close has run.
    std::unique_ptr<TForm1> form;
};

// Sets an environment variable for the length of a scope. The destructor unsets it and does not
// bring back an earlier value. The tests declare it before the Window, so by reverse destruction
// the variable outlasts the window that uses it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value) : name_(name) { qputenv(name, value.toUtf8()); }
    ~ScopedEnv() { qunsetenv(name_); }

private:
    // The pointer is kept, not the text, so the name must outlive the object; the tests pass
    // string literals.
    const char* name_;
};

// A 1.44 MB FAT image holding the named files (each with its name as content).
void FatImage(const fs::path& image, const std::vector<std::string>& files, const char* kb = "1440") {
    // With -C mkfs.vfat creates the file itself and takes its size in units of 1024 bytes: 1440
    // gives 1474560 bytes, 720 gives 737280.
    ASSERT_EQ(RunProgram({"mkfs.vfat", "-C", image.string(), kb}).exitCode, 0);
    for (const std::string& f : files) {
        // The source file lies beside the image under a prefixed name and is removed after the
        // copy, so it does not stay behind as an extra file in a folder that a panel will show.
        const fs::path src = image.parent_path() / ("src-" + f);
        WriteFile(src, f + "\n");
        ASSERT_EQ(RunProgram({"mcopy", "-i", image.string(), src.string(), "::" + f}).exitCode, 0);
        fs::remove(src);
    }
}

// mdir prints name and extension in separate columns, so callers search for "readme" and not for
// "readme.txt".
std::string Listing(const fs::path& image) { return RunProgram({"mdir", "-i", image.string(), "::"}).out; }

// cmp exits with 0 only for identical content. Files of different length, or a file that is
// missing, give false.
bool Same(const fs::path& a, const fs::path& b) { return RunProgram({"cmp", a.string(), b.string()}).exitCode == 0; }

}  // namespace

// Follows one letter through its life: made on panel 1, refused a second time, found again by a
// new window, opened from the box, removed from a sub-folder, and finally missing when removed
// once more. Each stage builds on the state the one before it left in the settings folder.
TEST(VirtualDrives, ShowInTheDriveBoxAndSurviveARestart) {
    TempDir home, project, other;
    fs::create_directories(project / "src");
    {
        // The inner block ends the first window before the file is read and the second window is
        // built, so what the second one shows can only have come from the settings folder.
        Window w(home.path(), project.path(), other.path());
        ScriptedAnswerer answers;
        // Holds the address of answers, so it is declared after it and destroyed before it.
        ScopedAnswerer scope(&answers);
        // A reply is a button number with an optional typed text. Button 1 accepts; the lower-case
        // letter typed here is listed as Q:.
        answers.Push(1, QStringLiteral("q:"));
        w.Focus(1, {});
        w.Run("VirtMenu");
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Введите имя создаваемого диска:"));
        EXPECT_EQ(answers.Asked()[0].input, QStringLiteral("x:"));
        EXPECT_TRUE(w.DriveRows(1).contains(QStringLiteral("Q: ") + Q(project.path()))) << w.DriveRows(1).join(" | ").toStdString();
        // The box's face names the letter while the panel shows its folder.
        EXPECT_EQ(w.form->DriveBox1->Caption(), QStringLiteral("Q: ") + Q(project.path()));
        // A letter that is taken is refused.
        answers.Push(1, QStringLiteral("Q:"));
        w.Focus(2, {});
        w.Run("VirtMenu");
        // Three entries by now: the name question of the first run, the name question of the
        // second, and the refusal at index 2.
        ASSERT_EQ(answers.Asked().size(), 3u);
        EXPECT_EQ(answers.Asked()[2].text, QStringLiteral("Не удалось создать виртуальный диск."));
    }
    // The file holds the letter without its colon and the folder without a trailing slash.
    EXPECT_NE(ReadFile(home / "VexloDrives.ini").find("Q=" + project.path().string()), std::string::npos);

    // A second start with the same settings folder: the drive is there and leads to its folder.
    Window again(home.path(), other.path(), other.path());
    const QStringList rows = again.DriveRows(2);
    const int q = int(rows.indexOf(QStringLiteral("Q: ") + Q(project.path())));
    ASSERT_GE(q, 0) << rows.join(" | ").toStdString();
    // Stands for a person picking that row; DriveRows closed the list without choosing anything.
    emit again.form->DriveBox2->activated(q);
    EXPECT_EQ(again.form->Panel(2).path, DirText(project.path()));

    // Removing it from a sub-folder of the drive: the drive of the active panel goes.
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    // Puts the panel one level below the drive's folder. The command has to find Q: from a path
    // inside its target, not only from the target itself.
    again.form->Panel(2).path = DirText(project / "src");
    again.form->RefreshPanel(again.form->ListOf(2));
    again.Focus(2, {});
    again.Run("DelVirtMenu");
    // Removal through the menu asks nothing, unlike removal in the drive editor.
    EXPECT_TRUE(answers.Asked().empty());
    EXPECT_FALSE(again.DriveRows(2).join("|").contains(QStringLiteral("Q: ")));
    // Nothing left to remove: says so.
    again.Run("DelVirtMenu");
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Не удалось удалить виртуальный диск."));
}

TEST(FloppyImages, ReadAndWriteThroughTheMenuAfterConfirmation) {
    VEXLO_REQUIRE_TOOL("mkfs.vfat");
    VEXLO_REQUIRE_TOOL("mdir");
    TempDir home, work, drive;
    const fs::path disk = drive / "fd0.img";
    FatImage(disk, {"readme.txt", "data.bin"});
    // Made before the window opens, and on the left panel's side, where the write command will
    // look for the focused file.
    FatImage(work / "new.img", {"fresh.txt"});
    ScopedEnv device("VEXLO_FLOPPY_DEVICE", Q(disk));
    Window w(home.path(), work.path(), drive.path());
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);

    // Read: the disk becomes A.ima in the active panel's folder.
    w.Focus(1, {});
    // No A.ima exists yet, so there is nothing to replace and no question is expected.
    w.Run("ISORMenu");
    EXPECT_TRUE(answers.Asked().empty());
    ASSERT_TRUE(fs::exists(work / "A.ima"));
    EXPECT_TRUE(Same(disk, work / "A.ima"));
    EXPECT_NE(Listing(work / "A.ima").find("readme"), std::string::npos);
    EXPECT_NE(Listing(work / "A.ima").find("data"), std::string::npos);
    EXPECT_GE(w.form->ListOf(1)->Model()->FindCaption(QStringLiteral("A.ima")), 0) << "the panel shows the new image";

    // Reading over an existing file asks; No keeps the file, Yes replaces it.
    WriteFile(work / "A.ima", "keep me");
    // Button 2 is No, button 1 is Yes.
    answers.Push(2);
    w.Run("ISORMenu");
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("A.ima"))) << answers.Asked()[0].text.toStdString();
    EXPECT_EQ(ReadFile(work / "A.ima"), "keep me");
    answers.Push(1);
    w.Run("ISORMenu");
    EXPECT_TRUE(Same(disk, work / "A.ima"));

    // Write: the focused file goes to the disk only after a confirmation naming the device.
    const std::string before = ReadFile(disk);
    w.form->RefreshPanel(w.form->ListOf(1));
    w.Focus(1, QStringLiteral("new.img"));
    answers.Push(2);
    w.Run("ISOWMenu");
    // Two questions came from reading over A.ima, answered No and then Yes; the third is the write
    // confirmation.
    ASSERT_EQ(answers.Asked().size(), 3u);
    EXPECT_EQ(answers.Asked()[2].kind, QuestionKind::YesNo);
    EXPECT_TRUE(answers.Asked()[2].text.contains(Q(disk))) << answers.Asked()[2].text.toStdString();
    EXPECT_TRUE(answers.Asked()[2].text.contains(QStringLiteral("new.img")));
    EXPECT_EQ(ReadFile(disk), before) << "No leaves the disk alone";
    answers.Push(1);
    w.Run("ISOWMenu");
    EXPECT_TRUE(Same(disk, work / "new.img"));
    const std::string listing = Listing(disk);
    EXPECT_NE(listing.find("fresh"), std::string::npos) << listing;
    // The image replaces the whole file system and is not copied into it, so the files that were
    // on the disk are gone.
    EXPECT_EQ(listing.find("readme"), std::string::npos) << listing;

    // An image of another size is refused before anything is asked.
    FatImage(work / "small.img", {}, "720");
    // small.img was created after the panel last read the folder. Without the refresh Focus would
    // not find its row and the command would work on another file.
    w.form->RefreshPanel(w.form->ListOf(1));
    w.Focus(1, QStringLiteral("small.img"));
    // Exactly one new entry, and of kind ErrorMessage, shows that the size was checked before any
    // confirmation: 737280 bytes against a disk of 1474560.
    const size_t asked = answers.Asked().size();
    w.Run("ISOWMenu");
    ASSERT_EQ(answers.Asked().size(), asked + 1);
    EXPECT_EQ(answers.Asked().back().kind, QuestionKind::ErrorMessage);
    EXPECT_TRUE(answers.Asked().back().text.contains(QStringLiteral("Размер образа"))) << answers.Asked().back().text.toStdString();
    EXPECT_TRUE(Same(disk, work / "new.img"));
}

// Reading from and writing to a device too large for a floppy must both stop with a message. The
// device size alone is the reason, since the image has the right size.
TEST(FloppyImages, AUsbSizedDeviceIsRefused) {
    TempDir home, work, drive;
    const fs::path stick = drive / "usb.img";
    // truncate makes a file of 67108864 bytes that reads as zeros, about 45 times the size of a
    // 1.44 MB floppy. The zeros also serve the last check.
    ASSERT_EQ(RunProgram({"truncate", "-s", "64M", stick.string()}).exitCode, 0);
    // Filled with a non-zero byte, so a write that went through would differ from the zeros on the
    // stick.
    WriteFile(work / "image.ima", std::string(1474560, 'Z'));
    ScopedEnv device("VEXLO_FLOPPY_DEVICE", Q(stick));
    Window w(home.path(), work.path(), drive.path());
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    w.Focus(1, {});
    w.Run("ISORMenu");
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("не дискета"))) << answers.Asked()[0].text.toStdString();
    EXPECT_FALSE(fs::exists(work / "A.ima"));
    answers.Push(1);  // would confirm, but no question may come
    w.Focus(1, QStringLiteral("image.ima"));
    w.Run("ISOWMenu");
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[1].kind, QuestionKind::ErrorMessage);
    // Compares only the first 1474560 bytes, the stretch that writing this image would have
    // covered.
    EXPECT_EQ(RunProgram({"cmp", "-n", "1474560", stick.string(), "/dev/zero"}).exitCode, 0) << "the stick is untouched";
}

TEST(DriveEditor, CtrlROpensTheEditorWhichListsAndChangesLetters) {
    TempDir home, project, other;
    {
        // The letter is stored before any window exists, so the variable that Window would set is
        // needed here already. Window then sets it to the same folder again.
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
        ASSERT_TRUE(vexlo::platform::DriveTable().Assign('P', project.path().string()));
    }
    Window w(home.path(), project.path(), other.path());
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    // Filled by the hook while the editor is open and checked after it has closed. An ASSERT
    // inside the hook would return before the closing key and leave the modal editor waiting.
    struct Seen {
        QString title;
        QStringList rows;
        QStringList afterChange;
        QStringList afterDelete;
        QSize size;
        QStringList buttonsClipped;
        QString balloon;
        bool modal = false;
    } seen;
    int shown = 0;
    // Gives each row as "letter=target", for example "P:=/tmp/a"; a volume without a letter begins
    // with "=". Plain text stays valid after the editor rebuilds its list.
    auto rowsOf = [](QTreeWidget* list) {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(0) + QLatin1Char('=') + list->topLevelItem(i)->text(1);
        return out;
    };
    // Has to be set before Ctrl+R, because the key click does not return while the modal editor is
    // open. The hook therefore plays the whole session and must end by closing the editor.
    TForm13::SetShownHook([&](TForm13* editor) {
        ++shown;
        seen.title = editor->windowTitle();
        seen.modal = editor->isModal();
        seen.size = editor->size();
        seen.rows = rowsOf(editor->ListView1);
        // A button narrower than its size hint has no room for its whole caption.
        for (QPushButton* b : editor->findChildren<QPushButton*>())
            if (b->width() < b->sizeHint().width()) seen.buttonsClipped << b->text();
        // Check on a folder's letter says in one line why it does nothing.
        editor->ListView1->setCurrentItem(editor->ListView1->topLevelItem(0));
        QTest::mouseClick(editor->CheckButton, Qt::LeftButton);
        // back() on an empty vector is undefined, so an editor that said nothing leaves balloon
        // empty and the later check fails cleanly.
        if (!answers.Asked().empty()) seen.balloon = answers.Asked().back().text;
        // P: becomes R:.
        answers.Push(1, QStringLiteral("R:"));
        QTest::mouseClick(editor->NewButton, Qt::LeftButton);
        seen.afterChange = rowsOf(editor->ListView1);
        // Then R: is removed after the question.
        editor->ListView1->setCurrentItem(editor->ListView1->topLevelItem(0));
        // Answers the question whether to delete the letter; without this reply the removal would
        // not be confirmed.
        answers.Push(1);
        QTest::mouseClick(editor->DelButton, Qt::LeftButton);
        seen.afterDelete = rowsOf(editor->ListView1);
        QTest::keyClick(editor, Qt::Key_Escape);
    });
    w.form->ListView1->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w.form->ListView1, Qt::Key_R, Qt::ControlModifier);
    // The hook refers to local variables of this test, so it must be gone before they are.
    TForm13::SetShownHook({});
    // If the editor did not open, seen holds only defaults and the checks below would say nothing
    // useful.
    ASSERT_EQ(shown, 1);
    EXPECT_EQ(seen.title, QStringLiteral("Редактор дисков"));
    EXPECT_TRUE(seen.modal);
    EXPECT_GE(seen.size.width(), 425);
    EXPECT_GE(seen.size.height(), 370);
    EXPECT_TRUE(seen.buttonsClipped.isEmpty()) << seen.buttonsClipped.join(", ").toStdString();
    ASSERT_FALSE(seen.rows.isEmpty());
    // No mount table file is set in this test, so only the first row is relied on and nothing is
    // assumed about rows after it.
    EXPECT_EQ(seen.rows[0], QStringLiteral("P:=") + Q(project.path()));
    EXPECT_TRUE(seen.balloon.contains(QStringLiteral("виртуальный диск"))) << seen.balloon.toStdString();
    ASSERT_FALSE(seen.afterChange.isEmpty());
    EXPECT_EQ(seen.afterChange[0], QStringLiteral("R:=") + Q(project.path()));
    EXPECT_FALSE(seen.afterDelete.join("|").contains(Q(project.path())));
    // Reads the settings file through a new table, so the removal is known to be stored and not
    // just missing from the list.
    EXPECT_EQ(vexlo::platform::DriveTable().Letters().size(), 0u);
    // The questions asked: the check's line, the new letter (starting from the caption), the removal.
    bool askedLetter = false, askedRemoval = false;
    // Looks the questions up by text and not by position; the preset input P: shows that the
    // editor offers the current letter for editing.
    for (const QuestionRequest& q : answers.Asked()) {
        if (q.text == QStringLiteral("Введите новую букву диска:")) {
            askedLetter = true;
            EXPECT_EQ(q.input, QStringLiteral("P:"));
        }
        askedRemoval |= q.text == QStringLiteral("Вы уверены, что хотите удалить букву диска?");
    }
    EXPECT_TRUE(askedLetter);
    EXPECT_TRUE(askedRemoval);
}

// Looks up each tool by item name and checks its caption, its menu and that it can be used. In the
// captions "&" marks the access key, so moving it is a change this test notices.
TEST(DriveEditor, MenuCarriesTheDriveToolsInTheDiskMenu) {
    TempDir home, dir;
    Window w(home.path(), dir.path(), dir.path());
    const std::vector<TMenuItemInfo> items = MainMenuItems(*w.form);
    struct Row {
        const char* name;
        const char* caption;
    } rows[] = {
        {"EditDrive", "Редактор дисков"},
        {"VirtMenu", "&Создать виртуальный диск для текущего каталога"},
        {"DelVirtMenu", "&Удалить данный виртуальный диск"},
        {"ISORMenu", "Создать образ &дискеты"},
        {"ISOWMenu", "Записать о&браз на дискету"},
    };
    for (const Row& r : rows) {
        const auto it = std::find_if(items.begin(), items.end(), [&](const TMenuItemInfo& i) { return i.name == r.name; });
        // Must stop the test here, since the lines below dereference the iterator.
        ASSERT_NE(it, items.end()) << r.name;
        EXPECT_EQ(it->caption, QString::fromUtf8(r.caption));
        EXPECT_EQ(it->menu, QStringLiteral("&Диск"));
        EXPECT_TRUE(it->available) << r.name;
    }
}

TEST(FloppyImages, WaitNoticeShowsItsWholeLine) {
    for (const QString& text : {QStringLiteral("Создаётся образ дискеты..."), QStringLiteral("Записывается образ на дискету...")}) {
        TWaitNotice wait(nullptr, text);
        wait.show();
        // Lets the shown window handle its pending layout and resize events, so the label has its
        // final size when it is measured.
        QApplication::processEvents();
        EXPECT_EQ(wait.Label1->text(), text);
        EXPECT_TRUE(wait.Label1->font().bold());
        EXPECT_GE(wait.Label1->width(), wait.Label1->sizeHint().width()) << text.toStdString();
        EXPECT_GE(wait.Label1->height(), wait.Label1->sizeHint().height());
        // Writes a picture only when the variable names a file. Both passes of the loop use the
        // same name, so the second notice is the one that stays.
        if (const QByteArray shot = qgetenv("VEXLO_DRIVES_SHOT"); !shot.isEmpty()) wait.grab().save(QString::fromUtf8(shot));
    }
}

// A mounted volume without a letter is listed with an empty "Диск" column and gets one with
// "Новая буква диска..."; without root, copying and formatting it say why they cannot be done.
TEST(DriveEditor, VolumeWithoutALetterGetsOneAndWholeDiskToolsSayWhyNot) {
    // Fixes the answer to "no root", so the refusals appear even when the tests themselves run as
    // root. The std::nullopt at the end takes this setting back.
    vexlo::platform::SetRunningAsRootForTests(false);
    TempDir home, media, dir;
    // Two volumes: /dev/vdz mounted at / and /dev/sdz1 mounted at the media folder. Neither has a
    // letter in the new settings folder.
    WriteFile(home / "mountinfo", "21 1 254:0 / / rw - ext4 /dev/vdz rw\n40 21 8:17 / " + media.path().string() +
                                      " rw - vfat /dev/sdz1 rw\n");
    TForm13::SetMountTableFile(Q(home / "mountinfo"));
    Window w(home.path(), dir.path(), dir.path());
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    QStringList rows, after;
    QString copyLine, formatLine;
    TForm13::SetShownHook([&](TForm13* editor) {
        for (int i = 0; i < editor->ListView1->topLevelItemCount(); ++i)
            rows << editor->ListView1->topLevelItem(i)->text(0) + '=' + editor->ListView1->topLevelItem(i)->text(1);
        // Searches column 1 by its beginning, because the device name is followed there by the
        // mount point in brackets.
        const auto found = editor->ListView1->findItems(QStringLiteral("/dev/sdz1"), Qt::MatchStartsWith, 1);
        // Without the row the session cannot go on. Closing the editor lets the key click return,
        // and the checks on the collected rows then report the failure.
        if (found.isEmpty()) return editor->reject();
        editor->ListView1->setCurrentItem(found[0]);
        QTest::mouseClick(editor->CopyButton, Qt::LeftButton);
        copyLine = answers.Asked().empty() ? QString() : answers.Asked().back().text;
        QTest::mouseClick(editor->FormatButton, Qt::LeftButton);
        formatLine = answers.Asked().empty() ? QString() : answers.Asked().back().text;
        answers.Push(1, QStringLiteral("u:"));
        QTest::mouseClick(editor->NewButton, Qt::LeftButton);
        for (int i = 0; i < editor->ListView1->topLevelItemCount(); ++i)
            after << editor->ListView1->topLevelItem(i)->text(0) + '=' + editor->ListView1->topLevelItem(i)->text(1);
        QTest::mouseClick(editor->Button7, Qt::LeftButton);
    });
    w.form->ListView1->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(w.form->ListView1, Qt::Key_R, Qt::ControlModifier);
    TForm13::SetShownHook({});
    // The hook and the table file are static settings that would outlast this test, so both are
    // cleared.
    TForm13::SetMountTableFile({});
    const QString volume = QStringLiteral("/dev/sdz1 (") + Q(media.path()) + ')';
    // The leading "=" means an empty letter column.
    EXPECT_TRUE(rows.contains(QStringLiteral("=") + volume)) << rows.join(" | ").toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("=/dev/vdz (/)"))) << rows.join(" | ").toStdString();
    EXPECT_TRUE(copyLine.contains(QStringLiteral("root"))) << copyLine.toStdString();
    EXPECT_TRUE(formatLine.contains(QStringLiteral("/dev/sdz1")) && formatLine.contains(QStringLiteral("root")))
        << formatLine.toStdString();
    EXPECT_TRUE(after.contains(QStringLiteral("U:=") + volume)) << after.join(" | ").toStdString();
    // contains() compares whole strings, so "U:=/dev/sdz1 (...)" does not count as a match; the
    // old row without a letter has to be gone.
    EXPECT_FALSE(after.contains(QStringLiteral("=") + volume));
    // The letter is stored with the device, not with the mount point that the list shows beside
    // it.
    EXPECT_EQ(vexlo::platform::DriveTable().TargetOf('U'), "/dev/sdz1");
    vexlo::platform::SetRunningAsRootForTests(std::nullopt);
}

// Commands that need a folder on a disk say so elsewhere.
TEST(DriveEditor, DriveToolsOutsideTheFileSystemSaySo) {
    TempDir home, dir;
    Window w(home.path(), dir.path(), dir.path());
    // A path that is a name without a leading slash puts the panel outside the file system.
    w.form->Panel(1).path = QStringLiteral("Системные папки");
    w.form->RefreshPanel(w.form->ListOf(1));
    w.Focus(1, {});
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    answers.Push(1, QStringLiteral("k:"));
    w.Run("VirtMenu");
    w.Run("ISOWMenu");
    // The name question took the reply k: before the command refused, so the order is name
    // question, virtual drive refusal, floppy image message.
    ASSERT_EQ(answers.Asked().size(), 3u);
    EXPECT_EQ(answers.Asked()[1].text, QStringLiteral("Виртуальный диск создаётся только для каталога на диске."));
    EXPECT_EQ(answers.Asked()[2].text, QStringLiteral("Поставьте курсор на файл образа дискеты в каталоге на диске."));
    EXPECT_EQ(vexlo::platform::DriveTable().TargetOf('K'), "");
}

// Replacing an image file and writing over a whole floppy are questions whose Enter is "No".
TEST(FloppyImages, QuestionsThatDestroyDataDefaultToNo) {
    VEXLO_REQUIRE_TOOL("mkfs.vfat");
    TempDir home, work, drive;
    const fs::path disk = drive / "fd0.img";
    FatImage(disk, {"readme.txt"});
    FatImage(work / "new.img", {"fresh.txt"});
    WriteFile(work / "A.ima", "keep me");
    ScopedEnv device("VEXLO_FLOPPY_DEVICE", Q(disk));
    Window w(home.path(), work.path(), drive.path());
    ScriptedAnswerer answers;  // no replies: every box is closed without an answer
    ScopedAnswerer scope(&answers);
    const std::string before = ReadFile(disk);
    w.Focus(1, {});
    w.Run("ISORMenu");
    w.Focus(1, QStringLiteral("new.img"));
    w.Run("ISOWMenu");
    ASSERT_EQ(answers.Asked().size(), 2u);
    // Button 2 is No. With it as the default, pressing Enter or closing the box leaves the data as
    // it was, which the two content checks below confirm for closing.
    for (const QuestionRequest& q : answers.Asked()) {
        EXPECT_EQ(q.kind, QuestionKind::YesNo) << q.text.toStdString();
        EXPECT_EQ(q.defaultButton, 2) << q.text.toStdString();
    }
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("A.ima")));
    EXPECT_TRUE(answers.Asked()[1].text.contains(QStringLiteral("будет стёрто")));
    EXPECT_EQ(ReadFile(work / "A.ima"), "keep me");
    EXPECT_EQ(ReadFile(disk), before);
}

}  // namespace
}  // namespace drive_tools_test
