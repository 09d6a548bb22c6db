// Case-insensitive search for a text in the bytes of a file, in several encodings at once.
//
// The text is compiled into byte patterns, one per encoding (UTF-8 and CP1251 for "Ansi", CP866 for
// "Ascii"); each character of a pattern accepts the bytes of its lower- and upper-case forms. All
// patterns run together in one shift-and pass over the bytes (one table look-up, a shift and an AND
// per byte); a candidate the per-byte classes accept is then verified character by character, so
// the byte classes never let a wrong pairing of bytes through.
//
// Files are read with pread in blocks that overlap by the longest pattern less one byte, so a match
// across a block boundary is found and a file truncated while it is read merely ends early. Holes of
// sparse files are skipped (a text never consists of NUL bytes).
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexlo::ui {

enum class TextForms { Ansi, Ascii };

class ContentMatcher {
public:
    ContentMatcher() = default;
    ContentMatcher(const QString& text, TextForms forms);

    bool Empty() const { return patterns_.empty(); }
    // True when `bytes` hold the text in one of the encodings.
    bool Contains(const char* bytes, size_t count) const;
    // Scans an open file (regular files only; the caller checks). `pump` runs after every block and
    // answers false to stop (then the answer is false). Read errors end the scan with false and,
    // with `error`, the errno there (left 0 otherwise: the whole file was read).
    bool FileContains(int fd, const std::function<bool()>& pump = {}, int* error = nullptr) const;
    // Scans an open file when it is a regular, non-empty file outside the kernel's pseudo file
    // systems; false otherwise.
    bool RegularFileContains(int fd, const std::function<bool()>& pump = {}, int* error = nullptr) const;
    // Opens `path` without following a final symlink and scans it when it is a regular file.
    bool PathContains(const std::string& path, const std::function<bool()>& pump = {}) const;

    // Block size of the file scan (tests make it small to cross many boundaries).
    size_t blockSize = size_t(1) << 20;

    size_t LongestPattern() const { return longest_; }

private:
    // One character of a pattern: the byte strings it may be (lower, upper and title forms).
    struct Char {
        std::vector<std::string> forms;
        size_t length = 0;   // every form has this length
    };
    struct Pattern {
        std::vector<Char> chars;
        size_t length = 0;   // bytes
        int group = 0;       // which shift-and word runs it
        int firstBit = 0;    // its first bit in that word
    };
    // Shift-and state for up to 64 pattern bytes.
    struct Group {
        uint64_t masks[256] = {};
        uint64_t starts = 0;
        uint64_t ends = 0;
        std::vector<int> patternAtEndBit = std::vector<int>(64, -1);
    };

    void AddPattern(Pattern p);
    bool Verify(const Pattern& p, const unsigned char* at) const;
    bool Scan(const unsigned char* data, size_t count) const;

    std::vector<Pattern> patterns_;
    std::vector<Group> groups_;
    size_t longest_ = 0;
};

}  // namespace vexlo::ui
