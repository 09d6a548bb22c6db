// Program files with version resources, made for the tests by the cross binutils (windres + ld):
// a resource script is compiled and linked into a DLL without code.
#pragma once

#include <filesystem>
#include <string>

namespace vexlo::test {

enum class PeBits { Pe32, Pe32Plus };

// The resource script of the standard fixture: version 5.1.2600.0, flags 0x0B under the mask
// `flagsMask`, target system 0x40004, translation 0409/04E4 and eight of the ten keys.
std::string StandardVersionScript(unsigned flagsMask = 0x3F);

// Compiles `script` and links it into dir/name; returns the DLL's path (empty on failure, with
// the tools' messages in `error`).
std::filesystem::path MakePeFixture(const std::filesystem::path& dir, const std::string& name, PeBits bits,
                                    const std::string& script, std::string* error = nullptr);

// The offset of the version block (its wLength) inside a PE image; npos when not found.
size_t VersionBlockOffset(const std::string& image);

}  // namespace vexlo::test
