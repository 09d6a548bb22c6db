// Every command chosen in a menu, a pop-up, a tool bar or the key bar of the main window, answered
// each way its question allows: the window stays up, no menu or button is deleted while its own
// mouse handler runs (the command's question, progress window or wait for a worker runs an event
// loop of its own, which carried out the closed row menu's deletion under the handler), and nothing
// on disk changes unless the answer was "Да".
//
// The window is built as the program builds it, and each choice is a real press and release of the
// mouse button on the item. The rows are the places the menus open from; each menu's items are read
// from the menu itself, so an item added later is in the table too. A modal window a command opens
// is closed with Esc as soon as it shows; other windows, pop-ups and messages are closed after
// the row.
//
// MenuCommandsUnderMemcheck (tests/CMakeLists.txt) runs the panels' rows under valgrind memcheck.
#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"
#include "operations/ProgressForms.h"
#include "shell/DirTree.h"
#include "shell/DriveBox.h"
#include "shell/PanelThreads.h"
#include "shell/QuickViewHost.h"
#include "shell/SearchForm.h"
#include "shell/StyleRules.h"
#include "shell/Tutorial.h"
#include "shell/ViewerLinks.h"
#include "shell/ViewerServices.h"
#include "support/MenuChoices.h"
#include "support/TestSupport.h"
#include "viewers/quickview/QuickView.h"
#include "WindowHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace menu_commands_test {
namespace {

using namespace vexlo::ui;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

// How long a view or a menu may take to show what a choice needs, on a loaded machine under
// memcheck: a bound for a hang, not a pace; the waits end as soon as it shows.
constexpr int kShowDeadlineMs = 120000;

// The pop-up menu a right click put up, once it is on screen.
QMenu* ShownPopup() {
    QMenu* menu = nullptr;
    (void)QTest::qWaitFor([&] {
        menu = OpenPopup();
        return menu && menu->isVisible();
    }, kShowDeadlineMs);
    return menu && menu->isVisible() ? menu : nullptr;
}

// What the quick view shows and which of its menu's items are on, for a failure's text.
std::string QuickViewState(TForm1& form, TQuickView& view) {
    static const char* const kShown[] = {"nothing", "the waiting text", "a text", "a picture", "an animation", "a PDF file",
                                         "a web page", "a sound or video", "a folder", "a message"};
    std::string out = "the quick view is " + std::string(ViewerServices()->QuickViewShown() ? "on" : "off") +
                      (view.isVisible() ? ", on screen" : ", not on screen") + ", shows " +
                      kShown[static_cast<int>(view.WhatIsShown())] + " of \"" + view.ShownPath().toStdString() + "\" after " +
                      std::to_string(view.DisplayCount()) + " displays; the items on:";
    for (QAction* a : view.PopupMenu3->actions())
        if (a->isEnabled()) out += " " + a->objectName().toStdString();
    if (ViewerServices()->SlideShowRunning()) out += "; a slide show runs";
    if (QWidget* modal = QApplication::activeModalWidget()) out += "; a modal window is up: " + modal->objectName().toStdString();
    const QModelIndex row = form.ListView1->currentIndex();
    out += "; the left panel's cursor on \"" + (row.isValid() ? form.ListView1->Model()->Row(row.row()).Name().toStdString() : std::string()) + "\"";
    return out;
}

// The files the panels show: the left folder has a file, a second file and a folder with a file.
void MakeFiles(const fs::path& data) {
    fs::remove_all(data / "left");
    fs::remove_all(data / "right");
    fs::create_directories(data / "left" / "sub");
    fs::create_directories(data / "right");
    vexlo::test::WriteFile(data / "left" / "a.txt", "first file\n");
    vexlo::test::WriteFile(data / "left" / "b.txt", "second file\n");
    vexlo::test::WriteFile(data / "left" / "sub" / "c.txt", "inner file\n");
    vexlo::test::WriteFile(data / "right" / "d.txt", "right file\n");
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    picture.save(QString::fromStdString((data / "left" / "p.png").string()));
}

// Every name under root with its kind and contents, one line each.
std::string Snapshot(const fs::path& root) {
    std::map<std::string, std::string> all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path rel = fs::relative(it->path(), root);
        if (it->is_symlink()) all[rel.string()] = "link";
        else if (it->is_directory()) all[rel.string()] = "dir";
        else all[rel.string()] = vexlo::test::ReadFile(it->path());
    }
    std::string out;
    for (const auto& [name, what] : all) out += name + " " + std::to_string(what.size()) + "\n";
    return out;
}

