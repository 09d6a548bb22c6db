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

}  // namespace vexlo::test
