// Commands given where they cannot act (inside an archive, a read-only archive, the found files,
// the system folders, a panel without a row to act on, both panels on one folder) say why in a
// balloon: real keys on the real window, one case per place and key, and the first thing the
// window asks or says is the refusal (F7 in a read-only archive says it before it asks for a
// name), with no progress window of the refused command on screen.
#include "kit/Questions.h"
#include "locations/Location.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace refused_commands_test {
namespace {

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

// Go sets up each of these and Name labels it. Go has no default branch, so a new value without
// its own case would leave the panel as the window opened it and run the key there.
enum class Place { Archive, ReadOnlyArchive, FoundFiles, SystemFolders, NoRow, SameFolder };

const char* Name(Place p) {
    switch (p) {
    case Place::Archive: return "archive";
    case Place::ReadOnlyArchive: return "read-only archive";
    case Place::FoundFiles: return "found files";
    case Place::SystemFolders: return "system folders";
    case Place::NoRow: return "no row";
    case Place::SameFolder: return "same folder";
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler that
    // checks enum switches can still point out a Place added without a name.
    return "?";
}

// One key press at one place. The text is matched as a substring, so a stable part is enough:
// "Удалять нечего" for Delete would also match the longer text listed for F8.
struct Case {
    Place place;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* said;  // the balloon's text, or a part of it
};

class RefusedCommands : public WindowHome {
protected:
    // The left panel at `place`, focused, with the row the command would act on.
    void Go(TForm1& form, Place place) {
        const fs::path zip = data / "left" / "a.zip";
        switch (place) {
        case Place::Archive:
        // Both archives are built and entered alike; only the file mode differs.
        case Place::ReadOnlyArchive: {
            fs::create_directories(data / "src");
            vexlo::test::WriteFile(data / "src" / "in.txt", "inside\n");
            // zip runs inside src, so the entry is stored as plain "in.txt" with no folders above
            // it, and the row can be found by that caption once the archive is open.
            ASSERT_EQ(vexlo::test::Shell("zip -q '" + zip.string() + "' in.txt", (data / "src").string()).exitCode, 0);
            // The write bits go only after zip has written the file and before the panel enters
            // it. Removing the file for the next case depends on the folder's permissions, not on
            // this mode.
            if (place == Place::ReadOnlyArchive) ::chmod(zip.c_str(), 0444);
            // The window was shown while the folder was still empty, so the panel has to be read
            // again before a.zip can be focused.
            form.RefreshPanel(form.ListView1);
            Press(form, QStringLiteral("a.zip"), Qt::Key_Return);
            // Without this check a Return that failed to open the archive would leave the key to
            // be tried in the ordinary folder.
            ASSERT_TRUE(LeftPath().startsWith(vexlo::locations::ArchivePrefix())) << LeftPath().toStdString();
            Focus(form, QStringLiteral("in.txt"));
            break;
        }
        case Place::FoundFiles: {
            vexlo::test::WriteFile(data / "left" / "found.txt", "found\n");
            LeftPath() = kFoundFilesPath;
            TPanelEntry e;
            // The row carries the file's whole path as its name, with pathName set to match; size
            // 6 is the five letters of "found" and the newline.
            e.nameBytes = QByteArray::fromStdString((data / "left" / "found.txt").string());
            e.pathName = true;
            e.size = 6;
            form.ListView1->Model()->SetRows({e});
            form.RefreshPanel(form.ListView1);  // the found files stay as they are
            Focus(form, {});
            break;
        }
        case Place::SystemFolders:
            LeftPath() = SystemFoldersRoot();
            form.RefreshPanel(form.ListView1);
            Focus(form, {});
            break;
        case Place::NoRow:  // an empty folder: only ".."
            // Relies on the test having just emptied the left folder; a file written there would
            // give the command a row to act on.
            form.RefreshPanel(form.ListView1);
            Focus(form, {});
            break;
        case Place::SameFolder:  // the right panel shows the left one's folder
            vexlo::test::WriteFile(data / "left" / "a.txt", "a\n");
            // a.txt is written before both refreshes, so the two panels list the same content of
            // the one folder.
            form.Panel(2).path = form.Panel(1).path;
            form.RefreshPanel(form.ListView2);
            form.RefreshPanel(form.ListView1);
            Focus(form, QStringLiteral("a.txt"));
            break;
        }
    }
    static void Focus(TForm1& form, const QString& row) {
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        // An empty caption means the first row, for places where the test has no file name to look
        // for.
        if (!row.isEmpty()) form.FocusItemByCaption(row, form.ListView1);
        else form.ListView1->setCurrentIndex(form.ListView1->Model()->index(0, 0));
    }
    static void Press(TForm1& form, const QString& row, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        Focus(form, row);
        QTest::keyClick(form.ListView1, key, mods);
    }
};

// Joins all the recorded questions into one line for failure messages, as "[kind: text] [kind:
// text] ", so a failed check shows what came instead and in what order.
std::string AllAsked(const ScriptedAnswerer& a) {
    std::string s;
    for (const QuestionRequest& q : a.Asked()) s += "[" + QuestionKindName(q.kind).toStdString() + ": " + q.text.toStdString() + "] ";
    return s;
}

TEST_F(RefusedCommands, EachRefusalIsSaidInABalloonBeforeAnythingIsAsked) {
    VEXLO_REQUIRE_TOOL("zip");
    const Case cases[] = {
        {Place::Archive, Qt::Key_F11, Qt::NoModifier, "Внутри архива файлы не переименовываются."},
        {Place::Archive, Qt::Key_F5, Qt::ShiftModifier, "Команда «Копия» недоступна"},
        {Place::Archive, Qt::Key_F9, Qt::NoModifier, "Разрезать и слить файлы можно только между двумя каталогами на диске."},
        {Place::Archive, Qt::Key_F2, Qt::ShiftModifier, "Эта команда работает только с архивом в каталоге на диске."},
        {Place::Archive, Qt::Key_F9, Qt::ShiftModifier, "Эта команда работает только с архивом в каталоге на диске."},
        {Place::Archive, Qt::Key_3, Qt::ControlModifier, "Архив создаётся только из файлов в каталоге на диске."},
        {Place::Archive, Qt::Key_Return, Qt::ShiftModifier, "Открыть с помощью программы можно только файл в каталоге на диске."},
        {Place::ReadOnlyArchive, Qt::Key_F7, Qt::NoModifier, "нельзя изменить: файл архива доступен только для чтения."},
        {Place::FoundFiles, Qt::Key_F7, Qt::NoModifier, "В списке найденных файлов каталог не создаётся."},
        {Place::SystemFolders, Qt::Key_F7, Qt::NoModifier, "В системных папках каталог не создаётся."},
        {Place::SystemFolders, Qt::Key_2, Qt::ControlModifier, "Текстовый файл создаётся только в каталоге на диске."},
        {Place::NoRow, Qt::Key_F11, Qt::NoModifier, "Поставьте курсор на файл или каталог."},
        {Place::NoRow, Qt::Key_A, Qt::ControlModifier, "Поставьте курсор на файл или каталог."},
        {Place::NoRow, Qt::Key_F4, Qt::NoModifier, "Поставьте курсор на файл или каталог."},
        {Place::NoRow, Qt::Key_F2, Qt::NoModifier, "Поставьте курсор на файл архива."},
        {Place::NoRow, Qt::Key_F2, Qt::ShiftModifier, "Поставьте курсор на файл архива."},
        {Place::NoRow, Qt::Key_F9, Qt::ShiftModifier, "Поставьте курсор на файл архива."},
        {Place::NoRow, Qt::Key_Return, Qt::ShiftModifier, "Поставьте курсор на файл."},
        {Place::NoRow, Qt::Key_F8, Qt::NoModifier, "Удалять нечего: поставьте курсор на файл или каталог или выделите их."},
        {Place::NoRow, Qt::Key_Delete, Qt::NoModifier, "Удалять нечего"},
        {Place::SameFolder, Qt::Key_F5, Qt::NoModifier, "Копировать некуда: обе панели показывают каталог"},
        {Place::SameFolder, Qt::Key_F6, Qt::NoModifier, "Перемещать некуда: обе панели показывают каталог"},
    };
    for (const Case& c : cases) {
        // Modifiers and key are combined into one sequence, so a failure is labelled like
        // "archive, Shift+F5".
        SCOPED_TRACE(std::string(Name(c.place)) + ", " + QKeySequence(int(c.mods) | c.key).toString().toStdString());
        // Files of the previous case must go before the new window reads the folder: a leftover
        // a.zip would be updated by zip instead of created, and NoRow would find rows.
        fs::remove_all(data / "left");
        fs::create_directories(data / "left");
        TForm1 form;
        ShowWindow(form);
        Go(form, c.place);
        // A failed ASSERT in Go returns only from Go, so the test has to look for it here; it ends
        // the whole run, not just this case.
        if (HasFatalFailure()) return;
        // Copied after Go, since the comparison is with the place itself and not with the folder
        // the window opened on.
        const QString before = LeftPath();
        WindowsAtQuestions answers;
        // Installed after the setup, so only what the tested key causes is recorded. Declared
        // after the answerer, it is destroyed first.
        ScopedAnswerer scoped(&answers);
        QTest::keyClick(form.ListView1, c.key, c.mods);
        // front() on an empty list would be undefined. This failure is not fatal, so the remaining
        // cases still run.
        if (answers.Asked().empty()) {
            ADD_FAILURE() << "nothing said";
            continue;
        }
        const QuestionRequest& first = answers.Asked().front();
        // A command that first asks for a name fails here, even if it refuses afterwards.
        EXPECT_EQ(first.kind, QuestionKind::ErrorMessage) << AllAsked(answers);
        EXPECT_TRUE(first.text.contains(QString::fromUtf8(c.said))) << AllAsked(answers);
        // Exactly one: a refusal followed by a further question or a second balloon fails too.
        EXPECT_EQ(answers.Asked().size(), 1u) << AllAsked(answers);
        EXPECT_EQ(answers.windows.front(), 0) << AllAsked(answers);
        EXPECT_EQ(LeftPath(), before);
    }
}

}  // namespace

}  // namespace
}  // namespace refused_commands_test
