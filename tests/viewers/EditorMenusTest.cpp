// Every item of the editor's menus (the menu bar, the format menu, the tool bar's drop-downs of
// tables and list marks), chosen with a real press and release of the mouse button and each question
// answered Esc, "Нет" and "Да": the editor stays up, no menu is deleted while its own click is
// handled, and the document on disk changes only by "Да" or by a command that asks nothing
// ("Сохранить"). Modal windows a command opens (open and save dialogs, font, colour, printing, the
// find box) are closed with Esc as they show. Left out: "Выход", which closes this editor.
#include "kit/Questions.h"
#include "support/MenuChoices.h"
#include "support/TestSupport.h"
#include "viewers/Text.h"

#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace vexlo::ui;
using namespace vexlo::test;

TEST(EditorMenus, EveryChoiceLeavesTheEditorUp) {
    TempDir home, dir;
    qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
    const std::string original = "hello\r\nworld\r\n";
    WriteFile(dir / "t.txt", original);
    ModalCloser closer;
    TFormT editor({QStringLiteral("scrivlet"), QString::fromStdString((dir / "t.txt").string())});
    editor.FormShow();
    editor.show();
    (void)QTest::qWaitForWindowExposed(&editor);
    QMenuBar* bar = editor.menuBar();

    struct Opener {
        std::string name;
        std::function<QMenu*()> open;
    };
    std::vector<Opener> openers;
    for (QAction* title : bar->actions())
        if (QMenu* menu = title->menu())
            openers.push_back({"menu bar " + title->text().remove(QLatin1Char('&')).toStdString(), [bar, menu]() -> QMenu* {
                                   ClickDeletesDuringHandler(bar, bar->actionGeometry(menu->menuAction()).center());
                                   return OpenPopup() == menu ? menu : nullptr;
                               }});
    // The format menu (F11 or its title) and the tool bar's drop-downs, put up where they drop.
    for (QMenu* dropDown : {editor.PopupMenu2, editor.PopupMenu3, editor.PopupMenu4})
        openers.push_back({dropDown == editor.PopupMenu2 ? "format menu" : "tool bar drop-down", [&editor, dropDown]() -> QMenu* {
                               dropDown->popup(editor.mapToGlobal(QPoint(40, 80)));
                               return OpenPopup() == dropDown ? dropDown : nullptr;
                           }});

    std::vector<std::string> failures;
    int rows = 0;
    for (const Opener& opener : openers) {
        std::vector<QString> names;
        FromEventLoop([&] {
            if (QMenu* menu = opener.open()) {
                std::vector<QAction*> items;
                ChoosableItems(menu, items);
                for (QAction* a : items) names.push_back(ItemName(a));
            }
        });
        ClosePopups();
        if (names.empty()) failures.push_back(opener.name + ": the menu did not open");
        for (const QString& name : names) {
            if (name.startsWith(QStringLiteral("Вы&ход")) || name.startsWith(QStringLiteral("Выход"))) continue;
            const std::string what = opener.name + " > " + name.toStdString();
            for (const int answer : {0, 2, 1}) {
                ScriptedAnswerer answers;
                for (int i = 0; i < 30; ++i) answers.Push(answer);
                ScopedAnswerer scoped(&answers);
                bool reached = false, deleted = false;
                FromEventLoop([&] {
                    QMenu* top = opener.open();
                    if (!top) return;
                    std::vector<QAction*> items;
                    ChoosableItems(top, items);
                    QAction* target = nullptr;
                    for (QAction* a : items)
                        if (ItemName(a) == name) target = a;
                    std::vector<QMenu*> path;
                    if (!target || !MenuPath(top, target, path)) return;
                    for (size_t i = 0; i + 1 < path.size(); ++i)
                        ClickDeletesDuringHandler(path[i], path[i]->actionGeometry(path[i + 1]->menuAction()).center());
                    reached = true;
                    deleted = ClickDeletesDuringHandler(path.back(), path.back()->actionGeometry(target).center());
                });
                for (int i = 0; i < 20; ++i) QTest::qWait(10);
                while (QApplication::activeModalWidget()) QTest::qWait(20);
                ClosePopups();
                ++rows;
                const std::string onDisk = ReadFile(dir / "t.txt");
                std::printf("choice: %s, answer %d: %zu questions%s\n", what.c_str(), answer, answers.Asked().size(),
                            onDisk == original ? "" : ", the file changed");
                std::fflush(stdout);
                if (!reached) failures.push_back(what + ": could not be reached");
                if (deleted) failures.push_back(what + ": the menu was deleted while its click was handled");
                if (answer != 1 && !answers.Asked().empty() && onDisk != original)
                    failures.push_back(what + " (answer " + std::to_string(answer) + "): the file changed");
                if (onDisk != original) WriteFile(dir / "t.txt", original);
                if (answers.Asked().empty()) break;
            }
        }
    }
    EXPECT_TRUE(editor.isVisible());
    std::string all;
    for (const std::string& f : failures) all += f + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << rows << " choices failed:\n" << all;
    EXPECT_GT(rows, 20);
    editor.SetModified(false);
    editor.close();
    qunsetenv("VEXLO_HOME");
}
