// The lister against zipinfo and bsdtar on ZIPs made by the peers, on a 100,000-entry Zip64
// archive, and on crafted looping, truncated and lying archives.
#include "archive/core/zivHeaders.h"
#include "archive/core/zivRuzOV.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace lister_test {
namespace {

namespace fs = std::filesystem;
using namespace vexlo::archive;
using namespace vexlo::test;

namespace {

struct Row {
    std::string name;
    int64_t unpacked = -1, packed = -1;
    int64_t time = 0;        // local seconds, comparable between the two sources
    bool encrypted = false;
    bool aes = false;        // zipinfo only: method u099
    bool dir = false;        // zipinfo only: permissions start with "d"
};

int64_t Seconds(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return int64_t(timegm(&tm));
}

// vexlo-arc list output.
std::vector<Row> OurRows(const fs::path& file, const std::vector<std::string>& extra = {}, int* exitCode = nullptr) {
    std::vector<std::string> argv{ArcBinary().string(), "list"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    RunResult r = RunProgram(argv);
    if (exitCode) *exitCode = r.exitCode;
    std::vector<Row> rows;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string part;
        while (std::getline(ss, part, '\t')) f.push_back(part);
        if (f.size() != 7) {
            ADD_FAILURE() << "bad row: " << line;
            continue;
        }
        Row row;
        row.name = f[0];
        row.unpacked = std::stoll(f[1]);
        row.packed = std::stoll(f[2]);
        int y, mo, d, h, mi, s;
        sscanf(f[3].c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
        row.time = Seconds(y, mo, d, h, mi, s);
        row.encrypted = f[6] == "1";
        rows.push_back(row);
    }
    return rows;
}

// zipinfo -l -T: perms version host usize type csize method yyyymmdd.hhmmss name
std::vector<Row> ZipinfoRows(const fs::path& file) {
    RunResult r = RunProgram({"zipinfo", "-l", "-T", file.string()});
    std::vector<Row> rows;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 10 || std::string("-dlpcbs?").find(line[0]) == std::string::npos || line[1] == 'i') continue;
        std::istringstream ls(line);
        std::string perms, ver, host, type, method, date;
        Row row;
        if (!(ls >> perms >> ver >> host >> row.unpacked >> type >> row.packed >> method >> date)) continue;
        std::string name;
        std::getline(ls, name);
        row.name = name.substr(1);
        row.encrypted = std::isupper(static_cast<unsigned char>(type[0]));
        row.aes = method == "u099";
        row.dir = perms[0] == 'd';
        int y, mo, d, h, mi, s;
        sscanf(date.c_str(), "%4d%2d%2d.%2d%2d%2d", &y, &mo, &d, &h, &mi, &s);
        row.time = Seconds(y, mo, d, h, mi, s);
        rows.push_back(row);
    }
    return rows;
}

// bsdtar -tv: perms links owner group size month day time-or-year name
std::vector<Row> BsdtarRows(const fs::path& file, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{"bsdtar"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-tvf", file.string()});
    RunResult r = RunProgram(argv);
    std::vector<Row> rows;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string perms, links, owner, group, month, day, when;
        Row row;
        if (!(ls >> perms >> links >> owner >> group >> row.unpacked >> month >> day >> when)) continue;
        std::string name;
        std::getline(ls, name);
        row.name = name.substr(1);
        rows.push_back(row);
    }
    return rows;
}

// Compares our rows with zipinfo's: same names in the same order, sizes, encryption, and dates
// within the two seconds of a DOS time (zipinfo prefers the exact Unix time of the UT field).
void ExpectSameAsZipinfo(const std::vector<Row>& ours, const std::vector<Row>& ref, const std::string& what) {
    ASSERT_EQ(ours.size(), ref.size()) << what;
    ASSERT_FALSE(ref.empty()) << what;
    for (size_t i = 0; i < ours.size(); ++i) {
        const Row& a = ours[i];
        const Row& b = ref[i];
        EXPECT_EQ(a.name, b.name) << what << " #" << i;
        EXPECT_EQ(a.unpacked, b.unpacked) << what << " " << b.name;
        // The lister leaves the 12-byte header of traditional encryption out of the packed size.
        EXPECT_EQ(a.packed + (a.encrypted && !b.aes ? 12 : 0), b.packed) << what << " " << b.name;
        EXPECT_EQ(a.encrypted, b.encrypted) << what << " " << b.name;
        EXPECT_LE(std::llabs(a.time - b.time), 2) << what << " " << b.name;
    }
}

void ExpectSameNamesAndSizes(const std::vector<Row>& ours, const std::vector<Row>& ref, const std::string& what) {
    ASSERT_EQ(ours.size(), ref.size()) << what;
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].name, ref[i].name) << what;
        EXPECT_EQ(ours[i].unpacked, ref[i].unpacked) << what << " " << ref[i].name;
    }
}