// A person who has started the window in this state would see: the panels on their folders, no
// window, pop-up or message on top.
class MenuCommands : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        // Programs a command starts (a file's own program, a terminal, the DOS emulator) are
        // stand-ins that do nothing; no desktop entries offer programs to open a file with.
        fs::create_directories(bin.path());
        for (const char* tool : {"xdg-open", "x-terminal-emulator", "dosbox", "gio", "kde-open", "exo-open"}) {
            vexlo::test::WriteFile(bin / tool, "#!/bin/sh\nexit 0\n");
            fs::permissions(bin / tool, fs::perms::owner_all);
        }
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (bin.path().string() + ":" + oldPath_).c_str(), 1);
        setenv("XDG_DATA_DIRS", (bin / "share").c_str(), 1);
        setenv("XDG_DATA_HOME", (bin / "share").c_str(), 1);
        MakeFiles(data.path());
        // The guided tour ("Запустить учебник") ends by starting the program anew: not this one.
        rules_ = StyleRules();
        restart_ = TTutorial::Restart();
        TTutorial::Restart() = [](const QStringList&) {};
    }
    void TearDown() override {
        TTutorial::Restart() = restart_;
        SetStyleRules(rules_);
        setenv("PATH", oldPath_.c_str(), 1);
        unsetenv("XDG_DATA_DIRS");
        unsetenv("XDG_DATA_HOME");
        WindowHome::TearDown();
    }

    // The window as the program builds it.
    void Build(TForm1& form) {
        InstallFileCommands(form);
        InstallSearchCommands(form);
        InstallQuickView(form);
        InstallPictureViewers(form);
        LinkViewers();
        InstallMainMenu(form);
        ArchiveExtensions = BuildArchiveExtensions({});
        // The rules a first start writes: a picture's row is shown by the picture viewer.
        SetStyleRules(DefaultStyleRules());
        form.resize(1100, 700);
        form.show();
        form.FormShow({QStringLiteral("vexlo"), Q(data / "left"), Q(data / "right")});
        QApplication::setActiveWindow(&form);
        (void)QTest::qWaitForWindowExposed(&form);
        Home(form);
    }

    // Back to the starting state after a row.
    void Home(TForm1& form) {
        for (QObject* o : form.findChildren<QObject*>())
            if (auto* tour = dynamic_cast<TTutorial*>(o); tour && tour->Running()) tour->Escape();
        ClosePopups();
        CloseBalloon();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &form && w->isVisible() && w->isWindow() && w->windowType() != Qt::ToolTip) w->close();
        if (TDirTree* tree = DirTreeOf(form); tree && tree->isVisible()) CloseDirTree(form);
        if (QAction* show = MenuAction(form, QStringLiteral("BistScreenMenu")); show && show->isChecked()) show->trigger();
        if (IViewerServices* v = ViewerServices(); v && v->QuickViewShown()) v->BistrClick(form);
        for (int panel = 1; panel <= 2; ++panel) {
            form.Panel(panel).path = Q(data / (panel == 1 ? "left" : "right")) + QLatin1Char('/');
            form.Panel(panel).arcDir.clear();
            form.RefreshPanel(form.ListOf(panel));
        }
        Settle();
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        form.FocusItemByCaption(QStringLiteral("a.txt"), form.ListView1);
    }

    // Until the commands queued by the choice have run and the work they started has ended.
    static void Settle() {
        for (int i = 0; i < 3000; ++i) {
            QTest::qWait(10);
            bool busy = QApplication::activeModalWidget() != nullptr;
            for (const auto& w : ProgressForms) busy = busy || (w && w->isVisible());
            if (!busy && i >= 5) break;
        }
    }

    // One choice: `open` puts the menu up (or returns the button to press), then `item` is
    // clicked with every question answered `answer`. Failures are noted against `where`.
    struct Done {
        bool reached = false;
        bool deletedInHandler = false;
        size_t questions = 0;
        std::string diskChanges;
        std::string asked;
    };
    Done Choose(TForm1& form, const std::function<QWidget*()>& open, const std::function<QPoint(QWidget*)>& item, int answer) {
        Done done;
        missed_.clear();
        ScriptedAnswerer answers;
        for (int i = 0; i < 30; ++i) answers.Push(answer);
        ScopedAnswerer scoped(&answers);
        const std::string before = Snapshot(data.path());
        Settle();  // what the last row started late (a sheet read on a worker) is over
        FromEventLoop([&] {
            QWidget* on = open();
            done.reached = on != nullptr;
            if (!on) return;
            done.deletedInHandler = ClickDeletesDuringHandler(on, item(on));
        });
        Settle();
        done.questions = answers.Asked().size();
        for (const QuestionRequest& q : answers.Asked()) done.asked += " [" + q.text.left(90).toStdString() + "]";
        const std::string after = Snapshot(data.path());
        if (after != before) {
            done.diskChanges = after;
            MakeFiles(data.path());
        }
        Home(form);
        return done;
    }

    // Each item of the menu `open` puts up, each way.
    void EveryItem(TForm1& form, const std::string& where, const std::function<QMenu*()>& open,
                   const std::vector<QString>& skipped = {}) {
        std::vector<QString> names;
        missed_.clear();
        FromEventLoop([&] {
            QMenu* menu = open();
            if (!menu) return;
            std::vector<QAction*> items;
            ChoosableItems(menu, items);
            for (QAction* a : items) names.push_back(ItemName(a));
        });
        ClosePopups();
        Settle();
        if (names.empty()) {
            failures.push_back(where + ": the menu did not open" + (missed_.empty() ? "" : " (" + missed_ + ")"));
            return;
        }
        for (const QString& name : names) {
            if (std::find(skipped.begin(), skipped.end(), name) != skipped.end()) continue;
            // The menu is opened afresh for each answer, and the item clicked through the
            // submenus that hold it.
            QPointer<QMenu> top;
            const auto opener = [&]() -> QWidget* {
                top = open();
                if (!top) {
                    missed_ = "the menu did not open";
                    return nullptr;
                }
                std::vector<QAction*> items;
                ChoosableItems(top, items);
                QAction* target = nullptr;
                for (QAction* a : items)
                    if (ItemName(a) == name) target = a;
                if (!target) {
                    missed_ = "the menu has no such item on";
                    if (describe_) missed_ += "; " + describe_();
                    return nullptr;
                }
                std::vector<QMenu*> path;
                if (!MenuPath(top, target, path)) return nullptr;
                for (size_t i = 0; i + 1 < path.size(); ++i)
                    ClickDeletesDuringHandler(path[i], path[i]->actionGeometry(path[i + 1]->menuAction()).center());
                QMenu* holder = path.back();
                holder->setProperty("vexloTestItem", QVariant::fromValue<QObject*>(target));
                return holder;
            };
            const auto at = [](QWidget* w) {
                auto* menu = static_cast<QMenu*>(w);
                auto* target = qobject_cast<QAction*>(menu->property("vexloTestItem").value<QObject*>());
                return target ? menu->actionGeometry(target).center() : QPoint();
            };
            Row(form, where + " > " + name.toStdString(), opener, at);
        }
    }

    // A row answered Esc; when it asked, also "Нет" and "Да".
    void Row(TForm1& form, const std::string& what, const std::function<QWidget*()>& open,
             const std::function<QPoint(QWidget*)>& at) {
        for (const int answer : {0, 2, 1}) {
            Done d = Choose(form, open, at, answer);
            // A window of the last row still coming up on a loaded machine may keep the menu from
            // opening once: then it is opened again.
            if (!d.reached) d = Choose(form, open, at, answer);
            ++rows;
            std::printf("choice: %s, answer %d: %zu questions%s%s%s\n", what.c_str(), answer, d.questions,
                        d.deletedInHandler ? ", deleted in its handler" : "", d.diskChanges.empty() ? "" : ", disk changed",
                        d.asked.c_str());
            std::fflush(stdout);
            if (!d.reached) {
                failures.push_back(what + ": its menu or item could not be reached" + (missed_.empty() ? "" : " (" + missed_ + ")"));
                break;
            }
            if (d.deletedInHandler) failures.push_back(what + " (answer " + std::to_string(answer) + "): the menu was deleted while its click was handled");
            // A command that asks nothing (F5's copy to the other panel) acts as chosen.
            if (answer != 1 && d.questions > 0 && !d.diskChanges.empty())
                failures.push_back(what + " (answer " + std::to_string(answer) + "): the disk changed:\n" + d.diskChanges);
            if (d.questions == 0) break;
        }
    }

    // The row menu of a panel's row, as a right click on it opens it.
    QMenu* RowMenu(TForm1& form, int panel, const QString& caption) {
        TPanelView* view = form.ListOf(panel);
        view->setFocus();
        // The panel lists its folder anew after each row: the row is clicked once it is listed.
        (void)QTest::qWaitFor([&] { return view->Model()->FindCaption(caption) >= 0; }, kShowDeadlineMs);
        const int row = view->Model()->FindCaption(caption);
        if (row < 0) return nullptr;
        const QModelIndex index = view->Model()->index(row, 0);
        view->setCurrentIndex(index);
        const QPoint at = view->visualRect(index).center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &e);
        return ShownPopup();
    }

    static QMenu* ContextMenuOf(QWidget* w) {
        const QPoint at(w->width() / 2, w->height() / 2);
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &e);
        return ShownPopup();
    }

    // A menu of the menu bar, dropped down by a click on its title.
    static QMenu* BarMenu(TForm1& form, const char* name) {
        QMenuBar* bar = form.menuBar();
        QMenu* menu = bar->findChild<QMenu*>(QString::fromLatin1(name));
        if (!menu) return nullptr;
        ClickDeletesDuringHandler(bar, bar->actionGeometry(menu->menuAction()).center());
        return OpenPopup() == menu ? menu : nullptr;
    }

    void Report() {
        std::string all;
        for (const std::string& f : failures) all += f + "\n";
        EXPECT_TRUE(failures.empty()) << failures.size() << " of " << rows << " choices failed:\n" << all;
        EXPECT_GT(rows, 0);
    }

    vexlo::test::TempDir bin;
    std::vector<std::string> failures;
    int rows = 0;
    // Why the last choice's menu or item could not be reached, with what the window showed then.
    std::string missed_;
    // What the window shows where the menus of a row open from, for the failure's text.
    std::function<std::string()> describe_;

