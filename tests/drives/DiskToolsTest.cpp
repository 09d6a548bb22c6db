// Copying, checking and formatting a whole disk from the drive editor. Safe mode records the
// argument lists instead of running them: the tests read them back and never touch a device.
#include "kit/CoolHintMemo.h"
#include "kit/Edits.h"
#include "kit/Questions.h"
#include "platform/DiskTools.h"
#include "shell/DriveEditor.h"
#include "shell/OperationsHost.h"
#include "shell/PanelThreads.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace disk_tools_test {
namespace {

using namespace vexlo::ui;
namespace platform = vexlo::platform;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// The editor opened with Ctrl+R in a main window; `act` runs with it on screen, /dev/sdz1 (mounted
// at `media` by the mount table the editor is given) selected.
class EditorRun {
public:
    EditorRun(bool root) {
        platform::SetRunningAsRootForTests(root);
        mountTable = "21 1 254:0 / / rw - ext4 /dev/vdz rw\n22 21 254:1 / /boot rw - ext4 /dev/vdz1 rw\n"
                     "40 21 8:17 / " + media.path().string() + " rw - ext4 /dev/sdz1 rw\n";
        WriteFile(home / "mountinfo", mountTable);
        WriteFile(home / "swaps", "Filename\tType\tSize\tUsed\tPriority\n/dev/vdz2  partition\t1048572\t0\t-2\n");
        TForm13::SetMountTableFile(Q(home / "mountinfo"));
        TForm13::SetSwapsFile(Q(home / "swaps"));
        // A recorded umount takes the device's line out of the mount table, as the real one would;
        // with failUnmount set it fails as a busy volume does.
        platform::SetSafeDiskToolResultForTests([this](const std::vector<std::string>& argv) {
            if (argv[0] != "umount") return 0;
            if (failUnmount) return 32;
            std::string table = ReadFile(home / "mountinfo"), kept;
            size_t at = 0;
            while (at < table.size()) {
                const size_t end = table.find('\n', at);
                const std::string line = table.substr(at, end - at + 1);
                if (line.find(" - ext4 " + argv[1] + " ") == std::string::npos) kept += line;
                at = end == std::string::npos ? table.size() : end + 1;
            }
            WriteFile(home / "mountinfo", kept);
            return 0;
        });
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
        form = std::make_unique<TForm1>();
        InstallFileCommands(*form);
        InstallMainMenu(*form);
        form->resize(1000, 600);
        form->show();
        form->FormShow({"vexlo", Q(dir.path()), Q(dir.path())});
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
    }
    ~EditorRun() {
        StopIconPass(1);
        StopIconPass(2);
        form->close();
        form.reset();
        TForm13::SetShownHook({});
        TForm13::SetMountTableFile({});
        TForm13::SetSwapsFile({});
        platform::SetSafeDiskToolResultForTests({});
        platform::SetRunningAsRootForTests(std::nullopt);
        qunsetenv("VEXLO_HOME");
    }
    void Run(const std::function<void(TForm13*)>& act, const QString& device = QStringLiteral("/dev/sdz1")) {
        WriteFile(home / "mountinfo", mountTable);  // mounted again, whatever an earlier run unmounted
        bool ran = false;
        TForm13::SetShownHook([&](TForm13* editor) {
            QTreeWidgetItem* found = nullptr;
            for (int i = 0; i < editor->ListView1->topLevelItemCount(); ++i)
                if (editor->ListView1->topLevelItem(i)->data(1, Qt::UserRole).toString() == device)
                    found = editor->ListView1->topLevelItem(i);
            if (found) {
                editor->ListView1->setCurrentItem(found);
                act(editor);
                ran = true;
            }
            QTest::mouseClick(editor->Button7, Qt::LeftButton);
        });
        // The window has the keys again after an earlier editor closed.
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
        form->ListView1->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(form->ListView1, Qt::Key_R, Qt::ControlModifier);
        TForm13::SetShownHook({});
        ASSERT_TRUE(ran);
    }
    // The argument lists recorded since the last call.
    std::vector<std::string> Recorded() {
        const std::string all = ReadFile(home / "safe-actions.log");
        std::vector<std::string> lines;
        size_t at = seen_;
        while (at < all.size()) {
            const size_t end = all.find('\n', at);
            const std::string line = all.substr(at, end - at);
            if (line.rfind("DiskTool\t", 0) == 0) lines.push_back(line);
            at = end == std::string::npos ? all.size() : end + 1;
        }
        seen_ = all.size();
        return lines;
    }
    TempDir home, media, dir;
    std::unique_ptr<TForm1> form;
    bool failUnmount = false;
    std::string mountTable;

private:
    size_t seen_ = 0;
};

}  // namespace

