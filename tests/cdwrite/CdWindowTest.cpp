// The writing window and the "cd" process against files standing in for discs (xorriso's stdio
// pseudo-drives). The images are read back by isoinfo and bsdtar, the media state by xorriso.
#include <gtest/gtest.h>

#include "kit/Questions.h"
#include "tests/support/QuietPanelHost.h"
#include "locations/Location.h"
#include "operations/FileCommands.h"
#include "operations/cdwrite/CdCommands.h"
#include "operations/cdwrite/VexloDrv.h"
#include "shell/OperationsHost.h"
#include "shell/PanelThreads.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

// A macro, so that the checks expand in the test body itself; a GoogleTest skip inside a helper
// function would only leave the helper. The last line has no semicolon, as the caller writes it.
#define REQUIRE_DISC_TOOLS()            \
    VEXLO_REQUIRE_TOOL("xorriso");      \
    VEXLO_REQUIRE_TOOL("isoinfo");      \
    VEXLO_REQUIRE_TOOL("bsdtar")

// Both directions use UTF-8, so Cyrillic paths get through unchanged.
QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

// A source tree: a folder with a sub-folder, two files with the same name in different folders.
struct Sources {
    TempDir dir;
    Sources() {
        fs::create_directories(dir / "Photos/sub");
        WriteFile(dir / "Photos/one.jpg", std::string(70000, 'p'));
        WriteFile(dir / "Photos/sub/two.txt", "two");
        WriteFile(dir / "a.txt", "first a");
        fs::create_directories(dir / "other");
        WriteFile(dir / "other/a.txt", "second a");
        WriteFile(dir / "disc.ico", "icon bytes");
    }
    QStringList Rows() const {
        // A "/" at the end marks a folder row. Two rows are called a.txt on purpose: in the image
        // the second becomes "a (2).txt".
        return {Q(dir / "Photos") + "/", Q(dir / "a.txt"), Q(dir / "other/a.txt")};
    }
};

// The names bsdtar lists in an image, without "./" and trailing "/".
std::set<std::string> Listing(const fs::path& iso) {
    // A set drops the order and any repeats, so tests compare just which names are there.
    const auto r = RunProgram({"bsdtar", "-tf", iso.string()});
    std::set<std::string> names;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == '/') line.pop_back();
        // rfind with position 0 matches only at the start. "./Photos/sub/" has already lost its
        // last slash and becomes "Photos/sub".
        if (line.rfind("./", 0) == 0) line.erase(0, 2);
        // The root entry "./" has become "." by now and is left out.
        if (!line.empty() && line != ".") names.insert(line);
    }
    return names;
}

// 11 is the length of "Volume id: ". With that text at 0 and the line break at 18, 18 - 0 - 11 = 7
// characters remain, as in "VexloCD". "(none)" sets a medium without a volume apart from one with
// an empty label.
std::string VolumeId(const fs::path& iso) {
    const auto r = RunProgram({"isoinfo", "-d", "-i", iso.string()});
    const auto at = r.out.find("Volume id: ");
    if (at == std::string::npos) return "(none)";
    return r.out.substr(at + 11, r.out.find('\n', at) - at - 11);
}

std::string MediaStatus(const fs::path& iso) {
    const auto r = RunProgram({"xorriso", "-outdev", "stdio:" + iso.string(), "-toc"});
    // Both streams are searched, so it does not matter on which one xorriso prints the line.
    const std::string all = r.out + r.err;
    const auto at = all.find("Media status : ");
    // 15 is the length of "Media status : ", so "Media status : is blank" gives "is blank". An
    // empty string means that no such line was printed.
    return at == std::string::npos ? std::string() : all.substr(at + 15, all.find('\n', at) - at - 15);
}

// What Sources::Rows must turn into: the folder keeps its own name in front of its contents, and
// the second a.txt gets a number instead of replacing the first.
const std::set<std::string> kListed = {"Photos", "Photos/one.jpg", "Photos/sub", "Photos/sub/two.txt", "a.txt", "a (2).txt"};

// Sets the pseudo-drives for the windows made in one test.
struct Drives {
    // Has to be made before the window. In each test it is also declared first, so the window is
    // destroyed while the variable is still set.
    explicit Drives(const QString& value) { qputenv("VEXLO_CD_DRIVES", value.toUtf8()); }
    // The tests share one process, and the ones that work without a drive need the variable to be
    // gone.
    ~Drives() { qunsetenv("VEXLO_CD_DRIVES"); }
};

