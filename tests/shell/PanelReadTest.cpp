// The main window's panels in this process: folder reads against find, large folders, the folder
// monitor, a vanished folder, and the settings files.
#include "shell/FolderMonitor.h"
#include "kit/Questions.h"
#include "operations/ProgressForms.h"
#include "shell/Settings.h"
#include "shell/VexloM.h"
#include "shell/ViewerServices.h"
#include "support/TestSupport.h"
#include "ShellTestText.h"

#include <QElapsedTimer>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace panel_read_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::IniValue;
using vexlo::test::TempDir;

namespace {

QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Every test gets its own settings, data and temporary folders.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEXLO_HOME", (home.path()).c_str(), 1);
        setenv("VEXLO_SAFE", "1", 1);
        setenv("VEXLO_SAFE_LOG", (home / "safe.log").c_str(), 1);
        unsetenv("VEXLO_DUMP_PANELS");
    }
    void TearDown() override { unsetenv("VEXLO_HOME"); }

    static std::vector<std::string> RowLines(const TPanelView* v) {
        std::vector<std::string> out;
        for (const TPanelEntry& e : v->Model()->Rows()) {
            if (e.kind == TEntryKind::Parent) continue;
            out.push_back(e.nameBytes.toStdString() + "\t" + std::to_string(e.size));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    TempDir home;
    TempDir data;
};

// Waits (in the event loop) until the panel has been read with the location wanted.
bool WaitForRead(TForm1& form, int panel, const QString& location, int timeoutMs) {
    QSignalSpy spy(&form, &TForm1::PanelRead);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (PanelPath(panel) == location && !spy.isEmpty()) return true;
        spy.wait(std::max<int>(1, timeoutMs - int(clock.elapsed())));
    }
    return PanelPath(panel) == location;
}

}  // namespace

TEST_F(PanelTest, BothFoldersListedLikeFind) {
    // Fixture: sizes 0, 5 and 70000, a hidden file, a sub-folder, a non-UTF-8 (CP1251) name and a
    // folder whose name has upper-case letters.
    std::filesystem::create_directories(data / "Left/Sub");
    std::filesystem::create_directories(data / "MixedCase");
    vexlo::test::WriteFile(data / "Left/empty", "");
    vexlo::test::WriteFile(data / "Left/five", "12345");
    vexlo::test::WriteFile(data / "Left/.hidden", std::string(70000, 'h'));
    vexlo::test::WriteFile(data / "Left/\xcf\xf0\xe8\xe2\xe5\xf2.txt", "cp1251");
    vexlo::test::WriteFile(data / "MixedCase/File.TXT", "x");

    TForm1 form;
    form.show();
    form.FormShow({QStringLiteral("vexlo"), Q(data / "Left"), Q(data / "MixedCase")});
    EXPECT_EQ(LeftPath, Q(data / "Left") + QStringLiteral("/"));
    EXPECT_EQ(RightPath, Q(data / "MixedCase") + QStringLiteral("/"));  // never lower-cased
    EXPECT_EQ(RowLines(form.ListView1), vexlo::test::FindRows(data / "Left"));
    EXPECT_EQ(RowLines(form.ListView2), vexlo::test::FindRows(data / "MixedCase"));
    EXPECT_EQ(ActivePanel, apLeft);  // the left panel is read last and is active

    // The parent row comes first, then folders, then files; no "." anywhere.
    const auto& rows = form.ListView1->Model()->Rows();
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0].Name(), QStringLiteral(".."));
    EXPECT_EQ(rows[1].Name(), QStringLiteral("Sub"));
    for (const auto& e : rows) EXPECT_NE(e.Name(), QStringLiteral("."));
    // The non-UTF-8 name is shown as CP1251 and keeps its bytes.
    EXPECT_EQ(form.ListView1->Model()->FindCaption(QStringLiteral("Привет.txt")) >= 0, true);
    const int hidden = form.ListView1->Model()->FindCaption(QStringLiteral(".hidden"));
    ASSERT_GE(hidden, 0);
    EXPECT_EQ(rows[size_t(hidden)].attributes & 0x02, 0x02u);
    EXPECT_EQ(form.ListView1->Model()->data(form.ListView1->Model()->index(hidden, TPanelModel::ColAttr),
                                            Qt::DisplayRole)
                  .toString(),
              QStringLiteral("Ск"));
}

