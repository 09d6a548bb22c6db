#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "support/TestSupport.h"

namespace vp = vexlo::platform;
namespace fs = std::filesystem;
using namespace vexlo::test;

TEST(IniFile, ReadsWithDefaultsAndNumberForms) {
    TempDir dir;
    WriteFile(dir / "a.ini",
              "; comment\r\n[Param]\r\nLang=1\r\nHex=$1F\r\nHex2=0x10\r\nNeg=-5\r\nBad=12abc\r\n"
              "Big=4294967296\r\nAllF=$FFFFFFFF\r\n  Spaced  =  v a l  \r\nBoolT=7\r\nBoolF=0\r\nX=0x\r\n");
    vp::TIniFile ini((dir / "a.ini").string());
    struct Case { const char* key; int32_t def; int32_t want; };
    const Case cases[] = {{"Lang", 0, 1}, {"lang", 0, 1},  {"Hex", 0, 31}, {"Hex2", 0, 16}, {"Neg", 0, -5},
                          {"Bad", 9, 9},  {"Big", 9, 9},   {"AllF", 0, -1}, {"Missing", 3, 3}, {"X", 4, 4}};
    for (const Case& c : cases) EXPECT_EQ(ini.ReadInteger("PARAM", c.key, c.def), c.want) << c.key;
    EXPECT_EQ(ini.ReadInt64("Param", "Big", 0), 4294967296LL);
    EXPECT_EQ(ini.ReadString("Param", "spaced", "d"), "v a l");
    EXPECT_EQ(ini.ReadString("Nope", "x", "def"), "def");
    EXPECT_TRUE(ini.ReadBool("Param", "BoolT", false));
    EXPECT_FALSE(ini.ReadBool("Param", "BoolF", true));
    EXPECT_TRUE(ini.ReadBool("Param", "Bad", true));
    EXPECT_EQ(ini.ReadSection("param").size(), 11u);
    EXPECT_EQ(vp::TIniFile((dir / "missing.ini").string()).ReadInteger("a", "b", 42), 42);
}

TEST(IniFile, LineEndsAndCp1251Fallback) {
    TempDir dir;
    // "Папка" in CP1251 (made with: printf '[Startdir]\rLeft=/\xcf\xe0\xef\xea\xe0/\n' | iconv check)
    WriteFile(dir / "old.ini", "[Startdir]\rLeft=/\xCF\xE0\xEF\xEA\xE0/\rRight=/b/\n[Other]\nk=v");
    vp::TIniFile old((dir / "old.ini").string());
    EXPECT_EQ(old.ReadString("Startdir", "Left", ""), "/Папка/");
    EXPECT_EQ(old.ReadString("Startdir", "Right", ""), "/b/");
    EXPECT_EQ(old.ReadString("other", "K", ""), "v");
    WriteFile(dir / "bom.ini", "\xEF\xBB\xBF[S]\nk=Привет\n");
    EXPECT_EQ(vp::TIniFile((dir / "bom.ini").string()).ReadString("s", "k", ""), "Привет");
}