private:
    std::string oldPath_;
    std::function<void(const QStringList&)> restart_;
    std::vector<TStyleRule> rules_;
};

// The picture viewers are the program's one window's: they go before it.
struct PictureViewersGo {
    ~PictureViewersGo() { RemovePictureViewers(); }
};

}  // namespace

// The menus of the panels' rows (a file, a folder, ".."), the drive box's, the tree's (the menu
// bar's "Удалить" with the tree's folder chosen) and the quick view's. These run under memcheck too.
TEST_F(MenuCommands, PanelTreeAndQuickViewMenusLeaveTheWindowUp) {
    ModalCloser closer;
    TForm1 form;
    Build(form);
    const PictureViewersGo pictures;
    EveryItem(form, "row menu of a file", [&] { return RowMenu(form, 1, QStringLiteral("a.txt")); });
    EveryItem(form, "row menu of a folder", [&] { return RowMenu(form, 1, QStringLiteral("sub")); });
    EveryItem(form, "row menu of ..", [&] { return RowMenu(form, 1, QStringLiteral("..")); });
    EveryItem(form, "drive box menu", [&] { return ContextMenuOf(form.DriveBox1); });
    // The tree takes the right panel's place; "Удалить" of the menu bar acts on its folder.
    Row(
        form, "tree > menu bar > Удалить",
        [&]() -> QWidget* {
            TDirTree* tree = DirTreeOf(form);
            if (!tree || !tree->isVisible()) MenuAction(form, QStringLiteral("DrevoMenu"))->trigger();
            // The tree is clicked once it is on screen with the folder's branch read.
            const QByteArray folder = QByteArray::fromStdString((data / "left" / "sub").string()) + '/';
            QTreeWidgetItem* sub = nullptr;
            (void)QTest::qWaitFor([&] {
                tree = DirTreeOf(form);
                sub = tree && tree->isVisible() ? tree->Find(folder) : nullptr;
                return sub != nullptr;
            }, kShowDeadlineMs);
            if (!sub) {
                missed_ = "the tree did not show the folder";
                return nullptr;
            }
            tree->setCurrentItem(sub);
            QApplication::setActiveWindow(&form);
            tree->setFocus();
            if (ActivePanel != apTree) return nullptr;
            return BarMenu(form, "FileMenu");
        },
        [&](QWidget* menu) { return static_cast<QMenu*>(menu)->actionGeometry(MenuAction(form, QStringLiteral("Deletes"))).center(); });
    // The quick view of a text and of a picture, and its menu.
    TQuickView* const view = QuickViewWidget(form);
    ASSERT_NE(view, nullptr);
    describe_ = [&form, view] { return QuickViewState(form, *view); };
    for (const auto& [shown, kind] : {std::pair{"a.txt", TQuickView::Shown::Text}, std::pair{"p.png", TQuickView::Shown::Picture}}) {
        EveryItem(form, std::string("quick view menu of ") + shown, [this, &form, view, shown = shown, kind = kind]() -> QMenu* {
            if (!ViewerServices()->QuickViewShown()) {
                // The row the view is to show is put under the cursor once the panel lists it.
                const QString caption = QString::fromLatin1(shown);
                if (!QTest::qWaitFor([&] { return form.ListView1->Model()->FindCaption(caption) >= 0; }, kShowDeadlineMs)) {
                    missed_ = "the left panel did not list " + std::string(shown);
                    return nullptr;
                }
                form.ListView1->setFocus();
                form.FocusItemByCaption(caption, form.ListView1);
                ViewerServices()->BistrClick(form);
            }
            // The view shows the row once the cursor has rested on it, and reads the file after
            // that (a picture is decoded off the window's thread): its Copy, Save As and Print are
            // on once it shows the file as what it is. That is waited for, however long a loaded
            // machine (or memcheck) takes to get there.
            const QString name = QLatin1Char('/') + QString::fromLatin1(shown);
            const bool ready = QTest::qWaitFor(
                [&] {
                    return view->isVisible() && view->ShownPath().endsWith(name) && view->WhatIsShown() == kind &&
                           view->Copypopup->isEnabled();
                },
                kShowDeadlineMs);
            if (!ready) {
                missed_ = "the quick view did not come to show " + std::string(shown) + ": " + QuickViewState(form, *view);
                return nullptr;
            }
            QMenu* menu = ContextMenuOf(view);
            if (menu != view->PopupMenu3) {
                missed_ = "the quick view's menu did not open";
                return nullptr;
            }
            return menu;
        });
    }
    describe_ = nullptr;
    Report();
}

