#include "locations/ShellFolders.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSet>

#include <stdexcept>

#include "support/TestSupport.h"

using namespace vexlo::locations;
using vexlo::test::TempDir;

namespace {

QStringList Names(const TSF& sf) {
    QStringList out;
    for (const TShellFolder& f : sf.Folders) out << f.Name;
    return out;
}

struct EnvScope {
    QByteArray name, old;
    bool had;
    EnvScope(const char* n, const QByteArray& value) : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        qputenv(n, value);
    }
    ~EnvScope() {
        if (had) qputenv(name.constData(), old);
        else qunsetenv(name.constData());
    }
};

}  // namespace

TEST(ShellFolders, RootListsTheLinuxNamespaceAndGoUpStaysThere) {
    TSF sf;
    sf.SetRoot(QStringLiteral("rfdesktop"));
    const QStringList names = Names(sf);
    for (const char* n : {"Домашняя папка", "Недавние файлы", "Корзина", "Диски", "Сеть"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(n))) << n;
    const auto net = std::find_if(sf.Folders.begin(), sf.Folders.end(), [](const TShellFolder& f) { return f.Name == "Сеть"; });
    EXPECT_EQ(net->PathName, QStringLiteral("//"));
    sf.GoUp();
    EXPECT_EQ(Names(sf), names);
    EXPECT_EQ(sf.CurrentPath(), QString());
}

TEST(ShellFolders, PathRootListsTheFolderAndFileChildrenAreNotEntered) {
    TempDir dir;
    vexlo::test::WriteFile(dir / "a.txt", "x");
    std::filesystem::create_directory(dir / "sub");
    TSF sf;
    sf.SetRoot(QString::fromStdString(dir.path().string()));
    QStringList names = Names(sf);
    names.sort();
    EXPECT_EQ(names, (QStringList{"a.txt", "sub"}));
    const int file = int(Names(sf).indexOf("a.txt"));
    sf.OpenFolderItem(file);
    EXPECT_EQ(sf.CurrentPath(), QString::fromStdString(dir.path().string()));
    sf.OpenFolderItem(int(Names(sf).indexOf("sub")));
    EXPECT_TRUE(sf.Folders.empty());
    EXPECT_TRUE(sf.CurrentPath().endsWith("/sub"));
}

TEST(ShellFolders, UnknownRootThrowsAndKeepsState) {
    TSF sf;
    sf.SetRoot(QStringLiteral("rfDesktop"));
    EXPECT_THROW(sf.SetRoot(QStringLiteral("rfNoSuchThing")), std::runtime_error);
    EXPECT_EQ(sf.Root, QStringLiteral("rfDesktop"));
    EXPECT_EQ(sf.CurrentPath(), QString());
}

TEST(ShellFolders, ColumnKinds) {
    TSF sf;
    sf.Columns = {QStringLiteral("Размер"), QStringLiteral("Изменен"), QStringLiteral("Тип"), QStringLiteral("Тип файла"),
                  QStringLiteral("Date deleted"), QStringLiteral("Комментарий")};
    const int expected[] = {1, 2, 3, 0, 2, 4};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(sf.ColumnKind(i), expected[i]) << i;
    EXPECT_EQ(sf.ColumnKind(17), 0);
}

// The Trash folder lists what trash-put put there, as trash-list reports it.
TEST(ShellFolders, TrashListingEqualsTrashList) {
    VEXLO_REQUIRE_TOOL("trash-put");
    VEXLO_REQUIRE_TOOL("trash-list");
    TempDir data, files;
    const std::string env = "XDG_DATA_HOME=" + data.path().string();
    EnvScope scope("XDG_DATA_HOME", QByteArray::fromStdString(data.path().string()));
    // Fixtures: two files of the same name from different folders, a folder and a name with a blank.
    std::filesystem::create_directories(files / "one");
    std::filesystem::create_directories(files / "two");
    std::filesystem::create_directories(files / "dir/inner");
    vexlo::test::WriteFile(files / "one/same.txt", "1");
    vexlo::test::WriteFile(files / "two/same.txt", "22");
    vexlo::test::WriteFile(files / "with blank.doc", "333");
    for (const char* p : {"one/same.txt", "two/same.txt", "dir", "with blank.doc"}) {
        auto r = vexlo::test::RunProgram({"trash-put", (files / p).string()}, {}, {env});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const auto listed = vexlo::test::RunProgram({"trash-list"}, {}, {env});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    QSet<QString> expected;
    for (const QString& line : QString::fromStdString(listed.out).split('\n', Qt::SkipEmptyParts))
        if (line.contains(QString::fromStdString(files.path().string()))) expected.insert(line);

    TSF sf;
    sf.SetRoot(QStringLiteral("rfRecycleBin"));
    ASSERT_EQ(sf.Columns.value(1), QStringLiteral("Исходное место"));
    QSet<QString> ours;
    QSet<QString> captions;
    for (const TShellFolder& f : sf.Folders) {
        if (!f.Details.value(1).startsWith(QString::fromStdString(files.path().string()))) continue;
        ours.insert(f.Details.value(2) + ' ' + f.Details.value(1));
        captions.insert(f.Name);
    }
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(expected.size(), 4);
    EXPECT_EQ(captions.size(), 4);  // same-named files stay apart
    EXPECT_EQ(sf.ColumnKind(2), 2);
}
