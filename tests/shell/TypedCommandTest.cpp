// A command typed at a focused panel arrives whole on the command line: "/" (which gives the
// command line the keys) is kept there, and the letters typed at the panel's type-ahead just
// before it go along ("./tool", "cd /srv"); a blank after letters that name no row belongs to the
// command, while one after a row's name still marks that row. "cd" on the command line moves the
// panel: absolute, relative, "~", "-", quoted, $NAME; a folder that cannot be entered is said.
#include "kit/Questions.h"
#include "operations/OperationTexts.h"
#include "shell/Marking.h"
#include "shell/PanelRows.h"
#include "shell/VexloMenus.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "KeysUnderX.h"
#include "WindowHome.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace typed_command_test {
namespace {

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

class TypedCommand : public WindowHome {
protected:
    void SetUp() override {
        WindowHome::SetUp();
        CommandHistory.clear();
        for (const char* n : {"alpha.txt", "beta.txt", ".hidden"}) vexlo::test::WriteFile(data / "left" / n, n);
        fs::create_directories(data / "left" / "sub dir" / "deeper");
        fs::create_directories(data / "home" / "docs");
        oldHome_ = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString((data / "home").string()));
    }
    void TearDown() override {
        qputenv("HOME", oldHome_);
        CommandHistory.clear();
        WindowHome::TearDown();
    }
    // The left panel has the keys, its cursor on `row`.
    static void KeysOn(TForm1& form, const QString& row) {
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        form.FocusItemByCaption(row, form.ListView1);
    }
    static QString Cursor(TForm1& form) {
        const QModelIndex at = form.ListView1->currentIndex();
        return at.isValid() ? form.ListView1->Model()->Row(at.row()).Name() : QString();
    }
    // Typed as a person types: each key goes where the keyboard is at that moment.
    static void TypeHere(const QString& text) {
        for (const QChar c : text) QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
    static QString Folder(const fs::path& p) { return Q(p) + QLatin1Char('/'); }
    // What was said, less the saved folders' list that Shift held down shows.
    static std::vector<QuestionRequest> Said(const ScriptedAnswerer& answers) {
        std::vector<QuestionRequest> said;
        for (const QuestionRequest& q : answers.Asked())
            if (q.kind != QuestionKind::InfoList) said.push_back(q);
        return said;
    }

private:
    QByteArray oldHome_;
};

}  // namespace

// What is typed at the panel before "/" and after it reaches the command line whole; the cursor
// goes back to the row the typing started on, and nothing is marked.
TEST_F(TypedCommand, TextTypedAtThePanelArrivesWholeOnTheCommandLine) {
    const char* const cases[] = {"./tool", "cd /srv/x", "../x", "~/bin/run -v", "ls /tmp", "/usr/bin/env"};
    for (const char* typed : cases) {
        SCOPED_TRACE(typed);
        TForm1 form;
        ShowWindow(form);
        KeysOn(form, QStringLiteral("beta.txt"));
        TypeHere(QString::fromUtf8(typed));
        EXPECT_EQ(form.Edit1->text(), QString::fromUtf8(typed));
        EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
        EXPECT_EQ(Cursor(form), QStringLiteral("beta.txt"));
        EXPECT_EQ(form.Panel(1).markedCount, 0);
    }
}

// Letters typed at the panel that stop naming a row (the first letter after which the typed text
// begins no name, or a blank after letters that are no row's whole name) go to the command line with the
// letters before them: the command arrives whole, the cursor goes back where the typing began,
// nothing is marked, and Enter runs the command line, never the row the letters found.
TEST_F(TypedCommand, LettersThatNameNoRowGoToTheCommandLine) {
    const fs::path left = data / "left";
    // Rows whose names the commands' first words begin ("cdrom", "ls-all.sh", "ccx"): a blank after
    // such a word still makes a command.
    for (const char* folder : {"-dash", "a b", "sub", "c-folder", "cdrom"}) fs::create_directories(left / folder);
    for (const char* file : {"afile", "cleanup.sh", "readme.txt", "tool", "ls-all.sh", "ccx"}) vexlo::test::WriteFile(left / file, file);
    const char* const cases[] = {"cd ..", "cd ~", "cd -", "cd 'a b'", "cd x", "ls -l", "make", "cc x.c", "x", "rex", "tool2 -v"};
    for (const char* typed : cases) {
        SCOPED_TRACE(typed);
        TForm1 form;
        ShowWindow(form);
        KeysOn(form, QStringLiteral("alpha.txt"));
        TypeHere(QString::fromUtf8(typed));
        EXPECT_EQ(form.Edit1->text(), QString::fromUtf8(typed));
        EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
        EXPECT_EQ(Cursor(form), QStringLiteral("alpha.txt"));
        EXPECT_EQ(form.Panel(1).markedCount, 0);
    }
    // Enter then runs the line: "cd .." moves the panel up and the line empties.
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("cleanup.sh"));
    TypeHere(QStringLiteral("cd .."));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(form.Panel(1).path, Folder(data.path()));
    EXPECT_EQ(form.Edit1->text(), QString());

    // A read of the other panel (its folder changed) while letters are typed: the window is
    // disabled for a moment, and the typing goes on ("al" finds alpha.txt, "l" alone names nothing).
    TForm1 again;
    ShowWindow(again);
    KeysOn(again, QStringLiteral("beta.txt"));
    QTest::keyClick(again.ListView1, Qt::Key_A);
    again.Ref2Click();
    ASSERT_EQ(QApplication::focusWidget(), again.ListView1);
    QTest::keyClick(again.ListView1, Qt::Key_L);
    EXPECT_EQ(again.ListView1->TypedText(), QStringLiteral("al"));
    EXPECT_EQ(again.Edit1->text(), QString());
}

