// Choosing from the quick view's context menu as a user does: the right button on a widget of the
// quick view (through its window, as the system delivers it), then the left button on the item.
#pragma once

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "viewers/quickview/QuickView.h"

namespace vexlo::test {

inline void ChooseFromQuickViewMenu(vexlo::ui::TQuickView* view, QWidget* target, QAction* item) {
    QWidget* top = target->window();
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, target->mapTo(top, target->rect().center()));
    QMenu* menu = view->PopupMenu3;
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible() && menu->windowHandle(); }, 5000));
    ASSERT_TRUE(item->isEnabled()) << item->objectName().toStdString();
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(item).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));
}

}  // namespace vexlo::test
