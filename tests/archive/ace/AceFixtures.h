// The ACE archives kept under tests/archive/ace-fixtures: what each member is made of, stretch by
// stretch, so that the test encoder can make them again.
#pragma once

#include "archive/ace/AceTestEncoder.h"

#include <string>
#include <vector>

namespace vexlo::test::ace {

struct FixtureMember {
    std::string name;
    std::vector<Stretch> stretches;
    EncodeOptions options;
};

struct FixtureArchive {
    std::string name;   // "sound3.ace"
    std::string about;  // one line for the manifest
    std::vector<FixtureMember> members;
};

std::vector<FixtureArchive> FixtureArchives();
std::string ArchiveOf(const FixtureArchive& a);

// Every file of the fixture folder but its MANIFEST.txt: the archives above and their members'
// plain bytes ("sound3/mono8.raw"), a volume set whose members' parts are not whole words, and an
// archive with compressed comments (their texts in files whose names begin with '#').
struct FixtureFile {
    std::string path;
    std::string data;
    std::string about;   // archives: what they cover
};
std::vector<FixtureFile> FixtureFiles();
std::string FixtureManifest(const std::vector<FixtureFile>& files);

// Sample data: sound (8-bit mono, 16-bit mono, 16-bit stereo in either byte order), pictures of
// P planes, records of little-endian numbers, text, and x86-like code with CALL and JMP.
std::string Sound8(size_t n, unsigned seed);
std::string Sound16(size_t frames, int channels, bool bigEndian, unsigned seed);
std::string Picture(size_t width, size_t rows, size_t planes, unsigned seed);
std::string Records(size_t n, unsigned seed);
std::string Text(size_t n, unsigned seed);
std::string Code86(size_t n, unsigned seed);

}  // namespace vexlo::test::ace