// A blank after the name of a row marks it and keeps the cursor there, so the Enter typed next
// acts on the row that was named; a blank once the typing is over marks and moves down as before.
TEST_F(TypedCommand, BlankAfterARowsNameStillMarksIt) {
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral(".."));
    TypeHere(QStringLiteral("alpha.txt "));
    EXPECT_TRUE(CountsAsMarked(form.ListView1, form.ListView1->Model()->FindCaption(QStringLiteral("alpha.txt"))));
    EXPECT_EQ(form.Panel(1).markedCount, 1);
    EXPECT_EQ(Cursor(form), QStringLiteral("alpha.txt"));
    EXPECT_EQ(form.Edit1->text(), QString());
    KeysOn(form, QStringLiteral("beta.txt"));
    QTest::keyClick(form.ListView1, Qt::Key_A);
    ASSERT_EQ(Cursor(form), QStringLiteral("alpha.txt"));
    QTest::qWait(QApplication::keyboardInputInterval() + 100);  // the typing is over
    QTest::keyClick(form.ListView1, Qt::Key_Space);
    EXPECT_FALSE(CountsAsMarked(form.ListView1, form.ListView1->Model()->FindCaption(QStringLiteral("alpha.txt"))));
    EXPECT_EQ(Cursor(form), QStringLiteral("beta.txt"));
    // Letters that only begin a row's name ("make" before "make.sh") and a blank: a command.
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    KeysOn(form, QStringLiteral(".."));
    TypeHere(QStringLiteral("al x"));
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("al x"));
    EXPECT_EQ(form.Panel(1).markedCount, 0);
    EXPECT_EQ(Cursor(form), QStringLiteral(".."));
}

// Letters typed at the panel at any pace, with or without blanks, all reach the command line in
// the order typed once they make a command: a pause starts a new search among the rows but never
// drops the letters before it ("make" a key a second, "./tmp/x/s.sh" after a pause on "."). A
// blank after a row's whole name marks the row only while what follows still names rows: a
// command typed on after it ("less ./setup.sh" with a row "less") goes to the line whole, the
// mark is taken back and the cursor is where the typing began. Enter then runs the line only.
TEST_F(TypedCommand, EveryLetterOfACommandReachesTheLineWhateverThePace) {
    const fs::path left = data / "left";
    const fs::path ran = data / "ran.txt";
    for (const char* n : {"m1", "less", "x-tool"}) vexlo::test::WriteFile(left / n, n);
    vexlo::test::WriteFile(left / "setup.sh", "#!/bin/sh\necho setup >> '" + ran.string() + "'\n");
    fs::permissions(left / "setup.sh", fs::perms::owner_all);
    struct Part {
        bool pauseBefore;  // longer than the keyboard's input interval
        const char* keys;
    };
    struct Case {
        const char* name;
        std::vector<Part> parts;
        const char* line;
    };
    const Case cases[] = {
        {"make, a key after each pause", {{true, "m"}, {true, "a"}, {true, "k"}, {true, "e"}}, "make"},
        {"./tmp/x/s.sh, a pause after the dot", {{false, "."}, {true, "/tmp/x/s.sh"}}, "./tmp/x/s.sh"},
        {"make clean, pauses around the blank", {{false, "m"}, {true, " "}, {true, "clean"}}, "m clean"},
        {"less ./setup.sh, a row named less", {{false, "less ./setup.sh"}}, "less ./setup.sh"},
        {"less, a pause, then ./setup.sh", {{false, "less "}, {true, "./setup.sh"}}, "less ./setup.sh"},
        {"x-tool -v: a row's name, a blank, a word no row begins", {{false, "x-tool -v"}}, "x-tool -v"},
    };
    const int pause = QApplication::keyboardInputInterval() + 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm1 form;
        ShowWindow(form);
        KeysOn(form, QStringLiteral("alpha.txt"));
        for (const Part& p : c.parts) {
            if (p.pauseBefore) QTest::qWait(pause);
            TypeHere(QString::fromUtf8(p.keys));
        }
        EXPECT_EQ(form.Edit1->text().toStdString(), c.line);
        EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
        EXPECT_EQ(form.Panel(1).markedCount, 0);
        for (int r = 0; r < form.ListView1->Model()->rowCount(); ++r)
            EXPECT_FALSE(form.ListView1->Model()->Row(r).marked) << form.ListView1->Model()->Row(r).Name().toStdString();
        EXPECT_EQ(Cursor(form).toStdString(), "alpha.txt");
    }
    // Enter runs what the line holds, in the panel's folder: "./setup.sh" typed with a pause after
    // the dot runs the program of this folder.
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("alpha.txt"));
    TypeHere(QStringLiteral("."));
    QTest::qWait(pause);
    TypeHere(QStringLiteral("/setup.sh"));
    ASSERT_EQ(form.Edit1->text().toStdString(), "./setup.sh");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(ran); }, 10000));
    EXPECT_EQ(form.Panel(1).markedCount, 0);
}

