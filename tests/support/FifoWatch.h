// A named pipe made at test time that counts who opens it, and never lets an open hang: a writer
// thread waits in open() for readers, so a blocking open by the code under test returns at once
// (and is counted) instead of waiting for ever. Opens() ends the watch and says how many opens
// came from outside.
#pragma once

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

}  // namespace vexlo::test
