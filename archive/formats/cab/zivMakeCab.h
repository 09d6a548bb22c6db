// TMakeCab: the cabinet writer. Our own container writer: one cabinet, its files in folders of
// CFDATA blocks (32 KiB of input each), stored, MSZIP (deflate through zlib, each block a
// complete deflate stream whose dictionary is the previous 32 KiB) or LZX (LzxEncoder, one frame
// per block, the window 2^LzxLevel). There is no Quantum compressor: Quantum writes MSZIP.
//
// Packing into an existing cabinet rebuilds it: its entries are decoded (libmspack) and written
// again beside the new files, so nothing of the old cabinet is lost.
#pragma once

#include "archive/core/zivCompBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexlo::archive {

class TCabWalk;
class LzxEncoder;

// Compression-type values of the cabinet format (the folder's typeCompress field).
uint16_t CompressionTypeFromLzxWindow(int window);
uint16_t CompressionTypeFromLevelMemory(int type, int level, int memory);

enum TCompressionType : uint8_t { ctStore, ctMsZip, ctLzx };

class TMakeCab : public TCompBase {
public:
    TMakeCab();
    ~TMakeCab() override;

    int Compress() override;
    bool KeepsModes() const override { return false; }

    void SetLzxLevel(int v) { lzxLevel_ = v < 15 ? 15 : v > 21 ? 21 : v; }
    int LzxLevel() const { return lzxLevel_; }
    void SetQuantumLevel(int v) { quantumLevel_ = v < 1 ? 1 : v > 7 ? 7 : v; }
    int QuantumLevel() const { return quantumLevel_; }
    void SetQuantumMemory(int v) { quantumMemory_ = v < 10 ? 10 : v > 21 ? 21 : v; }
    int QuantumMemory() const { return quantumMemory_; }
    TCompressionType QuantumType = ctMsZip;
    bool FailOnIncompressible = true;

    // The folder compression actually written for the current CompressMethod: 0 stored, 1 MSZIP,
    // LZX with the window of LzxLevel (Quantum is written as MSZIP).
    uint16_t WrittenCompressionType() const;
    // The compression-type value the chosen method names (what a cabinet library would be given).
    uint16_t RequestedCompressionType() const;

    struct Folder;
    struct FileRec;

protected:
    int GetHeadSize() override { return 36; }
    bool ReadOldArchive(TArchiveInput& old, THeaderList& list) override;
    bool CompressData(int source, TTempFileStream& out, int index, THeaderList& list) override;
    void CopyEntryBytes(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) override;
    void CopyOldEntry(TArchiveInput& old, TTempFileStream& out, int index, THeaderList& list) override;
    void WriteArchiveEnd(TTempFileStream& out) override;
    bool FinishArchive(TArchiveInput* old, TTempFileStream& out, THeaderList& list) override;
    void ForgetPackedEntry(int index) override;

private:
    bool BeginFile(int64_t size);
    bool Feed(const uint8_t* data, size_t n);
    void EndFolder();
    void WriteCabinet(TTempFileStream& out);
    void AddRecord(const THeaderItem& item, int64_t size, int64_t offset);
    bool CopyOld(int index, THeaderList& list);

    int lzxLevel_ = 21, quantumLevel_ = 7, quantumMemory_ = 21;
    std::unique_ptr<TCabWalk> old_;       // the cabinet being rebuilt
    std::unique_ptr<LzxEncoder> lzx_;     // the LZX folder's encoder
    std::vector<Folder> folders_;
    std::vector<FileRec> files_;
    int dataFd_ = -1;                     // the CFDATA blocks, written before the headers are known
    int64_t dataSize_ = 0;
    std::vector<uint8_t> pending_;        // input of the block being filled
    std::vector<uint8_t> history_;        // the last 32 KiB of input (the next block's dictionary)
    int64_t folderOffset_ = 0;            // uncompressed bytes of the current folder
    int lastPacked_ = -1;                 // the header list index of the last record packed
};

}  // namespace vexlo::archive
