// The kind of a location told from its text form, by the locations layer alone.
#include "locations/Location.h"

#include <gtest/gtest.h>

namespace vl = vexlo::locations;

TEST(LocationKinds, TextFormsTellTheKindsApart) {
    struct Case {
        QString loc;
        bool fs, net, arc, ftp, sys, found;
    };
    const Case cases[] = {
        {"/", true, false, false, false, false, false},
        {"/home/u/", true, false, false, false, false, false},
        {"//", true, true, false, false, false, false},
        {"//server/share/", true, true, false, false, false, false},
        {QStringLiteral("Архив:/tmp/a.zip"), false, false, true, false, false, false},
        {QStringLiteral("Ар"), false, false, true, false, false, false},
        {QStringLiteral("Аp"), false, false, false, false, false, false},  // Latin "p": not an archive
        {"ftp://host", false, false, false, true, false, false},
        {QStringLiteral("Системные папки"), false, false, false, false, true, false},
        {QStringLiteral("СИСТЕМНЫЕ ПАПКИ\\Рабочий стол"), false, false, false, false, true, false},
        {QStringLiteral("системные папки"), false, false, false, false, true, false},
        {QStringLiteral("Системные"), false, false, false, false, false, false},
        {QStringLiteral("пф/"), false, false, false, false, false, true},
        {"", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const std::string text = c.loc.toStdString();
        EXPECT_EQ(vl::IsFileSystemPath(c.loc), c.fs) << text;
        EXPECT_EQ(vl::IsNetworkPath(c.loc), c.net) << text;
        EXPECT_EQ(vl::IsArchivePath(c.loc), c.arc) << text;
        EXPECT_EQ(vl::IsFtpPath(c.loc), c.ftp) << text;
        EXPECT_EQ(vl::IsSystemFoldersPath(c.loc), c.sys) << text;
        EXPECT_EQ(vl::IsFoundFilesPath(c.loc), c.found) << text;
    }
    EXPECT_EQ(vl::ArchiveOfPath(QStringLiteral("Архив:/tmp/a b.zip")), QStringLiteral("/tmp/a b.zip"));
    EXPECT_EQ(vl::ArchiveOfPath(QStringLiteral("/tmp/")), QStringLiteral("/tmp/"));
}
