// A small cabinet generator for tests: stored folders only, with optional previous and next
// cabinet names (sets, cycles) and any stored names (hostile ones included).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexlo::test {

struct CabFile {
    std::string Name;   // as stored ("\" between folders)
    std::string Data;
};

inline void CabPut16(std::string& b, uint32_t v) {
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}
inline void CabPut32(std::string& b, uint32_t v) {
    CabPut16(b, v & 0xFFFF);
    CabPut16(b, v >> 16);
}

// The fixed cabinet header: signature, total size, where the file records start, version 1.3, the
// folder and file counts, flags, set id and index in the set.
inline std::string CabHeader(uint32_t total, uint32_t filesPos, uint32_t folders, uint32_t files, uint32_t flags,
                             uint32_t setId, uint32_t index) {
    std::string h = "MSCF";
    CabPut32(h, 0);
    CabPut32(h, total);
    CabPut32(h, 0);
    CabPut32(h, filesPos);
    CabPut32(h, 0);
    h += char(3);
    h += char(1);
    CabPut16(h, folders);
    CabPut16(h, files);
    CabPut16(h, flags);
    CabPut16(h, setId);
    CabPut16(h, index);
    return h;
}

// One cabinet of a set with one stored folder given as raw blocks, and file records with their
// folder index (0xFFFE: goes on in the next cabinet, 0xFFFD: comes from the previous one).
struct CabSetRecord {
    std::string Name;
    uint32_t Size = 0;
    uint32_t Offset = 0;
    uint16_t Folder = 0;
};

inline std::string MakeSetCabinet(const std::string& rawBlocks, uint16_t nBlocks, const std::vector<CabSetRecord>& recs,
                                  const std::string& prevName, const std::string& nextName, uint16_t index,
                                  uint16_t setId = 7) {
    uint16_t flags = 0;
    std::string names;
    if (!prevName.empty()) {
        flags |= 1;
        names += prevName + '\0' + "disk" + '\0';
    }
    if (!nextName.empty()) {
        flags |= 2;
        names += nextName + '\0' + "disk" + '\0';
    }
    const uint32_t filesPos = 36 + uint32_t(names.size()) + 8;
    uint32_t fileRecs = 0;
    for (const auto& r : recs) fileRecs += 16 + uint32_t(r.Name.size()) + 1;
    const uint32_t dataPos = filesPos + fileRecs;
    std::string h = CabHeader(dataPos + uint32_t(rawBlocks.size()), filesPos, 1, uint32_t(recs.size()), flags, setId, index);
    h += names;
    CabPut32(h, dataPos);
    CabPut16(h, nBlocks);
    CabPut16(h, 0);
    for (const auto& r : recs) {
        CabPut32(h, r.Size);
        CabPut32(h, r.Offset);
        CabPut16(h, r.Folder);
        CabPut16(h, (45 << 9) | (6 << 5) | 15);
        CabPut16(h, (12 << 11) | (30 << 5));
        CabPut16(h, 0x20);
        h += r.Name;
        h += '\0';
    }
    return h + rawBlocks;
}

// One cabinet with one stored folder; blocks of at most 32 KiB, no checksums.
inline std::string MakeStoredCab(const std::vector<CabFile>& files, const std::string& prevName = {},
                                 const std::string& nextName = {}, uint16_t setId = 7, uint16_t index = 0) {
    std::string data, blocks;
    for (const auto& f : files) data += f.Data;
    uint32_t nBlocks = 0;
    for (size_t at = 0; at < data.size() || (nBlocks == 0 && !files.empty() && data.empty()); at += 32768) {
        const std::string part = data.substr(at, 32768);
        CabPut32(blocks, 0);
        CabPut16(blocks, uint32_t(part.size()));
        CabPut16(blocks, uint32_t(part.size()));
        blocks += part;
        ++nBlocks;
        if (data.empty()) break;
    }
    std::vector<CabSetRecord> recs;
    uint32_t offset = 0;
    for (const auto& f : files) {
        recs.push_back({f.Name, uint32_t(f.Data.size()), offset, 0});
        offset += uint32_t(f.Data.size());
    }
    return MakeSetCabinet(blocks, uint16_t(nBlocks), recs, prevName, nextName, index, setId);
}

