// The search window over a real main window, driven by keys: Alt+F7 opens it, Enter searches,
// the hits go to the active panel as the found files or to a row of it, a bad date or mask is
// refused before the search starts, the content text is kept for the editor; Alt+F5 compares the
// panels; the "find" start mode opens the window. find is the oracle for the hits.
#include "kit/Language.h"
#include "kit/Questions.h"
#include "platform/SystemErrors.h"
#include "support/IoFaults.h"
#include "platform/IniFile.h"
#include "shell/Marking.h"
#include "shell/OperationsHost.h"
#include "shell/PanelThreads.h"
#include "shell/SearchForm.h"
#include "shell/Settings.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QRegularExpression>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <vector>
#include <sstream>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace search_window_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

// Types text as key events carrying their characters (QTest's key helpers take ASCII only).
void Type(QWidget* w, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Records what the editor would have opened.
class RecordingServices : public TWindowServices {
public:
    void EditFile(const QString& path) override { edited << path; }
    QStringList edited;
};

class SearchWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
        fs::create_directories(left / "docs/deep");
        fs::create_directories(left / ".git");
        fs::create_directories(right);
        WriteFile(left / "one.txt", "первая строка\n");
        WriteFile(left / "docs/two.TXT", "ВТОРАЯ\n");
        WriteFile(left / "docs/deep/three.txt", "третья\n");
        WriteFile(left / "docs/other.log", "log\n");
        WriteFile(left / ".git/hidden.txt", "hidden\n");
        const fs::path src = home / "zipsrc";
        fs::create_directories(src / "in");
        WriteFile(src / "in/member.txt", "внутри архива\n");
        EXPECT_EQ(RunProgram({"zip", "-q", "-r", (left / "pack.zip").string(), "."}, src.string()).exitCode, 0);
        fs::remove_all(src);

        form = std::make_unique<TForm1>();
        form->SetWindowServices(&services);
        InstallFileCommands(*form);
        InstallSearchCommands(*form);
        ArchiveExtensions = BuildArchiveExtensions({});
        InstallMainMenu(*form);
        form->resize(1000, 650);
        form->show();
        form->FormShow({"vexlo", Q(left), Q(right)});
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
    }
    void TearDown() override {
        if (TForm6* w = SearchWindow()) {
            w->close();
            delete w;
        }
        StopIconPass(1);
        StopIconPass(2);
        form->close();
        form.reset();
        qunsetenv("VEXLO_HOME");
    }

    // Alt+F7 in the left panel, the criteria typed, Enter.
    TForm6* Search(const QString& where, const QString& masks, const QString& text = {}, bool archives = false) {
        form->ListViewEnter(1);
        QTest::keyClick(form->ListView1, Qt::Key_F7, Qt::AltModifier);
        TForm6* w = SearchWindow();
        if (!w) return nullptr;
        EXPECT_TRUE(w->isVisible());
        w->Combo1->setCurrentText(where);
        w->Edit1->setCurrentText(masks);
        w->Edit4->clear();
        Type(w->Edit4, text);
        w->CheckBox1->setChecked(archives);
        QTest::keyClick(w->Edit1->lineEdit(), Qt::Key_Return);
        return w;
    }

    std::set<std::string> FindNames(const char* mask) {
        const auto r = RunProgram({"find", ".", "-mindepth", "1", "-not", "-path", "*/.*", "-not", "-type", "d", "-iname", mask},
                                  left.string(), {"LC_ALL=C.UTF-8"});
        std::set<std::string> out;
        for (std::string l : Lines(r.out)) out.insert((left / l.substr(2)).lexically_normal().string());
        return out;
    }

    TempDir home, root;
    fs::path left = root / "left", right = root / "right";
    RecordingServices services;
    std::unique_ptr<TForm1> form;
};