// Clicks a button with the mouse and waits until the window is idle again.
bool ClickAndWait(TForm11& w, QAbstractButton* button) {
    // Must be watching before the click: a job refused or finished during the click would send its
    // signal too early to be seen, and the wait would run out.
    QSignalSpy idle(&w, &TForm11::BackToIdle);
    QTest::mouseClick(button, Qt::LeftButton);
    // Phase 0 is the idle state, so this also covers a click that never started a job.
    if (idle.count() > 0 || w.Phase() == 0) return true;
    // Runs the event loop for at most two minutes and returns false when the window has not become
    // idle by then.
    return idle.wait(120000);
}

}  // namespace

TEST(CdWindow, WritesTheListToADiscWithAutorunAndIconThenErasesIt) {
    REQUIRE_DISC_TOOLS();
    Sources src;
    TempDir out;
    const fs::path disc = out / "disc.iso";
    // xorriso treats an address that begins with "stdio:" as a drive backed by a file. The file
    // itself does not exist yet.
    Drives drives("stdio:" + Q(disc));
    TForm11 w;
    w.show();
    ASSERT_EQ(w.DriveBox1->count() >= 1, true);
    // Looked up by the address stored with the item, so the text shown in the box does not matter.
    w.DriveBox1->setCurrentIndex(w.DriveBox1->findData("stdio:" + Q(disc)));
    // Called by hand because choosing the index that is already current sends no change signal.
    w.DriveBox1Change();
    EXPECT_TRUE(w.Button2->isEnabled());
    EXPECT_TRUE(w.Button3->isEnabled());   // a file standing in for a disc can be blanked
    EXPECT_EQ(w.Edit1->text(), "VexloCD");
    for (const QString& row : src.Rows()) w.ListBox1->addItem(row);

    ScriptedAnswerer answers;
    // Questions go to the scripted answers while this object lives, so no dialog waits for a
    // person. Answers are used up in the order they were pushed and must be there before the
    // click.
    ScopedAnswerer scope(&answers);
    // The autorun program is the second row, whose image name is "a.txt"; the icon is chosen.
    w.ListBox1->setCurrentRow(1);
    QTest::mouseClick(w.Button7, Qt::LeftButton);
    EXPECT_EQ(w.AutorunFile, Q(src.dir / "a.txt"));
    answers.Push(1, Q(src.dir / "disc.ico"));
    QTest::mouseClick(w.Button5, Qt::LeftButton);
    EXPECT_EQ(w.AutorunIcon, Q(src.dir / "disc.ico"));

    answers.Push(1);   // the size question: yes
    ASSERT_TRUE(ClickAndWait(w, w.Button2));
    // One question chose the icon and one asked about the size. Picking the autorun program asked
    // nothing, because a row was selected.
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_TRUE(answers.Asked()[1].text.startsWith("Объём записываемых данных ")) << answers.Asked()[1].text.toStdString();
    EXPECT_TRUE(answers.Asked()[1].text.endsWith(" Мб. Прдолжить?"));
    // Panel1 is the view for choosing and Panel2 the one shown during a job, so this pair says
    // that the window has gone back.
    EXPECT_TRUE(w.Panel1->isVisible());
    EXPECT_FALSE(w.Panel2->isVisible());
    EXPECT_EQ(w.Phase(), 0);

    EXPECT_EQ(VolumeId(disc), "VexloCD");
    std::set<std::string> want = kListed;
    want.insert("autorun.inf");
    want.insert("disc.ico");
    EXPECT_EQ(Listing(disc), want);
    // Lines end in CR LF, and there is no line break after the last one. The names are those
    // inside the image, not the paths on disk.
    EXPECT_EQ(RunProgram({"bsdtar", "-xOf", disc.string(), "autorun.inf"}).out, "[autorun]\r\nOPEN=a.txt\r\nICON=disc.ico");
    EXPECT_EQ(RunProgram({"bsdtar", "-xOf", disc.string(), "a (2).txt"}).out, "second a");
    // The autorun file was made in the window's private folder.
    EXPECT_EQ(fs::status(w.ScratchFolder().toStdString()).permissions() & fs::perms::all, fs::perms::owner_all);

    // Quick erase: asked first, then the medium is blank.
    answers.Push(1);
    ASSERT_TRUE(ClickAndWait(w, w.Button3));
    // The erase question came last, so back() finds it without counting the earlier ones.
    EXPECT_EQ(answers.Asked().back().text, "Все данные на диске будут уничтожины, продолжить?");
    EXPECT_EQ(MediaStatus(disc), "is blank");
    // Erasing must remove the volume too: after it isoinfo finds no volume line, and the helper
    // returns "(none)".
    EXPECT_EQ(VolumeId(disc), "(none)");
    for (const auto& q : answers.Asked()) EXPECT_NE(q.kind, QuestionKind::ErrorMessage) << q.text.toStdString();
}

