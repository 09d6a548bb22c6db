// The views that compose their texts at run time follow the interface language: the quick view's
// folder summary (an archive's folder too), the system folders' rows and the drive box's face on
// them, and the panels' dates. The locations keep their stored form whatever is shown.
#include "kit/Language.h"
#include "locations/Location.h"
#include "operations/VexloFunction.h"
#include "shell/DriveBox.h"
#include "shell/Marking.h"
#include "shell/Navigation.h"
#include "shell/OperationsHost.h"
#include "shell/PanelRows.h"
#include "shell/PanelThreads.h"
#include "shell/QuickViewHost.h"
#include "shell/StyleRules.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "shell/ViewerServices.h"
#include "support/DropDownLists.h"
#include "support/TestSupport.h"
#include "viewers/quickview/QuickView.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace language_views_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::locations;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

bool HasCyrillic(const QString& s) {
    static const QRegularExpression re(QStringLiteral("[А-Яа-яЁё]"));
    return s.contains(re);
}

// The English module for one test.
struct English {
    English() { loaded = LoadLanguageModule(Q(vexlo::test::SourceDir() / "shell/English.lng")); }
    ~English() { UnloadLanguageModule(); }
    bool loaded = false;
};

// A file and folders with known sizes and a known date: "sub" holds 3048 bytes in two files and
// one folder; "dated.txt" was written on 15 December 2026 at 17:12:06 local time.
void MakeTree(const fs::path& root) {
    fs::create_directories(root / "sub/inner");
    vexlo::test::WriteFile(root / "sub/a.txt", std::string(3000, 'a'));
    vexlo::test::WriteFile(root / "sub/inner/b.txt", std::string(48, 'b'));
    vexlo::test::WriteFile(root / "dated.txt", "d");
    const QDateTime when(QDate(2026, 12, 15), QTime(17, 12, 6));
    const timespec times[2] = {{when.toSecsSinceEpoch(), 0}, {when.toSecsSinceEpoch(), 0}};
    ::utimensat(AT_FDCWD, (root / "dated.txt").c_str(), times, 0);
}

class Window {
public:
    Window(const fs::path& left, const fs::path& right) {
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / "data").string()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / "config").string()));
        SetStyleRules({});
        form = std::make_unique<TForm1>();
        InstallPanelKeys(*form);
        InstallMarking(*form);
        InstallFileCommands(*form);
        ArchiveExtensions = BuildArchiveExtensions({});
        InstallQuickView(*form);
        InstallMainMenu(*form);
        form->resize(1280, 800);
        form->show();
        form->FormShow({"vexlo", Q(left), Q(right)});
        QApplication::setActiveWindow(form.get());
        form->ListViewEnter(1);
        form->ListView1->setFocus();
    }
    ~Window() {
        StopIconPass(1);
        StopIconPass(2);
        form.reset();
        SetViewerServices(nullptr);
        ReloadStyleRules();
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("VEXLO_HOME");
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // An Enter of its own, not one typed with the command key before it (that one opens nothing).
        if (key == Qt::Key_Return || key == Qt::Key_Enter) QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClick(form->ListView1, key, mods);
    }
    void Focus(const QString& caption) { form->FocusItemByCaption(caption, form->ListView1); }
    // The left panel's row texts of a column.
    QString Cell(const QString& caption, int column) const {
        const TPanelModel* m = form->ListView1->Model();
        const int row = m->FindCaption(caption);
        return row < 0 ? QString() : m->index(row, column).data().toString();
    }
    QStringList Names() const {
        QStringList out;
        const TPanelModel* m = form->ListView1->Model();
        for (int r = 0; r < m->rowCount(); ++r) out << m->index(r, 0).data().toString();
        return out;
    }
    // Ctrl+Q on the folder row: the summary, once shown.
    QString Summary(const QString& folder) {
        Focus(folder);
        if (!ViewerServices()->QuickViewShown()) Key(Qt::Key_Q, Qt::ControlModifier);
        TQuickView* view = QuickViewWidget(*form);
        if (!view || !QTest::qWaitFor([&] { return view->WhatIsShown() == TQuickView::Shown::Folder &&
                                                   view->ShownPath().contains(folder); }, 20000))
            return {};
        return view->RichEdit1->toPlainText();
    }
    void QuickViewOff() {
        if (ViewerServices()->QuickViewShown()) Key(Qt::Key_Q, Qt::ControlModifier);
    }
    // Chooses the drive box's row with the keys, on the list once it is on the screen; returns
    // once the list has closed and the main window has the keys again.
    void Choose(const QString& caption) {
        TDriveBox* box = form->DriveBox1;
        box->SetDroppedDown(true);
        ASSERT_TRUE(vexlo::test::WaitListShown(box)) << "the drive list did not open";
        const int row = box->findText(caption);
        ASSERT_GE(row, 0) << caption.toStdString();
        box->view()->setCurrentIndex(box->model()->index(row, 0));
        QTest::keyClick(box->view(), Qt::Key_Return);
        ASSERT_TRUE(vexlo::test::WaitListClosed(box)) << "the drive list did not close";
    }
    TempDir home;
    std::unique_ptr<TForm1> form;
};

}  // namespace