TEST(DiskTools, ArgumentListsNeverTakeAPathForAnOption) {
    EXPECT_EQ(platform::CheckVolumeCommand("/dev/sdb1"), (std::vector<std::string>{"fsck", "-f", "-y", "/dev/sdb1"}));
    EXPECT_EQ(platform::FormatVolumeCommand("/dev/sdb1", "ext4"),
              (std::vector<std::string>{"mkfs", "-t", "ext4", "/dev/sdb1"}));
    EXPECT_EQ(platform::CopyDiskCommand("/dev/sdb", "/home/u/disk one.img"),
              (std::vector<std::string>{"dd", "if=/dev/sdb", "of=/home/u/disk one.img", "bs=1M", "conv=fsync"}));
    EXPECT_EQ(platform::UnmountVolumeCommand("/dev/sdb1"), (std::vector<std::string>{"umount", "/dev/sdb1"}));
    // Nothing that could read as an option or is no path runs.
    for (const char* bad : {"-a", "sdb1", "", "--help"}) {
        EXPECT_TRUE(platform::CheckVolumeCommand(bad).empty()) << bad;
        EXPECT_TRUE(platform::UnmountVolumeCommand(bad).empty()) << bad;
        EXPECT_TRUE(platform::FormatVolumeCommand(bad, "ext4").empty()) << bad;
        EXPECT_TRUE(platform::CopyDiskCommand("/dev/sdb", bad).empty()) << bad;
    }
    for (const char* badType : {"", "-V", "ext4 -F", "ext4;rm", "EXT4"})
        EXPECT_TRUE(platform::FormatVolumeCommand("/dev/sdb1", badType).empty()) << badType;
    EXPECT_TRUE(platform::CopyDiskCommand("/dev/sdb", "/dev/sdb").empty());
    EXPECT_EQ(platform::RunDiskTool({}), -1);
}

TEST(DiskTools, CheckAsRootUnmountsAfterTheQuestionThenRunsFsck) {
    EditorRun e(true);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    // "No" to the unmount: nothing runs.
    answers.Push(2);
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CheckButton, Qt::LeftButton); });
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains(Q(e.media.path()))) << answers.Asked()[0].text.toStdString();
    EXPECT_FALSE(answers.Asked()[0].text.contains(QStringLiteral("root")));
    EXPECT_TRUE(e.Recorded().empty());

    answers.Push(1);
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CheckButton, Qt::LeftButton); });
    EXPECT_EQ(e.Recorded(), (std::vector<std::string>{"DiskTool\tumount\t/dev/sdz1", "DiskTool\tfsck\t-f\t-y\t/dev/sdz1"}));
    ASSERT_EQ(answers.Asked().size(), 3u);
    EXPECT_TRUE(answers.Asked()[2].text.contains(QStringLiteral("ошибок нет"))) << answers.Asked()[2].text.toStdString();
}

TEST(DiskTools, FormatAsRootAsksTheTypeAndConfirms) {
    EditorRun e(true);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    // The type offered is the volume's own; "No" at the warning leaves the disk alone.
    answers.Push(1, QStringLiteral("ext4"));
    answers.Push(2);
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->FormatButton, Qt::LeftButton); });
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[0].input, QStringLiteral("ext4"));
    EXPECT_TRUE(answers.Asked()[1].text.contains(QStringLiteral("будут уничтожены")));
    EXPECT_TRUE(e.Recorded().empty());

    answers.Push(1, QStringLiteral("vfat"));
    answers.Push(1);  // destroy everything: yes
    answers.Push(1);  // unmount: yes
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->FormatButton, Qt::LeftButton); });
    EXPECT_EQ(e.Recorded(), (std::vector<std::string>{"DiskTool\tumount\t/dev/sdz1", "DiskTool\tmkfs\t-t\tvfat\t/dev/sdz1"}));

    // A type that is no file system's name runs nothing.
    answers.Push(1, QStringLiteral("ext4 -F"));
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->FormatButton, Qt::LeftButton); });
    EXPECT_TRUE(e.Recorded().empty());
}

