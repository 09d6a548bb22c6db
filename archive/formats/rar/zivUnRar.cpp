#include "archive/formats/rar/zivUnRar.h"

#include "archive/core/EngineLibraries.h"

#include "archive/core/zivRuzOV.h"
#include "archive/formats/rar/zivRar_Outside.h"
#include "archive/formats/rar/zivRar_Walk.h"
#include "platform/SystemErrors.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vexlo::archive {

namespace {

// Attributes as the engine reports them: 0x10 for folders, the DOS read-only bit when the owner
// cannot write, the Unix mode in the high half.
uint32_t RarAttributes(const TRarEntry& e) {
    uint32_t a = e.IsDir ? 0x10 : 0x20;
    if (e.Mode && !(e.Mode & S_IWUSR)) a |= 0x01;
    return a | (uint32_t(e.Mode & 0xFFFF) << 16);
}

// The descriptor of an output path's folder (through the run's folder cache, never following a
// symlink below the extraction folder) and the path's last component.
int OutputFolder(TDirCache& cache, const std::string& extractDir, const std::string& path, std::string& leaf,
                 std::shared_ptr<const int>& hold) {
    std::string base, rel;
    SplitOutputPath(extractDir, path, base, rel);
    const size_t slash = rel.rfind('/');
    leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    int err = 0;
    return cache.Open(base, slash == std::string::npos ? std::string() : rel.substr(0, slash), err, &hold);
}

}  // namespace

TUnRar::TUnRar() { EntryHost = 3; }

void TUnRar::ExtractArchive(TStream32*&, TStream32*&) {
    ArchiveUnpackedTotal = 0;
    // A damaged header is found before a route is chosen: the entries before it are read, then
    // the damage is reported, whichever reader reads them.
    int before = 0;
    std::string damage;
    entryLimit_ = RarDamagedHeader(archiveFile_, before, damage) ? before : -1;
    if (entryLimit_ != 0) ExtractRoutes();
    if (entryLimit_ >= 0 && !GetCancel()) DoError(archiveFile_, damage, VolumeName, E_BADHEADER);
    entryLimit_ = -1;
}

