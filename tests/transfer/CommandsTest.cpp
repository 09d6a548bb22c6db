// The file commands around the transfer in a real window: F11 and F7 refusals, F2 on any file,
// F4 on folders and archive entries, the volume label, properties, help and the web page (recorded
// in safe mode), network drives, the shortcut command, the modules and the rows' context menu.
#include "TransferTestUtil.h"

#include "kit/Questions.h"
#include "operations/Attributes.h"
#include "operations/FileCommands.h"
#include "operations/OperationTexts.h"
#include "platform/DesktopActions.h"
#include "platform/Mounts.h"
#include "shell/DesktopCommands.h"
#include "shell/Marking.h"

#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

using namespace vexlo::ui;
using vexlo::test::DirText;
using vexlo::test::Q;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::TransferWindow;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// Requests recorded by safe mode, one line each, into a file of the test's own.
class SafeLog {
public:
    SafeLog() { qputenv("VEXLO_SAFE_LOG", QByteArray::fromStdString((dir / "safe.log").string())); }
    ~SafeLog() { qunsetenv("VEXLO_SAFE_LOG"); }
    std::string Text() const { return ReadFile(dir / "safe.log"); }
    TempDir dir;
};

void Activate(TransferWindow& w, int panel) {
    QApplication::setActiveWindow(w.form.get());
    w.form->ListOf(panel)->setFocus();
    w.form->ListViewEnter(panel);
}

}  // namespace

TEST(FileCommands, F11NeverReplacesANameAndRefusesImpossibleNames) {
    TempDir root;
    WriteFile(root / "a.txt", "A");
    WriteFile(root / "b.txt", "B");
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    IPanelHost& host = OperationsHostOf(*w.form);
    const QString bad[] = {"b.txt", "x/y", "/", QString("nu") + QChar(0) + "l", ".", ".."};
    for (const QString& name : bad) {
        EXPECT_FALSE(RenameInPlace(host, 1, "a.txt", name)) << name.toStdString();
        EXPECT_EQ(ReadFile(root / "a.txt"), "A");
        EXPECT_EQ(ReadFile(root / "b.txt"), "B");
    }
    ASSERT_EQ(answers.Asked().size(), std::size(bad));
    // The taken name with the system's reason; the names no file may have as F7 refuses them.
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Не удалось переименовать файл или каталог %1 в b.txt (%2).")
                                           .arg(Q(root / "a.txt"), ErrorMessage(EEXIST)));
    for (size_t i = 1; i < std::size(bad); ++i) EXPECT_EQ(answers.Asked()[i].text, UnusableNameText(bad[i]));
    EXPECT_FALSE(fs::exists(root / "x"));

    // Through the keys: F11, the new name, Enter.
    w.Focus(1, "a.txt");
    Activate(w, 1);
    w.Key(1, Qt::Key_F11);
    QLineEdit* editor = w.form->ListView1->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "c.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(ReadFile(root / "c.txt"), "A");
    EXPECT_FALSE(fs::exists(root / "a.txt"));
}

TEST(FileCommands, F7RefusesTheNamesF11Refuses) {
    TempDir root;
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    for (const QString& name : {QStringLiteral("a/b"), QStringLiteral(".."), QString("x") + QChar(0)}) {
        ScriptedAnswerer answers;
        answers.Push(1, name);
        ScopedAnswerer scope(&answers);
        Activate(w, 1);
        w.Key(1, Qt::Key_F7);
        ASSERT_EQ(answers.Asked().size(), 2u) << name.toStdString();
        EXPECT_EQ(answers.Asked()[1].text, UnusableNameText(name));
    }
    EXPECT_TRUE(fs::is_empty(root.path()));
}