// The menu bar's every item, the bars' menu, the tool bar's and the key bar's buttons, the
// modules' menu. Left out: the language items and "Выход", which end this process.
TEST_F(MenuCommands, MenuBarToolBarsAndKeyBarLeaveTheWindowUp) {
    ModalCloser closer;
    TForm1 form;
    Build(form);
    const PictureViewersGo pictures;
    const std::vector<QString> endTheProcess{QStringLiteral("RusLang"), QStringLiteral("EngLang"), QStringLiteral("ExitProg")};
    for (const char* top : {"N1", "FileMenu", "N5", "CommandMenu", "N9", "N2", "HelpMenu"})
        EveryItem(form, std::string("menu bar ") + top, [&form, top] { return BarMenu(form, top); }, endTheProcess);
    EveryItem(form, "bars' menu", [&] { return ContextMenuOf(form.ToolBar2); });
    // "Модули" is an item of the bar itself: its click puts up the modules' menu.
    Row(
        form, "menu bar > Модули",
        [&]() -> QWidget* { return form.menuBar(); },
        [&](QWidget*) { return form.menuBar()->actionGeometry(MenuAction(form, QStringLiteral("ModMenu"))).center(); });
    // Each button of the tool bar and of the key bar.
    std::vector<QPointer<QAbstractButton>> buttons;
    for (QAction* a : form.ToolBar2->actions())
        if (auto* b = qobject_cast<QAbstractButton*>(form.ToolBar2->widgetForAction(a)); b && a->isVisible() && a->isEnabled())
            buttons.push_back(b);
    for (QAbstractButton* b : form.Panel4->findChildren<QAbstractButton*>()) buttons.push_back(b);
    for (const QPointer<QAbstractButton>& b : buttons) {
        if (!b) continue;
        const std::string what = "button " + (b->text().isEmpty() ? b->toolTip() : b->text()).toStdString();
        Row(form, what, [b]() -> QWidget* { return b; }, [](QWidget* w) { return w->rect().center(); });
    }
    Report();
}

}  // namespace
}  // namespace menu_commands_test
