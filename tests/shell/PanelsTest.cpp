// A real main window under the offscreen platform, driven with key sequences; after each step the
// rows the panel read dumped (VEXLO_DUMP_PANELS) are checked.
#include <QAction>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QDir>
#include <QLabel>
#include <QMimeDatabase>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <cerrno>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>

#include "kit/CoolHintMemo.h"
#include "kit/Edits.h"
#include "operations/OperationTexts.h"
#include "shell/TypedBalloons.h"
#include "shell/OperationsHost.h"
#include "shell/DriveBox.h"
#include "shell/ViewerServices.h"
#include "operations/VexloFunction.h"
#include "shell/Marking.h"
#include "locations/Net.h"
#include "shell/Navigation.h"
#include "shell/PanelRows.h"
#include "shell/PanelThreads.h"
#include "shell/QuickViewHost.h"
#include "shell/VexloMenus.h"
#include "kit/Questions.h"
#include "locations/ShellFolders.h"
#include "shell/VexloM.h"
#include "support/DropDownLists.h"
#include "support/TestSupport.h"

#include "locations/FakeNetwork.h"

namespace panels_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::locations;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

struct Dumped {
    QString location;
    QStringList names;
    std::vector<long long> sizes;
    QByteArray locationBytes;       // as the panel holds it
    std::vector<QByteArray> nameBytes;
};

// The last dump of a panel.
Dumped ReadDump(const fs::path& dir, int panel) {
    Dumped d;
    std::ifstream in(dir / (panel == 1 ? "left.tsv" : "right.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        const QString l = QString::fromStdString(line);
        const QByteArray raw = QByteArray::fromStdString(line);
        if (l.startsWith("#location\t")) {
            d.location = l.mid(10);
            d.locationBytes = raw.mid(10);
            continue;
        }
        d.nameBytes.push_back(raw.left(raw.indexOf('\t')));
        const QStringList parts = l.split('\t');
        d.names << parts.value(0);
        d.sizes.push_back(parts.value(1).toLongLong());
    }
    return d;
}

QString Focused(TForm1& form, int panel) {
    const QModelIndex cur = form.ListOf(panel)->currentIndex();
    return cur.isValid() ? form.ListOf(panel)->Model()->Row(cur.row()).Name() : QString();
}

QString Dir(const fs::path& p) { return QString::fromStdString(p.string()) + '/'; }

// Answers each question with its button, after looking whether the program is idle while the
// question waits: a pass of the event loop then finds no work to do (a watcher that keeps firing
// would give it some on every pass).
class IdleCheckingAnswerer : public QuestionAnswerer {
public:
    explicit IdleCheckingAnswerer(int button) : button_(button) {}
    QuestionReply Answer(const QuestionRequest& request) override {
        asked.push_back(request);
        QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
        for (int pass = 0; pass < 200 && !idle; ++pass) idle = !events->processEvents(QEventLoop::AllEvents);
        QuestionReply reply;
        reply.button = button_;
        return reply;
    }
    std::vector<QuestionRequest> asked;
    bool idle = false;

private:
    int button_;
};

// The window's questions to the parts around it, answered by the test where it sets an answer.
class TestServices : public TWindowServices {
public:
    std::function<void(const QString&, const QString&)> openFile;
    std::function<void(const QStringList&, const QString&)> startProgram;
    std::function<bool(int)> quickViewEnabled;
    std::function<void(const QString&)> showQuickView;
    std::function<void(const QString&)> editFile;

    void OpenFile(const QString& path, const QString& folder) override {
        if (openFile) openFile(path, folder);
        else TWindowServices::OpenFile(path, folder);
    }
    void StartProgram(const QStringList& argv, const QString& folder) override {
        if (startProgram) startProgram(argv, folder);
        else TWindowServices::StartProgram(argv, folder);
    }
    void EditFile(const QString& path) override {
        if (editFile) editFile(path);
        else TWindowServices::EditFile(path);
    }
    bool QuickViewEnabled(int panel) override {
        return quickViewEnabled ? quickViewEnabled(panel) : TWindowServices::QuickViewEnabled(panel);
    }
    void ShowQuickView(TForm1& form, int panel, const QString& path, int row) override {
        if (showQuickView) showQuickView(path);
        else TWindowServices::ShowQuickView(form, panel, path, row);
    }
};

// One main window with both panels on `left` and `right`, dumps into its own folder.
class Window {
public:
    Window(const fs::path& left, const fs::path& right) {
        qputenv("VEXLO_DUMP_PANELS", QByteArray::fromStdString(dumps.path().string()));
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
        form = std::make_unique<TForm1>();
        form->SetWindowServices(&services);
        InstallPanelKeys(*form);
        InstallMarking(*form);
        form->show();
        form->FormShow({"vexlo", QString::fromStdString(left.string()), QString::fromStdString(right.string())});
    }
    ~Window() {
        StopIconPass(1);
        StopIconPass(2);
        form.reset();
        qunsetenv("VEXLO_DUMP_PANELS");
        qunsetenv("VEXLO_HOME");
    }
    Dumped Left() const { return ReadDump(dumps.path(), 1); }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // An Enter of its own, not one typed with the command key before it (that one opens nothing).
        if (key == Qt::Key_Return || key == Qt::Key_Enter) QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClick(form->ListView1, key, mods);
    }
    void Focus(const QString& caption) { form->FocusItemByCaption(caption, form->ListView1); }

    TempDir dumps, home;
    TestServices services;
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST(Panels, KeySequencesNavigateAndDumpedRowsFollow) {
    TempDir root;
    fs::create_directories(root / "alpha/beta");
    vexlo::test::WriteFile(root / "alpha/beta/f.txt", "12345");
    vexlo::test::WriteFile(root / "alpha/g.dat", "1");
    vexlo::test::WriteFile(root / "x.txt", "xy");
    Window w(root.path(), root.path());
    std::vector<QString> opened;
    w.services.openFile = [&](const QString& path, const QString&) { opened.push_back(path); };

    EXPECT_EQ(w.Left().location, Dir(root.path()));
    EXPECT_EQ(w.Left().names, (QStringList{"..", "alpha", "x.txt"}));

    w.Focus("alpha");
    w.Key(Qt::Key_Return);  // into a folder
    EXPECT_EQ(w.Left().location, Dir(root / "alpha"));
    EXPECT_EQ(w.Left().names, (QStringList{"..", "beta", "g.dat"}));

    w.Focus("beta");
    w.Key(Qt::Key_Return);
    EXPECT_EQ(w.Left().names, (QStringList{"..", "f.txt"}));
    EXPECT_EQ(w.Left().sizes[1], 5);

    w.Focus("..");
    w.Key(Qt::Key_Return);  // ".." back: the folder left is focused
    EXPECT_EQ(w.Left().location, Dir(root / "alpha"));
    EXPECT_EQ(Focused(*w.form, 1), QStringLiteral("beta"));

    w.Key(Qt::Key_Backspace);  // up again
    EXPECT_EQ(w.Left().location, Dir(root.path()));
    EXPECT_EQ(Focused(*w.form, 1), QStringLiteral("alpha"));

    w.Focus("x.txt");
    w.Key(Qt::Key_Return);  // a file is opened by its full path
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QString::fromStdString((root / "x.txt").string()));

    // History back: the temporary panel returns to where the panel came from.
    Panels[1].history.append(LeftPath);
    fs::create_directories(TempPanelFolder.toStdString());
    LeftPath = TempPanelFolder;
    w.form->RefreshPanel(w.form->ListView1);
    EXPECT_EQ(w.Left().location, TempPanelFolder);
    w.Key(Qt::Key_Backspace);
    EXPECT_EQ(w.Left().location, Dir(root.path()));
    EXPECT_TRUE(Panels[1].history.isEmpty());

    w.Focus("alpha");
    w.Key(Qt::Key_Return);
    w.Key(Qt::Key_Backspace, Qt::AltModifier);  // root of the drive holding the folder
    EXPECT_EQ(w.Left().location, QString::fromStdString(vexlo::platform::DriveOf((root / "alpha/").string())));
}

