// TUnRar: the RAR reader (RAR 4 and RAR 5, self-extracting archives, volume sets), and
// ListRarArchive, the lister's RAR listing. Both go through TRarWalk (libarchive underneath), and
// through lsar/unar (zivRar_Outside) for what libarchive cannot read.
// The reader writes through the engine's output path (safe names, temporary files renamed over
// the target only when the entry was read completely); symbolic links become plain files that
// hold the link text.
#pragma once

#include "archive/core/zivBase_Reader.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace vexlo::archive {

class TRuzOV;
struct TRarEntry;
struct TUnarEntry;

class TUnRar : public TUnBase {
public:
    TUnRar();
    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;

    // The position of the archive's first header (self-extractors: after the program).
    int64_t StartOffset = 0;
    int64_t ArchiveUnpackedTotal = 0;

private:
    // The routes of ExtractArchive: libarchive's walk, or lsar/unar for what it cannot read.
    void ExtractRoutes();
    // Entries to read before a damaged header (-1: no damage found).
    int entryLimit_ = -1;
    // A file this run wrote, for the hard links and file copies that refer to it later.
    struct TWritten {
        std::string FileName;   // output path (normal mode)
        uint32_t Crc = 0;
        int64_t Size = 0;
        dev_t Dev = 0;
        ino_t Ino = 0;
    };
    using TWrittenMap = std::map<std::string, TWritten>;   // by the entry's safe relative name

    void RememberWritten(const std::string& entryName, uint32_t crc, int64_t size, TWrittenMap& written);
    // A hard link or file copy: the content of the entry it names, which this run must have
    // written (a hard link becomes a real one beside it when the file system allows).
    void ExtractRedirect(const TRarEntry& e, TWrittenMap& written);

    // An entry libarchive could not decode, tried again through unar: its name and how many
    // entries of that name came before it; the libarchive failure is reported when unar fails too.
    struct TDeferred {
        int Code = 0;
        std::string Text;
    };
    using TEntryKey = std::pair<std::string, int>;
    // Reads the archive through lsar and unar. `only` (optional): just these entries; `skip`
    // (optional): all but these. `why` names what libarchive cannot read.
    void ExtractOutside(const std::string& why, const std::map<TEntryKey, TDeferred>* only,
                        const std::map<TEntryKey, int>* skip, const std::set<std::string>* approved);
    // Carries one file unar wrote to the target, checked against the listed size and CRC.
    void CarryOutsideEntry(const TUnarEntry& e, const std::string& path, const TDeferred* before);
    bool OutsidePassword(std::string& pw, int& attempts);
    // A RAR 5 checksum stored keyed by the password (encryption flag 0x0002): True when `crc`, the
    // CRC-32 of the data as read, gives the stored value under one of the passwords known.
    bool KeyedCrcMatches(const TUnarEntry& e, uint32_t crc);
    std::map<std::pair<std::string, std::string>, std::string> hashKeys_;   // (password, salt+rounds) -> key
};

// Lists a RAR archive for the lister: OnReadBegin, OnRead, OnReadEnd per selected entry with
// the entry fields filled in the lister; FileCount and the totals are left in the lister.
// Answers the number of selected entries.
int ListRarArchive(TRuzOV& lister);

}  // namespace vexlo::archive