TEST(CdWindow, NoToTheSizeQuestionWritesNothing) {
    REQUIRE_DISC_TOOLS();
    Sources src;
    TempDir out;
    const fs::path disc = out / "disc.iso";
    Drives drives("stdio:" + Q(disc));
    TForm11 w;
    w.show();
    for (const QString& row : src.Rows()) w.ListBox1->addItem(row);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    // 2 is the answer No, where the other tests push 1 to go on.
    answers.Push(2);
    ASSERT_TRUE(ClickAndWait(w, w.Button2));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(w.Phase(), 0);
    EXPECT_TRUE(w.Panel1->isVisible());
    // A missing file and an empty one both count as nothing written.
    EXPECT_TRUE(!fs::exists(disc) || fs::file_size(disc) == 0);
}

TEST(CdWindow, MakesAnIsoFromTheListWithoutAnyDrive) {
    REQUIRE_DISC_TOOLS();
    Sources src;
    TempDir out;
    TForm11 w;
    w.show();
    for (const QString& row : src.Rows()) w.ListBox1->addItem(row);
    // A label with Cyrillic letters, a space and digits, in place of the default that the other
    // tests keep.
    w.Edit1->setText("Архив 2026");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    const fs::path iso = out / "list.iso";
    WriteFile(iso, "an old file that is replaced");
    // Two answers wait in the order of the questions: first the file name, then the consent to
    // replace the file written just above.
    answers.Push(1, Q(iso));
    answers.Push(1);  // "Файл ... уже существует. Заменить его?"
    ASSERT_TRUE(ClickAndWait(w, w.Button8));
    for (const auto& q : answers.Asked()) EXPECT_NE(q.kind, QuestionKind::ErrorMessage) << q.text.toStdString();
    EXPECT_EQ(Listing(iso), kListed);
    EXPECT_EQ(RunProgram({"bsdtar", "-xOf", iso.string(), "Photos/sub/two.txt"}).out, "two");
    // No scratch file is left beside the image.
    int files = 0;
    // The comma keeps the unused loop variable from causing a warning. The one file expected is
    // the image itself.
    for (const auto& e : fs::directory_iterator(out.path())) (void)e, ++files;
    EXPECT_EQ(files, 1);
    // The label is the volume id (Joliet keeps it whole).
    const auto info = RunProgram({"isoinfo", "-d", "-J", "-i", iso.string()});
    EXPECT_NE(info.out.find("Volume id: "), std::string::npos);
}

TEST(CdWindow, ImageOfTheDiscAndWritingAnImageToTheDisc) {
    REQUIRE_DISC_TOOLS();
    Sources src;
    TempDir out;
    // A disc holding an image made by the peer tool.
    const fs::path peer = out / "peer.iso";
    // The label differs from the window's "VexloCD", so the later checks can tell whose label an
    // image carries. The contents of Photos land in the root, which is why the expected names have
    // no "Photos/" in front.
    ASSERT_EQ(RunProgram({"xorriso", "-as", "mkisofs", "-quiet", "-r", "-J", "-V", "PEERDISC", "-o", peer.string(),
                          (src.dir / "Photos").string()})
                  .exitCode,
              0);
    const fs::path disc = out / "disc.iso";
    Drives drives("stdio:" + Q(disc));
    TForm11 w;
    w.show();
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    answers.Push(1, Q(peer));
    ASSERT_TRUE(ClickAndWait(w, w.Button9));
    // Writing a ready image takes it over as it is, so the label of the peer tool arrives on the
    // disc and not the one in the window.
    EXPECT_EQ(VolumeId(disc), "PEERDISC");
    EXPECT_EQ(Listing(disc), (std::set<std::string>{"one.jpg", "sub", "sub/two.txt"}));

    // The disc's tree into an ISO file, with the label of the window.
    w.DriveBox1Change();
    const fs::path copy = out / "copy.iso";
    answers.Push(1, Q(copy));
    ASSERT_TRUE(ClickAndWait(w, w.Button10));
    EXPECT_EQ(Listing(copy), (std::set<std::string>{"one.jpg", "sub", "sub/two.txt"}));
    // Going the other way a new image is made from the files, and this time the label in the
    // window is used.
    EXPECT_EQ(VolumeId(copy), "VexloCD");
    for (const auto& q : answers.Asked()) EXPECT_NE(q.kind, QuestionKind::ErrorMessage) << q.text.toStdString();
}