TEST(Panels, CommandLineRunsInThePanelFolderThroughTheShell) {
    TempDir root;
    Window w(root.path(), root.path());
    w.form->Edit1->setText("echo made > made.txt");
    w.Key(Qt::Key_Return);
    EXPECT_TRUE(w.form->Edit1->text().isEmpty());
    EXPECT_EQ(CommandHistory.value(0), QStringLiteral("echo made > made.txt"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(root / "made.txt"); }, 5000));
}

TEST(Panels, SortOrdersMatchSortAndEqualKeysKeepListingOrder) {
    VEXLO_REQUIRE_TOOL("sort");
    TempDir root;
    // Names that differ under case folding; sizes with ties.
    const std::vector<std::pair<std::string, int>> files = {
        {"b.TXT", 3}, {"a.txt", 10}, {"_x", 3}, {"B2", 0}, {"zeta.c", 10}, {"Alpha.h", 7}, {"10", 3},
        {"9", 1}, {".hidden", 3}, {"\xD1\x91lka", 2}, {"\xD0\xAF" "bloko", 3}, {"~tilde", 10}, {"mid-dle.txt", 3},
    };
    for (const auto& [n, size] : files) vexlo::test::WriteFile(root / n, std::string(size_t(size), 'x'));
    fs::create_directories(root / "dirB");
    fs::create_directories(root / "dira");
    Window w(root.path(), root.path());

    // Listing order first (no sort), the reference for stability.
    w.form->NoSort->setChecked(true);
    w.form->RefreshPanel(w.form->ListView1);
    const Dumped raw = w.Left();
    std::string listing;
    for (int i = 0; i < raw.names.size(); ++i)
        if (raw.names[i] != ".." && !raw.names[i].startsWith("dir"))
            listing += std::to_string(raw.sizes[size_t(i)]) + "\t" + raw.names[i].toStdString() + "\n";

    w.form->Names->setChecked(true);
    w.form->RefreshPanel(w.form->ListView1);
    Dumped byName = w.Left();
    std::string names;
    for (const auto& [n, size] : files) names += n + "\n";
    const auto sorted = vexlo::test::RunProgram({"sort", "-f"}, {}, {"LC_ALL=C"}, &names);
    QStringList expected{"..", "dira", "dirB"};
    for (const QString& l : QString::fromStdString(sorted.out).split('\n', Qt::SkipEmptyParts)) expected << l;
    EXPECT_EQ(byName.names, expected);

    w.form->Size->setChecked(true);
    w.form->RefreshPanel(w.form->ListView1);
    Dumped bySize = w.Left();
    const auto sizeSorted = vexlo::test::RunProgram({"sort", "-s", "-n", "-k1,1"}, {}, {"LC_ALL=C"}, &listing);
    QStringList expectedSize{"..", "dira", "dirB"};
    for (const QString& l : QString::fromStdString(sizeSorted.out).split('\n', Qt::SkipEmptyParts))
        expectedSize << l.section('\t', 1);
    EXPECT_EQ(bySize.names, expectedSize);
}

