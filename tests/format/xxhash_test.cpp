/*
 * Checks the one-shot XXH64 call and the reset, update and digest calls of XXH64_State against
 * fixed hashes, against each other and, where it is installed, against the xxhsum tool. Test data
 * comes from Rng through randomBytes with a fixed seed per use, so a failure repeats on each run.
 * The helper streamed feeds a buffer through a state in chosen cuts, and most comparisons set its
 * digest beside the one-shot hash of the same bytes. A state must be reset before its first
 * update, and a digest may be taken between updates.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "format/xxhash.h"

namespace {

// splitmix64: deterministic pseudo-random bytes for every test.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        // The state moves by a fixed odd step and the mixing below works on a copy, so even seed 0
        // gives a usable sequence.
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // n must not be 0, since it is the divisor. The result lies in 0 to n - 1.
    size_t below(size_t n) { return (size_t)(next() % n); }
};

// Takes the low byte of one generator step per output byte, so a shorter buffer with the same seed
// is a prefix of a longer one.
std::vector<uint8_t> randomBytes(size_t n, uint64_t seed) {
    Rng rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = (uint8_t)rng.next();
    return v;
}

// Hashes data in pieces whose sizes are taken from the list in turn, starting over when it runs
// out. The list must not be empty and must hold a size above 0, or the loop would not advance.
// With size 70 and pieces {31, 33, 1} the cuts are 31, 33, 1 and then the 5 bytes left.
uint64_t streamed(const uint8_t* data, size_t size, const std::vector<size_t>& pieces) {
    XXH64_State st;
    XXH64_reset(&st);
    size_t pos = 0, k = 0;
    while (pos < size) {
        size_t n = std::min(pieces[k++ % pieces.size()], size - pos);
        EXPECT_EQ(XXH64_update(&st, data + pos, n), 0u);
        pos += n;
    }
    return XXH64_digest(&st);
}

struct KnownValue {
    std::string input;
    uint64_t hash;
};

// Reference values of the published algorithm, seed 0; together they reach
// every tail path (bytes, a 4-byte word, 8-byte words) below and above one
// 32-byte stripe.
TEST(XXH64, KnownValues) {
    // The lengths matter more than the text: 14 bytes are one 8-byte word, one 4-byte word and two
    // single bytes, while 31, 32 and 33 sit just below, on and just above a stripe.
    const KnownValue cases[] = {
        {"", 0xEF46DB3751D8E999ULL},
        {"a", 0xD24EC4F1A98C6E5BULL},
        {"abc", 0x44BC2CF5AD770999ULL},
        {"abcd", 0xDE0327B0D25D92CCULL},
        {"message digest", 0x066ED728FCEEB3BEULL},
        {"abcdefghijklmnopqrstuvwxyz", 0xCFE1F278FA89835CULL},
        {"0123456789012345678901234567890", 0x8B80DA128591B789ULL},
        {"01234567890123456789012345678901", 0xE5CC9F411EA110BAULL},
        {"012345678901234567890123456789012", 0x14C504C80731F0BDULL},
        {"Nobody inspects the spammish repetition", 0xFBCEA83C8A378BF1ULL},
        {"The quick brown fox jumps over the lazy dog", 0x0B242D361FDA71BCULL},
        {std::string(64, 'a'), 0xECDB66A0AA9322E2ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XXH64(c.input.data(), c.input.size()), c.hash) << "input \"" << c.input << "\"";
        XXH64_State st;
        XXH64_reset(&st);
        XXH64_update(&st, c.input.data(), c.input.size());
        EXPECT_EQ(XXH64_digest(&st), c.hash) << "streamed \"" << c.input << "\"";
    }

    // 256 bytes are exactly eight stripes with no tail; the 1000 bytes further down are 31 stripes
    // and one 8-byte word.
    std::vector<uint8_t> ramp(256);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (uint8_t)i;
    EXPECT_EQ(XXH64(ramp.data(), ramp.size()), 0x1FACBE8406CD904BULL);
    std::vector<uint8_t> mult(1000);
    for (size_t i = 0; i < mult.size(); i++) mult[i] = (uint8_t)(i * 7);
    EXPECT_EQ(XXH64(mult.data(), mult.size()), 0x25275608A9CFC168ULL);
}

TEST(XXH64, EmptyStateAndNullInput) {
    XXH64_State st;
    memset(&st, 0x5A, sizeof st);  // reset must not depend on prior contents
    XXH64_reset(&st);
    EXPECT_EQ(XXH64_digest(&st), 0xEF46DB3751D8E999ULL);
    EXPECT_EQ(XXH64(nullptr, 0), 0xEF46DB3751D8E999ULL);
}

// Every length from 0 to 300, cut in every pattern: the buffer, the
// stripe boundary and the tail must line up whatever the cuts.
TEST(XXH64, StreamingMatchesOneShotForEveryLengthAndCut) {
    const std::vector<uint8_t> data = randomBytes(300, 1);
    const std::vector<std::vector<size_t>> patterns = {
        {1}, {31}, {32}, {33}, {1000}, {1, 31}, {31, 33, 1}, {33, 32, 31}, {7, 1000},
        {2, 3, 5, 30, 64},
    };
    Rng rng(2);
    for (size_t len = 0; len <= 300; len++) {
        const uint64_t expected = XXH64(data.data(), len);
        for (const auto& p : patterns)
            EXPECT_EQ(streamed(data.data(), len, p), expected) << "len " << len << " pattern " << p[0];
        // Adds eight random cut lists per length. About two picks in three come from the sizes
        // around a stripe, the rest from 1 to 70; no size is 0, which streamed relies on to
        // finish.
        for (int mix = 0; mix < 8; mix++) {
            std::vector<size_t> pieces;
            for (int i = 0; i < 16; i++) {
                static const size_t choice[] = {1, 31, 32, 33, 1000};
                pieces.push_back(rng.below(3) ? choice[rng.below(5)] : 1 + rng.below(70));
            }
            EXPECT_EQ(streamed(data.data(), len, pieces), expected) << "len " << len << " mix " << mix;
        }
    }
}

TEST(XXH64, ZeroLengthUpdatesBetweenPiecesChangeNothing) {
    const std::vector<uint8_t> data = randomBytes(100, 3);
    XXH64_State st;
    XXH64_reset(&st);
    for (size_t i = 0; i < data.size(); i += 10) {
        // The pointer is valid here and only the length is 0, unlike the null pointer case tested
        // separately.
        XXH64_update(&st, data.data() + i, 0);
        XXH64_update(&st, data.data() + i, 10);
    }
    EXPECT_EQ(XXH64_digest(&st), XXH64(data.data(), data.size()));
}

TEST(XXH64, LargeInputInRandomPieces) {
    const std::vector<uint8_t> data = randomBytes(100000, 4);
    const uint64_t expected = XXH64(data.data(), data.size());
    Rng rng(5);
    for (int round = 0; round < 4; round++) {
        std::vector<size_t> pieces;
        // Round 0 keeps pieces at 40 bytes or less, so many of them end inside a stripe; later
        // rounds go up to 5000, so one update spans many stripes.
        for (int i = 0; i < 64; i++) pieces.push_back(1 + rng.below(round == 0 ? 40 : 5000));
        EXPECT_EQ(streamed(data.data(), data.size(), pieces), expected);
    }
}

// Input words are read unaligned: the same bytes at every offset of a
// buffer hash alike.
TEST(XXH64, AlignmentDoesNotMatter) {
    const std::vector<uint8_t> data = randomBytes(200, 6);
    // Eight spare bytes leave room for the largest offset, 7.
    std::vector<uint8_t> shifted(data.size() + 8);
    for (size_t offset = 0; offset < 8; offset++) {
        memcpy(shifted.data() + offset, data.data(), data.size());
        for (size_t len : {0, 5, 13, 31, 32, 63, 100, 200}) {
            EXPECT_EQ(XXH64(shifted.data() + offset, len), XXH64(data.data(), len))
                << "offset " << offset << " len " << len;
            // The pieces 3 and 29 add up to 32, so every second full piece ends on a stripe
            // boundary and the one before it leaves 3 bytes pending.
            EXPECT_EQ(streamed(shifted.data() + offset, len, {3, 29}), XXH64(data.data(), len));
        }
    }
}

TEST(XXH64, NullUpdateLeavesStateUntouched) {
    const std::vector<uint8_t> data = randomBytes(45, 7);
    // The starting points cover a fresh state, a partly filled stripe, one whole stripe, and a
    // stripe with 13 bytes pending.
    for (size_t before : {0, 10, 32, 45}) {
        XXH64_State st;
        XXH64_reset(&st);
        XXH64_update(&st, data.data(), before);
        XXH64_State copy;
        // The whole object is compared byte by byte, so the copy is made with memcpy to carry over
        // any padding as well.
        memcpy(&copy, &st, sizeof st);
        for (size_t len : {0, 1, 31, 32, 1000}) {
            EXPECT_EQ(XXH64_update(&st, nullptr, len), 0u);
            EXPECT_EQ(memcmp(&copy, &st, sizeof st), 0) << "before " << before << " len " << len;
        }
        EXPECT_EQ(st.totalLength, before);
        EXPECT_EQ(XXH64_digest(&st), XXH64(data.data(), before));
    }
}

TEST(XXH64, DigestDoesNotDisturbTheState) {
    const std::vector<uint8_t> data = randomBytes(150, 8);
    const uint64_t expected = XXH64(data.data(), data.size());
    XXH64_State st;
    XXH64_reset(&st);
    // Digest after every piece, including at and around the stripe size.
    const size_t cuts[] = {0, 5, 31, 32, 33, 64, 100, 150};
    // Each step feeds only the bytes between two cuts, so a digest that altered the state would
    // spoil the later comparisons too.
    for (size_t i = 1; i < sizeof cuts / sizeof cuts[0]; i++) {
        XXH64_update(&st, data.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
        const uint64_t partial = XXH64_digest(&st);
        EXPECT_EQ(partial, XXH64(data.data(), cuts[i]));
        EXPECT_EQ(XXH64_digest(&st), partial);
    }
    EXPECT_EQ(XXH64_digest(&st), expected);
    EXPECT_EQ(XXH64_digest(&st), expected);

    // A reset state forgets everything.
    XXH64_reset(&st);
    EXPECT_EQ(XXH64_digest(&st), XXH64(nullptr, 0));
}

// Cross-check against the system's xxhsum tool on files of several sizes.
TEST(XXH64, MatchesXxhsumTool) {
    if (std::system("command -v xxhsum >/dev/null 2>&1") != 0) GTEST_SKIP() << "xxhsum not installed";
    const std::string dir = testing::TempDir();
    const size_t sizes[] = {0, 1, 31, 32, 100000, 1 << 20};
    for (size_t size : sizes) {
        const std::vector<uint8_t> data = randomBytes(size, 100 + size);
        const std::string path = dir + "/vexa_xxh64_" + std::to_string(size) + ".bin";
        {
            // The inner scope closes the file, which flushes it, before the tool opens it.
            std::ofstream f(path, std::ios::binary);
            f.write(reinterpret_cast<const char*>(data.data()), (std::streamsize)data.size());
            ASSERT_TRUE(f.good());
        }
        const std::string cmd = "xxhsum -H64 '" + path + "' 2>/dev/null";
        FILE* pipe = popen(cmd.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[512] = {0};
        const bool got = fgets(line, sizeof line, pipe) != nullptr;
        // The exit status is known only after pclose, so the line is read first. The file is
        // removed before the assertions, which would leave the function early.
        const int rc = pclose(pipe);
        std::remove(path.c_str());
        ASSERT_TRUE(got) << cmd;
        ASSERT_EQ(rc, 0) << cmd;
        // Parsing stops at the first character that is not a hex digit, so the file name after the
        // hash is ignored.
        const uint64_t tool = std::strtoull(line, nullptr, 16);
        EXPECT_EQ(XXH64(data.data(), data.size()), tool) << "size " << size << ": " << line;
        // 4099 is 128 stripes and 3 bytes, so the pieces of 17 and 32 that follow start off a
        // stripe boundary.
        EXPECT_EQ(streamed(data.data(), data.size(), {4099, 17, 32}), tool) << "size " << size;
    }
}

}  // namespace