void TUnRar::ExtractRoutes() {
    // What libarchive cannot read goes to unar from the start.
    const std::string why = RarNeedsOutsideReader(archiveFile_);
    if (!why.empty()) {
        ExtractOutside(why, nullptr, nullptr, nullptr);
        return;
    }
    // First pass: count and size the selected entries. The volumes agreed to there are not
    // asked for again.
    std::set<std::string> approved;
    {
        TRarWalk walk(*this, archiveFile_, &approved);
        walk.Quiet = true;
        if (!walk.Open()) {
            if (walk.HeaderDamaged()) DoError(archiveFile_, walk.LastText(), VolumeName, walk.LastCode());
            else if (!walk.VolumeRefused()) ExtractOutside(walk.LastText(), nullptr, nullptr, &approved);
            return;
        }
        TRarEntry e;
        int r, n = 0;
        while ((r = walk.Next(e)) == 1) {
            if (!e.IsDir && MatchesFileSpec(e.Name, FileSpec, RecurseDirs, ExcludeSpec)) {
                TotalUnpackedSize += e.Size;
                ArchiveUnpackedTotal += e.Size;
            }
            if (entryLimit_ >= 0 && ++n >= entryLimit_) {
                r = 0;
                break;
            }
        }
        if (GetCancel()) return;
        if (r < 0 && walk.HeaderDamaged()) {
            // Damage is reported, not handed to another reader that would take it as it is;
            // the second pass below extracts what lies before it.
        } else if (r < 0) {
            if (!walk.VolumeRefused()) {
                TotalUnpackedSize = ArchiveUnpackedTotal = 0;
                ExtractOutside(walk.LastText(), nullptr, nullptr, &approved);
            }
            return;
        }
    }
    BytesLeft = TotalUnpackedSize;
    VolumeNumber = -1;
    VolumeName = archiveFile_;
    TRarWalk walk(*this, archiveFile_, &approved);
    walk.Quiet = true;
    if (!walk.Open()) {
        if (!walk.VolumeRefused()) DoError(archiveFile_, walk.LastText(), VolumeName, walk.LastCode());
        return;
    }
    // Entries libarchive decoded wrongly (or could not decode) are tried again through unar;
    // entries it finished either way are not.
    std::map<TEntryKey, TDeferred> deferred;
    std::map<TEntryKey, int> handled;
    std::map<std::string, int> seen;
    std::vector<uint8_t> buf(1 << 16);
    TWrittenMap written;
    TRarEntry e;
    int r = 0, taken = 0;
    while (!GetCancel() && (entryLimit_ < 0 || taken < entryLimit_) && (r = walk.Next(e)) == 1) {
        ++taken;
        const TEntryKey key{e.Name, seen[e.Name]++};
        handled[key] = 1;
        EntryHost = 3;
        EntryName = e.Name;
        StoredName = e.Name;
        EntryInfo = TEntryInfo{};
        EntryInfo.UnpackedSize = e.Size;
        EntryInfo.PackedSize = e.Size;
        EntryEncrypted = e.Encrypted;
        const uint32_t attr = RarAttributes(e);
        EntryDosDate = UnixToDosTime(e.MTime);
        FileDateTime = DosDateToDateTime(EntryDosDate);
        if (e.Name.empty() || e.Name.find('\0') != std::string::npos) {
            DoError(archiveFile_, "", VolumeName, E_INVALIDNAME);
            continue;
        }
        if (!MatchesFileSpec(e.Name, FileSpec, RecurseDirs, ExcludeSpec)) continue;
        if (IsNormalMode()) {
            SetFileName(e.Name);
            if (FileName.empty()) {
                DoError(e.Name, "", VolumeName, E_INVALIDNAME);
                continue;
            }
        } else {
            FileName = e.Name;
        }
        if (e.IsDir) {
            if (!CreateStoredDirs || !IsNormalMode()) continue;
            if (!CanExtractEntry(true)) continue;
            std::string base, rel;
            SplitOutputPath(ExtractDir, RemoveDirTail(FileName), base, rel);
            if (SafeMakeDirs(base, rel) != 0) DoError(FileName, "", VolumeName, E_MKDIR);
            continue;
        }
        if (e.Encrypted) {
            // Nothing is written for an entry that cannot be deciphered.
            DoError(e.Name, "encrypted RAR entry: RAR decryption is not available", VolumeName, E_INVALIDPASSWORD);
            if (OnEnd) OnEnd(this, IsNormalMode() ? FileName : EntryName, false);
            continue;
        }
        if (e.Redirect != TRarEntry::kNoRedirect && !e.IsLink) {
            ExtractRedirect(e, written);
            continue;
        }
        TStream32* out = nullptr;
        if (!BeginFileOutput(out)) continue;
        Crc32Val = CrcMask;
        int64_t done = 0;
        bool failed = false, decodeFailed = false;
        if (e.IsLink) {
            const int n = int(e.LinkText.size());
            if (n && WriteToOutput(out, reinterpret_cast<uint8_t*>(e.LinkText.data()), 32, n, true) != n) failed = true;
            done = n;
        } else {
            for (;;) {
                const int64_t got = walk.Read(buf.data(), buf.size());
                if (got < 0) {
                    failed = true;
                    if (walk.LastFailureInData() && !walk.VolumeRefused()) decodeFailed = true;
                    break;
                }
                if (got == 0) break;
                // Output never grows past the declared size.
                if (done + got > e.Size) {
                    failed = true;
                    DoError(FileName, "entry is longer than its header says", VolumeName, E_CORRUPT);
                    break;
                }
                if (WriteToOutput(out, buf.data(), 32, int(got), true) != int(got)) {
                    failed = true;
                    break;
                }
                done += got;
                BytesLeft -= got;
                UpdateProgress(done, e.Size, TotalUnpackedSize);
                if (GetCancel()) {
                    failed = true;
                    break;
                }
            }
            if (!failed && done != e.Size) failed = decodeFailed = true;
        }
        if (decodeFailed && !GetCancel()) {
            // Nothing is kept or reported now: unar has its turn after the walk.
            WithdrawEntry();
            RestoreFileInfo(out, FileName, EntryDosDate, attr);
            FinishOutput(false);
            deferred[key] = TDeferred{walk.LastCode() ? walk.LastCode() : E_CRC, walk.LastText()};
            handled.erase(key);
            BytesLeft += done;
            continue;
        }
        // libarchive checked the data against the stored CRC.
        Crc32Val ^= CrcMask;
        const uint32_t crc = Crc32Val;
        if (failed) FailEntry();
        if (failed && walk.LastCode() == E_READ) NoteEntryReadFailed();   // said as that, not as wrong data
        RestoreFileInfo(out, FileName, EntryDosDate, e.IsLink ? 0x20 : attr);
        if (EndEntry(32, crc)) RememberWritten(e.Name, crc, done, written);
        if (failed && !GetCancel() && walk.LastCode() != 0 && walk.LastCode() != E_CRC) break;
    }
    if (GetCancel()) return;
    if (r < 0 && walk.HeaderDamaged()) {
        DoError(archiveFile_, walk.LastText(), VolumeName, walk.LastCode());
        return;
    }
    if (r < 0 && !walk.VolumeRefused()) {
        // The walk cannot go on: unar reads what libarchive did not finish.
        if (!handled.empty() || !deferred.empty()) handled[{std::string(), -1}] = 1;
        ExtractOutside(walk.LastText(), nullptr, &handled, &approved);
        return;
    }
    if (!deferred.empty()) ExtractOutside(std::string(), &deferred, nullptr, &approved);
}