TEST_F(SearchWindowTest, AltF7SearchesAndPutsTheHitsIntoThePanel) {
    TForm6* w = Search(Q(left), QStringLiteral("*.txt"));
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->Panel1->isVisible());
    EXPECT_TRUE(w->Panel2->isVisible());
    EXPECT_EQ(w->PathLabel->text(), QStringLiteral("Поиск закончен."));
    EXPECT_EQ(w->Button1->text(), QStringLiteral("&Просмотр"));
    EXPECT_EQ(w->Button2->text(), QStringLiteral("&Сброс"));
    const std::set<std::string> expected = FindNames("*.txt");
    ASSERT_EQ(w->ResultCount(), int(expected.size()));
    EXPECT_EQ(w->Label8->text(), QString::number(expected.size()));
    // Columns: the name, and its folder with "/".
    std::set<std::string> listed;
    for (int i = 0; i < w->ResultCount(); ++i) {
        QTreeWidgetItem* item = w->ListView1->topLevelItem(i);
        listed.insert((item->text(1) + item->text(0)).toStdString());
        EXPECT_TRUE(item->text(1).endsWith('/'));
    }
    EXPECT_EQ(listed, expected);

    // "&Перевести в панель": the left panel becomes the found files with these rows.
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    EXPECT_EQ(PanelPath(1), QStringLiteral("пф/"));
    // They follow a ".." row that leads back to the folder the panel showed before.
    std::set<std::string> rows;
    const auto& panelRows = form->ListView1->Model()->Rows();
    ASSERT_FALSE(panelRows.empty());
    EXPECT_EQ(panelRows.front().kind, TEntryKind::Parent);
    for (size_t i = 1; i < panelRows.size(); ++i) rows.insert(panelRows[i].nameBytes.toStdString());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(SearchWindow(), nullptr);
    // A re-read keeps them.
    form->RefreshPanel(form->ListView1);
    EXPECT_EQ(int(form->ListView1->Model()->Rows().size()), int(expected.size()) + 1);
}

// The found files after a command, as a folder after one: the marks drawn and the status bar's
// count agree (a copied row is no longer marked), the next command takes only what is marked
// now, and the rows of deleted files leave the list.
TEST_F(SearchWindowTest, FoundFilesMarksAndCountersAgreeAfterCommands) {
    TForm6* w = Search(Q(left), QStringLiteral("*.txt"));
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    ASSERT_EQ(PanelPath(1), QStringLiteral("пф/"));
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    TPanelView* v = form->ListView1;
    const auto markedRows = [v] {
        QStringList names;
        for (const TPanelEntry& e : v->Model()->Rows())
            if (e.marked) names << e.Name();
        return names;
    };
    const auto agree = [&](int count) {
        EXPECT_EQ(markedRows().size(), count);
        EXPECT_EQ(form->Panel(1).markedCount, count);
        EXPECT_EQ(StatusCell(*form, 2, 0), QStringLiteral("Выбрано файлов: %1").arg(count));
    };
    const auto focus = [&](const QString& name) {
        form->FocusItemByCaption(name, v);
        return v->currentIndex().isValid() && v->Model()->Row(v->currentIndex().row()).Name() == name;
    };
    const QString one = Q(left / "one.txt"), two = Q(left / "docs/two.TXT"), three = Q(left / "docs/deep/three.txt");
    form->ListViewEnter(1);
    v->setFocus();
    ASSERT_TRUE(focus(one));
    QTest::keyClick(v, Qt::Key_Insert);
    agree(1);
    ASSERT_TRUE(focus(one));
    QTest::keyClick(v, Qt::Key_F5);
    EXPECT_EQ(ReadFile(right / "one.txt"), "первая строка\n");
    agree(0);

    // Two rows marked, the cursor on a third: F8 asks about the two and deletes them only.
    for (const QString& name : {two, three}) {
        ASSERT_TRUE(focus(name));
        QTest::keyClick(v, Qt::Key_Insert);
    }
    agree(2);
    ASSERT_TRUE(focus(one));
    answers.Push(1);
    QTest::keyClick(v, Qt::Key_F8);
    ASSERT_FALSE(answers.Asked().empty());
    EXPECT_EQ(answers.Asked().back().text.section(u'\n', 0, 0), QStringLiteral("Удалить выделенные объекты (2)?"));
    EXPECT_TRUE(fs::exists(left / "one.txt"));
    EXPECT_FALSE(fs::exists(left / "docs/two.TXT"));
    EXPECT_FALSE(fs::exists(left / "docs/deep/three.txt"));
    QStringList rows;
    for (const TPanelEntry& e : v->Model()->Rows()) rows << e.Name();
    EXPECT_EQ(rows, (QStringList{QStringLiteral(".."), one}));
    agree(0);
}