// A line that is not UTF-8 in a file that is no old CP1251 file (cut inside a character: the last
// line ends in a lone 0xD0; a line added in CP1251) is read as no key and written back byte for
// byte; every UTF-8 line reads as UTF-8 whatever the others hold. A whole CP1251 file still reads
// as CP1251.
TEST(IniFile, ALineThatIsNotUtf8IsKeptAsItIs) {
    const std::string folder = "1=/home/u/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0/\n";  // "Папка" in UTF-8
    const std::string copy = "\xD0\x9A\xD0\xBE\xD0\xBF\xD0\xB8\xD1\x80\xD0\xBE\xD0\xB2\xD0\xB0\xD1\x82\xD1\x8C";  // "Копировать"
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int> undecoded;
        std::string key, value;  // a key of [TB0] or [Startdir] and what it reads as
    } cases[] = {
        {"cut at the end of a value", "[Startdir]\n" + folder + "2=/home/u/\xD0\x9F\xD0", {3}, "1", "/home/u/Папка/"},
        {"cut inside [TB0]", "[Startdir]\n" + folder + "[TB0]\n" + copy + "=0\nList=1\n" + copy.substr(0, 7), {6},
         "Копировать", "0"},
        {"a CP1251 line added", "[Startdir]\n" + folder + "2=/\xCF\xE0\xEF\xEA\xE0/\n", {3}, "1", "/home/u/Папка/"},
        {"a whole CP1251 file", "[Startdir]\n1=/\xCF\xE0\xEF\xEA\xE0/\n", {}, "1", "/Папка/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = (dir / "Vexlo.ini").string();
        WriteFile(file, c.bytes);
        EXPECT_EQ(vp::TIniFile::UndecodedLines(c.bytes), c.undecoded);
        vp::TIniFile ini(file, vp::TIniFile::Mode::WriteBack);
        const char* section = c.key == "1" ? "Startdir" : "TB0";
        EXPECT_EQ(ini.ReadString(section, c.key, "-"), c.value);
        EXPECT_EQ(ini.ReadString("Startdir", "2", "-"), "-") << "a line that is not UTF-8 reads as no key";
        EXPECT_TRUE(ini.WriteString(section, c.key, c.value));
        EXPECT_TRUE(ini.WriteString("Param", "Lang", "1"));
        EXPECT_TRUE(ini.UpdateFile());
        const std::string after = ReadFile(file);
        if (c.undecoded.empty()) {
            EXPECT_EQ(after, "[Startdir]\n" "1=/Папка/\n\n[Param]\nLang=1\n");
        } else {
            // Every line that was there is there byte for byte.
            const auto lines = [](const std::string& text) {
                std::vector<std::string> out;
                for (size_t at = 0; at < text.size();) {
                    const size_t end = std::min(text.find('\n', at), text.size());
                    out.push_back(text.substr(at, end - at));
                    at = end + 1;
                }
                return out;
            };
            const std::vector<std::string> now = lines(after);
            for (const std::string& line : lines(c.bytes))
                EXPECT_TRUE(std::find(now.begin(), now.end(), line) != now.end()) << "a line was changed: " << line;
            EXPECT_EQ(after.find("\xD0\xA0"), std::string::npos) << "no letter decoded from CP1251";
        }
    }
}

TEST(IniFile, WritesKeepOtherKeysSpellingAndOrder) {
    TempDir dir;
    std::string file = (dir / "Vexlo.ini").string();
    WriteFile(file, "; kept\n[Param]\nLang=0\nSave=1\n\n[Size]\nTop=5\n");
    chmod(file.c_str(), 0640);
    vp::TIniFile ini(file);
    EXPECT_TRUE(ini.WriteInteger("PARAM", "lang", 1));   // existing key keeps its spelling
    EXPECT_TRUE(ini.WriteBool("Param", "Dirs", true));    // new key at the end of its section
    EXPECT_TRUE(ini.WriteString("Новая", "Ключ", "значение"));  // new section at the end
    EXPECT_EQ(ReadFile(file),
              "; kept\n[Param]\nLang=1\nSave=1\nDirs=1\n\n[Size]\nTop=5\n\n[Новая]\nКлюч=значение\n");
    struct stat st {};
    stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // permissions survive the rename
    EXPECT_FALSE(ini.WriteString("Bad]", "k", "v"));
    EXPECT_FALSE(ini.WriteString("S", "k=x", "v"));
    EXPECT_FALSE(ini.WriteString("S", "k", "two\nlines"));

    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Param", "Size", "Новая"}));
    EXPECT_TRUE(ini.SectionExists("size"));
    EXPECT_TRUE(ini.ValueExists("новая", "КЛЮЧ"));
    EXPECT_TRUE(ini.DeleteKey("param", "SAVE"));
    EXPECT_TRUE(ini.EraseSection("SIZE"));
    EXPECT_EQ(ReadFile(file), "; kept\n[Param]\nLang=1\nDirs=1\n\n[Новая]\nКлюч=значение\n");
    EXPECT_EQ(ini.ReadSectionValues("Param"), (std::vector<std::string>{"Lang=1", "Dirs=1"}));
    // No temporary files are left beside the file (only the lock file).
    int count = 0;
    for (auto& e : fs::directory_iterator(dir.path())) count += e.path().filename().string()[0] == '.';
    EXPECT_EQ(count, 0);
}

