// The about box from "&Помощь" → "&О...": the program's picture, the title, the credit line in the
// interface language, the memory line and the web address as a link; a click on the link opens
// the address (recorded in safe mode).
#include "kit/Language.h"
#include "shell/About.h"
#include "shell/DesktopCommands.h"
#include "shell/VexloM.h"
#include "shell/VexloMenus.h"
#include "support/TestSupport.h"
#include "WindowHome.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace about_box_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::ReadFile;

namespace {

class AboutBox : public WindowHome {};

}  // namespace

TEST_F(AboutBox, HelpMenuShowsPictureTitleMemoryAndTheLinkWhichOpensTheAddress) {
    TForm1 form;
    ShowWindow(form);
    bool seen = false;
    // The box is modal: it is looked at from inside its own loop, then closed with its button.
    QTimer::singleShot(0, &form, [&] {
        auto* box = dynamic_cast<TAboutBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen = true;
        EXPECT_EQ(box->windowTitle(), QStringLiteral("О..."));
        ASSERT_NE(box->Image1, nullptr);
        EXPECT_FALSE(box->Image1->pixmap().isNull());
        EXPECT_TRUE(box->Image1->hasScaledContents());
        EXPECT_TRUE(box->Image1->isVisible());
        EXPECT_EQ(box->ProductName->text(), QStringLiteral("Vexlo Professional"));
        EXPECT_TRUE(box->MemLabel->text().startsWith(QStringLiteral("Программа занимает места в памяти: ")));
        EXPECT_EQ(box->Credit->text(), QStringLiteral("Двухпанельный файловый менеджер со своим архиватором"));
        EXPECT_EQ(box->Label1->text(), SWebAddress);
        EXPECT_TRUE(box->Label1->font().underline());
        EXPECT_EQ(box->Label1->font().pixelSize(), 13);
        EXPECT_EQ(box->Label1->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(box->Label1->palette().color(QPalette::WindowText), QColor(Qt::blue));
        EXPECT_TRUE(box->GroupBox1->isAncestorOf(box->Image1));
        EXPECT_TRUE(box->GroupBox1->isAncestorOf(box->Label1));
        QTest::mouseClick(box->Label1, Qt::LeftButton);
        EXPECT_EQ(box->Label1->palette().color(QPalette::WindowText), QColor(Qt::blue)) << "blue again after the flash";
        // The click leaves the keys with the button: Enter closes the box.
        QWidget* keys = QApplication::focusWidget();
        ASSERT_NE(keys, nullptr);
        EXPECT_EQ(keys, box->OkButton);
        QTest::keyClick(keys, Qt::Key_Return);
        EXPECT_FALSE(box->isVisible());
        if (box->isVisible()) box->reject();
    });
    MenuAction(form, QStringLiteral("About"))->trigger();
    EXPECT_TRUE(seen);
    EXPECT_NE(ReadFile(home / "safe.log").find("OpenUrl\t" + SWebAddress.toStdString() + "\n"), std::string::npos)
        << ReadFile(home / "safe.log");
}

TEST_F(AboutBox, SpeaksEnglish) {
    ASSERT_TRUE(LoadLanguageModule(QString::fromStdString((vexlo::test::SourceDir() / "shell/English.lng").string())));
    EnglishUI = 1;
    {
        TAboutBox box;
        box.show();
        TranslateWidgetTree(&box);
        EXPECT_EQ(box.Credit->text(), QStringLiteral("A two-panel file manager with its own archiver"));
        const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
        for (QLabel* l : box.findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains(cyrillic)) << l->text().toStdString();
        EXPECT_FALSE(box.windowTitle().contains(cyrillic)) << box.windowTitle().toStdString();
        EXPECT_FALSE(box.OkButton->text().contains(cyrillic));
        // Space on the link (it takes the focus with Tab) opens it as a click does.
        box.Label1->setFocus(Qt::TabFocusReason);
        QTest::keyClick(box.Label1, Qt::Key_Space);
    }
    EnglishUI = 0;
    UnloadLanguageModule();
    EXPECT_NE(ReadFile(home / "safe.log").find("OpenUrl\t" + SWebAddress.toStdString() + "\n"), std::string::npos);
}

}  // namespace
}  // namespace about_box_test