// Every character typed while the command line holds text (or has the keys) is text: Shift+digit
// types "&", "$", "(", ... and no panel moves to a saved folder; at a panel "=", the grey keys, a
// blank and digits go to the line too. Only with the line empty and a panel having the keys does
// Shift+digit go to the saved folder; with nothing saved under the digit a note says so without
// taking the keys, and the character begins the command.
TEST_F(TypedCommand, CharactersTypedWhileTheCommandLineHoldsTextAreText) {
    fs::create_directories(data / "target");
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    ShowWindow(form);
    const QStringList saved = SavedDirs;
    SavedDirs.clear();
    for (char d = '0'; d <= '9'; ++d) SavedDirs << QString(QLatin1Char(d)) + QLatin1Char(' ') + Folder(data / "target");
    const QString left = Folder(data / "left");
    const char shifted[] = ")!@#$%^&*(";

    form.ListViewEnter(1);
    form.Edit1->setFocus();
    QTest::keyClicks(form.Edit1, QStringLiteral("touch made "));
    for (const char c : std::string(shifted)) QTest::keyClick(form.Edit1, c, Qt::ShiftModifier);
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("touch made ") + QString::fromLatin1(shifted));
    EXPECT_EQ(form.Panel(1).path, left);

    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* typed;
    };
    const Key atThePanel[] = {{Qt::Key_Ampersand, Qt::ShiftModifier, "&"}, {Qt::Key_Dollar, Qt::ShiftModifier, "$"},
                              {Qt::Key_Equal, Qt::NoModifier, "="},        {Qt::Key_Plus, Qt::KeypadModifier, "+"},
                              {Qt::Key_Asterisk, Qt::KeypadModifier, "*"}, {Qt::Key_Minus, Qt::KeypadModifier, "-"},
                              {Qt::Key_Space, Qt::NoModifier, " "},        {Qt::Key_7, Qt::NoModifier, "7"},
                              {Qt::Key_A, Qt::NoModifier, "a"}};
    for (const Key& k : atThePanel) {
        SCOPED_TRACE(k.typed);
        KeysOn(form, QStringLiteral("beta.txt"));
        const QString before = form.Edit1->text();
        QTest::sendKeyEvent(QTest::Click, form.ListView1, k.key, QString::fromLatin1(k.typed), k.mods);
        EXPECT_EQ(form.Edit1->text(), before + QString::fromLatin1(k.typed));
        EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
        EXPECT_EQ(form.Panel(1).path, left);
        EXPECT_EQ(form.Panel(1).markedCount, 0);
        EXPECT_EQ(Cursor(form), QStringLiteral("beta.txt"));
    }
    EXPECT_TRUE(Said(answers).empty()) << Said(answers).front().text.toStdString();  // no mask asked for

    // The line empty, the panel with the keys: Shift+7 goes to the folder saved under 7.
    form.Edit1->clear();
    KeysOn(form, QStringLiteral("beta.txt"));
    QTest::keyClick(form.ListView1, '&', Qt::ShiftModifier);
    EXPECT_EQ(form.Panel(1).path, Folder(data / "target"));
    EXPECT_EQ(form.Edit1->text(), QString());

    // Nothing saved under 4: a note that takes no keys, and "$HOME" arrives whole.
    SavedDirs.clear();
    KeysOn(form, QStringLiteral(".."));
    QTest::keyClick(form.ListView1, '$', Qt::ShiftModifier);
    TypeHere(QStringLiteral("HOME"));
    ASSERT_EQ(Said(answers).size(), 1u);
    EXPECT_EQ(Said(answers)[0].text, QStringLiteral("Под таким номером не сохранено ни одного каталога."));
    EXPECT_FALSE(Said(answers)[0].waits);
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("$HOME"));
    SavedDirs = saved;
}

