// TUUDecode: files carried as text. Uuencoded (UU), xxencoded (XX) and table-alphabet sections
// ("begin MODE NAME" ... "end"), "begin-base64" sections ("===="), and Base64 MIME attachments
// (a part whose headers name a file and the Base64 transfer encoding). A text may hold several
// files; one file may be split over numbered parts (notes.uue, notes.uu2, ... or data.001,
// data.002, ...), found through OnNextVolume.
//
// A data line counts only when its length fits the byte count its first character announces, so
// the mail headers and part banners between a split file's parts are passed over. Every name goes
// through the engine's path-safety routine; a name that climbs out of the target or is absolute is
// refused (25245). Mode bits of the begin line are kept (permission bits only).
#pragma once

#include "archive/core/zivBase_Reader.h"

#include <array>
#include <memory>
#include <string>

namespace vexlo::archive {

enum TDecodeMethod : uint8_t { uudecode, xxdecode, B64Decode };

class TUUDecode : public TUnBase {
public:
    TUUDecode();
    ~TUUDecode() override;

    void ExtractArchive(TStream32*& inStream, TStream32*& outStream) override;

    TDecodeMethod Algorithm = uudecode;   // the method of the last section decoded
    int MaxHeaderLines = 100;             // lines searched for a section's header
    TNextVolumeName NextVolumeName = nvChangeExt;
    bool VolumeLongFilenames = false;
    uint8_t VolumeStartNum = 0;           // number of the first part (0 and 1 both mean 1)

    // The section kinds a header opens.
    enum class Section { None, Lines, Base64Begin, Mime };

private:
    class LineReader;
    struct Header {
        Section kind = Section::None;
        std::string name;
        uint32_t mode = 0;
    };

    bool FindHeader(Header& h);
    void ExtractSection(const Header& h);
    // One section's data: true when its end line was reached.
    bool DecodeLines(bool& failed);
    bool DecodeBase64(bool mime, bool& failed);
    bool ChooseAlphabet(const std::string& firstLine);
    int LineCount(const std::string& line) const;   // bytes a data line holds, -1 when it is none
    bool NextPart(int& part);
    bool OpenOutput(const std::string& name, uint32_t mode);
    void CloseOutput(bool ok);
    bool Put(const uint8_t* p, size_t n);

    std::unique_ptr<LineReader> lines_;
    std::unique_ptr<TStream32> part_;   // a following part, once the first is read
    std::array<int16_t, 256> value_{};
    std::string alphabet_;
    std::string table_;                 // an alphabet given by "table" or "charmap" lines
    char fullLine_ = 'h';
    bool multiFile_ = false;
    uint32_t mode_ = 0;
    TStream32* out_ = nullptr;
    bool haveOutput_ = false;
    int64_t written_ = 0;
    std::string currentVolume_;
};

}  // namespace vexlo::archive
