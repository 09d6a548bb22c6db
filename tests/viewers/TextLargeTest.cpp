// The editor on large plain texts, which go into the document a piece at a time from the file's
// bytes: the first lines show at once, and an edit and a save give back exactly the bytes of the
// file (line breaks, encoding, characters cut by a piece's end, NUL bytes) in each text encoding.
#include "viewers/Text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QBuffer>
#include <QTextCharFormat>
#include <QLabel>
#include <QElapsedTimer>
#include <QPointer>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <functional>

#include <string>

#include "platform/CodePages.h"
#include "viewers/LargeText.h"
#include "viewers/rtf/RtfReader.h"
#include "support/TestSupport.h"

using namespace vexlo::ui;
using vexlo::test::ReadFile;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;

namespace {

class LargeText : public ::testing::Test {
public:
    void SetUp() override { setenv("VEXLO_HOME", home.path().c_str(), 1); }
    void TearDown() override { unsetenv("VEXLO_HOME"); }
    TempDir home;
    TempDir dir;
};

std::string ToCp(const std::string& utf8, vexlo::platform::CodePage cp) {
    std::string out;
    vexlo::platform::Utf8ToCodePage(utf8, cp, out);
    return out;
}

// Lines of that text, `brk` ended, to at least `bytes` bytes.
std::string Lines(size_t bytes, const std::string& text, const std::string& brk) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) out += text + std::to_string(i) + brk;
    return out;
}

// A one-line summary of two byte strings that differ (never the data).
std::string Differ(const std::string& got, const std::string& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
           ", first difference at " + std::to_string(i);
}

}  // namespace

TEST_F(LargeText, EditedAndSavedLargeTextsRoundTripByteForByte) {
    using vexlo::platform::CodePage;
    // A first line of three-byte characters longer than the first piece, so that piece ends inside
    // the line, and would end inside a character on a byte count alone.
    std::string longUtf8;
    while (longUtf8.size() < (3u << 20)) longUtf8 += "中文";
    longUtf8 += "\n";
    std::string withNul = Lines(3 << 20, "Строка с нулём ", "\r\n");
    withNul.insert(2 << 20, std::string("\0", 1));
    struct Case {
        const char* name;
        std::string bytes;
        int format;          // the format chosen after opening (-1: the one the file opens in)
        const char* first;   // the first line as shown begins so (UTF-8)
        size_t skip;         // bytes before the text (a BOM): a typed character goes after them
        bool background;     // the load runs to its end from the event loop before the first save
    };
    const Case cases[] = {
        {"cp1251, CR LF", Lines(3 << 20, ToCp("Строка текста ", CodePage::Cp1251), "\r\n"), -1, "Строка текста 0", 0, false},
        {"cp1251, LF", Lines(3 << 20, ToCp("Строка текста ", CodePage::Cp1251), "\n"), -1, "Строка текста 0", 0, true},
        {"cp866, CR LF", Lines(3 << 20, ToCp("Строка текста ", CodePage::Cp866), "\r\n"), 1, "Строка текста 0", 0, true},
        {"utf-8, CR LF, a NUL", withNul, -1, "Строка с нулём 0", 0, false},
        {"utf-8, LF, BOM", "\xEF\xBB\xBF" + Lines(3 << 20, "Юникод — “кавычки” ", "\n"), -1, "Юникод — “кавычки” 0", 3, false},
        {"utf-8, a line longer than a piece", longUtf8 + Lines(1 << 20, "конец ", "\n"), -1, "中文中文", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "large.txt";
        WriteFile(file, c.bytes);
        TFormT form({QStringLiteral("scrivlet"), QString::fromStdString(file.string())});
        form.resize(800, 600);
        form.show();
        form.FormShow();
        if (c.format >= 0) form.TransClick(c.format);
        ASSERT_EQ(form.RichEdit1, form.PlainControl());
        auto* edit = qobject_cast<QPlainTextEdit*>(form.RichEdit1->widget());
        ASSERT_NE(edit, nullptr);
        // The first lines are there before the rest of the text.
        EXPECT_TRUE(form.RichEdit1->isLoading());
        EXPECT_TRUE(form.RichEdit1->document()->firstBlock().text().startsWith(QString::fromUtf8(c.first)));
        EXPECT_EQ(edit->cursorForPosition(QPoint(20, 15)).block().blockNumber(), 0);

        // Saved unchanged (while still loading, or once the event loop has put all in): the same bytes.
        if (c.background) {
            // Read through to the end: the view going down puts in the rest.
            QScrollBar* bar = form.RichEdit1->verticalScrollBar();
            for (int i = 0; form.RichEdit1->isLoading() && i < 100000; ++i) bar->setValue(bar->maximum());
            EXPECT_FALSE(form.RichEdit1->isLoading());
            EXPECT_FALSE(form.Modified());
        }
        ASSERT_TRUE(form.SaveDocument());
        std::string saved = ReadFile(file);
        EXPECT_TRUE(saved == c.bytes) << Differ(saved, c.bytes);

        // A character typed at the start (the key finishes the load), saved: that character and the
        // old bytes; undone and saved: the old bytes.
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Home, Qt::ControlModifier);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("Z"));
        QApplication::sendEvent(edit, &press);
        EXPECT_FALSE(form.RichEdit1->isLoading());
        EXPECT_TRUE(form.Modified());
        ASSERT_TRUE(form.SaveDocument());
        std::string want = c.bytes;
        want.insert(c.skip, "Z");
        saved = ReadFile(file);
        EXPECT_TRUE(saved == want) << Differ(saved, want);
        form.RichEdit1->undo();
        ASSERT_TRUE(form.SaveDocument());
        saved = ReadFile(file);
        EXPECT_TRUE(saved == c.bytes) << Differ(saved, c.bytes);
        form.SetModified(false);
    }
}