TEST_F(SearchWindowTest, EnterOnAFoundArchiveEntersIt) {
    TForm6* w = Search(Q(left), QStringLiteral("*.zip"));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->ResultCount(), 1);
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    ASSERT_EQ(PanelPath(1), QStringLiteral("пф/"));
    form->ListViewEnter(1);
    form->FocusItemByCaption(Q(left / "pack.zip"), form->ListView1);
    QTest::qWait(QApplication::keyboardInputInterval() + 50);  // an Enter of its own, past the click's run of keys
    QTest::keyClick(form->ListView1, Qt::Key_Return);
    EXPECT_EQ(PanelPath(1), QStringLiteral("Архив:") + Q(left / "pack.zip"));
    std::set<std::string> rows;
    for (const TPanelEntry& e : form->ListView1->Model()->Rows()) rows.insert(e.Name().toStdString());
    EXPECT_TRUE(rows.count("in"));
    // ".." at the archive's root leads to the archive's folder, the archive focused.
    form->FocusItemByCaption(QStringLiteral(".."), form->ListView1);
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClick(form->ListView1, Qt::Key_Return);
    EXPECT_EQ(PanelPath(1), Q(left) + '/');
    const QModelIndex cur = form->ListView1->currentIndex();
    ASSERT_TRUE(cur.isValid());
    EXPECT_EQ(form->ListView1->Model()->Row(cur.row()).Name(), QStringLiteral("pack.zip"));
}

TEST_F(SearchWindowTest, MembersOfArchivesAndTheEditor) {
    TForm6* w = Search(Q(left), QStringLiteral("*.txt"), QStringLiteral("ВНУТРИ"), true);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->ResultCount(), 1);
    QTreeWidgetItem* item = w->ListView1->topLevelItem(0);
    EXPECT_EQ(item->text(0), QStringLiteral("in/member.txt"));
    EXPECT_EQ(item->text(1), QStringLiteral("Архив:") + Q(left / "pack.zip"));
    // The content text is kept for the editor's find.
    const vexlo::platform::TIniFile ini(SettingsFile().toStdString());
    EXPECT_EQ(ini.ReadString("Txt", "FndTxt", ""), "внутри");
    // A member is not opened in the editor; a file is.
    w->ListView1->setCurrentItem(item);
    QTest::mouseClick(w->Button1, Qt::LeftButton);
    EXPECT_TRUE(services.edited.isEmpty());
    QTest::mouseClick(w->Button2, Qt::LeftButton);  // "&Сброс"
    EXPECT_TRUE(w->Panel1->isVisible());
    EXPECT_EQ(w->Button1->text(), QStringLiteral("&Найти"));
    w->Edit4->clear();
    w->Edit1->setCurrentText(QStringLiteral("three.txt"));
    QTest::keyClick(w->Edit1->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(w->ResultCount(), 1);
    w->ListView1->setCurrentItem(w->ListView1->topLevelItem(0));
    QTest::mouseClick(w->Button1, Qt::LeftButton);
    EXPECT_EQ(services.edited, QStringList{Q(left / "docs/deep/three.txt")});

    // "&Перейти к...": the active panel goes to the file's folder with the row focused.
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    EXPECT_EQ(PanelPath(1), Q(left / "docs/deep") + '/');
    const QModelIndex cur = form->ListView1->currentIndex();
    ASSERT_TRUE(cur.isValid());
    EXPECT_EQ(form->ListView1->Model()->Row(cur.row()).Name(), QStringLiteral("three.txt"));
}

