// The libsmbclient enumerator without a network: a server that is not there answers quickly with
// nothing, and the walk reports "nothing listed" rather than hanging or crashing.
#include "locations/Net.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace vexlo::locations;

TEST(SmbEnumerator, AbsentServerListsNothingQuickly) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<NetEnumerator> smb = MakeSmbEnumerator();
    EXPECT_FALSE(smb->CanReadFolder(QStringLiteral("//127.0.0.1/share")));
    std::vector<NetFolderEntry> entries;
    EXPECT_NE(smb->ListFolder(QStringLiteral("//127.0.0.1/share/"), entries), 0);
    EXPECT_TRUE(entries.empty());
    TGetNet walk(MakeSmbEnumerator());
    EXPECT_EQ(walk.GetNet(QStringLiteral("//127.0.0.1/share")), 0);  // not a readable share, nothing cached
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Samba is opened on demand: the program itself does not link it (so ordinary starts stay quick),
// yet the enumerator finds it when the network neighbourhood is entered.
TEST(SmbEnumerator, LoadedOnDemandNotLinked) {
    VEXLO_REQUIRE_TOOL("ldd");
    const vexlo::test::RunResult ldd = vexlo::test::RunProgram({"ldd", vexlo::test::VexloBinary().string()});
    ASSERT_EQ(ldd.exitCode, 0) << ldd.err;
    EXPECT_EQ(ldd.out.find("libsmbclient"), std::string::npos) << ldd.out;
    EXPECT_TRUE(SmbClientAvailable());
}
