// A real main window for the transfer tests: both panels on given folders, the file commands and
// the menus installed as the program installs them, keys sent to a panel.
#pragma once

#include "shell/OperationsHost.h"
#include "shell/PanelThreads.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QTest>

#include <filesystem>
#include <memory>
#include <vector>

namespace vexlo::test {

// The window's requests to start programs and the editor, kept for the test.
class RecordingServices : public ui::TWindowServices {
public:
    std::vector<QStringList> started;
    std::vector<QString> edited;
    void StartProgram(const QStringList& argv, const QString&) override { started.push_back(argv); }
    void EditFile(const QString& path) override { edited.push_back(path); }
};

inline QString Q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }
inline QString DirText(const std::filesystem::path& p) { return Q(p) + QLatin1Char('/'); }

class TransferWindow {
public:
    TransferWindow(const QString& left, const QString& right) {
        qputenv("VEXLO_HOME", QByteArray::fromStdString(home.path().string()));
        form = std::make_unique<ui::TForm1>();
        form->SetWindowServices(&services);
        ui::InstallFileCommands(*form);
        ui::InstallMainMenu(*form);
        form->resize(1000, 600);
        form->show();
        form->FormShow({"vexlo", left, right});
        QApplication::setActiveWindow(form.get());
        (void)QTest::qWaitForWindowActive(form.get());
    }
    ~TransferWindow() {
        ui::StopIconPass(1);
        ui::StopIconPass(2);
        form->close();
        form.reset();
        qunsetenv("VEXLO_HOME");
    }
    // Focuses the row (by caption) of a panel and gives the panel the keys.
    void Focus(int panel, const QString& caption) {
        form->ListOf(panel)->setFocus(Qt::OtherFocusReason);
        form->ListViewEnter(panel);
        if (!caption.isEmpty()) form->FocusItemByCaption(caption, form->ListOf(panel));
    }
    void Key(int panel, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // An Enter of its own, not one typed with the command key before it (that one opens nothing).
        if (key == Qt::Key_Return || key == Qt::Key_Enter) QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClick(form->ListOf(panel), key, mods);
    }
    bool Marked(int panel, const QString& caption) {
        for (const auto& e : form->ListOf(panel)->Model()->Rows())
            if (e.Name() == caption) return e.marked;
        return false;
    }
    // Marks a row with Insert and waits until its mark animation has set the mark.
    void Mark(int panel, const QString& caption) {
        Focus(panel, caption);
        Key(panel, Qt::Key_Insert);
        (void)QTest::qWaitFor([&] { return Marked(panel, caption); }, 5000);
    }
    // The viewport point of a row's name cell.
    QPoint RowPoint(int panel, const QString& caption) {
        ui::TPanelView* v = form->ListOf(panel);
        const int row = v->Model()->FindCaption(caption);
        return v->visualRect(v->Model()->index(row, 0)).center();
    }
    QStringList Names(int panel) {
        QStringList out;
        for (const auto& e : form->ListOf(panel)->Model()->Rows()) out << e.Name();
        return out;
    }

    TempDir home;
    RecordingServices services;
    std::unique_ptr<ui::TForm1> form;
};

}  // namespace vexlo::test
