// The shell tests share one process, so each one must end where it began: no window waiting
// modally, no answerer or main window left installed, no refresh marked as running. A test that
// leaves one behind fails here, by name, and the state is put back so the tests after it (in any
// order) start clean instead of hanging in a question box nobody answers.
#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"
#include "shell/VexloM.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace vexlo::ui;

class TestIsolation : public ::testing::EmptyTestEventListener {
public:
    // Runs before the result line of the test is printed (end handlers run in reverse order), so
    // a failure added here belongs to the test that left the state behind.
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::string left;
        auto note = [&left](const char* what) { left += left.empty() ? what : std::string(", ") + what; };
        for (int guard = 0; guard < 16; ++guard) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) break;
            if (guard == 0) note("a modal window open");
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
            modal->hide();
        }
        if (CurrentAnswerer()) {
            note("an answerer installed");
            SetAnswerer(nullptr);
        }
        if (Form1) note("a main window alive");
        if (RefreshBusy) {
            note("a refresh marked as running");
            RefreshBusy = false;
        }
        // The process starts without interactive boxes (questions are answered "closed without
        // an answer"): a test that installs them for its own box puts them back here.
        SetInteractiveAnswerer(nullptr);
        SetCloseBalloonHandler(nullptr);
        SetBalloonShownHook({});
        if (!left.empty()) ADD_FAILURE() << "the test left " << left << " behind";
    }
};

const bool kInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new TestIsolation);
    return true;
}();

}  // namespace