void TUnRar::RememberWritten(const std::string& entryName, uint32_t crc, int64_t size, TWrittenMap& written) {
    TWritten w;
    w.Crc = crc;
    w.Size = size;
    if (IsNormalMode()) {
        w.FileName = FileName;
        std::string leaf;
        std::shared_ptr<const int> hold;
        const int dir = OutputFolder(dirCache_, ExtractDir, FileName, leaf, hold);
        struct stat st;
        if (dir < 0 || fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
        w.Dev = st.st_dev;
        w.Ino = st.st_ino;
    }
    written[SafeRelativePath(entryName, false)] = w;
}

void TUnRar::ExtractRedirect(const TRarEntry& e, TWrittenMap& written) {
    const bool hard = e.Redirect == TRarEntry::kHardLink;
    const std::string shown = IsNormalMode() ? FileName : EntryName;
    const auto it = written.find(SafeRelativePath(e.RedirectTarget, false));
    if (it == written.end()) {
        // Never an empty file in its place: the content it stands for is not at hand.
        DoError(shown,
                std::string(hard ? "hard link to " : "copy of ") + e.RedirectTarget +
                    ", which was not extracted in this run",
                VolumeName, E_FILENOTFOUND);
        if (OnEnd) OnEnd(this, shown, false);
        return;
    }
    const TWritten src = it->second;
    EntryInfo.UnpackedSize = EntryInfo.PackedSize = src.Size;
    TStream32* out = nullptr;
    if (!BeginFileOutput(out)) return;
    Crc32Val = CrcMask;
    uint32_t expect = src.Crc;
    bool failed = false;
    if (IsNormalMode()) {
        // The content comes from the file this run wrote for the target, provided it is still
        // that very file.
        std::string leaf;
        std::shared_ptr<const int> hold;
        const int dir = OutputFolder(dirCache_, ExtractDir, src.FileName, leaf, hold);
        const int fd = dir < 0 ? -1 : openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != src.Dev || st.st_ino != src.Ino) {
            failed = true;
            DoError(FileName, "the extracted " + e.RedirectTarget + " is no longer there", VolumeName, E_OPEN);
        } else {
            // The file holds the output form already (line ends included).
            const bool ascii = AsciiTranslation;
            AsciiTranslation = false;
            std::vector<uint8_t> buf(1 << 16);
            int64_t done = 0;
            for (;;) {
                const ssize_t got = read(fd, buf.data(), buf.size());
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) {
                    failed = true;
                    DoError(FileName, e.RedirectTarget, VolumeName, E_READ);
                    break;
                }
                if (got == 0) break;
                if (done + got > src.Size || WriteToOutput(out, buf.data(), 32, int(got), true) != int(got)) {
                    failed = true;
                    break;
                }
                done += got;
                UpdateProgress(done, src.Size, TotalUnpackedSize);
                if (GetCancel()) {
                    failed = true;
                    break;
                }
            }
            AsciiTranslation = ascii;
            if (done != src.Size) failed = true;
            if (ascii) expect = Crc32Val ^ CrcMask;
        }
        if (fd >= 0) close(fd);
    } else {
        // Nothing is written in this mode: the target's verdict and checksum stand for it.
        Crc32Val = src.Crc ^ CrcMask;
    }
    Crc32Val ^= CrcMask;
    if (failed) FailEntry();
    RestoreFileInfo(out, FileName, EntryDosDate, RarAttributes(e));
    if (!EndEntry(32, expect)) return;
    if (IsNormalMode() && hard) {
        // The checked copy is replaced by a link to the target where the file system allows;
        // both names lie below the extraction folder, reached without following symlinks.
        std::string srcLeaf, dstLeaf;
        std::shared_ptr<const int> h1, h2;
        const int sdir = OutputFolder(dirCache_, ExtractDir, src.FileName, srcLeaf, h1);
        const int ddir = OutputFolder(dirCache_, ExtractDir, FileName, dstLeaf, h2);
        struct stat st;
        if (sdir >= 0 && ddir >= 0 && fstatat(sdir, srcLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && st.st_dev == src.Dev && st.st_ino == src.Ino) {
            for (int i = 0; i < 100; ++i) {
                const std::string tmp = "." + dstLeaf + ".lnk" + std::to_string(getpid()) + "-" + std::to_string(i);
                if (linkat(sdir, srcLeaf.c_str(), ddir, tmp.c_str(), 0) == 0) {
                    if (renameat(ddir, tmp.c_str(), ddir, dstLeaf.c_str()) != 0) unlinkat(ddir, tmp.c_str(), 0);
                    break;
                }
                if (errno != EEXIST) break;   // no link possible here: the copy stays
            }
        }
    }
    RememberWritten(e.Name, src.Crc, src.Size, written);
}

