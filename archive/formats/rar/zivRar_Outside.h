// RAR archives that libarchive cannot read (RAR 1.5 and 2.x compression, solid RAR 3/4, archives
// with a comment, encrypted entries and encrypted headers, and data its decoder gets wrong) are read
// through the `lsar` and `unar` programs.
//
// The programs run from an argument list, never through a shell, with their three standard
// streams on a private pseudo-terminal: unar takes a password only from its command line (which
// every user of the machine can read through /proc) or from a prompt on a terminal. The password
// is written to the terminal when the program asks for it, so it never leaves this process but
// through a descriptor only this process and the program hold. unar writes into a fresh private
// folder (mode 0700) whose content is then carried to the target through the engine's output
// path, each file checked against the size and CRC the archive declares.
#pragma once

#include "archive/core/zivBase.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::archive {

// One entry as lsar lists it.
struct TUnarEntry {
    int Index = -1;          // lsar's index, the one unar takes with -i
    std::string Name;        // "/" between folders (UTF-8)
    bool IsDir = false;
    bool IsLink = false;
    bool Encrypted = false;
    int64_t Size = 0;
    int64_t Packed = 0;
    bool HasCrc = false;
    uint32_t Crc = 0;        // CRC-32 of the unpacked data (RAR 4 and RAR 5 when stored)
    int64_t MTime = 0;       // Unix seconds
    uint32_t Mode = 0;       // Unix mode bits, 0 when unknown
    uint32_t WinAttr = 0;    // DOS attributes when the archive keeps them
    std::string Method;      // lsar's compression name
    // RAR 5 encryption record: its flags (0x0002: the stored checksums are keyed by the password),
    // the key derivation's log2 round count and its 16-byte salt.
    uint32_t EncryptionFlags = 0;
    int KdfLog2 = 0;
    std::string Salt;
};

// Why libarchive cannot read this archive, judged from its headers (empty: it can). `start` is the
// offset where the search for the signature begins (a self-extractor's stub is passed over).
std::string RarNeedsOutsideReader(const std::string& fileName);

// Runs `argv` with its standard streams on a private terminal. `answer` is asked for a password
// each time the program prompts for one; it returns False to give up (the program is then
// stopped). The program's terminal output goes to `output`. Answers the exit code, -1 when it
// could not be started, -2 when it was stopped (cancel, or no password), -3 when its output passed
// 256 MiB (it is stopped; `output` then says so).
int RunOnPrivateTerminal(TZipCommon& owner, const std::vector<std::string>& argv,
                         const std::function<bool(std::string& password)>& answer, std::string& output,
                         bool* prompted = nullptr);

// The outcome of a listing.
struct TUnarListing {
    std::vector<TUnarEntry> Entries;
    std::vector<std::string> Volumes;   // the files lsar read, in order
    bool Complete = false;              // lsar listed the archive to its end
    bool Prompted = false;              // a password was asked for (encrypted headers)
    bool GaveUp = false;                // no password was at hand
    int WrongPasswords = 0;             // passwords lsar refused (each reported with 26517)
    int ExitCode = 0;
    std::string Message;                // lsar's own words when it failed
};

// Lists an archive through `lsar -json`. False when lsar is missing (reported: 25103).
bool UnarList(TZipCommon& owner, const std::string& fileName,
              const std::function<bool(std::string& password)>& answer, TUnarListing& out);

// The entries of a single-file RAR 1.5-4.x archive read from its block chain, numbered as lsar
// and unar number them (one per file header; service blocks are not entries). False, with `out`
// empty, for a volume set, encrypted headers, a damaged header or a name in a legacy code page
// that only lsar can guess: lsar lists those.
bool Rar4Listing(const std::string& fileName, std::vector<TUnarEntry>& out);

// The private folder unar writes into: hidden in `dir` (the target folder, so that nothing large
// goes to $TMPDIR and nothing crosses file systems), named with this process's id,
// ".vexlo-rar-PID-XXXXXX", mode 0700. Empty when it cannot be made.
std::string MakeOutsideWorkFolder(const std::string& dir);

// Tests: each outside program run is shown its argument list first (empty: none).
void SetOutsideRunRecorder(std::function<void(const std::vector<std::string>&)> recorder);

// The path of a program, empty when missing.
std::string UnarTool(const char* name);

// A tiny JSON reader for lsar's output, exposed for the tests.
struct TJsonMember;
struct TJson {
    enum Kind { Null, Bool, Number, String, Array, Object } Type = Null;
    double Num = 0;
    std::string Str;
    std::vector<TJson> Items;
    std::vector<TJsonMember> Members;   // (a pair of an incomplete type is refused by clang)
    const TJson* Get(const std::string& key) const;
};
struct TJsonMember {
    std::string first;
    TJson second;
};
bool ParseJson(const std::string& text, TJson& out);

}  // namespace vexlo::archive