// A small ZIP writer for fixtures no peer makes (DOS-host names, 100,000 entries, hostile
// fields). Entries are stored; the content is the entry's name.
struct FixtureEntry {
    std::string name;
    uint16_t host = 3;
    uint16_t flags = 0;
};

std::string MakeZip(const std::vector<FixtureEntry>& entries, bool zip64End, bool encryptHeaders = false) {
    std::string out, dir;
    uint8_t buf[64];
    const uint32_t dos = (uint32_t(2020 - 1980) << 25) | (3u << 21) | (4u << 16) | (5u << 11) | (6u << 5) | 7u;
    for (const FixtureEntry& e : entries) {
        uint32_t crc = CrcMask;
        UpdateCRC32(e.name.data(), int64_t(e.name.size()), crc);
        crc ^= CrcMask;
        TLocalHeader l;
        l.Flags = e.flags;
        l.DosDateTime = dos;
        l.Crc32 = crc;
        l.PackedSize = l.UnpackedSize = uint32_t(e.name.size());
        l.NameLength = uint16_t(e.name.size());
        TCentralHeader c;
        c.VersionMadeBy = uint16_t((e.host << 8) | 20);
        c.Flags = e.flags;
        c.DosDateTime = dos;
        c.Crc32 = crc;
        c.PackedSize = c.UnpackedSize = l.PackedSize;
        c.NameLength = l.NameLength;
        c.ExternalAttr = e.host == 3 ? (0100644u << 16) : 0x20;
        c.LocalOffset = uint32_t(out.size());
        // Enciphered headers: the record after its signature and then the name, one key stream.
        auto put = [&](std::string& to, size_t size, int kind) {
            std::string name = e.name;
            if (encryptHeaders) {
                TSeedKeyRecord keys;
                EncryptHeader(buf, size, kind, keys, kInitialHeaderKeys);
                keys.Encrypt(reinterpret_cast<uint8_t*>(name.data()), name.size());
            }
            to.append(reinterpret_cast<char*>(buf), size);
            to += name;
        };
        if (encryptHeaders) {
            l.Signature = SIG_LOCAL_E;
            c.Signature = SIG_CENTRAL_E;
        }
        l.Write(buf);
        put(out, TLocalHeader::kSize, 0);
        out += e.name;
        c.Write(buf);
        put(dir, TCentralHeader::kSize, 1);
    }
    const uint64_t dirOffset = out.size();
    out += dir;
    if (zip64End) {
        TZip64EndRecord e64;
        e64.EntriesThisDisk = e64.Entries = entries.size();
        e64.DirSize = dir.size();
        e64.DirOffset = dirOffset;
        TZip64Locator loc;
        loc.End64Offset = out.size();
        e64.Write(buf);
        out.append(reinterpret_cast<char*>(buf), TZip64EndRecord::kSize);
        loc.Write(buf);
        out.append(reinterpret_cast<char*>(buf), TZip64Locator::kSize);
    }
    TEndRecord end;
    end.EntriesThisDisk = end.Entries = uint16_t(entries.size() > 0xFFFF ? 0xFFFF : entries.size());
    end.DirSize = uint32_t(dir.size());
    end.DirOffset = zip64End ? 0xFFFFFFFFu : uint32_t(dirOffset);
    end.Write(buf);
    out.append(reinterpret_cast<char*>(buf), TEndRecord::kSize);
    return out;
}

// Lists a file in-process; answers whether Activate succeeded, and counts entries and errors.
struct ListResult {
    bool ok = false;
    int entries = 0;
    std::vector<int> errors;
};
ListResult ListInProcess(const std::string& file) {
    TRuzOV l;
    ListResult res;
    l.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int code) {
        res.errors.push_back(code);
    };
    l.OnRead = [&](TObject*, int64_t, int) { ++res.entries; };
    l.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
    l.FileSpec = {"*.*"};
    l.ShowEmptyDirs = true;
    l.SetArchiveFile(file);
    res.ok = l.Activate();
    return res;
}

