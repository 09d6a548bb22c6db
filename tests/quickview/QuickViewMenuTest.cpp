// The quick view's context menu in a real main window, opened with the right mouse button and
// chosen with the left: slide show, Save As, wallpaper and properties act on what the quick view
// shows (pictures through the pictures' commands, texts through the editor process, everything
// else through the window's properties of the item).
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageReader>
#include <QMenu>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "kit/Questions.h"
#include "locations/Location.h"
#include "operations/Attributes.h"
#include "operations/VexloFunction.h"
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
#include "shell/ViewerLinks.h"
#include "quickview/QuickViewMenuChoice.h"
#include "support/TestSupport.h"
#include "viewers/pictures/ImageLoader.h"
#include "viewers/pictures/PicDlgs.h"
#include "viewers/pictures/PictureCommands.h"
#include "viewers/pictures/PictureServices.h"
#include "viewers/pictures/VexloProperty.h"
#include "viewers/quickview/QuickView.h"

namespace quick_view_menu_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

QString Q(const fs::path& p) { return QString::fromStdString(p.string()); }

class MenuWindow {
public:
    MenuWindow(const fs::path& left, const fs::path& right) {
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
        qputenv("VEXLO_SAFE", "1");
        qputenv("VEXLO_SAFE_LOG", QByteArray::fromStdString((home / "safe.log").string()));
        TStyleRule pictures;
        pictures.masks = QStringLiteral("*.png;*.jpg");
        pictures.kind = QStringLiteral("2");
        SetStyleRules({pictures});
        form = std::make_unique<TForm1>();
        InstallPanelKeys(*form);
        InstallMarking(*form);
        InstallFileCommands(*form);
        InstallQuickView(*form);
        InstallPictureViewers(*form);
        InstallMainMenu(*form);
        form->resize(1200, 720);
        form->show();
        form->FormShow({"vexlo", Q(left), Q(right)});
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowExposed(form.get());
        form->ListView1->setFocus();
        QApplication::processEvents();
    }
    ~MenuWindow() {
        PictureDialogRunner() = nullptr;
        SetAttributesDialogHook({});
        TQuickView::SetEditorProgram({});
        StopIconPass(1);
        StopIconPass(2);
        RemovePictureViewers();
        form.reset();
        SetViewerServices(nullptr);
        ReloadStyleRules();
        qunsetenv("VEXLO_SAFE_LOG");
        qunsetenv("VEXLO_HOME");
    }
    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form->ListView1;
        QTest::keyClick(target, key, mods);
    }
    // Ctrl+Q, then the cursor on `name` of the left panel until the quick view shows it.
    TQuickView* Show(const QString& name) {
        if (!ViewerServices()->QuickViewShown()) Key(Qt::Key_Q, Qt::ControlModifier);
        TQuickView* view = QuickViewWidget(*form);
        form->FocusItemByCaption(name, form->ListView1);
        const int before = view->DisplayCount();
        if (!view->ShownPath().endsWith(QLatin1Char('/') + name)) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return view->DisplayCount() > before && view->ShownPath().endsWith(QLatin1Char('/') + name); },
                                        10000));
        }
        return view;
    }
    void Choose(TQuickView* view, QWidget* target, QAction* item) { ChooseFromQuickViewMenu(view, target, item); }
    TempDir home;
    std::unique_ptr<TForm1> form;
};

// An editor stand-in that writes its arguments down.
struct EditorRecorder {
    EditorRecorder() {
        WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
        ::chmod(script.c_str(), 0755);
        TQuickView::SetEditorProgram(Q(script));
    }
    QStringList Args() {
        if (!fs::exists(args)) return {};
        return QString::fromStdString(ReadFile(args)).split('\n', Qt::SkipEmptyParts);
    }
    TempDir dir;
    fs::path script = dir / "editor.sh";
    fs::path args = dir / "editor.sh.args";
};

bool AnyNotYetAvailable(const ScriptedAnswerer& answers) {
    for (const QuestionRequest& q : answers.Asked())
        if (q.text.contains(QStringLiteral("пока недоступна"))) return true;
    return false;
}

}  // namespace