TEST(Panels, GreyKeysMarkByMaskInvertAndShowCountAndSize) {
    TempDir root;
    vexlo::test::WriteFile(root / "a.txt", std::string(1000, 'a'));
    vexlo::test::WriteFile(root / "b.TXT", std::string(2000, 'b'));
    vexlo::test::WriteFile(root / "c.doc", std::string(4000, 'c'));
    vexlo::test::WriteFile(root / "notes.txt.bak", std::string(8000, 'd'));
    fs::create_directories(root / "sub.txt");
    Window w(root.path(), root.path());
    ScriptedAnswerer script;
    script.Push(1, "*.txt");
    ScopedAnswerer scope(&script);
    w.Key(Qt::Key_Plus, Qt::KeypadModifier);
    ASSERT_EQ(script.Asked().size(), 1u);
    EXPECT_EQ(script.Asked()[0].text, QStringLiteral("Введите маску, которая будет использоваться при выборе файлов:"));
    const TPanelModel* model = w.form->ListView1->Model();
    QStringList marked;
    for (const TPanelEntry& e : model->Rows())
        if (e.marked) marked << e.Name();
    EXPECT_EQ(marked, (QStringList{"sub.txt", "a.txt", "b.TXT"}));
    EXPECT_EQ(Panels[1].markedCount, 3);
    EXPECT_EQ(Panels[1].markedSize, 3000);  // the folder adds 0
    EXPECT_EQ(StatusCell(*w.form, 2, 0), QStringLiteral("Выбрано файлов: 3"));
    EXPECT_EQ(StatusCell(*w.form, 2, 1), FormatSizeUnits(3000));
    EXPECT_EQ(MarkMask, QStringLiteral("*.txt"));

    w.Key(Qt::Key_Asterisk, Qt::KeypadModifier);
    marked.clear();
    for (const TPanelEntry& e : model->Rows())
        if (e.marked) marked << e.Name();
    EXPECT_EQ(marked, (QStringList{"c.doc", "notes.txt.bak"}));
    EXPECT_EQ(Panels[1].markedCount, 2);
    EXPECT_EQ(Panels[1].markedSize, 12000);
    EXPECT_EQ(StatusCell(*w.form, 2, 0), QStringLiteral("Выбрано файлов: 2"));
    EXPECT_EQ(StatusCell(*w.form, 2, 1), QStringLiteral("11.7 Кб"));

    script.Push(1, "*.doc");
    w.Key(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(Panels[1].markedCount, 1);
    EXPECT_EQ(Panels[1].markedSize, 8000);
}

// Grey + over names with and without an extension, one mask typed each time (the marks cleared
// between): a name without "." is taken as ending in "." ("*." marks it) and, failing that, as it
// is ("f3", "f?", "*3" mark f3); the whole text is one mask, case ignored, no sets.
TEST(Panels, GreyPlusMarksNamesWithAndWithoutAnExtension) {
    TempDir root;
    for (const char* n : {"f1", "f2", "f3", "g.txt", "README", "f3.log", "Яблоко"}) vexlo::test::WriteFile(root / n, "x");
    Window w(root.path(), root.path());
    const struct {
        const char* mask;
        QStringList marked;
    } cases[] = {
        {"f3", {"f3"}},
        {"F3", {"f3"}},
        {"f?", {"f1", "f2", "f3"}},
        {"*3", {"f3"}},
        {"f3*", {"f3", "f3.log"}},
        {"*.", {"f1", "f2", "f3", "README", "Яблоко"}},
        {"*.*", {"f1", "f2", "f3", "f3.log", "g.txt", "README", "Яблоко"}},
        {"readme", {"README"}},
        {"яблоко", {"Яблоко"}},
        {"[fg]*", {}},
        {"f1;f2", {}},
        {"g", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        ScriptedAnswerer script;
        script.Push(1, QString::fromUtf8(c.mask));
        ScopedAnswerer scope(&script);
        w.Key(Qt::Key_Plus, Qt::KeypadModifier);
        ASSERT_EQ(script.Asked().size(), 1u);
        QStringList marked;
        for (const TPanelEntry& e : w.form->ListView1->Model()->Rows())
            if (e.marked) marked << e.Name();
        QStringList expected = c.marked;
        marked.sort();
        expected.sort();
        EXPECT_EQ(marked, expected);
        EXPECT_EQ(Panels[1].markedCount, expected.size());
        script.Push(1, QStringLiteral("*"));
        w.Key(Qt::Key_Minus, Qt::KeypadModifier);
        EXPECT_EQ(Panels[1].markedCount, 0);
    }
}

TEST(Panels, InsertTogglesWithAnAnimationAndSkipsTheParentRow) {
    TempDir root;
    vexlo::test::WriteFile(root / "a", "12");
    vexlo::test::WriteFile(root / "b", "345");
    Window w(root.path(), root.path());
    SetMarkAnimationStepMs(1);
    w.Focus("..");
    w.Key(Qt::Key_Insert);  // ".." is never marked; the cursor moves on
    EXPECT_EQ(Focused(*w.form, 1), QStringLiteral("a"));
    EXPECT_EQ(Panels[1].markedCount, 0);
    w.Key(Qt::Key_Insert);
    EXPECT_EQ(Panels[1].markedCount, 1);  // counted at once
    EXPECT_NE(MarkAnimationFrame(w.form->ListView1, 1), 0);
    w.Key(Qt::Key_Insert);  // the last row: marked, the cursor stays
    EXPECT_EQ(Focused(*w.form, 1), QStringLiteral("b"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.form->ListView1->Model()->Row(2).marked; }, 10000));
    EXPECT_TRUE(w.form->ListView1->Model()->Row(1).marked);
    EXPECT_EQ(Panels[1].markedSize, 5);
    SetMarkAnimationStepMs(50);
}


TEST(Panels, NetworkLevelsShareAndBackThroughTheHistory) {
    SetNetEnumeratorFactory(vexlo::test::AlphaPublicNetwork);
    TempDir root;
    Window w(root.path(), root.path());
    LeftPath = "//";
    w.form->RefreshPanel(w.form->ListView1);
    EXPECT_EQ(w.Left().names, (QStringList{"WORKGROUP"}));  // no parent row at the neighbourhood
    w.Focus("WORKGROUP");
    w.Key(Qt::Key_Return);
    EXPECT_EQ(w.Left().location, "//WORKGROUP/");
    EXPECT_EQ(w.Left().names, (QStringList{"..", "alpha"}));
    w.Focus("alpha");
    w.Key(Qt::Key_Return);
    EXPECT_EQ(w.Left().names, (QStringList{"..", "public"}));
    w.Focus("public");
    w.Key(Qt::Key_Return);  // a readable share: the panel moves to it
    EXPECT_EQ(w.Left().location, "//alpha/public/");
    EXPECT_EQ(w.Left().names, (QStringList{"..", "docs", "readme.txt"}));
    EXPECT_EQ(w.Left().sizes[2], 42);
    EXPECT_EQ(Panels[1].history, (QStringList{"//WORKGROUP/", "//alpha/public/"}));
    w.Key(Qt::Key_Backspace);  // back to the level the share was entered from
    EXPECT_EQ(w.Left().location, "//WORKGROUP/");
    EXPECT_TRUE(Panels[1].history.isEmpty());
    SetNetEnumeratorFactory({});
}

TEST(Panels, SystemFoldersTrashAndBackToTheRoot) {
    TempDir root, data;
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    // A trashed file, laid out as the freedesktop Trash keeps it.
    fs::create_directories(data / "Trash/files");
    fs::create_directories(data / "Trash/info");
    vexlo::test::WriteFile(data / "Trash/files/old.txt", "12345");
    vexlo::test::WriteFile(data / "Trash/info/old.txt.trashinfo",
                           "[Trash Info]\nPath=/somewhere/old.txt\nDeletionDate=2024-03-01T10:20:30\n");
    Window w(root.path(), root.path());
    LeftPath = SystemFoldersRoot();
    w.form->RefreshPanel(w.form->ListView1);
    const QStringList top = w.Left().names;
    EXPECT_TRUE(top.contains("Корзина"));
    EXPECT_TRUE(top.contains("Домашняя папка"));
    EXPECT_NE(top.value(0), "..");
    // The rows take the namespace's own icons.
    const TPanelModel* model = w.form->ListView1->Model();
    const auto trashIcon = [&] { return model->Row(model->FindCaption("Корзина")).imageIndex; };
    ASSERT_TRUE(QTest::qWaitFor([] { return !IconPassRunning(1); }, 5000));
    (void)QTest::qWaitFor([&] { return trashIcon() == PanelIconIndex("user-trash"); }, 5000);
    EXPECT_EQ(trashIcon(), PanelIconIndex("user-trash"));
    w.Focus("Корзина");
    w.Key(Qt::Key_Return);
    EXPECT_EQ(w.Left().location, SystemFoldersRoot() + "\\Корзина");
    EXPECT_EQ(w.Left().names, (QStringList{"..", "old.txt"}));
    EXPECT_EQ(w.Left().sizes[1], 5);
    w.Key(Qt::Key_Backspace);
    EXPECT_EQ(w.Left().location, SystemFoldersRoot());
    EXPECT_EQ(Focused(*w.form, 1), QStringLiteral("Корзина"));
    w.Focus("Домашняя папка");
    w.Key(Qt::Key_Return);  // a real folder: the panel leaves the namespace
    EXPECT_EQ(w.Left().location, QDir::homePath() + "/");
    qunsetenv("XDG_DATA_HOME");
}

// A storm of changes in the panel's folder re-reads the panel a few times, not once per file.
TEST(Panels, FolderChangeStormIsCoalesced) {
    TempDir root;
    Window w(root.path(), root.path());
    int reads = 0;
    QObject::connect(w.form.get(), &TForm1::PanelRead, [&](int panel) { reads += panel == 1; });
    for (int i = 0; i < 2000; ++i) vexlo::test::WriteFile(root / ("f" + std::to_string(i)), "x");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Left().names.size() == 2001; }, 5000));
    QTest::qWait(200);
    EXPECT_LE(reads, 10);
    EXPECT_GE(reads, 1);
}

TEST(Panels, DriveBoxOpensWithPlacesDrivesAndTheLevelsOfTheLocation) {
    TempDir root;
    fs::create_directories(root / "deep/er");
    Window w(root / "deep/er", root.path());
    // The list hands the keys back to the window that had them.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.form.get()));
    TDriveBox* box = w.form->DriveBox1;
    EXPECT_EQ(box->Caption(), Dir(root / "deep/er"));
    box->SetDroppedDown(true);
    ASSERT_TRUE(vexlo::test::WaitListShown(box));
    EXPECT_EQ(box->itemText(0), QStringLiteral("Другой..."));
    EXPECT_EQ(box->itemText(box->currentIndex()), QStringLiteral("er"));
    EXPECT_EQ(box->itemText(box->currentIndex() - 1), QStringLiteral("deep"));
    box->SetDroppedDown(false);
    ASSERT_TRUE(vexlo::test::WaitListClosed(box));
    // At a drive's root the face shows the drive's caption.
    LeftPath = "/";
    w.form->RefreshPanel(w.form->ListView1);
    EXPECT_TRUE(box->Caption().startsWith(QStringLiteral("/ [")));
}

TEST(Panels, FoundFilesRowsCarryFullPathsAndEnterThem) {
    TempDir root;
    fs::create_directories(root / "hit");
    vexlo::test::WriteFile(root / "hit/file.txt", "x");
    Window w(root.path(), root.path());
    std::vector<QString> opened;
    w.services.openFile = [&](const QString& path, const QString&) { opened.push_back(path); };
    LeftPath = kFoundFilesPath;
    TPanelEntry folder, file;
    const QString folderName = QString::fromStdString((root / "hit").string());
    folder.nameBytes = folderName.toUtf8();
    folder.pathName = true;
    folder.kind = TEntryKind::Folder;
    const QString fileName = QString::fromStdString((root / "hit/file.txt").string());
    file.nameBytes = fileName.toUtf8();
    file.pathName = true;
    w.form->ListView1->Model()->SetRows({folder, file});
    w.form->RefreshPanel(w.form->ListView1);  // the found files stay as they are
    EXPECT_EQ(w.form->ListView1->Model()->rowCount(), 2);
    EXPECT_EQ(w.form->DriveBox1->Caption(), QStringLiteral("Найденные файлы"));
    w.Focus(fileName);
    w.Key(Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], fileName);
    w.Focus(folderName);
    w.Key(Qt::Key_Return);
    EXPECT_EQ(w.Left().location, Dir(root / "hit"));
    EXPECT_EQ(w.Left().names, (QStringList{"..", "file.txt"}));
}