TEST_F(SearchWindowTest, TemporaryPanelAndGoingToAnArchiveMember) {
    // "Временная панель" searches the temporary panel's folder.
    const QString savedTemp = TempPanelFolder;
    TempPanelFolder = Q(root / "recent") + '/';
    fs::create_directories(root / "recent/x");
    WriteFile(root / "recent/x/kept.txt", "k");
    TForm6* w = Search(QStringLiteral("Временная панель"), QStringLiteral("*.txt"));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->ResultCount(), 1);
    EXPECT_EQ(w->ListView1->topLevelItem(0)->text(1) + w->ListView1->topLevelItem(0)->text(0), Q(root / "recent/x/kept.txt"));
    TempPanelFolder = savedTemp;
    QTest::mouseClick(w->Button2, Qt::LeftButton);  // "&Сброс"

    // "&Перейти к..." on a member: the panel enters the archive at the member's folder.
    w->Combo1->setCurrentText(Q(left));
    w->Edit1->setCurrentText(QStringLiteral("member.txt"));
    w->CheckBox1->setChecked(true);
    QTest::keyClick(w->Edit1->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(w->ResultCount(), 1);
    w->ListView1->setCurrentItem(w->ListView1->topLevelItem(0));
    QTest::mouseClick(w->Button3, Qt::LeftButton);
    EXPECT_EQ(PanelPath(1), QStringLiteral("Архив:") + Q(left / "pack.zip"));
    EXPECT_EQ(PanelArcDir(1), QStringLiteral("/in/"));
    const QModelIndex cur = form->ListView1->currentIndex();
    ASSERT_TRUE(cur.isValid());
    EXPECT_EQ(form->ListView1->Model()->Row(cur.row()).Name(), QStringLiteral("member.txt"));
}