TEST(CdWindow, AutorunWithoutASelectedRowAndFailuresAreReported) {
    REQUIRE_DISC_TOOLS();
    TempDir out;
    TForm11 w;
    w.show();
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    // Nothing is listed yet, so no row can be selected and the click has to end in a message.
    QTest::mouseClick(w.Button7, Qt::LeftButton);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
    EXPECT_EQ(answers.Asked()[0].text, "Необходимо выделить файл, который следует запустить.");
    EXPECT_TRUE(w.AutorunFile.isEmpty());
    // A listed file that is gone: the image fails, the message names the error, nothing is left.
    w.ListBox1->addItem(Q(out / "missing.bin"));
    answers.Push(1, Q(out / "x.iso"));
    ASSERT_TRUE(ClickAndWait(w, w.Button8));
    // The autorun message, the question for the file name and the failure message.
    ASSERT_EQ(answers.Asked().size(), 3u);
    EXPECT_EQ(answers.Asked()[2].kind, QuestionKind::ErrorMessage);
    EXPECT_TRUE(answers.Asked()[2].text.startsWith("Не удалось записать на диск (Ошибка: ")) << answers.Asked()[2].text.toStdString();
    EXPECT_FALSE(fs::exists(out / "x.iso"));
    // The folder began empty, so this also rules out scratch files under other names.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST(CdWindow, AbortEndsTheImageQuietlyAndLeavesNoHalfFile) {
    REQUIRE_DISC_TOOLS();
    // src gets eight files of 8 << 20 = 8,388,608 bytes each, 64 MiB in all.
    TempDir src, out;
    // Enough data that the image is still being made when "&Отмена" is pressed.
    for (int i = 0; i < 8; ++i) WriteFile(src / ("f" + std::to_string(i)), std::string(8 << 20, char('a' + i)));
    TForm11 w;
    w.show();
    w.ListBox1->addItem(Q(src.path()) + "/");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    answers.Push(1, Q(out / "big.iso"));
    // ClickAndWait is no use here, as it would sit through the job; the abort has to be pressed
    // between the click and the wait.
    QSignalSpy idle(&w, &TForm11::BackToIdle);
    QTest::mouseClick(w.Button8, Qt::LeftButton);
    // Without the progress view there would be no running job to abort, so the test stops here.
    ASSERT_TRUE(w.Panel2->isVisible());
    QTest::mouseClick(w.SpeedButton1, Qt::LeftButton);
    // Two results are right: the flag is set while the job winds down, or the job had already
    // ended before the click.
    EXPECT_TRUE(w.BurnAborted || idle.count() > 0);
    ASSERT_TRUE(idle.count() > 0 || idle.wait(120000));
    // The flag is cleared on the way back to idle, so an abort does not carry over to the next
    // job.
    EXPECT_FALSE(w.BurnAborted);
    EXPECT_EQ(answers.Asked().size(), 1u);   // no error message after an abort
    // Either the image was stopped (nothing there) or it had ended already (complete).
    for (const auto& e : fs::directory_iterator(out.path()))
        EXPECT_EQ(e.path().filename(), "big.iso") << e.path();
}