// A found file whose path is not UTF-8: its row keeps only the path's bytes and shows the path's
// lossless text, and Enter opens that very file (not a file named by the text's CP1251 reading).
TEST(Panels, FoundFileWithNonUtf8PathOpensTheFileOfItsBytes) {
    TempDir root;
    const std::string odd("f\xE9.txt");
    vexlo::test::WriteFile(root / odd, "x");
    Window w(root.path(), root.path());
    std::vector<QString> opened;
    w.services.openFile = [&](const QString& path, const QString&) { opened.push_back(path); };
    LeftPath = kFoundFilesPath;
    TPanelEntry file;
    file.nameBytes = QByteArray::fromStdString((root / odd).string());
    file.pathName = true;
    w.form->ListView1->Model()->SetRows({file});
    w.form->RefreshPanel(w.form->ListView1);  // the found files stay as they are
    ASSERT_EQ(w.form->ListView1->Model()->rowCount(), 1);
    const QString shown = w.form->ListView1->Model()->index(0, 0).data().toString();
    EXPECT_EQ(shown, vexlo::locations::PathText(file.nameBytes));
    w.form->ListView1->setCurrentIndex(w.form->ListView1->Model()->index(0, 0));
    w.Key(Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(vexlo::locations::PathBytes(opened[0]), file.nameBytes);
}

// Two files whose names show alike ("dй": the CP1251 reading of 0x64 0xE9, and the UTF-8 bytes
// 0x64 0xD0 0xB9): each row keeps its own bytes, and F5 and F8 act on the file of the row's bytes.
TEST(Panels, NamesThatShowAlikeKeepTheirOwnBytes) {
    const std::string cp1251("d\xE9"), utf8("d\xD0\xB9");
    TempDir root;
    fs::create_directories(root / "left");
    fs::create_directories(root / "right");
    vexlo::test::WriteFile(root / "left" / cp1251, "cp1251");
    vexlo::test::WriteFile(root / "left" / utf8, "utf8");
    Window w(root / "left", root / "right");
    const std::vector<QAction*> commands = InstallFileCommands(*w.form);
    QApplication::setActiveWindow(w.form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.form.get()));
    TPanelModel* model = w.form->ListView1->Model();
    const auto rowOf = [&](const std::string& bytes) {
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->Row(r).nameBytes == QByteArray::fromStdString(bytes)) return r;
        return -1;
    };
    ASSERT_GE(rowOf(cp1251), 0);
    ASSERT_GE(rowOf(utf8), 0);
    EXPECT_EQ(model->Row(rowOf(cp1251)).Name(), QStringLiteral("dй"));
    EXPECT_EQ(model->Row(rowOf(utf8)).Name(), QStringLiteral("dй"));

    ScriptedAnswerer answers;
    answers.Push(1);  // the delete question below
    ScopedAnswerer scoped(&answers);
    w.form->ListViewEnter(1);
    w.form->ListView1->setCurrentIndex(model->index(rowOf(cp1251), 0));
    w.Key(Qt::Key_F5);
    EXPECT_EQ(vexlo::test::ReadFile(root / "right" / cp1251), "cp1251");
    EXPECT_FALSE(fs::exists(root / "right" / utf8));

    w.form->ListViewEnter(1);
    w.form->ListView1->setCurrentIndex(model->index(rowOf(utf8), 0));
    w.Key(Qt::Key_F8);
    EXPECT_FALSE(fs::exists(root / "left" / utf8));
    EXPECT_EQ(vexlo::test::ReadFile(root / "left" / cp1251), "cp1251");
    EXPECT_EQ(answers.Asked().size(), 1u);
}

// The icon worker fills every row's icon off the interface thread; a pass of an earlier read that
// is still delivering when the panel moves on never touches the new rows.
TEST(Panels, IconWorkerFillsIconsAndDropsAnEarlierGeneration) {
    TempDir many, few;
    for (int i = 0; i < 3000; ++i) vexlo::test::WriteFile(many / ("f" + std::to_string(i) + (i % 2 ? ".txt" : ".png")), "");
    vexlo::test::WriteFile(few / "only.txt", "hello");
    fs::create_directories(few / "sub");
    Window w(many.path(), few.path());
    const uint64_t before = IconGeneration(1);
    LeftPath = Dir(few.path());
    w.form->RefreshPanel(w.form->ListView1);  // stops the pass over 3000 rows, starts a new one
    EXPECT_GT(IconGeneration(1), before);
    ASSERT_TRUE(QTest::qWaitFor([] { return !IconPassRunning(1); }, 10000));
    const TPanelModel* model = w.form->ListView1->Model();
    (void)QTest::qWaitFor([&] { return model->rowCount() == 3 && model->Row(1).imageIndex > 0 && model->Row(2).imageIndex > 0; }, 10000);
    ASSERT_EQ(model->rowCount(), 3);
    for (int r = 1; r < 3; ++r) EXPECT_GT(model->Row(r).imageIndex, 0) << r;
    EXPECT_FALSE(model->data(model->index(2, 0), Qt::DecorationRole).isNull());
    EXPECT_EQ(model->Row(0).imageIndex, -1);  // the parent row gets none
}

TEST(Panels, MoveFileInThreadKeepsTheInterfaceRunning) {
    TempDir dir;
    vexlo::test::WriteFile(dir / "a", "data");
    EXPECT_TRUE(MoveFileInThread(QString::fromStdString((dir / "a").string()), QString::fromStdString((dir / "b").string())));
    EXPECT_TRUE(fs::exists(dir / "b"));
    EXPECT_FALSE(MoveFileInThread(QString::fromStdString((dir / "missing").string()), QString::fromStdString((dir / "c").string())));
}

TEST(Panels, HiddenSystemFoldersAreLeftOutExactlyByName) {
    TempDir root;
    for (const char* d : {"RECYCLER", "Recycler", "System Volume Information", "keep"}) fs::create_directories(root / d);
    Window w(root.path(), root.path());
    w.form->HidSysDir->setChecked(true);
    w.form->RefreshPanel(w.form->ListView1);
    EXPECT_EQ(w.Left().names, (QStringList{"..", "keep", "Recycler"}));
    w.form->HidSysDir->setChecked(false);
    w.form->RefreshPanel(w.form->ListView1);
    EXPECT_EQ(w.Left().names.size(), 5);
}

// Moving the cursor quickly over ten rows with the quick view on shows only the row it stops on.
TEST(Panels, QuickViewWaitsForTheCursorToRest) {
    TempDir root;
    for (int i = 0; i < 12; ++i) vexlo::test::WriteFile(root / ("f" + std::to_string(10 + i)), "");
    Window w(root.path(), root.path());
    QStringList shown;
    w.services.quickViewEnabled = [](int panel) { return panel == 1; };
    w.services.showQuickView = [&](const QString& path) { shown << path; };
    w.form->ListView1->setFocus();
    w.Focus("..");
    for (int i = 0; i < 10; ++i) w.Key(Qt::Key_Down);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(shown, (QStringList{Dir(root.path()) + "f19"}));
    EXPECT_EQ(StatusCell(*w.form, 1, 0), QStringLiteral("f19"));
}

TEST(Panels, ShiftEnterOpensTheFileWithTheProgramTyped) {
    TempDir root;
    vexlo::test::WriteFile(root / "odd; name $(x).txt", "x");
    Window w(root.path(), root.path());
    QStringList started;
    w.services.startProgram = [&](const QStringList& argv, const QString&) { started = argv; };
    ScriptedAnswerer script;
    script.Push(1, "mousepad --new-window");
    ScopedAnswerer scope(&script);
    w.Focus("odd; name $(x).txt");
    w.Key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(started, (QStringList{"mousepad", "--new-window", QString::fromStdString((root / "odd; name $(x).txt").string())}));
}