TEST(DiskTools, CopyAsRootGoesToTheNamedFileAndAsksBeforeReplacing) {
    EditorRun e(true);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    const fs::path image = e.dir / "disk copy.img";
    answers.Push(1);  // the disk is mounted: copy all the same
    answers.Push(1, Q(image));
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CopyButton, Qt::LeftButton); });
    EXPECT_EQ(e.Recorded(), (std::vector<std::string>{"DiskTool\tdd\tif=/dev/sdz1\tof=" + image.string() + "\tbs=1M\tconv=fsync"}));

    // An existing file is replaced only after a question, whose Enter is "No".
    WriteFile(image, "old");
    answers.Push(1);
    answers.Push(1, Q(image));
    answers.Push(2);
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CopyButton, Qt::LeftButton); });
    EXPECT_TRUE(e.Recorded().empty());
    EXPECT_TRUE(answers.Asked().back().text.contains(QStringLiteral("уже существует")));
    EXPECT_EQ(answers.Asked().back().defaultButton, 2);
    EXPECT_EQ(ReadFile(image), "old");

    // Onto itself: refused.
    answers.Push(1);
    answers.Push(1, QStringLiteral("/dev/sdz1"));
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CopyButton, Qt::LeftButton); });
    EXPECT_TRUE(e.Recorded().empty());
}

TEST(DiskTools, WithoutRootEachToolSaysRootIsNeeded) {
    EditorRun e(false);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    e.Run([](TForm13* editor) {
        for (QPushButton* b : {editor->CopyButton, editor->CheckButton, editor->FormatButton})
            QTest::mouseClick(b, Qt::LeftButton);
    });
    ASSERT_EQ(answers.Asked().size(), 3u);
    for (const QuestionRequest& q : answers.Asked()) {
        EXPECT_TRUE(q.text.contains(QStringLiteral("root"))) << q.text.toStdString();
        EXPECT_TRUE(q.text.contains(QStringLiteral("/dev/sdz1"))) << q.text.toStdString();
    }
    EXPECT_TRUE(e.Recorded().empty());
}

namespace {

// The real balloon boxes answer; `keys` are pressed in every box shown, whose texts are kept.
class BalloonKeys {
public:
    explicit BalloonKeys(std::vector<Qt::Key> keys) : keys_(std::move(keys)), scope_(BalloonAnswerer()) {
        InstallBalloonBoxes();
        SetBalloonShownHook([this](TCoolHintWindowMemo* box) {
            texts.push_back(box->Text);
            QWidget* target = box->Edit ? static_cast<QWidget*>(box->Edit) : box;
            for (Qt::Key k : keys_) QTest::keyClick(target, k);
        });
    }
    ~BalloonKeys() { SetBalloonShownHook({}); }
    std::vector<QString> texts;

private:
    std::vector<Qt::Key> keys_;
    ScopedAnswerer scope_;
};

}  // namespace

TEST(DiskTools, EnterOnEveryQuestionNeitherFormatsNorChecks) {
    EditorRun e(true);
    {
        // Format: Enter takes the offered type, Enter at "all data will be destroyed" is "No".
        BalloonKeys enter({Qt::Key_Return});
        e.Run([](TForm13* editor) { QTest::mouseClick(editor->FormatButton, Qt::LeftButton); });
        ASSERT_EQ(enter.texts.size(), 2u);
        EXPECT_TRUE(enter.texts[1].contains(QStringLiteral("будут уничтожены"))) << enter.texts[1].toStdString();
        // Check: Enter at the unmount question is "No".
        e.Run([](TForm13* editor) { QTest::mouseClick(editor->CheckButton, Qt::LeftButton); });
        ASSERT_EQ(enter.texts.size(), 3u);
        EXPECT_TRUE(enter.texts[2].contains(QStringLiteral("Отмонтировать"))) << enter.texts[2].toStdString();
        EXPECT_TRUE(e.Recorded().empty());
    }
    {
        // "Yes" is one Left away on those questions (and the type's box ignores the arrows' move).
        BalloonKeys yes({Qt::Key_Left, Qt::Key_Return});
        e.Run([](TForm13* editor) { QTest::mouseClick(editor->CheckButton, Qt::LeftButton); });
        EXPECT_EQ(e.Recorded(), (std::vector<std::string>{"DiskTool\tumount\t/dev/sdz1", "DiskTool\tfsck\t-f\t-y\t/dev/sdz1"}));
    }
}