namespace {

// The first row from `from` on, wrapping round, whose shown name begins with `prefix`, looked at
// one by one.
int FirstBeginning(const TPanelModel& model, const QString& prefix, int from) {
    const int n = model.rowCount();
    for (int k = 0; k < n; ++k) {
        const int i = (from + k) % n;
        if (model.Row(i).Name().startsWith(prefix, Qt::CaseInsensitive)) return i;
    }
    return -1;
}

TPanelEntry Entry(const QByteArray& name, int64_t size, TEntryKind kind = TEntryKind::File) {
    TPanelEntry e;
    e.nameBytes = name;
    e.size = size;
    e.kind = kind;
    return e;
}

}  // namespace

// The type-ahead's search finds what a search row by row finds, in rows sorted by name (searched
// by halving) and in any other order: mixed case, names that begin others, "_", digits, Cyrillic
// in UTF-8 and in CP1251, for every beginning of every name and texts that begin none, from
// every row.
TEST(TypeAhead, FindsWhatARowByRowSearchFinds) {
    const QList<QByteArray> folders = {"Docs", "docs2", "_build", "Ящик", "ящики", "src"};
    const QList<QByteArray> files = {"a",        "A.txt",     "ab",      "abc.TXT",  "Abd",   "b_",    "b",
                                     "f0899999.txt", "f0800000.txt", "f089", "Zeta", "zz", "_x", "1.txt",
                                     "10.txt",   "Отчёт.doc", "отчёты", "\xce\xf2\xf7\xb8\xf2.txt", "\xe0\xe1",
                                     "ЯЩИК.txt", "x\xc0", "readme", "README.md", "~tmp", "-dash"};
    std::vector<TPanelEntry> dirs, plain;
    for (const QByteArray& f : folders) dirs.push_back(Entry(f, 0, TEntryKind::Folder));
    for (int i = 0; i < int(files.size()); ++i) plain.push_back(Entry(files[i], (i * 7919) % 23));
    QStringList prefixes = {"q", "ZZZ", "f09", "отчётz", "\u00e9"};
    for (const auto* list : {&folders, &files})
        for (const QByteArray& f : *list) {
            const QString name = DisplayName(f);
            for (int k = 1; k <= name.size(); ++k) prefixes << name.left(k) << name.left(k).toUpper() << name.left(k).toLower();
        }
    TPanelView view(1, nullptr);
    for (const TSortChoice order : {TSortChoice::Name, TSortChoice::Size, TSortChoice::Date, TSortChoice::None}) {
        SCOPED_TRACE(int(order));
        std::vector<TPanelEntry> rows{Entry("..", 0, TEntryKind::Parent)};
        rows.insert(rows.end(), dirs.begin(), dirs.end());
        rows.insert(rows.end(), plain.begin(), plain.end());
        SortRows(order, rows.begin() + 1, rows.begin() + 1 + dirs.size(), rows.begin() + 1 + dirs.size(), rows.end());
        view.Model()->SetRows(rows);
        for (const QString& prefix : prefixes)
            for (int from = 0; from < int(rows.size()); ++from)
                ASSERT_EQ(view.FindTyped(prefix, from), FirstBeginning(*view.Model(), prefix, from))
                    << prefix.toStdString() << " from " << from;
    }
}