namespace {

constexpr int kNoTool = 25103;
constexpr int kBrokenChain = 25135;

// Removes the private folder and what the tool left in it.
struct PrivateDir {
    std::string Path;
    ~PrivateDir() {
        if (Path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

uint32_t UnarAttributes(const TUnarEntry& e) {
    if (!e.Mode && e.WinAttr) return (e.WinAttr & 0x27) | (e.IsDir ? 0x10 : 0);
    uint32_t a = e.IsDir ? 0x10 : 0x20;
    if (e.Mode && !(e.Mode & S_IWUSR)) a |= 0x01;
    return a | (uint32_t(e.Mode & 0xFFFF) << 16);
}

// True when unar is expected to write the entry at its listed name below the output folder.
bool PlainRelativeName(const std::string& n) {
    if (n.empty() || n[0] == '/') return false;
    size_t i = 0;
    while (i <= n.size()) {
        const size_t j = std::min(n.find('/', i), n.size());
        const std::string part = n.substr(i, j - i);
        if (part.empty() || part == "." || part == "..") return false;
        i = j + 1;
    }
    return true;
}

// The one file (or link) below `dir`, not following links; empty unless there is exactly one.
std::string OnlyFileBelow(const std::string& dir) {
    std::string found;
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto st = it->symlink_status(ec);
        if (ec) break;
        if (std::filesystem::is_regular_file(st) || std::filesystem::is_symlink(st)) {
            found = it->path().string();
            ++count;
        }
    }
    return count == 1 ? found : std::string();
}

std::string LastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
    const size_t nl = t.find_last_of("\r\n");
    t = nl == std::string::npos ? t : t.substr(nl + 1);
    if (t.size() > 300) t = t.substr(0, 300);
    return t;
}

// The last line of what lsar said, after a lead-in that says whose words they are; "" for none.
std::string LsarSays(const std::string& text) {
    const std::string line = LastLine(text);
    return line.empty() ? line : "lsar: " + line;
}

// RAR 5 entries enciphered with the encryption record's flag 0x0002 store, in place of the
// data's CRC-32, a value keyed from the password: the HMAC-SHA256 of the CRC (4 bytes, low byte
// first) under the entry's hash key, its 32 bytes folded into 32 bits by XOR. The hash key
// continues the PBKDF2-HMAC-SHA256 chain of the cipher key (password, salt, 2^n rounds) for 16
// rounds more. Empty when it cannot be had (no nettle, a round count beyond the format's 24).
std::string Rar5HashKey(const std::string& password, const std::string& salt, int log2Rounds) {
    const libs::NettleCalls* n = libs::Nettle();
    if (!n || salt.size() != 16 || log2Rounds < 0 || log2Rounds > 24) return {};
    hmac_sha256_ctx ctx;
    n->hmac256Key(&ctx, password.size(), reinterpret_cast<const uint8_t*>(password.data()));
    uint8_t u[SHA256_DIGEST_SIZE], acc[SHA256_DIGEST_SIZE];
    const uint8_t block[4] = {0, 0, 0, 1};
    n->hmac256Update(&ctx, salt.size(), reinterpret_cast<const uint8_t*>(salt.data()));
    n->hmac256Update(&ctx, 4, block);
    n->hmac256Digest(&ctx, sizeof u, u);
    memcpy(acc, u, sizeof acc);
    const uint32_t rounds = (1u << log2Rounds) + 16;
    for (uint32_t i = 1; i < rounds; ++i) {
        n->hmac256Update(&ctx, sizeof u, u);
        n->hmac256Digest(&ctx, sizeof u, u);
        for (size_t k = 0; k < sizeof acc; ++k) acc[k] ^= u[k];
    }
    return std::string(reinterpret_cast<char*>(acc), sizeof acc);
}

uint32_t Rar5KeyedCrc(const std::string& hashKey, uint32_t crc) {
    const libs::NettleCalls* n = libs::Nettle();
    hmac_sha256_ctx ctx;
    n->hmac256Key(&ctx, hashKey.size(), reinterpret_cast<const uint8_t*>(hashKey.data()));
    const uint8_t raw[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    n->hmac256Update(&ctx, 4, raw);
    uint8_t d[SHA256_DIGEST_SIZE];
    n->hmac256Digest(&ctx, sizeof d, d);
    uint32_t v = 0;
    for (size_t i = 0; i < sizeof d; ++i) v ^= uint32_t(d[i]) << ((i & 3) * 8);
    return v;
}

}  // namespace

bool TUnRar::KeyedCrcMatches(const TUnarEntry& e, uint32_t crc) {
    // The passwords this run knows: the one unar took is among them.
    std::vector<std::string> known;
    if (!Password().empty()) known.push_back(Password());
    for (const auto& p : Passwords)
        if (!p.empty()) known.push_back(p);
    for (const std::string& pw : known) {
        std::string& key = hashKeys_[{pw, e.Salt + char(e.KdfLog2)}];
        if (key.empty()) key = Rar5HashKey(pw, e.Salt, e.KdfLog2);
        if (!key.empty() && Rar5KeyedCrc(key, crc) == e.Crc) return true;
    }
    return false;
}

bool TUnRar::OutsidePassword(std::string& pw, int& n) {
    std::vector<std::string> known;
    if (!Password().empty()) known.push_back(Password());
    for (const auto& p : Passwords)
        if (!p.empty()) known.push_back(p);
    if (n < int(known.size())) {
        pw = known[size_t(n++)];
        return true;
    }
    if (!OnGetPassword || NoPassword || n - int(known.size()) >= PasswordAttempts) return false;
    ++n;
    bool tryAgain = true;
    std::string given = Password();
    OnGetPassword(this, FileName.empty() ? archiveFile_ : FileName, given, SeedHeaderKeys, SeedDataKeys, tryAgain);
    if (!tryAgain || given.empty()) return false;
    // Kept for the next program run of this operation (listing, then extraction).
    Passwords.insert(Passwords.begin(), given);
    ++n;
    pw = given;
    return true;
}

void TUnRar::ExtractOutside(const std::string& why, const std::map<TEntryKey, TDeferred>* only,
                            const std::map<TEntryKey, int>* skip, const std::set<std::string>* approved) {
    const bool whole = !only && !skip;
    auto reportDeferred = [&](const std::string& extra) {
        if (!only) return;
        for (const auto& [k, d] : *only) {
            DoError(k.first, d.Text + extra, VolumeName, d.Code);
            if (OnEnd) OnEnd(this, k.first, false);
        }
    };
    const std::string unar = UnarTool("unar");
    if (unar.empty() || UnarTool("lsar").empty()) {
        if (only) reportDeferred("");
        else
            DoError(archiveFile_, "unar and lsar are needed for this archive (" + why + "): install the unar package",
                    VolumeName, kNoTool);
        return;
    }
    // The volumes unar will read are asked for first, as libarchive's walk asks for them.
    bool missing = false;
    const std::vector<std::string> chain = RarVolumeChain(archiveFile_, &missing);
    for (size_t i = 1; i < chain.size(); ++i) {
        std::string name = chain[i];
        bool agreed = false;
        if (approved)
            for (const std::string& v : *approved) {
                char a[PATH_MAX], b[PATH_MAX];
                if (realpath(v.c_str(), a) && realpath(name.c_str(), b) && strcmp(a, b) == 0) agreed = true;
            }
        if (agreed) continue;
        const bool there = FileExistsAttr(name);
        if (!DoNextVolume(name, int(i) + 1)) {
            if (!there && !FileExistsAttr(name)) ReportMissingVolume(*this, name, archiveFile_);
            else if (!GetCancel())
                DoError(archiveFile_, "volume " + name + " not given", name, kBrokenChain);
            return;
        }
        char a[PATH_MAX], b[PATH_MAX];
        if (!realpath(name.c_str(), a) || !realpath(chain[i].c_str(), b) || strcmp(a, b) != 0) {
            DoError(name, "unar reads the volumes by their names beside the first one", name, kBrokenChain);
            return;
        }
    }
    int attempts = 0;
    auto answer = [&](std::string& pw) { return OutsidePassword(pw, attempts); };
    TUnarListing list;
    if (!UnarList(*this, archiveFile_, answer, list)) {
        reportDeferred("");
        return;
    }
    if (!list.Complete) {
        if (GetCancel()) return;
        if (only) {
            reportDeferred("");
            return;
        }
        // Each refused password has been reported as it was refused.
        if (list.WrongPasswords > 0) return;
        const bool pw = list.Prompted;
        DoError(archiveFile_,
                (pw ? "encrypted headers: " : "") + LsarSays(list.Message) + (why.empty() ? "" : " [" + why + "]"),
                VolumeName, pw ? E_INVALIDPASSWORD : (why.empty() ? E_BADHEADER : E_BADHEADER));
        return;
    }
    // unar finds the other volumes of a set by itself: it reads none that was not asked for
    // (a set opened at a later volume would be read from its first).
    for (const std::string& v : list.Volumes) {
        char a[PATH_MAX];
        bool known = false;
        if (realpath(v.c_str(), a))
            for (const std::string& c : chain) {
                char b[PATH_MAX];
                if (realpath(c.c_str(), b) && strcmp(a, b) == 0) known = true;
            }
        if (!known) {
            if (only) reportDeferred("");
            else
                DoError(archiveFile_, "this volume is not the first of its set: open " + GetFileName(v), VolumeName,
                        kBrokenChain);
            return;
        }
    }
    // The entries to read.
    std::vector<const TUnarEntry*> files;
    std::map<TEntryKey, TDeferred> notFound = only ? *only : std::map<TEntryKey, TDeferred>{};
    std::map<std::string, int> seen;
    std::map<const TUnarEntry*, const TDeferred*> before;
    for (const TUnarEntry& e : list.Entries) {
        if (entryLimit_ >= 0 && e.Index >= entryLimit_) continue;
        const TEntryKey key{e.IsDir ? e.Name + "/" : e.Name, seen[e.IsDir ? e.Name + "/" : e.Name]++};
        if (only) {
            auto it = only->find(key);
            if (it == only->end()) continue;
            before[&e] = &it->second;
            notFound.erase(key);
        }
        if (skip && skip->count(key)) continue;
        const std::string shown = e.IsDir ? e.Name + "/" : e.Name;
        if (e.Name.empty() || !MatchesFileSpec(shown, FileSpec, RecurseDirs, ExcludeSpec)) continue;
        if (e.IsDir) {
            if (!CreateStoredDirs || !IsNormalMode()) continue;
            SetFileName(shown);
            if (FileName.empty() || !CanExtractEntry(true)) continue;
            std::string base, rel;
            SplitOutputPath(ExtractDir, RemoveDirTail(FileName), base, rel);
            if (SafeMakeDirs(base, rel) != 0) DoError(FileName, "", VolumeName, E_MKDIR);
            continue;
        }
        files.push_back(&e);
        if (!only) {
            TotalUnpackedSize += e.Size;
            ArchiveUnpackedTotal += e.Size;
        }
    }
    if (whole && list.Entries.empty() && !why.empty()) {
        // Nothing listed where libarchive stopped on a damaged header: the damage is reported.
        DoError(archiveFile_, why, VolumeName, E_BADHEADER);
        return;
    }
    for (const auto& [k, d] : notFound) {
        DoError(k.first, d.Text, VolumeName, d.Code);
        if (OnEnd) OnEnd(this, k.first, false);
    }
    if (whole) BytesLeft = TotalUnpackedSize;
    if (files.empty() || GetCancel()) return;
    // Encrypted entries are handed to unar only when a password can be had.
    const bool havePassword = !Password().empty() || !Passwords.empty() || (OnGetPassword && !NoPassword);
    std::vector<const TUnarEntry*> run;
    for (const TUnarEntry* e : files) {
        // Links are made one per run in a folder of their own (below): no file of the main run
        // can then be written or read through a link the archive planted.
        if ((e->Encrypted && !havePassword) || e->IsLink) continue;
        run.push_back(e);
    }
    // unar writes into a hidden folder of this process in the target folder (in $TMPDIR when
    // nothing is written out). What a run killed outright left there stays: a folder is never
    // removed because its name looks like one of ours.
    PrivateDir priv;
    std::string home = GetTempDir();
    if (IsNormalMode() && !ExtractDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(ExtractDir, ec);
        if (DirExists(ExtractDir)) home = ExtractDir;
    }
    std::string tmpl = MakeOutsideWorkFolder(home);
    if (tmpl.empty() && home != GetTempDir()) tmpl = MakeOutsideWorkFolder(GetTempDir());
    if (tmpl.empty()) {
        DoError(archiveFile_, platform::SystemErrorText(errno), VolumeName, E_CREATEDIR);
        return;
    }
    priv.Path = tmpl;
    char real[PATH_MAX];
    const std::string archive = realpath(archiveFile_.c_str(), real) ? std::string(real) : archiveFile_;
    std::string out;
    int rc = 0;
    const std::string work = tmpl + "/w";
    auto runUnar = [&](const std::string& dir, const std::vector<const TUnarEntry*>& which) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::vector<std::string> args{unar, "-nr", "-f", "-D", "-k", "skip", "-i", "-o", dir, archive};
        for (const TUnarEntry* e : which) args.push_back(std::to_string(e->Index));
        out.clear();
        attempts = 0;   // each run is answered from the first password on
        rc = RunOnPrivateTerminal(*this, args, answer, out);
    };
    if (!run.empty()) runUnar(work, run);
    if (GetCancel()) return;
    const bool gaveUp = rc == -2;
    if (gaveUp) {
        // No password was given: the entries that need none are read without it.
        std::vector<const TUnarEntry*> plain;
        for (const TUnarEntry* e : run)
            if (!e->Encrypted) plain.push_back(e);
        auto none = [](std::string&) { return false; };
        if (!plain.empty()) {
            std::vector<std::string> args{unar, "-nr", "-f", "-D", "-k", "skip", "-i", "-o", work, archive};
            for (const TUnarEntry* e : plain) args.push_back(std::to_string(e->Index));
            out.clear();
            rc = RunOnPrivateTerminal(*this, args, none, out);
        }
    }
    int single = 0;
    for (const TUnarEntry* e : files) {
        if (GetCancel()) break;
        const TDeferred* d = before.count(e) ? before[e] : nullptr;
        if (e->Encrypted && (!havePassword || gaveUp)) {
            DoError(e->Name, "encrypted entry: no right password was given", VolumeName, E_INVALIDPASSWORD);
            if (OnEnd) OnEnd(this, e->Name, false);
            continue;
        }
        std::string path;
        struct stat st;
        if (!e->IsLink && PlainRelativeName(e->Name) && lstat((work + "/" + e->Name).c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
            // Taken only where it lies, no link on the way.
            char real[PATH_MAX], base[PATH_MAX];
            if (realpath((work + "/" + e->Name).c_str(), real) && realpath(work.c_str(), base) &&
                std::string(real) == std::string(base) + "/" + e->Name)
                path = work + "/" + e->Name;
        }
        if (path.empty() && !(gaveUp && e->Encrypted)) {
            // A name unar wrote elsewhere: this entry alone, in a folder of its own.
            const std::string dir = tmpl + "/one" + std::to_string(single++) + "/w/w/w/w";
            runUnar(dir, {e});
            path = OnlyFileBelow(tmpl + "/one" + std::to_string(single - 1));
        }
        CarryOutsideEntry(*e, path, d);
        if (path.empty() && !out.empty()) DoError(e->Name, "unar: " + LastLine(out), VolumeName, E_CORRUPT);
    }
}

void TUnRar::CarryOutsideEntry(const TUnarEntry& e, const std::string& path, const TDeferred* before) {
    EntryHost = e.Mode ? 3 : 0;
    EntryName = e.Name;
    StoredName = e.Name;
    EntryInfo = TEntryInfo{};
    EntryInfo.UnpackedSize = e.Size;
    EntryInfo.PackedSize = e.Packed;
    EntryEncrypted = e.Encrypted;
    EntryDosDate = UnixToDosTime(e.MTime);
    FileDateTime = DosDateToDateTime(EntryDosDate);
    if (IsNormalMode()) {
        SetFileName(e.Name);
        if (FileName.empty()) {
            DoError(e.Name, "", VolumeName, E_INVALIDNAME);
            return;
        }
    } else {
        FileName = e.Name;
    }
    TStream32* out = nullptr;
    if (!BeginFileOutput(out)) return;
    Crc32Val = CrcMask;
    int64_t done = 0;
    bool failed = path.empty();
    if (!failed && e.IsLink) {
        // The link's text, as the other route writes it.
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target);
        if (n >= 0) {
            if (n && WriteToOutput(out, reinterpret_cast<uint8_t*>(target), 32, int(n), true) != int(n)) failed = true;
            done = n;
        } else {
            // unar may have written the text as a file.
            failed = true;
        }
        if (failed && n < 0) failed = false, done = -1;
    }
    if (!failed && done >= 0 && !(e.IsLink && done > 0)) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) failed = true;
        std::vector<uint8_t> buf(1 << 16);
        done = 0;
        while (!failed) {
            const ssize_t got = read(fd, buf.data(), buf.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) failed = true;
            if (got <= 0) break;
            if (done + got > e.Size || WriteToOutput(out, buf.data(), 32, int(got), true) != int(got)) {
                failed = true;
                break;
            }
            done += got;
            BytesLeft -= got;
            UpdateProgress(done, e.Size, TotalUnpackedSize);
            if (GetCancel()) failed = true;
        }
        if (fd >= 0) close(fd);
    }
    // The size and the CRC the archive declares, whatever the program's exit code said.
    if (done != e.Size) failed = true;
    Crc32Val ^= CrcMask;
    const uint32_t crc = Crc32Val;
    uint32_t expect = e.HasCrc ? e.Crc : crc;
    // A checksum keyed by the password is checked through the key.
    if (e.HasCrc && e.Encrypted && (e.EncryptionFlags & 0x0002) && !failed && KeyedCrcMatches(e, crc)) expect = crc;
    if (e.Encrypted && (failed || crc != expect))
        DoError(e.Name, "the deciphered data does not match the entry: wrong password?", VolumeName, E_INVALIDPASSWORD);
    if (failed) FailEntry();
    // A second failure of an entry libarchive failed: its first words are reported too.
    if (before && (failed || crc != expect)) DoError(e.Name, before->Text, VolumeName, before->Code);
    RestoreFileInfo(out, FileName, EntryDosDate, e.IsLink ? 0x20 : UnarAttributes(e));
    EndEntry(32, expect);
}