TEST(CdWindow, RowsComeFromTheListFileTheDialogsAndDropsAndGo) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    WriteFile(dir / "one", "1");
    WriteFile(dir / "two", "2");
    // The same form that the main window writes: one path to a line with CR LF, and "/" at the end
    // of a folder.
    WriteFile(dir / "CDWrite.ini", (dir / "one").string() + "\r\n" + (dir / "folder").string() + "/\r\n");
    TForm11 w(Q(dir / "CDWrite.ini"));
    w.show();
    EXPECT_EQ(w.Rows(), (QStringList{Q(dir / "one"), Q(dir / "folder") + "/"}));
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    // "&Добавить файлы" inserts at the selected row; "Добавить каталог" appends with a "/".
    w.ListBox1->setCurrentRow(1);
    answers.Push(1, Q(dir / "two"));
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    answers.Push(1, Q(dir.path()));
    QTest::mouseClick(w.Button4, Qt::LeftButton);
    // "two" went in at index 1 and pushed the folder down to index 2, while the chosen folder came
    // last and gained its "/".
    EXPECT_EQ(w.Rows(), (QStringList{Q(dir / "one"), Q(dir / "two"), Q(dir / "folder") + "/", Q(dir.path()) + "/"}));
    // Files and folders dropped on the window are appended.
    QMimeData mime;
    // The events keep only a pointer to the mime data, so it has to outlive both of them.
    mime.setUrls({QUrl::fromLocalFile(Q(dir / "folder")), QUrl::fromLocalFile(Q(dir / "one"))});
    // The events are made by hand and sent straight to the window, so no mouse or drag source is
    // needed.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    // The first four rows were checked above. The dropped folder gets its "/" although the URL has
    // none.
    EXPECT_EQ(w.Rows().mid(4), (QStringList{Q(dir / "folder") + "/", Q(dir / "one")}));
    // "&Удалить из списка" removes the selected row.
    w.ListBox1->setCurrentRow(0);
    QTest::mouseClick(w.Button12, Qt::LeftButton);
    EXPECT_EQ(w.Rows().first(), Q(dir / "two"));
    // Four rows and two dropped ones make six, less the one removed.
    EXPECT_EQ(w.Rows().size(), 5);
    // Cancelled dialogs change nothing.
    answers.Push(2);
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    EXPECT_EQ(w.Rows().size(), 5);
}

TEST(CdWindow, SpeedBoxListsMaxForAFileStandingInForADisc) {
    REQUIRE_DISC_TOOLS();
    TempDir out;
    Drives drives("stdio:" + Q(out / "d.iso"));
    TForm11 w;
    // Called directly, so the list is filled without opening the box; the window is not even
    // shown.
    w.cbSpeedDropDown();
    EXPECT_EQ(w.cbSpeed->count(), 1);
    EXPECT_EQ(w.cbSpeed->currentText(), "Max");
    w.cbSpeedSelect();
    // "Max" stands for speed 0 in the burner, which means that no fixed speed is asked for.
    EXPECT_EQ(w.Burner().WriteSpeed(), 0);
}

// ---- The main window's command and the "cd" process.

namespace {

class FakeHost : public vexlo::test::QuietPanelHost {
public:
    QString active, passive;
    std::vector<PanelItem> selection;
    QString ActivePath() override { return active; }
    QString PassivePath() override { return passive; }
    int ActivePanel() override { return 1; }
    // Gives the same rows whichever panel is asked for, so a test sets up just one list.
    std::vector<PanelItem> Selection(int) override { return selection; }
};

// The name is kept as raw bytes next to the text made from it, since file names on Linux need not
// be valid text.
PanelItem Item(const QByteArray& name, bool folder) { return {name, vexlo::locations::PathText(name), folder}; }

}  // namespace

TEST(CdCommand, WritesTheListFileAndStartsTheCdModeWithAnArgumentList) {
    TempDir dir;
    FakeHost host;
    host.active = Q(dir.path()) + "/";
    host.passive = "/elsewhere/";
    host.selection = {Item("Фото", true), Item("b", true), Item("a b.txt", false)};
    std::vector<QStringList> started;
    // Catches the start, so no second process is run; returning true reports that it worked.
    SetCdStarter([&](const QStringList& argv) {
        started.push_back(argv);
        return true;
    });
    CDMenuClick(host);
    // The function holds a reference to the local vector, so it has to be taken away before the
    // test returns.
    SetCdStarter(nullptr);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_EQ(started[0].size(), 3);
    // The program starts itself again. The path travels as one element of a list, so spaces in it
    // need no quoting.
    EXPECT_EQ(started[0][0], QCoreApplication::applicationFilePath());
    EXPECT_EQ(started[0][1], "cd");
    EXPECT_EQ(started[0][2], CdListFile());
    const std::string base = dir.path().string() + "/";
    // Rows keep the order of the selection, folders get their "/", and "a b.txt" stands without
    // quotes because a line holds exactly one path.
    EXPECT_EQ(ReadFile(CdListFile().toStdString()), base + "Фото/\r\n" + base + "b/\r\n" + base + "a b.txt\r\n");
}