TEST(Panels, InsertOnAMarkedRowUnmarksItAndAToggleDuringTheAnimationChangesNothing) {
    TempDir root;
    vexlo::test::WriteFile(root / "a", "12");
    vexlo::test::WriteFile(root / "b", "345");
    Window w(root.path(), root.path());
    SetMarkAnimationStepMs(30);
    w.Focus("a");
    w.Key(Qt::Key_Insert);  // marking a starts
    w.Focus("a");
    w.Key(Qt::Key_Insert);  // a is animating: nothing changes
    EXPECT_EQ(Panels[1].markedCount, 1);
    EXPECT_TRUE(w.form->ListView1->Model()->Row(1).marked);  // marked at once
    ASSERT_TRUE(QTest::qWaitFor([&] { return MarkAnimationFrame(w.form->ListView1, 1) == 0; }, 10000));
    EXPECT_TRUE(w.form->ListView1->Model()->Row(1).marked);
    w.Focus("a");
    w.Key(Qt::Key_Insert);  // unmark
    EXPECT_EQ(Panels[1].markedCount, 0);
    EXPECT_EQ(Panels[1].markedSize, 0);
    EXPECT_EQ(MarkAnimationFrame(w.form->ListView1, 1), 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.form->ListView1->Model()->Row(1).marked; }, 10000));
    EXPECT_EQ(StatusCell(*w.form, 2, 0), QStringLiteral("Выбрано файлов: 0"));
    SetMarkAnimationStepMs(50);
}

TEST(Panels, DoubleClickEntersAFolder) {
    TempDir root;
    fs::create_directories(root / "inside");
    vexlo::test::WriteFile(root / "inside/x", "");
    Window w(root.path(), root.path());
    TPanelView* view = w.form->ListView1;
    const int row = view->Model()->FindCaption("inside");
    ASSERT_GE(row, 0);
    view->setCurrentIndex(view->Model()->index(row, 0));
    const QRect r = view->visualRect(view->Model()->index(row, 0));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(w.Left().location, Dir(root / "inside"));
}

TEST(Panels, RecentFilesFolderListsTheRecentlyUsedFiles) {
    TempDir root, data;
    vexlo::test::WriteFile(root / "report.odt", "1234");
    fs::create_directories(data.path());
    // The desktop's list of recently used files (XBEL), as GTK programs write it.
    vexlo::test::WriteFile(data / "recently-used.xbel",
                           "<?xml version=\"1.0\"?>\n<xbel version=\"1.0\">\n"
                           "<bookmark href=\"file://" + (root / "report.odt").string() +
                               "\" modified=\"2024-05-01T10:00:00Z\"/>\n"
                           "<bookmark href=\"file:///nonexistent/gone.txt\" modified=\"2024-05-01T10:00:00Z\"/>\n"
                           "</xbel>\n");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    Window w(root.path(), root.path());
    LeftPath = SystemFoldersRoot();
    w.form->RefreshPanel(w.form->ListView1);
    w.Focus("Недавние файлы");
    w.Key(Qt::Key_Return);
    EXPECT_EQ(w.Left().names, (QStringList{"..", "report.odt"}));
    EXPECT_EQ(w.Left().sizes[1], 4);
    std::vector<QString> opened;
    w.services.openFile = [&](const QString& path, const QString&) { opened.push_back(path); };
    w.Focus("report.odt");
    w.Key(Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QString::fromStdString((root / "report.odt").string()));
    qunsetenv("XDG_DATA_HOME");
}

TEST(Panels, SystemFolderLocationReadDirectlyWalksThereFirst) {
    TempDir root, data;
    fs::create_directories(data / "Trash/files");
    fs::create_directories(data / "Trash/info");
    vexlo::test::WriteFile(data / "Trash/files/kept.txt", "1");
    vexlo::test::WriteFile(data / "Trash/info/kept.txt.trashinfo", "[Trash Info]\nPath=/x/kept.txt\nDeletionDate=2024-03-01T10:20:30\n");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    Window w(root.path(), root.path());
    w.form->Panel(1).sources.SystemFolders().SetRoot("rfdesktop");
    LeftPath = SystemFoldersRoot() + "\\Корзина";
    w.form->RefreshPanel(w.form->ListView1);
    EXPECT_EQ(w.Left().names, (QStringList{"..", "kept.txt"}));
    qunsetenv("XDG_DATA_HOME");
}

// A folder whose name is not UTF-8 (bytes 0x64 0xE9, shown "dй" as CP1251) is entered, copied to
// the other panel with F5 and deleted with F8: every path is built from the name's bytes.
TEST(Panels, FolderNamedWithNonUtf8BytesIsEnteredCopiedAndDeleted) {
    const std::string odd("d\xE9");
    TempDir root;
    fs::create_directories(root / "left" / odd);
    fs::create_directories(root / "right");
    vexlo::test::WriteFile(root / "left" / odd / "inner.txt", "12345");
    Window w(root / "left", root / "right");
    const std::vector<QAction*> commands = InstallFileCommands(*w.form);
    QApplication::setActiveWindow(w.form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.form.get()));
    const QString shown = QStringLiteral("dй");
    const QByteArray leftBytes = QByteArray::fromStdString((root / "left").string()) + '/';
    EXPECT_EQ(w.Left().nameBytes, (std::vector<QByteArray>{"..", QByteArray::fromStdString(odd)}));
    EXPECT_GE(w.form->ListView1->Model()->FindCaption(shown), 0);

    // Enter and back.
    w.Focus(shown);
    w.Key(Qt::Key_Return);
    EXPECT_EQ(w.Left().locationBytes, leftBytes + QByteArray::fromStdString(odd) + '/');
    EXPECT_EQ(w.Left().names, (QStringList{"..", "inner.txt"}));
    EXPECT_EQ(w.Left().sizes[1], 5);
    w.Key(Qt::Key_Backspace);
    EXPECT_EQ(w.Left().locationBytes, leftBytes);
    EXPECT_EQ(Focused(*w.form, 1), shown);

    // F5: a copy in the other panel's folder, under the same bytes.
    ScriptedAnswerer answers;
    answers.Push(1);  // the delete question below
    ScopedAnswerer scoped(&answers);
    w.form->ListViewEnter(1);
    w.Focus(shown);
    w.Key(Qt::Key_F5);
    EXPECT_EQ(vexlo::test::ReadFile(root / "right" / odd / "inner.txt"), "12345");
    EXPECT_GE(w.form->ListView2->Model()->FindCaption(shown), 0);  // the other panel was re-read

    // F8: the folder goes, with what it holds.
    w.form->ListViewEnter(1);
    w.Focus(shown);
    w.Key(Qt::Key_F8);
    EXPECT_FALSE(fs::exists(root / "left" / odd));
    EXPECT_TRUE(fs::exists(root / "right" / odd / "inner.txt"));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(w.Left().nameBytes, (std::vector<QByteArray>{".."}));
}

namespace {

// The window active with the keyboard in `panel`, as a user clicking into it leaves it.
void ActivatePanel(Window& w, int panel) {
    QApplication::setActiveWindow(w.form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.form.get()));
    w.form->ListOf(panel)->setFocus(Qt::MouseFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), w.form->ListOf(panel));
}

QStringList MarkedNames(TForm1& form, int panel) {
    QStringList out;
    for (const TPanelEntry& e : form.ListOf(panel)->Model()->Rows())
        if (e.marked) out << e.Name();
    return out;
}

}  // namespace