TEST(DiskTools, SystemVolumesAndSwapAreRefusedWithTheReason) {
    EditorRun e(true);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    struct Case {
        const char* device;
        const char* reason;
    };
    for (const Case& c : {Case{"/dev/vdz", "системный каталог /."}, Case{"/dev/vdz1", "системный каталог /boot."}}) {
        for (bool format : {false, true}) {
            e.Run([format](TForm13* editor) { QTest::mouseClick(format ? editor->FormatButton : editor->CheckButton, Qt::LeftButton); },
                  QString::fromLatin1(c.device));
            ASSERT_FALSE(answers.Asked().empty()) << c.device;
            const QuestionRequest& q = answers.Asked().back();
            EXPECT_EQ(q.kind, QuestionKind::ErrorMessage) << c.device;
            EXPECT_TRUE(q.text.contains(QString::fromUtf8(c.reason))) << q.text.toStdString();
            EXPECT_TRUE(q.text.contains(format ? QStringLiteral("нельзя отформатировать") : QStringLiteral("нельзя проверить")))
                << q.text.toStdString();
        }
    }
    EXPECT_EQ(answers.Asked().size(), 4u);  // nothing asked beyond the refusals
    EXPECT_TRUE(e.Recorded().empty());

    // Swap in use, and the same device under another name (its device number decides).
    const std::vector<platform::MountEntry> mounts = platform::ParseMountInfo(ReadFile(e.home / "mountinfo"));
    EXPECT_EQ(platform::SystemVolumeUse("/dev/vdz2", mounts, (e.home / "swaps").string()), "swap");
    EXPECT_EQ(platform::SystemVolumeUse("/dev/sdz1", mounts, (e.home / "swaps").string()), "");
    for (const platform::MountEntry& m : platform::ReadMountTable())
        if (m.mountPoint == "/" && m.source.rfind("/dev/", 0) == 0 && fs::exists(m.source)) {
            const fs::path alias = e.dir / "root-alias";
            fs::create_symlink(m.source, alias);
            EXPECT_EQ(platform::SystemVolumeUse(alias.string(), platform::ReadMountTable(), "/dev/null"), "/");
        }
}

TEST(DiskTools, AFailedUnmountRunsNothing) {
    EditorRun e(true);
    e.failUnmount = true;
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    answers.Push(1);  // unmount: yes
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CheckButton, Qt::LeftButton); });
    answers.Push(1, QStringLiteral("vfat"));
    answers.Push(1);  // destroy everything: yes
    answers.Push(1);  // unmount: yes
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->FormatButton, Qt::LeftButton); });
    EXPECT_EQ(e.Recorded(), (std::vector<std::string>{"DiskTool\tumount\t/dev/sdz1", "DiskTool\tumount\t/dev/sdz1"}));
    for (size_t i : {size_t(1), answers.Asked().size() - 1}) {
        EXPECT_EQ(answers.Asked()[i].kind, QuestionKind::ErrorMessage);
        EXPECT_TRUE(answers.Asked()[i].text.contains(QStringLiteral("Не удалось отмонтировать"))) << answers.Asked()[i].text.toStdString();
    }
}

