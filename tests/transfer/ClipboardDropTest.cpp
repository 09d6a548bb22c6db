// Files on the clipboard and in drops: the exchanged formats (text/uri-list,
// x-special/gnome-copied-files, application/x-kde-cutselection), Alt+C / Alt+X / Alt+V in a real
// window, files dropped from other programs, rows dragged from one panel onto the other, and the
// refusals (archive panels, a folder onto itself).
#include "TransferTestUtil.h"

#include "kit/Questions.h"
#include "operations/transfer/FileMimeData.h"
#include "operations/transfer/ShellTransfer.h"
#include "platform/DesktopActions.h"
#include "shell/Marking.h"
#include "shell/ShellTransfer.h"

#include <QClipboard>
#include <QDropEvent>
#include <QStatusBar>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace vexlo::ui;
using vexlo::test::DirText;
using vexlo::test::Q;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::TransferWindow;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

// Each case goes out through MakeFilesMimeData and comes back through LocalFilesOf, and both the
// bytes and the order must match. The paths are std::string rather than QString because the CP1251
// case isn't valid UTF-8 and would lose its bytes in a decoded string.
TEST(FileMimeData, PathsSurviveTheUriFormsByteForByte) {
    // Each path strains the escaping in its own way. In "odd%25" the percent sign is part of the
    // name, so it has to be escaped itself (%2525 in the URI). If it weren't, reading would turn
    // it into "odd%". The bare "/" is the shortest path a URI can carry.
    const std::vector<std::string> cases = {
        "/tmp/plain.txt",
        "/tmp/with space/и кириллица.txt",
        std::string("/tmp/cp1251-\xCF\xF0\xE8.txt"),  // not UTF-8
        "/tmp/odd%25,#?&'\"\\name",
        "/",
    };
    // Cut and copy must list the same files, and only the two desktop markers may differ between
    // the passes.
    for (bool cut : {false, true}) {
        std::unique_ptr<QMimeData> data(MakeFilesMimeData(cases, cut));
        EXPECT_EQ(LocalFilesOf(data.get()), cases);
        const QByteArray gnome = data->data("x-special/gnome-copied-files");
        // The first line is the verb and the URIs follow it. The third slash is the start of the
        // absolute path after an empty host.
        EXPECT_TRUE(gnome.startsWith(cut ? "cut\nfile:///" : "copy\nfile:///")) << gnome.constData();
        EXPECT_EQ(data->data("application/x-kde-cutselection"), QByteArray(cut ? "1" : "0"));
        // Each URI is one line of printable ASCII.
        for (const QByteArray& line : data->data("text/uri-list").split('\n'))
            for (char c : line) EXPECT_TRUE(c == '\r' || (c > 32 && c < 127)) << line.constData();
        // Only the GNOME form: still read.
        QMimeData gnomeOnly;
        // With no text/uri-list present, the paths can only come from this format, so its leading
        // "copy" or "cut" line has to be skipped and not returned as a file.
        gnomeOnly.setData("x-special/gnome-copied-files", gnome);
        EXPECT_EQ(LocalFilesOf(&gnomeOnly), cases);
    }
}

// Each case pairs a raw list with the paths that may come out of it. A refused line drops only
// itself, so valid lines before or after it still count. Both CRLF and bare LF line ends occur in
// the lists.
TEST(FileMimeData, ForeignUrisCommentsAndOtherHostsAreLeftOut) {
    struct Case {
        const char* list;
        // Expected paths after percent-decoding, in list order; empty when no line names a local
        // file.
        std::vector<std::string> files;
    } cases[] = {
        {"# a comment\r\nfile:///a/b\r\n\r\nhttp://host/x\r\n", {"/a/b"}},
        {"file://otherhost/a\nfile://localhost/c%20d\n", {"/c d"}},
        {"file:///x%00y\nfile:///ok\n", {"/ok"}},  // a NUL names no file
        {"file:///q?query#frag\n", {"/q"}},
        {"file:/e%20f\nfile:relative\n", {"/e f"}},  // the short form with no host part
        {"smb://server/share/f\n", {}},
    };
    for (const Case& c : cases) {
        QMimeData data;
        data.setData("text/uri-list", c.list);
        EXPECT_EQ(LocalFilesOf(&data), c.files) << c.list;
    }
    // An escaped slash decodes to a real separator, so the result is two path components and not
    // one name containing "%2F".
    EXPECT_EQ(vexlo::platform::PathOfFileUri("file:///a%2Fb"), "/a/b");
}

