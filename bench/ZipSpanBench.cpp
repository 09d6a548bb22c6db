// Spanned ZIP sets against zip -s and 7zz on the same data, in one run: a folder of about 32 MiB
// (half random, half text) packed onto stand-in 1.44 MB disks (folders with a byte budget) and read
// back from them through the disk prompts; the peers pack a split set of 1440k parts (zip -s) and
// extract it (7zz x). Prints the best of three runs of each and the ratios vexlo / peer.
//   bench_ZipSpanBench [SIZE_MIB]
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivUnZIP.h"
#include "archive/formats/zip/zivZip.h"
#include "platform/RemovableMedia.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace vexlo;
namespace fs = std::filesystem;

namespace {

double Seconds(const std::function<bool()>& run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto s = std::chrono::steady_clock::now();
        if (!run()) return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count());
    }
    return best;
}

bool Sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
    const int mib = argc > 1 ? std::atoi(argv[1]) : 32;
    char tmpl[] = "/tmp/vexlo-span-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path work = tmpl;
    fs::create_directories(work / "src");
    std::mt19937 rng(1);
    for (int f = 0; f < 8; ++f) {
        std::string data(size_t(mib) << 17, '\0');
        if (f % 2) for (auto& c : data) c = char(rng());
        else for (size_t i = 0; i < data.size(); ++i) data[i] = "the quick brown fox jumps over the lazy dog\n"[(i * 7 + i / 977) % 44];
        std::ofstream(work / "src" / ("f" + std::to_string(f) + ".bin"), std::ios::binary) << data;
    }
    const int disks = mib / 1 + 8;
    platform::FolderDisks media;
    std::vector<fs::path> folders;
    for (int i = 1; i <= disks; ++i) {
        folders.push_back(work / "disks" / std::to_string(i));
        fs::create_directories(folders.back());
        media.AddDisk(folders.back().string(), 1457664, uint32_t(i));
    }
    media.SetDrive((work / "A").string());
    media.Insert(folders[0].string());
    platform::InstallMedia(&media);
    const auto clear = [&] {
        for (auto& d : folders) fs::remove(d / "set.zip");
    };
    int used = 0;
    const double write = Seconds([&] {
        clear();
        auto w = archive::CreateWriterAs<archive::TZip>(archive::atZip);
        w->SetArchiveFile((work / "A" / "set.zip").string());
        w->StoredDirNames = archive::sdExplorer_UserDefineDefaultDir;
        w->DefaultDir = (work / "src").string();
        w->FileSpec = {(work / "src" / "*.*").string()};
        archive::TZip* wp = w.get();
        w->OnInsertDisk = [&](archive::TObject*, const std::string& n, bool& cancel) {
            wp->DiskFolder = folders[size_t(std::stoi(n) - 1)].string();
            cancel = false;
        };
        const bool ok = w->Compress() == 8;
        used = w->DisksWritten;
        return ok;
    });
    const double read = Seconds([&] {
        fs::remove_all(work / "out");
        media.Insert(folders[size_t(used - 1)].string());
        auto r = archive::CreateReaderAs<archive::TUnZip>(archive::RecogniseArchive((work / "A" / "set.zip").string()));
        if (!r) {
            std::fprintf(stderr, "no reader for %s\n", (work / "A" / "set.zip").c_str());
            return false;
        }
        r->SetArchiveFile((work / "A" / "set.zip").string());
        r->SetExtractDir((work / "out").string());
        r->FileSpec = {"*"};
        r->OnError = [](archive::TObject*, const std::string& f, const std::string& x, const std::string&, int c) {
            std::fprintf(stderr, "error %d %s %s\n", c, f.c_str(), x.c_str());
        };
        auto disk = [&](const std::string& n) { media.Insert(folders[size_t(std::stoi(n) - 1)].string()); };
        r->OnGetZipFirstDisk = [&](archive::TObject*, bool& c) { disk("1"); c = false; };
        r->OnGetZipLastDisk = [&](archive::TObject*, bool& c) { disk(std::to_string(used)); c = false; };
        r->OnGetZipNextDisk = [&](archive::TObject*, const std::string& n, bool& c) { disk(n); c = false; };
        const int n = r->Extract();
        if (n != 8) std::fprintf(stderr, "extracted %d of 8\n", n);
        return n == 8;
    });
    platform::InstallMedia(nullptr);
    const std::string w = work.string();
    const double zipS = Seconds([&] { return Sh("rm -f " + w + "/split.z* && cd " + w + "/src && zip -q -s 1440k ../split.zip *.bin"); });
    const double x7 = Seconds([&] { return Sh("rm -rf " + w + "/o7 && 7zz x -bd -y -o" + w + "/o7 " + w + "/split.zip >/dev/null"); });
    std::printf("data %d MiB, %d disks of 1.44 MB\n", mib, used);
    std::printf("write: vexlo %.3f s, zip -s 1440k %.3f s, ratio %.2f\n", write, zipS, zipS > 0 ? write / zipS : 0);
    std::printf("read:  vexlo %.3f s, 7zz x %.3f s, ratio %.2f\n", read, x7, x7 > 0 ? read / x7 : 0);
    fs::remove_all(work);
    return write < 0 || read < 0 ? 1 : 0;
}
