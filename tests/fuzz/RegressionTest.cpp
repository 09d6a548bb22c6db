// Every kept fuzz input through the fuzz targets' own entry: the seeds (small archives of each
// kind) and the inputs that once broke a reader (regressions/<reader>/). Built with the normal
// compiler; a reader that reaches memory it does not own, loops or throws past the engine fails it.
#include "tests/fuzz/FuzzArchive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

using vexlo::fuzz::FuzzReader;

std::vector<fs::path> Inputs(const std::string& folder, const std::string& reader) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(VEXLO_FUZZ_INPUTS) / folder / reader;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FuzzInputs : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        const char* t = std::getenv("TMPDIR");
        vexlo::fuzz::PrepareFuzzRun(t && *t ? t : "/tmp");
    }
    static void TearDownTestSuite() { vexlo::fuzz::EndFuzzRun(); }
};

// Seeds are archives of the reader's kinds: each is recognised and lists or extracts something.
TEST_P(FuzzInputs, SeedsAreReadByTheirReader) {
    const FuzzReader* reader = vexlo::fuzz::FindFuzzReader(GetParam());
    ASSERT_NE(reader, nullptr);
    const std::vector<fs::path> seeds = Inputs("seeds", GetParam());
    ASSERT_FALSE(seeds.empty()) << "no seeds for " << GetParam();
    for (const fs::path& p : seeds) {
        const std::string data = Slurp(p);
        const auto outcome = vexlo::fuzz::RunFuzzInput(*reader, reinterpret_cast<const uint8_t*>(data.data()), data.size());
        EXPECT_TRUE(outcome.Recognised) << p.filename();
        EXPECT_GT(outcome.Listed + outcome.Passed, 0) << p.filename();
    }
}

// Inputs that once crashed or misled a reader: each runs to its end.
TEST_P(FuzzInputs, RegressionInputsRunToTheEnd) {
    const FuzzReader* reader = vexlo::fuzz::FindFuzzReader(GetParam());
    ASSERT_NE(reader, nullptr);
    for (const fs::path& p : Inputs("regressions", GetParam())) {
        SCOPED_TRACE(p.filename().string());
        const std::string data = Slurp(p);
        vexlo::fuzz::RunFuzzInput(*reader, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
}

std::vector<std::string> ReaderNames() {
    std::vector<std::string> names;
    for (const FuzzReader& r : vexlo::fuzz::FuzzReaders()) names.push_back(r.Name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Readers, FuzzInputs, ::testing::ValuesIn(ReaderNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
