// Finalisation: the written format, the identifier rule, the content's room
// and the dictionary being accepted by both the decoder and the compressor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/dict_format.h"
#include "dictionary/dict_samples.h"
#include "dictionary/finalize.h"
#include "format/xxhash.h"

namespace {

using dicttest::DictLayout;
using dicttest::readDictLayout;

// Calls DICT_finalizeDictionary, parses the result with readDictLayout and compares its fields
// with values worked out here. One table covers the identifier, cutting and zero filling; the
// other tests cover content that already lies in the destination, refused capacities and samples
// of pseudo-random bytes. The call returns a size or an error code in the same size_t, so the
// tests that expect a dictionary check VEXA_isError before they use the number as a length.
struct FinalizeCase {
    const char* name;
    size_t contentSize;
    size_t capacity;
    u32 dictID;
    size_t expectedContent;  // bytes of content in the result
    size_t zeroFill;         // zero bytes in front of the content
};

TEST(Finalize, FormatIdentifierAndContentRoom) {
    dicttest::Samples const samples = dicttest::jsonSamples(300);
    // Content taken from the samples themselves, as a trainer would.
    std::string const source = samples.buffer.substr(1000, 40000);
    const FinalizeCase cases[] = {
        {"ordinary content", 4000, 8192, 0, 4000, 0},
        {"requested identifier kept", 4000, 8192, 77, 4000, 0},
        {"content cut to the room left", 8192, 8192, 0, 0 /* capacity minus header */, 0},
        {"empty content filled to 8 bytes", 0, 1024, 0, 0, 8},
        {"short content filled in front", 5, 1024, 0, 5, 3},
    };
    for (const FinalizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const content = source.substr(0, c.contentSize);
        std::vector<byte> dict(c.capacity);
        size_t const size = DICT_finalizeDictionary(dict.data(), dict.size(), content.data(), content.size(),
                                                    samples.data(), samples.sizes.data(), samples.count(),
                                                    DICT_Params{3, 0, c.dictID});
        ASSERT_FALSE(VEXA_isError(size)) << VEXA_errorMessage(size);
        ASSERT_LE(size, c.capacity);
        DictLayout const l = readDictLayout(dict.data(), size);
        ASSERT_TRUE(l.valid);
        EXPECT_EQ(l.magic, VEXA_MAGIC_DICTIONARY);
        // The remainder is 0 to 0x7FFF7FFF, so adding 32768 gives identifiers from 32768 to
        // 0x7FFFFFFF and never 0, which in the request stands for no identifier. The hash covers
        // the content as passed in, before any cut or fill: all 8192 bytes in the cut case, none
        // in the empty one.
        u32 const derived = (u32)(XXH64(content.data(), content.size()) % 0x7FFF8000u) + 32768u;
        EXPECT_EQ(l.dictID, c.dictID ? c.dictID : derived);
        EXPECT_EQ(l.rep[0], 1u);
        EXPECT_EQ(l.rep[1], 4u);
        EXPECT_EQ(l.rep[2], 8u);
        EXPECT_LE(l.contentStart, (size_t)DICT_HEADER_MAX);
        // The largest starting offset above is 8, so 8 bytes are the least content that keeps all
        // three offsets inside it.
        EXPECT_GE(l.contentSize, 8u);
        std::string const written = dicttest::contentOf(dict.data(), l);
        // Two zeros mark the row whose content is cut, since its final length depends on the
        // header's size. The empty row has zeroFill 8 and takes the other branch.
        if (c.expectedContent == 0 && c.zeroFill == 0) {
            // Cut: the result fills the capacity and keeps the content's first bytes.
            EXPECT_EQ(size, c.capacity);
            EXPECT_EQ(written, content.substr(0, written.size()));
        } else {
            // For the 5-byte row this is three zero bytes and then the content, 8 bytes in all.
            EXPECT_EQ(written, std::string(c.zeroFill, '\0') + content);
        }
        // Both readers take it.
        VEXA_DDict* const ddict = VEXA_createDDict(dict.data(), size, VEXA_Allocator{});
        EXPECT_NE(ddict, nullptr);
        VEXA_DDict_free(ddict);
        VEXA_CDict* const cdict = VEXA_createCDict(dict.data(), size, 3);
        EXPECT_NE(cdict, nullptr);
        VEXA_freeCDict(cdict);
    }
}

TEST(Finalize, ContentInsideTheDestination) {
    // The trainers leave the content at the end of the very buffer.
    dicttest::Samples const samples = dicttest::jsonSamples(200);
    std::vector<byte> dict(16384);
    std::string const content = samples.buffer.substr(500, 6000);
    // The content fills offsets 10384 to 16383. The string stays as a separate copy for the
    // comparison, whatever the call does to this region.
    memcpy(dict.data() + dict.size() - content.size(), content.data(), content.size());
    size_t const size =
        DICT_finalizeDictionary(dict.data(), dict.size(), dict.data() + dict.size() - content.size(), content.size(),
                                samples.data(), samples.sizes.data(), samples.count(), DICT_Params{0, 0, 0});
    ASSERT_FALSE(VEXA_isError(size));
    DictLayout const l = readDictLayout(dict.data(), size);
    ASSERT_TRUE(l.valid);
    EXPECT_EQ(dicttest::contentOf(dict.data(), l), content);
}

TEST(Finalize, Refusals) {
    dicttest::Samples const samples = dicttest::jsonSamples(20);
    std::string const content(600, 'x');
    std::vector<byte> dict(1024);
    struct Case {
        const char* name;
        size_t capacity;
        size_t contentSize;
        size_t error;
    } const cases[] = {
        {"capacity below 256", 255, 100, VEXA_ERROR(dstSizeTooSmall)},
        {"capacity below the content", 500, 600, VEXA_ERROR(dstSizeTooSmall)},
    };
    // Each row isolates one limit: 100 bytes would fit in 255, so the minimum of 256 refuses; 500
    // is above that minimum, so the 600 bytes of content refuse.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DICT_finalizeDictionary(dict.data(), c.capacity, content.data(), c.contentSize, samples.data(),
                                          samples.sizes.data(), samples.count(), DICT_Params{}),
                  c.error);
    }
}

TEST(Finalize, SamplesWithoutMatchesStillGiveTables) {
    // Nothing compressible: every count stays at its start of 1 and the
    // literal table comes from the flat fallback.
    dicttest::Samples samples;
    // The shifts below would keep a zero state at zero, so the seed must not be 0. Being fixed, it
    // gives the same samples on every run.
    u64 x = 88172645463325252ull;
    for (int i = 0; i < 10; i++) {
        std::string s;
        for (int j = 0; j < 2000; j++) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            s += (char)x;
        }
        samples.add(s);
    }
    std::vector<byte> dict(2048);
    std::string const content(1000, 'q');
    size_t const size = DICT_finalizeDictionary(dict.data(), dict.size(), content.data(), content.size(),
                                                samples.data(), samples.sizes.data(), samples.count(), DICT_Params{});
    ASSERT_FALSE(VEXA_isError(size));
    VEXA_DDict* const ddict = VEXA_createDDict(dict.data(), size, VEXA_Allocator{});
    EXPECT_NE(ddict, nullptr);
    VEXA_DDict_free(ddict);
}

}  // namespace