TEST_F(PanelTest, SixtyThousandFilesAreListedCompletely) {
    std::filesystem::create_directories(data / "many");
    const std::string base = (data / "many/f").string();
    for (int i = 0; i < 60000; ++i) {
        const int fd = open((base + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    for (int i = 0; i < 1100; ++i) std::filesystem::create_directory(data / ("many/d" + std::to_string(i)));
    TForm1 form;
    LeftPath = Q(data / "many");
    RightPath = LeftPath;
    form.RefreshPanel(form.ListView1);
    EXPECT_EQ(form.ListView1->Model()->rowCount(), 1 + 1100 + 60000);
}

TEST_F(PanelTest, AppendingToAFileReReadsThePanelWithinASecond) {
    std::filesystem::create_directories(data / "watched");
    vexlo::test::WriteFile(data / "watched/log", "one\n");
    TForm1 form;
    form.show();
    form.FormShow({QStringLiteral("vexlo"), Q(data / "watched"), Q(data.path())});
    const int row = form.ListView1->Model()->FindCaption(QStringLiteral("log"));
    ASSERT_GE(row, 0);
    EXPECT_EQ(form.ListView1->Model()->Row(row).size, 4);

    QSignalSpy spy(&form, &TForm1::PanelRead);
    QElapsedTimer clock;
    clock.start();
    {
        std::ofstream f(data / "watched/log", std::ios::app);
        f << "two\n";
    }
    bool seen = false;
    while (!seen && clock.elapsed() < 10000) {
        if (spy.isEmpty()) spy.wait(10000 - int(clock.elapsed()));
        for (const auto& args : spy)
            if (args.at(0).toInt() == 1) seen = true;
    }
    ASSERT_TRUE(seen) << "no re-read of the left panel";
    EXPECT_LT(clock.elapsed(), 1000);
    const int again = form.ListView1->Model()->FindCaption(QStringLiteral("log"));
    ASSERT_GE(again, 0);
    EXPECT_EQ(form.ListView1->Model()->Row(again).size, 8);
}

TEST_F(PanelTest, DeletedFolderSaysSoAndShowsTheParent) {
    std::filesystem::create_directories(data / "parent/gone/inner");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    form.show();
    form.FormShow({QStringLiteral("vexlo"), Q(data / "parent/gone"), Q(data.path())});
    std::filesystem::remove_all(data / "parent/gone");
    // The folder monitor sees the folder go; the panel falls back to the parent.
    ASSERT_TRUE(WaitForRead(form, 1, Q(data / "parent") + QStringLiteral("/"), 10000));
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Каталог недоступен."));
    EXPECT_EQ(form.ListView1->Model()->rowCount(), 1);  // only ".."

    // The same through an explicit refresh: one message, then the parent.
    std::filesystem::create_directories(data / "parent/again");
    LeftPath = Q(data / "parent/again/");
    form.RefreshPanel(form.ListView1);
    std::filesystem::remove_all(data / "parent/again");
    form.ListView1->Tag = 0;
    ScriptedAnswerer second;
    ScopedAnswerer scope2(&second);
    form.RefreshPanel(form.ListView1);
    EXPECT_EQ(LeftPath, Q(data / "parent") + QStringLiteral("/"));
    ASSERT_EQ(second.Asked().size(), 1u);
    EXPECT_EQ(second.Asked()[0].text, QStringLiteral("Каталог недоступен."));
}

// A re-read of the same path that finds another folder there (the folder renamed and a link to
// another put in its place) shows what the path leads to now and says the folder was replaced;
// a re-read of the same folder says nothing.
TEST_F(PanelTest, AFolderReplacedAtItsPathIsSaidWhenTheRowsAreReadAgain) {
    std::filesystem::create_directories(data / "u/dir");
    std::filesystem::create_directories(data / "prot");
    vexlo::test::WriteFile(data / "u/dir/mine.txt", "mine");
    vexlo::test::WriteFile(data / "prot/secret.txt", "secret");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    form.show();
    form.FormShow({QStringLiteral("vexlo"), Q(data / "u/dir"), Q(data.path())});
    form.RefreshPanel(form.ListView1);
    EXPECT_TRUE(answers.Asked().empty()) << answers.Asked().front().text.toStdString();
    std::filesystem::rename(data / "u/dir", data / "u/dir.old");
    std::filesystem::create_directory_symlink(data / "prot", data / "u/dir");
    form.RefreshPanel(form.ListView1);
    EXPECT_EQ(RowLines(form.ListView1), std::vector<std::string>{"secret.txt\t6"});
    const QString said = QStringLiteral("Каталог %1/ был заменён: по этому пути теперь другой каталог, в панели показан он.")
                             .arg(Q(data / "u/dir"));
    ASSERT_FALSE(answers.Asked().empty());
    EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
    EXPECT_EQ(answers.Asked()[0].text, said);
    // Said once: the next re-read finds the folder it showed.
    const size_t after = answers.Asked().size();
    form.RefreshPanel(form.ListView1);
    EXPECT_EQ(answers.Asked().size(), after);
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST_F(PanelTest, DefaultsAreWrittenAndReadBack) {
    {
        TForm1 form;
        EXPECT_EQ(form.geometry(), DefaultWindowRect());
        // On a 1280x800 screen the default shows both panels whole; a screen narrower than the
        // default gives the window its whole width.
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_EQ(form.width(), std::min(kDefaultWindowWidth, avail.width()));
        // Each panel: a 200-pixel name column, the others as wide as their texts, a scroll bar.
        // (This screen may be smaller: the columns ask for these widths, and a panel narrower than
        // they need gives them up for the names.)
        int panelWidth = 200 + 20;
        for (int c = 1; c < 4; ++c) {
            EXPECT_GE(form.ListView1->WantedWidth(c), form.ListView1->ContentWidth(c)) << c;
            panelWidth += form.ListView1->WantedWidth(c);
        }
        EXPECT_GE(kDefaultWindowWidth, 2 * panelWidth);
        EXPECT_LE(kDefaultWindowWidth, 1280 - 40);
        EXPECT_LE(kDefaultWindowHeight, 800 - 60);
        // The name column takes the width the other columns leave, a third of the panel at least.
        form.show();
        QApplication::processEvents();
        {
            const int avail = form.ListView1->viewport()->width();
            int others = 0;
            for (int c = 1; c < 4; ++c) others += form.ListView1->header()->sectionSize(c);
            EXPECT_GE(form.ListView1->header()->sectionSize(0), std::max(avail - others, avail / 3));
        }
        EXPECT_EQ(form.ListView1->font().family(), QStringLiteral("MS Sans Serif"));
        EXPECT_TRUE(form.FirstRun);
        form.FormShow({QStringLiteral("vexlo"), Q(data.path()), Q(data.path())});
        form.close();
    }
    const std::string ini = vexlo::test::ReadFile(home / "Vexlo.ini");
    struct Key {
        const char *section, *key, *value;
    } keys[] = {
        {"Size", "WS", "0"},
        {"Font", "Name", "MS Sans Serif"}, {"Font", "Size", "8"},
        {"Font", "Color", "16777181"}, {"List", "Full1", "1"},      {"List", "Short2", "0"},
        {"Sort1", "Name", "1"},       {"Sort2", "Date", "0"},      {"Param", "Save", "1"},
        {"Param", "Defogging", "1"},  {"Param", "Delay", "5000"},  {"Param", "Mix", "-1"},
        {"Param", "AutoCD", "1"},     {"Param", "HidSysDir", "1"}, {"Param", "Lang", "0"},
        {"Startdir", "1", ""},
    };
    for (const Key& k : keys) EXPECT_EQ(IniValue(ini, k.section, k.key), k.value) << k.section << "/" << k.key;
    // The columns as the window showed them: sizes, dates and attributes whole.
    {
        TForm1 probe;
        for (int c = 2; c <= 4; ++c)
            EXPECT_GE(std::stoi(IniValue(ini, "Rows1", std::to_string(c).c_str())), probe.ListView1->ContentWidth(c - 1)) << c;
        probe.close();
    }
    const QRect def = DefaultWindowRect();
    // A window as wide as the screen's work area is kept on it with its frame: its inside may
    // stand those few pixels further right.
    const int screenWide = QGuiApplication::primaryScreen()->availableGeometry().width() == def.width();
    EXPECT_NEAR(std::stoi(IniValue(ini, "Size", "Left")), def.left(), screenWide ? 8 : 0);
    EXPECT_EQ(IniValue(ini, "Size", "Top"), std::to_string(def.top()));
    EXPECT_EQ(IniValue(ini, "Size", "Width"), std::to_string(def.width()));
    EXPECT_EQ(IniValue(ini, "Size", "Height"), std::to_string(def.height()));
    EXPECT_EQ(IniValue(ini, "Size", "WidthList"), std::to_string(def.width() / 2));
    // The first run's steps ran once and say so; the next window skips them.
    EXPECT_EQ(IniValue(ini, "Param", "OneRun"), "0");
    {
        TForm1 again;
        EXPECT_FALSE(again.FirstRun);
        again.close();
    }
    const std::string safe = vexlo::test::ReadFile(home / "safe.log");
    size_t registrations = 0;
    for (size_t at = safe.find("RegisterShellIntegration"); at != std::string::npos;
         at = safe.find("RegisterShellIntegration", at + 1))
        ++registrations;
    EXPECT_EQ(registrations, 1u);
}

TEST_F(PanelTest, SettingsEdgeCases) {
    vexlo::test::WriteFile(home / "Vexlo.ini",
                           "[Param]\nOneRun=0\nDelay=0x1F4\nLine=2\nLang=256\nVideoTag=300\nMix=-5\n"
                           "[Txt]\nFndTxt=search me\n[Size]\nWidth=800\nWS=1\n[Sort1]\nName=0\nSize=1\n"
                           "[Startdir]\n1=" + (data.path().string()) + "/\n");
    vexlo::test::WriteFile(home / "VexloDir.ini", "5 /five/\r\n1 /one/\r\n");
    EXPECT_EQ(CheckLanguageSetting(), 0);
    {
        TForm1 form;
        EXPECT_EQ(form.SlideDelay, 500);
        EXPECT_TRUE(form.ViewLnd->isChecked());
        EXPECT_EQ(VideoTag, 44);
        EXPECT_EQ(form.Mix, -1);
        EXPECT_EQ(form.Tag, 1);
        EXPECT_FALSE(form.FirstRun);
        EXPECT_TRUE(form.Size->isChecked());
        EXPECT_FALSE(form.Names->isChecked());
        EXPECT_EQ(SavedDirs, QStringList({QStringLiteral("5 /five/"), QStringLiteral("1 /one/")}));
        form.FormShow({QStringLiteral("vexlo")});
        EXPECT_EQ(LeftPath, Q(data.path()) + QStringLiteral("/"));  // the saved start folder
        EXPECT_EQ(RightPath, LeftPath);
        form.close();
    }
    const std::string ini = vexlo::test::ReadFile(home / "Vexlo.ini");
    EXPECT_EQ(IniValue(ini, "Param", "Lang"), "0");
    EXPECT_EQ(IniValue(ini, "Param", "VideoTag"), "44");
    EXPECT_EQ(IniValue(ini, "Param", "Delay"), "500");
    EXPECT_EQ(IniValue(ini, "Param", "Line"), "1");
    EXPECT_EQ(IniValue(ini, "Size", "Width"), "800");
    EXPECT_EQ(IniValue(ini, "Sort1", "Size"), "1");
    EXPECT_EQ(IniValue(ini, "Txt", "FndTxt"), "search me");  // another part's key survives
    EXPECT_EQ(vexlo::test::ReadFile(home / "VexloDir.ini"), "1 /one/\n5 /five/\n");

    // With "Сохранять параметры" off only the few always-written keys change.
    vexlo::test::WriteFile(home / "Vexlo.ini", "[Param]\nSave=0\nDelay=777\n[Size]\nWidth=640\n");
    {
        TForm1 form;
        EXPECT_FALSE(form.SaveParam->isChecked());
        form.SlideDelay = 1;
        form.resize(900, 500);
        StartDir1 = QStringLiteral("/start/");
        form.close();
    }
    const std::string off = vexlo::test::ReadFile(home / "Vexlo.ini");
    EXPECT_EQ(IniValue(off, "Param", "Save"), "0");
    EXPECT_EQ(IniValue(off, "Param", "Delay"), "777");
    EXPECT_EQ(IniValue(off, "Size", "Width"), "640");
    EXPECT_EQ(IniValue(off, "Startdir", "1"), "/start/");
    EXPECT_EQ(IniValue(off, "Rows1", "1"), "<missing>");
}

// ---------------------------------------------------------------------------------------------
// Neighbouring services

namespace {

struct FakeViewers : IViewerServices {
    std::vector<std::string> calls;
    bool quickView = true;
    void BistrClick(TForm1&) override { calls.push_back("BistrClick"); quickView = !quickView; }
    bool QuickViewShown() const override { return quickView; }
    void ShowQuickView(TForm1&, const QString&, int, int) override {}
    void InfosClick(TForm1&) override {}
    void BistScreenMenuClick(TForm1&) override { calls.push_back("BistScreenMenuClick"); }
    bool SlideShowRunning() const override { return false; }
    void ThumbnailViewClick(TForm1&, int) override {}
    void ThumbnailForItem(TPanelView*, int) override {}
    void CloseThumbnailCache() override { calls.push_back("CloseThumbnailCache"); }
    TVolumeInfo VolumeInfoText(const QString&) override { return {}; }
};

}  // namespace

TEST_F(PanelTest, PlayStartsTheSlideShowAndCloseClosesTheViewers) {
    vexlo::test::WriteFile(data / "pic.png", "not really");
    FakeViewers viewers;
    SetViewerServices(&viewers);
    {
        TForm1 form;
        form.FormShow({QStringLiteral("vexlo"), QStringLiteral("play"), Q(data / "pic.png")});
        EXPECT_EQ(LeftPath, Q(data.path()) + QStringLiteral("/"));
        EXPECT_EQ(RightPath, LeftPath);
        form.close();
    }
    SetViewerServices(nullptr);
    EXPECT_EQ(viewers.calls, (std::vector<std::string>{"BistScreenMenuClick", "CloseThumbnailCache", "BistrClick"}));
}

TEST_F(PanelTest, UnreadableArchiveFallsBackToItsFolder) {
    vexlo::test::WriteFile(data / "broken.zip", "PK");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    // Not an archive the engine can read: the archive reads as failed, and the message says why
    // (first that the file is no archive it knows).
    LeftPath = QStringLiteral("Архив:") + Q(data / "broken.zip");
    form.RefreshPanel(form.ListView1);
    EXPECT_EQ(LeftPath, Q(data.path()) + QStringLiteral("/"));
    ASSERT_EQ(answers.Asked().size(), 1u);
    const std::string text = answers.Asked()[0].text.toStdString();
    const std::string file = (data / "broken.zip").string();
    EXPECT_EQ(text.rfind("Файл " + file + " не является архивом известного программе типа.\nОшибка архива " + file + " (", 0),
              0u)
        << text;
}

TEST_F(PanelTest, CloseIsRefusedWhileAnOperationWindowIsVisible) {
    TForm1 form;
    form.show();
    QWidget progress(&form);
    progress.show();
    ProgressForms[3] = &progress;
    EXPECT_FALSE(form.FormCloseQuery());
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    // Nothing of the close was saved (the first run's mark is all the file holds).
    EXPECT_EQ(IniValue(vexlo::test::ReadFile(home / "Vexlo.ini"), "Size", "Width"), "<missing>");
    progress.hide();
    EXPECT_TRUE(form.close());
    ProgressForms[3] = nullptr;
    EXPECT_NE(IniValue(vexlo::test::ReadFile(home / "Vexlo.ini"), "Size", "Width"), "<missing>");
}

TEST_F(PanelTest, MaximisedWindowSavesItsNormalBounds) {
    {
        TForm1 form;
        form.showMaximized();
        QTest::qWait(0);
        form.close();
    }
    const std::string ini = vexlo::test::ReadFile(home / "Vexlo.ini");
    EXPECT_EQ(IniValue(ini, "Size", "WS"), "1");
    EXPECT_EQ(IniValue(ini, "Size", "Width"), std::to_string(DefaultWindowRect().width()));
    EXPECT_EQ(IniValue(ini, "Size", "Height"), std::to_string(DefaultWindowRect().height()));
    TForm1 again;
    EXPECT_EQ(again.Tag, 1);  // the program block maximises it once
    EXPECT_EQ(again.geometry(), DefaultWindowRect());
}

TEST_F(PanelTest, AStormOfChangesIsReadAFewTimesAndEndsComplete) {
    std::filesystem::create_directories(data / "storm");
    TForm1 form;
    form.show();
    form.FormShow({QStringLiteral("vexlo"), Q(data / "storm"), Q(data.path())});
    QSignalSpy spy(&form, &TForm1::PanelRead);
    const std::string base = (data / "storm/f").string();
    for (int i = 0; i < 3000; ++i) {
        const int fd = open((base + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "x", 1), 1);
        close(fd);
    }
    QElapsedTimer clock;
    clock.start();
    while (form.ListView1->Model()->rowCount() != 3001 && clock.elapsed() < 10000) spy.wait(200);
    EXPECT_EQ(form.ListView1->Model()->rowCount(), 3001);
    // Let any last report arrive, then count the re-reads of the left panel.
    QTest::qWait(TFolderMonitor::kMaxDelayMs + 100);
    int leftReads = 0;
    for (const auto& args : spy)
        if (args.at(0).toInt() == 1) ++leftReads;
    EXPECT_GE(leftReads, 1);
    EXPECT_LE(leftReads, 10) << "one re-read per burst, not per file";
}

TEST_F(PanelTest, UnreadableDriveRootKeepsItsLocation) {
    // The home folder is a drive of its own (a pseudo-drive); when it cannot be read the panel stays
    // there and says "Диск недоступен." instead of climbing to the parent.
    const std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
    std::filesystem::create_directories(data / "home");
    setenv("HOME", (data / "home").c_str(), 1);
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    {
        TForm1 form;
        LeftPath = Q(data / "home") + QStringLiteral("/");
        std::filesystem::remove(data / "home");
        form.RefreshPanel(form.ListView1);
        EXPECT_EQ(LeftPath, Q(data / "home") + QStringLiteral("/"));
        EXPECT_EQ(form.ListView1->Model()->rowCount(), 0);
    }
    setenv("HOME", oldHome.c_str(), 1);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Диск недоступен."));
}

}  // namespace
}  // namespace panel_read_test