// Peer-made fixtures, made once per test run.
class ListerPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char* tool : {"zip", "zipinfo", "7zz", "jar", "bsdtar", "unzipsfx"})
            if (!HaveTool(tool)) return;
        dir_ = new TempDir;
        RunResult r = Shell(R"SH(
            set -e
            export LC_ALL=C.UTF-8
            mkdir -p src/sub && cd src
            printf 'hello\n' > a.txt && seq 1 3000 > sub/b.txt && printf 'x' > 'Привет мир.txt'
            head -c 200000 /dev/urandom > big.bin
            zip -q -r ../z.zip a.txt sub 'Привет мир.txt'
            zip -q -P secret ../ze.zip a.txt sub/b.txt
            7zz a -bd -tzip -mem=AES256 -psecret ../7aes.zip a.txt sub >/dev/null
            7zz a -bd -tzip -mem=AES128 -psecret -mm=Deflate64 ../7aes128.zip a.txt sub >/dev/null
            bsdtar --format zip --options zip:encryption=aes256 --passphrase secret -cf ../baes.zip a.txt sub
            bsdtar --format zip --options zip:encryption=traditional --passphrase secret -cf ../btrad.zip a.txt sub
            bsdtar --format zip -cf ../bdd.zip a.txt sub
            jar cf ../j.jar a.txt sub
            zip -q -s 64k -r ../split.zip big.bin a.txt sub
            seq 1 100000 | zip -q -fz ../z64.zip -
            # A split set whose central directory itself runs over several parts; zipinfo reads
            # only the joined copy.
            mkdir many && (cd many && i=0 && while [ $i -lt 1500 ]; do echo $i > file$i.txt; i=$((i+1)); done)
            (cd many && zip -q -s 64k ../../spandir.zip *.txt)
            cd ..
            zip -q -s 0 spandir.zip --out spandir-joined.zip
            cat "$(command -v unzipsfx)" z.zip > sfx
            cp sfx sfx-adjusted && zip -q -A sfx-adjusted
            # Damaged end records: the last bytes overwritten.
            for f in z.zip bdd.zip j.jar; do cp $f damaged-$f; printf 'XXXXXXXXXXXXXXXXXXXXXX' | dd of=damaged-$f bs=1 seek=$(( $(stat -c %s $f) - 22 )) conv=notrunc 2>/dev/null; done
        )SH", dir_->path().string());
        if (r.exitCode != 0) {
            ADD_FAILURE() << r.err;
            delete dir_;
            dir_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "peer tools missing";
    }
    static fs::path P(const std::string& name) { return dir_->path() / name; }
    static TempDir* dir_;
};
TempDir* ListerPeers::dir_ = nullptr;

}  // namespace

TEST_F(ListerPeers, AgreesWithZipinfo) {
    for (const char* f : {"z.zip", "ze.zip", "7aes.zip", "7aes128.zip", "baes.zip", "btrad.zip", "bdd.zip", "j.jar",
                          "split.zip", "z64.zip", "sfx", "sfx-adjusted"}) {
        int code = -1;
        auto ours = OurRows(P(f), {}, &code);
        EXPECT_EQ(code, 0) << f;
        ExpectSameAsZipinfo(ours, ZipinfoRows(P(f)), f);
    }
}

TEST_F(ListerPeers, SplitSetWithDirectoryOverSeveralParts) {
    ASSERT_TRUE(fs::exists(P("spandir.z02")));
    auto ours = OurRows(P("spandir.zip"));
    ExpectSameAsZipinfo(ours, ZipinfoRows(P("spandir-joined.zip")), "spandir.zip");
    EXPECT_EQ(ours.size(), 1500u);
}

TEST_F(ListerPeers, AgreesWithBsdtar) {
    for (const char* f : {"z.zip", "7aes.zip", "baes.zip", "bdd.zip", "j.jar", "z64.zip"})
        ExpectSameNamesAndSizes(OurRows(P(f)), BsdtarRows(P(f)), f);
}

