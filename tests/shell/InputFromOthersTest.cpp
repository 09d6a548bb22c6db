// Text that comes from others is shown as it is and runs as it is shown: a pasted text of several
// lines puts only its first line on the command line (and says so); a name holding a right-to-left
// override or another character that would not show itself shows a mark for it in the panel row,
// the status line and a question. A window that is closing takes no commands, and a command with
// nothing to act on says so.
#include "kit/Questions.h"
#include "locations/LocationSource.h"
#include "shell/Marking.h"
#include "shell/VexloM.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace input_from_others_test {
namespace {

using namespace vexlo::ui;
namespace fs = std::filesystem;

namespace {

class InputFromOthers : public WindowHome {
protected:
    void KeysOn(TForm1& form, const QString& row) {
        form.ListViewEnter(1);
        form.ListView1->setFocus();
        form.FocusItemByCaption(row, form.ListView1);
    }
};

// Answers like a ScriptedAnswerer and runs `during` while the first question is on screen.
class AnswerAfter : public ScriptedAnswerer {
public:
    std::function<void()> during;
    QuestionReply Answer(const QuestionRequest& request) override {
        if (during) {
            auto run = std::move(during);
            during = nullptr;
            run();
        }
        return ScriptedAnswerer::Answer(request);
    }
};

}  // namespace

// Through the application's clipboard into the command line with Ctrl+V: "echo hi > F\ntouch PWN"
// leaves "echo hi > F" on the line and a note; Enter runs that line alone (F is made, PWN is not).
// Text with "\r\n", "\r" and U+2028 breaks the same way; text pasted into the middle keeps what
// stood after the cursor.
TEST_F(InputFromOthers, PastedLinesPutOnlyTheFirstOnTheCommandLine) {
    const fs::path left = data / "left";
    struct Case {
        const char* before;  // on the line, the cursor at its end
        QString pasted;
        const char* shown;
    };
    const Case cases[] = {
        {"", QStringLiteral("echo hi > F\ntouch PWN"), "echo hi > F"},
        {"", QStringLiteral("echo hi > F\r\ntouch PWN\n"), "echo hi > F"},
        {"", QStringLiteral("echo hi > F\rtouch PWN"), "echo hi > F"},
        {"", QStringLiteral("echo hi > F") + QChar(0x2028) + QStringLiteral("touch PWN"), "echo hi > F"},
        {"echo ", QStringLiteral("hi > F\ntouch PWN"), "echo hi > F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        fs::remove(left / "F");
        fs::remove(left / "PWN");
        TForm1 form;
        ShowWindow(form);
        KeysOn(form, QStringLiteral(".."));
        form.Edit1->setFocus();
        form.Edit1->setText(QString::fromUtf8(c.before));
        QGuiApplication::clipboard()->setText(c.pasted);
        ASSERT_EQ(QGuiApplication::clipboard()->text(), c.pasted);
        ScriptedAnswerer answers;
        ScopedAnswerer scope(&answers);
        QTest::keyClick(form.Edit1, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(form.Edit1->text(), QString::fromUtf8(c.shown));
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, QStringLiteral("Из вставленного текста взята только первая строка: "
                                                          "командная строка выполняет одну строку."));
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(left / "F"); }, 10000));
        QTest::qWait(300);
        EXPECT_FALSE(fs::exists(left / "PWN"));
        EXPECT_EQ(vexlo::test::ReadFile(left / "F"), "hi\n");
    }
}

