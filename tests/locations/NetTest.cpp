// The network walk over a scripted network; no real network is needed.
#include "locations/Net.h"

#include "locations/FakeNetwork.h"

#include <gtest/gtest.h>

using namespace vexlo::locations;
using vexlo::test::FakeNetwork;
using vexlo::test::Res;

TEST(Net, WalksWorkgroupsServersAndShares) {
    auto fake = std::make_unique<FakeNetwork>();
    FakeNetwork* net = fake.get();
    net->levels[""] = {Res("WORKGROUP", netdisplay::Domain), Res("OFFICE", netdisplay::Domain)};
    net->levels["WORKGROUP"] = {Res("//alpha", netdisplay::Server), Res("//beta", netdisplay::Server)};
    net->levels["//alpha"] = {Res("public", netdisplay::Share)};
    net->levels["OFFICE"] = {};
    net->readable = {"//alpha/public", "//alpha/public/docs"};
    TGetNet walk(std::move(fake));

    EXPECT_EQ(walk.GetNet("//"), 1);
    EXPECT_EQ(walk.Names, (QStringList{"WORKGROUP", "OFFICE"}));
    EXPECT_EQ(walk.GetNet("//WORKGROUP/"), 1);  // trailing "/" as without it
    EXPECT_EQ(walk.Names, (QStringList{"alpha", "beta"}));
    EXPECT_EQ(walk.GetNet("//workgroup/alpha"), 1);
    EXPECT_EQ(walk.Names, (QStringList{"public"}));
    EXPECT_EQ(walk.GetNet("//OFFICE"), 1);  // a level without entries
    EXPECT_TRUE(walk.Names.isEmpty());
    // A share named by the last two names, even with further names in front of them.
    EXPECT_EQ(walk.GetNet("//WORKGROUP/alpha/public"), 2);
    // A readable folder that is not the last two names: read as a folder.
    EXPECT_EQ(walk.GetNet("//alpha/public/docs"), 3);
}

TEST(Net, UnknownLevelListsNothingAndEmptyCacheGivesZero) {
    auto fake = std::make_unique<FakeNetwork>();
    fake->levels[""] = {Res("WORKGROUP", netdisplay::Domain)};
    fake->levels["WORKGROUP"] = {Res("//alpha", netdisplay::Server)};
    TGetNet walk(std::move(fake));
    EXPECT_EQ(walk.GetNet("//WORKGROUP"), 0);  // nothing cached yet
    walk.GetNet("//");
    EXPECT_EQ(walk.GetNet("//NOWHERE"), 1);
    EXPECT_TRUE(walk.Names.isEmpty());  // not the first cached level's entries
}

TEST(Net, LargeLevelIsListedWhole) {
    auto fake = std::make_unique<FakeNetwork>();
    for (int i = 0; i < 1234; ++i) fake->levels[""].push_back(Res(QStringLiteral("G%1").arg(i), netdisplay::Domain));
    TGetNet walk(std::move(fake));
    EXPECT_EQ(walk.GetNet("//"), 1);
    EXPECT_EQ(walk.Names.size(), 1234);
    EXPECT_EQ(walk.Names.last(), QStringLiteral("G1233"));
}

TEST(Net, RefusedLogonTriesOnceAndRemembersNothing) {
    auto fake = std::make_unique<FakeNetwork>();
    FakeNetwork* net = fake.get();
    fake->levels[""] = {Res("WORKGROUP", netdisplay::Domain)};
    fake->levels["WORKGROUP"] = {Res("//locked", netdisplay::Server)};
    fake->refuse["//locked"] = neterr::LogonFailure;
    fake->refuse["//odd"] = 1231;  // any other failure
    TGetNet walk(std::move(fake));
    walk.GetNet("//");
    walk.GetNet("//WORKGROUP");
    EXPECT_EQ(walk.GetNet("//WORKGROUP/locked"), 3);
    ASSERT_EQ(net->connections.size(), 1u);
    EXPECT_FALSE(net->connections[0].second);
}
