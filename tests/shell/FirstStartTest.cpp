// A new installation: the default highlighting rules are written at the first start, so the quick
// view shows pictures, music, video, documents and web pages as what they are; and a rule of kind
// "Архив" makes its files enterable archives, from the start and as soon as the rules window says OK.
#include "kit/Questions.h"
#include "shell/Marking.h"
#include "shell/Navigation.h"
#include "shell/OperationsHost.h"
#include "shell/QuickViewHost.h"
#include "shell/StyleRules.h"
#include "shell/StyleRulesDialog.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "shell/VexloModes.h"
#include "shell/ViewerLinks.h"
#include "support/TestSupport.h"
#include "WindowHome.h"
#include "viewers/quickview/QuickView.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <filesystem>

namespace first_start_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
namespace fs = std::filesystem;

namespace {


class FirstStart : public WindowHome {
protected:
    void TearDown() override {
        form.reset();
        SetViewerServices(nullptr);
        RegisterQuickViewMedia({});
        WindowHome::TearDown();
        ReloadStyleRules();
        ArchiveExtensions = BuildArchiveExtensions({});
    }
    // The window as a normal start makes it: the highlighting rules loaded by the start's own step.
    void Start() {
        LoadHighlightingRules();
        form = std::make_unique<TForm1>();
        InstallPanelKeys(*form);
        InstallMarking(*form);
        InstallFileCommands(*form);
        InstallQuickView(*form);
        InstallMainMenu(*form);
        form->show();
        form->FormShow({QStringLiteral("vexlo"), Q(data / "left"), Q(data / "right")});
        QApplication::setActiveWindow(form.get());
        form->ListViewEnter(1);
        form->ListView1->setFocus();
    }
    void KeyOn(const QString& row, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        form->ListViewEnter(1);
        if (!row.isEmpty()) form->FocusItemByCaption(row, form->ListView1);
        QTest::keyClick(form->ListView1, key, mods);
    }
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(FirstStart, TheQuickViewShowsFilesAsWhatTheyAre) {
    const fs::path left = data / "left";
    QImage img(24, 16, QImage::Format_RGB32);
    img.fill(Qt::red);
    ASSERT_TRUE(img.save(Q(left / "photo.png"), "PNG"));
    ASSERT_TRUE(img.save(Q(left / "snap.JPG"), "JPEG"));
    vexlo::test::WriteFile(left / "page.html", "<html><body><h1>Hello page</h1></body></html>");
    vexlo::test::WriteFile(left / "song.mp3", "ID3 not really music");
    vexlo::test::WriteFile(left / "tone.wav", "RIFF not really a wave");
    vexlo::test::WriteFile(left / "clip.mp4", "not really a video");
    vexlo::test::WriteFile(left / "notes.txt", "plain text");
    // The players are the media module's; here one that notes the kind it was asked for.
    QStringList played;
    RegisterQuickViewMedia([&played](int kind, const QString& path, QWidget* parent) {
        played << QStringLiteral("%1 %2").arg(kind).arg(QFileInfo(path).fileName());
        return new QWidget(parent);
    });
    ASSERT_FALSE(QFile::exists(StyleRulesFile()));
    Start();
    // The first start wrote the default rules; they are in force.
    ASSERT_TRUE(QFile::exists(StyleRulesFile()));
    EXPECT_EQ(StyleRules().size(), DefaultStyleRules().size());
    KeyOn(QStringLiteral("notes.txt"), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(ViewerServices()->QuickViewShown());
    TQuickView* view = QuickViewWidget(*form);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->WhatIsShown() == TQuickView::Shown::Text; }, 10000));
    ASSERT_EQ(view->WhatIsShown(), TQuickView::Shown::Text);
    const struct {
        const char* name;
        TQuickView::Shown shown;
    } cases[] = {{"photo.png", TQuickView::Shown::Picture}, {"snap.JPG", TQuickView::Shown::Picture},
                 {"page.html", TQuickView::Shown::Web},     {"song.mp3", TQuickView::Shown::Media},
                 {"tone.wav", TQuickView::Shown::Media},    {"clip.mp4", TQuickView::Shown::Media}};
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        // The cursor moved with a key onto the row: the quick view follows it.
        form->FocusItemByCaption(QStringLiteral("notes.txt"), form->ListView1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(view->ShownPath().endsWith(QStringLiteral("notes.txt"))); }, 10000));
        const int rowNow = form->ListView1->currentIndex().row();
        int target = -1;
        for (int r = 0; r < form->ListView1->Model()->rowCount(); ++r)
            if (form->ListView1->Model()->Row(r).Name() == name) target = r;
        ASSERT_GE(target, 0) << c.name;
        for (int k = rowNow; k < target; ++k) QTest::keyClick(form->ListView1, Qt::Key_Down);
        for (int k = rowNow; k > target; --k) QTest::keyClick(form->ListView1, Qt::Key_Up);
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(view->ShownPath().endsWith(name) && view->WhatIsShown() == c.shown); }, 10000));
    }
    EXPECT_TRUE(view->Image1->isHidden());  // the last one is a video: no picture left over
    EXPECT_TRUE(played.contains(QStringLiteral("1 song.mp3"))) << played.join(',').toStdString();
    EXPECT_TRUE(played.contains(QStringLiteral("1 tone.wav"))) << played.join(',').toStdString();
    EXPECT_TRUE(played.contains(QStringLiteral("0 clip.mp4"))) << played.join(',').toStdString();
}