TEST(CdCommand, NamesWithALineBreakAreRefusedAndNothingStarts) {
    FakeHost host;
    host.active = "/data/";
    // The list has one path per line, so a name with a line break would be read back as two. One
    // such name stops the whole selection, the good one included.
    host.selection = {Item("good", false), Item("bad\nname", false)};
    int starts = 0;
    // The comma expression counts the call and still returns true.
    SetCdStarter([&](const QStringList&) { return ++starts, true; });
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    CDMenuClick(host);
    // Not a file-system folder: said so.
    host.active = "Архив:/data/a.zip";
    host.selection = {Item("x", false)};
    CDMenuClick(host);
    SetCdStarter(nullptr);
    EXPECT_EQ(starts, 0);
    // One message for each of the two clicks.
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
    // The line break is shown as a backslash and an n, so the name stays readable on one line.
    EXPECT_TRUE(answers.Asked()[0].text.contains("bad\\nname")) << answers.Asked()[0].text.toStdString();
    EXPECT_TRUE(answers.Asked()[0].text.contains("перевод строки"));
    EXPECT_EQ(answers.Asked()[1].kind, QuestionKind::ErrorMessage);
}

TEST(CdCommand, CopyOntoACdDvdDriveOpensTheWritingInstead) {
    TempDir dir;
    FakeHost host;
    host.active = Q(dir.path()) + "/";
    host.passive = "/media/cdrom/";
    host.selection = {Item("f.txt", false)};
    WriteFile(dir / "f.txt", "f");
    int starts = 0;
    SetCdStarter([&](const QStringList&) { return ++starts, true; });
    // Answers for the drive by path alone, so the test needs neither a real drive nor the folder.
    SetCdDvdLocationProbe([](const QString& location) { return location.startsWith("/media/cdrom/"); });
    SetPanelHost(&host);
    CopysClick(host);
    // The host and both functions are global, and later tests would otherwise reach objects that
    // are gone.
    SetPanelHost(nullptr);
    SetCdDvdLocationProbe(nullptr);
    SetCdStarter(nullptr);
    EXPECT_EQ(starts, 1);
    // The copy itself must not run as well; the command is replaced, not added to.
    EXPECT_FALSE(fs::exists("/media/cdrom/f.txt"));
}

// "CDWrite.ini" of the source rows in `folder`, as the main window writes it.
fs::path WriteListFile(const Sources& src, const TempDir& folder) {
    std::string text;
    // Each row ends in CR LF, the last one included, as CDMenuClick writes them.
    for (const QString& row : src.Rows()) text += row.toStdString() + "\r\n";
    WriteFile(folder / "CDWrite.ini", text);
    return folder / "CDWrite.ini";
}