// The typed text is kept while its keys come within the input interval of each other, however long
// the search for each of them takes: the keys' own times decide where the window system gives
// them, else the time since the search for the key before ended. "f0899999" typed at 80 ms a key
// lands on f0899999.txt, not on the first row of a text cut short.
TEST(TypeAhead, TypedTextIsKeptUntilItsSearchHasEnded) {
    TPanelView view(1, nullptr);
    std::vector<TPanelEntry> rows{Entry("..", 0, TEntryKind::Parent)};
    for (const char* n : {"f0800000.txt", "f0890000.txt", "f0899998.txt", "f0899999.txt", "g.txt"}) rows.push_back(Entry(n, 1));
    view.Model()->SetRows(rows);
    view.setCurrentIndex(view.Model()->index(0, 0));
    const int interval = QApplication::keyboardInputInterval();
    quint64 at = 1000;
    for (const QChar c : QStringLiteral("f0899999")) {
        view.TypeAhead(QString(c), at);
        if (c == QLatin1Char('f') || at == 1320) QTest::qWait(interval + 50);  // a search that took longer than the interval
        at += 80;
    }
    EXPECT_EQ(view.Model()->Row(view.currentIndex().row()).Name(), QStringLiteral("f0899999.txt"));
    // A key typed later than the interval after the one before begins a new text.
    EXPECT_EQ(view.TypeAhead(QStringLiteral("g"), at + quint64(interval)), 5);
    EXPECT_EQ(view.TypedText(at + quint64(interval)), QStringLiteral("g"));
    // Without the keys' times: from the end of the search before.
    view.setCurrentIndex(view.Model()->index(0, 0));
    view.EndTyping();
    view.TypeAhead(QStringLiteral("f"), 0);
    view.TypeAhead(QStringLiteral("0"), 0);
    view.TypeAhead(QStringLiteral("8"), 0);
    view.TypeAhead(QStringLiteral("9"), 0);
    EXPECT_EQ(view.TypedText(), QStringLiteral("f089"));
    EXPECT_EQ(view.Model()->Row(view.currentIndex().row()).Name(), QStringLiteral("f0890000.txt"));
}

// "cd" typed on the command line moves the panel that was active; the line empties and keeps the
// keys, and the command comes back from the history as it was typed.
TEST_F(TypedCommand, CdMovesThePanel) {
    const fs::path left = data / "left";
    qputenv("VEXLO_TEST_FOLDER", QByteArray::fromStdString((left / "sub dir").string()));
    struct Case {
        std::string line;
        fs::path to;
    };
    const Case cases[] = {
        {"cd /", "/"},
        {"cd", data / "home"},
        {"cd ~", data / "home"},
        {"cd ~/docs", data / "home" / "docs"},
        {"cd 'sub dir'", left / "sub dir"},
        {"cd sub\\ dir/deeper", left / "sub dir" / "deeper"},
        {"  cd \"sub dir\"/deeper/..  ", left / "sub dir"},
        {"cd ..", data.path()},
        {"cd $VEXLO_TEST_FOLDER/deeper", left / "sub dir" / "deeper"},
        {"cd ${VEXLO_TEST_FOLDER}", left / "sub dir"},
        {"cd '" + (left / "sub dir" / "deeper").string() + "'", left / "sub dir" / "deeper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CommandHistory.clear();
        TForm1 form;
        ShowWindow(form);
        form.ListViewEnter(1);
        form.Edit1->setFocus();
        QTest::keyClicks(form.Edit1, QString::fromStdString(c.line));
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        EXPECT_EQ(form.Panel(1).path, c.to == "/" ? QStringLiteral("/") : Folder(c.to));
        EXPECT_EQ(form.Panel(2).path, Folder(data / "right"));
        EXPECT_TRUE(form.Edit1->text().isEmpty());
        EXPECT_EQ(QApplication::focusWidget(), form.Edit1);
        EXPECT_EQ(CommandHistory, QStringList{QString::fromStdString(c.line)});
    }
    qunsetenv("VEXLO_TEST_FOLDER");
}

// "cd -" goes back to the folder the panel showed before, however it got here, and again.
TEST_F(TypedCommand, CdMinusGoesBack) {
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("sub dir"));
    QTest::keyClick(form.ListView1, Qt::Key_Return);  // Enter on the folder
    ASSERT_EQ(form.Panel(1).path, Folder(data / "left" / "sub dir"));
    for (const fs::path& back : {data / "left", data / "left" / "sub dir"}) {
        form.Edit1->setFocus();
        QTest::keyClicks(form.Edit1, QStringLiteral("cd -"));
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        EXPECT_EQ(form.Panel(1).path, Folder(back));
    }
}

