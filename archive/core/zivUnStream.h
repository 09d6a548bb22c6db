// TUnStream: the frame of the readers of single-stream kinds (gzip, compress, bzip2). The one
// entry's name is the stored name (gzip FNAME, its last component only) or the archive's name
// without its packing extension; the output never replaces the archive itself (25191). When the
// decoded data is a tar archive (by its first header), its entries are unpacked in the same
// operation straight from the decoder's output (.tar.gz, .tgz, .tar.bz2, .tar.Z): no temporary
// file is made.
#pragma once

#include "archive/codecs/Codec.h"
#include "archive/core/zivBase_Reader.h"

#include <string>

namespace vexlo::archive {

constexpr int E_SAMENAMES = 25191;   // "Same input and output file-names"

class TUnStream : public TUnBase {
public:
    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;
    // Unpack an inner tar archive in the same operation (on by default).
    bool NestedTar = true;
    // The entry's name as the reader would write it (no folder).
    std::string OutputName(TStream32* in);
    bool StartsWithTar(TStream32* in);
    // Decodes the whole input from its start through `write`; Ok only when every stream/member
    // was complete and checked.
    CodecStatus DecodeFromStart(TStream32* in, const CodecWriteFn& write, std::string& why);

protected:
    // Decodes the whole input; answers Ok only when every stream/member was complete and checked.
    // `why` explains a failure.
    virtual CodecStatus Decode(TStream32* in, const CodecWriteFn& write, std::string& why) = 0;
    // The stored name of the entry, when the format keeps one ("" otherwise).
    virtual std::string StoredEntryName(TStream32* in) { return std::string(); }
    // Packing extensions: ".gz" -> "", ".tgz" -> ".tar" (lower case).
    virtual std::string TidyName(const std::string& archiveName) const = 0;

    int64_t entryMTime_ = 0;   // set by StoredEntryName when the format stores a time (Unix seconds)
    // Set by Decode when its failure has a code of its own (25290 "Password protected" for an
    // encrypted gzip member); 0 reports the failure as 25146 "Corrupt input".
    int failCode_ = 0;
};

}  // namespace vexlo::archive
