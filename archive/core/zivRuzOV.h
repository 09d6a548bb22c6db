// TRuzOV, the archive lister: reads the directory of an archive and reports every selected entry
// through OnRead, with the entry's fields filled in the component. It extracts nothing. The panels
// and the archive search list archives through it.
//
// The ZIP family (ZIP, JAR, self-extractors, split and spanned sets), TAR (through the tar walk),
// the one-entry kinds (GZIP and compress, BZIP2), LHA, ARJ, ARC/PAK, ZOO and BH (through their
// formats' header walks) and the one-entry text kinds (UUE, Base64) are listed here; the other kinds answer 25244
// until their format units add their header parsers to ReadEntryHeader and SeekFirstHeader.
#pragma once

#include "archive/core/zivBase.h"
#include "archive/formats/arc/zivArc_Headers.h"
#include "archive/formats/tar/TarRecords.h"
#include "archive/formats/zoo/zivZoo_Headers.h"
#include "archive/formats/zip/zivZip_Directory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::archive {

using TOnTotals = std::function<void(TObject* sender, int64_t unpackSize, int64_t packSize, int ratio, int numFiles)>;
using TOnReadFile = std::function<void(TObject* sender, const std::string& fileName)>;

// The old DOS kinds listed through their formats' walks (zivRuzOV_Legacy.cpp).
bool IsLegacyListed(TArcType kind);

class TCustomRuzOV : public TZipCommon {
public:
    TOnTotals OnTotals;
};

class TRuzOV : public TCustomRuzOV {
public:
    TRuzOV();
    ~TRuzOV() override;

    // Lists the archive named by ArchiveFile. False when the archive cannot be opened, is not of
    // a kind the lister reads, when an error was raised, or when a listing already runs.
    // UnpackedSize is -1 in a row whose unpacked size is not known (a long BZIP2 or compress
    // stream, a long GZIP member whose trailer leaves the size open); totals leave it out.
    bool Activate();
    void SetFileName(const std::string& name) override;

    TOnReadFile OnReadFile;
    TLocalHeader LocalHeader;   // the local header being listed (archives without a directory)
    TLocalHeader* ZipLocalHeader() override { return &LocalHeader; }
    std::vector<std::string> ArchiveExts;
    std::string CurrentVolume;
    // The comment of the entry being reported, decoded (ACE file comments; empty otherwise).
    std::string EntryComment;
    uint8_t ArchiveRatio = 0;
    bool Busy() const { return busy_; }

private:
    bool SeekFirstHeader();
    void ListTextArchive();
    void ReadEntryHeader();
    void ReadZipCentral();
    void ReadZipLocal();
    void ReadTarHeader();
    void ListGZip();
    void ListBZip2();
    int64_t CountDecodedSize();
    // A .tar.gz, .tgz, .tar.bz2 or .tar.Z: lists the tar's entries straight from the decoder's
    // output. False when the decoded data is no tar (the file is then listed as one entry).
    bool ListNestedTar();
    void ReportTarEntry(const TTarEntry& e);
    // Kinds walked by their format's own header walk (formats/lha, formats/arj).
    void ReadLhaListed();
    void ReadArjListed();
    // The old DOS kinds (zivRuzOV_Legacy.cpp): ARC/PAK, ZOO, BH.
    bool SeekLegacyHeader();
    void ReadLegacyListed();
    void ReadZooListed();
    void ReadBhListed();
    // HA and the InstallShield-style kind atMsGZ, which have no reader: listed here from their
    // records (zivRuzOV_HaMsGZ.cpp).
    bool SeekHaHeader();
    bool SeekMsGZHeader();
    void ReadHaListed();
    void ReadMsGZListed();
    // ARJ volume sets: the next volume is opened when a file continues in it or when a volume
    // whose main header says more follow has ended.
    bool OpenNextArjVolume();
    bool arjMultiVolume_ = false;
    int arjVolume_ = 0;           // number of the volume being listed (.a01 is 1)
    std::string arjFirst_;        // the name the volume names are made from
    bool volumeSwitched_ = false; // the header loop's stream was replaced by the next volume
    std::vector<std::string> msgzDirs_;   // folder names by folder number
    int64_t entriesLeft_ = 0;             // records the archive header promises (-1: not said)
    TArcWalk arcWalk_;
    TZooWalk zooWalk_;
    // Filter, counting and report of one entry whose fields are set in the component.
    void ReportListed(bool isDir, int64_t headerPos);
    void DoRead(int fileNum, int64_t offset);
    bool OpenVolumeSet();
    bool SkipToNextLocal(int64_t dataStart, bool zip64);
    void EndWalk(bool normal);
    // A read of the archive failed (here, or while recognising it): the walk ended there, which
    // is said as the read error, never as a damaged header.
    bool ReadFailedSoFar() const;

    bool busy_ = false;
    std::unique_ptr<TStream32> stream_;
    std::unique_ptr<TMainCommentStream> comment_;
    int64_t nextHeaderPos_ = 0;
    int64_t archiveStart_ = 0;
    int headerReadSize_ = 0;
    bool centralMode_ = false;
    int64_t dirEnd_ = 0;            // end of the central directory in the stream
    uint64_t expectedEntries_ = 0;  // entries the end records promise (0: unknown)
    uint64_t headersRead_ = 0;
    bool walkFailed_ = false;
    bool zipLocalWalk_ = false;   // a ZIP listed through its local headers
    std::vector<int64_t> volumeStart_;   // split sets: start of each part in the joined stream
    std::vector<uint8_t> nameBuf_;
    TZipDirEntry dirEntry_;   // the central record being listed (its buffers are reused)
};

}  // namespace vexlo::archive