// A damaged end record: the archive is listed from its local headers, also when the sizes
// follow the data in descriptors (bsdtar, jar).
TEST_F(ListerPeers, DamagedEndRecordIsListedFromLocalHeaders) {
    for (const char* f : {"z.zip", "bdd.zip", "j.jar"}) {
        auto ours = OurRows(P(std::string("damaged-") + f));
        ExpectSameNamesAndSizes(ours, BsdtarRows(P(f)), f);
    }
}

// Cyrillic names: UTF-8 as stored; CP866 for DOS-host entries; CP866 for others only with the
// OEM option (a Unix-host name that is not UTF-8 is taken as CP1251).
TEST(Lister, CyrillicNames) {
    VEXLO_REQUIRE_TOOL("bsdtar");
    TempDir dir;
    const std::string cp866("\x8F\xE0\xA8\xA2\xA5\xE2.txt", 10);   // "Привет.txt"
    WriteFile(dir / "dos.zip", MakeZip({{cp866, 0}, {"plain.txt", 0}}, false));
    WriteFile(dir / "unix.zip", MakeZip({{cp866, 3}}, false));
    WriteFile(dir / "utf8.zip", MakeZip({{"Привет.txt", 3, 0x0800}}, false));
    auto dos = OurRows(dir / "dos.zip");
    ASSERT_EQ(dos.size(), 2u);
    EXPECT_EQ(dos[0].name, "Привет.txt");
    ExpectSameNamesAndSizes(dos, BsdtarRows(dir / "dos.zip", {"--options", "hdrcharset=CP866"}), "dos.zip");
    auto unixRows = OurRows(dir / "unix.zip", {"--oem"});
    ASSERT_EQ(unixRows.size(), 1u);
    EXPECT_EQ(unixRows[0].name, "Привет.txt");
    auto utf8 = OurRows(dir / "utf8.zip");
    ASSERT_EQ(utf8.size(), 1u);
    EXPECT_EQ(utf8[0].name, "Привет.txt");
    ExpectSameNamesAndSizes(utf8, BsdtarRows(dir / "utf8.zip"), "utf8.zip");
}

// 100,000 entries need the Zip64 end record; listed whole and in order.
TEST(Lister, HundredThousandEntriesZip64) {
    VEXLO_REQUIRE_TOOL("zipinfo");
    TempDir dir;
    std::vector<FixtureEntry> entries;
    entries.reserve(100000);
    for (int i = 0; i < 100000; ++i) entries.push_back({"d" + std::to_string(i / 1000) + "/f" + std::to_string(i), 3});
    WriteFile(dir / "big.zip", MakeZip(entries, true));
    auto ours = OurRows(dir / "big.zip");
    ExpectSameAsZipinfo(ours, ZipinfoRows(dir / "big.zip"), "big.zip");
    EXPECT_EQ(ours.size(), 100000u);
}