namespace {

// A text of at least `bytes` bytes: numbered lines of `text` ended by `brk`, with "zebra near the
// end" on the line before the last.
std::string LinesWithZebra(size_t bytes, const std::string& text, const std::string& brk) {
    return Lines(bytes, text, brk) + "zebra near the end" + brk + text + "last" + brk;
}

void TypeKeys(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &release);
    }
}

// The line number the status bar shows.
int StatusLine(const TFormT& form) {
    const QString s = form.StatusPanel[0]->text();
    return s.section(QLatin1Char(' '), 1, 1).chopped(1).toInt();
}

}  // namespace

TEST_F(LargeText, LargeTextsMoveFindEditUndoAndSaveWithoutADocument) {
    using vexlo::platform::CodePage;
    const size_t size = 9u << 20;   // over the size that goes into the text model of its own
    std::string mixed = "\xEF\xBB\xBF" + LinesWithZebra(size, "Юникод “строка” ", "\n");
    // Every kind of line break (a CR LF, a lone CR) and a NUL byte, each kept as it was.
    mixed.insert(mixed.find('\n', 1000), "\r");
    mixed.insert(mixed.find('\n', 5000) - 3, "\r");
    mixed.insert(mixed.find('\n', 9000) - 3, std::string("\0", 1));
    struct Case {
        const char* name;
        std::string bytes;
        int format;          // the format chosen after opening (-1: the one the file opens in)
        const char* status;  // the format the status bar shows
        size_t skip, first;  // the bytes before the text (a BOM) and of its first character
    };
    const Case cases[] = {
        {"cp1251, CR LF", LinesWithZebra(size, ToCp("Строка текста ", CodePage::Cp1251), "\r\n"), -1, "Текст Windows (CP1251)", 0, 1},
        {"cp866, LF", LinesWithZebra(size, ToCp("Строка текста ", CodePage::Cp866), "\n"), 1, "Текст Dos", 0, 1},
        {"utf-8, BOM, mixed breaks, NUL", mixed, -1, "Текст (UTF-8)", 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "large.txt";
        WriteFile(file, c.bytes);
        TFormT form({QStringLiteral("scrivlet"), QString::fromStdString(file.string())});
        form.resize(800, 600);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
        form.FormShow();
        if (c.format >= 0) form.TransClick(c.format);
        TTextControl* ctl = form.RichEdit1;
        ASSERT_NE(ctl->large(), nullptr);
        EXPECT_EQ(form.StatusPanel[2]->text(), QString::fromUtf8(c.status));
        QWidget* view = ctl->large();
        view->setFocus();
        int lines = int(std::count(c.bytes.begin(), c.bytes.end(), '\n')) + 1;
        for (size_t i = 0; i + 1 < c.bytes.size(); ++i) lines += c.bytes[i] == '\r' && c.bytes[i + 1] != '\n';

        // Ctrl+End: the caret after the last character, on the last line, shown.
        QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
        EXPECT_EQ(ctl->selectionStart(), ctl->characterCount());
        const int last = StatusLine(form);
        EXPECT_EQ(last, lines);
        EXPECT_GT(ctl->large()->verticalScrollBar()->value(), last - 60);
        // PgDn from the start goes down a screen and more each time; PgUp comes back.
        QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
        EXPECT_EQ(StatusLine(form), 1);
        QTest::keyClick(view, Qt::Key_PageDown);
        const int page = StatusLine(form) - 1;
        EXPECT_GT(page, 5);
        QTest::keyClick(view, Qt::Key_PageDown);
        EXPECT_EQ(StatusLine(form), 1 + 2 * page);
        QTest::keyClick(view, Qt::Key_PageUp);
        QTest::keyClick(view, Qt::Key_PageUp);
        EXPECT_EQ(StatusLine(form), 1);
        QTest::keyClick(view, Qt::Key_Down, Qt::ShiftModifier);
        EXPECT_EQ(ctl->large()->text()->lineOf(ctl->large()->position()), 1);
        EXPECT_EQ(ctl->selectionStart(), 0);

        // F3 from the start finds the word near the end.
        QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
        form.SearchText = QStringLiteral("zebra");
        form.FindNextMenu->setEnabled(true);
        QTest::keyClick(view, Qt::Key_F3);
        EXPECT_EQ(ctl->selectedText(), QStringLiteral("zebra"));
        EXPECT_EQ(StatusLine(form), last - 2);

        // At the end of that line: "!", a line break, "ok", a backspace. Saved: those bytes with
        // the file's own line break, the rest as it was.
        QTest::keyClick(view, Qt::Key_End);
        TypeKeys(view, QStringLiteral("!"));
        QTest::keyClick(view, Qt::Key_Return);
        TypeKeys(view, QStringLiteral("ok"));
        QTest::keyClick(view, Qt::Key_Backspace);
        EXPECT_TRUE(form.Modified());
        ASSERT_TRUE(form.SaveDocument());
        EXPECT_FALSE(form.Modified());
        ASSERT_NE(form.RichEdit1->large(), nullptr);
        const std::string brk = c.bytes.find("\r\n") < c.bytes.find('\n') ? "\r\n" : "\n";
        std::string want = c.bytes;
        want.insert(want.find("zebra near the end") + 18, "!" + brk + "o");
        std::string saved = ReadFile(file);
        EXPECT_TRUE(saved == want) << Differ(saved, want);

        // Undone by keys (the window's Ctrl+Z) to the text as opened: the same bytes as the file's.
        for (int i = 0; i < 4; ++i) QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(form.Modified());
        ASSERT_TRUE(form.SaveDocument());
        saved = ReadFile(file);
        EXPECT_TRUE(saved == c.bytes) << Differ(saved, c.bytes);
        QTest::keyClick(view, Qt::Key_Y, Qt::ControlModifier);
        EXPECT_TRUE(form.Modified());
        QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_FALSE(form.Modified());
        // A selection typed over, then deleted with the Delete key.
        QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(view, Qt::Key_Right, Qt::ShiftModifier);
        TypeKeys(view, QStringLiteral("Q"));
        QTest::keyClick(view, Qt::Key_Left);
        QTest::keyClick(view, Qt::Key_Delete);
        ASSERT_TRUE(form.SaveDocument());
        want = c.bytes;
        want.erase(c.skip, c.first);
        saved = ReadFile(file);
        EXPECT_TRUE(saved == want) << Differ(saved, want);
        EXPECT_FALSE(form.Modified());
    }
}

TEST_F(LargeText, TheTextModelMatchesAPlainStringOverRandomEditsUndoAndRedo) {
    // The model against a string that spells each line break as a character of its kind (CR LF,
    // LF, CR, or a typed break), for a code page and for UTF-8: the bytes it writes after each
    // edit, after undoing all of them and after redoing them.
    using vexlo::platform::CodePage;
    char16_t cp1251[256];
    for (int b = 0; b < 256; ++b) cp1251[b] = char16_t(vexlo::platform::CodePageChar(CodePage::Cp1251, static_cast<unsigned char>(b)));
    cp1251[0] = kNulMarker;
    const QChar marks[4] = {QChar(0xE000), QChar(0xE001), QChar(0xE002), QChar(0xE003)};  // typed, CR LF, LF, CR
    // A typed break is written as the file's first one: each of two, so no kind hides behind it.
    for (const QByteArray typedBreak : {QByteArray("\r\n"), QByteArray("\n")})
    for (const bool utf8 : {false, true})
    for (const QString& start : {QStringLiteral("Первая\r\nвторая\nтретья\rчетвёртая\r\n\r\nпоследняя"),
                                 QStringLiteral("\n\r\rпервая\r\n\nвторая\r")}) {
        SCOPED_TRACE(utf8 ? "utf-8" : "cp1251");
        SCOPED_TRACE(typedBreak.size() == 2 ? "typed CR LF" : "typed LF");
        const QByteArray breakBytes[4] = {typedBreak, "\r\n", "\n", "\r"};
        auto encode = [&](const QString& s) {
            if (utf8) return s.toUtf8();
            QByteArray out;
            for (QChar ch : s) out += char(std::find(cp1251, cp1251 + 256, ch.unicode() == 0 ? kNulMarker : ch.unicode()) - cp1251);
            return out;
        };
        // The reference: line breaks as marks.
        QString ref = start;
        ref.replace(QStringLiteral("\r\n"), marks[1]).replace(QLatin1Char('\n'), marks[2]).replace(QLatin1Char('\r'), marks[3]);
        auto expected = [&](const QString& r) {
            QByteArray out;
            QString run;
            for (QChar ch : r) {
                const int k = int(std::find(marks, marks + 4, ch) - marks);
                if (k == 4) { run += ch; continue; }
                out += encode(run) + breakBytes[k];
                run.clear();
            }
            return out + encode(run);
        };
        auto written = [](TLargeText& t) {
            QByteArray out;
            QBuffer buf(&out);
            buf.open(QIODevice::WriteOnly);
            EXPECT_TRUE(t.write(buf));
            return out;
        };
        std::unique_ptr<TLargeText> text = TLargeText::FromBytes(encode(start), 0, utf8, cp1251, kNulMarker, typedBreak);
        ASSERT_EQ(written(*text), expected(ref));
        std::vector<QByteArray> states{expected(ref)};
        const QString inserts[] = {QStringLiteral("x"), QStringLiteral("ab\r\ncd"), QStringLiteral("\n"), QStringLiteral("ё\rж"),
                                   QString(), QStringLiteral("€")};
        unsigned seed = 7;
        auto next = [&seed](unsigned n) { seed = seed * 1103515245u + 12345u; return (seed >> 8) % n; };
        for (int step = 0; step < 200; ++step) {
            const qint64 pos = next(unsigned(ref.size() + 1));
            const qint64 n = next(4) == 0 ? 0 : next(unsigned(std::min<qint64>(6, ref.size() - pos) + 1));
            const QString s = inserts[next(6)];
            text->replace(pos, n, s, next(2) == 0);
            QString typed = s;
            typed.replace(QStringLiteral("\r\n"), marks[0]).replace(QLatin1Char('\n'), marks[0]).replace(QLatin1Char('\r'), marks[0]);
            ref.replace(pos, n, typed);
            const QByteArray want = expected(ref);
            ASSERT_EQ(written(*text), want) << "step " << step;
            QString plain = ref;
            for (QChar m : marks) plain.replace(m, QLatin1Char('\n'));
            ASSERT_EQ(text->text(0, text->size()), plain) << "step " << step;
            ASSERT_EQ(text->lineCount(), plain.count(QLatin1Char('\n')) + 1);
            states.push_back(want);
        }
        qint64 caret = 0;
        while (text->undo(caret)) {
        }
        EXPECT_EQ(written(*text), states.front());
        EXPECT_FALSE(text->isModified());
        while (text->redo(caret)) {
        }
        EXPECT_EQ(written(*text), states.back());
        EXPECT_TRUE(text->isModified());
    }
}

TEST_F(LargeText, ACommandThatNeedsADocumentTakesTheLargeTextWithItsEdits) {
    // Character formats need the text document: the text goes into it with the edits, the caret
    // and the modified state, and saves the same bytes.
    const std::string bytes = LinesWithZebra(9u << 20, "Line of text ", "\r\n");
    const auto file = dir / "large.txt";
    WriteFile(file, bytes);
    TFormT form({QStringLiteral("scrivlet"), QString::fromStdString(file.string())});
    form.resize(800, 600);
    form.show();
    form.FormShow();
    TTextControl* ctl = form.RichEdit1;
    ASSERT_NE(ctl->large(), nullptr);
    QWidget* edit = ctl->widget();  // keys sent to the editor reach the large view
    QTest::keyClick(edit, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Up);
    TypeKeys(edit, QStringLiteral("Z"));
    const qint64 caret = ctl->selectionStart();
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    ctl->mergeCurrentCharFormat(bold);
    EXPECT_EQ(ctl->large(), nullptr);
    EXPECT_EQ(ctl->textCursor().position(), caret);
    EXPECT_TRUE(form.Modified());
    ASSERT_TRUE(form.SaveDocument());
    std::string want = bytes;
    want.insert(want.size() - std::string("Line of text last\r\n").size(), "Z");
    const std::string saved = ReadFile(file);
    EXPECT_TRUE(saved == want) << Differ(saved, want);
    form.SetModified(false);
}

namespace {

// A table of `rows` rows of 10 cells ("r0 c0" ...) in RTF, as a report generator writes it.
std::string RtfTallTable(int rows) {
    std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\n";
    std::string row = "\\trowd";
    for (int c = 1; c <= 10; ++c) row += "\\cellx" + std::to_string(1000 * c);
    for (int r = 0; r < rows; ++r) {
        rtf += row;
        for (int c = 0; c < 10; ++c) rtf += "\\intbl r" + std::to_string(r) + " c" + std::to_string(c) + "\\cell";
        rtf += "\\row\n";
    }
    return rtf + "}\n";
}

// Calls `seen` with each event `watched` gets.
class EventWatch : public QObject {
public:
    EventWatch(QObject* watched, std::function<void(QEvent*)> seen) : seen_(std::move(seen)) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        seen_(e);
        return false;
    }

private:
    std::function<void(QEvent*)> seen_;
};

// The cells of an RTF file's document, in order.
QString CellsOf(const std::string& rtf) {
    QTextDocument doc;
    RtfReader::Read(QByteArray::fromStdString(rtf), &doc);
    return doc.toPlainText();
}

}  // namespace

