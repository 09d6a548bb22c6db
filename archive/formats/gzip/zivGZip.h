// TGZip: files into gzip files, one member per file (RFC 1952: FNAME, MTIME, deflate, CRC-32 and
// ISIZE). One file found goes to ArchiveFile; several go each to a gzip file of its own in the
// folder of ArchiveFile (or, with BesideSources, beside the file), named from the file's name by
// Extension. An existing target is asked
// about through OnFileExists (ConfirmOverwrites) and replaced only by a complete new file.
#pragma once

#include "archive/core/zivPackStream.h"

namespace vexlo::archive {

// How the name of a gzip file is made from its source's name.
enum TGZipExt : uint8_t {
    exNone,         // kept; replaced by DefaultExt only where it would be the source's own name
    exAppendGZ,     // the extension replaced by DefaultExt (readme.txt -> readme.gz)
    exUnderScore,   // the last character becomes "_" (notes.txt -> notes.tx_)
    exAddGZ,        // DefaultExt added to the whole name (main.c -> main.c.gz), as gzip names them
};

class TGZip : public TPackStream {
public:
    TGZip();
    // The number of gzip files written.
    int Compress() override;

    TGZipExt Extension = exAppendGZ;
    // Several files: each gzip file goes into its source's own folder rather than the folder of
    // ArchiveFile.
    bool BesideSources = false;

    // The target of `source` by `extension` ("" as defaultExt: ".gz").
    static std::string TargetName(const std::string& target, const std::string& source, TGZipExt extension,
                                  const std::string& defaultExt);

protected:
    bool PackFile(int fd, uint64_t size, const std::string& name, int64_t mtime, TTempFileStream& out) override;

private:
    // One found file into `target`; true when the member was written and put in place.
    // `found`: the file as the scan found it; what is opened must be that file.
    bool CompressOneFile(const std::string& source, const std::string& target, const TFileObject& found);
};

}  // namespace vexlo::archive
