// The COVER and FASTCOVER trainers: parameter and sample checks, dmer
// frequencies, the window map, the segment choice and the finished result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/cover.h"
#include "dictionary/dict_format.h"
#include "dictionary/dict_samples.h"
#include "dictionary/fastcover.h"

namespace {

using dicttest::Samples;

FASTCOVER_Params fastCover(u32 k, u32 d, u32 f = 0, u32 accel = 0) {
    FASTCOVER_Params p{};
    p.k = k;
    p.d = d;
    p.f = f;
    p.accel = accel;
    return p;
}

COVER_Params cover(u32 k, u32 d) {
    COVER_Params p{};
    p.k = k;
    p.d = d;
    return p;
}

TEST(Trainers, FixedParameterChecks) {
    Samples const many = dicttest::jsonSamples(200);
    Samples const four = dicttest::jsonSamples(4);
    Samples const five = dicttest::jsonSamples(5);
    Samples const none;
    struct Case {
        const char* name;
        bool fast;
        u32 k, d, f, accel;
        size_t capacity;
        const Samples* samples;
        size_t error;  // 0: a dictionary
    } const cases[] = {
        {"fast: f 0 and accel 0 are the defaults", true, 200, 8, 0, 0, 4096, &many, 0},
        {"fast: f 32", true, 200, 8, 32, 1, 4096, &many, VEXA_ERROR(parameterOutOfBound)},
        {"fast: accel 11", true, 200, 8, 20, 11, 4096, &many, VEXA_ERROR(parameterOutOfBound)},
        {"fast: d 7", true, 200, 7, 20, 1, 4096, &many, VEXA_ERROR(parameterOutOfBound)},
        {"fast: d above k", true, 6, 8, 20, 1, 4096, &many, VEXA_ERROR(parameterOutOfBound)},
        {"fast: k above a capacity below 256", true, 300, 8, 20, 1, 200, &many, VEXA_ERROR(parameterOutOfBound)},
        {"fast: capacity below 256", true, 100, 8, 20, 1, 200, &many, VEXA_ERROR(dstSizeTooSmall)},
        {"fast: no samples", true, 200, 8, 20, 1, 4096, &none, VEXA_ERROR(srcSizeWrong)},
        {"fast: four samples", true, 200, 8, 20, 1, 4096, &four, VEXA_ERROR(srcSizeWrong)},
        {"fast: five samples", true, 200, 8, 20, 1, 4096, &five, 0},
        {"cover: d 7 is fine", false, 200, 7, 0, 0, 4096, &many, 0},
        {"cover: d 12 compares bytes", false, 200, 12, 0, 0, 4096, &many, 0},
        {"cover: k 0", false, 0, 8, 0, 0, 4096, &many, VEXA_ERROR(parameterOutOfBound)},
        {"cover: k above the capacity first", false, 300, 8, 0, 0, 200, &many, VEXA_ERROR(parameterOutOfBound)},
        {"cover: capacity below 256", false, 100, 8, 0, 0, 200, &many, VEXA_ERROR(dstSizeTooSmall)},
        {"cover: no samples", false, 200, 8, 0, 0, 4096, &none, VEXA_ERROR(srcSizeWrong)},
        {"cover: four samples", false, 200, 8, 0, 0, 4096, &four, VEXA_ERROR(srcSizeWrong)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<byte> dict(c.capacity);
        size_t const r =
            c.fast ? FASTCOVER_train(dict.data(), dict.size(), c.samples->data(), c.samples->sizes.data(),
                                     c.samples->count(), fastCover(c.k, c.d, c.f, c.accel))
                   : COVER_train(dict.data(), dict.size(), c.samples->data(), c.samples->sizes.data(),
                                 c.samples->count(), cover(c.k, c.d));
        if (c.error) {
            EXPECT_EQ(r, c.error) << VEXA_errorMessage(r);
            continue;
        }
        ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
        dicttest::DictLayout const l = dicttest::readDictLayout(dict.data(), r);
        ASSERT_TRUE(l.valid);
        EXPECT_LE(r, c.capacity);
        EXPECT_GE(l.contentSize, 8u);
    }
}

// With a split below 1 the training share may be shorter than one dmer
// while the whole set is not: both contexts refuse it.
TEST(Trainers, TrainingShareShorterThanOneDmer) {
    Samples s;
    for (int i = 0; i < 6; i++) s.add("a");
    s.add(std::string(100, 'b'));
    s.add(std::string(100, 'c'));
    // 0.75 of 8 samples: the six one-byte samples train.
    FASTCOVER_Ctx fctx;
    EXPECT_EQ(FASTCOVER_initContext(&fctx, s.data(), s.sizes.data(), s.count(), 8, 20, 0.75,
                                    FASTCOVER_accelTable[1]),
              VEXA_ERROR(srcSizeWrong));
    COVER_Ctx cctx;
    EXPECT_EQ(COVER_initContext(&cctx, s.data(), s.sizes.data(), s.count(), 8, 0.75), VEXA_ERROR(srcSizeWrong));
    // The whole set trains when there is no split.
    ASSERT_EQ(COVER_initContext(&cctx, s.data(), s.sizes.data(), s.count(), 8, 1.0), 0u);
    COVER_freeContext(&cctx);
}

TEST(Cover, DmerFrequenciesCountSamples) {
    // d = 8; filler bytes are distinct so that no other dmer repeats.
    std::string const dmer = "ABCDEFGH";
    auto filler = [](int n, char base) {
        std::string f;
        for (int i = 0; i < n; i++) f += (char)(base + i % 17);
        return f;
    };
    Samples s;
    s.add(dmer + filler(20, 'a') + dmer + filler(10, 'a'));  // at the first byte and later
    std::string tenTimes = "z";
    for (int i = 0; i < 10; i++) tenTimes += "xyzXYZ" + dmer;
    s.add(tenTimes + "tail....");
    s.add(filler(5, 'k') + "IJKLMNOP" + filler(12, 'k'));
    s.add(filler(9, 'm') + "IJKLMNOP" + filler(12, 'm'));
    s.add(filler(3, 'p') + "IJKLMNOP" + filler(12, 'p'));
    COVER_Ctx ctx;
    ASSERT_EQ(COVER_initContext(&ctx, s.data(), s.sizes.data(), s.count(), 8, 1.0), 0u);
    auto freqAt = [&](size_t pos) { return ctx.freqs[ctx.dmerAt[pos]]; };
    size_t const second = s.sizes[0];
    size_t const third = second + s.sizes[1];
    // ABCDEFGH: at the first byte of sample 0 and again in it (2), and ten
    // times in sample 1, never at its first byte (1 more).
    EXPECT_EQ(freqAt(0), 3u);
    EXPECT_EQ(ctx.dmerAt[0], ctx.dmerAt[second + 7]);
    // IJKLMNOP: once in each of three samples.
    EXPECT_EQ(freqAt(third + 5), 3u);
    COVER_freeContext(&ctx);

    Samples tenOnly;
    tenOnly.add(tenTimes);
    for (int i = 0; i < 4; i++) tenOnly.add(filler(30, (char)('a' + i)));
    ASSERT_EQ(COVER_initContext(&ctx, tenOnly.data(), tenOnly.sizes.data(), tenOnly.count(), 8, 1.0), 0u);
    EXPECT_EQ(ctx.freqs[ctx.dmerAt[7]], 1u);
    COVER_freeContext(&ctx);
}

TEST(Cover, DmerMapKeepsKeysReachableAfterErasing) {
    COVER_DmerMap map;
    COVER_createDmerMap(&map, 200);
    ASSERT_NE(map.data, nullptr);
    // Keys chosen to collide: multiples of the slot count land close together.
    std::vector<u32> keys;
    for (u32 i = 0; i < 300; i++) keys.push_back(i * 7919u);
    for (u32 i = 0; i < keys.size(); i++) *COVER_findDmerSlot(&map, keys[i]) = i + 1;
    for (u32 i = 0; i < keys.size(); i += 3) COVER_eraseDmer(&map, keys[i]);
    COVER_eraseDmer(&map, 123456789u);  // absent: nothing happens
    for (u32 i = 0; i < keys.size(); i++) {
        u32* const count = COVER_findDmerSlot(&map, keys[i]);
        EXPECT_EQ(*count, i % 3 == 0 ? 0u : i + 1) << "key " << keys[i];
    }
    COVER_freeDmerMap(&map);
}

// A run of one byte longer than 65535 dmers inside one window: its hash
// value must count once, not once per wrap of a 16-bit counter.
TEST(FastCover, LongRunOfOneByteScoresOnce) {
    Samples s;
    s.add(std::string(140000, 'a'));
    // Noise without an 'a': its dmers (nearly) all occur once, and none
    // shares the hash of the run's dmer (checked below).
    u64 x = 88172645463325252ull;
    for (int i = 0; i < 5; i++) {
        std::string t;
        for (int j = 0; j < 40000; j++) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            char const c = (char)(x >> 56);
            t += c == 'a' ? 'b' : c;
        }
        s.add(t);
    }
    FASTCOVER_Ctx ctx;
    ASSERT_EQ(FASTCOVER_initContext(&ctx, s.data(), s.sizes.data(), s.count(), 8, 20, 1.0, FASTCOVER_accelTable[1]),
              0u);
    ASSERT_EQ(ctx.freqs[FASTCOVER_hashDmer(s.data(), 20, 8)], 140000u - 7);
    u32 const k = 150000;
    std::vector<byte> dict(k);
    std::vector<u32> segmentFreqs((size_t)1 << 20, 0);
    size_t const tail = FASTCOVER_buildDictionary(&ctx, ctx.freqs, dict.data(), dict.size(), k, 8, segmentFreqs.data());
    ASSERT_EQ(tail, 0u);
    // The best window holds one dmer of the run and as much other text as
    // fits: it starts at the run's last dmer.
    size_t as = 0;
    for (byte b : dict) as += b == 'a';
    EXPECT_EQ(as, 8u);
    for (u32 c : segmentFreqs) ASSERT_EQ(c, 0u);
    FASTCOVER_freeContext(&ctx);
}

TEST(Trainers, SameSamplesSameDictionary) {
    Samples const s = dicttest::jsonSamples(400);
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fastcover" : "cover");
        std::vector<byte> a(8192), b(8192);
        auto train = [&](std::vector<byte>& d) {
            return fast ? FASTCOVER_train(d.data(), d.size(), s.data(), s.sizes.data(), s.count(), fastCover(300, 8))
                        : COVER_train(d.data(), d.size(), s.data(), s.sizes.data(), s.count(), cover(300, 8));
        };
        size_t const sa = train(a), sb = train(b);
        ASSERT_FALSE(VEXA_isError(sa));
        ASSERT_EQ(sa, sb);
        EXPECT_EQ(0, memcmp(a.data(), b.data(), sa));
    }
}

}  // namespace