TEST(FileCommands, F2EntersAnyFileAsAnArchiveAndF4CountsFoldersAndEditsEntries) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir root;
    fs::create_directories(root / "src/dir");
    WriteFile(root / "src/dir/x.txt", "12345");
    WriteFile(root / "src/y.txt", "yy");
    ASSERT_EQ(RunProgram({"zip", "-qr", (root / "data.bin").string(), "dir", "y.txt"}, (root / "src").string()).exitCode, 0);
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    // F4 on a folder: its total size in the size column.
    w.Focus(1, "src");
    Activate(w, 1);
    w.Key(1, Qt::Key_F4);
    const auto& rows = w.form->ListView1->Model()->Rows();
    const auto src = std::find_if(rows.begin(), rows.end(), [](const TPanelEntry& e) { return e.Name() == "src"; });
    ASSERT_NE(src, rows.end());
    EXPECT_GE(src->folderTotal, 7);
    // F2 on a file whose name says nothing of an archive.
    w.Focus(1, "data.bin");
    w.Key(1, Qt::Key_F2);
    EXPECT_EQ(LeftPath(), QStringLiteral("Архив:") + Q(root / "data.bin"));
    EXPECT_EQ(w.Names(1), (QStringList{"..", "dir", "y.txt"}));
    // F4 on an entry: the editor gets a local copy.
    w.Focus(1, "y.txt");
    w.Key(1, Qt::Key_F4);
    ASSERT_EQ(w.services.edited.size(), 1u);
    EXPECT_EQ(ReadFile(w.services.edited[0].toStdString()), "yy");
    // ".." at the archive's root comes back to the folder.
    w.Focus(1, "..");
    w.Key(1, Qt::Key_Return);
    EXPECT_EQ(LeftPath(), DirText(root.path()));
    // F2 on a folder does nothing.
    w.Focus(1, "src");
    w.Key(1, Qt::Key_F2);
    EXPECT_EQ(LeftPath(), DirText(root.path()));
}