// Gives each test a source folder with two files and a nested tree, plus an empty destination.
// Tests usually show src in panel 1 and dst in panel 2, then check the result on disk.
class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Creates src as well, so it must come before the files are written.
        fs::create_directories(src / "folder/inner");
        WriteFile(src / "a.txt", "alpha");
        WriteFile(src / "b.txt", "beta");
        WriteFile(src / "folder/inner/deep.txt", "deep");
        fs::create_directories(dst);
    }
    TempDir root;
    // Both paths are initialised from root, so root has to stay declared above them.
    fs::path src = root / "src", dst = root / "dst";
};

TEST_F(ClipboardTest, AltCPutsTheMarkedFilesOnTheClipboardAndAltVCopiesThem) {
    TransferWindow w(DirText(src), DirText(dst));
    // Shortens the marking animation, since a row ignores another toggle while its animation is
    // still running.
    SetMarkAnimationStepMs(1);
    w.Mark(1, "a.txt");
    w.Mark(1, "folder");
    w.Key(1, Qt::Key_C, Qt::AltModifier);
    // The clipboard keeps ownership of this object, so the pointer is only good until the contents
    // are replaced.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The folder comes first although a.txt was marked first, so the list doesn't follow the order
    // of marking. Every URI ends in CRLF, including the last.
    EXPECT_EQ(data->data("text/uri-list"),
              QByteArray::fromStdString(vexlo::platform::FileUri((src / "folder").string()) + "\r\n" +
                                        vexlo::platform::FileUri((src / "a.txt").string()) + "\r\n"));
    EXPECT_TRUE(data->data("x-special/gnome-copied-files").startsWith("copy\n"));

    w.Focus(2, QString());
    w.Key(2, Qt::Key_V, Qt::AltModifier);
    EXPECT_EQ(ReadFile(dst / "a.txt"), "alpha");
    EXPECT_EQ(ReadFile(dst / "folder/inner/deep.txt"), "deep");
    // b.txt was never marked, so it must not travel with the others.
    EXPECT_FALSE(fs::exists(dst / "b.txt"));
    EXPECT_TRUE(w.Names(2).contains("a.txt"));  // the panel was read again
}

// Nothing is marked here, so Alt+X takes the focused row. The clipboard carries the cut markers
// for other programs, yet pasting inside this window still copies, and b.txt must exist in both
// folders afterwards.
TEST_F(ClipboardTest, PasteAfterACutCopiesAndLeavesTheSources) {
    TransferWindow w(DirText(src), DirText(dst));
    w.Focus(1, "b.txt");
    w.Key(1, Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->data("x-special/gnome-copied-files").startsWith("cut\n"));
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("application/x-kde-cutselection"), QByteArray("1"));
    w.Focus(2, QString());
    w.Key(2, Qt::Key_V, Qt::AltModifier);
    EXPECT_EQ(ReadFile(dst / "b.txt"), "beta");
    EXPECT_EQ(ReadFile(src / "b.txt"), "beta");
}

