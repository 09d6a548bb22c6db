/*
 * Turns the numeric codes of the archive engine into fixed English texts and answers yes-or-no
 * questions about a code. The texts sit in one constant table, and both the text lookup and the
 * test for a known code go through the same binary search, so they agree on which numbers exist.
 * The warning test stands apart: it compares the number alone and never reads the table. Nothing
 * here changes at run time, so there is no order of calls to keep.
 */
#include "archive/core/zivConsts.h"

#include <algorithm>
#include <iterator>

namespace vexlo::archive {

namespace {

// One row of the table. Both members are plain constants, so the array is built at compile time
// and is already filled while other static objects are being constructed.
struct CodeText {
    // Must be unique as well as ascending: the search stops at the first row that is not below the
    // wanted code, so a second row with the same number would never be returned.
    int code;
    // Points to a string literal, which lives as long as the program, so nobody frees it. A text
    // may serve several codes: 25269 and 26859 both read "Nothing to do", so a text cannot be
    // mapped back to one code.
    const char* text;
};

// Sorted by code; looked up by binary search.
constexpr CodeText kTexts[] = {
        {25101, "64 bit header"},
        {25102, "32 bit header"},
        {25103, "unace not found ..."},
        {25104, "Unable to read archive file list"},
        {25106, "File is read-only"},
        {25107, "File is hidden"},
        {25108, "File is a SysFile"},
        {25110, "File is a directory"},
        {25112, "File is a VolumeID"},
        {25113, "Invalid file attribute"},
        {25114, "Bad file header"},
        {25115, "Bad offset to local header"},
        {25116, "Bad block"},
        {25120, "Bad Huffman code"},
        {25121, "Invalid code encountered"},
        {25122, "Invalid comment header"},
        {25123, "No BEGIN line"},
        {25134, "Incorrect number of bits"},
        {25135, "Broken multi-volume chain"},
        {25136, "Error writing to file"},
        {25137, "Unsupported file attrib for overwrite"},
        {25140, "Cabinets in the set do not have the same reserved space"},
        {25142, "Error closing file"},
        {25144, "Incomplete code set"},
        {25145, "Invalid commandline param(s)"},
        {25146, "Corrupt input"},
        {25150, "Error creating dir"},
        {25151, "File fails CRC check"},
        {25152, "File contains invalid decode tree"},
        {25153, "Decompression error"},
        {25154, "Error writing spanned-disk label"},
        {25155, "Disks contains neither label nor serial numbers to compare"},
        {25156, "Not enough disk space"},
        {25157, "Unable to create directory"},
        {25158, "Invalid directory"},
        {25159, "Invalid directory... defaulting to current"},
        {25160, "Disk full"},
        {25170, "is not accessible"},
        {25171, "directory is write protected"},
        {25172, "disk is write protected"},
        {25173, "EOF not found"},
        {25176, "Unexpected end of file"},
        {25177, "Unexpected end of line"},
        {25178, "EOL not found"},
        {25179, "EOF not found"},
        {25180, "Error deleting file(s)"},
        {25190, "Command exec failed"},
        {25191, "Same input and output file-names"},
        {25192, "File not found"},
        {25193, "File size different"},
        {25194, "FileSize exceeds OS's support"},
        {25230, "Warning, unknown flags"},
        {25232, "Flat ScrollBar requires COMCTL32.dll version 4.71 or above."},
        {25235, "Error opening file"},
        {25236, "Error reading file or unexpected end of file"},
        {25237, "Error creating file"},
        {25238, "Header CRC error"},
        {25239, "Header ID error"},
        {25240, "Unexpected line break"},
        {25241, "Line found before 'BEGIN'"},
        {25242, "Skipped illegal char"},
        {25243, "Index out of bounds"},
        {25244, "Invalid or unsupported archive type for this operation"},
        {25245, "Invalid file name"},
        {25246, "Invalid length in send_bits"},
        {25247, "Inconsistent bit counts - gencodes"},
        {25248, "Bad lengths"},
        {25249, "Inconsistant local header"},
        {25250, "Insufficient lookahead"},
        {25251, "Maximum volumes 999"},
        {25253, "Out of memory"},
        {25254, "Out of memory while expanding memory stream"},
        {25255, "Uninitialized TMemoryStream object"},
        {25256, "Max file size exceeded"},
        {25258, "Uninitialized TFileStream object"},
        {25259, "Header not found. File may be corrupt"},
        {25260, "libarchive (RAR) not found"},
        {25261, "libmspack (cabinets) not found"},
        {25262, "unace not found ..."},
        {25264, "Multi-Part GZIP files not supported"},
        {25265, "Too many nested dirs"},
        {25266, "Nothing to decode"},
        {25267, "Password not assigned"},
        {25268, "Password, but no encryption method"},
        {25269, "Nothing to do"},
        {25271, "Access permissions"},
        {25273, "Registry permissions denied"},
        {25276, "Required event not assigned"},
        {25277, "Required property not assigned"},
        {25280, "Open quote, but no close quote"},
        {25281, "Open paran, but no close paran"},
        {25290, "Password protected"},
        {25293, "Seek error"},
        {25294, "Ambiguous Shannon-Fano decode tree encountered"},
        {25295, "No desktop folder"},
        {25296, "Error getting SHGetSpecialFolderLocation"},
        {25297, "Error getting Shell memory allocator"},
        {25298, "Size to small"},
        {25299, "FileSize not support for this format"},
        {25303, "Illegal text for search mode"},
        {25305, "Stack overflow"},
        {25310, "Stream read/write error"},
        {25324, "Streaming not supported with this archive type"},
        {25325, "Hardware does not support high performance timing"},
        {25326, "Unsupported compression method"},
        {25327, "Unsupported password encryption"},
        {25328, "Unknown file type"},
        {25329, "Unsupported version"},
        {25350, "Error updating archive"},
        {25355, "Unknown error"},
        {25402, "Version error"},
        {25443, "User canceled"},
        {25446, "Volume is out of sequence"},
        {25450, "Requires Win32 api"},
        {25901, "Extraction of this cabinet requires first disk of set"},
        {25902, "Previous volume in set"},
        {25903, "Next volume in set"},
        {25904, "Cabinet does not belong with this set"},
        {25905, "Insert FIRST diskette of this archive set"},
        {25906, "Insert LAST disk of this archive set"},
        {26000, "All_files (*.*)|*.*"},
        {26001, "ALL Archives |*.ace;*.arc;*.arj;*.bh;*.bz;*.bz2;*.cab;*.enc;*.gz;*.ha;*.jar;*.lha;*.lzh;*.mbf;*.mim;*.pak;*.pk3;*.pk_;*.rar;*.tar;*.tbz;*.tgz;*.uue;*.uu;*.war;*.xxe;*.z;*.zap;*.zip;*.zoo;*.ziv"},
        {26002, "Executables (*.exe)"},
        {26517, "Invalid password"},
        {26522, "Password failed"},
        {26800, "Skipped File"},
        {26859, "Nothing to do"},
        {26899, "Directory does not exist... Create?"},
};

const CodeText* Find(int code) {
    // lower_bound gives the first row whose code is not below the wanted one, which is a hit only
    // if the codes are equal. For 25105 it lands on 25106, the next row after the gap.
    auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), code,
                               [](const CodeText& t, int c) { return t.code < c; });
    // The end test has to come first: for a code above 26899, the last row, there is no element to
    // read. The second test rejects the gaps, so 25105 yields nullptr and not the text of 25106.
    if (it == std::end(kTexts) || it->code != code) return nullptr;
    return it;
}

}  // namespace

const char* ErrorText(int code) {
    const CodeText* t = Find(code);
    // The fallback is a valid C string and not null, because FormatDiskError appends the result to
    // a std::string, where a null pointer would be undefined behaviour.
    return t ? t->text : "";
}

// Tests for a row, not for its meaning, so the file filter texts 26000 to 26002 count as known
// too.
bool IsKnownCode(int code) { return Find(code) != nullptr; }

// The wording of a text plays no part: 25230 reads "Warning, unknown flags" and still gives false.
// A further warning code has to be added here by hand, as the table has no field for it.
bool IsWarningCode(int code) { return code == E_LINEBEFOREBEGIN; }

}  // namespace vexlo::archive