// Component behaviour: selection, folders, events, cancelling, refusals.
TEST(Lister, SelectionEventsAndRefusals) {
    TempDir dir;
    WriteFile(dir / "t.zip", MakeZip({{"a.txt"}, {"b.dat"}, {"noext"}, {"dir/"}, {"dir/c.txt"}}, false));
    std::vector<std::string> events;
    TRuzOV l;
    l.OnActivate = [&](TObject*) { events.push_back("activate"); };
    l.OnRead = [&](TObject*, int64_t, int n) { events.push_back("read " + l.FileName + " " + std::to_string(n)); };
    l.OnTotals = [&](TObject*, int64_t u, int64_t, int, int n) {
        events.push_back("totals " + std::to_string(u) + " " + std::to_string(n));
    };
    l.OnDeactivate = [&](TObject*) { events.push_back("deactivate"); };
    l.OnExcludeFile = [&](TObject*, const std::string& f) { events.push_back("exclude " + f); };
    l.SetArchiveFile((dir / "t.zip").string());
    ASSERT_EQ(l.ArcType(), atZip);

    // An empty FileSpec reports nothing.
    EXPECT_TRUE(l.Activate());
    EXPECT_EQ(events, (std::vector<std::string>{"activate", "totals 0 0", "deactivate"}));

    // "*.*" selects names without a dot; folders only with ShowEmptyDirs; exclusions fire.
    events.clear();
    l.FileSpec = {"*.*"};
    l.ExcludeSpec = {"*.dat"};
    EXPECT_TRUE(l.Activate());
    EXPECT_EQ(events, (std::vector<std::string>{"activate", "read a.txt 1", "exclude b.dat", "read noext 2",
                                                "read dir/c.txt 3", "totals 19 3", "deactivate"}));
    events.clear();
    l.ExcludeSpec.clear();
    l.FileSpec = {"*.txt"};
    EXPECT_TRUE(l.Activate());
    EXPECT_EQ(events, (std::vector<std::string>{"activate", "read a.txt 1", "read dir/c.txt 2", "totals 14 2",
                                                "deactivate"}));
    // Folder entries are reported (and counted) only with ShowEmptyDirs.
    events.clear();
    l.ShowEmptyDirs = true;
    l.FileSpec = {"*.*"};
    EXPECT_TRUE(l.Activate());
    EXPECT_EQ(events, (std::vector<std::string>{"activate", "read a.txt 1", "read b.dat 2", "read noext 3",
                                                "read dir/ 4", "read dir/c.txt 5", "totals 24 5", "deactivate"}));

    // Cancel in OnRead stops after that entry; the totals still come.
    events.clear();
    l.FileSpec = {"*.*"};
    l.OnRead = [&](TObject*, int64_t, int n) {
        events.push_back("read " + std::to_string(n));
        l.SetCancel(true);
    };
    EXPECT_TRUE(l.Activate());
    EXPECT_EQ(events, (std::vector<std::string>{"activate", "read 1", "totals 5 1", "deactivate"}));

    // Activate from inside its own event answers False and changes nothing.
    bool nested = true;
    l.OnRead = [&](TObject*, int64_t, int) { nested = l.Activate(); };
    EXPECT_TRUE(l.Activate());
    EXPECT_FALSE(nested);
}

TEST(Lister, ActivateFailsWhenTheArchiveCannotBeListed) {
    TempDir dir;
    std::vector<int> codes;
    TRuzOV l;
    l.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
    l.OnRead = [](TObject*, int64_t, int) {};
    l.SetArchiveFile((dir / "missing.zip").string());
    EXPECT_FALSE(l.Activate());
    EXPECT_EQ(codes, std::vector<int>{E_FILENOTFOUND});
    // A tar archive is listed through the tar walk.
    codes.clear();
    std::string tar(2048, '\0');
    tar.replace(0, 5, "a.txt");
    tar.replace(100, 8, "0000644");
    tar.replace(124, 12, "00000000000");
    tar[156] = '0';
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32u : (unsigned char)tar[size_t(i)];
    char chk[8];
    snprintf(chk, sizeof chk, "%06o", sum);
    tar.replace(148, 7, std::string(chk, 6) + '\0');
    WriteFile(dir / "a.tar", tar);
    l.SetArchiveFile((dir / "a.tar").string());
    EXPECT_EQ(l.ArcType(), atTar);
    int rows = 0;
    l.FileSpec = {"*"};
    l.OnRead = [&](TObject*, int64_t, int) { EXPECT_EQ(l.FileName, "a.txt"); ++rows; };
    EXPECT_TRUE(l.Activate());
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(rows, 1);
    // A kind the lister does not read.
    codes.clear();
    WriteFile(dir / "a.pkg", "PKG5" + std::string(200, '\0'));
    l.SetArchiveFile((dir / "a.pkg").string());
    EXPECT_EQ(l.ArcType(), atUnknown);
    EXPECT_FALSE(l.Activate());
    EXPECT_EQ(codes, std::vector<int>{E_INVALIDARC});
    // Without OnRead: 25276; a handler that cancels turns it into 25443 and the listing goes on.
    codes.clear();
    WriteFile(dir / "t.zip", MakeZip({{"a"}}, false));
    TRuzOV m;
    m.OnError = [&](TObject*, const std::string&, const std::string&, const std::string&, int c) { codes.push_back(c); };
    m.SetArchiveFile((dir / "t.zip").string());
    EXPECT_FALSE(m.Activate());
    EXPECT_EQ(codes, std::vector<int>{E_REQUIREDEVENT});
}