// Names holding bidirectional controls and invisible format characters show a mark for each in
// the row, the status line and the delete question; control characters keep their pictures.
TEST_F(InputFromOthers, HiddenCharactersInNamesShowAsMarks) {
    struct Case {
        const char* name;  // UTF-8 bytes
        const char* shown;
    };
    const Case cases[] = {
        {"rtl\u202Etxt.exe", "rtl[U+202E]txt.exe"},
        {"a\u2066b\u2067c\u2068d\u2069e", "a[U+2066]b[U+2067]c[U+2068]d[U+2069]e"},
        {"z\u200Bw\u200Cj\u200Dl\u200Er\u200Fx", "z[U+200B]w[U+200C]j[U+200D]l[U+200E]r[U+200F]x"},
        {"bom\uFEFF\u2060\u061C.txt", "bom[U+FEFF][U+2060][U+061C].txt"},
        {"line\nbreak", "line\u240Abreak"},
        {"plain \u0418\u043C\u044F.txt", "plain \u0418\u043C\u044F.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(vexlo::locations::ShownName(QByteArray(c.name)).toStdString(), c.shown);
    }
    const fs::path left = data / "left";
    for (const Case& c : cases) vexlo::test::WriteFile(left / c.name, "x");
    TForm1 form;
    ShowWindow(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const QString shown = QString::fromUtf8(c.shown);
        KeysOn(form, shown);
        const QModelIndex at = form.ListView1->currentIndex();
        ASSERT_TRUE(at.isValid());
        EXPECT_EQ(form.ListView1->Model()->Row(at.row()).nameBytes, QByteArray(c.name));
        EXPECT_EQ(form.ListView1->Model()->data(at, Qt::DisplayRole).toString(), shown);
        EXPECT_EQ(StatusCell(form, 1, 0), shown);
        ScriptedAnswerer answers;
        answers.Push(2);  // "Нет"
        ScopedAnswerer scope(&answers);
        QTest::keyClick(form.windowHandle(), Qt::Key_F8);
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_TRUE(answers.Asked()[0].text.contains(shown)) << answers.Asked()[0].text.toStdString();
        EXPECT_TRUE(fs::exists(left / c.name));
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
    }
    // Any question's text, whoever composed it.
    EXPECT_EQ(WithFormatMarks(QStringLiteral("Удалить a\u202Eb?\nДа")), QStringLiteral("Удалить a[U+202E]b?\nДа"));
}

// Ctrl+3 with the cursor on ".." and nothing marked: said, no box offers a name, nothing is made.
TEST_F(InputFromOthers, NewArchiveWithNothingToPackSaysSo) {
    vexlo::test::WriteFile(data / "left" / "f1", "x");
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral(".."));
    ScriptedAnswerer answers;
    ScopedAnswerer scope(&answers);
    QTest::keyClick(form.windowHandle(), Qt::Key_3, Qt::ControlModifier);
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text,
              QStringLiteral("Упаковывать нечего: поставьте курсор на файл или каталог или выделите их."));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(std::distance(fs::directory_iterator(data / "left"), fs::directory_iterator()), 1);
}

// While the close of the window says that the settings could not be saved, F5 and Enter typed at
// the window do nothing: no file is copied, nothing is opened.
TEST_F(InputFromOthers, AClosingWindowTakesNoCommands) {
    vexlo::test::WriteFile(data / "left" / "f1", "x");
    // The saved folders' file cannot be written: a folder stands in its place.
    fs::create_directories(home / "VexloDir.ini" / "in-the-way");
    TForm1 form;
    ShowWindow(form);
    KeysOn(form, QStringLiteral("f1"));
    AnswerAfter answers;
    bool asked = false;
    answers.during = [&] {
        asked = true;
        QTest::keyClick(form.windowHandle(), Qt::Key_F5);
        QTest::keyClick(form.windowHandle(), Qt::Key_Return);
    };
    ScopedAnswerer scope(&answers);
    form.close();
    ASSERT_TRUE(asked);
    ASSERT_FALSE(answers.Asked().empty());
    EXPECT_TRUE(answers.Asked()[0].text.startsWith(QStringLiteral("Не удалось сохранить настройки")))
        << answers.Asked()[0].text.toStdString();
    QTest::qWait(300);
    EXPECT_FALSE(fs::exists(data / "right" / "f1"));
}

}  // namespace
}  // namespace input_from_others_test
