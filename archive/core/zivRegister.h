// The one table of archive kinds: name, extensions, a head-bytes recogniser, what the engine can
// do with the kind, and the factories of its reader and writer. A format unit is wired in by
// writing its factory into its row in zivRegister.cpp; nothing registers itself at start-up.
#pragma once

#include "archive/core/zivGbls.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vexlo::archive {

class TZipCommon;

enum : uint32_t {
    capList = 1,      // the lister TRuzOV lists it
    capExtract = 2,   // a reader exists
    capCreate = 4,    // a writer exists
    capUpdate = 8,    // the writer can change an existing archive
};

using TComponentFactory = std::function<std::unique_ptr<TZipCommon>()>;

struct TFormatInfo {
    TArcType Kind;
    const char* Name;          // "ZIP", "ZIP (self-extracting)", ...
    const char* Extensions;    // ".zip;.zap" (lower case, ";"-separated), empty when none is typical
    // True when the first bytes of a file carry this kind's own signature at the start (for the
    // kinds found behind a stub or by other rules: null). Recognition itself is DetectArcType.
    bool (*Recogniser)(const uint8_t* head, size_t n);
    uint32_t Capabilities;
    TComponentFactory Reader;  // empty until the kind's reader exists
    TComponentFactory Writer;  // empty until the kind's writer exists
};

// The row of a kind (every TArcType value has one).
const TFormatInfo& FormatInfo(TArcType kind);
// All rows in TArcType order.
const TFormatInfo* FormatTable(size_t& count);

}  // namespace vexlo::archive
