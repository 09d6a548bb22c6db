// Location values: parsing and printing every kind, parent and child on the bytes, the lossless
// text form of names that are not UTF-8, and the table of location sources.
#include "locations/Location.h"
#include "locations/LocationSource.h"
#include "locations/Net.h"

#include "locations/FakeNetwork.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace vexlo::locations;

namespace vexlo::locations {
void PrintTo(const Location& at, std::ostream* os) {
    *os << int(at.Kind()) << ":" << at.Path().toHex().toStdString() << " inner " << at.Inner().toStdString();
}
}  // namespace vexlo::locations

namespace {

const QByteArray kLatin1Name("d\xE9", 2);  // "dé" in Latin-1/CP1251 bytes: not UTF-8

TEST(Location, ParsesAndPrintsEveryKind) {
    struct Case {
        QString text;
        LocationKind kind;
        QByteArray path;
    };
    const Case cases[] = {
        {"/", LocationKind::FileSystem, "/"},
        {"/home/user/", LocationKind::FileSystem, "/home/user/"},
        {"//", LocationKind::Network, "//"},
        {"//server/", LocationKind::Network, "//server/"},
        {"//server/share/", LocationKind::Network, "//server/share/"},
        {QStringLiteral("Архив:/tmp/a b.zip"), LocationKind::Archive, "/tmp/a b.zip"},
        {"ftp://host", LocationKind::Ftp, "ftp://host"},
        {QStringLiteral("Системные папки"), LocationKind::SystemFolders, QStringLiteral("Системные папки").toUtf8()},
        {QStringLiteral("системные папки\\Корзина"), LocationKind::SystemFolders,
         QStringLiteral("системные папки\\Корзина").toUtf8()},
        {QStringLiteral("пф/"), LocationKind::FoundFiles, QStringLiteral("пф/").toUtf8()},
    };
    for (const Case& c : cases) {
        const Location at = Location::Parse(c.text);
        EXPECT_TRUE(at.Valid()) << c.text.toStdString();
        EXPECT_EQ(at.Kind(), c.kind) << c.text.toStdString();
        EXPECT_EQ(at.Path(), c.path) << c.text.toStdString();
        EXPECT_EQ(at.ToString(), c.text) << c.text.toStdString();
    }
    for (const QString& text : {QString(), QStringLiteral("relative/dir"), QStringLiteral("пф")}) {
        const Location at = Location::Parse(text);
        EXPECT_FALSE(at.Valid()) << text.toStdString();
        EXPECT_FALSE(at.IsFileSystem() || at.IsNetwork() || at.IsArchive() || at.IsFtp() || at.IsSystemFolders() ||
                     at.IsFoundFiles())
            << text.toStdString();
    }
}

TEST(Location, InnerFolderIsKeptBesideArchiveAndFtpLocations) {
    const Location a = Location::Parse(QStringLiteral("Архив:/tmp/a.zip"), "/docs/");
    EXPECT_EQ(a.Inner(), "/docs/");
    EXPECT_FALSE(a.AtInnerRoot());
    EXPECT_EQ(a.Child("sub").Inner(), "/docs/sub/");
    EXPECT_EQ(a.Parent(), Location(LocationKind::Archive, "/tmp/a.zip", "/"));
    // At the archive's root the parent is the folder holding it; the focused row is the archive.
    const Location root = a.Parent();
    EXPECT_EQ(root.LastName(), "a.zip");
    EXPECT_EQ(root.Parent(), Location::FileSystem("/tmp/"));
    const Location f = Location::Parse("ftp://host", "/pub/");
    EXPECT_EQ(f.Parent().Inner(), "/");
    EXPECT_FALSE(f.Parent().Parent().Valid());
}

TEST(Location, ParentAndChildWorkOnTheBytes) {
    struct Case {
        Location at;
        Location parent;
        QByteArray lastName;
    };
    const Case cases[] = {
        {Location::FileSystem("/a/b/"), Location::FileSystem("/a/"), "b"},
        {Location::FileSystem("/a/"), Location::FileSystem("/"), "a"},
        {Location::FileSystem("/"), Location(), ""},
        {Location::FileSystem("/x/" + kLatin1Name + "/"), Location::FileSystem("/x/"), kLatin1Name},
        {Location(LocationKind::Network, "//server/"), Location(LocationKind::Network, "//"), "server"},
        {Location(LocationKind::Network, "//server/share/"), Location(LocationKind::Network, "//server/"), "share"},
        {Location(LocationKind::Network, "//"), Location(), ""},
        {Location::Parse(QStringLiteral("Системные папки\\Корзина")), Location::Parse(QStringLiteral("Системные папки")),
         QStringLiteral("Корзина").toUtf8()},
        {Location::Parse(QStringLiteral("Системные папки")), Location(), ""},
        {Location::Parse(QStringLiteral("пф/")), Location(), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.at.Parent(), c.parent) << c.at.ToString().toStdString();
        EXPECT_EQ(c.at.LastName(), c.lastName) << c.at.ToString().toStdString();
    }
    EXPECT_EQ(Location::FileSystem("/x").Child(kLatin1Name).Path(), "/x/" + kLatin1Name + "/");
    EXPECT_EQ(Location::FileSystem("/x/").Child(kLatin1Name).Parent(), Location::FileSystem("/x/"));
    // Found files carry full paths: entering one goes to that folder.
    EXPECT_EQ(Location::Parse(QStringLiteral("пф/")).Child("/data/hit"), Location::FileSystem("/data/hit/"));
    EXPECT_EQ(Location(LocationKind::Network, "//alpha/public/docs/").NetworkShare(),
              Location(LocationKind::Network, "//alpha/public/"));
    EXPECT_EQ(Location(LocationKind::Network, "//WORKGROUP/").NetworkShare(), Location(LocationKind::Network, "//"));
}

TEST(Location, TextFormCarriesAnyBytesAndShowsThemAsCp1251) {
    const QByteArray samples[] = {
        "plain", QStringLiteral("Документы").toUtf8(), kLatin1Name, QByteArray("\xFF\xFE\x80", 3),
        QByteArray("a\xC3", 2),              // a cut UTF-8 sequence
        QByteArray("\xED\xA0\x80", 3),       // an encoded surrogate is not UTF-8
        QByteArray("\xC0\xAF", 2),           // an overlong "/"
        QStringLiteral("emoji \U0001F600").toUtf8(),
    };
    for (const QByteArray& bytes : samples) {
        const QString text = PathText(bytes);
        EXPECT_EQ(PathBytes(text), bytes) << bytes.toHex().toStdString();
    }
    EXPECT_EQ(PathText("/home/"), QStringLiteral("/home/"));
    EXPECT_EQ(PathText(QStringLiteral("Документы").toUtf8()), QStringLiteral("Документы"));
    const Location at = Location::Parse(PathText("/x/" + kLatin1Name + "/"));
    EXPECT_EQ(at.Path(), "/x/" + kLatin1Name + "/");
    EXPECT_EQ(at.DisplayText(), QStringLiteral("/x/dй/"));  // CP1251 0xE9 is "й"
}

TEST(LocationSources, TableHasARowPerKind) {
    LocationSources sources;
    for (LocationKind k : {LocationKind::FileSystem, LocationKind::Network, LocationKind::SystemFolders,
                           LocationKind::FoundFiles, LocationKind::Archive, LocationKind::Ftp}) {
        ASSERT_NE(sources.For(k), nullptr);
        EXPECT_EQ(sources.For(k)->Kind(), k);
    }
    const Location ftp = Location::Parse(QStringLiteral("ftp://example.org"), QStringLiteral("/"));
    EXPECT_TRUE(sources.For(ftp)->Capabilities(ftp) & CanCopyTo);
    EXPECT_FALSE(sources.For(ftp)->Capabilities(ftp) & CanMonitor);
    const Location folder = Location::FileSystem("/tmp/");
    EXPECT_TRUE(sources.For(folder)->Capabilities(folder) & CanDelete);
    EXPECT_TRUE(sources.For(folder)->Capabilities(folder) & CanMonitor);
    const Location net = Location(LocationKind::Network, "//");
    EXPECT_FALSE(sources.For(net)->Capabilities(net) & CanMonitor);
}

TEST(LocationSources, FileSystemListsNameBytesAndFailsWithErrno) {
    vexlo::test::TempDir dir;
    const QByteArray root = QByteArray::fromStdString(dir.path().string()) + '/';
    fs::create_directory(fs::path((root + kLatin1Name).toStdString()));
    vexlo::test::WriteFile(dir.path() / "file.txt", "12345");
    fs::create_directory(dir.path() / "Users");
    LocationSources sources;
    LocationSource* fsSource = sources.For(LocationKind::FileSystem);
    LocationListing l = fsSource->List(Location::FileSystem(root), {});
    EXPECT_EQ(l.result, 1);
    EXPECT_TRUE(l.hasParent);
    ASSERT_EQ(l.files.size(), 1u);
    EXPECT_EQ(l.files[0].size, 5);
    ASSERT_EQ(l.folders.size(), 2u);
    const LocationEntry& odd = l.folders[0].nameBytes == kLatin1Name ? l.folders[0] : l.folders[1];
    EXPECT_EQ(odd.nameBytes, kLatin1Name);
    EXPECT_EQ(odd.Name(), QStringLiteral("dй"));
    EXPECT_EQ(fsSource->LocalPath(Location::FileSystem(root), kLatin1Name), root + kLatin1Name);
    EXPECT_EQ(fsSource->MakeLocalCopy(Location::FileSystem(root), "file.txt", "/nowhere/", 0), root + "file.txt");
    EXPECT_EQ(sources.For(LocationKind::FoundFiles)->MakeLocalCopy(Location::Parse(FoundFilesLocation()), root + "file.txt", "/x/", 0),
              root + "file.txt");
    // The hidden-system-folders option leaves out those names exactly.
    l = fsSource->List(Location::FileSystem(root), {true});
    EXPECT_EQ(l.folders.size(), 1u);
    l = fsSource->List(Location::FileSystem(root + "missing/"), {});
    EXPECT_EQ(l.result, -ENOENT);
    EXPECT_FALSE(l.ok());
}

TEST(LocationSources, NetworkLevelThatIsAShareMovesToIt) {
    SetNetEnumeratorFactory(vexlo::test::AlphaPublicNetwork);
    LocationSources sources;
    SetNetEnumeratorFactory({});
    LocationSource* net = sources.For(LocationKind::Network);
    LocationListing l = net->List(Location(LocationKind::Network, "//"), {});
    EXPECT_EQ(l.result, 1);
    EXPECT_FALSE(l.hasParent);
    ASSERT_EQ(l.folders.size(), 1u);
    EXPECT_EQ(l.folders[0].Name(), QStringLiteral("WORKGROUP"));
    net->List(Location(LocationKind::Network, "//WORKGROUP/"), {});
    net->List(Location(LocationKind::Network, "//WORKGROUP/alpha/"), {});
    l = net->List(Location(LocationKind::Network, "//WORKGROUP/alpha/public/"), {});
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.movedTo, Location(LocationKind::Network, "//alpha/public/"));
    EXPECT_EQ(l.movedFrom, QStringLiteral("//WORKGROUP/"));
    ASSERT_EQ(l.files.size(), 1u);
    EXPECT_EQ(l.files[0].size, 42);
    // An unreadable level falls back to the neighbourhood's top.
    EXPECT_EQ(net->Fallback(Location(LocationKind::Network, "//nowhere/")), Location(LocationKind::Network, "//"));
}

}  // namespace