// One lister used for a second archive of the other mode starts afresh.
TEST(Lister, ReusedForAnotherArchive) {
    TempDir dir;
    WriteFile(dir / "a.zip", MakeZip({{"a1"}, {"a2"}}, false));
    std::string damaged = MakeZip({{"b1"}}, false);
    damaged.resize(damaged.size() - TEndRecord::kSize);   // no end record: local headers only
    WriteFile(dir / "b.zip", damaged);
    TRuzOV l;
    std::vector<std::string> names;
    l.OnRead = [&](TObject*, int64_t, int) { names.push_back(l.FileName); };
    l.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
    l.FileSpec = {"*.*"};
    l.SetArchiveFile((dir / "a.zip").string());
    EXPECT_TRUE(l.Activate());
    l.SetArchiveFile((dir / "b.zip").string());
    EXPECT_TRUE(l.Activate());
    l.SetArchiveFile((dir / "a.zip").string());
    EXPECT_TRUE(l.Activate());
    EXPECT_EQ(names, (std::vector<std::string>{"a1", "a2", "b1", "a1", "a2"}));
}

// Headers enciphered with the engine's header keys are read back, from the directory and, when
// the end record is gone, from the local headers.
TEST(Lister, EncipheredHeaders) {
    TempDir dir;
    std::string z = MakeZip({{"first.txt"}, {"second.txt"}}, false, true);
    // Only the entry's content (its name, stored) is left in the clear.
    EXPECT_EQ(z.find("first.txt"), z.rfind("first.txt")) << "names are enciphered";
    WriteFile(dir / "e.zip", z);
    auto names = [&](const std::string& f) {
        TRuzOV l;
        std::vector<std::string> got;
        l.OnRead = [&](TObject*, int64_t, int) { got.push_back(l.FileName + " " + std::to_string(l.UnpackedSize)); };
        l.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
        l.FileSpec = {"*.*"};
        l.SetArchiveFile((dir / f).string());
        EXPECT_EQ(int(l.ArcType()), int(atZip)) << f;
        l.Activate();
        return got;
    };
    const std::vector<std::string> want{"first.txt 9", "second.txt 10"};
    EXPECT_EQ(names("e.zip"), want);
    z.resize(z.size() - TEndRecord::kSize);
    WriteFile(dir / "local.zip", z);
    EXPECT_EQ(names("local.zip"), want);
}

// An empty archive lists nothing and reports nothing.
TEST(Lister, EmptyArchive) {
    TempDir dir;
    WriteFile(dir / "e.zip", MakeZip({}, false));
    ListResult r = ListInProcess((dir / "e.zip").string());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.entries, 0);
    EXPECT_TRUE(r.errors.empty());
}

// Comments of the largest size: an archive comment of 65,535 bytes still lets recognition find
// the end record, and entry comments are skipped by position.
TEST(Lister, LargestComments) {
    VEXLO_REQUIRE_TOOL("zipinfo");
    TempDir dir;
    std::string z = MakeZip({{"a.txt"}, {"b.txt"}}, false);
    // Give the first central header a 65,535-byte entry comment.
    size_t central = z.find(std::string("PK\x01\x02", 4));
    size_t afterName = central + TCentralHeader::kSize + 5;
    PutLE16(reinterpret_cast<uint8_t*>(&z[central + 32]), 0xFFFF);
    z.insert(afterName, std::string(65535, 'c'));
    size_t end = z.size() - TEndRecord::kSize;
    PutLE32(reinterpret_cast<uint8_t*>(&z[end + 12]), GetLE32(reinterpret_cast<uint8_t*>(&z[end + 12])) + 65535);
    // And the end record a 65,535-byte archive comment that holds an end-record signature.
    PutLE16(reinterpret_cast<uint8_t*>(&z[end + 20]), 0xFFFF);
    std::string comment(65535, 'k');
    comment.replace(100, 4, std::string("PK\x05\x06", 4));
    z += comment;
    WriteFile(dir / "fake.zip", z);
    TRuzOV l;
    l.SetArchiveFile((dir / "fake.zip").string());
    EXPECT_TRUE(l.ZipFlags & zfCentral) << "the end record inside the comment was taken";
    EXPECT_EQ(ListInProcess((dir / "fake.zip").string()).entries, 2);
    // zipinfo takes the signature in the comment; compare with it on a plain comment.
    z.replace(z.size() - 65535 + 100, 4, "kkkk");
    WriteFile(dir / "c.zip", z);
    auto ours = OurRows(dir / "c.zip");
    ASSERT_EQ(ours.size(), 2u);
    ExpectSameAsZipinfo(ours, ZipinfoRows(dir / "c.zip"), "c.zip");
}

