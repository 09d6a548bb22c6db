// A named pipe made at test time that counts who opens it, and never lets an open hang: a writer
// thread waits in open() for readers, so a blocking open by the code under test returns at once
// (and is counted) instead of waiting for ever. Opens() ends the watch and says how many opens
// came from outside.
#pragma once

#include "IoFaults.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

namespace vexlo::test {

class FifoWatch {
public:
    explicit FifoWatch(const std::filesystem::path& path) : path_(path) {
        made_ = ::mkfifo(path.c_str(), 0644) == 0;
        if (made_) writer_ = std::thread([this] { Serve(); });
    }
    ~FifoWatch() { Opens(); }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool Made() const { return made_; }
    // Ends the watch: the opens for reading by others since it began.
    int Opens() {
        if (writer_.joinable()) {
            released_ = true;
            // A reader of our own lets the writer's pending open return.
            const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            writer_.join();
            if (fd >= 0) ::close(fd);
        }
        return opens_;
    }

private:
    void Serve() {
        while (!released_) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
            if (!released_) ++opens_;
            if (fd >= 0) ::close(fd);
            else if (errno != EINTR) break;
        }
    }
    std::filesystem::path path_;
    bool made_ = false;
    std::atomic<bool> released_{false};
    std::atomic<int> opens_{0};
    std::thread writer_;
};

// For a pipe that takes a file's place at some moment (support/IoFaults' SwapAtOpen): while it
// lives, any reader of the pipe at `path` that waits there for a writer gets one that closes at
// once (the reader then sees the end of the data), so code that would wait for ever returns.
// Found() counts the readers it found: none for code that never opens a pipe.
class PipeReleaser {
public:
    explicit PipeReleaser(std::filesystem::path path) : path_(std::move(path)), thread_([this] { Run(); }) {}
    ~PipeReleaser() { Stop(); }
    PipeReleaser(const PipeReleaser&) = delete;
    PipeReleaser& operator=(const PipeReleaser&) = delete;
    int Stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
        }
        return found_;
    }

private:
    void Run() {
        while (!stop_) {
            struct stat st {};
            if (::lstat(path_.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ++found_;
                    ::close(fd);
                }
            }
            ::usleep(2000);
        }
    }
    std::filesystem::path path_;
    std::atomic<bool> stop_{false};
    std::atomic<int> found_{0};
    std::thread thread_;
};

// Makes a pipe at `pipe` that takes the place of `listed` when the code under test first opens
// `listed`, and says what `read(listed)` gives. The test fails when the pipe never took the place
// (the reader did not open the name) or when the reader opened the pipe and waited there.
template <class Read>
auto ReadAsAPipeIsSwappedIn(const std::filesystem::path& listed, const std::filesystem::path& pipe, Read&& read) {
    EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
    PipeReleaser releaser(listed);
    ScopedIoFaults faults;
    SwapAtOpen(listed, pipe);
    auto said = read(listed);
    ClearIoFaults();
    const int released = releaser.Stop();
    struct stat st {};
    EXPECT_EQ(::lstat(listed.c_str(), &st), 0) << listed;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was not swapped in: the reader never opened the name";
    EXPECT_EQ(released, 0) << "the reader opened the pipe and waited for a writer";
    return said;
}

}  // namespace vexlo::test