TEST(QuickViewMenu, APictureIsSavedAsSetAsWallpaperAndShowsItsProperties) {
    TempDir left, right, bin;
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(Q(left / "pic.png"), "PNG"));
    // A wallpaper setter on PATH (safe mode records the call and runs nothing).
    WriteFile(bin / "feh", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "feh", fs::perms::owner_all);
    const QByteArray oldPath = qgetenv("PATH"), oldDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    qputenv("PATH", QByteArray::fromStdString(bin.path().string()) + ":" + oldPath);
    qputenv("XDG_CURRENT_DESKTOP", "");

    MenuWindow w(left.path(), right.path());
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    TQuickView* view = w.Show("pic.png");
    ASSERT_EQ(view->WhatIsShown(), TQuickView::Shown::Picture);
    for (QAction* a : {view->SlaydPopup, view->Saveaspopup, view->WalPopup, view->PropertyPopupMenu})
        EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();

    // Save As: the dialog proposes the panel's folder and the item's name; the copy is written in
    // the chosen format.
    QString proposedFolder, proposedName;
    PictureDialogRunner() = [&](QDialog& d) {
        auto* save = dynamic_cast<TSavePictDialog*>(&d);
        if (!save) return int(QDialog::Rejected);
        proposedFolder = save->directory().absolutePath();
        proposedName = save->selectedFiles().value(0);
        save->selectNameFilter(QStringLiteral("JPEG Image (*.jpg *.jpe *.jpeg)"));
        save->selectFile(Q(right / "copy"));
        return int(QDialog::Accepted);
    };
    w.Choose(view, view->Image1, view->Saveaspopup);
    EXPECT_EQ(proposedFolder, QFileInfo(Q(left.path())).absoluteFilePath());
    EXPECT_EQ(QFileInfo(proposedName).fileName(), QStringLiteral("pic"));
    EXPECT_EQ(ImageFormatOf(Q(right / "copy.jpg")), QByteArray("jpeg"));
    EXPECT_EQ(ImageFileSize(Q(right / "copy.jpg")), QSize(200, 100));

    // Wallpaper: the shown picture written as the wallpaper file and handed to the platform layer.
    w.Choose(view, view->Image1, view->WalPopup);
    const fs::path paper = w.home / "VexloPaper.bmp";
    EXPECT_EQ(ImageFileSize(Q(paper)), QSize(200, 100));
    EXPECT_NE(ReadFile(w.home / "safe.log").find("SetWallpaper\t" + paper.string() + "\tfeh"), std::string::npos)
        << ReadFile(w.home / "safe.log");
    qputenv("PATH", oldPath);
    qputenv("XDG_CURRENT_DESKTOP", oldDesktop);

    // Properties: the picture's sheet; closed, the item is shown again.
    QString width, height, title;
    PictureDialogRunner() = [&](QDialog& d) {
        auto* sheet = dynamic_cast<TForm14*>(&d);
        if (!sheet) return int(QDialog::Rejected);
        title = sheet->GroupBox1->title();
        width = sheet->Value(0);
        height = sheet->Value(1);
        sheet->Button2Click();
        return int(QDialog::Rejected);
    };
    const int shown = view->DisplayCount();
    w.Choose(view, view->Image1, view->PropertyPopupMenu);
    EXPECT_EQ(title, QStringLiteral("Рисунок:"));
    EXPECT_EQ(width, QStringLiteral("200"));
    EXPECT_EQ(height, QStringLiteral("100"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->DisplayCount() > shown; }, 5000));
    EXPECT_EQ(view->WhatIsShown(), TQuickView::Shown::Picture);
    PictureDialogRunner() = nullptr;

    // Slide show: the docked quick view makes room, the show starts in the panel's folder.
    w.Choose(view, view->Image1, view->SlaydPopup);
    TSlideShow& show = PictureViewers()->SlideShow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return show.Running(); }, 5000));
    EXPECT_FALSE(ViewerServices()->QuickViewShown());
    EXPECT_EQ(show.CurrentFile(), Q(left / "pic.png"));
    QTest::keyClick(w.form.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(show.Running());
    EXPECT_FALSE(AnyNotYetAvailable(answers));
}

TEST(QuickViewMenu, ATextIsSavedAsByTheEditorAndShowsTheItemsProperties) {
    TempDir left, right;
    WriteFile(left / "notes.txt", "some notes\n");
    EditorRecorder editor;
    MenuWindow w(left.path(), right.path());
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    TQuickView* view = w.Show("notes.txt");
    ASSERT_EQ(view->WhatIsShown(), TQuickView::Shown::Text);
    EXPECT_FALSE(view->WalPopup->isEnabled());  // no picture, no wallpaper

    w.Choose(view, view->RichEdit1->viewport(), view->Saveaspopup);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(editor.args); }, 10000));
    EXPECT_EQ(editor.Args(), (QStringList{"scrivlet", "/saveas", Q(left / "notes.txt")}));

    // Properties of a text: the window's properties of the item (the desktop's dialog, recorded
    // in safe mode; without a desktop answering, the attributes dialog, closed here).
    bool attributes = false;
    SetAttributesDialogHook([&](TForm4& d) {
        attributes = true;
        d.reject();
    });
    w.Choose(view, view->RichEdit1->viewport(), view->PropertyPopupMenu);
    EXPECT_NE(ReadFile(w.home / "safe.log").find("ShowItemProperties\tfile://" + (left / "notes.txt").string()), std::string::npos)
        << ReadFile(w.home / "safe.log");
    // The offscreen platform gives no window back its activation after a modal dialog.
    if (attributes) QApplication::setActiveWindow(w.form.get());

    // Slide show from a text works the same way.
    w.Choose(view, view->RichEdit1->viewport(), view->SlaydPopup);
    ASSERT_TRUE(QTest::qWaitFor([&] { return PictureViewers()->SlideShow().Running(); }, 5000));
    // The slide's file is looked at on the picture worker first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !PictureViewers()->SlideShow().SlideComing() && PictureViewers()->SlideShow().SlideQuickView(); }, 10000));
    TQuickView* slide = PictureViewers()->SlideShow().SlideQuickView();
    EXPECT_EQ(slide->RichEdit1->toPlainText(), QStringLiteral("some notes\n"));
    // The slide's own menu: its properties are the slide file's.
    const std::string item = "ShowItemProperties\tfile://" + (left / "notes.txt").string();
    const std::string before = ReadFile(w.home / "safe.log");
    w.Choose(slide, slide->RichEdit1->viewport(), slide->PropertyPopupMenu);
    const std::string after = ReadFile(w.home / "safe.log");
    EXPECT_NE(after.find(item, before.size()), std::string::npos) << after;
    w.Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(PictureViewers()->SlideShow().Running());
    EXPECT_FALSE(AnyNotYetAvailable(answers));
}

