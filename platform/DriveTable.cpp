/*
 * Stores drive letters in an ini file and carries out the actions that assign, remove or change
 * them. TargetOf and LetterHolding go through Letters(), which reads the file anew, drops unusable
 * keys and sorts; Assign and Remove check against such a reading and then write one key.
 * TKADriveLetter adds the lists Drives and Volumes, filled by its refresh methods: DriveExists
 * asks the table, but PartitionOf and the volume check in AssignLetter rely on those lists.
 * SetActivate refreshes both after a run, while a direct call of RemoveLetter or AssignLetter
 * leaves them as they were.
 */
#include "platform/DriveTable.h"

#include "platform/Folders.h"
#include "platform/IniFile.h"

#include <sys/stat.h>

#include <algorithm>

namespace vexlo::platform {

namespace {

constexpr const char* kSection = "Drives";

// Gives 0 for anything but an ASCII letter, which callers use as the mark of an invalid letter.
char UpperLetter(char c) {
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    return (c >= 'A' && c <= 'Z') ? c : 0;
}

bool IsFolder(const std::string& path) {
    struct stat sb;
    return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

std::string WithSlash(std::string p) {
    if (p.empty() || p.back() != '/') p += '/';
    return p;
}

// A folder target is kept without its trailing "/" ("/" itself stays).
std::string Canonical(std::string target) {
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    return target;
}

}  // namespace

std::string NormalizeDrive(std::string_view x) {
    // Counted in characters (UTF-8 sequences), not bytes.
    std::vector<std::string_view> chars;
    for (size_t i = 0; i < x.size();) {
        // A UTF-8 continuation byte has the top bits 10, so the loop takes such bytes into the
        // character they follow. Two Cyrillic letters before "Q:" make 4 characters in 6 bytes,
        // and exactly those two letters are dropped.
        size_t n = 1;
        while (i + n < x.size() && (static_cast<unsigned char>(x[i + n]) & 0xC0) == 0x80) ++n;
        chars.push_back(x.substr(i, n));
        i += n;
    }
    if (chars.size() > 3) chars.erase(chars.begin(), chars.begin() + 2);
    if (chars.size() < 2 || chars[1] != ":" || chars[0].size() != 1 || UpperLetter(chars[0][0]) == 0) return {};
    std::string r;
    // The case is kept and so is whatever follows the colon: "q:\" comes back unchanged. Callers
    // therefore use only the first character, and the table raises it to upper case.
    for (std::string_view c : chars) r += c;
    return r;
}

DriveTable::DriveTable(std::string file) : file_(file.empty() ? DefaultFile() : std::move(file)) {}

std::string DriveTable::DefaultFile() { return SettingsFolder() + "VexloDrives.ini"; }

std::vector<LetterEntry> DriveTable::Letters() const {
    TIniFile ini(file_);
    std::vector<LetterEntry> out;
    for (const std::string& key : ini.ReadSection(kSection)) {
        if (key.size() != 1 || UpperLetter(key[0]) == 0) continue;
        const std::string target = ini.ReadString(kSection, key, "");
        if (target.empty() || target[0] != '/') continue;
        const char letter = UpperLetter(key[0]);
        // With both "q" and "Q" in the file, the key read first wins, so a letter appears once in
        // the result.
        if (std::any_of(out.begin(), out.end(), [letter](const LetterEntry& e) { return e.letter == letter; })) continue;
        out.push_back({letter, target});
    }
    std::sort(out.begin(), out.end(), [](const LetterEntry& a, const LetterEntry& b) { return a.letter < b.letter; });
    return out;
}

// An invalid letter becomes 0, which matches no entry, so it reads as free; Assign has to refuse
// it separately.
std::string DriveTable::TargetOf(char letter) const {
    letter = UpperLetter(letter);
    for (const LetterEntry& e : Letters())
        if (e.letter == letter) return e.target;
    return {};
}

bool DriveTable::Assign(char letter, const std::string& target) {
    letter = UpperLetter(letter);
    // A line break in the target would end its line in the ini file and turn the rest into a line
    // of its own.
    if (letter == 0 || target.empty() || target[0] != '/' || target.find('\n') != std::string::npos ||
        target.find('\r') != std::string::npos)
        return false;
    if (!TargetOf(letter).empty()) return false;
    TIniFile ini(file_);
    return ini.WriteString(kSection, std::string(1, letter), Canonical(target));
}

bool DriveTable::Remove(char letter) {
    letter = UpperLetter(letter);
    if (letter == 0 || TargetOf(letter).empty()) return false;
    TIniFile ini(file_);
    // Keys compare without regard to case: a hand-written lower-case key goes as well.
    return ini.DeleteKey(kSection, std::string(1, letter));
}

std::string DriveTable::RootOf(const LetterEntry& entry, const std::vector<MountEntry>& mounts) {
    if (!entry.IsVolume()) return IsFolder(entry.target) ? WithSlash(entry.target) : std::string();
    // The first mount of the device's whole file system (a bind mount of a sub-folder is not it).
    const MountEntry* best = nullptr;
    // With "/dev/sdb1" mounted from "/sub" at "/mnt/a" and then from "/" at "/mnt/b", the answer
    // is "/mnt/b/". If only sub-folder mounts exist, the first of them is used.
    for (const MountEntry& m : mounts)
        if (m.source == entry.target && (!best || (m.root == "/" && best->root != "/"))) best = &m;
    return best ? WithSlash(best->mountPoint) : std::string();
}

char DriveTable::LetterHolding(const std::string& location, bool foldersOnly) const {
    const std::vector<MountEntry> mounts = foldersOnly ? std::vector<MountEntry>{} : ReadMountTable();
    char found = 0;
    size_t bestLength = 0;
    // The slash on both sides makes the prefix test stop at whole names: "/home/user/projects"
    // lies in the root "/home/user/projects/", but "/home/user/projects2" does not.
    const std::string loc = WithSlash(location);
    for (const LetterEntry& e : Letters()) {
        if (foldersOnly && e.IsVolume()) continue;
        const std::string root = RootOf(e, mounts);
        if (root.empty() || loc.compare(0, root.size(), root) != 0) continue;
        // With Q at "/home/user" and R at "/home/user/projects", a file below projects gives R.
        // For equal roots the strict comparison keeps the earlier letter.
        if (root.size() > bestLength) {
            bestLength = root.size();
            found = e.letter;
        }
    }
    return found;
}

// ---------------------------------------------------------------------------------------------

TKADriveLetter::TKADriveLetter(std::string tableFile, std::string mountInfoFile)
    : table_(std::move(tableFile)), mountInfo_(std::move(mountInfoFile)) {
    RefreshDrives();
    RefreshVolumes();
}

// A refused value leaves the earlier one in place without a signal; read OldDrive() back to see
// whether it was taken.
void TKADriveLetter::SetOldDrive(const std::string& value) {
    const std::string d = NormalizeDrive(value);
    if (!d.empty() && DriveExists(d)) oldDrive_ = d;
}

void TKADriveLetter::SetNewDrive(const std::string& value) {
    const std::string d = NormalizeDrive(value);
    if (!d.empty() && !DriveExists(d)) newDrive_ = d;
}

bool TKADriveLetter::DriveExists(const std::string& x) const {
    const std::string d = NormalizeDrive(x);
    return !d.empty() && !table_.TargetOf(d[0]).empty();
}

void TKADriveLetter::RefreshDrives() {
    Drives.clear();
    for (const LetterEntry& e : table_.Letters()) Drives.push_back(std::string(1, e.letter) + ":=" + e.target);
}

void TKADriveLetter::RefreshVolumes() {
    Volumes.clear();
    mounts_ = ReadMountTable(mountInfo_);
    for (const MountEntry& m : mounts_) {
        if (m.source.rfind("/dev/", 0) != 0 || !IsDriveMount(m)) continue;
        // A device mounted at several places is listed once, at its first position.
        if (std::find(Volumes.begin(), Volumes.end(), m.source) == Volumes.end()) Volumes.push_back(m.source);
    }
}

std::string TKADriveLetter::PartitionOf(const std::string& x) const {
    const std::string d = NormalizeDrive(x);
    if (d.empty()) return {};
    // Must match the form RefreshDrives writes: for "q:" the prefix is "Q:=", and the line
    // "Q:=/dev/sdb1" gives "/dev/sdb1".
    const std::string prefix = std::string(1, UpperLetter(d[0])) + ":=";
    for (const std::string& line : Drives)
        if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    return {};
}

bool TKADriveLetter::RemoveLetter(const std::string& x) {
    const std::string d = NormalizeDrive(x);
    return !d.empty() && table_.Remove(d[0]);
}

bool TKADriveLetter::AssignLetter(const std::string& x, const std::string& device) {
    const std::string d = NormalizeDrive(x);
    if (d.empty() || device.empty()) return false;
    const bool volume = device.rfind("/dev/", 0) == 0;
    // A volume must appear in Volumes under exactly this name, so one mounted since the last
    // refresh is refused until RefreshVolumes runs.
    if (volume ? std::find(Volumes.begin(), Volumes.end(), device) == Volumes.end() : !IsFolder(device)) return false;
    return table_.Assign(d[0], device);
}

void TKADriveLetter::SetActivate(bool value) {
    activate_ = value;
    if (!value) return;
    switch (Action) {
    case DoAssign: activate_ = AssignLetter(newDrive_, partition_); break;
    case DoRemove: activate_ = RemoveLetter(oldDrive_); break;
    case DoChange:
        // The old letter's target replaces any partition set by the caller and stays in
        // Partition() afterwards.
        partition_ = PartitionOf(oldDrive_);
        activate_ = RemoveLetter(oldDrive_);
        // A successful removal also proves that oldDrive_ is not empty, which the index below
        // needs. Putting the old letter back goes straight to the table, because AssignLetter
        // would refuse a volume that is no longer mounted.
        if (activate_) {
            activate_ = AssignLetter(newDrive_, partition_);
            // A change that cannot give the new letter keeps the old one.
            if (!activate_) table_.Assign(oldDrive_[0], partition_);
        }
        break;
    }
    RefreshDrives();
    RefreshVolumes();
}

}  // namespace vexlo::platform