// A change made by another program in the shown folder re-reads the panel; the keys stay with it,
// the cursor stays on its row and the marks stay on theirs.
TEST(Panels, OutsideChangeReReadKeepsFocusCursorAndMarks) {
    TempDir left, right;
    for (const char* n : {"a", "b", "c", "d"}) vexlo::test::WriteFile(right / n, n);
    Window w(left.path(), right.path());
    SetMarkAnimationStepMs(1);
    ActivatePanel(w, 2);
    TPanelView* view = w.form->ListView2;
    w.form->FocusItemByCaption("a", view);
    QTest::keyClick(view, Qt::Key_Insert);  // marks a, the cursor goes to b
    w.form->FocusItemByCaption("c", view);
    QTest::keyClick(view, Qt::Key_Insert);  // marks c, the cursor goes to d
    QTest::keyClick(view, Qt::Key_Up);      // back on c
    ASSERT_EQ(Focused(*w.form, 2), QStringLiteral("c"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return MarkedNames(*w.form, 2) == QStringList{"a", "c"}; }, 10000));

    int reads = 0;
    QObject::connect(w.form.get(), &TForm1::PanelRead, [&](int panel) { reads += panel == 2; });
    vexlo::test::WriteFile(right / "0new", "x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return reads > 0 && view->Model()->FindCaption("0new") >= 0; }, 5000));

    EXPECT_EQ(QApplication::focusWidget(), view);
    EXPECT_EQ(Focused(*w.form, 2), QStringLiteral("c"));
    EXPECT_EQ(MarkedNames(*w.form, 2), (QStringList{"a", "c"}));
    EXPECT_EQ(Panels[2].markedCount, 2);
    EXPECT_EQ(Panels[2].markedSize, 2);
    // The keys reach the panel: Down moves its cursor, Insert marks there.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(Focused(*w.form, 2), QStringLiteral("d"));
    EXPECT_EQ(ActivePanel(), 2);
    SetMarkAnimationStepMs(50);
}

// Enter typed in the command line runs it at once, in the folder of the panel that was active,
// and puts it in the history.
TEST(Panels, EnterInTheCommandLineRunsItInTheActivePanelsFolder) {
    TempDir left, right;
    Window w(left.path(), right.path());
    ActivatePanel(w, 2);
    w.form->Edit1->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(w.form->Edit1, "echo made > made.txt");
    QTest::keyClick(w.form->Edit1, Qt::Key_Return);
    EXPECT_TRUE(w.form->Edit1->text().isEmpty());
    EXPECT_EQ(CommandHistory.value(0), QStringLiteral("echo made > made.txt"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(right / "made.txt"); }, 5000));
    EXPECT_FALSE(fs::exists(left / "made.txt"));
}

// Choosing rows of the drive box's list with the keys moves the panel: the system folders, a
// folder level, a drive, the network neighbourhood. Every row has its image.
TEST(Panels, DriveBoxChoiceMovesThePanel) {
    SetNetEnumeratorFactory(vexlo::test::AlphaPublicNetwork);
    TempDir root;
    fs::create_directories(root / "deep/er");
    Window w(root / "deep/er", root.path());
    // The list hands the keys back to the window that had them.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.form.get()));
    TDriveBox* box = w.form->DriveBox1;
    auto choose = [&](const std::function<int()>& pick) {
        box->SetDroppedDown(true);
        ASSERT_TRUE(vexlo::test::WaitListShown(box));
        const int row = pick();
        ASSERT_GE(row, 0);
        box->view()->setCurrentIndex(box->model()->index(row, 0));
        QTest::keyClick(box->view(), Qt::Key_Return);
        QCoreApplication::processEvents();  // the choice runs once the list's key handler has returned
        ASSERT_TRUE(vexlo::test::WaitListClosed(box));
    };
    auto rowOf = [&](const QString& caption) { return box->findText(caption); };

    box->SetDroppedDown(true);
    ASSERT_TRUE(vexlo::test::WaitListShown(box));
    ASSERT_NE(box->Images(), nullptr);
    for (int i = 0; i < box->count(); ++i) EXPECT_TRUE(box->Images()->Valid(box->Image.value(i).toInt())) << i;
    box->SetDroppedDown(false);
    ASSERT_TRUE(vexlo::test::WaitListClosed(box));

    choose([&] { return rowOf("Системные папки"); });
    EXPECT_EQ(w.Left().location, SystemFoldersRoot());
    EXPECT_TRUE(w.Left().names.contains("Корзина"));

    LeftPath = Dir(root / "deep/er");
    w.form->RefreshPanel(w.form->ListView1);
    choose([&] { return rowOf("deep"); });
    EXPECT_EQ(w.Left().location, Dir(root / "deep"));
    EXPECT_EQ(w.Left().names, (QStringList{"..", "er"}));

    choose([&] {
        for (int i = 5; i < box->count(); ++i)
            if (box->itemData(i, kDriveRootRole).toString() == "/") return i;
        return -1;
    });
    EXPECT_EQ(w.Left().location, "/");

    choose([&] { return rowOf("Сеть"); });
    EXPECT_EQ(w.Left().location, "//");
    EXPECT_EQ(w.Left().names, (QStringList{"WORKGROUP"}));
    SetNetEnumeratorFactory({});
}

// F7 in the right panel: the new folder is made there, the keys stay there and its cursor stands
// on the new folder.
TEST(Panels, NewFolderInTheRightPanelKeepsTheKeysThere) {
    TempDir left, right;
    vexlo::test::WriteFile(right / "zz", "");
    Window w(left.path(), right.path());
    const std::vector<QAction*> commands = InstallFileCommands(*w.form);
    ActivatePanel(w, 2);
    // The real input balloon, typed into with keys from inside its wait.
    ScopedAnswerer scoped(BalloonAnswerer());
    InstallBalloonBoxes();
    // The boxes stay this test's own: the tests after it get questions answered without a box
    // again (a box left installed waits forever for a key under the offscreen platform).
    struct Uninstall {
        ~Uninstall() {
            SetInteractiveAnswerer(nullptr);
            SetCloseBalloonHandler(nullptr);
            SetBalloonShownHook({});
        }
    } uninstall;
    int shown = 0;
    SetBalloonShownHook([&](TCoolHintWindowMemo* box) {
        ++shown;
        ASSERT_NE(box->Edit, nullptr);
        box->Edit->selectAll();
        QTest::keyClicks(box->Edit, "made here");
        QTest::keyClick(box->Edit, Qt::Key_Return);
    });
    QTest::keyClick(w.form->ListView2, Qt::Key_F7);
    SetBalloonShownHook({});
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(fs::is_directory(right / "made here"));
    QApplication::setActiveWindow(w.form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.form.get()));
    EXPECT_EQ(QApplication::focusWidget(), w.form->ListView2);
    EXPECT_EQ(ActivePanel(), 2);
    EXPECT_EQ(Focused(*w.form, 2), QStringLiteral("made here"));
}

// F4 on a file starts the editor on it; on a folder the size column shows the folder's total.
TEST(Panels, F4EditsAFileAndCountsAFolder) {
    TempDir root;
    fs::create_directories(root / "sub/inner");
    vexlo::test::WriteFile(root / "sub/one", "12345");
    vexlo::test::WriteFile(root / "sub/inner/two", "1234567");
    vexlo::test::WriteFile(root / "text.txt", "hello");
    Window w(root.path(), root.path());
    const std::vector<QAction*> commands = InstallFileCommands(*w.form);
    QStringList edited;
    w.services.editFile = [&](const QString& path) { edited << path; };
    ActivatePanel(w, 1);
    w.Focus("text.txt");
    w.Key(Qt::Key_F4);
    EXPECT_EQ(edited, (QStringList{QString::fromStdString((root / "text.txt").string())}));
    w.Focus("..");
    w.Key(Qt::Key_F4);  // nothing on ".."
    EXPECT_EQ(edited.size(), 1);
    w.Focus("sub");
    w.Key(Qt::Key_F4);
    EXPECT_EQ(edited.size(), 1);
    TFolderCounters counters;
    const int64_t total = FolderSize(QString::fromStdString((root / "sub").string()), nullptr, false, counters);
    const TPanelModel* m = w.form->ListView1->Model();
    EXPECT_EQ(m->data(m->index(m->FindCaption("sub"), TPanelModel::ColSize), Qt::DisplayRole).toString(), FormatNumber(double(total)));
}