// One row to the lister: its name, the counts, and the row's fields for OnRead.
struct TRarRow {
    std::string Name;
    bool IsDir = false, Encrypted = false, IsLink = false;
    int64_t MTime = 0, Size = 0, Packed = 0, Pos = 0;
    uint32_t Crc = 0, Attr = 0;
};

static void ReportRarRow(TRuzOV& lister, const TRarRow& x) {
    lister.FileName = x.Name;
    lister.StoredName = x.Name;
    lister.RawName = x.Name;
    if (x.IsDir && !lister.ShowEmptyDirs) return;
    ++lister.FileCount;
    const int64_t packed = x.IsDir ? 0 : x.Packed;
    if (!x.IsDir) {
        lister.TotalUnpackedSize += x.Size;
        lister.TotalPackedSize += packed;
    }
    if (!lister.OnRead) return;
    lister.EntryDosDate = UnixToDosTime(x.MTime);
    lister.FileDateTime = DosDateToDateTime(lister.EntryDosDate);
    lister.VersionMadeBy = lister.VersionNeeded = 0;
    lister.EntryCRC = x.Crc;
    lister.EntryEncrypted = x.Encrypted;
    lister.EntryMethod = 0;
    lister.MethodName = x.IsLink ? "Link" : "Rar";
    lister.FileAttr = uint16_t(x.Attr & 0xFFFF);
    lister.InternalAttr = lister.FileAttr;
    lister.PackedSize = packed;
    lister.UnpackedSize = x.Size;
    lister.EntryRatio = uint8_t(CalcRatio(x.Size, packed));
    if (lister.OnReadBegin) lister.OnReadBegin(&lister);
    lister.OnRead(&lister, x.Pos, lister.FileCount);
    if (lister.OnReadEnd) lister.OnReadEnd(&lister);
}