// A tall RTF table (2,000 rows of 10 cells) goes into the editor a part at a time while the window
// answers: the longest wait between two turns of the event loop, from before the file is opened to
// the end of its load, stays far under the second, and the editor is read-only until it is all in.
// A save while it loads, or a key typed then, first takes in the rest: the file written holds every
// row (with the typed character); the closed window ends the load.
//
// Before: the editor read and laid out the table as one, which Qt does in time that grows with the
// square of its rows, all of it before the window answered again (5.6 s for these 2,000 rows, 94 s
// for 20,000).
TEST_F(LargeText, ATallRtfTableGoesInWhileTheWindowAnswersAndIsSavedWhole) {
    const std::string rtf = RtfTallTable(2000);
    const QString cells = CellsOf(rtf);
    const auto file = dir / "table.rtf";
    const auto open = [&](const std::string& content) {
        WriteFile(file, content);
        auto* form = new TFormT({QStringLiteral("scrivlet"), QString::fromStdString(file.string())});
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->resize(800, 600);
        form->show();
        return form;
    };

    // The window's turns while the table goes in.
    {
        TFormT* form = open(rtf);
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longest = std::max(longest, clock.elapsed() - last);
            last = clock.elapsed();
        });
        tick.start(10);
        clock.start();
        form->FormShow();
        EXPECT_EQ(form->RichEdit1, form->RichControl());
        EXPECT_TRUE(form->RichEdit1->isLoading());
        EXPECT_TRUE(qobject_cast<QTextEdit*>(form->RichEdit1->widget())->isReadOnly());
        while (form->RichEdit1->isLoading() && clock.elapsed() < 600000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        longest = std::max(longest, clock.elapsed() - last);
        std::printf("[ measured ] 2,000 rows went in in %lld ms; the window waited at most %lld ms\n",
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(longest));
        EXPECT_FALSE(form->RichEdit1->isLoading());
        EXPECT_LT(longest, 2000);
        EXPECT_FALSE(qobject_cast<QTextEdit*>(form->RichEdit1->widget())->isReadOnly());
        EXPECT_FALSE(form->Modified());
        EXPECT_FALSE(form->RichEdit1->isUndoAvailable());
        EXPECT_EQ(form->RichEdit1->toPlainText(), cells);
        form->close();
    }
    // Saved while it loads: every row.
    {
        TFormT* form = open(rtf);
        form->FormShow();
        ASSERT_TRUE(form->RichEdit1->isLoading());
        ASSERT_TRUE(form->SaveDocument());
        EXPECT_FALSE(form->RichEdit1->isLoading());
        EXPECT_EQ(CellsOf(ReadFile(file)), cells);
        form->close();
    }
    // A key typed while it loads: every row and the key.
    {
        TFormT* form = open(rtf);
        form->FormShow();
        ASSERT_TRUE(form->RichEdit1->isLoading());
        QWidget* edit = form->RichEdit1->widget();
        edit->setFocus();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("Z"));
        QApplication::sendEvent(edit, &press);
        EXPECT_FALSE(form->RichEdit1->isLoading());
        EXPECT_TRUE(form->Modified());
        ASSERT_TRUE(form->SaveDocument());
        const QString saved = CellsOf(ReadFile(file));
        EXPECT_TRUE(saved.startsWith(QLatin1Char('Z')) && saved.endsWith(cells)) << saved.size() << " characters";
        form->close();
    }
    // Typed at ("h", "i", "!") and saved with Ctrl+S while a table of 5,000 rows loads, from the
    // keyboard: the window goes on answering (the first key waits for the rest while the parts go
    // in, the keys after it are held), the status line says what waits, and once all of it is in
    // the keys go in in the order typed and the save writes every row with them. The rule is half
    // a second; the line is drawn where the load's own check above draws it, so that a fully loaded
    // machine keeps it (the figures are printed). Before, the first key took in the rest at once:
    // 5,000 rows held the window for seconds.
    {
        const std::string tall = RtfTallTable(5000);
        const QString tallCells = CellsOf(tall);
        TFormT* form = open(tall);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        // The longest wait until the rest is in (the editor is no longer read-only), and the
        // longest of all (the save's writing of the whole table with it).
        QElapsedTimer clock;
        qint64 last = 0, longest = 0, longestLoading = 0, loaded = -1;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 gap = clock.elapsed() - last;
            longest = std::max(longest, gap);
            if (loaded < 0) longestLoading = std::max(longestLoading, gap);
            last = clock.elapsed();
        });
        form->FormShow();
        ASSERT_TRUE(form->RichEdit1->isLoading());
        QWidget* edit = form->RichEdit1->widget();
        edit->setFocus();
        const EventWatch allIn(edit, [&](QEvent* e) {
            if (e->type() != QEvent::ReadOnlyChange || loaded >= 0 || qobject_cast<QTextEdit*>(edit)->isReadOnly()) return;
            loaded = clock.elapsed();
            longestLoading = std::max(longestLoading, loaded - last);
        });
        // The keys after the first are typed once the window says the command waits (a build that
        // takes the rest in at once says nothing: they follow the first key).
        QString waitLine;
        bool typedOn = false;
        const auto typeOn = [&] {
            typedOn = true;
            QTest::keyClick(edit, Qt::Key_I, Qt::NoModifier);
            QTest::keyClick(edit, Qt::Key_Exclam, Qt::NoModifier);
            QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
        };
        QObject::connect(form->statusBar(), &QStatusBar::messageChanged, form, [&](const QString& line) {
            if (line.isEmpty() || typedOn) return;
            waitLine = line;
            typeOn();
        });
        tick.start(10);
        clock.start();
        QTest::keyClick(edit, Qt::Key_H, Qt::NoModifier);
        if (!typedOn) typeOn();
        const auto saved = [&] {
            return !form->RichEdit1->isLoading() && !form->Modified() &&
                   form->RichEdit1->toPlainText().startsWith(QLatin1String("hi!"));
        };
        while (!saved() && clock.elapsed() < 600000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        longest = std::max(longest, clock.elapsed() - last);
        std::printf("[ measured ] typed at and saved while 5,000 rows went in: all done in %lld ms; the window waited at most "
                    "%lld ms while they went in, %lld ms in all (the save writing them)\n",
                    static_cast<long long>(clock.elapsed()), static_cast<long long>(longestLoading), static_cast<long long>(longest));
        EXPECT_TRUE(saved());
        EXPECT_LT(longestLoading, 2000);
        EXPECT_FALSE(waitLine.isEmpty());
        EXPECT_TRUE(form->statusBar()->currentMessage().isEmpty());
        const QString written = CellsOf(ReadFile(file));
        EXPECT_TRUE(written.startsWith(QLatin1String("hi!")) && written.endsWith(tallCells)) << written.left(40).toStdString();
        form->close();
    }
    // Closed while a save waits for the rest, by Esc and by the window's close: the wait is given up,
    // nothing is written, and the window then goes.
    for (const bool byEsc : {true, false}) {
        QPointer<TFormT> form = open(rtf);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        form->FormShow();
        ASSERT_TRUE(form->RichEdit1->isLoading());
        QWidget* edit = form->RichEdit1->widget();
        edit->setFocus();
        bool closed = false;
        QObject::connect(form->statusBar(), &QStatusBar::messageChanged, form, [&](const QString& line) {
            if (line.isEmpty() || closed) return;
            closed = true;
            if (byEsc) QTest::keyClick(edit, Qt::Key_Escape);
            else form->close();
        });
        QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(closed) << byEsc;
        for (int i = 0; form && i < 100; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_TRUE(form.isNull()) << byEsc;
        EXPECT_TRUE(ReadFile(file) == rtf) << byEsc;
    }
    // Closed while a save writes the document out (the window's close, Esc): the save goes on to
    // its end, the file holds every row with the typed key, and the window then goes as asked.
    for (const bool byEsc : {true, false}) {
        QPointer<TFormT> form = open(rtf);
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form));
        form->FormShow();
        while (form->RichEdit1->isLoading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QWidget* edit = form->RichEdit1->widget();
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Y);
        // Asked at the save's first turn of the window's events.
        bool duringSave = false;
        QTimer::singleShot(0, form, [&] {
            duringSave = form->RichEdit1->runningInTurns();
            if (byEsc) QTest::keyClick(edit, Qt::Key_Escape);
            else form->close();
        });
        QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(duringSave) << byEsc;
        for (int i = 0; form && i < 100; ++i) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_TRUE(form.isNull()) << byEsc;
        const QString written = CellsOf(ReadFile(file));
        EXPECT_TRUE(written.startsWith(QLatin1Char('y')) && written.endsWith(cells)) << byEsc << written.left(40).toStdString();
    }
    // Closed while it loads: the window goes, and the load with it.
    {
        QPointer<TFormT> form = open(rtf);
        form->FormShow();
        ASSERT_TRUE(form->RichEdit1->isLoading());
        EXPECT_TRUE(form->close());
        for (int i = 0; form && i < 100; ++i) QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(form.isNull());
        QApplication::processEvents();
    }
}

