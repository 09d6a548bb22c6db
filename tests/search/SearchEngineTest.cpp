// The file search without its window: the content matcher (encodings, letter case, block
// boundaries, files cut short, sparse files) and the walk over a fixture tree, with find and grep
// as the oracles for names, sizes, dates and contents.
#include "operations/search/ContentMatcher.h"
#include "operations/search/FileSearch.h"
#include "platform/CodePages.h"
#include "shell/SearchMasks.h"
#include "support/IoFaults.h"
#include "support/TestSupport.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace search_engine_test {
namespace {

using namespace vexlo::ui;
using vexlo::test::RunProgram;
using vexlo::test::TempDir;
using vexlo::test::WriteFile;
namespace fs = std::filesystem;

namespace {

std::string Cp(const std::string& utf8, vexlo::platform::CodePage cp) {
    std::string out;
    EXPECT_TRUE(vexlo::platform::Utf8ToCodePage(utf8, cp, out));
    return out;
}

std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

// "./a/b" -> "a/b"; lines under hidden folders or with hidden names are dropped.
std::set<std::string> Visible(const std::set<std::string>& lines) {
    std::set<std::string> out;
    for (std::string l : lines) {
        if (l.rfind("./", 0) == 0) l = l.substr(2);
        if (l.rfind(".", 0) == 0 || l.find("/.") != std::string::npos) continue;
        out.insert(l);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Content matcher

TEST(ContentMatcher, EncodingsAndLetterCase) {
    using vexlo::platform::CodePage;
    struct Case {
        const char* text;
        TextForms forms;
        std::string bytes;
        bool found;
    };
    const std::string cyr = "Съешь ЖЕ ещё этих мягких французских булок";
    const Case cases[] = {
        {"же ещё", TextForms::Ansi, cyr, true},                                  // UTF-8, other case
        {"ЖЕ ЕЩЁ", TextForms::Ansi, cyr, true},
        {"же ещё", TextForms::Ansi, Cp(cyr, CodePage::Cp1251), true},            // the CP1251 form
        {"же ещё", TextForms::Ascii, Cp(cyr, CodePage::Cp866), true},            // the CP866 form
        {"же ещё", TextForms::Ascii, cyr, false},                                // "Ascii" is CP866 only
        {"же ещё", TextForms::Ansi, Cp(cyr, CodePage::Cp866), false},
        {"булок", TextForms::Ansi, "xx\xd0\xb1\xd1\x83\xd0\xbb\xd0\xbe\xd0\xba", true},
        {"hello", TextForms::Ansi, "say HeLLo world", true},
        {"hello", TextForms::Ascii, "say HeLLo world", true},
        {"hello", TextForms::Ansi, "say hell o", false},
        // "р" is D1 80 and "Р" D0 A0: the byte classes would take D0 80 ("Ѐ"), verification does not.
        {"ар", TextForms::Ansi, "\xd0\xb0\xd0\x80", false},
        {"ар", TextForms::Ansi, "\xd0\xb0\xd0\xa0", true},
        {"abc", TextForms::Ansi, "", false},
        {"", TextForms::Ansi, "abc", false},
    };
    for (const Case& c : cases) {
        const ContentMatcher m(QString::fromUtf8(c.text), c.forms);
        EXPECT_EQ(m.Contains(c.bytes.data(), c.bytes.size()), c.found) << c.text << " in " << c.bytes;
    }
}

TEST(ContentMatcher, LongTextAndManyPatternsInOneFile) {
    // 100 Cyrillic letters: 200 bytes in UTF-8 and 100 in CP1251, beyond one 64-bit word.
    std::string longUtf8;
    for (int i = 0; i < 50; ++i) longUtf8 += "жЫ";
    const QString text = QString::fromUtf8(longUtf8).toLower();
    const ContentMatcher m(text, TextForms::Ansi);
    const std::string hay = std::string(1000, 'x') + longUtf8 + "tail";
    EXPECT_TRUE(m.Contains(hay.data(), hay.size()));
    std::string cut = hay;
    cut[1000 + 150] = 'x';
    EXPECT_FALSE(m.Contains(cut.data(), cut.size()));
    const std::string cp = std::string(10, ' ') + Cp(longUtf8, vexlo::platform::CodePage::Cp1251);
    EXPECT_TRUE(m.Contains(cp.data(), cp.size()));
}

TEST(ContentMatcher, FilesReadInOverlappingBlocks) {
    TempDir dir;
    const std::string needle = "искомый текст";
    ContentMatcher m(QString::fromUtf8(needle.c_str()), TextForms::Ansi);
    m.blockSize = 7;  // every match crosses a boundary somewhere
    for (size_t at = 0; at < 40; ++at) {
        const fs::path f = dir / ("f" + std::to_string(at));
        WriteFile(f, std::string(at, '.') + "ИСКОМЫЙ ТЕКСТ" + std::string(40 - at, '.'));
        EXPECT_TRUE(m.PathContains(f.string())) << at;
        WriteFile(f, std::string(at, '.') + "ИСКОМЫЙ ТЕКС" + std::string(40 - at, '.'));
        EXPECT_FALSE(m.PathContains(f.string())) << at;
    }
}

TEST(ContentMatcher, FileCutShortWhileReadEndsTheScan) {
    TempDir dir;
    const fs::path f = dir / "shrinking";
    WriteFile(f, std::string(1 << 20, 'a') + "needle");
    ContentMatcher m(QStringLiteral("needle"), TextForms::Ansi);
    m.blockSize = 4096;
    const int fd = open(f.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int blocks = 0;
    // After the first block the file is cut to nothing: no crash, no match.
    EXPECT_FALSE(m.FileContains(fd, [&] {
        if (++blocks == 1) {
            EXPECT_EQ(truncate(f.c_str(), 0), 0);
        }
        return true;
    }));
    close(fd);
}

TEST(ContentMatcher, OnlyRegularFiles) {
    TempDir dir;
    ContentMatcher m(QStringLiteral("x"), TextForms::Ansi);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    WriteFile(dir / "file", "x");
    fs::create_symlink(dir / "file", dir / "link");
    EXPECT_FALSE(m.PathContains((dir / "fifo").string()));  // never blocks on the pipe
    EXPECT_FALSE(m.PathContains((dir / "link").string()));
    EXPECT_FALSE(m.PathContains(dir.path().string()));
    EXPECT_TRUE(m.PathContains((dir / "file").string()));
    EXPECT_FALSE(m.PathContains("/proc/self/status"));
}

// ---------------------------------------------------------------------------------------------
// Masks and criteria texts

TEST(SearchMasks, PiecesSetsAndBadMasks) {
    SearchMasks m;
    ASSERT_TRUE(m.Compile(QStringLiteral("*.txt;*.*")));
    EXPECT_TRUE(m.Matches(QStringLiteral("A.TXT")));
    EXPECT_TRUE(m.Matches(QStringLiteral("README")));  // "*.*" takes names without a dot
    ASSERT_TRUE(m.Compile(QStringLiteral("[ab]*.log;Отчёт*")));
    EXPECT_TRUE(m.Matches(QStringLiteral("B1.LOG")));
    EXPECT_FALSE(m.Matches(QStringLiteral("c1.log")));
    EXPECT_TRUE(m.Matches(QStringLiteral("ОТЧЁТ 2026.doc")));
    ASSERT_TRUE(m.Compile(QStringLiteral("[а-я]*.txt")));
    EXPECT_TRUE(m.Matches(QStringLiteral("Ж.txt")));
    QString bad;
    EXPECT_FALSE(m.Compile(QStringLiteral("*.txt;[ab*.log"), &bad));
    EXPECT_EQ(bad, QStringLiteral("[ab*.log"));
}

TEST(SearchCriteriaTexts, DatesAndArchiveNames) {
    int64_t s = 0;
    ASSERT_TRUE(ParseSearchDate(QStringLiteral("01.02.2050 10:20:30"), s));
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(s).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
              QStringLiteral("2050-02-01 10:20:30"));
    ASSERT_TRUE(ParseSearchDate(QStringLiteral("31.12.99"), s));
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(s).date().year(), 1999);
    ASSERT_TRUE(ParseSearchDate(QStringLiteral("5.6.07 7:08"), s));
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(s).toString(QStringLiteral("yyyy-MM-dd hh:mm")),
              QStringLiteral("2007-06-05 07:08"));
    for (const char* bad : {"32.01.2020", "1.13.2020", "yesterday", "01.01.2020 25:00", "", "01.01"})
        EXPECT_FALSE(ParseSearchDate(QString::fromUtf8(bad), s)) << bad;

    const QString list = QStringLiteral(".zip;.tar;.gz;");
    EXPECT_TRUE(IsArchiveByExtensionList("a.zip", list));
    EXPECT_TRUE(IsArchiveByExtensionList("A.ZIP", list));
    EXPECT_FALSE(IsArchiveByExtensionList("a.zi", list));
    EXPECT_FALSE(IsArchiveByExtensionList("zip", list));
    EXPECT_FALSE(IsArchiveByExtensionList("a.", list));
}

// ---------------------------------------------------------------------------------------------
// The walk over a fixture tree, against find and grep

class SearchTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new TempDir;
        const fs::path r = root_->path();
        fs::create_directories(r / "docs/deep");
        fs::create_directories(r / ".hidden");
        fs::create_directories(r / "docs/.git");
        fs::create_directories(r / "Папка");
        WriteFile(r / "utf8.txt", "начало\nПривет, Мир\nконец\n");
        WriteFile(r / "cp1251.TXT", Cp("ПРИВЕТ из Windows", vexlo::platform::CodePage::Cp1251));
        WriteFile(r / "docs/readme.md", "nothing here\n");
        WriteFile(r / "docs/deep/notes.txt", "a привет b\n");
        WriteFile(r / "docs/deep/Отчёт.TXT", std::string(5000, 'z'));
        WriteFile(r / "Папка/файл.log", "hello\n");
        WriteFile(r / ".hidden/secret.txt", "привет\n");
        WriteFile(r / "docs/.git/config.txt", "привет\n");
        WriteFile(r / "docs/.dot.txt", "привет\n");
        WriteFile(r / "empty.txt", "");
        ASSERT_EQ(mkfifo((r / "pipe.txt").c_str(), 0600), 0);
        fs::create_directory_symlink("..", r / "docs/loop");              // a link back up
        fs::create_symlink("utf8.txt", r / "link.txt");
        // 5 GiB, sparse, with the text after the hole.
        {
            const int fd = open((r / "big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            const off_t at = off_t(5) << 30;
            ASSERT_EQ(pwrite(fd, "ПРИВЕТ", strlen("ПРИВЕТ"), at - 64), ssize_t(strlen("ПРИВЕТ")));
            ASSERT_EQ(ftruncate(fd, at), 0);
            close(fd);
        }
        // Times: one before 2002, one after 2044.
        EXPECT_EQ(RunProgram({"touch", "-m", "-d", "2001-05-05 12:00:00", (r / "docs/readme.md").string()}).exitCode, 0);
        EXPECT_EQ(RunProgram({"touch", "-m", "-d", "2050-07-01 08:00:00", (r / "docs/deep/notes.txt").string()}).exitCode, 0);
        // A ZIP (capital extension) with matching members.
        const fs::path src = r / "zipsrc";
        fs::create_directories(src / "inner");
        WriteFile(src / "inner/member.txt", "привет изнутри\n");
        WriteFile(src / "other.dat", "nothing\n");
        WriteFile(src / "top.txt", "nothing\n");
        EXPECT_EQ(RunProgram({"zip", "-q", "-r", (r / "pack.ZIP").string(), "."}, src.string()).exitCode, 0);
        fs::remove_all(src);
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }

    static std::set<std::string> Run(SearchCriteria c, std::vector<SearchHit>* hits = nullptr) {
        const TempDir scratch;
        std::set<std::string> out;
        {
            FileSearch s(std::move(c));
            s.scratchParent = QByteArray::fromStdString(scratch.path().string() + "/");
            const std::string prefix = root_->path().string() + "/";
            s.onHit = [&](const SearchHit& h) {
                std::string p = h.path.toStdString();
                if (p.rfind(prefix, 0) == 0) p = p.substr(prefix.size());
                if (h.kind == SearchHit::Member) p += "::" + h.member.toStdString();
                EXPECT_TRUE(out.insert(p).second) << "listed twice: " << p;
                if (hits) hits->push_back(h);
            };
            s.SearchTree(QByteArray::fromStdString(root_->path().string()));
        }
        // The search's private folder for archive members went with it.
        EXPECT_TRUE(fs::is_empty(scratch.path()));
        return out;
    }
    static std::set<std::string> Find(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"find", ".", "-mindepth", "1", "-not", "-path", "*/.*"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = RunProgram(argv, root_->path().string(), {"LC_ALL=C.UTF-8"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Visible(Lines(r.out));
    }
    static SearchCriteria Masks(const char* text) {
        SearchMasks m;
        EXPECT_TRUE(m.Compile(QString::fromUtf8(text)));
        SearchCriteria c;
        c.nameMatches = [m](const QString& n) { return m.Matches(n); };
        return c;
    }
    static TempDir* root_;
};
TempDir* SearchTreeTest::root_ = nullptr;

TEST_F(SearchTreeTest, NamesEqualFindIname) {
    for (const char* mask : {"*.txt", "*ОТЧЁТ*", "*.LOG", "p*", "*в*"}) {
        EXPECT_EQ(Run(Masks(mask)), Find({"-not", "-type", "d", "-iname", mask})) << mask;
    }
    // Two pieces that both match a name list it once (Run fails on a second listing).
    EXPECT_EQ(Run(Masks("*.txt;utf8.*;*")), Find({"-not", "-type", "d"}));
    // Folders too when asked.
    SearchCriteria c = Masks("*");
    c.findFolders = true;
    EXPECT_EQ(Run(c), Find({}));
}

TEST_F(SearchTreeTest, SizesEqualFindSize) {
    struct Case {
        bool less;
        int64_t size;
    };
    for (const Case k : {Case{false, 4999}, Case{false, 4294967296}, Case{true, 5000}, Case{true, 1}}) {
        SearchCriteria c = Masks("*");
        c.hasSize = true;
        c.sizeLess = k.less;
        c.size = k.size;
        EXPECT_EQ(Run(c), Find({"-not", "-type", "d", "-size", (k.less ? "-" : "+") + std::to_string(k.size) + "c"}))
            << k.less << " " << k.size;
    }
    // The 5 GiB file is found by a size above 4 GiB.
    SearchCriteria c = Masks("*");
    c.hasSize = true;
    c.sizeLess = false;
    c.size = int64_t(4) << 30;
    EXPECT_EQ(Run(c), (std::set<std::string>{"big.bin"}));
}

// "Дата создания" is the creation (birth) time, or the change time where the file system keeps
// none: every file here was made today, whatever its modification time (readme.md 2001,
// notes.txt 2050), so none is older than 2021 and all are newer than yesterday. find's -newerBt
// agrees where the birth time is kept.
TEST_F(SearchTreeTest, DatesAreCreationTimes) {
    const QByteArray root = QByteArray::fromStdString(root_->path().string());
    const QString yesterday = QDateTime::currentDateTime().addDays(-1).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
    SearchCriteria after = Masks("*");
    after.hasDate = true;
    after.dateBefore = false;
    ASSERT_TRUE(ParseSearchDate(yesterday, after.date));
    const std::set<std::string> all = Find({"-not", "-type", "d"});
    EXPECT_TRUE(all.count("docs/readme.md") && all.count("docs/deep/notes.txt"));
    EXPECT_EQ(Run(after), all);
    if (KeepsCreationTimes(root) && vexlo::test::RunProgram({"find", ".", "-maxdepth", "0", "-newerBt", "2000-01-01"},
                                                            root_->path().string()).exitCode == 0) {
        const std::string since = QDateTime::currentDateTime().addDays(-1).toString(Qt::ISODate).toStdString();
        EXPECT_EQ(Run(after), Find({"-not", "-type", "d", "-newerBt", since}));
    }

    SearchCriteria before = Masks("*");
    before.hasDate = true;
    before.dateBefore = true;
    ASSERT_TRUE(ParseSearchDate(QStringLiteral("01.01.21"), before.date));
    EXPECT_EQ(Run(before), std::set<std::string>{});
    after.date = before.date;
    EXPECT_EQ(Run(after), all);

    // /proc keeps no creation times: the search form's field says so.
    EXPECT_FALSE(KeepsCreationTimes("/proc/self"));
}

TEST_F(SearchTreeTest, ContentsEqualGrep) {
    VEXLO_REQUIRE_TOOL("grep");
    SearchCriteria c = Masks("*");
    c.text = QStringLiteral("привет");
    // grep reads UTF-8; the CP1251 form is grepped as bytes in both letter cases.
    const auto utf8 = RunProgram({"grep", "-rliF", "привет", "."}, root_->path().string(), {"LC_ALL=C.UTF-8"});
    std::set<std::string> expected = Visible(Lines(utf8.out));
    const auto cp = RunProgram({"grep", "-rlF", "-e", Cp("привет", vexlo::platform::CodePage::Cp1251), "-e",
                                Cp("ПРИВЕТ", vexlo::platform::CodePage::Cp1251), "."},
                               root_->path().string(), {"LC_ALL=C"});
    for (const std::string& f : Visible(Lines(cp.out))) expected.insert(f);
    EXPECT_TRUE(expected.count("big.bin"));
    EXPECT_TRUE(expected.count("cp1251.TXT"));
    EXPECT_EQ(Run(c), expected);
    // A text without a CP866 form is in no file (not in every file).
    c.text = QStringLiteral("中文");
    c.forms = TextForms::Ascii;
    EXPECT_TRUE(Run(c).empty());
}

TEST_F(SearchTreeTest, InsideArchives) {
    SearchCriteria c = Masks("*.txt");
    c.inArchives = true;
    c.isArchiveName = [](const QByteArray& n) { return IsArchiveByExtensionList(n, QStringLiteral(".zip;.tar;")); };
    std::vector<SearchHit> hits;
    const auto names = Run(c, &hits);
    EXPECT_TRUE(names.count("pack.ZIP::inner/member.txt"));
    EXPECT_TRUE(names.count("pack.ZIP::top.txt"));
    EXPECT_FALSE(names.count("pack.ZIP::other.dat"));
    for (const SearchHit& h : hits) {
        if (h.kind != SearchHit::Member || h.member != "inner/member.txt") continue;
        EXPECT_EQ(h.Caption(), QStringLiteral("inner/member.txt"));
        EXPECT_EQ(h.Column(), QStringLiteral("Архив:") + QString::fromStdString((root_->path() / "pack.ZIP").string()));
    }
    // With a content: only the member holding the text (extracted, tested, deleted).
    c.text = QStringLiteral("ИЗНУТРИ");
    const auto withText = Run(c);
    EXPECT_EQ(withText, (std::set<std::string>{"pack.ZIP::inner/member.txt"}));
}

TEST_F(SearchTreeTest, StopEndsTheWalk) {
    SearchCriteria c = Masks("*");
    FileSearch s(c);
    int seen = 0;
    s.onHit = [&](const SearchHit&) {
        if (++seen == 2) s.Stop();
    };
    s.SearchTree(QByteArray::fromStdString(root_->path().string()));
    EXPECT_EQ(seen, 2);
}

TEST(SearchAllDrives, RootsAreDrivesWalkedOnce) {
    const auto roots = FileSearch::AllDriveRoots();
    ASSERT_FALSE(roots.empty());
    EXPECT_EQ(roots.front(), QByteArray("/"));
    for (const QByteArray& r : roots) {
        EXPECT_FALSE(r.startsWith("/proc") || r.startsWith("/sys") || r == "/dev/") << r.constData();
    }
}

// A file whose contents could not be read (a bad block; no read permission) and a folder that can
// be listed but not entered may hold the text: the search names them with their reasons instead
// of leaving them out of a result that looks whole.
TEST(SearchUnreadable, FilesAndFoldersItCouldNotReadAreNamed) {
    vexlo::test::ScopedIoFaults faults;
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const std::string text(100000, 'a');
    WriteFile(dir / "n1.dat", "needle");
    WriteFile(dir / "n2.dat", text + "needle");
    vexlo::test::FailReads(dir / "n2.dat", 65536, 70000);
    WriteFile(dir / "plain.dat", "nothing here");
    // Neither readable nor enterable by an ordinary user; root is searched as one (its file
    // system identity only, on this thread).
    const bool root = geteuid() == 0;
    WriteFile(dir / "secret.dat", "needle");
    fs::create_directories(dir / "closed");
    WriteFile(dir / "closed" / "inside.dat", "needle");
    fs::permissions(dir / "secret.dat", root ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none);
    fs::permissions(dir / "closed", root ? fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read
                                         : fs::perms::owner_read | fs::perms::owner_write);
    SearchCriteria c;
    c.text = QStringLiteral("needle");
    FileSearch s(c);
    std::set<std::string> found;
    s.onHit = [&](const SearchHit& h) { found.insert(h.path.toStdString()); };
    if (root) {
        setfsgid(65534);
        setfsuid(65534);
    }
    s.SearchTree(QByteArray::fromStdString(dir.path().string()));
    if (root) {
        setfsuid(0);
        setfsgid(0);
    }
    fs::permissions(dir / "closed", fs::perms::owner_all);
    EXPECT_EQ(found, (std::set<std::string>{(dir / "n1.dat").string()}));
    std::set<std::string> unread;
    for (const FileSearch::Unreadable& u : s.UnreadableFolders())
        unread.insert((u.folder.endsWith('/') ? "folder " : "file ") + u.folder.toStdString() + " " + std::to_string(u.error));
    EXPECT_EQ(unread, (std::set<std::string>{"file " + (dir / "n2.dat").string() + " " + std::to_string(EIO),
                                             "file " + (dir / "secret.dat").string() + " " + std::to_string(EACCES),
                                             "folder " + (dir / "closed").string() + "/ " + std::to_string(EACCES)}));
}

// Inside archives, the result is whole only when every archive could be listed and every member
// whose content was to be tested could be extracted: a damaged or unreadable archive, and a member
// whose data could not be read, are named with the engine's reason, like unreadable files.
TEST(SearchUnreadable, ArchivesAndMembersItCouldNotReadAreNamed) {
    VEXLO_REQUIRE_TOOL("zip");
    vexlo::test::ScopedIoFaults faults;
    TempDir dir;
    const fs::path src = dir / "src";
    fs::create_directories(src);
    WriteFile(src / "a.txt", "the needle is here");
    WriteFile(src / "b.txt", std::string(400000, 'b') + "needle");
    WriteFile(src / "c.txt", "no match in this one");
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    // Stored (-0), so that the members' data lie at known places.
    ASSERT_EQ(RunProgram({"zip", "-q", "-0", "-X", (tree / "good.zip").string(), "a.txt", "c.txt"}, src.string()).exitCode, 0);
    ASSERT_EQ(RunProgram({"zip", "-q", "-0", "-X", (tree / "bad.zip").string(), "a.txt", "b.txt"}, src.string()).exitCode, 0);
    const std::string bad = vexlo::test::ReadFile(tree / "bad.zip");
    // b.txt's data: its name is the second "b.txt" in the local header, the data follow it.
    const size_t bData = bad.find("b.txt") + 5;
    ASSERT_NE(bData, std::string::npos + 5);
    // Far from the headers that a listing reads.
    vexlo::test::FailReads(tree / "bad.zip", bData + 200000, bData + 200100);
    WriteFile(tree / "garbage.zip", std::string(4000, 'g'));
    const std::string good = vexlo::test::ReadFile(tree / "good.zip");
    WriteFile(tree / "truncated.zip", good.substr(0, good.size() - 40));

    const auto run = [&](const QString& text, std::set<std::string>& found) {
        SearchCriteria c;
        c.text = text;
        c.inArchives = true;
        c.isArchiveName = [](const QByteArray& n) { return IsArchiveByExtensionList(n, QStringLiteral(".zip;")); };
        FileSearch s(c);
        s.scratchParent = QByteArray::fromStdString((dir / "scratch").string());
        s.onHit = [&](const SearchHit& h) {
            if (h.kind == SearchHit::Member) found.insert(fs::path(h.path.toStdString()).filename().string() + "::" + h.member.toStdString());
        };
        s.SearchTree(QByteArray::fromStdString(tree.string()));
        std::set<std::string> unread;
        for (const FileSearch::Unreadable& u : s.UnreadableFolders()) {
            EXPECT_TRUE(u.file);
            EXPECT_FALSE(u.Line().isEmpty());
            unread.insert(fs::path(u.folder.toStdString()).filename().string() + (u.member.isEmpty() ? "" : "::" + u.member.toStdString()));
        }
        return unread;
    };
    std::set<std::string> found;
    // Names only: the archives that could not be listed (whole) are named.
    const auto byName = run({}, found);
    EXPECT_TRUE(byName.count("garbage.zip")) << ::testing::PrintToString(byName);
    EXPECT_TRUE(byName.count("truncated.zip")) << ::testing::PrintToString(byName);
    EXPECT_FALSE(byName.count("good.zip"));
    EXPECT_FALSE(byName.count("bad.zip"));
    // A content: b.txt of bad.zip could not be extracted, so it is named as well.
    found.clear();
    const auto byText = run(QStringLiteral("needle"), found);
    EXPECT_TRUE(found.count("good.zip::a.txt"));
    EXPECT_TRUE(found.count("bad.zip::a.txt"));
    EXPECT_FALSE(found.count("bad.zip::b.txt"));
    EXPECT_TRUE(byText.count("bad.zip::b.txt")) << ::testing::PrintToString(byText);
    EXPECT_TRUE(byText.count("garbage.zip")) << ::testing::PrintToString(byText);
    EXPECT_FALSE(byText.count("good.zip") || byText.count("good.zip::a.txt") || byText.count("good.zip::c.txt") ||
                 byText.count("bad.zip::a.txt"))
        << ::testing::PrintToString(byText);
    // The line says where and why, the member after its archive.
    const FileSearch::Unreadable member{QByteArray::fromStdString((tree / "bad.zip").string()), 0, false, true, "b.txt", QStringLiteral("причина")};
    EXPECT_EQ(member.Line(), QStringLiteral("Архив:") + QString::fromStdString((tree / "bad.zip").string()) + QStringLiteral("/b.txt: причина"));
}

}  // namespace
}  // namespace search_engine_test