// Lists through lsar: the rows of the entries, as the walk would give them.
static int ListOutside(TRuzOV& lister, const std::string& why, const TUnarListing* ready = nullptr, int limit = -1) {
    // A single RAR 1.5-4.x file lists from its own headers, without lsar.
    TUnarListing own;
    if (!ready && Rar4Listing(lister.ArchiveFile(), own.Entries)) {
        own.Complete = true;
        ready = &own;
    }
    if (!ready && UnarTool("lsar").empty()) {
        lister.DoError(lister.ArchiveFile(), "lsar is needed for this archive (" + why + "): install the unar package",
                       "0", kNoTool);
        return 0;
    }
    int attempts = 0;
    auto answer = [&](std::string& pw) {
        std::vector<std::string> known;
        if (!lister.Password().empty()) known.push_back(lister.Password());
        for (const auto& p : lister.Passwords) known.push_back(p);
        if (attempts < int(known.size())) {
            pw = known[size_t(attempts++)];
            return true;
        }
        if (!lister.OnGetPassword || attempts - int(known.size()) >= lister.PasswordAttempts) return false;
        ++attempts;
        bool tryAgain = true;
        std::string given = lister.Password();
        lister.OnGetPassword(&lister, lister.ArchiveFile(), given, lister.SeedHeaderKeys, lister.SeedDataKeys, tryAgain);
        if (!tryAgain || given.empty()) return false;
        lister.Passwords.insert(lister.Passwords.begin(), given);
        ++attempts;
        pw = given;
        return true;
    };
    TUnarListing list;
    if (ready) list = *ready;
    else if (!UnarList(lister, lister.ArchiveFile(), answer, list)) return 0;
    if (!list.Complete) {
        // Each refused password has been reported as it was refused.
        if (!lister.GetCancel() && list.WrongPasswords == 0)
            lister.DoError(lister.ArchiveFile(), (list.Prompted ? "encrypted headers: " : "") + LsarSays(list.Message),
                           "0", list.Prompted ? E_INVALIDPASSWORD : E_BADHEADER);
        return 0;
    }
    int selected = 0;
    for (const TUnarEntry& x : list.Entries) {
        if (lister.GetCancel()) break;
        if (limit >= 0 && x.Index >= limit) continue;
        const std::string name = x.IsDir ? x.Name + "/" : x.Name;
        if (!lister.MatchesFileSpec(RemoveDirTail(name), lister.FileSpec, lister.RecurseDirs, lister.ExcludeSpec)) continue;
        ++selected;
        ReportRarRow(lister, {name, x.IsDir, x.Encrypted, x.IsLink, x.MTime, x.Size, x.Packed, 0,
                              x.HasCrc ? x.Crc : 0, UnarAttributes(x)});
    }
    return selected;
}

