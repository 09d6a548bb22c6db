// Version information of program and library files (PE32 and PE32+): the version resource read
// straight from the file, without any system call of another platform. The reader finds the
// resource of type 16 (the first name, the first language), checks the block tree and answers the
// ten standard string values, the file version, the file flags and the target system.
// Plain C++: no Qt.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vexlo::ui {

// A version block that exists but cannot be read.
class EVerInfoError : public std::runtime_error {
public:
    EVerInfoError() : std::runtime_error("Cannot obtain version info.") {}
};

// The ten standard keys, in the order the quick view prints them.
inline constexpr const char* VerKeyNames[10] = {
    "CompanyName",      "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
    "LegalTrademarks",  "OriginalFilename", "ProductName", "ProductVersion", "Comments"};

// The fixed file information block (52 bytes in the file).
struct TFixedFileInfo {
    uint32_t signature = 0, strucVersion = 0;
    uint32_t fileVersionMS = 0, fileVersionLS = 0;
    uint32_t productVersionMS = 0, productVersionLS = 0;
    uint32_t fileFlagsMask = 0, fileFlags = 0, fileOS = 0, fileType = 0, fileSubtype = 0;
    uint32_t fileDateMS = 0, fileDateLS = 0;
};

class TVerInfoRes {
public:
    // Reads everything at once. Throws EVerInfoError when the file has a version resource that
    // cannot be read (damaged block tree); a file without one (or no PE file at all) is no error.
    explicit TVerInfoRes(const std::string& fileName);
    // The same on a file image held in memory.
    static TVerInfoRes FromImage(const std::string& image, const std::string& fileName = {});

    std::string FileName;
    bool HasVersionInfo = false;
    std::vector<std::string> FlagTexts;  // set file flags: "Pre-release", "Private build", ...

    // The string value of VerKeyNames[index] in the first translation's language and code page,
    // UTF-8; empty when absent, when there is no translation table or the index is out of range.
    std::string GetStringValue(int index) const;
    // A string value by its full query path ("\StringFileInfo\040904E4\CompanyName"); empty when
    // absent.
    std::string QueryString(const std::string& path) const;
    // "%d.%d.%d.%d" of the file version; empty without a fixed block.
    std::string FileVersionText() const;
    // The target system as a text; empty without a fixed block.
    std::string TargetOSText() const;

    bool HasFixedInfo() const { return hasFixed_; }
    const TFixedFileInfo& FixedInfo() const { return fixed_; }
    bool HasTranslation() const { return hasTranslation_; }
    uint16_t TranslationLanguage() const { return language_; }
    uint16_t TranslationCodePage() const { return codePage_; }
    // "\StringFileInfo\" + language and code page in four upper-case hexadecimal digits each +
    // "\" + key: the path GetStringValue looks up.
    std::string StringQueryPath(int index) const;

    // One node of the version block tree.
    struct Block {
        std::u16string key;
        std::string value;      // raw bytes of the value
        bool text = false;      // wType 1
        std::vector<Block> children;
    };
    const Block& Root() const { return root_; }

private:
    TVerInfoRes() = default;
    void Load(class PeSource& src);

    Block root_;
    TFixedFileInfo fixed_;
    bool hasFixed_ = false;
    bool hasTranslation_ = false;
    uint16_t language_ = 0, codePage_ = 0;
};

// Format("%d.%d.%d.%d") of High's upper and lower 16 bits, then Low's.
std::string VersionText(uint32_t high, uint32_t low);
// The text of a target-system value ("Win32 API, запуск в Windows/NT", "неизвестно", ...).
std::string TargetOSName(uint32_t fileOS);

}  // namespace vexlo::ui
