/*
 * Turns codec statuses into short texts and counts a failed library allocation before answering
 * NoMemory.
 */
#include "archive/codecs/Codec.h"

#include "archive/core/AllocationWatch.h"

namespace vexlo::archive {

const char* CodecStatusText(CodecStatus s)
{
    switch (s) {
    case CodecStatus::Ok: return "ok";
    case CodecStatus::Truncated: return "unexpected end of packed data";
    case CodecStatus::BadData: return "invalid packed data";
    case CodecStatus::OutputLimit: return "more data than the declared size";
    case CodecStatus::WriteFailed: return "write failed";
    case CodecStatus::Cancelled: return "cancelled";
    case CodecStatus::NoMemory: return "out of memory";
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // about an unhandled status.
    return "unknown codec status";
}

CodecStatus CodecOutOfMemory() {
    CountAllocationFailure();
    return CodecStatus::NoMemory;
}

}  // namespace vexlo::archive