TEST(DesktopCommands, VolumeLabelPropertiesHelpAndWebGoThroughThePlatform) {
    TempDir root, program;
    WriteFile(root / "f.txt", "f");
    SafeLog log;
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);

    // Ctrl+T: the answer becomes a label request for the drive.
    answers.Push(1, QStringLiteral("НОВАЯ"));
    Activate(w, 1);
    w.Key(1, Qt::Key_T, Qt::ControlModifier);
    ASSERT_GE(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Введите новую метку тома, для диска ")));
    const std::string mount = vexlo::platform::VolumeInfoOf(root.path().string()).mountPoint;
    EXPECT_NE(log.Text().find("SetVolumeLabel\t" + mount + "\tНОВАЯ\n"), std::string::npos) << log.Text();
    EXPECT_FALSE(RefreshBusy);

    // Ctrl+S: the desktop's properties window is asked for; without a file manager on the bus the
    // attributes dialog stands in.
    w.Focus(1, "f.txt");
    Activate(w, 1);
    bool dialog = false;
    SetAttributesDialogHook([&](TForm4& d) {
        dialog = true;
        EXPECT_EQ(d.AttrFileName, (root / "f.txt").string());
        d.reject();
    });
    w.Key(1, Qt::Key_S, Qt::ControlModifier);
    SetAttributesDialogHook(nullptr);
    EXPECT_NE(log.Text().find("ShowItemProperties\t" + vexlo::platform::FileUri((root / "f.txt").string()) + "\n"),
              std::string::npos);
    const bool fileManager =
        RunProgram({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.GetNameOwner", "string:org.freedesktop.FileManager1"})
            .exitCode == 0;
    EXPECT_EQ(dialog, !fileManager);

    // F1: the help file in the program folder, else a message.
    ProgramFolder = DirText(program.path());
    answers = ScriptedAnswerer();
    Activate(w, 1);
    w.Key(1, Qt::Key_F1);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains("Vexlo.html"));
    WriteFile(program / "Vexlo.html", "<html></html>");
    w.Key(1, Qt::Key_F1);
    EXPECT_NE(log.Text().find("OpenUrl\t" + vexlo::platform::FileUri((program / "Vexlo.html").string()) + "\n"),
              std::string::npos);
    MenuAction(*w.form, "VexloOnWeb")->trigger();
    EXPECT_NE(log.Text().find("OpenUrl\t" + SWebAddress.toStdString() + "\n"), std::string::npos);
}

TEST(DesktopCommands, NetworkDrivesAreMountedWithGioOrSaidMissing) {
    TempDir root;
    SafeLog log;
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    answers.Push(1, QStringLiteral("smb://server/share"));
    answers.Push(1, QStringLiteral("server"));  // no scheme: refused
    Activate(w, 1);
    w.Key(1, Qt::Key_N, Qt::ControlModifier);
    w.Key(1, Qt::Key_N, Qt::ControlModifier);
    if (!vexlo::platform::NetworkMountAvailable()) {
        ASSERT_EQ(answers.Asked().size(), 2u);
        EXPECT_TRUE(answers.Asked()[0].text.contains("gio"));
        return;
    }
    EXPECT_NE(log.Text().find("MountNetworkDrive\tsmb://server/share\n"), std::string::npos) << log.Text();
    ASSERT_EQ(answers.Asked().size(), 3u);
    EXPECT_TRUE(answers.Asked()[2].text.startsWith(QStringLiteral("Адрес сетевого ресурса пишется так")));
    EXPECT_EQ(log.Text().find("\tserver\n"), std::string::npos);
}

TEST(DesktopCommands, ShortcutIsASymlinkOrALinkEntryAndNeverReplacesAName) {
    TempDir root;
    WriteFile(root / "doc.txt", "d");
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    w.Focus(1, "doc.txt");
    Activate(w, 1);
    answers.Push(1, Q(root / "doc.txt"));
    answers.Push(1, QStringLiteral("doc - ярлык"));
    w.Key(1, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(answers.Asked()[0].input, Q(root / "doc.txt"));  // the focused file is offered
    EXPECT_EQ(fs::read_symlink(root / "doc - ярлык"), root / "doc.txt");
    // The same name again: refused, the link stays as it was.
    answers.Push(1, Q(root / "other"));
    answers.Push(1, QStringLiteral("doc - ярлык"));
    w.Key(1, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(fs::read_symlink(root / "doc - ярлык"), root / "doc.txt");
    EXPECT_TRUE(answers.Asked().back().text.startsWith(QStringLiteral("Не удалось создать ярлык")));
    // A web address: a link entry of the desktop.
    answers.Push(1, QStringLiteral("https://example.org/page"));
    answers.Push(1, QStringLiteral("example.desktop"));
    w.Key(1, Qt::Key_1, Qt::ControlModifier);
    const std::string entry = ReadFile(root / "example.desktop");
    EXPECT_NE(entry.find("Type=Link\n"), std::string::npos);
    EXPECT_NE(entry.find("URL=https://example.org/page\n"), std::string::npos);
    // A name with "/" is refused.
    answers.Push(1, Q(root / "doc.txt"));
    answers.Push(1, QStringLiteral("../escape"));
    w.Key(1, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Недопустимое имя ярлыка."));
    EXPECT_FALSE(fs::exists(root.path().parent_path() / "escape"));
}

TEST(DesktopCommands, ModulesAreExecutableDl3FilesSortedAndStartedWithTheProgramsPath) {
    TempDir root, program;
    fs::create_directories(program / "Module/sub");
    const fs::path out = root / "module-ran.txt";
    WriteFile(program / "Module/b.dl3", "#!/bin/sh\necho \"$@\" > '" + out.string() + "'\n");
    WriteFile(program / "Module/sub/A.DL3", "#!/bin/sh\n");
    WriteFile(program / "Module/plain.dl3", "not executable");
    WriteFile(program / "Module/tool.sh", "#!/bin/sh\n");
    for (const char* f : {"Module/b.dl3", "Module/sub/A.DL3", "Module/tool.sh"})
        ASSERT_EQ(::chmod((program / f).c_str(), 0755), 0);
    TransferWindow w(DirText(root.path()), DirText(root.path()));
    ProgramFolder = DirText(program.path());
    QMenu* menu = ModulesMenu(*w.form);
    QStringList captions;
    for (QAction* a : menu->actions()) captions << a->text();
    EXPECT_EQ(captions, (QStringList{"A", "b"}));
    EXPECT_EQ(ModulesMenu(*w.form), menu);  // built once
    MenuAction(*w.form, "ModMenu")->trigger();  // F12: the menu pops up
    EXPECT_TRUE(menu->isVisible());
    menu->hide();
    menu->actions()[1]->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(out) && !ReadFile(out).empty(); }, 20000));
    EXPECT_EQ(ReadFile(out), QCoreApplication::applicationFilePath().toStdString() + "\n");
}

TEST(OpenWith, ExecLinesExpandToArgumentLists) {
    struct Case {
        const char* exec;
        QStringList argv;
    } cases[] = {
        {"gedit %U", {"gedit", "file:///tmp/a%20b.txt"}},
        {"vim %f", {"vim", "/tmp/a b.txt"}},
        {"\"/opt/my app/run\" --open %f %i", {"/opt/my app/run", "--open", "/tmp/a b.txt"}},
        // The file inside a word with other text, quoted or not, is refused whole (empty list):
        // a shell may read that word.
        {"\"/opt/my app/run\" --open=%f %i", {}},
        {"sh -c \"cat %f > out\"", {}},
        {"sh -c \"cat %F\"", {}},
        {"sh -c 'cat %u'", {}},
        {"app x%U", {}},
        {"app \"%f\"", {"app", "/tmp/a b.txt"}},
        {"viewer", {"viewer", "/tmp/a b.txt"}},
        {"sh -c \"echo \\\"x\\\" 100%%\" %F", {"sh", "-c", "echo \"x\" 100%", "/tmp/a b.txt"}},
        {"app --name %c %k %F", {"app", "--name", "App", "/tmp/a b.txt"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandExec(QString::fromUtf8(c.exec), "/tmp/a b.txt", "App"), c.argv) << c.exec;
}

TEST(OpenWith, TheRowsMenuOffersTheProgramsOfItsTypeAndTheProgramsOwnVerbs) {
    TempDir root, data, empty;
    WriteFile(root / "note.txt", "text");
    fs::create_directories(data / "applications");
    WriteFile(data / "applications/my-editor.desktop",
              "[Desktop Entry]\nType=Application\nName=My Editor\nName[ru]=Мой редактор\nExec=myedit --file %f\n"
              "MimeType=text/plain;\n");
    WriteFile(data / "applications/hidden.desktop",
              "[Desktop Entry]\nType=Application\nName=Hidden\nExec=h %f\nNoDisplay=true\nMimeType=text/plain;\n");
    WriteFile(data / "applications/images.desktop",
              "[Desktop Entry]\nType=Application\nName=Images\nExec=img %f\nMimeType=image/png;\n");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    // The shared MIME database stays where the system keeps it.
    qputenv("XDG_DATA_DIRS", QByteArray::fromStdString(empty.path().string()) + ":/usr/local/share:/usr/share");
    {
        TransferWindow w(DirText(root.path()), DirText(root.path()));
        w.Focus(1, "note.txt");
        Activate(w, 1);
        std::unique_ptr<QMenu> menu(RowContextMenu(*w.form, 1));
        ASSERT_NE(menu, nullptr);
        QStringList names;
        for (QAction* a : menu->actions()) names << a->objectName();
        for (const char* verb : {"OpenMenu", "CopyFMenu", "CutFMenu", "PasteMenu", "NewName", "Deletes", "Attr", "PropMenu"})
            EXPECT_TRUE(names.contains(verb)) << verb;
        QMenu* with = menu->findChild<QMenu*>("OpenWithMenu");
        ASSERT_NE(with, nullptr);
        QStringList programs;
        QAction* mine = nullptr;
        for (QAction* a : with->actions()) {
            if (!a->isSeparator()) programs << a->text();
            if (a->objectName() == "my-editor.desktop") mine = a;
        }
        // The system's own programs for text may stand beside it; the hidden and the image
        // programs never do.
        EXPECT_TRUE(programs.contains("Мой редактор")) << programs.join(",").toStdString();
        EXPECT_FALSE(programs.contains("Hidden"));
        EXPECT_FALSE(programs.contains("Images"));
        EXPECT_EQ(programs.last(), QStringLiteral("Другая программа..."));
        ASSERT_NE(mine, nullptr);
        mine->trigger();
        ASSERT_EQ(w.services.started.size(), 1u);
        EXPECT_EQ(w.services.started[0], (QStringList{"myedit", "--file", Q(root / "note.txt")}));
        // The program's own delete runs from the menu (it asks its own question).
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        for (QAction* a : menu->actions())
            if (a->objectName() == "Deletes") a->trigger();
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_TRUE(fs::exists(root / "note.txt"));  // the question was not answered Yes
    }
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_DIRS");
}

// The Trash through the system folders: F5 copies its files out, F8 deletes them for good (with
// their records, as trash-list sees), and nothing is copied into the system folders.
TEST(SystemFolders, F5CopiesOutF8EmptiesTheTrashAndNothingGoesIn) {
    VEXLO_REQUIRE_TOOL("trash-put");
    VEXLO_REQUIRE_TOOL("trash-list");
    TempDir data, files, dst;
    WriteFile(files / "kept.txt", "kept");
    WriteFile(files / "gone.txt", "gone");
    const std::string env = "XDG_DATA_HOME=" + data.path().string();
    for (const char* f : {"kept.txt", "gone.txt"})
        ASSERT_EQ(RunProgram({"trash-put", (files / f).string()}, {}, {env}).exitCode, 0);
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    {
        TransferWindow w(QStringLiteral("Системные папки\\Корзина"), DirText(dst.path()));
        ASSERT_TRUE(w.Names(1).contains("kept.txt")) << w.Names(1).join(",").toStdString();
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        w.Focus(1, "kept.txt");
        Activate(w, 1);
        w.Key(1, Qt::Key_F5);
        EXPECT_EQ(ReadFile(dst / "kept.txt"), "kept");

        answers.Push(1);  // "&Да"
        w.Focus(1, "gone.txt");
        Activate(w, 1);
        w.Key(1, Qt::Key_F8);
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_TRUE(answers.Asked().back().text.contains(QStringLiteral("навсегда"))) << answers.Asked().back().text.toStdString();
        EXPECT_EQ(answers.Asked().back().defaultButton, 2) << "deleting for good: Enter is \"No\"";
        const std::string listed = RunProgram({"trash-list"}, {}, {env}).out;
        EXPECT_EQ(listed.find("gone.txt"), std::string::npos) << listed;
        EXPECT_NE(listed.find("kept.txt"), std::string::npos) << listed;
        EXPECT_FALSE(fs::exists(data / "Trash/files/gone.txt"));
        EXPECT_FALSE(fs::exists(data / "Trash/info/gone.txt.trashinfo"));
        EXPECT_FALSE(w.Names(1).contains("gone.txt"));

        // From the folder into the system folders: refused with a message.
        const size_t asked = answers.Asked().size();
        w.Focus(2, "kept.txt");
        Activate(w, 2);
        w.Key(2, Qt::Key_F5);
        ASSERT_EQ(answers.Asked().size(), asked + 1);
        EXPECT_TRUE(answers.Asked().back().text.contains("системные папки"));
    }
    qunsetenv("XDG_DATA_HOME");
}
