/*
 * Watches one folder at a time through an inotify descriptor that lives as long as the object.
 * Watch replaces the previous watch, and ReadEvents, called repeatedly, drains the queue without
 * blocking into two flags: changed and gone. wd_ tells the current watch's events from leftovers;
 * -1 means none.
 */
#include "platform/FolderMonitor.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vexlo::platform {

FolderMonitor::FolderMonitor() { fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC); }

FolderMonitor::~FolderMonitor() {
    if (fd_ >= 0) close(fd_);
}

bool FolderMonitor::Watch(const std::string& folder) {
    Stop();
    if (fd_ < 0) return false;
    // IN_ONLYDIR makes the call fail for anything but a folder; IN_EXCL_UNLINK silences files
    // already deleted but still open.
    const uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                          IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
    wd_ = inotify_add_watch(fd_, folder.c_str(), mask);
    if (wd_ < 0) return false;
    folder_ = folder;
    ReadEvents();  // anything queued for an earlier watch is not about this folder
    return true;
}

void FolderMonitor::Stop() {
    // Removal queues an IN_IGNORED event for the old watch; ReadEvents drops it because wd_ no
    // longer matches.
    if (fd_ >= 0 && wd_ >= 0) inotify_rm_watch(fd_, wd_);
    wd_ = -1;
    folder_.clear();
}

FolderMonitor::Events FolderMonitor::ReadEvents() {
    Events ev;
    if (fd_ < 0) return ev;
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t off = 0; off + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            off += ssize_t(sizeof(inotify_event) + e->len);
            // Tested before the watch number, since an overflow event carries -1. Events were
            // lost, so a change is assumed.
            if (e->mask & IN_Q_OVERFLOW) {
                ev.changed = true;
                continue;
            }
            if (e->wd != wd_ || wd_ < 0) continue;  // from a watch given up earlier
            // The kernel sends IN_UNMOUNT and IN_IGNORED without their being in the mask.
            if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) {
                ev.gone = true;
                continue;
            }
            ev.changed = true;
        }
    }
    if (ev.gone) {
        // The kernel has dropped (or will drop) the watch; forget it so nothing stale is removed.
        if (wd_ >= 0) inotify_rm_watch(fd_, wd_);
        wd_ = -1;
    }
    return ev;
}

}  // namespace vexlo::platform
