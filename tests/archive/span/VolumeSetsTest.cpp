// Volume sets of every format that has them (CAB, RAR, ARJ, ACE, split ZIP), opened at any of
// their volumes: the lister shows the whole set and the reader extracts it whole, as from the
// first volume; without the first volume, the one error names it. A volume missing inside the set
// ends the run with that one error, nothing after it blaming the data.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive/core/zivBase_Reader.h"
#include "archive/ExtractRun.h"
#include "archive/cabrar/CabFixtures.h"
#include "archive/core/zivConsts.h"
#include "archive/core/zivRuzOV.h"
#include "support/TestSupport.h"

namespace volume_sets_test {
namespace {

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

struct VolumeSet {
    std::string Label;
    std::vector<fs::path> Volumes;   // in the set's order; Start is where it is read from
    size_t Start = 0;                // the first volume (the last part for a split ZIP)
};

std::map<std::string, std::string> Hashes(const fs::path& dir) {
    std::map<std::string, std::string> got;
    if (fs::exists(dir))
        for (auto& e : fs::recursive_directory_iterator(dir))
            if (e.is_regular_file()) got[fs::relative(e.path(), dir).string()] = Sha256Hex(ReadFile(e.path()));
    return got;
}

struct Listing {
    std::set<std::string> Names;
    std::vector<int> Codes;
    std::vector<std::string> Texts;
    bool Ok = false;
};

Listing List(const fs::path& file) {
    Listing l;
    TRuzOV lister;
    lister.OnError = [&](TObject*, const std::string& f, const std::string& x, const std::string&, int code) {
        l.Codes.push_back(code);
        l.Texts.push_back(f + " | " + x);
    };
    lister.OnNextVolume = [](TObject*, std::string&, int, bool exists, bool& cancel) { cancel = !exists; };
    lister.OnRead = [&](TObject*, int64_t, int) { l.Names.insert(lister.FileName); };
    lister.ShowEmptyDirs = true;
    lister.FileSpec = {"*.*"};
    lister.SetArchiveFile(file.string());
    l.Ok = lister.Activate();
    return l;
}

ExtractRun Extract(const fs::path& file, const fs::path& dir) {
    return ExtractThroughReader(file, dir, [](TDecompressClass& r, ExtractRun&) {
        r.OnNextVolume = [](TObject*, std::string&, int, bool exists, bool& cancel) { cancel = !exists; };
        r.CreateStoredDirs = true;
    });
}

std::vector<fs::path> Sorted(const fs::path& dir, const std::string& stem) {
    std::vector<fs::path> v;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(stem, 0) == 0) v.push_back(e.path());
    std::sort(v.begin(), v.end());
    return v;
}

// A five-cabinet set of one folder whose blocks go on from cabinet to cabinet; first.txt lies in the
// first cabinet, big.bin begins there and ends in the fifth.
void WriteFiveCabinets(const fs::path& dir) {
    std::string data = "first\n";
    for (int i = 0; data.size() < 50000; ++i) data += char(i * 13 % 251);
    const uint32_t bigSize = uint32_t(data.size() - 6);
    for (int k = 0; k < 5; ++k) {
        std::vector<CabSetRecord> recs;
        const uint16_t folder = k == 0 ? 0xFFFE : k == 4 ? 0xFFFD : 0xFFFF;
        if (k == 0) recs.push_back({"first.txt", 6, 0, 0});
        recs.push_back({"big.bin", bigSize, 6, folder});
        // Block k goes on from the previous cabinet (its second half), block k + 1 begins here
        // and goes on in the next (its first half): every boundary splits a block.
        std::string blocks;
        const auto block = [&](int j) { return data.substr(size_t(j) * 10000, 10000); };
        if (k == 0) blocks += CabStoredBlock(block(0), 10000);
        else blocks += CabStoredBlock(block(k).substr(5000), 10000);
        if (k < 4) blocks += CabStoredBlock(block(k + 1).substr(0, 5000), 0);
        const std::string me = "five" + std::to_string(k + 1) + ".cab";
        WriteFile(dir / me, MakeSetCabinet(blocks, uint16_t(k == 4 ? 1 : 2), recs,
                                       k ? "five" + std::to_string(k) + ".cab" : "",
                                       k < 4 ? "five" + std::to_string(k + 2) + ".cab" : "", uint16_t(k)));
    }
}

std::vector<VolumeSet> MakeSets(const TempDir& t) {
    std::vector<VolumeSet> sets;
    const fs::path src = t / "src";
    fs::create_directories(src);
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 260000; ++i) noise += char((x = x * 1103515245u + 12345u) >> 24);
    WriteFile(src / "big1.bin", noise);
    WriteFile(src / "small.txt", "small\n");
    WriteFile(src / "big2.bin", noise.substr(1000, 150000));
    if (HaveTool("arj")) {
        fs::create_directories(t / "arj");
        RunProgram({"arj", "a", "-v60k", "-y", "-m0", (t / "arj" / "set.arj").string(), "big1.bin", "small.txt",
                    "big2.bin"},
                   src.string());
        VolumeSet s{"ARJ", Sorted(t / "arj", "set."), 0};
        std::rotate(s.Volumes.begin(), s.Volumes.end() - 1, s.Volumes.end());   // set.arj first
        sets.push_back(s);
    }
    if (HaveTool("zip")) {
        fs::create_directories(t / "zip");
        RunProgram({"zip", "-q", "-s", "64k", (t / "zip" / "set.zip").string(), "big1.bin", "small.txt", "big2.bin"},
                   src.string());
        VolumeSet s{"split ZIP", Sorted(t / "zip", "set."), 0};
        s.Start = s.Volumes.size() - 1;   // set.z01 ... set.zip: the directory is in the last
        sets.push_back(s);
    }
    fs::create_directories(t / "cab");
    WriteFiveCabinets(t / "cab");
    sets.push_back({"CAB", Sorted(t / "cab", "five"), 0});
    const fs::path corpus = CorpusDir();
    if (fs::exists(corpus / "ace" / "Ace.store.split.c00")) {
        fs::create_directories(t / "ace");
        for (const char* n : {"Ace.store.split.ace", "Ace.store.split.c00"}) fs::copy(corpus / "ace" / n, t / "ace" / n);
        sets.push_back({"ACE", {t / "ace" / "Ace.store.split.ace", t / "ace" / "Ace.store.split.c00"}, 0});
    }
    if (fs::exists(corpus / "rar" / "rar_multivolume_multiple_files.part6.rar")) {
        fs::create_directories(t / "rar");
        VolumeSet s{"RAR", {}, 0};
        for (int i = 1; i <= 6; ++i) {
            const std::string n = "rar_multivolume_multiple_files.part" + std::to_string(i) + ".rar";
            fs::copy(corpus / "rar" / n, t / "rar" / n);
            s.Volumes.push_back(t / "rar" / n);
        }
        sets.push_back(s);
    }
    return sets;
}

}  // namespace