// A cd that cannot go says why in a balloon; the panel stays and the line stays typed. A line that
// is more than a cd ("cd x && ...") is the shell's.
TEST_F(TypedCommand, CdThatCannotGoSaysWhy) {
    vexlo::test::WriteFile(data / "left" / "file", "f");
    struct Case {
        const char* line;
        const char* said;
    };
    const Case cases[] = {
        {"cd missing", "Не удалось перейти в каталог "},
        {"cd file", "Не удалось перейти в каталог "},
        {"cd sub dir", "Команде cd нужен один каталог"},
        {"cd -", "Предыдущего каталога у панели ещё нет."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TForm1 form;
        ShowWindow(form);
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        form.ListViewEnter(1);
        form.Edit1->setFocus();
        QTest::keyClicks(form.Edit1, QString::fromUtf8(c.line));
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].kind, QuestionKind::ErrorMessage);
        EXPECT_TRUE(answers.Asked()[0].text.startsWith(QString::fromUtf8(c.said))) << answers.Asked()[0].text.toStdString();
        EXPECT_EQ(form.Panel(1).path, Folder(data / "left"));
        EXPECT_EQ(form.Edit1->text(), QString::fromUtf8(c.line));
    }

    TForm1 form;
    ShowWindow(form);
    form.ListViewEnter(1);
    form.Edit1->setFocus();
    QTest::keyClicks(form.Edit1, QStringLiteral("cd 'sub dir' && touch made-there"));
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(data / "left" / "sub dir" / "made-there"); }, 10000));
    EXPECT_EQ(form.Panel(1).path, Folder(data / "left"));
}

// Runs in a process of its own, as a user who may read the folder but not enter it (started below).
TEST_F(TypedCommand, DISABLED_FolderThatCannotBeEntered) {
    const char* closed = std::getenv("VEXLO_UNENTERABLE");
    if (!closed) GTEST_SKIP() << "started by FolderThatCanBeReadButNotEnteredIsRefused only";
    const fs::path folder(closed), parent = folder.parent_path();
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    TForm1 form;
    InstallFileCommands(form);
    InstallMainMenu(form);
    form.show();
    form.FormShow({QStringLiteral("vexlo"), Q(parent), Q(data / "right")});
    QApplication::setActiveWindow(&form);
    const QString refused = QStringLiteral("Не удалось перейти в каталог %1 (%2).").arg(Q(folder), ErrorMessage(EACCES));
    // cd on the command line: refused, the line stays typed.
    form.ListViewEnter(1);
    form.Edit1->setFocus();
    QTest::keyClicks(form.Edit1, QStringLiteral("cd closed"));
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, refused);
    EXPECT_EQ(form.Panel(1).path, Folder(parent));
    EXPECT_EQ(form.Edit1->text(), QStringLiteral("cd closed"));
    // Enter on its row: the same.
    form.Edit1->clear();
    KeysOn(form, QStringLiteral("closed"));
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[1].text, refused);
    EXPECT_EQ(form.Panel(1).path, Folder(parent));
    // Any other road there (a saved folder): not shown empty, the panel stays where it can enter.
    const QStringList saved = SavedDirs;
    SavedDirs = {QStringLiteral("5 ") + Folder(folder)};
    KeysOn(form, QStringLiteral(".."));
    QTest::keyClick(form.ListView1, '%', Qt::ShiftModifier);
    SavedDirs = saved;
    ASSERT_EQ(Said(answers).size(), 3u);
    EXPECT_TRUE(Said(answers)[2].text.startsWith(QStringLiteral("Каталог недоступен"))) << Said(answers)[2].text.toStdString();
    EXPECT_EQ(form.Panel(1).path, Folder(parent));
    EXPECT_NE(form.ListView1->Model()->FindCaption(QStringLiteral("closed")), -1);
}

// A folder the user may read but not enter (0744 of another user, or the user's own without its
// search right): cd, Enter and a saved folder refuse it with the system's reason, as a shell's cd
// does, instead of showing it empty.
TEST(TypedCommandAsUser, FolderThatCanBeReadButNotEnteredIsRefused) {
    const bool root = ::geteuid() == 0;
    if (root) VEXLO_REQUIRE_TOOL("setpriv");
    vexlo::test::TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const fs::path folder = dir / "closed";
    fs::create_directories(folder);
    vexlo::test::WriteFile(folder / "inside", "x");
    ::chmod(folder.c_str(), root ? 0744 : 0644);
    std::vector<std::string> argv;
    if (root) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(fs::read_symlink("/proc/self/exe").string());
    argv.push_back("--gtest_filter=TypedCommand.DISABLED_FolderThatCannotBeEntered");
    argv.push_back("--gtest_also_run_disabled_tests");
    const vexlo::test::RunResult r = vexlo::test::RunProgram(argv, {}, {"VEXLO_UNENTERABLE=" + folder.string(), "HOME=/tmp"});
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
}

