// The guided tour of the main window: twelve steps, one per tick of its own timer, each explaining
// a part of the window in a bubble while the pointer walks there and the program's own commands
// run. It starts by itself on the first start and from the help menu; Esc ends it at any step. Its end marks the first start as done, keeps the interface language, keeps the
// folders saved in this run, and starts the program again with the panels as the tour found them.
#pragma once

#include "kit/CoolHint.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace vexlo::ui {

class TForm1;

class TTutorial : public QObject {
public:
    explicit TTutorial(TForm1& form);
    ~TTutorial() override;

    // Step 0 after `firstDelayMs`.
    void Start(int firstDelayMs);
    bool Running() const { return running_; }
    int Tag() const { return tag_; }
    // Esc: ends the tour, at once when it waits for its next step, else as soon as the running
    // step's pauses see it. False (the key goes on) when no tour runs.
    bool Escape();
    // One step now (the timer's tick).
    void Timer1Timer();

    TCoolHintWindow* Hint() const { return hint_; }

    // What the tour's end does with the program: by default it runs it anew with these arguments
    // in this process's place (RestartProgram). Tests put a recorder here.
    static std::function<void(const QStringList& arguments)>& Restart();
    // The tour's step texts (title, text) of a step, in the interface language.
    static QString StepTitle(int step);
    static QString StepText(int step);

private:
    void Show(const QString& title, const QString& text, const QRect& rect);
    void HideHint();
    void Pause();
    void MoveMouse(const QPoint& to);
    void TypeText(QWidget* edit, const QString& text);
    int Interval(int step) const;
    void Finish();
    // What the tour changes of the panels (their locations, marks and cursor rows) is taken when
    // its first step runs and given back when it ends.
    void TakeSnapshot();
    void RestorePanels();

    TForm1& form_;
    QTimer timer_;
    int tag_ = 0;
    bool running_ = false;
    bool escaped_ = false;  // Esc came during a step
    QPointer<TCoolHintWindow> hint_;
    struct PanelSnapshot {
        QString path, arcDir, current;
        QSet<QByteArray> marked;
    };
    bool snapshot_ = false;
    PanelSnapshot panels_[2];
};

// The form's tour (made on first use).
TTutorial& TutorialOf(TForm1& form);
// "Запустить учебник" and the first start.
void HelpBookMenuClick(TForm1& form);
// Called once the window shows: in a program the tour's end started anew, the run of keys the
// person may still be typing (Esc, then keys at once) goes on into this window, and an Enter of it
// on ".." does not leave the folder (the cursor starts on the folder's first row here).
void GuardKeysAfterTour(TForm1& form);

}  // namespace vexlo::ui
