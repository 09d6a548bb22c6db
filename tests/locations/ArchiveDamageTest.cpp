// The archive location on a damaged ZIP: the entries that can be read are listed, and the listing
// says that the archive is damaged (once, when the archive is read, not on every move inside it).
#include "locations/ArchiveSource.h"
#include "locations/LocationSource.h"

#include "support/IoFaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace fs = std::filesystem;
using namespace vexlo::locations;
using vexlo::test::TempDir;

namespace {

std::set<QString> Names(const LocationListing& l) {
    std::set<QString> s;
    for (const LocationEntry& e : l.files) s.insert(e.Name());
    for (const LocationEntry& e : l.folders) s.insert(e.Name() + QLatin1Char('/'));
    return s;
}

TEST(ArchiveLocation, DamagedZipIsListedAsFarAsItGoesAndSaysSo) {
    VEXLO_REQUIRE_TOOL("zip");
    TempDir t;
    fs::create_directories(t / "src" / "sub");
    for (const char* f : {"a.bin", "b.bin", "sub/c.bin", "sub/d.bin"})
        vexlo::test::WriteFile(t / "src" / f, std::string(3000, f[0]));
    ASSERT_EQ(vexlo::test::Shell("zip -q -0 -r ../whole.zip a.bin b.bin sub", (t / "src").string()).exitCode, 0);
    const std::string whole = vexlo::test::ReadFile(t / "whole.zip");
    // Cut inside the data of the third file entry: two entries remain.
    const size_t third = whole.find("sub/c.bin");
    ASSERT_NE(third, std::string::npos);
    vexlo::test::WriteFile(t / "cut.zip", whole.substr(0, third + 100));

    const std::unique_ptr<LocationSource> source = MakeArchiveSource();
    const auto at = [&](const char* file, const char* inner) {
        return Location(LocationKind::Archive, QByteArray::fromStdString((t / file).string()), inner);
    };
    LocationListing cut = source->List(at("cut.zip", "/"), {});
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(Names(cut), (std::set<QString>{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("sub/")}));
    EXPECT_TRUE(cut.warning.startsWith(QStringLiteral("Архив повреждён"))) << cut.warning.toStdString();
    // Inside the same archive, unchanged: no second message.
    EXPECT_TRUE(source->List(at("cut.zip", "/sub/"), {}).warning.isEmpty());

    LocationListing ok = source->List(at("whole.zip", "/"), {});
    ASSERT_TRUE(ok.ok());
    EXPECT_TRUE(ok.warning.isEmpty()) << ok.warning.toStdString();
    // The directory cut away, every entry still there: damaged all the same.
    vexlo::test::WriteFile(t / "nodir.zip", whole.substr(0, whole.find(std::string("PK\x01\x02", 4))));
    LocationListing nodir = source->List(at("nodir.zip", "/"), {});
    ASSERT_TRUE(nodir.ok());
    EXPECT_EQ(Names(nodir), (std::set<QString>{QStringLiteral("a.bin"), QStringLiteral("b.bin"), QStringLiteral("sub/")}));
    EXPECT_FALSE(nodir.warning.isEmpty());
}

}  // namespace

// A bad block in a tar's headers (made at test time): the panel shows the entries read before it
// and says that the listing is not the whole archive, naming it and the system's reason (before:
// the part before the block was shown as the whole archive, without a word).
TEST(ArchiveLocation, ATarWithABadBlockIsListedInPartAndSaysSo) {
    VEXLO_REQUIRE_TOOL("tar");
    TempDir t;
    for (int d = 0; d < 10; ++d)
        for (int f = 0; f < 20; ++f)
            fs::create_directories(t / "src" / ("dir" + std::to_string(d))), vexlo::test::WriteFile(t / "src" / ("dir" + std::to_string(d)) / ("f" + std::to_string(f)), "x");
    ASSERT_EQ(vexlo::test::Shell("tar cf ../a.tar .", (t / "src").string()).exitCode, 0);
    const fs::path tar = t / "a.tar";
    vexlo::test::ScopedIoFaults faults;
    vexlo::test::FailReads(tar, 1024 * 100, 1024 * 100 + 512);
    std::vector<ArchiveEntry> entries;
    QString error, damage;
    EXPECT_TRUE(ListArchive(QByteArray::fromStdString(tar.string()), entries, &error, &damage));
    EXPECT_GT(entries.size(), 10u);
    EXPECT_LT(entries.size(), 200u);
    EXPECT_TRUE(damage.startsWith(QStringLiteral("Архив %1 не удалось прочитать полностью: показаны только записи, прочитанные до ошибки.")
                                      .arg(QString::fromStdString(tar.string()))))
        << damage.toStdString();
    EXPECT_TRUE(damage.contains(QStringLiteral("102400"))) << damage.toStdString();
}
