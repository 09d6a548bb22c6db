// Error codes of the archive engine and their English texts. A code is reported through
// TZipCommon::DoError / RaiseError; the text never depends on the interface language.
#pragma once

#include <string>

namespace vexlo::archive {

// The codes the core itself reports by name; every other code of the table is still valid input
// for ErrorText.
enum : int {
    E_BADHEADER = 25114,          // "Bad file header"
    E_BADOFFSET = 25115,          // "Bad offset to local header"
    E_WRITE = 25136,              // "Error writing to file"
    E_UNSUPPORTED_ATTR = 25137,
    E_CLOSE = 25142,
    E_CORRUPT = 25146,            // "Corrupt input"
    E_MKDIR = 25150,
    E_CRC = 25151,
    E_CREATEDIR = 25157,
    E_INVALIDDIR = 25158,
    E_DISKFULL = 25160,
    E_NOTACCESSIBLE = 25170,
    E_UNEXPECTED_EOF = 25176,
    E_DELETE = 25180,
    E_FILENOTFOUND = 25192,
    E_OPEN = 25235,
    E_READ = 25236,               // "Error reading file or unexpected end of file"
    E_CREATE = 25237,
    E_INVALIDARC = 25244,         // "Invalid or unsupported archive type for this operation"
    E_INVALIDNAME = 25245,
    E_MAXVOLUMES = 25251,
    E_OUTOFMEMORY = 25253,
    E_MEMSTRM = 25254,
    E_HEADERNOTFOUND = 25259,
    E_NOTHINGTODO = 25269,
    E_LINEBEFOREBEGIN = 25241,    // "Line found before 'BEGIN'" (a warning)
    E_ACCESS = 25271,
    E_REGISTRY = 25273,
    E_REQUIREDEVENT = 25276,
    E_REQUIREDPROPERTY = 25277,
    E_PASSWORDPROTECTED = 25290,  // "Password protected"
    E_SEEK = 25293,
    E_STREAM = 25310,
    E_UNSUPPORTED_METHOD = 25326,
    E_UNSUPPORTED_PASSWORD = 25327,
    E_USERCANCEL = 25443,
    E_OUTOFSEQUENCE = 25446,
    E_INVALIDPASSWORD = 26517,
    E_PASSWORDFAILED = 26522,
    E_SKIPPED = 26800,
    E_NOTHINGTODO2 = 26859,
    S_ALLFILES = 26000,
    S_ALLARCHIVES = 26001,
    S_EXECUTABLES = 26002,
};

// The text of a code, or an empty string for a number that is not in the table.
const char* ErrorText(int code);

// True when the code has a text.
bool IsKnownCode(int code);

// True for the codes reported through OnError that are warnings, not failures: the operation and
// the entry went on as usual (text read past lines before a part's data, for instance). Callers
// say them as warnings and do not count them as errors.
bool IsWarningCode(int code);

}  // namespace vexlo::archive
