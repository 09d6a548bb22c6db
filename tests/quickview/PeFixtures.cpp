/*
 * Builds small DLLs that carry nothing but a version resource, and finds that resource in the
 * finished image. A script, usually the standard one, is written to disk, compiled to an object
 * and linked, with the bit width choosing the tool set. The offset search then works on the bytes
 * of the image, so a test can get at the version block directly.
 */
#include "PeFixtures.h"

#include "support/TestSupport.h"

namespace vexlo::test {

std::string StandardVersionScript(unsigned flagsMask) {
    // Sixteen bytes suffice: "0x", at most eight digits of a 32-bit value and the final NUL.
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%X", flagsMask);
    return std::string("1 VERSIONINFO\n"
                       "FILEVERSION 5,1,2600,0\n"
                       "PRODUCTVERSION 5,1,2600,0\n"
                       "FILEFLAGSMASK ") + mask + "\n"
           "FILEFLAGS 0x0B\n"
           "FILEOS 0x40004\n"
           "FILETYPE 2\n"
           "FILESUBTYPE 0\n"
           "BEGIN\n"
           "  BLOCK \"StringFileInfo\"\n"
           "  BEGIN\n"
           "    BLOCK \"040904E4\"\n"
           "    BEGIN\n"
           "      VALUE \"CompanyName\", \"Acme Widgets\"\n"
           "      VALUE \"FileDescription\", \"Test library\"\n"
           "      VALUE \"FileVersion\", \"5.1.2600.0\"\n"
           "      VALUE \"InternalName\", \"testlib\"\n"
           "      VALUE \"LegalCopyright\", \"(C) 2026\"\n"
           "      VALUE \"OriginalFilename\", \"testlib.dll\"\n"
           "      VALUE \"ProductName\", \"Widget Suite\"\n"
           "      VALUE \"ProductVersion\", \"5.1\"\n"
           "    END\n"
           "  END\n"
           "  BLOCK \"VarFileInfo\"\n"
           "  BEGIN\n"
           "    VALUE \"Translation\", 0x409, 0x4E4\n"
           "  END\n"
           "END\n";
}

std::filesystem::path MakePeFixture(const std::filesystem::path& dir, const std::string& name, PeBits bits,
                                    const std::string& script, std::string* error) {
    const std::string prefix = bits == PeBits::Pe32 ? "i686-w64-mingw32-" : "x86_64-w64-mingw32-";
    const auto rc = dir / (name + ".rc");
    const auto obj = dir / (name + ".o");
    const auto dll = dir / name;
    WriteFile(rc, script);
    // Code page 65001 makes windres read the script as UTF-8.
    RunResult r = RunProgram({prefix + "windres", "--preprocessor=cpp", "--codepage=65001", rc.string(), "-O", "coff", "-o", obj.string()});
    // The object has no code, so the entry point is set to 0. Linking is skipped after a failed
    // compile, which leaves windres's messages in `r`.
    if (r.exitCode == 0) r = RunProgram({prefix + "ld", "--dll", "-e", "0", "-o", dll.string(), obj.string()});
    if (r.exitCode != 0) {
        if (error) *error = r.err + r.out;
        return {};
    }
    return dll;
}

size_t VersionBlockOffset(const std::string& image) {
    static const char16_t key[] = u"VS_VERSION_INFO";
    // The key is stored as UTF-16 with the low byte first, so "V" is searched for as 56 00.
    std::string pattern;
    for (size_t i = 0; key[i]; ++i) {
        pattern.push_back(char(key[i] & 0xFF));
        pattern.push_back(char(key[i] >> 8));
    }
    const size_t at = image.find(pattern);
    if (at == std::string::npos || at < 6) return std::string::npos;
    // Three 16-bit words (length, value length, type) precede the key: a key at 0x4066 means a
    // block at 0x4060.
    return at - 6;
}

}  // namespace vexlo::test
