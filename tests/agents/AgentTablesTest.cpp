// The agents' pure parts: the layout fixer's tables, the clip ring, the hot-key texts, the picker
// in its clipboard mode (offscreen) and the one-instance lock.
#include "shell/agents/AgentSettings.h"
#include "shell/agents/ClipRing.h"
#include "shell/agents/LayoutFixer.h"
#include "shell/agents/VexloKeys.h"
#include "shell/agents/XHotKeys.h"
#include "shell/HistoryDialog.h"

#include "support/TestSupport.h"

#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace va = vexlo::agents;

namespace {

QString Rus() { return va::DefaultRusTable(); }
QString Lat() { return va::DefaultLatTable(); }

va::TClip Clip(const QString& text) { return va::TClip{text, {}, {}}; }

}  // namespace

TEST(LayoutFixer, DefaultTablesAreKeyForKey) {
    ASSERT_EQ(Rus().size(), 67);
    ASSERT_EQ(Lat().size(), 67);
    // Same key, both layouts (1-based positions): О and J at 54, Ю and > at 67, ё and ` at 34.
    EXPECT_EQ(Rus()[53], QChar(u'О'));
    EXPECT_EQ(Lat()[53], QLatin1Char('J'));
    EXPECT_EQ(Rus()[66], QChar(u'Ю'));
    EXPECT_EQ(Lat()[66], QLatin1Char('>'));
    EXPECT_EQ(Rus()[33], QChar(u'ё'));
    EXPECT_EQ(Lat()[33], QLatin1Char('`'));
    EXPECT_EQ(Lat().indexOf(QLatin1Char('.')), 31);
    EXPECT_EQ(Rus().indexOf(QLatin1Char('.')), 32);
}

TEST(LayoutFixer, ConvertsByTheFirstTableCharacter) {
    struct Case {
        const char16_t* in;
        va::Direction direction;
        const char16_t* out;
    };
    const Case cases[] = {
        {u"Ghbdtn", va::Direction::LatToRus, u"Привет"},
        {u"руддщ", va::Direction::RusToLat, u"hello"},
        {u"Hello мир", va::Direction::LatToRus, u"Руддщ мир"},
        {u"J>", va::Direction::LatToRus, u"ОЮ"},
        {u"ОЮ", va::Direction::RusToLat, u"J>"},
        // The full stop stands in both tables; the Latin position comes first.
        {u".abc", va::Direction::LatToRus, u"юфис"},
        {u"ю.", va::Direction::RusToLat, u"./"},
        {u"12 34", va::Direction::None, u"12 34"},
        {u"", va::Direction::None, u""},
        {u"Ytn? z yt [jxe", va::Direction::LatToRus, u"Нет? я не хочу"},
    };
    for (const Case& c : cases) {
        const QString in = QString::fromUtf16(c.in);
        EXPECT_EQ(va::DetectDirection(in, Rus(), Lat()), c.direction) << in.toStdString();
        EXPECT_EQ(va::TranslateLayout(in, Rus(), Lat()), QString::fromUtf16(c.out)) << in.toStdString();
    }
}

TEST(LayoutFixer, OnlyPositionsOfTheShorterTableCount) {
    // "z" sits beyond the end of the short Russian table: it is no table character at all.
    EXPECT_EQ(va::DetectDirection(QStringLiteral("z"), QStringLiteral("й"), QStringLiteral("qz")), va::Direction::None);
    EXPECT_EQ(va::TranslateLayout(QStringLiteral("zq"), QStringLiteral("й"), QStringLiteral("qz")), QString::fromUtf16(u"zй"));
}

TEST(ClipRing, FillsInOrderAndOffersNewestFirst) {
    va::TClipRing ring;
    EXPECT_EQ(ring.Index(), -1);
    EXPECT_TRUE(ring.Lines().isEmpty());
    EXPECT_TRUE(ring.OfferedSlots().empty());
    ring.Add(Clip("a"));
    ring.Add(Clip("b"));
    ring.Add(Clip("c"));
    EXPECT_EQ(ring.Index(), 2);
    EXPECT_EQ(ring.Lines(), (QStringList{"3: c", "2: b", "1: a"}));
    EXPECT_FALSE(ring.Filled(3));
    EXPECT_EQ(ring.Slot(3), nullptr);
}

