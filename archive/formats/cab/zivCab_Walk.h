// The one walk over a cabinet or a set of cabinets, shared by the lister and the reader. libmspack
// reads and decodes (stored, MSZIP, LZX, Quantum) through its own I/O interface, which this class
// supplies: input files are opened by name, output goes to a sink function (the engine's write
// path), and a failing sink stops the decoder (Cancel). The next cabinets of a set are asked
// through the owner's DoNextVolume; a set that names a cabinet twice is refused. Nothing here
// prints or shows anything: libmspack's messages are dropped, failures go through DoError.
#pragma once

#include "archive/core/zivBase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <deque>
#include <set>
#include <string>
#include <vector>

struct mscab_decompressor;
struct mscabd_cabinet;
struct mscabd_file;

namespace vexlo::archive {

struct TCabEntry {
    std::string Name;          // "/" between folders (the cabinet stores "\")
    int64_t Size = 0;
    uint32_t DosDate = 0;      // local DOS date-time
    uint16_t Attributes = 0;   // DOS bits: 0x01 read-only, 0x02 hidden, 0x04 system, 0x20 archive, 0x40 run
    uint16_t CompType = 0;     // the folder's compression type (low 4 bits: 0 stored, 1 MSZIP, 2 Quantum, 3 LZX)
    const mscabd_file* File = nullptr;
};

// For a cabinet that continues an earlier one, the first cabinet of its set, found back along the
// previous-cabinet names (beside it, letter case aside); when one of them is missing, that one.
// False for a cabinet that names no previous one, and for a set that names a cabinet twice.
bool CabFirstVolume(const std::string& name, std::string& first);

// The name of a cabinet compression type as listings show it.
std::string CabMethodName(uint16_t compType);

class TCabWalk {
public:
    using TSink = std::function<bool(const uint8_t* data, int count)>;

    explicit TCabWalk(TZipCommon& owner);
    ~TCabWalk();
    TCabWalk(const TCabWalk&) = delete;
    TCabWalk& operator=(const TCabWalk&) = delete;

    // Opens the cabinet (behind a program stub when `searchStub`) and the rest of its set.
    // False after a report; the entries of the cabinets read so far are listed all the same.
    bool Open(const std::string& fileName, bool searchStub);
    const std::vector<TCabEntry>& Entries() const { return entries_; }
    // Decodes one entry into the sink: 0 on success, else the engine code already reported.
    int Extract(const TCabEntry& e, const TSink& sink);
    // The code reported for a cabinet whose header is refused (cut short, or contradicting
    // itself), when not 0; otherwise the library's reason decides the code. The lister says
    // 25114 "Bad file header" there.
    int HeaderRefusedCode = 0;
    // A read of a cabinet failed, and was reported as the read error it was.
    bool ReadFailed() const { return readFailed_; }

    // libmspack's I/O interface (trampolines in the .cpp).
    struct System;
    struct File;

private:
    bool readFailed_ = false;
    void ListFiles();
    bool RefuseOverlaps(const std::string& fileName);
    bool RefuseSharedFolderData();
    int Report(const std::string& name, int mspackError, const std::string& volume);
    // A cabinet that the library did not open: its header, unless the file could not be opened.
    void ReportRefused(const std::string& name, int mspackError, const std::string& volume);

    TZipCommon& owner_;
    std::unique_ptr<System> sys_;
    mscab_decompressor* d_ = nullptr;
    std::vector<mscabd_cabinet*> cabs_;   // the set in order; cabs_[0] from open or search
    mscabd_cabinet* searchList_ = nullptr;
    std::vector<TCabEntry> entries_;
    std::set<std::string> seen_;
    // libmspack keeps the name pointers it was given: the names live as long as the walk.
    std::deque<std::string> names_;
};

}  // namespace vexlo::archive
