// Small files packed ahead: while the caller's thread writes one entry, the deflate workers read
// and deflate the small files that come next in the header list, each whole, into memory. When the
// writer reaches such an entry it takes the packed bytes, after checking that the file it opened is
// the one that was read (device, inode, size, modification and change times); anything else (a file
// that changed, a read error, another method or level) falls back to packing the file there.
//
// Bounded: at most a fixed number of entries and of bytes are read ahead; entries the writer passes
// by (skipped, failed) are dropped.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "archive/codecs/ParallelDeflate.h"

namespace vexlo::archive {

class TDeflateAhead {
public:
    struct Job {
        size_t Index = 0;
        std::string Path;
        // The file as listed (device and inode; found through a link): nothing else is read.
        dev_t ListedDev = 0;
        ino_t ListedIno = 0;
        bool ListedKnown = false;
        bool ListedLink = false;
        int Level = -1;
        std::atomic<bool> Claimed{false};
        // Filled by whoever runs the job:
        bool Ok = false;          // read whole and deflated
        struct stat St {};
        DeflatePiece Piece;       // Piece.Out, Piece.Crc, Piece.DataLen
    };

    TDeflateAhead(DeflateWorkers& pool, size_t maxEntries, uint64_t maxBytes)
        : pool_(pool), maxEntries_(maxEntries), maxBytes_(maxBytes) {}
    ~TDeflateAhead();

    bool Full() const { return jobs_.size() >= maxEntries_ || bytes_ >= maxBytes_; }
    // Queues entry Index (a regular file of about Size bytes at Path) for deflating at Level.
    // Only the listed file is read: `st` (device and inode, when `known`) as found, through a link
    // only when `link`.
    void Add(size_t index, const std::string& path, uint64_t size, int level, dev_t dev, ino_t ino, bool known,
             bool link);
    // The job of entry Index, finished (run here when no worker has started it); null when the
    // entry was not read ahead. Jobs of earlier entries are dropped.
    std::shared_ptr<Job> Take(size_t index);

    static constexpr uint64_t kMaxFileSize = 1024 * 1024;   // larger files are deflated in pieces

private:
    static void Run(Job& job);
    DeflateWorkers& pool_;
    size_t maxEntries_;
    uint64_t maxBytes_;
    uint64_t bytes_ = 0;
    std::deque<std::pair<std::shared_ptr<Job>, uint64_t>> jobs_;   // with the size counted
};

// Same file, unchanged since it was read: device, inode, size and both times.
bool SameFileState(const struct stat& a, const struct stat& b);

}  // namespace vexlo::archive
