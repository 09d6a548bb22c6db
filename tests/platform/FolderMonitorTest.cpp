/*
 * Checks that a monitor reports changes inside a watched folder and the loss of the folder itself.
 * The tests alter the disk, poll the monitor's descriptor with a time limit and read what is
 * queued, so a missing event fails a check instead of hanging. Leftover events must be drained
 * between steps, or they would satisfy the next one.
 */
#include "platform/FolderMonitor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

namespace {
// Waits for the descriptor, then drains it.
vp::FolderMonitor::Events WaitEvents(vp::FolderMonitor& m, int ms = 2000) {
    pollfd p{m.Fd(), POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return {};
    return m.ReadEvents();
}
}  // namespace

TEST(FolderMonitor, SeesAppendsAndEntriesAndTheFolderGoing) {
    TempDir dir;
    fs::create_directory(dir / "w");
    WriteFile(dir / "w/log.txt", "a");
    vp::FolderMonitor m;
    ASSERT_GE(m.Fd(), 0);
    ASSERT_TRUE(m.Watch((dir / "w").string()));
    EXPECT_FALSE(m.ReadEvents().changed);  // nothing yet

    // An append through a file kept open (no close): a modification event, no rename.
    int fd = open((dir / "w/log.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "b", 1), 1);
    auto ev = WaitEvents(m);
    EXPECT_TRUE(ev.changed);
    EXPECT_FALSE(ev.gone);
    close(fd);
    // Closing the file may queue another event, which must not pass for the creation of new.txt.
    m.ReadEvents();

    WriteFile(dir / "w/new.txt", "n");
    EXPECT_TRUE(WaitEvents(m).changed);
    fs::rename(dir / "w/new.txt", dir / "w/renamed.txt");
    EXPECT_TRUE(WaitEvents(m).changed);

    fs::remove_all(dir / "w");
    bool gone = false;
    // Removing the contents queues events before the folder's own, possibly in separate batches,
    // hence up to five reads.
    for (int i = 0; i < 5 && !gone; ++i) gone = WaitEvents(m).gone;
    EXPECT_TRUE(gone);
}

TEST(FolderMonitor, MovingTheFolderAwayIsGoneAndRewatchIgnoresTheOld) {
    TempDir dir;
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    vp::FolderMonitor m;
    ASSERT_TRUE(m.Watch((dir / "a").string()));
    fs::rename(dir / "a", dir / "a2");
    EXPECT_TRUE(WaitEvents(m).gone);
    ASSERT_TRUE(m.Watch((dir / "b").string()));
    WriteFile(dir / "a2/x", "x");  // the old folder is no longer watched
    pollfd p{m.Fd(), POLLIN, 0};
    // Zero means the 100 ms ran out with nothing queued.
    EXPECT_EQ(poll(&p, 1, 100), 0);
    EXPECT_FALSE(m.Watch((dir / "missing").string()));
}