// English: the folder summary (one unit per size), an archive folder's summary, the system
// folders' rows and the drive box's face, the dates; Enter and Backspace in the system folders
// still lead where the rows say, and the panel's location keeps its stored form.
TEST(LanguageViews, SummarySystemFoldersAndDatesSpeakEnglish) {
    TempDir root, right, src;
    MakeTree(root.path());
    fs::create_directories(src / "docs");
    vexlo::test::WriteFile(src / "docs/c.txt", "12345");
    ASSERT_EQ(vexlo::test::RunProgram({"zip", "-q", "-r", "-D", (root / "t.zip").string(), "."}, src.path().string()).exitCode, 0);
    English english;
    ASSERT_TRUE(english.loaded);
    Window w(root.path(), right.path());

    const QString summary = w.Summary(QStringLiteral("sub"));
    EXPECT_FALSE(HasCyrillic(summary)) << summary.toStdString();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("Folder: ") + Q(root / "sub") + "\n\n")) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("Size: 3 KB (%1 bytes)\n").arg(FormatNumber(3048)))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral("  Files: 2\n  Sub-folders: 1\n"))) << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(QStringLiteral("Floppies (1.44 MB): 1"))) << summary.toStdString();
    w.QuickViewOff();

    // Inside an archive: the path's prefix too.
    w.Focus(QStringLiteral("t.zip"));
    w.Key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([] { return IsArchivePath(PanelPath(1)); }, 10000));
    const QString inArchive = w.Summary(QStringLiteral("docs"));
    EXPECT_FALSE(HasCyrillic(inArchive)) << inArchive.toStdString();
    EXPECT_TRUE(inArchive.startsWith(QStringLiteral("Folder: Archive:"))) << inArchive.toStdString();
    EXPECT_TRUE(inArchive.contains(QStringLiteral("  Files: 1\n"))) << inArchive.toStdString();
    w.QuickViewOff();
    w.Key(Qt::Key_Backspace);
    ASSERT_TRUE(QTest::qWaitFor([] { return !IsArchivePath(PanelPath(1)); }, 10000));

    // The dates of the rows: no Russian month; the C locale's form where the system has it.
    const QString date = w.Cell(QStringLiteral("dated.txt"), TPanelModel::ColDate);
    EXPECT_FALSE(HasCyrillic(date)) << date.toStdString();
    if (QLocale::system().language() == QLocale::C) EXPECT_EQ(date, QStringLiteral("15 Dec 2026 17:12:06"));

    // The system folders from the drive box.
    fs::create_directories(w.home / "data/Trash/files");
    fs::create_directories(w.home / "data/Trash/info");
    w.Choose(QStringLiteral("System folders"));
    ASSERT_EQ(PanelPath(1), SystemFoldersRoot());
    const QStringList rows = w.Names();
    for (const char* row : {"Home folder", "Trash", "Recent files", "Drives", "Network"})
        EXPECT_TRUE(rows.contains(QString::fromLatin1(row))) << row << " in " << rows.join(',').toStdString();
    for (const QString& row : rows) EXPECT_FALSE(HasCyrillic(row)) << row.toStdString();
    EXPECT_EQ(w.form->DriveBox1->Caption(), QStringLiteral("System folders"));

    w.Focus(QStringLiteral("Trash"));
    w.Key(Qt::Key_Return);
    EXPECT_EQ(PanelPath(1), SystemFoldersRoot() + QStringLiteral("\\Корзина"));  // the stored form
    EXPECT_EQ(w.form->DriveBox1->Caption(), QStringLiteral("System folders\\Trash"));
    EXPECT_EQ(w.form->Label1->text(), QStringLiteral("System folders\\Trash"));  // the command line's prompt
    w.Key(Qt::Key_Backspace);
    EXPECT_EQ(PanelPath(1), SystemFoldersRoot());
    const QModelIndex cur = w.form->ListView1->currentIndex();
    EXPECT_EQ(cur.data().toString(), QStringLiteral("Trash"));
    w.Focus(QStringLiteral("Drives"));
    w.Key(Qt::Key_Return);
    EXPECT_EQ(PanelPath(1), SystemFoldersRoot() + QStringLiteral("\\Диски"));
    EXPECT_EQ(w.form->DriveBox1->Caption(), QStringLiteral("System folders\\Drives"));
    w.Key(Qt::Key_Backspace);
    w.Focus(QStringLiteral("Home folder"));
    w.Key(Qt::Key_Return);
    EXPECT_EQ(PanelPath(1), QDir::homePath() + "/");
}

// Russian: the summary has one unit per size and the dates are Russian whatever the system's
// locale says.
TEST(LanguageViews, RussianSummaryHasOneUnitAndRussianDates) {
    TempDir root, right;
    MakeTree(root.path());
    Window w(root.path(), right.path());
    const QString summary = w.Summary(QStringLiteral("sub"));
    EXPECT_TRUE(summary.contains(QStringLiteral("Размер: 3 Кб ( %1 байт)\n").arg(FormatNumber(3048)))) << summary.toStdString();
    // Every size with a unit says it once: only the ZIP estimate, a bare number, is given in Мбайт.
    EXPECT_EQ(summary.count(QStringLiteral("Мбайт")), 1) << summary.toStdString();
    w.QuickViewOff();
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::Russian || system.language() == QLocale::C || system.language() == QLocale::English)
        EXPECT_EQ(w.Cell(QStringLiteral("dated.txt"), TPanelModel::ColDate), QStringLiteral("15.12.2026 17:12:06"));
    LeftPath = SystemFoldersRoot();
    w.form->RefreshPanel(w.form->ListView1);
    EXPECT_TRUE(w.Names().contains(QStringLiteral("Корзина")));
    EXPECT_EQ(w.form->DriveBox1->Caption(), QStringLiteral("Системные папки"));
}

}  // namespace
}  // namespace language_views_test