static int ListRarRoutes(TRuzOV& lister, int limit);

int ListRarArchive(TRuzOV& lister) {
    // As the reader: the entries before a damaged header are listed, then the damage is reported.
    int before = 0;
    std::string damage;
    const int limit = RarDamagedHeader(lister.ArchiveFile(), before, damage) ? before : -1;
    const int selected = limit != 0 ? ListRarRoutes(lister, limit) : 0;
    if (limit >= 0 && !lister.GetCancel()) lister.DoError(lister.ArchiveFile(), damage, "0", E_BADHEADER);
    return selected;
}

static int ListRarRoutes(TRuzOV& lister, int limit) {
    const std::string why = RarNeedsOutsideReader(lister.ArchiveFile());
    if (!why.empty()) return ListOutside(lister, why, nullptr, limit);
    TRarWalk walk(lister, lister.ArchiveFile());
    walk.Quiet = true;
    if (!walk.Open()) {
        if (walk.VolumeRefused()) return 0;
        // Damage is reported as the reader reports it, not listed by another reader that would
        // take the damaged header as it is.
        if (walk.HeaderDamaged()) {
            lister.DoError(lister.ArchiveFile(), walk.LastText(), "0", walk.LastCode());
            return 0;
        }
        return ListOutside(lister, walk.LastText());
    }
    TRarEntry e;
    int selected = 0, headers = 0;
    // Rows are gathered first: when libarchive stops half-way, lsar lists the archive instead.
    std::vector<std::pair<TRarEntry, int64_t>> rows;
    std::vector<TRarEntry> pending;
    // Packed sizes are taken as the distance between headers: the walk reads one entry ahead.
    auto report = [&](const TRarEntry& x, int64_t nextPos) {
        ++selected;
        const int64_t packed = nextPos > x.HeaderPos ? nextPos - x.HeaderPos : x.Size;
        ReportRarRow(lister, {x.Name, x.IsDir, x.Encrypted, x.IsLink, x.MTime, x.Size, packed, x.HeaderPos, 0,
                              RarAttributes(x)});
    };
    int r = 0;
    while ((limit < 0 || headers < limit) && (r = walk.Next(e)) == 1) {
        ++headers;
        for (auto& p : pending) rows.emplace_back(p, e.HeaderPos);
        pending.clear();
        if (!lister.MatchesFileSpec(RemoveDirTail(e.Name), lister.FileSpec, lister.RecurseDirs, lister.ExcludeSpec))
            continue;
        pending.push_back(e);
        if (lister.GetCancel()) break;
    }
    for (auto& p : pending) rows.emplace_back(p, walk.BytesOfVolumes());
    if (r < 0 && walk.HeaderDamaged() && !lister.GetCancel()) {
        // A header that does not check: the entries before it are listed (they are the ones an
        // extraction gives), the damage is reported.
        lister.DoError(lister.ArchiveFile(), walk.LastText(), "0", walk.LastCode());
    } else if (r < 0 && !walk.VolumeRefused() && !lister.GetCancel()) {
        // libarchive stopped half-way: lsar lists the whole archive when it can.
        TUnarListing probe;
        if (!UnarTool("lsar").empty()) {
            auto none = [](std::string&) { return false; };
            UnarList(lister, lister.ArchiveFile(), none, probe);
        }
        if (probe.Complete) return ListOutside(lister, walk.LastText(), &probe);
        lister.DoError(lister.ArchiveFile(), walk.LastText(), "0", walk.LastCode());
    }
    for (auto& [x, next] : rows) report(x, next);
    return selected;
}

}  // namespace vexlo::archive