namespace {

// Plays one action per balloon box shown (the real boxes answer); the texts shown are kept.
class BalloonSteps {
public:
    using Step = std::function<void(TCoolHintWindowMemo*)>;
    explicit BalloonSteps(std::vector<Step> steps) : steps_(std::move(steps)), scope_(BalloonAnswerer()) {
        InstallBalloonBoxes();
        SetBalloonShownHook([this](TCoolHintWindowMemo* box) {
            texts.push_back(box->Text);
            if (next_ >= steps_.size()) return CloseBalloon();
            steps_[next_++](box);
        });
    }
    ~BalloonSteps() { SetBalloonShownHook({}); }
    std::vector<QString> texts;

private:
    std::vector<Step> steps_;
    size_t next_ = 0;
    ScopedAnswerer scope_;
};

BalloonSteps::Step Press(std::vector<Qt::Key> keys) {
    return [keys](TCoolHintWindowMemo* box) {
        for (Qt::Key k : keys) QTest::keyClick(box, k);
    };
}

BalloonSteps::Step Type(const QString& text) {
    return [text](TCoolHintWindowMemo* box) {
        box->Edit->setText(text);
        QTest::keyClick(box->Edit, Qt::Key_Return);
    };
}

// A block-device node standing for a disk (major 7, loop devices, at a minor no system uses): the
// editor only looks at its kind; nothing ever opens it in safe mode.
bool MakeBlockNode(const fs::path& node) { return ::mknod(node.c_str(), S_IFBLK | 0600, makedev(7, 250)) == 0; }

}  // namespace

// Enter on each question of a copy: the mounted disk's warning, then replacing a file or the
// whole content of a device, each time after "Yes" to the ones before.
TEST(DiskTools, EnterOnEveryCopyQuestionCopiesNothing) {
    EditorRun e(true);
    const auto copy = [](TForm13* editor) { QTest::mouseClick(editor->CopyButton, Qt::LeftButton); };
    {
        BalloonSteps steps({Press({Qt::Key_Return})});
        e.Run(copy);
        ASSERT_EQ(steps.texts.size(), 1u);
        EXPECT_TRUE(steps.texts[0].contains(QStringLiteral("смонтирован в ") + Q(e.media.path()))) << steps.texts[0].toStdString();
    }
    const fs::path image = e.dir / "old.img";
    WriteFile(image, "old");
    {
        BalloonSteps steps({Press({Qt::Key_Left, Qt::Key_Return}), Type(Q(image)), Press({Qt::Key_Return})});
        e.Run(copy);
        ASSERT_EQ(steps.texts.size(), 3u);
        EXPECT_TRUE(steps.texts[2].contains(QStringLiteral("уже существует"))) << steps.texts[2].toStdString();
    }
    EXPECT_EQ(ReadFile(image), "old");
    EXPECT_TRUE(e.Recorded().empty());
    const fs::path node = e.dir / "disk-node";
    if (!MakeBlockNode(node)) GTEST_SKIP() << "no block node could be made (mknod: " << std::strerror(errno) << ")";
    {
        BalloonSteps steps({Press({Qt::Key_Left, Qt::Key_Return}), Type(Q(node)), Press({Qt::Key_Return})});
        e.Run(copy);
        ASSERT_EQ(steps.texts.size(), 3u);
        EXPECT_TRUE(steps.texts[2].contains(QStringLiteral("Всё содержимое устройства"))) << steps.texts[2].toStdString();
    }
    EXPECT_TRUE(e.Recorded().empty());
}

// The root volume is never copied from the editor; another mounted one only after its warning.
TEST(DiskTools, CopyRefusesTheRootVolumeAndWarnsOfAMountedOne) {
    EditorRun e(true);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    answers.Push(1, Q(e.dir / "root.img"));  // would name a target, but no question may come
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CopyButton, Qt::LeftButton); }, QStringLiteral("/dev/vdz"));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("системный каталог /"))) << answers.Asked()[0].text.toStdString();

    ScriptedAnswerer more;
    ScopedAnswerer scope2(&more);
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CopyButton, Qt::LeftButton); });
    ASSERT_EQ(more.Asked().size(), 1u);  // closed without an answer: nothing else is asked
    EXPECT_EQ(more.Asked()[0].kind, QuestionKind::YesNo);
    EXPECT_EQ(more.Asked()[0].defaultButton, 2);
    EXPECT_TRUE(more.Asked()[0].text.contains(Q(e.media.path()))) << more.Asked()[0].text.toStdString();
    EXPECT_TRUE(e.Recorded().empty());

    // A whole disk counts as mounted when one of its partitions is.
    vexlo::test::TempDir sys;
    fs::create_directories(sys / "sdq" / "sdq2");
    WriteFile(sys / "sdq" / "sdq2" / "partition", "2\n");
    fs::create_directories(sys / "sdq" / "queue");
    const std::vector<platform::MountEntry> mounts =
        platform::ParseMountInfo("21 1 8:2 / / rw - ext4 /dev/sdq2 rw\n30 21 8:33 / /mnt rw - ext4 /dev/sdr1 rw\n");
    const std::vector<platform::MountEntry> found = platform::MountsOfDisk("/dev/sdq", mounts, sys.path().string());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].mountPoint, "/");
    EXPECT_TRUE(platform::MountsOfDisk("/dev/sdr", mounts, sys.path().string()).empty());
    EXPECT_EQ(platform::MountsOfDisk("/dev/sdr1", mounts, sys.path().string()).size(), 1u);
}