// One file in one LZX folder (window 64 KiB) of one CFDATA block: an LZX uncompressed block
// (E8 flag 0, block type 3, 24-bit length, padding to 16 bits, R0-R2, the bytes, a pad byte
// after an odd count). `data` holds at most 32768 bytes.
inline std::string MakeLzxCab(const std::string& name, const std::string& data) {
    const uint32_t n = uint32_t(data.size());
    // 1 + 3 + 16 + 8 bits, then 4 bits of padding: two 16-bit words, most significant bit first.
    const uint32_t bits = (0u << 31) | (3u << 28) | ((n >> 8) << 12) | ((n & 0xFF) << 4);
    std::string payload;
    CabPut16(payload, bits >> 16);
    CabPut16(payload, bits & 0xFFFF);
    for (int i = 0; i < 3; ++i) CabPut32(payload, 1);
    payload += data;
    if (n % 2) payload += '\0';
    std::string blocks;
    CabPut32(blocks, 0);
    CabPut16(blocks, uint32_t(payload.size()));
    CabPut16(blocks, n);
    blocks += payload;
    const uint32_t filesPos = 36 + 8;
    const uint32_t dataPos = filesPos + 16 + uint32_t(name.size()) + 1;
    std::string h = CabHeader(dataPos + uint32_t(blocks.size()), filesPos, 1, 1, 0, 0, 0);
    CabPut32(h, dataPos);
    CabPut16(h, 1);
    CabPut16(h, 0x1003);   // LZX, window 2^16
    CabPut32(h, n);
    CabPut32(h, 0);
    CabPut16(h, 0);
    CabPut16(h, (45 << 9) | (6 << 5) | 15);
    CabPut16(h, 12 << 11);
    CabPut16(h, 0x20);
    h += name;
    h += '\0';
    return h + blocks;
}

// One cabinet with one stored folder holding `folderData`, and file records placed anywhere in it
// (overlapping ones, ones past its end): hostile cabinets.
struct CabRecord {
    std::string Name;
    uint32_t Size = 0;
    uint32_t Offset = 0;
};

inline std::string MakeStoredCabRecords(const std::string& folderData, const std::vector<CabRecord>& recs) {
    std::string blocks;
    uint32_t nBlocks = 0;
    for (size_t at = 0; at < folderData.size(); at += 32768, ++nBlocks) {
        const std::string part = folderData.substr(at, 32768);
        CabPut32(blocks, 0);
        CabPut16(blocks, uint32_t(part.size()));
        CabPut16(blocks, uint32_t(part.size()));
        blocks += part;
    }
    const uint32_t filesPos = 36 + 8;
    uint32_t fileRecs = 0;
    for (const auto& r : recs) fileRecs += 16 + uint32_t(r.Name.size()) + 1;
    const uint32_t dataPos = filesPos + fileRecs;
    std::string h = CabHeader(dataPos + uint32_t(blocks.size()), filesPos, 1, uint32_t(recs.size()), 0, 7, 0);
    CabPut32(h, dataPos);
    CabPut16(h, nBlocks);
    CabPut16(h, 0);
    for (const auto& r : recs) {
        CabPut32(h, r.Size);
        CabPut32(h, r.Offset);
        CabPut16(h, 0);
        CabPut16(h, (45 << 9) | (6 << 5) | 15);
        CabPut16(h, (12 << 11) | (30 << 5));
        CabPut16(h, 0x20);
        h += r.Name;
        h += '\0';
    }
    return h + blocks;
}

// A CFDATA block as stored (no checksum): `uncompressed` 0 marks the first part of a block that
// goes on in the next cabinet.
inline std::string CabStoredBlock(const std::string& part, uint32_t uncompressed) {
    std::string b;
    CabPut32(b, 0);
    CabPut16(b, uint32_t(part.size()));
    CabPut16(b, uncompressed);
    return b + part;
}

// One cabinet of stored data blocks (`parts`, at most 32 KiB each) and folder records that each
// name a first block and a block count, so that folders may share or overlap their blocks; one
// file per folder spans the folder's whole data.
struct CabFolderSpan {
    uint16_t FirstBlock = 0;
    uint16_t Blocks = 0;
};

inline std::string MakeFoldersOverBlocks(const std::vector<std::string>& parts, const std::vector<CabFolderSpan>& folders) {
    const uint32_t filesPos = 36 + 8 * uint32_t(folders.size());
    uint32_t fileRecs = 0;
    for (size_t i = 0; i < folders.size(); ++i) fileRecs += 16 + uint32_t(("f" + std::to_string(i) + ".bin").size()) + 1;
    const uint32_t dataPos = filesPos + fileRecs;
    std::string blocks;
    std::vector<uint32_t> blockPos;
    for (const auto& p : parts) {
        blockPos.push_back(dataPos + uint32_t(blocks.size()));
        blocks += CabStoredBlock(p, uint32_t(p.size()));
    }
    std::string h = CabHeader(dataPos + uint32_t(blocks.size()), filesPos, uint32_t(folders.size()), uint32_t(folders.size()), 0, 7, 0);
    for (const auto& f : folders) {
        CabPut32(h, blockPos[f.FirstBlock]);
        CabPut16(h, f.Blocks);
        CabPut16(h, 0);
    }
    for (size_t i = 0; i < folders.size(); ++i) {
        uint32_t size = 0;
        for (uint16_t b = 0; b < folders[i].Blocks; ++b) size += uint32_t(parts[folders[i].FirstBlock + b].size());
        CabPut32(h, size);
        CabPut32(h, 0);
        CabPut16(h, uint32_t(i));
        CabPut16(h, (45 << 9) | (6 << 5) | 15);
        CabPut16(h, (12 << 11) | (30 << 5));
        CabPut16(h, 0x20);
        h += "f" + std::to_string(i) + ".bin";
        h += '\0';
    }
    return h + blocks;
}

}  // namespace vexlo::test