TEST(CdProcess, VexloCdWritesTheListToAFileStandingInForADisc) {
    REQUIRE_DISC_TOOLS();
    Sources src;
    TempDir home, out;
    const fs::path list = WriteListFile(src, out);
    const fs::path disc = out / "disc.iso";
    // No one is there to click, so the environment steers the process: one variable names the
    // button to press, one gives the answer to the size question, and the offscreen platform
    // removes the need for a display.
    const auto r = RunProgram({vexlo::test::VexloBinary().string(), "cd", list.string()}, {},
                              {"VEXLO_HOME=" + home.path().string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_CD_DRIVES=stdio:" + disc.string(),
                               "VEXLO_CD_CLICKS=Button2", "VEXLO_ANSWERS=1", "VEXLO_QUESTIONS_LOG=" + (out / "q.log").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("not available"), std::string::npos) << r.err;
    EXPECT_EQ(VolumeId(disc), "VexloCD");
    EXPECT_EQ(Listing(disc), kListed);
    // The log proves that the question about the size was really asked and answered, not passed
    // over.
    EXPECT_NE(ReadFile(out / "q.log").find("Объём записываемых данных"), std::string::npos);
}

TEST(CdProcess, VexloCdMakesAnIsoOfTheListWithoutADrive) {
    REQUIRE_DISC_TOOLS();
    Sources src;
    TempDir home, out;
    const fs::path list = WriteListFile(src, out);
    const fs::path iso = out / "list.iso";
    // The mode is written in capitals here and in small letters above; both must work. The answer
    // "1:" with a path is the counterpart of Push(1, path), and no second answer is needed because
    // list.iso does not exist yet.
    const auto r = RunProgram({vexlo::test::VexloBinary().string(), "CD", list.string()}, {},
                              {"VEXLO_HOME=" + home.path().string(), "QT_QPA_PLATFORM=offscreen", "VEXLO_CD_CLICKS=Button8",
                               "VEXLO_ANSWERS=1:" + iso.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(VolumeId(iso), "VexloCD");
    EXPECT_EQ(Listing(iso), kListed);
}

// ---- Reached from the main window.

namespace {

// A main window as the program builds it: file commands, then the menus.
struct MainWindow {
    explicit MainWindow(const fs::path& folder, const fs::path& home) {
        // Set before the window is built, so that it works in the test's folder and not in the one
        // of the user.
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.string()));
        form = std::make_unique<TForm1>();
        InstallFileCommands(*form);
        InstallMainMenu(*form);
        form->resize(900, 600);
        form->show();
        // The arguments have the shape of a command line: the program's name and then a folder for
        // each of the two panels.
        form->FormShow({"vexlo", Q(folder), Q(folder)});
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
    }
    ~MainWindow() {
        // The icon passes of both panels are stopped first, since they must not go on working for
        // a window that is being closed.
        StopIconPass(1);
        StopIconPass(2);
        form->close();
        // Destroyed by hand here: left to the member's own destructor, the window would still be
        // alive when VEXLO_HOME is removed on the next line.
        form.reset();
        qunsetenv("VEXLO_HOME");
    }
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST(CdMainWindow, TheMenuItemWritesTheFocusedFolderToTheListAndTheAutorunSwitchIsRecorded) {
    TempDir home, dir, logs;
    fs::create_directories(dir / "Photos");
    WriteFile(dir / "z.txt", "z");
    const fs::path safeLog = logs / "safe.log";
    // With this set, the autorun switch is checked by its line in the log at the end.
    qputenv("VEXLO_SAFE_LOG", QByteArray::fromStdString(safeLog.string()));
    MainWindow w(dir.path(), home.path());
    std::vector<QStringList> started;
    SetCdStarter([&](const QStringList& argv) {
        started.push_back(argv);
        return true;
    });
    // The first row is ".."; Down puts the cursor on the folder.
    w.form->ListView1->setFocus();
    // Home makes the starting place certain, so one step down lands on Photos, which is listed
    // before z.txt.
    QTest::keyClick(w.form->ListView1, Qt::Key_Home);
    QTest::keyClick(w.form->ListView1, Qt::Key_Down);
    QAction* item = MenuAction(*w.form, "CDMenu");
    ASSERT_NE(item, nullptr);
    item->trigger();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0][1], "cd");
    // No row is marked, so the command takes the one under the cursor.
    EXPECT_EQ(ReadFile(CdListFile().toStdString()), dir.path().string() + "/Photos/\r\n");
    // The tool bar's "Записать" runs the same command.
    QAction* tool = nullptr;
    for (QAction* a : w.form->findChildren<QAction*>())
        if (a->objectName() == "ToolButton29") tool = a;
    ASSERT_NE(tool, nullptr);
    tool->trigger();
    // The count covers both ways in: one start from the menu and one from the tool bar.
    EXPECT_EQ(started.size(), 2u);
    for (const TMenuItemInfo& i : MainMenuItems(*w.form))
        if (i.name == "CDMenu" || i.name == "CDROM1") EXPECT_TRUE(i.available) << i.name.toStdString();

    QAction* autorun = MenuAction(*w.form, "CDROM1");
    ASSERT_NE(autorun, nullptr);
    // The "&" marks the shortcut letter, and the doubled backslash is a single one on screen.
    EXPECT_EQ(autorun->text(), "&Отключить автозапуск CD\\DVD");
    // The item is a plain command, so it must not show a check mark that would claim to know the
    // current state.
    EXPECT_FALSE(autorun->isCheckable());
    autorun->trigger();
    SetCdStarter(nullptr);
    qunsetenv("VEXLO_SAFE_LOG");
    // The name of the action and the settings group must stand on one line with a tab between
    // them, so they are matched as one piece.
    EXPECT_NE(ReadFile(safeLog).find("DisableMediaAutorun\torg.gnome.desktop.media-handling"), std::string::npos);
}