TEST_F(FirstStart, DefaultRulesDrawRowsInThePanelsOwnFont) {
    vexlo::test::WriteFile(data / "left/a.zip", "x");
    Start();
    const QVariant font = RowStyleRole(QStringLiteral("a.zip"), Qt::FontRole, 0);
    ASSERT_TRUE(font.isValid());
    // Nothing of its own but the style: the view resolves family and size from the panel.
    const QFont f = font.value<QFont>().resolve(form->ListView1->font());
    EXPECT_EQ(f.family(), form->ListView1->font().family());
    EXPECT_EQ(f.pointSize(), form->ListView1->font().pointSize());
    EXPECT_TRUE(RowStyleRole(QStringLiteral("a.zip"), Qt::ForegroundRole, 0).isValid());
    for (const TStyleRule& r : DefaultStyleRules()) {
        EXPECT_TRUE(r.fontName.isEmpty()) << r.masks.toStdString();
        EXPECT_EQ(r.size, 0) << r.masks.toStdString();
    }
}

TEST_F(FirstStart, RulesTheUserEmptiedStayEmpty) {
    QFile f(StyleRulesFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    Start();
    EXPECT_TRUE(StyleRules().empty());
    EXPECT_EQ(QFileInfo(StyleRulesFile()).size(), 0);
    EXPECT_EQ(ArchiveExtensions, BuildArchiveExtensions({}));
}

TEST_F(FirstStart, AnArchiveRuleMakesItsFilesEnterable) {
    VEXLO_REQUIRE_TOOL("zip");
    fs::create_directories(data / "src");
    vexlo::test::WriteFile(data / "src/inside.txt", "inside\n");
    ASSERT_EQ(RunProgram({"zip", "-q", (data / "left/pack.vxa").string(), "inside.txt"}, (data / "src").string()).exitCode, 0);
    ASSERT_EQ(RunProgram({"zip", "-q", (data / "left/other.vxb").string(), "inside.txt"}, (data / "src").string()).exitCode, 0);
    // A rule of kind "Архив" in "Style.ini" when the program starts.
    std::vector<TStyleRule> rules{TStyleRule{}};
    rules[0].masks = QStringLiteral("*.vxa");
    rules[0].kind = QStringLiteral("5");
    QFile f(StyleRulesFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(StyleRulesText(rules));
    f.close();
    Start();
    EXPECT_TRUE(ArchiveExtensions.startsWith(QStringLiteral("*.vxa;")));
    KeyOn(QStringLiteral("pack.vxa"), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(IsArchivePath(PanelPath(1))); }, 10000));
    EXPECT_EQ(form->ListView1->Model()->Row(1).Name(), QStringLiteral("inside.txt"));
    QTest::keyClick(form->ListView1, Qt::Key_Backspace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!IsArchivePath(PanelPath(1))); }, 10000));

    // A rule added in the rules window: typed, "Архив" chosen, OK; Enter enters such a file at once.
    TForm9 dialog(form.get());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.Edit1->setFocus();
    dialog.Edit1->clear();
    QTest::keyClicks(dialog.Edit1, QStringLiteral("*.vxb;"));
    QTest::keyClick(dialog.Edit1, Qt::Key_Return);  // "&Добавить" is the default button
    ASSERT_EQ(dialog.Rules().size(), 2u);
    ASSERT_TRUE(dialog.RadioButton[5]->isEnabled());
    dialog.RadioButton[5]->setFocus();
    QTest::keyClick(dialog.RadioButton[5], Qt::Key_Space);
    dialog.Button1->setFocus();
    QTest::keyClick(dialog.Button1, Qt::Key_Space);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(StyleRules().size(), 2u);
    EXPECT_EQ(StyleRules()[1].masks, QStringLiteral("*.vxb"));
    EXPECT_EQ(StyleRules()[1].kind, QStringLiteral("5"));
    QApplication::setActiveWindow(form.get());
    KeyOn(QStringLiteral("other.vxb"), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(IsArchivePath(PanelPath(1))); }, 10000));
    EXPECT_EQ(form->ListView1->Model()->Row(1).Name(), QStringLiteral("inside.txt"));
    // Nothing was handed to the desktop to open.
    EXPECT_FALSE(fs::exists(home / "safe.log") && vexlo::test::ReadFile(home / "safe.log").find("vxa") != std::string::npos);
}

}  // namespace
}  // namespace first_start_test