// Hostile archives end with an error, never a hang or a read out of bounds (run under ASan).
TEST(Lister, LyingLoopingAndTruncatedArchives) {
    TempDir dir;
    const std::string good = MakeZip({{"one.txt"}, {"two.txt"}, {"three.txt"}}, false);
    const std::string path = (dir / "x.zip").string();
    auto list = [&](const std::string& bytes) {
        WriteFile(path, bytes);
        return ListInProcess(path);
    };
    ASSERT_EQ(list(good).entries, 3);

    // The end record promises more entries than the directory holds.
    {
        std::string z = good;
        size_t end = z.size() - TEndRecord::kSize;
        z[end + 8] = 9;
        z[end + 10] = 9;
        ListResult r = list(z);
        EXPECT_EQ(r.entries, 3);
        EXPECT_EQ(r.errors, std::vector<int>{E_BADHEADER});
    }
    // A name length that runs past the end of the file.
    {
        std::string z = good;
        size_t firstCentral = z.find(std::string("PK\x01\x02", 4));
        PutLE16(reinterpret_cast<uint8_t*>(&z[firstCentral + 28]), 0xFFFF);
        ListResult r = list(z);
        EXPECT_EQ(r.entries, 0);
        EXPECT_FALSE(r.errors.empty());
    }
    // Local-header mode with a Zip64 packed size that points backwards (a loop).
    {
        std::string z;
        TLocalHeader l;
        l.PackedSize = l.UnpackedSize = 0xFFFFFFFFu;
        l.NameLength = 1;
        l.ExtraLength = 20;
        uint8_t b[64];
        l.Write(b);
        z.append(reinterpret_cast<char*>(b), TLocalHeader::kSize);
        z += "a";
        uint64_t vals[2] = {5, 0xFFFFFFFFFFFFFF00ull};
        size_t n = WriteZip64Extra(b, vals, 2);
        z.append(reinterpret_cast<char*>(b), n);
        z += std::string(100, 'd');
        ListResult r = list(z);
        EXPECT_FALSE(r.errors.empty());
    }
    // Every prefix of the archive, and a thousand two-byte corruptions.
    for (size_t len = 0; len < good.size(); ++len) list(good.substr(0, len));
    std::mt19937 rng(4);
    for (int i = 0; i < 1000; ++i) {
        std::string z = good;
        z[rng() % z.size()] = char(rng());
        z[rng() % z.size()] = char(rng());
        list(z);
    }
}

// Text-encoded files are one entry, named by the begin line or the MIME header.
TEST(Lister, TextEncodedFiles) {
    TempDir dir;
    const std::pair<std::string, std::string> cases[] = {
        {"intro\nbegin 644 notes.txt\nM86)C\n`\nend\n", "notes.txt"},
        {"begin-base64 600 b.bin\naGVsbG8K\n====\n", "b.bin"},
        {"MIME-Version: 1.0\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; "
         "filename=\"report.pdf\"\n\naGVsbG8K aGVsbG8K\n",
         "report.pdf"},
    };
    for (const auto& [text, name] : cases) {
        WriteFile(dir / "t.txt", text);
        TRuzOV l;
        std::vector<std::string> names;
        l.OnRead = [&](TObject*, int64_t, int) { names.push_back(l.FileName); };
        l.SetArchiveFile((dir / "t.txt").string());
        EXPECT_TRUE(l.Activate()) << name;
        EXPECT_EQ(names, std::vector<std::string>{name});
        EXPECT_EQ(l.UnpackedSize, int64_t(text.size()));
    }
}

