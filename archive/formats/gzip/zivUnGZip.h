// TUnGZip: the reader of gzip files (every member of a multi-member file, each checked by its CRC-32
// and ISIZE; the whole RFC 1952 header: FEXTRA, FNAME, FCOMMENT, FHCRC) and of compress files
// (.Z, LZW of 9 to 16 bits). A .tar.gz, .tgz or .tar.Z unpacks its inner tree in one operation.
#pragma once

#include "archive/core/zivUnStream.h"

namespace vexlo::archive {

class TUnGZip : public TUnStream {
public:
    TUnGZip();

protected:
    CodecStatus Decode(TStream32* in, const CodecWriteFn& write, std::string& why) override;
    std::string StoredEntryName(TStream32* in) override;
    std::string TidyName(const std::string& archiveName) const override;
};

// The packing extension rules of single-stream kinds: ".gz", ".gzip", ".z" dropped, ".tgz" and
// ".taz" become ".tar", a dotless "name_tar" becomes "name.tar".
std::string TidyGZipName(const std::string& name);

}  // namespace vexlo::archive