// A sound or video on show: Save As and Properties of the quick view's menu are the player's own
// commands; Slide show and wallpaper without the window's command say they cannot act.
TEST(QuickViewMenu, MediaCommandsAreThePlayersOwn) {
    TempDir dir;
    WriteFile(dir / "song.mp3", "ID3 not really music");
    int saves = 0, sheets = 0;
    RegisterQuickViewMedia([&](int, const QString&, QWidget* parent) {
        auto* player = new QWidget(parent);
        auto* menu = new QMenu(player);
        QAction* save = menu->addAction(QStringLiteral("Сохранить &как..."));
        save->setObjectName(QStringLiteral("Saveaspopup"));
        QObject::connect(save, &QAction::triggered, [&saves] { ++saves; });
        QAction* props = menu->addAction(QStringLiteral("С&войства"));
        props->setObjectName(QStringLiteral("PropertyPopupMenu"));
        QObject::connect(props, &QAction::triggered, [&sheets] { ++sheets; });
        return player;
    });
    TQuickViewEnv env;
    env.rules = [] { return std::vector<TQuickViewRule>{{"*.mp3", 1}}; };
    env.matchFile = [](const QString& masks, const QString& name) { return MatchFile(masks, name); };
    env.balloonPoint = [] { return QPoint(10, 10); };
    bool itemSheet = false;
    env.itemProperties = [&itemSheet](const QString&, const QString&) { itemSheet = true; };
    TQuickView view(env);
    view.resize(400, 300);
    view.show();
    TQuickViewItem item;
    item.path = Q(dir / "song.mp3");
    view.ShowQuickView(item);
    ASSERT_EQ(view.WhatIsShown(), TQuickView::Shown::Media);
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    view.Saveaspopup->trigger();
    view.PropertyPopupMenu->trigger();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(sheets, 1);
    EXPECT_FALSE(itemSheet);
    EXPECT_TRUE(answers.Asked().empty());
    view.SlaydPopup->trigger();  // no window's slide show here: a balloon says so
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_TRUE(answers.Asked()[0].text.contains(QStringLiteral("«Слайд шоу»"))) << answers.Asked()[0].text.toStdString();
    view.Clear();
    RegisterQuickViewMedia({});
}

// An animated GIF inside an archive, saved from the quick view as GIF, keeps all its frames: it is
// saved from the copy the quick view shows, not as the frame on show.
TEST(QuickViewMenu, AnAnimatedGifInAnArchiveIsSavedWithItsFrames) {
    TempDir left, right, src;
    ASSERT_EQ(RunProgram({"convert", "-delay", "10", "-size", "16x12", "xc:red", "xc:blue", "xc:green",
                          (src / "anim.gif").string()}).exitCode, 0);
    ASSERT_EQ(RunProgram({"zip", "-q", "-D", (left / "pics.zip").string(), "anim.gif"}, src.path().string()).exitCode, 0);
    ArchiveExtensions = BuildArchiveExtensions({});
    MenuWindow w(left.path(), right.path());
    ScriptedAnswerer answers;
    ScopedAnswerer scoped(&answers);
    w.form->FocusItemByCaption("pics.zip", w.form->ListView1);
    w.Key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([] { return vexlo::locations::IsArchivePath(PanelPath(1)); }, 10000));
    w.form->ListView1->setFocus();
    TQuickView* view = w.Show("anim.gif");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Image1->Image().isNull(); }, 10000));

    QString proposedName;
    PictureDialogRunner() = [&](QDialog& d) {
        auto* save = dynamic_cast<TSavePictDialog*>(&d);
        if (!save) return int(QDialog::Rejected);
        proposedName = QFileInfo(save->selectedFiles().value(0)).fileName();
        save->selectNameFilter(QStringLiteral("GIF Image (*.gif)"));
        save->selectFile(Q(right / "copy"));
        return int(QDialog::Accepted);
    };
    w.Choose(view, view->Image1, view->Saveaspopup);
    PictureDialogRunner() = nullptr;
    EXPECT_EQ(proposedName, QStringLiteral("anim"));
    QImageReader gif(Q(right / "copy.gif"));
    EXPECT_EQ(gif.imageCount(), 3);
    EXPECT_EQ(gif.size(), QSize(16, 12));
    EXPECT_FALSE(AnyNotYetAvailable(answers));
}

}  // namespace
}  // namespace quick_view_menu_test
