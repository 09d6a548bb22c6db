// The one table of archive kinds and the engine's only door: name, extensions, a head-bytes
// recogniser, what the engine can do with the kind, and the factories of its reader and writer.
// Callers (the shell, vexlo-arc, tests) recognise a file, then create its reader or writer here;
// they never construct a format's classes themselves. A format is wired in by one folder under
// archive/formats and its row in zivRegister.cpp; nothing registers itself at start-up.
#pragma once

#include "archive/core/zivGbls.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vexlo::archive {

class TZipCommon;
class TDecompressClass;
class TCompressClass;

enum : uint32_t {
    capList = 1,      // the lister TRuzOV lists it
    capExtract = 2,   // a reader exists
    capCreate = 4,    // a writer exists
    capUpdate = 8,    // the writer can change an existing archive
};

using TReaderFactory = std::unique_ptr<TDecompressClass> (*)();
using TWriterFactory = std::unique_ptr<TCompressClass> (*)();

struct TFormatInfo {
    TArcType Kind;
    const char* Name;          // "ZIP", "ZIP (self-extracting)", ...
    const char* Extensions;    // ".zip;.zap" (lower case, ";"-separated), empty when none is typical
    // True when the head carries this kind's own signature at its start (text kinds: at the start
    // of a line; TAR: a whole 512-byte block). Null for kinds found behind a stub or by other
    // rules. DetectArcType decides the kind and calls these rows; nothing else tests signatures.
    bool (*Recogniser)(const uint8_t* head, size_t n);
    uint32_t Capabilities;
    TReaderFactory Reader;     // null until the kind's reader exists
    TWriterFactory Writer;     // null until the kind's writer exists
    // Kinds stored as sets of volumes: True when the file is a later volume of a set, with `first`
    // the file the set is read from (it may be missing). Null for kinds without sets.
    bool (*FirstVolume)(const std::string& file, std::string& first) = nullptr;
};

// The row of a kind (every TArcType value has one).
const TFormatInfo& FormatInfo(TArcType kind);
// All rows in TArcType order.
const TFormatInfo* FormatTable(size_t& count);
// The recogniser of a kind applied to a head (False for kinds without one).
bool HeadIs(TArcType kind, const uint8_t* head, size_t n);

// Where a volume set is read from. A set opened at any of its volumes is read whole from its start
// (the first volume; the last part of a split ZIP, which holds the directory): for a later
// volume, `Later` is set, `First` names that file (which may be missing) and `Kind` is the set's
// kind. `kind` is the file's own kind as recognition found it; a file whose head tells nothing
// (a split ZIP part) is tried against every kind that has sets.
struct TVolumeSetStart {
    bool Later = false;
    std::string First;
    TArcType Kind = atNA;
};
TVolumeSetStart VolumeSetStart(const std::string& fileName, TArcType kind);
// True when the file is a later volume of a set (VolumeSetStart of its own kind).
bool IsLaterVolume(const std::string& fileName);

// The kind of an archive file as recognition finds it (atNA, atFileOpenErr, ... when it is none).
// A later volume of a set has the kind of its set.
// `readFailure` ("offset N: REASON") when a read error was met (atFileOpenErr when it kept the kind
// unknown).
TArcType RecogniseArchive(const std::string& fileName, std::string* readFailure = nullptr);
// A new reader or writer for a kind; null when the kind has none.
std::unique_ptr<TDecompressClass> CreateReader(TArcType kind);
std::unique_ptr<TCompressClass> CreateWriter(TArcType kind);

// Narrows a created component to the class a caller needs; null when it is not a T.
template <class T, class B>
std::unique_ptr<T> NarrowComponent(std::unique_ptr<B> created) {
    T* t = dynamic_cast<T*>(created.get());
    if (t) created.release();
    return std::unique_ptr<T>(t);
}
// The factories, typed for callers that use a format's own options (ZIP comments, JAR names, ...).
template <class T>
std::unique_ptr<T> CreateReaderAs(TArcType kind) { return NarrowComponent<T>(CreateReader(kind)); }
template <class T>
std::unique_ptr<T> CreateWriterAs(TArcType kind) { return NarrowComponent<T>(CreateWriter(kind)); }

}  // namespace vexlo::archive
