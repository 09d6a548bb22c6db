/*
 * Maps a ZIP method number to factories: a caller finds the row, then calls its function pointers
 * for a new codec it owns, while the table itself stays constant and holds no codec.
 */
#include "archive/formats/zip/zivZip_Methods.h"

#include "archive/codecs/BZip2Decoder.h"
#include "archive/codecs/Bzip2Encoder.h"
#include "archive/codecs/DeflateEncoder.h"
#include "archive/codecs/Explode.h"
#include "archive/codecs/Inflate64.h"
#include "archive/codecs/Unreduce.h"
#include "archive/codecs/Unshrink.h"
#include "archive/codecs/ZlibInflate.h"

namespace vexlo::archive {

namespace {

// Ignores the flags; the parameter only makes the signature fit the MakeDecoder pointer.
template <class T>
std::unique_ptr<IDecoder> Make(uint16_t) { return std::make_unique<T>(); }
std::unique_ptr<IDecoder> MakeInflate64(uint16_t) { return std::make_unique<Inflater>(true); }
// A plain function pointer cannot carry the factor, so it is a template argument: method 4 gets
// factor 3.
template <unsigned Factor>
std::unique_ptr<IDecoder> MakeUnreduce(uint16_t) { return std::make_unique<Unreduce>(Factor); }
std::unique_ptr<IDecoder> MakeExplode(uint16_t flags) { return std::make_unique<Explode>(flags); }
std::unique_ptr<IEncoder> MakeDeflate(int level, ByteSink sink) {
    return std::make_unique<DeflateEncoder>(level, std::move(sink));
}
std::unique_ptr<IEncoder> MakeBzip2(int block, ByteSink sink) {
    return std::make_unique<Bzip2Encoder>(block, std::move(sink));
}

const TZipMethodRow kMethods[] = {
    {0, "Stored", Make<StoredCopy>, nullptr, true},
    {1, "Shrunk", Make<Unshrink>, nullptr, false},
    {2, "Reduced1", MakeUnreduce<1>, nullptr, false},
    {3, "Reduced2", MakeUnreduce<2>, nullptr, false},
    {4, "Reduced3", MakeUnreduce<3>, nullptr, false},
    {5, "Reduced4", MakeUnreduce<4>, nullptr, false},
    {6, "Imploded", MakeExplode, nullptr, false},
    {8, "Deflate", Make<ZlibInflater>, MakeDeflate, false},
    {9, "Deflate64", MakeInflate64, nullptr, false},
    {12, "BZip2", Make<BZip2Decoder>, MakeBzip2, false},
};

}  // namespace

// The result points into the static table, so it stays valid and must not be freed. Numbers
// without a row, such as 7, give null.
const TZipMethodRow* FindZipMethod(uint16_t method) {
    for (const TZipMethodRow& r : kMethods)
        if (r.Method == method) return &r;
    return nullptr;
}

}  // namespace vexlo::archive
