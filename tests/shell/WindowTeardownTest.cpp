// The main window goes without any of its helpers (event filters on its panels, the brief view's
// list) reaching the parts of it already destroyed. Run in the sanitized build
// (-DVEXLO_SANITIZE=ON): a helper that reached them ends the test with the sanitizer's report.
#include <QAction>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include "shell/PanelThreads.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"

#include "PanelWindow.h"

namespace window_teardown_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;

TEST(WindowTeardown, AShownWindowGoesInEitherViewWithTheKeysInAPanel) {
    TempDir root;
    for (const char* f : {"a.txt", "b.txt"}) vexlo::test::WriteFile(root / f, "x");
    for (const bool brief : {false, true}) {
        SCOPED_TRACE(brief ? "brief view" : "full view");
        PanelWindow w(root.path(), root.path());
        if (brief) {
            MenuAction(*w.form, "kr")->trigger();
            ASSERT_NE(w.form->ListView1->BriefList(), nullptr);
        }
        w.Focus(1, "a.txt");
        const QPointer<QWidget> viewport = w.form->ListView1->viewport();
        StopIconPass(1);
        StopIconPass(2);
        // Deleted while shown: its base classes' destructors hide the panels and move the focus,
        // sending them events after the window's own part is gone.
        w.form.reset();
        EXPECT_TRUE(viewport.isNull());
    }
}

}  // namespace
}  // namespace window_teardown_test
