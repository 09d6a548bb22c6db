// A main window as the program builds it (file commands, then the menus) on two folders, with
// the helpers the panel tests drive it through: focus a row, press keys where the focus is.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "shell/DirTree.h"
#include "shell/OperationsHost.h"
#include "shell/PanelThreads.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"

namespace vexlo::ui {

inline QByteArray Bytes(const std::filesystem::path& p) { return QByteArray::fromStdString(p.string()) + '/'; }

class PanelWindow {
public:
    PanelWindow(const std::filesystem::path& left, const std::filesystem::path& right) {
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
        oldHome_ = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(home.path().string()));
        form = std::make_unique<TForm1>();
        InstallFileCommands(*form);
        InstallMainMenu(*form);
        form->resize(900, 600);
        form->show();
        form->FormShow({"vexlo", QString::fromStdString(left.string()), QString::fromStdString(right.string())});
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
    }
    ~PanelWindow() {
        StopIconPass(1);
        StopIconPass(2);
        if (form) form->close();
        form.reset();
        qunsetenv("VEXLO_HOME");
        qputenv("HOME", oldHome_);
    }
    void Focus(int panel, const QString& name) {
        TPanelView* v = form->ListOf(panel);
        v->setFocus();
        const int row = v->Model()->FindCaption(name);
        ASSERT_GE(row, 0) << name.toStdString();
        v->setCurrentIndex(v->Model()->index(row, 0));
    }
    // The window's keys go to whatever has the focus, as a person's would.
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
        // An Enter of its own, not one typed with the command key before it (that one opens nothing).
        if (key == Qt::Key_Return || key == Qt::Key_Enter) QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClick(to, Qt::Key(key), mods);
    }
    void ClickTreeFolder(const std::filesystem::path& folder) {
        TDirTree* tree = DirTreeOf(*form);
        QTreeWidgetItem* item = tree->Find(Bytes(folder));
        ASSERT_NE(item, nullptr);
        tree->scrollToItem(item);
        const QPoint at = tree->visualItemRect(item).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    }
    // The shared one-shot timer (the tree's delayed navigation among others) has run or gone.
    bool OneShotIdle() {
        auto* t = form->findChild<QTimer*>(QStringLiteral("MainWindowOneShot"), Qt::FindDirectChildrenOnly);
        return !t || !t->isActive();
    }
    vexlo::test::TempDir home;
    std::unique_ptr<TForm1> form;

private:
    QByteArray oldHome_;
};

}  // namespace vexlo::ui
