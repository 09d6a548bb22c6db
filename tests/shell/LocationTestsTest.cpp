// The location tests the rest of the program calls on a location's text (IsFileSystemPath and
// the others) answer as before, now through the locations layer.
#include "shell/VexloM.h"

#include <gtest/gtest.h>

namespace location_tests_test {
namespace {

using namespace vexlo::ui;

namespace {

TEST(LocationTests, ThinFunctionsTellTheKindsApart) {
    struct Case {
        QString text;
        bool fileSystem, archive, ftp, systemFolders;
    };
    const Case cases[] = {
        {"/", true, false, false, false},
        {"/home/user/", true, false, false, false},
        {"//", true, false, false, false},  // the network neighbourhood starts with "/" too
        {"//server/share/", true, false, false, false},
        {QStringLiteral("Архив:/tmp/a.zip"), false, true, false, false},
        {"ftp://host", false, false, true, false},
        {QStringLiteral("Системные папки\\Корзина"), false, false, false, true},
        {QStringLiteral("СИСТЕМНЫЕ ПАПКИ"), false, false, false, true},  // compared without regard to case
        {QStringLiteral("пф/"), false, false, false, false},
        {"", false, false, false, false},
        {"relative", false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsFileSystemPath(c.text), c.fileSystem) << c.text.toStdString();
        EXPECT_EQ(IsArchivePath(c.text), c.archive) << c.text.toStdString();
        EXPECT_EQ(IsFtpPath(c.text), c.ftp) << c.text.toStdString();
        EXPECT_EQ(IsSystemFoldersPath(c.text), c.systemFolders) << c.text.toStdString();
    }
    EXPECT_EQ(ArchiveOfPath(QStringLiteral("Архив:/tmp/a b.zip")), QStringLiteral("/tmp/a b.zip"));
    EXPECT_EQ(ArchiveOfPath(QStringLiteral("/tmp/")), QStringLiteral("/tmp/"));
}

// Without a main window the panel names still answer (a detached state), and assigning one name
// to another copies the value, never the name.
TEST(LocationTests, StateNamesReadAndAssignTheOwnedValues) {
    ASSERT_EQ(Form1, nullptr);
    LeftPath = QStringLiteral("/a/");
    RightPath = LeftPath;
    RightPath = QStringLiteral("/b/");
    EXPECT_EQ(LeftPath, QStringLiteral("/a/"));
    EXPECT_EQ(PanelPath(2), QStringLiteral("/b/"));
    EXPECT_EQ(PanelLocation(1), Location::FileSystem("/a/"));
    ActivePanel = apRight;
    EXPECT_EQ(ActivePanel == apRight ? 2 : 1, 2);
    ActivePanel = apLeft;
    LeftPath = QString();
    RightPath = QString();
}

}  // namespace

}  // namespace
}  // namespace location_tests_test