// The corpus ZIPs that zipinfo reads give the same names and sizes (names with bytes above
// ASCII are left out: zipinfo shows them undecoded).
TEST(Lister, CorpusZipsAgreeWithZipinfo) {
    VEXLO_REQUIRE_TOOL("zipinfo");
    const fs::path zips = CorpusDir() / "zip";
    if (!fs::exists(zips)) GTEST_SKIP() << "no corpus";
    int compared = 0;
    for (const auto& e : fs::directory_iterator(zips)) {
        RunResult zi = RunProgram({"zipinfo", "-1", e.path().string()});
        if (zi.exitCode != 0) continue;
        bool ascii = true;
        for (unsigned char c : zi.out) ascii &= c < 0x80;
        if (!ascii) continue;
        auto ref = ZipinfoRows(e.path());
        auto ours = OurRows(e.path());
        std::string what = e.path().filename().string();
        ASSERT_EQ(ours.size(), ref.size()) << what;
        for (size_t i = 0; i < ours.size(); ++i) {
            // zipinfo shows names of DOS hosts with their "\" and folders flagged only by their
            // attributes without the "/" that the engine (like bsdtar) gives them.
            std::string refName = ref[i].name;
            for (char& c : refName)
                if (c == '\\') c = '/';
            if (ref[i].dir && !refName.empty() && refName.back() != '/') refName += '/';
            EXPECT_EQ(ours[i].name, refName) << what;
            EXPECT_EQ(ours[i].unpacked, ref[i].unpacked) << what << " " << ref[i].name;
            EXPECT_EQ(ours[i].encrypted, ref[i].encrypted) << what << " " << ref[i].name;
        }
        ++compared;
    }
    EXPECT_GT(compared, 30);
}

// OnRead's offset is where the entry's local header lies in the file, also behind a stub whose
// length the stored offsets do not count.
TEST_F(ListerPeers, OffsetsPointAtLocalHeaders) {
    for (const char* f : {"z.zip", "sfx", "sfx-adjusted", "bdd.zip", "damaged-bdd.zip", "z64.zip"}) {
        const std::string bytes = ReadFile(P(f));
        TRuzOV l;
        int n = 0;
        l.OnRead = [&](TObject*, int64_t offset, int) {
            ++n;
            ASSERT_GE(offset, 0) << f;
            ASSERT_LT(size_t(offset) + 4, bytes.size()) << f;
            EXPECT_EQ(bytes.compare(size_t(offset), 4, std::string("PK\x03\x04", 4)), 0) << f << " " << l.FileName;
        };
        l.OnCorruptZipHeader = [](TObject*, uint8_t, bool& cancel) { cancel = false; };
        l.FileSpec = {"*.*"};
        l.SetArchiveFile(P(f).string());
        EXPECT_TRUE(l.Activate()) << f;
        EXPECT_GT(n, 0) << f;
    }
}

// Every corpus file, damaged and hostile ones included, goes through recognition and the lister
// in this process (so the sanitizers see every read); each listing ends.
TEST(Lister, EveryCorpusFileInProcess) {
    const fs::path corpus = CorpusDir();
    if (!fs::exists(corpus)) GTEST_SKIP() << "no corpus";
    int zips = 0;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        if (!e.is_regular_file()) continue;
        ListResult r = ListInProcess(e.path().string());
        if (e.path().parent_path().filename() == "zip" && r.ok) ++zips;
    }
    EXPECT_GT(zips, 50);
}

// Random damage to every corpus ZIP: recognition and listing always end, without reading out of
// bounds. VEXLO_FUZZ_ROUNDS raises the rounds per file for a longer run by hand.
TEST(Lister, CorruptedCorpusZips) {
    const fs::path zips = CorpusDir() / "zip";
    if (!fs::exists(zips)) GTEST_SKIP() << "no corpus";
    int rounds = 10;
    if (const char* r = std::getenv("VEXLO_FUZZ_ROUNDS")) rounds = std::max(1, std::atoi(r));
    TempDir dir;
    const std::string path = (dir / "f.zip").string();
    std::mt19937 rng(11);
    for (const auto& e : fs::directory_iterator(zips)) {
        const std::string base = ReadFile(e.path());
        if (base.empty() || base.size() > 200000) continue;
        for (int i = 0; i < rounds; ++i) {
            std::string z = base;
            // Damage near the end (the records) and anywhere else; sometimes cut the file.
            for (int k = 0; k < 3; ++k) {
                size_t at = (k == 0 && z.size() > 64) ? z.size() - 1 - rng() % 64 : rng() % z.size();
                z[at] = char(rng());
            }
            if (rng() % 4 == 0) z.resize(rng() % z.size());
            WriteFile(path, z);
            ListInProcess(path);
        }
    }
}

}  // namespace
}  // namespace lister_test