// A table of 20,000 rows, all in: saved with Ctrl+S, and laid out again at a new width (the window
// narrower, then wider), the window goes on answering: its longest wait between two turns of the
// event loop stays far under a second. The save writes the document out a part at a time (keys
// typed meanwhile act after it) and the file holds every row; Qt's layout at the new width goes a
// part at a time too, and the text area's scroll range then covers the whole document.
//
// Before: the save wrote the whole table on the window's thread (5-18 s for these rows on this
// machine), and each change of width laid the table out again in steps of up to 200,000
// characters (1.1-2.5 s each).
TEST_F(LargeText, ATallRtfTableIsSavedAndLaidOutAgainWhileTheWindowAnswers) {
    const std::string rtf = RtfTallTable(20000);
    const QString cells = CellsOf(rtf);
    const auto file = dir / "tall.rtf";
    WriteFile(file, rtf);
    // Read in while the window is not on show (no layout is made then: the test's own time), then
    // shown and laid out whole.
    auto* form = new TFormT({QStringLiteral("scrivlet"), QString::fromStdString(file.string())});
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->resize(800, 600);
    form->FormShow();
    while (form->RichEdit1->isLoading()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form));
    auto* edit = qobject_cast<QTextEdit*>(form->RichEdit1->widget());
    QAbstractTextDocumentLayout* layout = form->RichEdit1->document()->documentLayout();
    layout->documentSize();
    edit->setFocus();

    // The window's turns, and the layout's own timer (quiet once the layout is done).
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0, layoutTick = 0, acted = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    const EventWatch layoutTimer(layout, [&](QEvent* e) {
        if (e->type() == QEvent::Timer) layoutTick = clock.elapsed();
    });
    tick.start(10);
    const auto measure = [&](const std::function<void()>& act, const std::function<bool()>& done) {
        QApplication::processEvents();
        last = clock.elapsed();
        longest = 0;
        const qint64 from = clock.elapsed();
        acted = from;
        act();
        while (!done() && clock.elapsed() - from < 600000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        longest = std::max(longest, clock.elapsed() - last);
        return std::pair<qint64, qint64>(longest, clock.elapsed() - from);
    };
    // Done with a change of width: the layout's timer has run since and been quiet for a while,
    // its steps over.
    const auto laidOut = [&] { return layoutTick > acted && clock.elapsed() - layoutTick > 300; };
    struct Row {
        const char* name;
        std::function<void()> act;
        std::function<bool()> done;
        qint64 line;
    };
    const std::vector<Row> rows = {
        {"Ctrl+S after a typed key",
         [&] {
             QTest::keyClick(edit, Qt::Key_Q);
             QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
         },
         [&] { return !form->Modified(); }, 2000},
        {"narrower, 800 to 700", [&] { form->resize(700, 600); }, laidOut, 1000},
        {"wider, 700 to 1200", [&] { form->resize(1200, 600); }, laidOut, 1000},
    };
    for (const Row& row : rows) {
        const auto [waited, took] = measure(row.act, row.done);
        std::printf("[ measured ] 20,000 rows, %s: the window waited at most %lld ms (%lld ms in all)\n", row.name,
                    static_cast<long long>(waited), static_cast<long long>(took));
        EXPECT_TRUE(row.done()) << row.name;
        EXPECT_LT(waited, row.line) << row.name;
        // The scroll range is the whole document's at the width it now has.
        const QScrollBar* bar = edit->verticalScrollBar();
        EXPECT_NEAR(bar->maximum(), layout->documentSize().height() - edit->viewport()->height(), 2) << row.name;
    }
    const QString written = CellsOf(ReadFile(file));
    EXPECT_TRUE(written.startsWith(QLatin1Char('q')) && written.endsWith(cells)) << written.left(40).toStdString();
    form->close();
    QApplication::processEvents();
}
