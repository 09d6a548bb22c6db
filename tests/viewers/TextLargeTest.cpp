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

#include <string>

#include "platform/CodePages.h"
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