TEST(ClipRing, AfterWrappingEveryFilledSlotIsOfferedAndKeepsItsDigit) {
    va::TClipRing ring;
    for (int i = 1; i <= 11; ++i) ring.Add(Clip(QStringLiteral("clip %1").arg(i)));
    EXPECT_EQ(ring.Index(), 0);  // the eleventh capture went into slot 0
    const QStringList lines = ring.Lines();
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], "1: clip 11");
    EXPECT_EQ(lines[1], "10: clip 10");
    EXPECT_EQ(lines[9], "2: clip 2");
    EXPECT_EQ(ring.OfferedSlots(), (std::vector<int>{0, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    // Ctrl+Alt+1 is slot 0, Ctrl+Alt+0 the tenth slot.
    EXPECT_EQ(ring.Slot(va::SlotOfHotKey(105))->text, "clip 11");
    EXPECT_EQ(ring.Slot(va::SlotOfHotKey(104))->text, "clip 10");
    EXPECT_EQ(ring.Slot(va::SlotOfHotKey(113))->text, "clip 9");
    EXPECT_EQ(va::SlotOfHotKey(103), -1);
    EXPECT_EQ(va::SlotOfHotKey(114), -1);
}

TEST(ClipRing, LinesShowFortyCharactersOnOneLine) {
    va::TClipRing ring;
    ring.Add(Clip(QStringLiteral("line one\nline two\tand a long tail that goes on and on")));
    const QString line = ring.Lines().value(0);
    EXPECT_EQ(line, "1: line one line two and a long tail that g");
    EXPECT_EQ(line.size(), 3 + 40);
}

TEST(ClipRing, PickerLineNumbers) {
    const std::pair<const char*, int> cases[] = {{"1: a", 0}, {"10: b: c", 9}, {"11: x", -1}, {"0: x", -1},
                                                 {"x: y", -1}, {"", -1},       {"5:no blank", -1}};
    for (const auto& [line, slot] : cases) EXPECT_EQ(va::SlotOfPickerLine(QString::fromUtf8(line)), slot) << line;
}

TEST(ClipRing, SecretsAndEmptyClipsStayOut) {
    QMimeData secret;
    secret.setText("hunter2");
    secret.setData("x-kde-passwordManagerHint", "secret");
    EXPECT_TRUE(va::IsSecretClip(&secret));
    EXPECT_FALSE(va::ClipFromMime(&secret).has_value());

    QMimeData plain;
    plain.setText("hello");
    plain.setData("x-kde-passwordManagerHint", "other");
    ASSERT_TRUE(va::ClipFromMime(&plain).has_value());
    EXPECT_EQ(va::ClipFromMime(&plain)->text, "hello");

    QMimeData empty;
    EXPECT_FALSE(va::ClipFromMime(&empty).has_value());
    EXPECT_FALSE(va::ClipFromMime(nullptr).has_value());

    // Rich text keeps its HTML and gets its text from it when no plain text is offered.
    QMimeData rich;
    rich.setHtml("<b>bold</b> words");
    auto clip = va::ClipFromMime(&rich);
    ASSERT_TRUE(clip.has_value());
    EXPECT_EQ(clip->text, "bold words");
    std::unique_ptr<QMimeData> back(va::MimeFromClip(*clip));
    EXPECT_TRUE(back->hasHtml());
    EXPECT_EQ(back->text(), "bold words");
}

TEST(ClipPicker, ListsTheRingNewestFirstAndRestoresTheChosenSlot) {
    va::ClipHistory().Clear();
    for (int i = 1; i <= 11; ++i) va::ClipHistory().Add(Clip(QStringLiteral("clip %1").arg(i)));
    std::vector<int> restored;
    va::SetRestoreClipboardSlot([&] { restored.push_back(va::ClipHistorySelected); });

    vexlo::ui::TForm7 picker(nullptr);
    picker.FillClipboard();
    EXPECT_TRUE(vexlo::ui::PickingClipboard);
    EXPECT_EQ(picker.windowTitle(), QString::fromUtf8("Буфер обмена Vexlo:"));
    EXPECT_FALSE(picker.Delete->isEnabled());
    EXPECT_EQ(picker.Ok->text(), QString::fromUtf8("Выбрать"));
    ASSERT_EQ(picker.ListBox1->count(), 10);
    EXPECT_EQ(picker.ListBox1->item(0)->text(), "1: clip 11");
    EXPECT_EQ(picker.ListBox1->item(1)->text(), "10: clip 10");
    EXPECT_EQ(picker.ListBox1->currentRow(), -1);

    // Enter with nothing chosen does nothing; Delete never removes a clip.
    picker.show();
    picker.ListBox1->setFocus();
    QTest::keyClick(picker.ListBox1, Qt::Key_Return);
    EXPECT_TRUE(restored.empty());
    picker.ListBox1->setCurrentRow(1);
    picker.DeleteClick();
    EXPECT_EQ(picker.ListBox1->count(), 10);

    // Down to "9: clip 9", up again to "10: clip 10", Enter.
    QTest::keyClick(picker.ListBox1, Qt::Key_Down);
    QTest::keyClick(picker.ListBox1, Qt::Key_Up);
    QTest::keyClick(picker.ListBox1, Qt::Key_Return);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0], 9);  // the tenth slot
    EXPECT_FALSE(picker.isVisible());
    va::SetRestoreClipboardSlot({});
    va::ClipHistory().Clear();
}