// The real program under an X server, typed at by xdotool with the panel focused: "./tool" and
// Enter runs the folder's tool, not one of that name on PATH; "cd" and a folder typed at the panel
// moves the panel there.
TEST(TypedCommandProcess, TypedAtThePanelUnderXvfb) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::TempDir data;
    const fs::path left = data / "left", right = data / "right", bin = data / "bin", target = data / "srv" / "x";
    for (const fs::path& p : {left, right, bin, target}) fs::create_directories(p);
    const auto tool = [&](const fs::path& p, const char* said) {
        vexlo::test::WriteFile(p, std::string("#!/bin/sh\necho ") + said + " > '" + (data / "ran.txt").string() + "'\n");
        fs::permissions(p, fs::perms::owner_all);
    };
    tool(left / "tool", "folder");
    tool(bin / "tool", "path");
    vexlo::test::WriteFile(left / "a.txt", "a");
    const std::string path = "PATH=" + bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

    vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(
        x, left, right,
        "xdotool key --delay 50 Home Down; xdotool type './tool'; xdotool key Return\n"
        "n=0; while [ $n -lt 300 ] && [ ! -s '" + (data / "ran.txt").string() + "' ]; do sleep 0.1; n=$((n+1)); done\n",
        {path});
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_EQ(vexlo::test::ReadFile(data / "ran.txt"), "folder\n");

    run = vexlo::test::RunKeysUnderX(x, left, right,
                                     "xdotool key --delay 50 Home Down; xdotool type 'cd " + target.string() +
                                         "'; xdotool key Return\n"
                                         "n=0; while [ $n -lt 300 ] && ! head -n 1 \"$DUMP/left.tsv\" | grep -qxF '#location\t" +
                                         target.string() + "/'; do sleep 0.1; n=$((n+1)); done\n",
                                     {path});
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')), "#location\t" + target.string() + "/");
}

// The real program under an X server, typed at by xdotool as a person types. At the panel: "run-a "
// marks run-a, and Enter once the cursor keys came back to it runs it (not run-b below it); "clx" (its "cl" names cleanup.sh, a program
// on PATH is called clx) runs the clx of PATH, not the row. In the command line: "&&" (Shift+7,
// with the other panel's folder saved under 7) is text, so both files are made where the command
// was typed; a cd that moved the panel empties the line, so a second cd works. With nothing saved
// under 4, "$TOUCH made3" typed at the panel arrives whole.
TEST(TypedCommandProcess, CommandsTypedAtThePanelAndInTheLineUnderXvfb) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    vexlo::test::TempDir data;
    const fs::path work = data / "work", right = data / "right", bin = data / "bin", log = data / "ran.log";
    for (const fs::path& p : {work / "sub", right, bin}) fs::create_directories(p);
    const auto marker = [&](const fs::path& p, const std::string& said) {
        vexlo::test::WriteFile(p, "#!/bin/sh\necho " + said + " >> '" + log.string() + "'\n");
        fs::permissions(p, fs::perms::owner_all);
    };
    for (const char* row : {"cleanup.sh", "run-a", "run-b"}) marker(work / row, row);
    marker(bin / "clx", "path-clx");
    vexlo::test::WriteFile(work / "readme.txt", "r");
    const std::string env = "PATH=" + bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const std::string waitLines = "wl() { n=0; while [ $n -lt 300 ] && [ \"$(cat '" + log.string() +
                                  "' 2>/dev/null | wc -l)\" -lt $1 ]; do sleep 0.1; n=$((n+1)); done; }\n";
    const std::string waitAt = "wa() { n=0; while [ $n -lt 300 ] && ! head -n 1 \"$DUMP/left.tsv\" | grep -qxF \"#location\t$1\"; "
                               "do sleep 0.1; n=$((n+1)); done; }\n";
    vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(
        x, work, right,
        waitLines + waitAt +
            "xdotool key --delay 80 Tab alt+7 Tab Home Down; xdotool type --delay 80 'run-a '; xdotool key --delay 80 Down Up Return; wl 1\n"
            "xdotool type --delay 80 'clx'; xdotool key Return; wl 2\n"
            "xdotool type --delay 20 '/usr/bin/touch made && /usr/bin/touch made2'; xdotool key Return\n"
            "n=0; while [ $n -lt 300 ] && [ ! -e \"$LEFT/made2\" ] && [ ! -e \"$RIGHT/made2\" ]; do sleep 0.1; n=$((n+1)); done\n"
            "xdotool type --delay 20 'cd sub'; xdotool key Return; wa \"$LEFT/sub/\"\n"
            "xdotool type --delay 20 'cd ..'; xdotool key Return; wa \"$LEFT/\"\n",
        {env});
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_EQ(vexlo::test::ReadFile(log), "run-a\npath-clx\n");
    EXPECT_TRUE(fs::exists(work / "made") && fs::exists(work / "made2"));
    EXPECT_FALSE(fs::exists(right / "made") || fs::exists(right / "made2"));
    EXPECT_EQ(run.leftDump.substr(0, run.leftDump.find('\n')), "#location\t" + work.string() + "/");

    run = vexlo::test::RunKeysUnderX(x, work, right,
                                     "xdotool key --delay 50 Home; xdotool type --delay 20 '$TOUCH made3'; xdotool key Return\n"
                                     "n=0; while [ $n -lt 300 ] && [ ! -e \"$LEFT/made3\" ]; do sleep 0.1; n=$((n+1)); done\n",
                                     {env, "TOUCH=/usr/bin/touch"});
    EXPECT_TRUE(run.Ended()) << run.out;
    EXPECT_TRUE(fs::exists(work / "made3"));
    EXPECT_NE(run.questions.find("Под таким номером не сохранено ни одного каталога."), std::string::npos) << run.questions;
}

