// The tests' own X servers (tests/support/XServer): started side by side they get distinct
// displays that take clients; each one ends with its object.
#include "support/TestSupport.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

using vexlo::test::RunProgram;

namespace {

bool Answers(const std::string& display) {
    return RunProgram({"xdpyinfo"}, {}, {"DISPLAY=" + display}).exitCode == 0;
}

}  // namespace

TEST(XServer, ServersStartedTogetherGetDistinctWorkingDisplays) {
    VEXLO_REQUIRE_TOOL("Xvfb");
    VEXLO_REQUIRE_TOOL("xdpyinfo");
    // One already running while the others start.
    vexlo::test::XServer first;
    ASSERT_TRUE(first.Running()) << first.Error();
    constexpr int kServers = 6;
    std::vector<std::unique_ptr<vexlo::test::XServer>> servers(kServers);
    std::vector<std::thread> starters;
    for (int i = 0; i < kServers; ++i)
        starters.emplace_back([&servers, i] { servers[i] = std::make_unique<vexlo::test::XServer>("640x480x24"); });
    for (auto& t : starters) t.join();
    std::set<std::string> displays{first.Display()};
    for (const auto& s : servers) {
        ASSERT_TRUE(s->Running()) << s->Error();
        EXPECT_TRUE(displays.insert(s->Display()).second) << s->Display() << " given twice";
        EXPECT_TRUE(Answers(s->Display())) << s->Display();
        EXPECT_EQ(s->Env(), "DISPLAY=" + s->Display());
    }
    // A script reaches its server through the environment.
    const auto r = RunProgram({"sh", "-c", "xdpyinfo | grep -c 'dimensions: *640x480'"}, {}, {servers[0]->Env()});
    EXPECT_EQ(r.out, "1\n") << r.err;
    // Gone with its object: its display no longer answers as that server (another test running
    // beside this one may take the freed number at once, but with a screen of another size).
    const std::string gone = servers[0]->Display();
    servers[0].reset();
    EXPECT_NE(RunProgram({"sh", "-c", "xdpyinfo | grep -c 'dimensions: *640x480'"}, {}, {"DISPLAY=" + gone}).out, "1\n");
    EXPECT_TRUE(Answers(first.Display()));
}