TEST(HotKeyText, ShortcutsBecomeXKeysAndModifiers) {
    struct Case {
        const char* text;
        std::uint32_t keysym;
        std::uint16_t modifiers;
    };
    const Case cases[] = {
        {"Ctrl+Alt+N", 'n', va::kModControl | va::kModAlt},
        {"Ctrl+Alt+M", 'm', va::kModControl | va::kModAlt},
        {"Ctrl+B", 'b', va::kModControl},
        {"Shift+F12", 0xffc9, va::kModShift},
        {"Ctrl+Shift+Space", 0x20, va::kModControl | va::kModShift},
        {"Alt+5", '5', va::kModAlt},
        {"Meta+Insert", 0xff63, va::kModSuper},
        {"", 0, 0},
        {"Ctrl+Nonsense", 0, 0},
    };
    for (const Case& c : cases) {
        const va::TKeyChord chord = va::ChordFromShortcut(QString::fromUtf8(c.text));
        EXPECT_EQ(chord.keysym, c.keysym) << c.text;
        EXPECT_EQ(chord.modifiers, c.modifiers) << c.text;
    }
    // The defaults never take the main window's own Ctrl+N and Ctrl+M.
    EXPECT_STREQ(va::kDefaultRunHotKey, "Ctrl+Alt+N");
    EXPECT_STREQ(va::kDefaultClipHotKey, "Ctrl+Alt+M");
    EXPECT_TRUE(va::X11Session("xcb"));
    EXPECT_FALSE(va::X11Session("wayland"));
    EXPECT_FALSE(va::X11Session("offscreen"));
}

TEST(AgentLock, OneHolderPerModeAndDisplay) {
    vexlo::test::TempDir dir;
    qputenv("XDG_RUNTIME_DIR", QByteArray(dir.path().c_str()));
    const QString path = va::AgentLockPath("clipbrd", ":63");
    EXPECT_EQ(path, QString::fromStdString((dir.path() / "vexlo-agent-clipbrd-_63.lock").string()));
    EXPECT_NE(path, va::AgentLockPath("clipbrd", ":64"));
    EXPECT_NE(path, va::AgentLockPath("lang", ":63"));
    const int first = va::TakeAgentLock(path);
    ASSERT_GE(first, 0);
    EXPECT_EQ(va::TakeAgentLock(path), -1);
    close(first);
    const int again = va::TakeAgentLock(path);
    EXPECT_GE(again, 0);
    close(again);
    qunsetenv("XDG_RUNTIME_DIR");
}
