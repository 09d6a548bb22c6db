// The format table as the engine's door: factories agree with the capabilities of every row, the
// created components are the format's own, and recognition's signature tests are the rows'.
#include "archive/core/zivBase_Reader.h"
#include "archive/core/zivCompBase.h"
#include "archive/core/zivRegister.h"
#include "archive/formats/zip/zivJar.h"
#include "archive/formats/zip/zivUnZIP.h"
#include "archive/formats/zip/zivZip.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vexlo::archive;

TEST(FormatTable, FactoriesFollowTheCapabilities) {
    size_t n = 0;
    const TFormatInfo* table = FormatTable(n);
    for (size_t i = 0; i < n; ++i) {
        const TFormatInfo& f = table[i];
        SCOPED_TRACE(f.Name);
        EXPECT_EQ(bool(f.Reader), bool(f.Capabilities & capExtract));
        EXPECT_EQ(bool(f.Writer), bool(f.Capabilities & capCreate));
        EXPECT_EQ(CreateReader(f.Kind) != nullptr, bool(f.Reader));
        EXPECT_EQ(CreateWriter(f.Kind) != nullptr, bool(f.Writer));
    }
    EXPECT_NE(CreateReaderAs<TUnJar>(atJar), nullptr);
    EXPECT_EQ(CreateReaderAs<TUnJar>(atZip), nullptr);   // a ZIP reader is no JAR reader
    EXPECT_NE(CreateWriterAs<TJar>(atJarExe), nullptr);
    EXPECT_NE(CreateWriterAs<TZip>(atZipExe), nullptr);
    EXPECT_NE(CreateReader(atZipDS), nullptr);            // spanned sets read through the disk prompts
}

TEST(FormatTable, HeadsAreTheRowsRecognisers) {
    struct Case {
        TArcType kind;
        std::string head;
        bool is;
    } cases[] = {
        {atZip, std::string("PK\x03\x04", 4), true},
        {atZip, std::string("PK\x07\x08", 4), false},     // a split marker is no plain ZIP
        {atZipMV, std::string("PK\x07\x08", 4), true},
        {atRar, "Rar!", true},
        {atLha, "xx-lh5-", true},
        {atArc, std::string("\x1A\x08", 2), true},
        {atArc, std::string("\x1A\x0A", 2), false},       // that is PAK
        {atPak, std::string("\x1A\x0A", 2), true},
        {atUUE, "BEGIN 644 x", true},                     // text kinds: any case, at a line start
        {atB64, "begin-base64 644 x", true},
        {atUUE, "begin-base64 644 x", false},
        {atBz2, "BZh91AY&SY", true},
        {atAce, std::string(7, '\0') + "**ace**", true},
        {atNA, "PK\x03\x04", false},                      // kinds without a recogniser
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        EXPECT_EQ(HeadIs(c.kind, reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()), c.is);
    }
    uint8_t tar[512] = {};
    std::memcpy(tar, "name", 4);
    unsigned sum = 0;
    for (int i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? 32u : tar[i];
    snprintf(reinterpret_cast<char*>(tar + 148), 8, "%06o", sum);
    EXPECT_TRUE(HeadIs(atTar, tar, 512));
    EXPECT_FALSE(HeadIs(atTar, tar, 511));
    tar[0] ^= 1;
    EXPECT_FALSE(HeadIs(atTar, tar, 512));
}