TEST(VolumeSets, EveryVolumeOpensTheWholeSetAndAMissingStartIsNamed) {
    TempDir t;
    const std::vector<VolumeSet> sets = MakeSets(t);
    ASSERT_GE(sets.size(), 3u);
    int n = 0;
    for (const VolumeSet& s : sets) {
        SCOPED_TRACE(s.Label);
        ASSERT_GE(s.Volumes.size(), 2u);
        const fs::path start = s.Volumes[s.Start];
        const Listing whole = List(start);
        ExtractRun ref = Extract(start, t / ("ref" + std::to_string(n)));
        ASSERT_TRUE(whole.Ok && whole.Codes.empty() && ref.codes.empty()) << ref.All();
        const auto expected = Hashes(t / ("ref" + std::to_string(n)));
        ASSERT_GE(expected.size(), 2u);
        // The listing holds every file of the set, those of the later volumes too.
        for (const auto& [name, hash] : expected) EXPECT_TRUE(whole.Names.count(name)) << name;
        for (const fs::path& v : s.Volumes) {
            SCOPED_TRACE(v.filename().string());
            const Listing l = List(v);
            EXPECT_TRUE(l.Ok && l.Codes.empty());
            EXPECT_EQ(l.Names, whole.Names);
            const fs::path out = t / ("o" + std::to_string(n++));
            ExtractRun run = Extract(v, out);
            EXPECT_TRUE(run.codes.empty()) << run.All();
            EXPECT_EQ(Hashes(out), expected);
        }
        // Without the start, every other volume says which file is missing, and only that.
        const fs::path aside = t / ("aside" + std::to_string(n));
        fs::rename(start, aside);
        for (const fs::path& v : s.Volumes) {
            if (v == start) continue;
            SCOPED_TRACE(v.filename().string());
            const Listing l = List(v);
            EXPECT_FALSE(l.Ok);
            ASSERT_EQ(l.Codes, std::vector<int>{E_FILENOTFOUND});
            EXPECT_EQ(l.Texts[0].substr(0, l.Texts[0].find(" | ")), start.string());
            const fs::path out = t / ("m" + std::to_string(n++));
            ExtractRun run = Extract(v, out);
            ASSERT_EQ(run.codes, std::vector<int>{E_FILENOTFOUND}) << run.All();
            EXPECT_EQ(run.texts[0].substr(0, run.texts[0].find(" | ")), start.string());
            EXPECT_TRUE(Hashes(out).empty());
        }
        fs::rename(aside, start);
    }
}

TEST(VolumeSets, AMissingVolumeInsideTheSetIsTheOneError) {
    TempDir t;
    const std::vector<VolumeSet> sets = MakeSets(t);
    int n = 0;
    for (const VolumeSet& s : sets) {
        SCOPED_TRACE(s.Label);
        // The second volume (the second part of a split ZIP).
        const fs::path missing = s.Volumes[1];
        const fs::path aside = t / ("aside" + std::to_string(n));
        fs::rename(missing, aside);
        const fs::path out = t / ("o" + std::to_string(n++));
        ExtractRun run = Extract(s.Volumes[s.Start], out);
        ASSERT_EQ(run.codes, std::vector<int>{E_FILENOTFOUND}) << run.All();
        EXPECT_EQ(run.texts[0].find(missing.filename().string()) != std::string::npos, true) << run.texts[0];
        // No file that needed the missing volume is left behind.
        for (const auto& [name, hash] : Hashes(out)) EXPECT_NE(name, "big1.bin");
        fs::rename(aside, missing);
    }
}

}  // namespace
}  // namespace volume_sets_test