TEST_F(ClipboardTest, PasteOfFilesAnotherProgramPutThereAndOfNothing) {
    TransferWindow w(DirText(src), DirText(dst));
    // Records the questions and messages the window raises. It is declared before the scope that
    // refers to it, so it outlives that scope.
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    auto* data = new QMimeData;
    data->setData("x-special/gnome-copied-files",
                  QByteArray::fromStdString("copy\n" + vexlo::platform::FileUri((src / "b.txt").string())));
    // The clipboard takes ownership of the object, which is why it is created with plain new and
    // never deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    w.Focus(2, QString());
    w.Key(2, Qt::Key_V, Qt::AltModifier);
    EXPECT_EQ(ReadFile(dst / "b.txt"), "beta");
    // A successful paste raises no question, so the single entry counted below belongs to the text
    // paste alone.
    EXPECT_TRUE(answers.Asked().empty());

    // Replaces the file data entirely, leaving text with no file in it.
    QGuiApplication::clipboard()->setText("just text");
    w.Key(2, Qt::Key_V, Qt::AltModifier);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("В буфере обмена нет файлов."));
}

TEST_F(ClipboardTest, AltCInAnArchiveOffersExtractedCopies) {
    VEXLO_REQUIRE_TOOL("zip");
    // zip runs with src as its working directory, so the entries are stored as "a.txt" and
    // "folder/..." and appear at the archive's root in the panel.
    ASSERT_EQ(vexlo::test::RunProgram({"zip", "-qr", (root / "t.zip").string(), "a.txt", "folder"}, src.string()).exitCode, 0);
    TransferWindow w(QStringLiteral("Архив:") + Q(root / "t.zip"), DirText(dst));
    SetMarkAnimationStepMs(1);
    w.Mark(1, "a.txt");
    w.Mark(1, "folder");
    w.Key(1, Qt::Key_C, Qt::AltModifier);
    std::vector<std::string> files = LocalFilesOf(QGuiApplication::clipboard()->mimeData());
    // The test doesn't depend on the order of the list. Sorting by last component puts "a.txt" at
    // index 0 and "folder" at index 1, whatever directories they were extracted into.
    std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
        return fs::path(a).filename() < fs::path(b).filename();
    });
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(ReadFile(files[0]), "alpha");
    EXPECT_EQ(fs::path(files[1]).filename(), "folder");
    EXPECT_EQ(ReadFile(fs::path(files[1]) / "inner/deep.txt"), "deep");
    // The copies must lie under this instance's own folder, since other programs need real files
    // to read.
    EXPECT_NE(files[0].find(InstanceFolder.toStdString()), std::string::npos);
}

TEST_F(ClipboardTest, DropsFromOtherProgramsCopyIntoThePanelOrTheFolderRow) {
    TempDir outside;
    WriteFile(outside / "one.txt", "1");
    WriteFile(outside / "two.txt", "22");
    fs::create_directories(outside / "tree/sub");
    WriteFile(outside / "tree/sub/three.txt", "333");
    fs::create_directories(dst / "target");
    TransferWindow w(DirText(src), DirText(dst));
    // One object serves both drops, so the first drop must leave it usable for the second.
    std::unique_ptr<QMimeData> files(MakeFilesMimeData(
        {(outside / "one.txt").string(), (outside / "two.txt").string(), (outside / "tree").string()}, false));
    // Onto the free space under the rows: the panel's folder.
    DropOnPanel(*w.form, 2, QPoint(5, w.form->ListView2->viewport()->height() - 3), files.get());
    EXPECT_EQ(ReadFile(dst / "one.txt"), "1");
    EXPECT_EQ(ReadFile(dst / "tree/sub/three.txt"), "333");
    // Onto a folder row: into that folder.
    DropOnPanel(*w.form, 2, w.RowPoint(2, "target"), files.get());
    EXPECT_EQ(ReadFile(dst / "target/two.txt"), "22");
    EXPECT_EQ(ReadFile(dst / "target/tree/sub/three.txt"), "333");
    EXPECT_EQ(ReadFile(outside / "one.txt"), "1");  // copied, never moved
}

