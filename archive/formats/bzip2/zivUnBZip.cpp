#include "archive/formats/bzip2/zivUnBZip.h"

#include "archive/codecs/BZip2Decoder.h"

#include <cstdint>
#include <vector>

namespace vexlo::archive {

TUnBZip::TUnBZip() { arcType_ = atBz2; }

std::string TidyBZipName(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    std::string ext = name.substr(dot);
    for (char& c : ext) c = char(tolower(uint8_t(c)));
    if (ext == ".bz" || ext == ".bz2" || ext == ".bzip" || ext == ".bzip2") return name.substr(0, dot);
    if (ext == ".tbz" || ext == ".tbz2") return name.substr(0, dot) + ".tar";
    return name;
}

std::string TUnBZip::TidyName(const std::string& archiveName) const { return TidyBZipName(archiveName); }

CodecStatus TUnBZip::Decode(TStream32* in, const CodecWriteFn& write, std::string& why) {
    in->Seek(0, soFromBeginning);
    BZip2Decoder dec;
    dec.rewind = [in] { return in->Seek(0, soFromBeginning) == 0; };
    const CodecResult r = dec.Run(
        [in](uint8_t* buf, size_t cap) {
            const int64_t n = in->Read(buf, int64_t(cap));
            return n > 0 ? size_t(n) : size_t(0);
        },
        write, UINT64_MAX, CancelRef ? CancelRef : &Cancel);
    if (!r.ok()) why = std::string("bzip2 data: ") + CodecStatusText(r.status);
    return r.status;
}

}  // namespace vexlo::archive