// The real program under an X server, typed at by xdotool as a person types (Shift for "_"), in a
// folder of 4 rows and in one of 30,000, names like file_0500000_x.dat: "file_05" goes to the
// cursor's search whole (Enter then opens the row it found), "file_05z", which begins no name,
// to the command line whole (Enter runs it); never "file" to the one and "_05" to the other.
TEST(TypedCommandProcess, ARunOfTypedCharactersGoesToOnePlace) {
    VEXLO_X_SERVER_FOR_KEYS(x);
    struct Case {
        int rows;
        const char* typed;
        const char* opened;  // the row Enter opened ("" none)
        const char* ran;     // the program of PATH the command line ran ("" none)
    };
    const Case cases[] = {{4, "file_05", "file_0500000_x.dat", ""},
                          {30000, "file_05", "file_0500000_x.dat", ""},
                          {4, "file_05z", "", "file_05z"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + c.typed);
        vexlo::test::TempDir data;
        const fs::path work = data / "work", right = data / "right", bin = data / "bin";
        for (const fs::path& p : {work, right, bin}) fs::create_directories(p);
        if (c.rows == 4) {
            for (const char* n : {"file_0100000_x.dat", "file_0500000_x.dat", "file_0900000_x.dat", "readme.txt"})
                vexlo::test::WriteFile(work / n, "x");
        } else {
            char name[32];
            for (int i = 0; i < c.rows; ++i) {
                std::snprintf(name, sizeof name, "file_%07lld_x.dat", i * 1000000LL / c.rows);
                std::FILE* f = std::fopen((work / name).c_str(), "w");
                ASSERT_NE(f, nullptr);
                std::fclose(f);
            }
            ASSERT_TRUE(fs::exists(work / "file_0500000_x.dat"));
        }
        vexlo::test::WriteFile(bin / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + (data / "opened.log").string() + "'\n");
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
        for (const char* name : {"_05", "_05z", "file_05z"}) {
            vexlo::test::WriteFile(bin / name, std::string("#!/bin/sh\necho ") + name + " >> '" + (data / "ran.log").string() + "'\n");
            fs::permissions(bin / name, fs::perms::owner_all);
        }
        const std::string env = "PATH=" + bin.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        const vexlo::test::KeysRun run = vexlo::test::RunKeysUnderX(
            x, work, right,
            "xdotool key --delay 50 Home; sleep 1; xdotool type --delay 60 '" + std::string(c.typed) +
                "'; sleep 1; xdotool key Return\n"
                "n=0; while [ $n -lt 100 ] && [ ! -s '" + (data / "opened.log").string() + "' ] && [ ! -s '" +
                (data / "ran.log").string() + "' ]; do sleep 0.1; n=$((n+1)); done; sleep 0.5\n",
            {env});
        EXPECT_TRUE(run.Ended()) << run.out;
        const std::string opened = vexlo::test::ReadFile(data / "opened.log");
        EXPECT_EQ(opened.empty() ? "" : fs::path(opened.substr(0, opened.find('\n'))).filename().string(), c.opened) << opened;
        EXPECT_EQ(vexlo::test::ReadFile(data / "ran.log"), *c.ran ? std::string(c.ran) + "\n" : "") << run.questions;
    }
}

}  // namespace
}  // namespace typed_command_test
