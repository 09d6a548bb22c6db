// What the panels and the file commands need of the archive engine: the lister that lists an
// archive into a panel, and readers and writers chosen by the archive kind that recognition found.
// The engine (plain C++) implements these over its component classes and installs its factories in
// ArchiveServices at start-up; until then no archive can be listed, unpacked or packed, and the
// panel treats an archive location as unreadable.
//
// Kinds are the engine's archive-kind values (its TArcType) passed as int, so this header stays
// free of the engine's headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::ui {

// One entry as the lister reports it.
struct TArchiveListEntry {
    std::string name;          // stored path with "/" between folder names (UTF-8)
    uint32_t dosDateTime = 0;  // packed DOS date and time; 0 = none
    int64_t unpackedSize = 0;
    uint32_t attributes = 0;   // the entry's 16-bit attributes (0x10 folder)
    bool folder = false;       // a folder entry (sources that report them)
};

// The lister: opens an archive, recognises its kind and reports every entry that the
// file masks select, in the archive's order.
class IArchiveLister {
public:
    virtual ~IArchiveLister() = default;
    // Opens the file and recognises it; the kind (the engine's "not an archive" and "cannot open"
    // values included).
    virtual int Open(const std::string& archiveFile) = 0;
    // Names stored in the OEM code page are converted first when set.
    virtual void SetTranslateOemChar(bool on) = 0;
    virtual void SetFileSpec(const std::vector<std::string>& masks) = 0;  // {"*.*"}: everything
    // Asked for the next part of a multi-part archive; false stops the listing there.
    std::function<bool(std::string& volumeName)> OnNextVolume;
    // Called once per selected entry.
    std::function<void(const TArchiveListEntry& entry)> OnRead;
    // Lists the archive opened last; false when it cannot be read or is not a kind the lister reads.
    virtual bool Activate() = 0;
};

// The events a reader or writer raises during one operation; the progress window of the operation
// answers them (questions go through the question interface).
struct TArchiveEvents {
    std::function<void(const std::string& name, int64_t size)> onBegin;
    std::function<void(int64_t done, int64_t total, bool& cancel)> onProgress;
    std::function<void(const std::string& name, int code, const std::string& text)> onError;
    std::function<bool(const std::string& name, std::string& password)> onGetPassword;
    std::function<bool(std::string& volumeName)> onNextVolume;
    // 1 overwrite, 3 skip (see the overwrite question's answers).
    std::function<int(const std::string& name)> onFileExists;
    std::function<void(const std::string& name, bool crcPassed)> onEnd;
};

// A reader of one archive kind.
class IArchiveReader {
public:
    virtual ~IArchiveReader() = default;
    virtual void SetArchiveFile(const std::string& file) = 0;
    virtual void SetExtractDir(const std::string& folder) = 0;
    virtual void SetFileSpec(const std::vector<std::string>& masks) = 0;  // "dir/*.*" takes a folder
    virtual void SetTranslateOemChar(bool on) = 0;
    virtual void SetPassword(const std::string& password) = 0;
    virtual void SetEvents(const TArchiveEvents& events) = 0;
    virtual void Cancel() = 0;  // from the progress window's Esc
    // Extracts what the file masks select; the number of entries taken.
    virtual int Extract() = 0;
};

// A writer of one archive kind.
class IArchiveWriter {
public:
    enum class Switch { Add, Update, Freshen, Delete };
    virtual ~IArchiveWriter() = default;
    virtual void SetArchiveFile(const std::string& file) = 0;
    virtual void SetBaseDir(const std::string& folder) = 0;
    virtual void SetFileSpec(const std::vector<std::string>& paths) = 0;
    virtual void SetSwitch(Switch s) = 0;
    virtual void SetCompressionLevel(int level) = 0;  // 0 store .. 9 best
    virtual void SetPassword(const std::string& password, int encryptionMethod) = 0;
    virtual void SetEvents(const TArchiveEvents& events) = 0;
    virtual void Cancel() = 0;
    // Packs (or deletes from) the archive; the number of entries written. The old archive stays
    // untouched on failure.
    virtual int Compress() = 0;
};

struct TArchiveServices {
    std::function<std::unique_ptr<IArchiveLister>()> createLister;
    // Null when the kind has no reader (or writer) in this build.
    std::function<std::unique_ptr<IArchiveReader>(int kind)> createReader;
    std::function<std::unique_ptr<IArchiveWriter>(int kind)> createWriter;
};

extern TArchiveServices ArchiveServices;

}  // namespace vexlo::ui