TEST_F(ClipboardTest, DropsOntoArchivesAndFoldersOntoThemselvesAreRefused) {
    VEXLO_REQUIRE_TOOL("zip");
    ASSERT_EQ(vexlo::test::RunProgram({"zip", "-q", (root / "t.zip").string(), "a.txt"}, src.string()).exitCode, 0);
    // The size stands in for the archive's contents: a refused drop must leave it as it was.
    const auto before = fs::file_size(root / "t.zip");
    TransferWindow w(DirText(src), QStringLiteral("Архив:") + Q(root / "t.zip"));
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    std::unique_ptr<QMimeData> outsideFiles(MakeFilesMimeData({(src / "b.txt").string()}, false));
    DropOnPanel(*w.form, 2, QPoint(5, 5), outsideFiles.get());
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains("в архив")) << answers.Asked()[0].text.toStdString();
    EXPECT_EQ(fs::file_size(root / "t.zip"), before);

    // A folder dropped onto its own row: refused before anything is copied.
    std::unique_ptr<QMimeData> folder(MakeFilesMimeData({(src / "folder").string()}, false));
    DropOnPanel(*w.form, 1, w.RowPoint(1, "folder"), folder.get());
    // The list of questions keeps growing over the test, so each refusal adds exactly one entry
    // and is read at the next index.
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[1].text, QStringLiteral("Каталог нельзя скопировать внутрь самого себя."));
    EXPECT_FALSE(fs::exists(src / "folder/folder"));

    // The same with rows dragged inside the panel.
    w.Focus(1, "folder");
    // No row is marked, so the drag data is made from the focused one. The caller owns the result,
    // and it can be null.
    std::unique_ptr<QMimeData> rows(PanelDragData(*w.form, 1));
    ASSERT_NE(rows, nullptr);
    DropOnPanel(*w.form, 1, w.RowPoint(1, "folder"), rows.get());
    ASSERT_EQ(answers.Asked().size(), 3u);
    EXPECT_FALSE(fs::exists(src / "folder/folder"));
}