// F4 on a folder holding a sub-folder it cannot read: the total is shown as a lower bound, never
// as the folder's whole size, and the folder left out is named with its reason.
TEST(Panels, F4OnAFolderWithAnUnreadableSubFolderShowsALowerBoundAndSaysWhy) {
    TempDir root;
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(root / "sub/closed");
    vexlo::test::WriteFile(root / "sub/one", "12345");
    vexlo::test::WriteFile(root / "sub/closed/two", "1234567");
    fs::permissions(root / "sub/closed", fs::perms::none);
    Window w(root.path(), root.path());
    const std::vector<QAction*> commands = InstallFileCommands(*w.form);
    ActivatePanel(w, 1);
    w.Focus("sub");
    Balloons boxes({}, Type({Qt::Key_Return}));
    // Root reads every folder: the count runs as an ordinary user (its file system identity, on
    // this thread only).
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        setfsgid(65534);
        setfsuid(65534);
    }
    w.Key(Qt::Key_F4);
    if (asRoot) {
        setfsuid(0);
        setfsgid(0);
    }
    fs::permissions(root / "sub/closed", fs::perms::owner_all);
    const TPanelModel* m = w.form->ListView1->Model();
    EXPECT_EQ(m->data(m->index(m->FindCaption("sub"), TPanelModel::ColSize), Qt::DisplayRole).toString(),
              QStringLiteral("≥ ") + FormatNumber(5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.texts.isEmpty(); }, 10000));
    EXPECT_EQ(boxes.texts.front(), QStringLiteral("Не удалось прочитать каталог %1/: %2.")
                                       .arg(QString::fromStdString((root / "sub/closed").string()), ErrorMessage(EACCES)));
    // Counted again when it can be read: the whole total, without the mark.
    w.Key(Qt::Key_F4);
    EXPECT_EQ(m->data(m->index(m->FindCaption("sub"), TPanelModel::ColSize), Qt::DisplayRole).toString(), FormatNumber(12));
    EXPECT_EQ(boxes.texts.size(), 1);
}

// The editor process is the program itself in its editor mode, with the file as one argument.
TEST(Panels, TheEditorIsStartedAsTheProgramInItsEditorMode) {
    TempDir root;
    const fs::path log = root / "args";
    // A stand-in program that writes its arguments; the start is checked, not the editor.
    vexlo::test::WriteFile(root / "stand-in", "#!/bin/sh\nfor a; do printf '%s\\n' \"$a\"; done > '" + log.string() + "'\n");
    fs::permissions(root / "stand-in", fs::perms::owner_all);
    EXPECT_TRUE(StartTextEditorWith(QString::fromStdString((root / "stand-in").string()), QString::fromStdString((root / "a b.txt").string())));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(log) && !vexlo::test::ReadFile(log).empty(); }, 5000));
    EXPECT_EQ(vexlo::test::ReadFile(log), "scrivlet\n" + (root / "a b.txt").string() + "\n");
}

// What a user sees of the rows: icons fit the rows, sizes of a megabyte and more and dates show
// whole, the inactive panel's cursor looks unlike the active one's, and links carry a marker.
TEST(Panels, RowsFitIconsSizesAndDatesShowWholeCursorsDifferLinksAreMarked) {
    TempDir root;
    vexlo::test::WriteFile(root / "a.txt", "text");
    fs::resize_file(root / "a.txt", 123456789);
    fs::create_symlink("a.txt", root / "b.txt");
    Window w(root.path(), root.path());
    // Wide enough for every column of both panels (a narrower panel scrolls sideways).
    w.form->resize(1280, 700);
    QApplication::processEvents();
    ActivatePanel(w, 1);
    ASSERT_TRUE(QTest::qWaitFor([] { return !IconPassRunning(1) && !IconPassRunning(2); }, 5000));
    QTest::qWait(50);
    for (int panel : {1, 2}) w.form->FocusItemByCaption("a.txt", w.form->ListOf(panel));
    w.form->ListViewEnter(1);
    TPanelView* active = w.form->ListView1;
    TPanelView* passive = w.form->ListView2;
    TPanelModel* m = active->Model();
    const int a = m->FindCaption("a.txt"), b = m->FindCaption("b.txt");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_TRUE(m->Row(b).symlink);

    EXPECT_GE(active->visualRect(m->index(a, 0)).height(), 18);
    EXPECT_GE(active->iconSize().height(), 16);
    const QFontMetrics fm(active->font());
    const QString size = m->data(m->index(a, TPanelModel::ColSize), Qt::DisplayRole).toString();
    const QString date = m->data(m->index(a, TPanelModel::ColDate), Qt::DisplayRole).toString();
    EXPECT_EQ(size, FormatNumber(123456789.0));
    EXPECT_LE(fm.horizontalAdvance(size) + 6, active->columnWidth(TPanelModel::ColSize));
    EXPECT_LE(fm.horizontalAdvance(date) + 6, active->columnWidth(TPanelModel::ColDate));

    // The cursors: the attribute cell of the cursor row holds no text, only the cursor's colour.
    auto cursorColour = [](TPanelView* view, int row) {
        const QRect cell = view->visualRect(view->Model()->index(row, TPanelModel::ColAttr));
        const QImage shot = view->viewport()->grab().toImage();
        return QColor(shot.pixel(cell.center()));
    };
    const QColor strong = cursorColour(active, a), pale = cursorColour(passive, a);
    EXPECT_NE(strong, pale);
    EXPECT_EQ(pale, kInactiveCursorColor);
    w.form->ListViewEnter(2);  // the other way round once the right panel is active
    EXPECT_EQ(cursorColour(active, a), kInactiveCursorColor);
    EXPECT_EQ(cursorColour(passive, a), strong);

    // The link's icon differs from its target's by the marker drawn over it.
    w.form->FocusItemByCaption("..", active);
    const QImage shot = active->viewport()->grab().toImage();
    const QRect ra = active->visualRect(m->index(a, 0)), rb = active->visualRect(m->index(b, 0));
    const QRect icons(0, 0, 48, std::min(ra.height(), rb.height()));
    EXPECT_NE(shot.copy(icons.translated(ra.topLeft())), shot.copy(icons.translated(rb.topLeft())));
}

// A date shows the file's own second, in its row and in the status bar (a packed DOS time keeps
// only even seconds: 22:14:25 must not show as 22:14:24).
TEST(Panels, DatesShowTheFilesOwnSecond) {
    TempDir root;
    const QDate day(2021, 6, 11);
    for (const auto& [name, second] : {std::pair{"even.txt", 24}, std::pair{"odd.txt", 25}}) {
        vexlo::test::WriteFile(root / name, "x");
        const struct timespec times[2] = {{QDateTime(day, QTime(22, 14, second)).toSecsSinceEpoch(), 0},
                                          {QDateTime(day, QTime(22, 14, second)).toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (root / name).c_str(), times, 0), 0);
    }
    Window w(root.path(), root.path());
    ActivatePanel(w, 1);
    TPanelModel* m = w.form->ListView1->Model();
    w.Key(Qt::Key_Home);
    for (const auto& [name, time] : {std::pair{"even.txt", "22:14:24"}, std::pair{"odd.txt", "22:14:25"}}) {
        SCOPED_TRACE(name);
        w.Key(Qt::Key_Down);
        ASSERT_EQ(Focused(*w.form, 1), QString::fromLatin1(name));
        const QString date = m->data(m->index(m->FindCaption(name), TPanelModel::ColDate), Qt::DisplayRole).toString();
        EXPECT_TRUE(date.endsWith(QLatin1String(time))) << date.toStdString();
        EXPECT_TRUE(StatusCell(*w.form, 1, 2).endsWith(QLatin1String(time))) << StatusCell(*w.form, 1, 2).toStdString();
    }
}

