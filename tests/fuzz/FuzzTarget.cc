// libFuzzer target of one archive reader (VEXLO_FUZZ_READER, one program per reader).
#include "tests/fuzz/FuzzArchive.h"

#include <cstdio>
#include <cstdlib>

namespace {
const vexlo::fuzz::FuzzReader* g_reader = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_reader = vexlo::fuzz::FindFuzzReader(VEXLO_FUZZ_READER);
    if (!g_reader) {
        std::fprintf(stderr, "fuzz: no reader named %s\n", VEXLO_FUZZ_READER);
        std::abort();
    }
    vexlo::fuzz::PrepareFuzzRun();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vexlo::fuzz::RunFuzzInput(*g_reader, data, size);
    return 0;
}
