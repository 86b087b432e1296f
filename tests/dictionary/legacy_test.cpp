// The legacy trainer: its results and refusals, the merges of its segment
// list, and samples that drive its search to the ends of its arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/dict_format.h"
#include "dictionary/dict_samples.h"
#include "dictionary/legacy.h"
#include "vexa.h"

namespace {

using dicttest::Samples;

constexpr VEXA_Allocator kDefaultAllocator{nullptr, nullptr, nullptr};

DICT_LegacyParams legacy(u32 selectivity = 0, u32 dictID = 0, u32 level = 0) {
    return DICT_LegacyParams{selectivity, DICT_Params{0, level, dictID}};
}

size_t train(std::vector<byte>* dict, const Samples& s, DICT_LegacyParams p) {
    return DICT_trainLegacy(dict->data(), dict->size(), s.data(), s.sizes.data(), s.count(), p);
}

// Bytes without any repeat of 7 or more, from a seed.
std::string noise(size_t n, u32 seed) {
    std::string out;
    u64 x = seed * 0x9E3779B97F4A7C15ull + 7;
    for (size_t i = 0; i < n; i++) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        out += (char)(x >> 56);
    }
    return out;
}

// Both the compressor and the decoder accept the dictionary.
void expectLoads(const std::vector<byte>& dict, size_t size) {
    dicttest::DictLayout const l = dicttest::readDictLayout(dict.data(), size);
    ASSERT_TRUE(l.valid);
    EXPECT_EQ(l.magic, VEXA_MAGIC_DICTIONARY);
    EXPECT_GE(l.contentSize, 8u);
    VEXA_CDict* const c = VEXA_createCDict(dict.data(), size, 3);
    EXPECT_NE(c, nullptr);
    VEXA_freeCDict(c);
    VEXA_DDict* const d = VEXA_createDDict(dict.data(), size, kDefaultAllocator);
    EXPECT_NE(d, nullptr);
    VEXA_DDict_free(d);
}

TEST(Legacy, NoiseIsFixed) {
    byte a[32], b[32];
    DICT_fillNoise(a, sizeof(a));
    DICT_fillNoise(b, sizeof(b));
    EXPECT_EQ(a[0], 226);
    EXPECT_EQ(a[1], 51);
    EXPECT_EQ(a[2], 247);
    EXPECT_EQ(a[3], 105);
    EXPECT_EQ(memcmp(a, b, sizeof(a)), 0);
}

