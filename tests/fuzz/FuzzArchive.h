// The one entry of the archive readers' fuzz targets and of their regression test: an input is
// taken as an archive file of one reader's kinds, listed, and every entry extracted, with caps so
// that a bomb fills neither the disk nor the memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexlo::fuzz {

struct FuzzReader {
    const char* Name;        // "zip", "tar", ... (the target fuzz_<Name>, the folders <Name>/)
    const char* FileName;    // the name the input is written under (the extension steers readers)
    const char* PlainName;   // a second name the lister reads the same bytes under, or null
    bool Extract;            // False: listed only
};

// Every reader with a target.
const std::vector<FuzzReader>& FuzzReaders();
const FuzzReader* FindFuzzReader(const std::string& name);

// Caps of one run. Each extracted file is removed as soon as its entry ends, so the disk holds at
// most one capped file at a time.
constexpr uint64_t kMaxOutputFile = 4u << 20;    // per file (RLIMIT_FSIZE: further writes fail)
constexpr int kMaxEntries = 4096;                // entries begun per run; the run is cancelled after

// Sets the process-wide caps (file size limit, SIGXFSZ ignored) and makes a private work folder
// below `parent` ($VEXLO_FUZZ_PARENT when empty and set, else /dev/shm when present, else $TMPDIR
// or /tmp); $TMPDIR is pointed into
// it so that the readers' temporary files stay there too. Call once before RunFuzzInput.
void PrepareFuzzRun(const std::string& parent = {});
// Removes the private work folder (also done at exit).
void EndFuzzRun();

// What one input did (for the regression test's messages; the fuzzers ignore it).
struct FuzzOutcome {
    bool Recognised = false;   // the input was of one of the reader's kinds
    int Listed = 0;            // entries the lister reported
    int Passed = 0;            // entries extracted with a good check
    int Failed = 0;
    int Errors = 0;            // errors reported by the lister and the reader
};

// Runs one input through the reader. Aborts (so the fuzzer keeps the input) when a file was
// written outside the extraction folder.
FuzzOutcome RunFuzzInput(const FuzzReader& reader, const uint8_t* data, size_t size);

}  // namespace vexlo::fuzz