TEST_F(SearchWindowTest, BadDateOrMaskIsRefusedBeforeTheSearch) {
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    form->ListViewEnter(1);
    QTest::keyClick(form->ListView1, Qt::Key_F7, Qt::AltModifier);
    TForm6* w = SearchWindow();
    ASSERT_NE(w, nullptr);
    w->Combo1->setCurrentText(Q(left));
    QTest::keyClicks(w->Edit3, QStringLiteral("31.02.2020"));
    EXPECT_TRUE(w->RadioButton4->isEnabled());
    QTest::keyClick(w->Edit3, Qt::Key_Return);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Неверная дата: 31.02.2020"));
    EXPECT_TRUE(w->Panel1->isVisible());
    EXPECT_EQ(w->Button1->text(), QStringLiteral("&Найти"));

    w->Edit3->clear();
    EXPECT_FALSE(w->RadioButton4->isEnabled());
    w->Edit1->setCurrentText(QStringLiteral("*.txt;[ab"));
    QTest::keyClick(w->Edit1->lineEdit(), Qt::Key_Return);
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Неверная маска: [ab"));
    EXPECT_TRUE(w->Panel1->isVisible());

    // A size with a unit is normalised to bytes; the content edit keeps lower case.
    w->Edit1->setCurrentText(QStringLiteral("*"));
    Type(w->Edit2, QStringLiteral("1к"));
    w->RadioButton2->setChecked(true);
    Type(w->Edit4, QStringLiteral("ПерВая"));
    EXPECT_EQ(w->Edit4->text(), QStringLiteral("первая"));
    QTest::keyClick(w->Edit4, Qt::Key_Return);
    EXPECT_EQ(w->Edit2->text(), QStringLiteral("1024"));
    EXPECT_EQ(w->ResultCount(), 0);  // one.txt is smaller than 1024 bytes
    // Esc is the cancel button: "&Сброс", then "&Закрыть".
    QTest::keyClick(w->ListView1, Qt::Key_Escape);
    EXPECT_TRUE(w->Panel1->isVisible());
    QTest::keyClick(w->Edit1->lineEdit(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(SearchWindow(), nullptr);
}

TEST_F(SearchWindowTest, AltF5MarksExactlyTheDifferingRows) {
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    const fs::path a = root / "a", b = root / "b";
    fs::create_directories(a / "same_dir");
    fs::create_directories(b / "same_dir");
    fs::create_directories(a / "only_a_dir");
    WriteFile(a / "same.txt", "12345");
    WriteFile(b / "same.txt", "54321");
    WriteFile(a / "size.txt", "1");
    WriteFile(b / "size.txt", "12");
    WriteFile(a / "Case.txt", "x");
    WriteFile(b / "case.txt", "x");  // another file on a case-sensitive file system
    WriteFile(a / "only_a.txt", "x");
    WriteFile(b / "only_b.txt", "x");
    form->Panel(1).MoveTo(vexlo::locations::Location::FileSystem(QByteArray::fromStdString(a.string() + "/")));
    form->Panel(2).MoveTo(vexlo::locations::Location::FileSystem(QByteArray::fromStdString(b.string() + "/")));
    form->RefreshPanel(form->ListView2);
    form->RefreshPanel(form->ListView1);
    QTest::keyClick(form->ListView1, Qt::Key_F5, Qt::AltModifier);
    const auto marked = [&](int panel) {
        std::set<std::string> out;
        for (const TPanelEntry& e : form->ListOf(panel)->Model()->Rows())
            if (e.marked) out.insert(e.Name().toStdString());
        return out;
    };
    EXPECT_EQ(marked(1), (std::set<std::string>{"size.txt", "Case.txt", "only_a.txt", "only_a_dir"}));
    EXPECT_EQ(marked(2), (std::set<std::string>{"size.txt", "case.txt", "only_b.txt"}));
    EXPECT_EQ(form->Panel(1).markedCount, 4);
    EXPECT_EQ(form->Panel(1).markedSize, 3);
    ASSERT_FALSE(answers.Asked().empty());
    // Only names and sizes were compared, and the message says so.
    EXPECT_EQ(answers.Asked().back().text,
              QStringLiteral("Сравнение каталогов закончено. Выбранные файлы или каталоги отсутствуют в противоположной панели "
                             "или отличаются размером.\nСодержимое файлов и вложенные каталоги не сравнивались."));

    // A folder against itself: nothing marked, earlier marks gone.
    form->Panel(2).MoveTo(vexlo::locations::Location::FileSystem(QByteArray::fromStdString(a.string() + "/")));
    form->RefreshPanel(form->ListView2);
    form->ListViewEnter(1);
    QTest::keyClick(form->ListView1, Qt::Key_F5, Qt::AltModifier);
    EXPECT_TRUE(marked(1).empty());
    EXPECT_TRUE(marked(2).empty());
    const QString noNameMissing = QStringLiteral("Сравнение каталогов закончено: ни одного имени нет только в одной из "
                                                 "панелей, размеры файлов совпадают.\nСодержимое файлов и вложенные "
                                                 "каталоги не сравнивались.");
    EXPECT_EQ(answers.Asked().back().text, noNameMissing);

    // Folders that differ where the comparison does not look (a file of the same size with other
    // bytes and another date, a sub-folder holding two more files) are never called identical.
    const fs::path c = root / "c", d = root / "d";
    fs::create_directories(c / "sub");
    fs::create_directories(d / "sub");
    WriteFile(c / "data.bin", "aaaa");
    WriteFile(d / "data.bin", "bbbb");
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (d / "data.bin").c_str(), old, 0);
    WriteFile(d / "sub" / "x", "x");
    WriteFile(d / "sub" / "y", "y");
    form->Panel(1).MoveTo(vexlo::locations::Location::FileSystem(QByteArray::fromStdString(c.string() + "/")));
    form->Panel(2).MoveTo(vexlo::locations::Location::FileSystem(QByteArray::fromStdString(d.string() + "/")));
    form->RefreshPanel(form->ListView2);
    form->RefreshPanel(form->ListView1);
    form->ListViewEnter(1);
    QTest::keyClick(form->ListView1, Qt::Key_F5, Qt::AltModifier);
    EXPECT_TRUE(marked(1).empty());
    EXPECT_EQ(answers.Asked().back().text, noNameMissing);
}

TEST_F(SearchWindowTest, CloseEndsTheProgramOnlyInTheFindMode) {
    FindFilesMenuClick(*form);
    ASSERT_NE(SearchWindow(), nullptr);
    QTest::mouseClick(SearchWindow()->Button2, Qt::LeftButton);  // "&Закрыть"
    QApplication::processEvents();
    EXPECT_EQ(SearchWindow(), nullptr);
    EXPECT_TRUE(form->isVisible());
    FindFilesMenuClick(*form);
    ASSERT_NE(SearchWindow(), nullptr);
    SearchWindow()->findMode = true;
    QTest::mouseClick(SearchWindow()->Button2, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(form->isVisible());
}

TEST(SearchComparison, CaseRule) {
    const std::vector<CompareRow> l{{"..", true, true, 0}, {"A.txt", false, false, 1}, {"dir", true, false, 0}};
    const std::vector<CompareRow> r{{"a.txt", false, false, 1}, {"DIR", true, false, 0}};
    EXPECT_EQ(RowsWithoutCounterpart(l, r, true), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(RowsWithoutCounterpart(l, r, false), (std::vector<bool>{false, false, false}));
}

TEST(SearchStartMode, FindOpensTheSearchOverTheMainWindow) {
    TempDir home, tmp;
    const auto r = RunProgram({vexlo::test::VexloBinary().string(), "FIND"}, {},
                              {"VEXLO_HOME=" + home.path().string(), "TMPDIR=" + tmp.path().string(), "VEXLO_SAFE=1",
                               "QT_QPA_PLATFORM=offscreen", "VEXLO_EXIT_AFTER_READ=1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("not available"), std::string::npos) << r.err;
}

}  // namespace

// The found files lead back to the folder the panel showed before them: Backspace, and Enter on
// their ".." row.
TEST_F(SearchWindowTest, FoundFilesLeadBackToTheirFolder) {
    for (const Qt::Key key : {Qt::Key_Backspace, Qt::Key_Return}) {
        TForm6* w = Search(Q(left), QStringLiteral("*.txt"));
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w->Button4, Qt::LeftButton);
        ASSERT_EQ(PanelPath(1), QStringLiteral("пф/"));
        form->ListViewEnter(1);
        form->FocusItemByCaption(QStringLiteral(".."), form->ListView1);
        QTest::qWait(QApplication::keyboardInputInterval() + 50);  // past the search's own Enter
        QTest::keyClick(form->ListView1, key);
        EXPECT_EQ(PanelPath(1), Q(left) + '/') << key;
        std::set<std::string> rows;
        for (const TPanelEntry& e : form->ListView1->Model()->Rows()) rows.insert(e.Name().toStdString());
        EXPECT_TRUE(rows.count("one.txt")) << key;
        EXPECT_TRUE(rows.count("..")) << key;
    }
}

// A folder the search cannot look into is named when the search ends, with the reason; when it is
// the folder asked for, a balloon says so too (not just "0 files found").
TEST_F(SearchWindowTest, FoldersThatCannotBeReadAreNamed) {
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    const fs::path missing = root / "missing";
    TForm6* w = Search(Q(missing), QStringLiteral("*"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Label8->text(), QStringLiteral("0"));
    const QString reason = QString::fromStdString(vexlo::platform::SystemErrorText(ENOENT));
    EXPECT_EQ(w->PathLabel->text(), QStringLiteral("Поиск закончен. Не удалось прочитать папку %1/: %2").arg(Q(missing), reason));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked().back().text, QStringLiteral("Не удалось прочитать папку %1/: %2").arg(Q(missing), reason));

    // A folder inside that cannot be listed (not for root, whom permissions do not stop).
    if (geteuid() == 0) return;
    fs::create_directories(left / "closed");
    fs::permissions(left / "closed", fs::perms::none);
    QTest::keyClick(w->Button2, Qt::Key_Space);  // "&Сброс"
    w->Combo1->setCurrentText(Q(left));
    QTest::keyClick(w->Edit1->lineEdit(), Qt::Key_Return);
    fs::permissions(left / "closed", fs::perms::owner_all);
    EXPECT_TRUE(w->PathLabel->text().contains(Q(left / "closed")));
    EXPECT_EQ(answers.Asked().size(), 1u);  // the folder asked for was read: no balloon
}

// The found files' tips speak the interface's language: words, units and date.
TEST_F(SearchWindowTest, FoundFileTipsAreInEnglishInTheEnglishInterface) {
    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    struct Unload {
        ~Unload() { UnloadLanguageModule(); }
    } unload;
    TForm6* w = Search(Q(left), QStringLiteral("one.txt"));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->ResultCount(), 1);
    const QString tip = w->ListView1->topLevelItem(0)->toolTip(0);
    EXPECT_TRUE(tip.startsWith(Q(left / "one.txt") + QStringLiteral(", size: ")));
    EXPECT_TRUE(tip.contains(QStringLiteral(" bytes, date: ")));
    EXPECT_FALSE(tip.contains(QRegularExpression(QStringLiteral("[А-Яа-я]"))));
}

// A file whose contents met a read error is named at the end with the reason, in the interface's
// language: "files found" alone would claim a whole search.
TEST_F(SearchWindowTest, FilesThatCouldNotBeReadAreNamedInBothLanguages) {
    vexlo::test::ScopedIoFaults faults;
    WriteFile(left / "bad.txt", std::string(70000, 'x') + "первая");
    const QString eio = QString::fromStdString(vexlo::platform::SystemErrorText(EIO));
    vexlo::test::FailReads(left / "bad.txt", 65536, 70010);
    TForm6* w = Search(Q(left), QStringLiteral("*.txt"), QStringLiteral("первая"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Label8->text(), QStringLiteral("1"));
    EXPECT_EQ(w->PathLabel->text(), QStringLiteral("Поиск закончен. Не удалось прочитать файл %1: %2").arg(Q(left / "bad.txt"), eio));

    // The same in the English interface.
    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    struct Unload {
        ~Unload() { UnloadLanguageModule(); }
    } unload;
    vexlo::test::FailReads(left / "bad.txt", 65536, 70010);
    QTest::keyClick(w->Button2, Qt::Key_Space);
    QTest::keyClick(w->Edit1->lineEdit(), Qt::Key_Return);
    const QString shown = w->PathLabel->text();
    EXPECT_FALSE(shown.contains(QRegularExpression(QStringLiteral("[А-Яа-я]")))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("The search has finished. Could not read the file %1: ").arg(Q(left / "bad.txt"))))
        << shown.toStdString();
}

// Inside archives: an archive that cannot be listed and a member whose data could not be read are
// named at the end like unreadable files, in the interface's language.
TEST_F(SearchWindowTest, ArchivesAndMembersThatCouldNotBeReadAreNamedInBothLanguages) {
    VEXLO_REQUIRE_TOOL("zip");
    vexlo::test::ScopedIoFaults faults;
    WriteFile(left / "m.txt", std::string(300000, 'm') + "первая");
    ASSERT_EQ(RunProgram({"zip", "-q", "-0", "-X", (left / "pack.zip").string(), "m.txt"}, left.string()).exitCode, 0);
    fs::remove(left / "m.txt");
    const size_t data = vexlo::test::ReadFile(left / "pack.zip").find("m.txt") + 5;
    vexlo::test::FailReads(left / "pack.zip", data + 150000, data + 150100);
    TForm6* w = Search(Q(left), QStringLiteral("*.txt"), QStringLiteral("первая"), true);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->PathLabel->text().startsWith(
        QStringLiteral("Поиск закончен. Не удалось прочитать файл Архив:%1/m.txt: Ошибка архива ").arg(Q(left / "pack.zip"))))
        << w->PathLabel->text().toStdString();

    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    struct Unload {
        ~Unload() { UnloadLanguageModule(); }
    } unload;
    WriteFile(left / "broken.zip", std::string(5000, 'z'));
    vexlo::test::FailReads(left / "pack.zip", data + 150000, data + 150100);
    QTest::keyClick(w->Button2, Qt::Key_Space);
    QTest::keyClick(w->Edit1->lineEdit(), Qt::Key_Return);
    const QString shown = w->PathLabel->text();
    EXPECT_FALSE(shown.contains(QRegularExpression(QStringLiteral("[А-Яа-я]")))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("The search has finished. Files that could not be read: 2, folders: 0, among them ")))
        << shown.toStdString();
    EXPECT_TRUE(w->PathLabel->toolTip().contains(Q(left / "broken.zip") + QStringLiteral(": Archive error ")))
        << w->PathLabel->toolTip().toStdString();
    EXPECT_TRUE(w->PathLabel->toolTip().contains(QStringLiteral("Archive:%1/m.txt: Archive error ").arg(Q(left / "pack.zip"))))
        << w->PathLabel->toolTip().toStdString();
    EXPECT_FALSE(w->PathLabel->toolTip().contains(QRegularExpression(QStringLiteral("[А-Яа-я]"))))
        << w->PathLabel->toolTip().toStdString();
}

// The name test, typed into the window (Alt+F7, the place and the masks by keys, Enter; Esc back
// to the criteria) over names with and without an extension. A piece matches when the wildcard
// matcher that takes a name without "." as ending in "." says so ("*.", "*.*"), or else the mask
// that knows character sets and implies no "." ("f3", "f?", "*3", "[fg]*"); case is ignored; the
// pieces of a ";" list each add their names, a name listed once.
TEST_F(SearchWindowTest, NameMasksFindNamesWithAndWithoutAnExtension) {
    const fs::path dir = root / "names";
    fs::create_directories(dir);
    const std::vector<std::string> all = {"f1", "f2", "f3", "f4", "f5", "f3 ", "g.txt", "README", "a.JPG", "b1.log", "ФАЙЛ.TXT"};
    for (const std::string& n : all) WriteFile(dir / n, "x");
    using Names = std::set<std::string>;
    const Names f15 = {"f1", "f2", "f3", "f4", "f5"};
    const auto with = [](Names a, const Names& b) {
        a.insert(b.begin(), b.end());
        return a;
    };
    const struct {
        const char* mask;
        Names found;
    } cases[] = {
        {"f3", {"f3"}},
        {"F3", {"f3"}},
        {"f?", f15},
        {"*3", {"f3"}},
        {"f3 ", {"f3 "}},
        {"f3*", {"f3", "f3 "}},
        {"g", {}},
        {"readme", {"README"}},
        {"*.", with(f15, {"f3 ", "README"})},
        {"*.*", Names(all.begin(), all.end())},
        {"*", Names(all.begin(), all.end())},
        {"[fg]*", with(f15, {"f3 ", "g.txt"})},
        {"[!f]*.*", {"g.txt", "a.JPG", "b1.log", "ФАЙЛ.TXT"}},
        {"[a-c]*.log", {"b1.log"}},
        {"*.jpg", {"a.JPG"}},
        {"*.t", {}},
        {"файл.*", {"ФАЙЛ.TXT"}},
        {"f1;f2", {"f1", "f2"}},
        {"f1;f?", f15},
        {"*.txt;*.", with(f15, {"f3 ", "README", "g.txt", "ФАЙЛ.TXT"})},
    };
    form->ListViewEnter(1);
    QTest::keyClick(form->ListView1, Qt::Key_F7, Qt::AltModifier);
    TForm6* w = SearchWindow();
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w->Combo1->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    Type(w->Combo1->lineEdit(), Q(dir));
    ASSERT_EQ(w->Combo1->currentText(), Q(dir));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        const QString mask = QString::fromUtf8(c.mask);
        QTest::keyClick(w->Edit1->lineEdit(), Qt::Key_A, Qt::ControlModifier);
        Type(w->Edit1->lineEdit(), mask);
        ASSERT_EQ(w->Edit1->currentText(), mask);
        QTest::keyClick(w->Edit1->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(w->Panel2->isVisible());
        Names found;
        std::vector<std::string> rows;
        for (int i = 0; i < w->ResultCount(); ++i) rows.push_back(w->ListView1->topLevelItem(i)->text(0).toStdString());
        found.insert(rows.begin(), rows.end());
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(rows.size(), found.size()) << "a name listed twice";
        EXPECT_EQ(w->Label8->text(), QString::number(c.found.size()));
        QTest::keyClick(w->ListView1, Qt::Key_Escape);  // "&Сброс": the criteria again
        ASSERT_TRUE(w->Panel1->isVisible());
    }
}

}  // namespace
}  // namespace search_window_test