// Tab moves the keys to the other panel, both ways; the command line is reached with grey "/".
TEST(Panels, TabMovesTheKeysToTheOtherPanel) {
    TempDir left, right;
    Window w(left.path(), right.path());
    ActivatePanel(w, 2);
    EXPECT_EQ(ActiveList(), w.form->ListView2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.form->ListView1);
    EXPECT_EQ(ActiveList(), w.form->ListView1);
    EXPECT_EQ(ActivePanel(), 1);
    EXPECT_EQ(w.form->Label1->text(), Dir(left.path()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.form->ListView2);
    EXPECT_EQ(ActivePanel(), 2);
    EXPECT_EQ(w.form->Label1->text(), Dir(right.path()));
}

// Enter on a document that cannot be opened says why: no program for its type (the desktop
// handler's answer 3), the handler failing, or no handler program at all.
TEST(Panels, EnterOnAFileThatCannotBeOpenedSaysSo) {
    TempDir root, bin;
    vexlo::test::WriteFile(root / "paper.odt", "x");
    Window w(root.path(), root.path());
    const QByteArray path = qgetenv("PATH");
    struct Case {
        const char* script;  // the stand-in handler; nullptr: none on PATH
        QString said;
    } cases[] = {
        {"#!/bin/sh\nexit 3\n", QStringLiteral("Не удалось открыть файл: нет программы для файлов этого типа.")},
        {"#!/bin/sh\nexit 4\n", QStringLiteral("Не удалось открыть файл.")},
        {nullptr, QStringLiteral("Не удалось открыть файл: не найдена программа xdg-open.")},
    };
    for (const Case& c : cases) {
        fs::remove(bin / "xdg-open");
        if (c.script) {
            vexlo::test::WriteFile(bin / "xdg-open", c.script);
            fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        }
        qputenv("PATH", QByteArray::fromStdString(bin.path().string()));
        ScriptedAnswerer answers;
        ScopedAnswerer scoped(&answers);
        w.Focus("paper.odt");
        w.Key(Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.Asked().empty(); }, 5000)) << c.said.toStdString();
        if (!answers.Asked().empty()) {
            EXPECT_TRUE(answers.Asked()[0].text.startsWith(c.said + '\n')) << answers.Asked()[0].text.toStdString();
            EXPECT_EQ(answers.Asked()[0].buttons.size(), 3) << c.said.toStdString();
        }
        qputenv("PATH", path);
    }
}

// Where nothing is registered for a document the balloon offers the program's own quick view and
// editor; the chosen one opens the file, "Cancel" opens nothing.
TEST(Panels, AFileWithoutARegisteredProgramOffersTheQuickViewAndTheEditor) {
    TempDir root, bin;
    vexlo::test::WriteFile(root / "notes.xyz", "x");
    vexlo::test::WriteFile(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    Window w(root.path(), root.path());
    QStringList edited, viewed;
    bool quickOn = true;  // the quick view is on: the file is shown there
    w.services.editFile = [&](const QString& p) { edited << p; };
    w.services.quickViewEnabled = [&](int) { return quickOn; };
    w.services.showQuickView = [&](const QString& p) { viewed << p; };
    const QString file = QString::fromStdString((root / "notes.xyz").string());
    // The cursor comes to rest on the file: the quick view shows it once, by itself.
    w.Focus("notes.xyz");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !viewed.isEmpty(); }, 30000));
    viewed.clear();
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString(bin.path().string()));
    for (int choice : {2, 1, 3}) {
        IdleCheckingAnswerer answers(choice);
        ScopedAnswerer scoped(&answers);
        w.Focus("notes.xyz");
        w.Key(Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.asked.empty(); }, 30000)) << choice;
        EXPECT_EQ(answers.asked[0].kind, QuestionKind::Choice);
        EXPECT_TRUE(answers.asked[0].text.contains(QStringLiteral("(F4)"))) << answers.asked[0].text.toStdString();
        // While the question waited, the program had nothing to do.
        EXPECT_TRUE(answers.idle) << choice;
    }
    qputenv("PATH", path);
    EXPECT_EQ(edited, QStringList{file});
    EXPECT_EQ(viewed, QStringList{file});
}

// Icons come from the names first; a file whose name tells nothing gets its icon from its content
// while its row is on screen: at once for the rows shown after the read, on scrolling for the rest.
TEST(Panels, IconsByNameAndByContentForShownRows) {
    TempDir dir;
    for (int i = 0; i < 400; ++i) vexlo::test::WriteFile(dir / ("m" + std::to_string(1000 + i) + ".txt"), "");
    vexlo::test::WriteFile(dir / "a_script", "#!/bin/sh\necho first\n");
    vexlo::test::WriteFile(dir / "zz_script", "#!/bin/sh\necho last\n");
    const QMimeDatabase db;
    const QString byContent = db.mimeTypeForFile(QString::fromStdString((dir / "a_script").string())).iconName();
    const QString byName = db.mimeTypeForFile(QStringLiteral("zz_script"), QMimeDatabase::MatchExtension).iconName();
    ASSERT_NE(byContent, byName);
    Window w(dir.path(), dir.path());
    const TPanelModel* model = w.form->ListView1->Model();
    const int first = model->FindCaption("a_script"), last = model->FindCaption("zz_script");
    ASSERT_EQ(first, 1);
    ASSERT_EQ(last, model->rowCount() - 1);
    // The pass has delivered every row (the last row comes last).
    ASSERT_TRUE(QTest::qWaitFor([&] { return !IconPassRunning(1) && model->Row(last).imageIndex > 0; }, 10000));
    // The content of the shown rows follows in a small pass of its own.
    (void)QTest::qWaitFor([&] { return model->Row(first).imageIndex == PanelIconIndex(byContent); }, 10000);
    EXPECT_EQ(model->Row(first).imageIndex, PanelIconIndex(byContent));
    EXPECT_EQ(model->Row(2).imageIndex, PanelIconIndex(db.mimeTypeForFile(QStringLiteral("m1000.txt")).iconName()));
    EXPECT_EQ(model->Row(last).imageIndex, PanelIconIndex(byName));  // not on screen: by its name
    w.form->ListView1->scrollTo(model->index(last, 0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return model->Row(last).imageIndex == PanelIconIndex(byContent); }, 10000));
}

// The file-information bar: a name too long for its cell gives up its middle for "…" (whole
// letters only, the extension kept), and it stays with the active panel's row when the quick
// view (Ctrl+Q) closes and gives the other panel back.
TEST(Panels, FileInformationBarShowsTheActiveRowInWholeLetters) {
    TempDir root, home;
    const std::string longName = "a very long file name that cannot fit into the information bar at all.txt";
    fs::create_directories(root / "left");
    fs::create_directories(root / "right");
    vexlo::test::WriteFile(root / "left" / longName, "x");
    vexlo::test::WriteFile(root / "right/other.txt", "y");
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    {
        TForm1 form;
        InstallPanelKeys(form);
        InstallMarking(form);
        InstallFileCommands(form);
        InstallQuickView(form);
        InstallMainMenu(form);
        form.resize(760, 500);
        form.show();
        form.FormShow({"vexlo", QString::fromStdString((root / "left").string()), QString::fromStdString((root / "right").string())});
        QApplication::setActiveWindow(&form);
        (void)QTest::qWaitForWindowActive(&form);
        form.ListView1->setFocus();
        form.ListViewEnter(1);
        const QString name = QString::fromStdString(longName);
        form.FocusItemByCaption(name, form.ListView1);
        QApplication::processEvents();
        EXPECT_EQ(StatusCell(form, 1, 0), name);
        const QString shown = StatusCellShown(form, 1, 0);
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(shown.startsWith(QStringLiteral("a very"))) << shown.toStdString();
        EXPECT_TRUE(shown.endsWith(QStringLiteral(".txt"))) << shown.toStdString();

        QTest::keyClick(form.ListView1, Qt::Key_Q, Qt::ControlModifier);
        QApplication::processEvents();
        QTest::keyClick(form.ListView1, Qt::Key_Q, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.ListView2->isVisible() && form.ListView2->Model()->rowCount() > 1; }, 10000));
        QApplication::processEvents();
        EXPECT_EQ(StatusCell(form, 1, 0), name);
        StopIconPass(1);
        StopIconPass(2);
    }
    qunsetenv("VEXLO_HOME");
}

}  // namespace
}  // namespace panels_test
