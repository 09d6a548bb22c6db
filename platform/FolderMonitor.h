// Watches one folder for changes with raw inotify: file contents (also appends to an open file),
// attributes, entries created, deleted and renamed, and the folder itself going away. A plain class
// around a descriptor: the interface wraps Fd() in a socket notifier and calls ReadEvents when it
// becomes readable.
#pragma once

#include <string>

namespace vexlo::platform {

class FolderMonitor {
public:
    struct Events {
        bool changed = false;  // something inside the folder changed (or events were lost)
        bool gone = false;     // the folder itself was deleted, moved away or unmounted
    };

    FolderMonitor();
    ~FolderMonitor();
    FolderMonitor(const FolderMonitor&) = delete;
    FolderMonitor& operator=(const FolderMonitor&) = delete;

    // Non-blocking descriptor, readable when events are pending; -1 when inotify is unavailable.
    int Fd() const { return fd_; }
    // Watches `folder` instead of what was watched before. False (errno set) when it cannot be
    // watched; the monitor then watches nothing.
    bool Watch(const std::string& folder);
    // Stops watching.
    void Stop();
    const std::string& Folder() const { return folder_; }
    // Takes every pending event and says what happened. Never blocks.
    Events ReadEvents();

private:
    int fd_ = -1;
    int wd_ = -1;
    std::string folder_;
};

}  // namespace vexlo::platform