TEST(IniFile, WriteBackWritesOnUpdateOnTopOfOthersChanges) {
    TempDir dir;
    std::string file = (dir / "w.ini").string();
    vp::TIniFile mem(file, vp::TIniFile::Mode::WriteBack);
    mem.WriteString("A", "one", "1");
    EXPECT_EQ(mem.ReadString("a", "ONE", ""), "1");
    EXPECT_FALSE(fs::exists(file));
    vp::TIniFile other(file);
    other.WriteString("B", "two", "2");  // written meanwhile by someone else
    EXPECT_TRUE(mem.UpdateFile());
    vp::TIniFile check(file);
    EXPECT_EQ(check.ReadString("A", "one", ""), "1");
    EXPECT_EQ(check.ReadString("B", "two", ""), "2");
    EXPECT_FALSE(mem.HasPendingChanges());

    {
        vp::TIniFile dropped(file, vp::TIniFile::Mode::WriteBack);
        dropped.WriteString("A", "one", "changed");
        dropped.DiscardChanges();
        EXPECT_EQ(dropped.ReadString("A", "one", ""), "1");
        vp::TIniFile kept(file, vp::TIniFile::Mode::WriteBack);
        kept.WriteString("C", "three", "3");
    }  // pending changes of a write-back object are written when it goes away
    vp::TIniFile after(file);
    EXPECT_EQ(after.ReadString("A", "one", ""), "1");
    EXPECT_EQ(after.ReadString("C", "three", ""), "3");
}

// A value written only where the file has none: filled into a missing key, never over a key another
// process wrote meanwhile.
TEST(IniFile, WriteIfAbsentFillsMissingKeysOnly) {
    TempDir dir;
    const std::string file = (dir / "Vexlo.ini").string();
    WriteFile(file, "[Size]\nTop=5\n");
    vp::TIniFile mine(file, vp::TIniFile::Mode::WriteBack);
    EXPECT_TRUE(mine.WriteStringIfAbsent("Size", "Top", "100"));
    EXPECT_TRUE(mine.WriteStringIfAbsent("Size", "Width", "1200"));
    EXPECT_TRUE(mine.WriteStringIfAbsent("Size", "Height", "720"));
    EXPECT_EQ(mine.ReadString("Size", "Top", ""), "5");
    vp::TIniFile(file).WriteString("Size", "Width", "900");  // another process, meanwhile
    EXPECT_TRUE(mine.UpdateFile());
    EXPECT_EQ(ReadFile(file), "[Size]\nTop=5\nWidth=900\nHeight=720\n");
}

// Several processes write different keys of one file at once: the lock and the re-read before each
// write keep every key.
TEST(IniFile, ConcurrentProcessesLoseNothing) {
    TempDir dir;
    std::string file = (dir / "shared.ini").string();
    const int kProcs = 4, kKeys = 40;
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int k = 0; k < kKeys; ++k) {
                if (k % 2 == 0) {
                    vp::TIniFile ini(file);
                    ok &= ini.WriteInteger("S" + std::to_string(k % 3), "p" + std::to_string(p) + "k" + std::to_string(k), k);
                } else {
                    vp::TIniFile ini(file, vp::TIniFile::Mode::WriteBack);
                    ini.WriteInteger("S" + std::to_string(k % 3), "p" + std::to_string(p) + "k" + std::to_string(k), k);
                    ok &= ini.UpdateFile();
                }
            }
            _exit(ok ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    vp::TIniFile ini(file);
    for (int p = 0; p < kProcs; ++p)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(ini.ReadInteger("S" + std::to_string(k % 3), "p" + std::to_string(p) + "k" + std::to_string(k), -1), k)
                << p << " " << k;
}

TEST(IniFile, ValuesWithEqualsAndLongValues) {
    TempDir dir;
    std::string file = (dir / "v.ini").string();
    std::string longValue;
    for (int i = 0; i < 3000; ++i) longValue += "ж";
    {
        vp::TIniFile ini(file);
        EXPECT_TRUE(ini.WriteString("S", "expr", "a=b=c"));
        EXPECT_TRUE(ini.WriteString("S", "long", longValue));
        EXPECT_TRUE(ini.WriteInt64("S", "big", -9000000000LL));
        EXPECT_TRUE(ini.WriteString("S", "empty", ""));
    }
    vp::TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("S", "expr", ""), "a=b=c");
    EXPECT_EQ(ini.ReadString("S", "long", ""), longValue.substr(0, 2047 * 2));  // 2047 characters
    EXPECT_EQ(ini.ReadInt64("S", "big", 0), -9000000000LL);
    EXPECT_EQ(ini.ReadInteger("S", "big", 5), 5);  // does not fit 32 bits
    EXPECT_EQ(ini.ReadString("S", "empty", "d"), "");
    EXPECT_TRUE(ini.ValueExists("S", "empty"));
}