TEST(Legacy, ResultsAndRefusals) {
    auto sized = [](size_t n) {
        Samples s;
        std::string const all = noise(n, 3);
        for (size_t i = 0; i < n; i += 100) s.add(all.substr(i, 100));
        return s;
    };
    Samples oneByte, twoBytes;
    std::string pairs;
    for (int j = 0; j < 50; j++) pairs += "xy";
    for (int i = 0; i < 20; i++) {
        oneByte.add(std::string(100, 'a'));
        twoBytes.add(pairs);
    }
    Samples const none;
    struct Case {
        const char* name;
        Samples samples;
        size_t capacity;
        size_t result;
    } const cases[] = {
        {"no samples", none, 4096, 0},
        {"511 bytes", sized(511), 4096, 0},
        {"500 bytes, capacity 255", sized(500), 255, 0},
        {"1000 bytes, capacity 255", sized(1000), 255, VEXA_ERROR(dstSizeTooSmall)},
        {"512 bytes without repeats", sized(512), 4096, VEXA_ERROR(dictionaryCreationFailed)},
        {"one repeated byte", oneByte, 4096, VEXA_ERROR(dictionaryCreationFailed)},
        {"a repeated two-byte pattern", twoBytes, 4096, VEXA_ERROR(dictionaryCreationFailed)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<byte> dict(c.capacity, 0xAB);
        EXPECT_EQ(train(&dict, c.samples, legacy()), c.result) << VEXA_errorMessage(train(&dict, c.samples, legacy()));
        if (c.result == 0) {
            EXPECT_EQ(dict, std::vector<byte>(c.capacity, 0xAB));
        }
    }
}

TEST(Legacy, StructuredSamples) {
    Samples const s = dicttest::jsonSamples(400, 5);
    struct Case {
        const char* name;
        size_t capacity;
        DICT_LegacyParams params;
    } const cases[] = {
        {"default selectivity", 4096, legacy()},
        {"given identifier", 8192, legacy(0, 77)},
        {"selectivity 40", 2048, legacy(40)},
        {"selectivity 1, level 19 tables", 4096, DICT_LegacyParams{1, DICT_Params{19, 0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<byte> dict(c.capacity);
        size_t const r = train(&dict, s, c.params);
        ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
        ASSERT_LE(r, c.capacity);
        expectLoads(dict, r);
        dicttest::DictLayout const l = dicttest::readDictLayout(dict.data(), r);
        if (c.params.zParams.dictID) {
            EXPECT_EQ(l.dictID, c.params.zParams.dictID);
        } else {
            EXPECT_TRUE(l.dictID >= 32768 && l.dictID <= 0x7FFFFFFFu) << l.dictID;
        }
        std::vector<byte> again(c.capacity);
        ASSERT_EQ(train(&again, s, c.params), r);
        EXPECT_EQ(memcmp(dict.data(), again.data(), r), 0);
    }
}

// Many copies of one long string merge into a segment longer than the
// capacity, so none is chosen: the content is still 8 bytes, zeros.
TEST(Legacy, BestSegmentLongerThanCapacity) {
    Samples s;
    std::string const block = noise(1000, 11);
    for (int i = 0; i < 20; i++) s.add(block);
    std::vector<byte> dict(256);
    size_t const r = train(&dict, s, legacy());
    ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
    expectLoads(dict, r);
    dicttest::DictLayout const l = dicttest::readDictLayout(dict.data(), r);
    EXPECT_EQ(dicttest::contentOf(dict.data(), l), std::string(8, '\0'));
}

// A string the samples repeat together with the noise bytes, and that also
// ends the samples: its shared prefix runs to the end of the copy, the
// segment found reaches past the samples, and the trainer refuses it at every
// display level.  The marks reach into the noise too.
TEST(Legacy, SegmentIntoTheNoiseIsRefusedAtEveryLevel) {
    byte noiseBytes[32];
    DICT_fillNoise(noiseBytes, sizeof(noiseBytes));
    std::string const lead = "ABCDEFGHIJ";
    std::string const tail = lead + std::string((const char*)noiseBytes, sizeof(noiseBytes));
    Samples s;
    for (int i = 0; i < 6; i++) s.add(noise(100, 20 + i) + tail + (char)('a' + i) + noise(50, 40 + i));
    s.add(noise(100, 60) + lead);
    for (u32 level : {0u, 2u, 3u}) {
        SCOPED_TRACE(level);
        std::vector<byte> dict(4096);
        testing::internal::CaptureStderr();
        size_t const r = train(&dict, s, legacy(0, 0, level));
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, VEXA_ERROR(generic)) << VEXA_errorMessage(r);
    }
}

// The greatest suffixes repeat: the group of the top rank ends at the last
// rank, and the counting stops there.
TEST(Legacy, GroupAtTheTopRank) {
    std::string const top = "\xff\xfe\xf0\xe1\xd2\xc3\xb4\xa5\x96\x87\x78\x69";
    auto low = [](size_t n, u32 seed) {
        std::string l = noise(n, seed);
        for (char& c : l) c = (char)((byte)c & 0x7F);
        return l;
    };
    std::string const shared = low(300, 99);
    Samples s;
    for (int i = 0; i < 8; i++) s.add(low(150, 70 + i) + shared + top + std::string(1, (char)(0xF0 - i)));
    std::vector<byte> dict(1024);
    size_t const r = train(&dict, s, legacy());
    ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
    expectLoads(dict, r);
}

TEST(Legacy, MergeSegments) {
    // Text positions only matter for the tail test; room for every read.
    std::string text = noise(256, 9);
    text.replace(100, 12, "xABCDEFGHIJK");
    text.replace(200, 9, "ABCDEFGHI");
    const byte* const t = (const byte*)text.data();
    struct Case {
        const char* name;
        std::vector<DICT_SegmentItem> entries;  // after the header
        DICT_SegmentItem segment;
        u32 skip;
        u32 merged;  // index returned
        std::vector<DICT_SegmentItem> after;
    } const cases[] = {
        {"empty list", {}, {10, 8, 50}, 0, 0, {}},
        {"no overlap", {{50, 10, 100}}, {10, 8, 50}, 0, 0, {{50, 10, 100}}},
        {"segment reaches the entry: it grows in front",
         {{30, 10, 100}, {14, 10, 90}},
         {10, 8, 40},
         0,
         1,
         {{10, 14, 111}, {30, 10, 100}}},
        {"entry skipped", {{14, 10, 90}}, {10, 8, 40}, 1, 0, {{14, 10, 90}}},
        {"entry reaches the segment: it grows at its back",
         {{5, 10, 100}},
         {12, 8, 40},
         0,
         1,
         {{5, 15, 126}}},
        {"entry holds the segment", {{5, 20, 100}}, {12, 8, 40}, 0, 1, {{5, 20, 101}}},
        {"entry is the segment without its first byte",
         {{150, 7, 40}, {200, 9, 30}},
         {100, 12, 60},
         0,
         2,
         {{150, 7, 40}, {100, 10, 45}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DICT_SegmentItem> list = {{(u32)c.entries.size() + 1, 0, 0xFFFFFFFFu}};
        list.insert(list.end(), c.entries.begin(), c.entries.end());
        EXPECT_EQ(DICT_tryMergeSegment(list.data(), c.segment, c.skip, t, text.size()), c.merged);
        ASSERT_EQ(list.size(), c.after.size() + 1);
        for (size_t i = 0; i < c.after.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(list[i + 1].pos, c.after[i].pos);
            EXPECT_EQ(list[i + 1].length, c.after[i].length);
            EXPECT_EQ(list[i + 1].savings, c.after[i].savings);
        }
    }
}

TEST(Legacy, InsertKeepsOrderAndDropsTheLast) {
    std::string const text = noise(256, 1);
    const byte* const t = (const byte*)text.data();
    std::vector<DICT_SegmentItem> list(4);
    list[0] = {1, 0, 0xFFFFFFFFu};
    for (DICT_SegmentItem s : {DICT_SegmentItem{10, 7, 5}, {30, 7, 50}, {50, 7, 7}, {70, 7, 1}, {90, 7, 8}})
        DICT_insertSegment(list.data(), 4, s, t, text.size());
    EXPECT_EQ(list[0].pos, 4u);
    u32 const expected[3] = {30, 90, 50};
    for (int i = 0; i < 3; i++) EXPECT_EQ(list[i + 1].pos, expected[i]) << i;
    // The segment grows the entry at 50 in front, which then reaches into
    // the one at 30: the two fold into one entry.
    DICT_insertSegment(list.data(), 4, DICT_SegmentItem{35, 20, 2}, t, text.size());
    EXPECT_EQ(list[0].pos, 3u);
    EXPECT_EQ(list[1].pos, 30u);
    EXPECT_EQ(list[1].length, 27u);
    EXPECT_EQ(list[1].savings, 61u);
    EXPECT_EQ(list[2].pos, 90u);
}

}  // namespace
