// Pieces of the engine framework on their own: numbered part names, the scanner's found-file
// list, the writing coding streams, the in-memory temporary archive, the clean-up of
// temporaries a killed writer left behind and the temporary archive flushed while it is written.
#include "archive/codecs/DeflateEncoder.h"
#include "archive/core/zivBase.h"
#include "archive/formats/cab/zivMakeCab.h"
#include "archive/core/zivFileScan_Scan.h"
#include "archive/core/zivTempStreams.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include "StringStream.h"
#include "support/TestSupport.h"
#include "support/WorkFileProbe.h"

using namespace vexlo::archive;
using namespace vexlo::test;
namespace fs = std::filesystem;

namespace {

std::string RawInflate(const std::string& packed) {
    z_stream z{};
    inflateInit2(&z, -15);
    std::string out;
    char buf[65536];
    z.next_in = (Bytef*)packed.data();
    z.avail_in = uInt(packed.size());
    int r;
    do {
        z.next_out = (Bytef*)buf;
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    } while (r == Z_OK);
    inflateEnd(&z);
    return r == Z_STREAM_END ? out : "<bad stream>";
}

uint32_t ZipCrc(const std::string& s) { return uint32_t(crc32(0, (const Bytef*)s.data(), uInt(s.size()))); }

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> s;
    for (auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

}  // namespace

TEST(NumberedFileName, ChangeExtAndChangeFilename) {
    struct Case {
        const char* name;
        int number;
        TNextVolumeName mode;
        bool longNames;
        const char* expected;
    } cases[] = {
        {"file.uue", 1, nvChangeExt, false, "file.uu1"},
        {"file.uue", 5, nvChangeExt, false, "file.uu5"},
        {"file.uue", 12, nvChangeExt, false, "file.u12"},
        {"file.uue", 45, nvChangeExt, false, "file.u45"},
        {"file.uue", 100, nvChangeExt, false, "file.100"},
        {"file.uue", 123, nvChangeExt, false, "file.123"},
        {"file", 7, nvChangeExt, false, "file7"},
        {"/d/file.u", 12, nvChangeExt, false, "/d/file.u12"},
        {"part.uue", 7, nvChangeFilename, false, "par7.uue"},
        {"part.uue", 12, nvChangeFilename, false, "pa12.uue"},
        {"/tmp/x.y/part.uue", 7, nvChangeFilename, false, "/tmp/x.y/par7.uue"},
        {"part.uue", 7, nvChangeFilename, true, "part7.uue"},
        // A "." in a folder name is no extension: the digits never end up inside the folder name.
        {"/tmp/x.y/part", 3, nvChangeExt, false, "/tmp/x.y/part3"},
        {"/tmp/x.y/ab", 123, nvChangeFilename, false, "/tmp/x.y/123"},
        {"file.uue", -1, nvChangeExt, false, "file.uue"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeNumberedFileName(c.name, c.number, c.mode, c.longNames), c.expected)
            << c.name << " " << c.number;
}

TEST(FileScanList, FoundFilesSortedMaskTextAndFinished) {
    TempDir t;
    fs::create_directories(t / "r" / "sub");
    WriteFile(t / "r" / "b.txt", "bb");
    WriteFile(t / "r" / "A.doc", "aaaa");
    WriteFile(t / "r" / "c.txt", "c");
    WriteFile(t / "r" / "sub" / "d.txt", "dddddd");
    WriteFile(t / "r" / "skip.bin", "x");

    TzivFileScan scan;
    EXPECT_EQ(scan.MaskText, "*");
    scan.RootDir = (t / "r").string();
    scan.MaskText = " *.txt , *.doc";
    int finished = 0, finishedCount = -1;
    scan.OnFinished = [&](int count, int64_t) {
        ++finished;
        finishedCount = count;
    };
    scan.SetSorted(soByName);
    scan.Scan();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(finishedCount, 4);
    ASSERT_EQ(scan.FileList.Count(), 4);
    std::vector<std::string> names;
    for (int i = 0; i < scan.FileList.Count(); ++i) names.push_back(scan.FileList[i].Name);
    EXPECT_EQ(names, (std::vector<std::string>{"A.doc", "b.txt", "c.txt", "d.txt"}));   // case-blind
    EXPECT_EQ(scan.FileList[3].Path, (t / "r" / "sub").string() + "/");
    EXPECT_EQ(scan.FileList[0].Size(), 4u);
    EXPECT_NE(scan.FileList[0].DosDateTime, 0u);

    // Changing the order sorts again and reports once more.
    scan.SetSorted(soBySize);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(scan.FileList[0].Name, "c.txt");
    EXPECT_EQ(scan.FileList[3].Name, "d.txt");
    scan.SetSorted(soByType);
    EXPECT_EQ(scan.FileList[0].Name, "A.doc");
    int at = -1;
    TFileObject probe;
    probe.Name = "z.txt";
    EXPECT_TRUE(scan.FileList.Find(probe, at));
    EXPECT_EQ(at, 1);
    scan.FileList.Delete(99);
    scan.FileList.Delete(0);
    EXPECT_EQ(scan.FileList.Count(), 3);

    EXPECT_EQ(TzivFileScan::MasksFromText(" a , b c ,, d , "), (std::vector<std::string>{"a", "b c", "", "d"}));

    // Setting FileSpec leaves mask-text mode; without a root folder mask text scans nothing.
    TzivFileScan list;
    list.SetFileSpec({(t / "r" / "c.txt").string()});
    EXPECT_TRUE(list.MaskText.empty());
    list.RecurseDirs = false;
    list.Scan();
    EXPECT_EQ(list.FilesCount, 1);
    TzivFileScan noRoot;
    noRoot.Scan();
    EXPECT_EQ(noRoot.FilesCount, 0);
}

TEST(FileScanList, ScanDrivesWalksEachRootOnce) {
    TempDir t;
    fs::create_directories(t / "d1" / "in");
    fs::create_directories(t / "d2");
    WriteFile(t / "d1" / "in" / "x.txt", "x");
    WriteFile(t / "d2" / "y.txt", "y");
    TzivFileScan scan;
    scan.ScanOptions = soScanDrvs;
    scan.DriveRoots = {(t / "d1").string(), (t / "d2").string() + "/", (t / "missing").string()};
    scan.RootDir = t.path().string();
    scan.MaskText = "*.txt";
    scan.Scan();
    EXPECT_EQ(scan.FilesCount, 2);
    // The real drive list: every entry is a mounted folder (no crash, no duplicates needed here).
    TzivFileScan real;
    real.ScanOptions = soScanDrvs;
    real.RootDir = "/";
    real.MaskText = "no-such-file-name-anywhere.zzz";
    real.RecurseDirs = false;
    real.Scan();
    EXPECT_EQ(real.FilesCount, 0);
}

struct LevelProbe : TMakeCab {
    using TCompressClass::EffectiveLevel;
};

// The writers deflate through DeflateEncoder at the level the deflate type names (S 0, F 1, N
// zlib's default, X 9): raw deflate that inflates back, stored blocks at S, real compression at X.
TEST(CodingStreams, WritersDeflateAtTheLevelOfTheDeflateType) {
    std::string data;
    for (int i = 0; i < 200000; ++i) data += char('a' + (i * 7) % 13);
    struct Case {
        TDeflateType type;
        int level;
    };
    for (const Case c : {Case{dtDeflateS, 0}, Case{dtDeflateF, 1}, Case{dtDeflateN, -1}, Case{dtDeflateX, 9}}) {
        SCOPED_TRACE(int(c.type));
        LevelProbe level;
        level.DeflateType = c.type;
        level.DeflateLevel = -2;   // no explicit level: the type decides
        EXPECT_EQ(level.EffectiveLevel(), c.level);
        std::string out;
        DeflateEncoder z(c.level, [&out](const uint8_t* p, size_t n) { out.append(reinterpret_cast<const char*>(p), n); });
        for (size_t at = 0; at < data.size(); at += 7000)
            z.Write(reinterpret_cast<const uint8_t*>(data.data()) + at, std::min<size_t>(7000, data.size() - at));
        z.Finish();
        EXPECT_EQ(z.BytesIn(), data.size());
        EXPECT_EQ(RawInflate(out), data);
        if (c.type == dtDeflateS) EXPECT_GT(out.size(), data.size());
        if (c.type == dtDeflateX) EXPECT_LT(out.size(), data.size() / 4);
    }
}

TEST(TempArchives, MemoryTemporaryReplacesTheArchiveOnlyWhenNotCancelled) {
    TempDir t;
    const std::string arc = (t / "m.zip").string();
    WriteFile(arc, "old");
    {
        TTempMemStream m(arc, 65535);
        EXPECT_EQ(m.FileName, "NoName");
        m.Write("new content", 11);
        bool cancel = true;
        m.Cancel = &cancel;
    }
    EXPECT_EQ(ReadFile(arc), "old");
    {
        TTempMemStream m(arc, 65535);
        m.Write("new content", 11);
        m.OnMoveBegin = [](bool& cancel) { cancel = true; };
    }
    EXPECT_EQ(ReadFile(arc), "old");
    int ends = 0;
    {
        TTempMemStream m(arc, 65535);
        m.Write("new content", 11);
        m.OnMoveEnd = [&] { ++ends; };
    }
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(ReadFile(arc), "new content");
    {
        TTempMemStream readOnly(arc, 0x20);
        EXPECT_FALSE(readOnly.Created);
        readOnly.Write("x", 1);
    }
    EXPECT_EQ(ReadFile(arc), "new content");
    EXPECT_EQ(Names(t.path()), std::set<std::string>{"m.zip"});
}

// A writer killed mid-run leaves its temporary beside the archive; the next writer of that archive
// removes it, but never one that a live writer holds, nor temporaries of other archives.
TEST(TempArchives, StaleTemporariesOfAKilledWriterAreRemoved) {
    TempDir t;
    const std::string arc = (t / "x.zip").string();
    int pipeFd[2];
    ASSERT_EQ(::pipe(pipeFd), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFd[0]);
        auto* tmp = new TTempFileStream(arc);   // never destroyed: the process is killed
        tmp->Write("partial archive", 15);
        tmp->Flush();
        const std::string name = tmp->FileName + "\n";
        (void)!::write(pipeFd[1], name.data(), name.size());
        ::raise(SIGKILL);
        ::_exit(0);
    }
    ::close(pipeFd[1]);
    std::string name;
    char c;
    while (::read(pipeFd[0], &c, 1) == 1 && c != '\n') name += c;
    ::close(pipeFd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(name));

    // The user's files that only look like temporaries of this or other archives stay.
    const LookAlikeFiles user(t.path(), "x.zip");
    {
        TTempFileStream next(arc);   // a new write of the same archive
        ASSERT_GE(next.Handle(), 0);
        EXPECT_FALSE(fs::exists(name));
        // While it lives, its own temporary stays.
        EXPECT_EQ(RemoveStaleTemporaries(arc), 0);
        EXPECT_TRUE(fs::exists(next.FileName));
    }
    EXPECT_EQ(user.Damage(), "");

    // Through the driver: the user's files stay after an add.
    WriteFile(t / "f.txt", "file");
    const RunResult r = RunProgram({ArcBinary().string(), "add", arc, (t / "f.txt").string()}, t.path().string());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(user.Damage(), "");
    std::set<std::string> expected = user.Names();
    expected.insert({"x.zip", "f.txt", "Vexlo.ini.lock"});
    EXPECT_EQ(FolderNames(t.path()), expected);
}

// The temporary archive flushed on another thread every few kilobytes while it is written, cut
// back, rewritten in place and filled through its room: what lands on disk is exactly what was
// written, and a writer that gives up leaves nothing behind while flushes are on their way.
TEST(TempArchives, FlushesWhileWritingKeepEveryByte) {
    TempDir t;
    const std::string arc = (t / "a.tar").string();
    std::string expected;
    {
        TTempFileStream out(arc);
        ASSERT_GE(out.Handle(), 0);
        out.SyncStep = 4096;
        uint32_t x = 7;
        auto next = [&x] {
            x = x * 1103515245u + 12345u;
            return x >> 8;
        };
        for (int round = 0; round < 600; ++round) {
            const size_t n = next() % 40000;
            std::string piece(n, '\0');
            for (auto& c : piece) c = static_cast<char>(next());
            switch (round % 5) {
                case 0:
                    out.Write(piece.data(), piece.size());
                    expected += piece;
                    break;
                case 1: {
                    uint8_t* room = out.Room(n + 1);
                    std::memcpy(room, piece.data(), n);
                    out.Append(n);
                    expected += piece;
                    break;
                }
                case 2:
                    out.AppendZeros(n);
                    expected += std::string(n, '\0');
                    break;
                case 3: {   // cut back, now and then below what is already on disk
                    const size_t cut = round % 100 == 48 ? expected.size() / 2 : next() % 30000;
                    const size_t keep = expected.size() - std::min(expected.size(), cut);
                    out.Truncate(keep);
                    expected.resize(keep);
                    break;
                }
                case 4:
                    if (!expected.empty()) {
                        const size_t at = next() % expected.size();
                        const size_t len = std::min(piece.size(), expected.size() - at);
                        out.WriteAt(at, piece.data(), len);
                        expected.replace(at, len, piece, 0, len);
                    }
                    break;
            }
        }
        out.Write("end", 3);
        expected += "end";
        out.Commit();
    }
    ASSERT_GT(expected.size(), 1u << 20);
    const std::string got = ReadFile(arc);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "archive differs, " << got.size() << " bytes";

    // Given up after many flushes: the archive is untouched and no temporary is left.
    for (int k = 0; k < 20; ++k) {
        TTempFileStream out(arc);
        out.SyncStep = 4096;
        const std::string block(65536, 'z');
        for (int i = 0; i < 8; ++i) out.Write(block.data(), block.size());
        out.Flush();
    }
    EXPECT_TRUE(ReadFile(arc) == expected);
    for (auto& e : fs::directory_iterator(t.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}
