// The highlighting-rules window: adding rules with Enter, their kind and font, delete, OK writing
// "Style.ini" in its text form and Cancel reading it back.
#include "shell/StyleRules.h"
#include "shell/StyleRulesDialog.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace style_rules_dialog_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::TempDir;

namespace {

class StyleRulesDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEXLO_HOME", home.path().c_str(), 1);
        setenv("VEXLO_SAFE", "1", 1);
    }
    void TearDown() override {
        TForm9::FontDialog1() = nullptr;
        unsetenv("VEXLO_HOME");
    }
    static void AddMask(TForm9& d, const QString& masks) {
        d.Edit1->clear();
        QTest::keyClicks(d.Edit1, masks);
        QTest::keyClick(d.Edit1, Qt::Key_Return);  // "&Добавить" is the default button
    }
    static void Select(TForm9& d, int rule) { d.Outline1->setCurrentItem(d.Outline1->topLevelItem(rule)); }
    TempDir home;
};

TEST_F(StyleRulesDialogTest, RulesAreAddedStyledAndWrittenInTheirTextForm) {
    TForm9 d;
    d.show();
    AddMask(d, QStringLiteral("*.zip;*.rar;"));
    AddMask(d, QStringLiteral("*.txt"));
    ASSERT_EQ(d.Rules().size(), 2u);
    EXPECT_EQ(d.Rules()[0].masks, QStringLiteral("*.zip;*.rar"));  // one trailing ";" dropped
    // The first rule is an archive; the second gets a font and colour.
    Select(d, 0);
    d.RadioButton[5]->click();
    Select(d, 1);
    EXPECT_FALSE(d.RadioButton[5]->isChecked());  // the controls show the selected rule
    TForm9::FontDialog1() = [](const TStyleRule& r, QWidget*) -> std::optional<TStyleRule> {
        TStyleRule out = r;
        out.fontName = QStringLiteral("DejaVu Sans");
        out.size = 11;
        out.color = 0x0000ff;  // red as 0x00BBGGRR
        out.style = 1 | 4;
        return out;
    };
    d.Button4->click();
    Select(d, 0);
    EXPECT_TRUE(d.RadioButton[5]->isChecked());
    // Selecting a rule fills the radio buttons without writing its kind back.
    EXPECT_EQ(d.Rules()[1].kind, QString());
    d.Button1->click();
    QFile f(StyleRulesFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("*.zip;*.rar\r\n\tMS Sans Serif\r\n\t8\r\n\t0\r\n\t0\r\n\t5\r\n"
                                      "*.txt\r\n\tDejaVu Sans\r\n\t11\r\n\t255\r\n\t5\r\n\t\r\n"));
    // The rules are in force for the panels' drawing.
    ASSERT_EQ(StyleRules().size(), 2u);
    EXPECT_EQ(StyleRules()[1].fontName, QStringLiteral("DejaVu Sans"));
    EXPECT_TRUE(RuleMatches(StyleRules()[0].masks, QStringLiteral("a.ZIP")));
}

TEST_F(StyleRulesDialogTest, CancelReadsTheFileBackAndDeleteRemovesTheWholeRule) {
    {
        TForm9 d;
        d.show();
        AddMask(d, QStringLiteral("*.a"));
        AddMask(d, QStringLiteral("*.b"));
        d.Button1->click();
    }
    TForm9 d;
    ASSERT_EQ(d.Rules().size(), 2u);
    Select(d, 0);
    d.Button5->click();
    ASSERT_EQ(d.Rules().size(), 1u);
    EXPECT_EQ(d.Rules()[0].masks, QStringLiteral("*.b"));
    EXPECT_EQ(d.Outline1->topLevelItemCount(), 1);
    EXPECT_EQ(d.Outline1->topLevelItem(0)->childCount(), 5);
    // Nothing selected: the attribute and delete buttons do nothing.
    d.Outline1->clearSelection();
    d.Button5->click();
    EXPECT_EQ(d.Rules().size(), 1u);
    d.Button2->click();
    EXPECT_EQ(d.Rules().size(), 2u);  // the file still holds both
}

}  // namespace

}  // namespace
}  // namespace style_rules_dialog_test