// A commit whose result is the file's present content leaves the file alone (no new file renamed
// over it, no wait for the disk); a real change replaces it as before.
TEST(IniFile, CommitOfUnchangedContentLeavesTheFile) {
    TempDir dir;
    const std::string file = (dir / "Vexlo.ini").string();
    WriteFile(file, "[Param]\nLang=0\nSave=1\n");
    auto inode = [&] {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = inode();
    for (vp::TIniFile::Mode mode : {vp::TIniFile::Mode::Immediate, vp::TIniFile::Mode::WriteBack}) {
        vp::TIniFile ini(file, mode);
        EXPECT_TRUE(ini.WriteInteger("Param", "Lang", 0));
        EXPECT_TRUE(ini.WriteBool("Param", "Save", true));
        EXPECT_TRUE(ini.UpdateFile());
        EXPECT_EQ(inode(), before);
        EXPECT_EQ(ReadFile(file), "[Param]\nLang=0\nSave=1\n");
    }
    vp::TIniFile ini(file, vp::TIniFile::Mode::WriteBack);
    EXPECT_TRUE(ini.WriteInteger("Param", "Lang", 1));
    EXPECT_TRUE(ini.UpdateFile());
    EXPECT_NE(inode(), before);
    EXPECT_EQ(ReadFile(file), "[Param]\nLang=1\nSave=1\n");
}

// The one rule every reader of the program's own files calls: a regular file only, read within
// its bound, the open never waiting; a link followed only where asked (the main settings file).
// A FIFO or device is refused for reading and for writing; the settings file object reads it as
// empty and never writes over it. (Before, a FIFO held the reader in the open for ever and a link
// to /dev/zero read without end.)
TEST(IniFile, OnlyARegularFileWithinItsBoundIsReadOrWritten) {
    TempDir dir;
    WriteFile(dir / "plain.ini", "[A]\nk=1\n");
    WriteFile(dir / "big.ini", std::string(3000, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    fs::create_symlink(dir / "plain.ini", dir / "link.ini");
    fs::create_directory(dir / "folder.ini");
    struct Case {
        const char* name;
        vp::SettingsLinks links;
        int read;   // ReadSettingsFile's answer (limit 2,000 bytes)
        int write;  // SettingsWriteRefusal's
    } cases[] = {
        {"plain.ini", vp::SettingsLinks::Refuse, 0, 0},
        {"missing.ini", vp::SettingsLinks::Refuse, ENOENT, 0},
        // Refused as read, so never written over by what the run knows without it.
        {"big.ini", vp::SettingsLinks::Refuse, EFBIG, EFBIG},
        {"fifo.ini", vp::SettingsLinks::Refuse, EINVAL, EINVAL},
        {"fifo.ini", vp::SettingsLinks::Follow, EINVAL, EINVAL},
        {"zero.ini", vp::SettingsLinks::Refuse, ELOOP, EINVAL},
        {"zero.ini", vp::SettingsLinks::Follow, EINVAL, EINVAL},
        {"link.ini", vp::SettingsLinks::Refuse, ELOOP, 0},
        {"link.ini", vp::SettingsLinks::Follow, 0, 0},
        {"folder.ini", vp::SettingsLinks::Follow, EISDIR, EISDIR},
    };
    (void)vp::TakeRefusedSettingsFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.links == vp::SettingsLinks::Follow ? ", links followed" : ""));
        std::string out = "old";
        EXPECT_EQ(vp::ReadSettingsFile((dir / c.name).string(), out, c.links, 2000), c.read);
        EXPECT_EQ(out, c.read == 0 ? "[A]\nk=1\n" : "");
        EXPECT_EQ(vp::SettingsWriteRefusal((dir / c.name).string()), c.write);
    }
    // Every refusal of a file that is there is kept to be said, once.
    const auto refused = vp::TakeRefusedSettingsFiles();
    EXPECT_EQ(refused.size(), 5u);  // big, fifo, zero, link, folder
    EXPECT_TRUE(vp::TakeRefusedSettingsFiles().empty());
    // The settings file object: a FIFO or device reads as empty and is never written over.
    for (const char* name : {"fifo.ini", "zero.ini"}) {
        SCOPED_TRACE(name);
        vp::TIniFile ini((dir / name).string());
        EXPECT_TRUE(ini.ReadSections().empty());
        EXPECT_FALSE(ini.WriteString("A", "k", "2"));
        EXPECT_EQ(ini.LastError(), EINVAL);
    }
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "fifo.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(fs::read_symlink(dir / "zero.ini"), "/dev/zero");
}
