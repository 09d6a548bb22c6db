// How a step of a file operation ended, one form for every engine routine: the status and, when
// the system refused something, its error number (errno or one of the kErr codes of FileSystemIO.h)
// whose message the questions show in "(%s)".
#pragma once

#include "operations/FileSystemIO.h"

#include <string>

namespace vexlo::ui {

enum class OperationStatus {
    Done,       // everything asked for was done
    Skipped,    // the person declined (an overwrite answered No): not a failure
    Retry,      // the person asked to try again
    Failed,     // a failure the person did not retry
    Cancelled,  // Esc, or a "continue?" question answered No
};

struct OperationResult {
    OperationStatus status = OperationStatus::Done;
    int error = 0;  // 0 when the system reported nothing

    static OperationResult Ok() { return {}; }
    static OperationResult Skip() { return {OperationStatus::Skipped, 0}; }
    static OperationResult Fail(int error = 0) { return {OperationStatus::Failed, error}; }
    static OperationResult Cancel(int error = 0) { return {OperationStatus::Cancelled, error}; }
    static OperationResult Again(int error = 0) { return {OperationStatus::Retry, error}; }
    // From a system call's return: 0 is Done, anything else fails with that error number.
    static OperationResult FromError(int error) { return error == 0 ? Ok() : Fail(error); }

    // Done or declined by the person: the operation goes on as planned.
    bool ok() const { return status == OperationStatus::Done || status == OperationStatus::Skipped; }
    explicit operator bool() const { return ok(); }
    // The system's message for the error ("" when there is none).
    std::string Message() const { return error == 0 ? std::string() : ErrorText(error); }
    bool operator==(OperationStatus s) const { return status == s; }
};

}  // namespace vexlo::ui
