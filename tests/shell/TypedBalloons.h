// The balloon boxes of the real interface, answered with keys: each box, once on screen and
// waiting, gets the next action (keys typed at it, or where the person's keys go), and every box
// after those the `rest` action. A box still waiting after a long while is closed, so that a
// failing test ends instead of hanging.
#pragma once

#include "kit/CoolHintMemo.h"
#include "kit/Questions.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <vector>

namespace vexlo::ui {

class Balloons {
public:
    using Action = std::function<void(TCoolHintWindowMemo*)>;
    explicit Balloons(std::deque<Action> actions, Action rest = {})
        : actions_(std::move(actions)), rest_(std::move(rest)), scope_(BalloonAnswerer()) {
        InstallBalloonBoxes();
        SetBalloonShownHook([this](TCoolHintWindowMemo* box) {
            texts.push_back(box->Text);
            QTimer::singleShot(10000, &guard_, [waiting = QPointer<TCoolHintWindowMemo>(box)] {
                if (waiting && waiting->isVisible()) waiting->close();
            });
            if (actions_.empty()) {
                if (rest_) rest_(box);
                return;
            }
            Action a = std::move(actions_.front());
            actions_.pop_front();
            a(box);
        });
    }
    ~Balloons() { SetBalloonShownHook({}); }
    Balloons(const Balloons&) = delete;
    Balloons& operator=(const Balloons&) = delete;
    QStringList texts;

private:
    std::deque<Action> actions_;
    Action rest_;
    ScopedAnswerer scope_;
    QObject guard_;
};

// Keys as a person types them at a box: where its keyboard is.
inline Balloons::Action Type(std::vector<Qt::Key> keys) {
    return [keys](TCoolHintWindowMemo* box) {
        for (Qt::Key k : keys) QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, k);
    };
}

}  // namespace vexlo::ui