// A copy that cannot fit is refused before anything is asked or written: a file on a volume with
// too little room, or a device smaller than the disk.
TEST(DiskTools, ACopyWithoutRoomIsRefusedBeforeAnythingIsWritten) {
    EditorRun e(true);
    const fs::path image = e.dir / "big.img";
    WriteFile(image, "old");
    const int64_t room = platform::RoomForFile(image.string());
    ASSERT_GT(room, 0);
    // Well beyond the room, whatever the other programs of the machine write meanwhile.
    int64_t diskSize = room * 2 + (int64_t(1) << 30);
    platform::SetDiskSizeForTests([&](const std::string& device) { return device == "/dev/sdz1" ? diskSize : -1; });
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    answers.Push(1);  // mounted: copy all the same
    answers.Push(1, Q(image));
    answers.Push(1);  // would replace the file, but no question may come
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CopyButton, Qt::LeftButton); });
    ASSERT_EQ(answers.Asked().size(), 3u);
    EXPECT_EQ(answers.Asked()[2].kind, QuestionKind::ErrorMessage);
    EXPECT_TRUE(answers.Asked()[2].text.contains(QStringLiteral("копирование не начато"))) << answers.Asked()[2].text.toStdString();
    EXPECT_TRUE(answers.Asked()[2].text.contains(Q(image))) << answers.Asked()[2].text.toStdString();
    EXPECT_TRUE(e.Recorded().empty());
    EXPECT_EQ(ReadFile(image), "old");

    // A disk that fits is copied.
    diskSize = int64_t(1) << 20;
    ScriptedAnswerer fits;
    ScopedAnswerer scope2(&fits);
    fits.Push(1);
    fits.Push(1, Q(image));
    fits.Push(1);
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CopyButton, Qt::LeftButton); });
    ASSERT_EQ(fits.Asked().size(), 4u);
    EXPECT_EQ(e.Recorded(), (std::vector<std::string>{"DiskTool\tdd\tif=/dev/sdz1\tof=" + image.string() + "\tbs=1M\tconv=fsync"}));

    // A device smaller than the disk.
    const fs::path node = e.dir / "small-node";
    if (!MakeBlockNode(node)) {
        platform::SetDiskSizeForTests({});
        GTEST_SKIP() << "no block node could be made: " << std::strerror(errno);
    }
    diskSize = 1 << 20;
    platform::SetDiskSizeForTests([&](const std::string& device) {
        return device == "/dev/sdz1" ? diskSize : device == node.string() ? int64_t(1) << 19 : -1;
    });
    ScriptedAnswerer small;
    ScopedAnswerer scope3(&small);
    small.Push(1);
    small.Push(1, Q(node));
    small.Push(1);
    e.Run([](TForm13* editor) { QTest::mouseClick(editor->CopyButton, Qt::LeftButton); });
    platform::SetDiskSizeForTests({});
    ASSERT_EQ(small.Asked().size(), 3u);
    EXPECT_EQ(small.Asked()[2].kind, QuestionKind::ErrorMessage);
    EXPECT_TRUE(small.Asked()[2].text.contains(QStringLiteral("меньше диска"))) << small.Asked()[2].text.toStdString();
    EXPECT_TRUE(e.Recorded().empty());
}

}  // namespace
}  // namespace disk_tools_test