TEST_F(ClipboardTest, RowsDraggedOntoTheOtherPanelAreCopiedThere) {
    fs::create_directories(dst / "box");
    TransferWindow w(DirText(src), DirText(dst));
    SetMarkAnimationStepMs(1);
    w.Mark(1, "a.txt");
    w.Mark(1, "b.txt");
    std::unique_ptr<QMimeData> rows(PanelDragData(*w.form, 1));
    ASSERT_NE(rows, nullptr);
    // The data remembers the panel it was dragged from, while the next check shows that it also
    // reads as ordinary file paths.
    EXPECT_EQ(DraggedPanelOf(rows.get()), 1);
    EXPECT_EQ(LocalFilesOf(rows.get()), (std::vector<std::string>{(src / "a.txt").string(), (src / "b.txt").string()}));
    DropOnPanel(*w.form, 2, w.RowPoint(2, "box"), rows.get());
    EXPECT_EQ(ReadFile(dst / "box/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(dst / "box/b.txt"), "beta");
    // The drop on the "box" row goes into that folder only, not also into the panel's own.
    EXPECT_FALSE(fs::exists(dst / "a.txt"));
    // Onto the panel the rows came from, on free space: nothing (one folder).
    DropOnPanel(*w.form, 1, QPoint(5, w.form->ListView1->viewport()->height() - 3), rows.get());
    EXPECT_EQ(fs::directory_iterator(src) != fs::directory_iterator(), true);
}

TEST_F(ClipboardTest, CtrlClickMarksARowAndAPlainClickOnlySelects) {
    TransferWindow w(DirText(src), DirText(dst));
    SetMarkAnimationStepMs(1);
    auto marked = [&](const QString& name) { return w.Marked(1, name); };
    QTest::mouseClick(w.form->ListView1->viewport(), Qt::LeftButton, Qt::ControlModifier, w.RowPoint(1, "b.txt"));
    EXPECT_TRUE(marked("b.txt"));  // at once
    // A toggle while the row's animation runs changes nothing: the second click waits for its end.
    const int row = w.form->ListView1->Model()->FindCaption(QStringLiteral("b.txt"));
    // Frame 0 means the row is at rest. qWaitFor keeps the event loop running, which lets the
    // animation advance.
    EXPECT_TRUE(QTest::qWaitFor([&] { return MarkAnimationFrame(w.form->ListView1, row) == 0; }, 5000));
    QTest::mouseClick(w.form->ListView1->viewport(), Qt::LeftButton, Qt::ControlModifier, w.RowPoint(1, "b.txt"));
    // Marking shows at once, but unmarking is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !marked("b.txt"); }, 5000));
    QTest::mouseClick(w.form->ListView1->viewport(), Qt::LeftButton, Qt::NoModifier, w.RowPoint(1, "a.txt"));
    EXPECT_FALSE(marked("a.txt"));
    EXPECT_EQ(w.form->ListView1->Model()->Row(w.form->ListView1->currentIndex().row()).Name(), QStringLiteral("a.txt"));
}

TEST_F(ClipboardTest, NamesThatAreNotUtf8KeepTheirBytesOnTheClipboard) {
    const std::string name = "\xCF\xF0\xE8.txt";  // CP1251
    WriteFile(src / name, "cp");
    TransferWindow w(DirText(src), DirText(dst));
    // The panel is searched by displayed text, so the raw bytes are first turned into the form in
    // which the row shows them.
    w.Focus(1, DisplayName(QByteArray::fromStdString(name)));
    w.Key(1, Qt::Key_C, Qt::AltModifier);
    EXPECT_EQ(LocalFilesOf(QGuiApplication::clipboard()->mimeData()), std::vector<std::string>{(src / name).string()});
    w.Focus(2, QString());
    w.Key(2, Qt::Key_V, Qt::AltModifier);
    EXPECT_EQ(ReadFile(dst / name), "cp");
}

// The events a drag from another program delivers: onto a panel's rows, and onto the window beside
// the panels (the side decides the panel). The copy runs once the drop event has returned.
TEST_F(ClipboardTest, DropEventsOnThePanelsAndTheWindowCopyOnceTheDragHasEnded) {
    TempDir outside;
    WriteFile(outside / "ext.txt", "ext");
    fs::create_directories(dst / "sub");
    TransferWindow w(DirText(src), DirText(dst));
    std::unique_ptr<QMimeData> data(MakeFilesMimeData({(outside / "ext.txt").string()}, false));
    QWidget* viewport = w.form->ListView2->viewport();
    const QPoint onSub = w.RowPoint(2, "sub");
    // The source offers both copy and move. The panel must settle on copy, because a source told
    // that its files were moved may delete them.
    QDragEnterEvent enter(onSub, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(onSub), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    // sendEvent returns before any queued work runs, so the file must still be absent here. The
    // wait below runs the event loop and lets the postponed copy happen.
    EXPECT_FALSE(fs::exists(dst / "sub/ext.txt"));  // not inside the drag's loop
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(dst / "sub/ext.txt"); }, 5000));
    EXPECT_EQ(ReadFile(dst / "sub/ext.txt"), "ext");

    // On the window's status bar under the left panel: the left panel's folder.
    const QPoint bottomLeft = w.form->StatusBar1->mapTo(w.form.get(), QPoint(5, 2));
    QDragEnterEvent overWindow(bottomLeft, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.form.get(), &overWindow);
    EXPECT_TRUE(overWindow.isAccepted());
    // This event goes to the window itself, so its position is in window coordinates, unlike the
    // viewport positions above.
    QDropEvent onWindow(QPointF(bottomLeft), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.form.get(), &onWindow);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(src / "ext.txt"); }, 5000));

    // Text that names no file is not taken.
    QMimeData text;
    text.setText("just words");
    // Uses the position that was accepted earlier, so only the data can be the reason for the
    // refusal.
    QDragEnterEvent plain(onSub, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &plain);
    EXPECT_FALSE(plain.isAccepted());
}
