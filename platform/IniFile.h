// Settings files of sections and keys ("[Param]", "Lang=1"). Section and key names compare without
// regard to case and keep the spelling they were first written with. Read line by line as the
// program's text files are (ReadTextFileLines): UTF-8, or CP1251 for a whole file of an old
// installation; a line that is neither is no key and is written back byte for byte. Written
// as UTF-8 without BOM with LF, atomically (a temporary file in the same folder renamed over the
// file) while holding a lock file "<name>.lock", because several processes of the program share
// these files.
//
// Two ways to use it:
// - Immediate (the default): every Write/Erase re-reads the file under the lock, applies the change
//   and writes the file, so it changes only its own key and keeps everything other processes wrote.
// - Write-back: changes stay in memory until UpdateFile(), which re-reads the file under the lock,
//   applies this object's changes in their order and writes it once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexlo::platform {

// The one way the program reads a file of its own kept between runs (settings, saved lists, caches,
// tree files, the thumbnail index): only a regular file is read, never more than `limit` bytes, and
// the open never waits (O_NONBLOCK: a FIFO in a file's place would hold the reader for ever). A
// symbolic link is read through where `links` says so (Follow: the main settings file, which its
// owner may keep elsewhere; OwnFile, the other settings files: only when it leads to a regular file
// of this process's own user, who keeps it with other dotfiles), else it is refused as what it is.
// 0 with `out` holding the whole
// file; else ENOENT (no file), ELOOP (a refused link), EISDIR (a folder), EINVAL (a FIFO, socket or
// device, also behind a followed link), EFBIG (beyond `limit`), or the open's or read's error.
// Every refusal of a file that is there is kept for TakeRefusedSettingsFiles.
// Refuse: never through a link (the program's caches); OwnFile: through a link to a regular file of
// this process's own user; Follow: through any link.
enum class SettingsLinks { Refuse, OwnFile, Follow };
constexpr size_t kSettingsFileLimit = size_t(8) << 20;
int ReadSettingsFile(const std::string& path, std::string& out, SettingsLinks links = SettingsLinks::OwnFile,
                     size_t limit = kSettingsFileLimit);
// The same rule for a small file of the system's or another program's (the desktop's folder names,
// the trash's notes, autostart entries): a refusal is not kept.
int ReadRegularFile(const std::string& path, std::string& out, SettingsLinks links, size_t limit);
// The file a write of one of those files lands in: the regular file of this process's own user
// that a link at `path` leads to (it is written through, the link stays), else `path` itself.
std::string SettingsFileTarget(const std::string& path);
// Before one of those files is written: 0, or EINVAL / EISDIR when its name (or the file a link
// at it leads to) holds something other than a regular file. Such a name is never written over
// nor replaced: the person put it there. (A link to another user's regular file is replaced by the
// writers that do not follow links, as a name: what it leads to stays as it is.) A regular file this run
// refused to read (too large, a read error) gives that error: what it holds was never taken in,
// so it is not replaced by what the program knows without it.
int SettingsWriteRefusal(const std::string& path);
// The reason ReadSettingsFile or SettingsWriteRefusal gave, as the messages say it ("это не
// обычный файл (именованный канал (FIFO))", "это символическая ссылка", the system's text).
std::string SettingsErrorText(const std::string& path, int error);
// The files ReadSettingsFile refused (that were there: not ENOENT) since the last call, each once,
// in order, with the error: for the window to say.
std::vector<std::pair<std::string, int>> TakeRefusedSettingsFiles();

class TIniFile {
public:
    enum class Mode { Immediate, WriteBack };

    explicit TIniFile(std::string fileName, Mode mode = Mode::Immediate);
    ~TIniFile();  // a write-back object with pending changes writes them (errors are lost)
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return fileName_; }

    // Values; a missing file, section or key reads as the default. Strings are read up to 2047
    // characters. Integers: decimal with an optional "-", or hexadecimal after "$", "0x" or "0X";
    // anything else (and a 32-bit overflow for ReadInteger) reads as the default.
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    int64_t ReadInt64(std::string_view section, std::string_view key, int64_t def) const;
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;  // true when not 0

    // Writes; false when the file could not be written (immediate mode) or the names are invalid
    // (empty, or holding "]", "=", line breaks). A file that exists but may not be written is never
    // replaced.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
    bool WriteInt64(std::string_view section, std::string_view key, int64_t value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"
    // Writes the key only when the file has none (at the time of writing, which for a write-back
    // object is UpdateFile's re-read): a value to fill in, never to change what is there.
    bool WriteStringIfAbsent(std::string_view section, std::string_view key, std::string_view value);

    std::vector<std::string> ReadSections() const;                        // in file order
    std::vector<std::string> ReadSection(std::string_view section) const;  // key names, in order
    // "key=value" lines of a section, in order.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    bool EraseSection(std::string_view section);
    bool DeleteKey(std::string_view section, std::string_view key);

    // Immediate mode: re-reads the file (to see other processes' writes). Write-back mode: drops
    // nothing; pending changes are applied again on top of what was read.
    void Reload();
    // Write-back: writes pending changes (re-reading the file under the lock first). Immediate: no-op.
    bool UpdateFile();
    bool HasPendingChanges() const { return !pending_.empty(); }
    // Why the last write failed (an errno value; EACCES for a file that may not be written); 0
    // after a write that succeeded.
    int LastError() const { return error_; }
    // Write-back: forgets the pending changes and shows the file as it is on disk.
    void DiscardChanges();

    // Parses and formats the text form (exposed for tests and for list files of the same form).
    struct Entry {
        std::string key;    // empty for a line that is no key (comment, blank, junk): kept as it was
        std::string value;  // the whole line for a non-key line
    };
    struct Section {
        std::string name;   // empty name = lines before the first section header
        std::vector<Entry> entries;
    };
    static std::vector<Section> Parse(std::string_view bytes);
    // The 1-based numbers of the lines Parse keeps undecoded (read as no key).
    static std::vector<int> UndecodedLines(std::string_view bytes);
    static std::string Format(const std::vector<Section>& sections);

private:
    struct Change {
        enum Kind { Set, SetIfAbsent, DeleteKey, EraseSection } kind;
        std::string section, key, value;
    };
    static void Apply(std::vector<Section>& sections, const Change& c);
    bool Commit(const Change* single);
    bool SetValue(Change::Kind kind, std::string_view section, std::string_view key, std::string_view value);
    void LoadFromDisk();

    std::string fileName_;
    Mode mode_;
    std::vector<Section> sections_;
    std::vector<Change> pending_;
    int error_ = 0;
};

// A settings file that exists and may not be written by this user (made read-only on purpose):
// writes leave it as it is.
bool SettingsFileReadOnly(const std::string& file);


using IniFile = TIniFile;

}  // namespace vexlo::platform
