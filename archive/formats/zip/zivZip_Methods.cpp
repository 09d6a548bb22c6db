#include "archive/formats/zip/zivZip_Methods.h"

#include "archive/codecs/BZip2Decoder.h"
#include "archive/codecs/Bzip2Encoder.h"
#include "archive/codecs/DeflateEncoder.h"
#include "archive/codecs/Inflate64.h"
#include "archive/codecs/ZlibInflate.h"

namespace vexlo::archive {

namespace {

template <class T>
std::unique_ptr<IDecoder> Make() { return std::make_unique<T>(); }
std::unique_ptr<IDecoder> MakeInflate64() { return std::make_unique<Inflater>(true); }
std::unique_ptr<IEncoder> MakeDeflate(int level, ByteSink sink) {
    return std::make_unique<DeflateEncoder>(level, std::move(sink));
}
std::unique_ptr<IEncoder> MakeBzip2(int block, ByteSink sink) {
    return std::make_unique<Bzip2Encoder>(block, std::move(sink));
}

const TZipMethodRow kMethods[] = {
    {0, "Stored", Make<StoredCopy>, nullptr, true},
    {8, "Deflate", Make<ZlibInflater>, MakeDeflate, false},
    {9, "Deflate64", MakeInflate64, nullptr, false},
    {12, "BZip2", Make<BZip2Decoder>, MakeBzip2, false},
};

}  // namespace

const TZipMethodRow* FindZipMethod(uint16_t method) {
    for (const TZipMethodRow& r : kMethods)
        if (r.Method == method) return &r;
    return nullptr;
}

}  // namespace vexlo::archive
