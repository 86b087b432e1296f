/*
 * Checks a bit reader that walks a byte stream backwards: init loads the stream's last bytes into
 * a 64-bit container, the highest set bit of the final byte marks where the data begins, and
 * fields come out in the reverse order of their writing. Reads raise bitsConsumed, and reload then
 * moves ptr towards the start and answers unfinished, endOfBuffer, completed or overflow. Small
 * hand-made streams pin these results, after which random and bit-by-bit streams from a companion
 * writer pass through one shared read-back routine. The last test sets bitsConsumed beyond 64
 * directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/bitreader.h"
#include "support/bitwriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SplitMix64: the state steps by a fixed odd constant and the output is a mix of it, so a fixed
// seed replays the same streams and a failing round can be reproduced.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // n must not be zero, as it is the divisor.
    unsigned below(unsigned n) { return (unsigned)(next() % n); }
};

// A reader over its own heap copy of the stream, so that ASan flags every
// load outside the stream's bytes.
struct Stream {
    // r points into this buffer, so a copied Stream would still read the original's bytes.
    std::vector<uint8_t> bytes;
    VEXA_BitReader r;
    size_t initResult;
    explicit Stream(const Bytes& b) : bytes(b) {
        // The fill pattern makes a field that init leaves unset show up as garbage; the zero and
        // null checks in InitFailures depend on it.
        memset(&r, 0xA5, sizeof r);
        initResult = VEXA_BitReader_init(&r, bytes.empty() ? nullptr : bytes.data(), bytes.size());
    }
    const uint8_t* start() const { return bytes.data(); }
};

TEST(BitReader, SingleByteEndMarkOnly) {
    Stream s({0x01});
    ASSERT_EQ(s.initResult, 1u);
    // Seven absent bytes count as 56 consumed bits and the mark in bit 0 takes all 8 bits of its
    // byte: 56 + 8 = 64, an empty stream.
    EXPECT_EQ(s.r.bitsConsumed, 64u);
    EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_completed);
    EXPECT_TRUE(VEXA_BitReader_endedExactly(&s.r));
}

TEST(BitReader, SingleByteSevenZeroBits) {
    Stream s({0x80});
    ASSERT_EQ(s.initResult, 1u);
    // The mark in bit 7 costs one bit, so 56 + 1 = 57 and seven data bits remain.
    EXPECT_EQ(s.r.bitsConsumed, 57u);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_endOfBuffer) << i;
        EXPECT_EQ(VEXA_BitReader_readBits(&s.r, 1), 0u) << i;
    }
    EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_completed);
    VEXA_BitReader_readBits(&s.r, 1);
    // The extra read brings the count to 65, one past the container.
    EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_overflow);
    EXPECT_FALSE(VEXA_BitReader_endedExactly(&s.r));
}

TEST(BitReader, ThreeByteStreamFirstFieldIsMostSignificant) {
    Stream s({0x34, 0x12, 0x03});
    ASSERT_EQ(s.initResult, 3u);
    // The top byte 0x03 is binary 11: bit 1 is the mark and bit 0 is data. Five absent bytes give
    // 40, the mark and the six bits above it give 7. The 17 bits left are a 1 followed by 0x1234,
    // hence 0x11234.
    EXPECT_EQ(s.r.bitsConsumed, 47u);
    EXPECT_EQ(s.r.ptr, s.start());
    EXPECT_EQ(VEXA_BitReader_peekBits(&s.r, 17), 0x11234u);
    EXPECT_EQ(VEXA_BitReader_peekBitsFast(&s.r, 17), 0x11234u);
    // The same bits in pieces: 1, then 0x1234 as 4+12.
    EXPECT_EQ(VEXA_BitReader_readBits(&s.r, 1), 1u);
    EXPECT_EQ(VEXA_BitReader_readBitsFast(&s.r, 4), 0x1u);
    EXPECT_EQ(VEXA_BitReader_readBits(&s.r, 12), 0x234u);
    EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_completed);
}

TEST(BitReader, PeekZeroBits) {
    Stream s({0x34, 0x12, 0x03});
    EXPECT_EQ(VEXA_BitReader_peekBits(&s.r, 0), 0u);
    EXPECT_EQ(VEXA_BitReader_readBits(&s.r, 0), 0u);
    EXPECT_EQ(s.r.bitsConsumed, 47u);
    // Also when every bit is consumed (the shift is then 64 - 64 - 0).
    Stream one({0x01});
    EXPECT_EQ(VEXA_BitReader_peekBits(&one.r, 0), 0u);
    EXPECT_EQ(one.r.bitsConsumed, 64u);
}

TEST(BitReader, EightByteStreamNeverMoves) {
    const Bytes b = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01};
    Stream s(b);
    ASSERT_EQ(s.initResult, 8u);
    EXPECT_EQ(s.r.ptr, s.start());
    EXPECT_EQ(s.r.bitsConsumed, 8u);
    for (int i = 0; i < 7; i++) {
        EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_endOfBuffer) << i;
        EXPECT_EQ(s.r.ptr, s.start());
        // Byte 7 holds just the mark, so the reads return bytes 6 down to 0. ptr already equals
        // start, and progress shows in bitsConsumed alone.
        EXPECT_EQ(VEXA_BitReader_readBits(&s.r, 8), (uint64_t)b[6 - i]) << i;
    }
    EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_completed);
    EXPECT_EQ(s.r.ptr, s.start());
}

TEST(BitReader, NineByteStreamReloads) {
    const Bytes b = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0x01};
    for (unsigned consumed = 8; consumed <= 64; consumed++) {
        Stream s(b);
        ASSERT_EQ(s.initResult, 9u);
        ASSERT_EQ(s.r.ptr, s.start() + 1);  // below limitPtr
        ASSERT_EQ(s.r.bitsConsumed, 8u);
        VEXA_BitReader_skipBits(&s.r, consumed - 8);
        // ptr can move back by one byte at most here. With 8 to 15 consumed bits that is the full
        // move wanted, so the status is unfinished; from 16 on the move is cut short and the
        // status becomes endOfBuffer.
        const VEXA_BitReaderStatus st = VEXA_BitReader_reload(&s.r);
        EXPECT_EQ(s.r.ptr, s.start()) << consumed;
        EXPECT_EQ(s.r.bitsConsumed, consumed - 8) << consumed;
        EXPECT_EQ(st, consumed < 16 ? VEXA_bitReader_unfinished : VEXA_bitReader_endOfBuffer) << consumed;
        // The rest of the stream reads out correctly from the new position.
        const unsigned left = 64 - s.r.bitsConsumed;
        uint64_t expected = 0;
        for (int k = 7; k >= 0; k--) expected = (expected << 8) | b[k];
        // A shift by 64 is undefined in C++, so a full container takes an all-ones mask instead.
        expected &= left == 64 ? ~0ULL : ((1ULL << left) - 1);
        // One read is kept to 57 bits. More is split into an upper part and the low 32 bits, so 64
        // becomes 32 + 32.
        if (left <= 57) EXPECT_EQ(VEXA_BitReader_readBits(&s.r, left), expected) << consumed;
        else {
            EXPECT_EQ(VEXA_BitReader_readBits(&s.r, left - 32), expected >> 32) << consumed;
            EXPECT_EQ(VEXA_BitReader_readBits(&s.r, 32), expected & 0xFFFFFFFFu) << consumed;
        }
        EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_completed) << consumed;
    }
    // With fewer than 8 consumed bits nothing can move: ptr stays.
    Bytes b2 = b;
    b2.back() = 0x80;
    Stream s(b2);
    ASSERT_EQ(s.r.bitsConsumed, 1u);
    EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_unfinished);
    EXPECT_EQ(s.r.ptr, s.start() + 1);
}

TEST(BitReader, InitFailures) {
    Stream empty({});
    EXPECT_EQ(empty.initResult, VEXA_ERROR(srcSizeWrong));
    EXPECT_EQ(empty.r.container, 0u);
    EXPECT_EQ(empty.r.bitsConsumed, 0u);
    EXPECT_EQ(empty.r.ptr, nullptr);
    EXPECT_EQ(empty.r.start, nullptr);
    EXPECT_EQ(empty.r.limitPtr, nullptr);

    for (size_t size = 1; size <= 20; size++) {
        Bytes b(size, 0xFF);
        // A zero last byte carries no end mark. The error differs at 8 bytes, where a whole
        // container can be loaded.
        b.back() = 0;
        Stream s(b);
        EXPECT_EQ(s.initResult, size >= 8 ? VEXA_ERROR(generic) : VEXA_ERROR(corruptionDetected)) << size;
        EXPECT_EQ(s.r.bitsConsumed, 0u) << size;
    }
}

// Sizes and end marks of every short stream: the missing high bytes count
// as consumed.
TEST(BitReader, InitConsumedBitsForEveryShortLengthAndMark) {
    for (size_t size = 1; size <= 10; size++) {
        for (unsigned h = 0; h < 8; h++) {
            Bytes b(size, 0xC3);
            b.back() = (uint8_t)(1u << h);
            Stream s(b);
            ASSERT_EQ(s.initResult, size);
            // For size 3 and h 1 this gives (8 - 1) + 8 * 5 = 47, the value of the three-byte test
            // above.
            const unsigned expected = (8 - h) + (size < 8 ? 8 * (8 - (unsigned)size) : 0);
            EXPECT_EQ(s.r.bitsConsumed, expected) << size << "/" << h;
            EXPECT_EQ(s.r.ptr, size < 8 ? s.start() : s.start() + size - 8);
            EXPECT_EQ(s.r.limitPtr, s.start() + 8);
        }
    }
}

struct Field {
    uint64_t value;
    unsigned nbBits;
};

// Reads the fields back (last written first), reloading as the reader
// allows; random early reloads and both read forms vary the paths.
void readBack(const Bytes& stream, const std::vector<Field>& fields, Rng& rng, const char* what) {
    Stream s(stream);
    ASSERT_EQ(s.initResult, stream.size()) << what;
    VEXA_BitReaderStatus st = VEXA_BitReader_reload(&s.r);
    size_t i = fields.size();
    while (i > 0) {
        const Field& f = fields[i - 1];
        // Reloads happen when the field does not fit, and otherwise in about one of eight turns,
        // so that reload is also met with few bits consumed.
        if (f.nbBits > 64 - s.r.bitsConsumed || rng.below(8) == 0) {
            ASSERT_NE(st, VEXA_bitReader_overflow);
            st = VEXA_BitReader_reload(&s.r);
            ASSERT_LE(s.r.bitsConsumed, 64u);
            if (st == VEXA_bitReader_unfinished) {
                // After an unfinished reload at most 7 bits are consumed, which is what lets a
                // caller read up to 57 bits without another check.
                ASSERT_GE(64 - s.r.bitsConsumed, 57u);
            }
            if (f.nbBits > 64 - s.r.bitsConsumed) {
                FAIL() << what << ": field " << i - 1 << " of " << f.nbBits << " bits does not fit, status " << st;
            }
        }
        uint64_t got;
        // The fast forms are used for widths of one bit and more; zero-width fields go through the
        // plain read.
        if (f.nbBits > 0 && rng.below(2)) {
            EXPECT_EQ(VEXA_BitReader_peekBitsFast(&s.r, f.nbBits), VEXA_BitReader_peekBits(&s.r, f.nbBits));
            got = VEXA_BitReader_readBitsFast(&s.r, f.nbBits);
        } else {
            got = VEXA_BitReader_readBits(&s.r, f.nbBits);
        }
        ASSERT_EQ(got, f.value) << what << ": field " << i - 1 << " of " << f.nbBits << " bits";
        i--;
    }
    st = VEXA_BitReader_reload(&s.r);
    EXPECT_EQ(st, VEXA_bitReader_completed) << what;
    EXPECT_TRUE(VEXA_BitReader_endedExactly(&s.r));
    EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_completed) << what << " (repeat)";

    // One bit too many shows as overflow, and overflow sticks.
    VEXA_BitReader_readBits(&s.r, 1);
    EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_overflow) << what;
    EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_overflow) << what;
}

TEST(BitReader, RandomFieldsRoundTrip) {
    Rng rng(42);
    for (int round = 0; round < 400; round++) {
        const unsigned maxBits = round % 4 == 0 ? 57 : round % 4 == 1 ? 1 : round % 4 == 2 ? 12 : 31;
        // The first 100 rounds hold 0 to 11 fields, which yields empty streams and many shorter
        // than the container.
        const size_t nbFields = round < 100 ? rng.below(12) : 1 + rng.below(2000);
        vexatest::BackwardStreamWriter w;
        std::vector<Field> fields;
        for (size_t k = 0; k < nbFields; k++) {
            const unsigned n = rng.below(maxBits + 1);
            // The top n bits of the random word become the value. n = 0 is split off because it
            // would shift by 64.
            const uint64_t v = n == 0 ? 0 : rng.next() >> (64 - n);
            w.add(v, n);
            fields.push_back({v, n});
        }
        const Bytes stream = w.close();
        char what[64];
        snprintf(what, sizeof what, "round %d, %zu bytes", round, stream.size());
        readBack(stream, fields, rng, what);
        // A fatal assertion leaves readBack but not this loop, so the failure has to be passed on
        // here.
        if (HasFatalFailure()) return;
    }
}

// Streams of every length from 1 to 40 bytes, read one bit at a time:
// every reload branch is visited at every position.
TEST(BitReader, BitByBitEveryLength) {
    Rng rng(7);
    // The end mark adds one bit, so n data bits fill n / 8 + 1 bytes: 0 bits give one byte and 319
    // give 40.
    for (size_t totalBits = 0; totalBits < 320; totalBits++) {
        vexatest::BackwardStreamWriter w;
        std::vector<Field> fields;
        for (size_t k = 0; k < totalBits; k++) {
            const uint64_t v = rng.below(2);
            w.add(v, 1);
            fields.push_back({v, 1});
        }
        char what[64];
        snprintf(what, sizeof what, "%zu bits", totalBits);
        readBack(w.close(), fields, rng, what);
        if (HasFatalFailure()) return;
    }
}

// A corrupt stream drives bitsConsumed far past 64; the reader must keep
// answering (with meaningless values) without undefined shifts, and every
// reload must report overflow without touching memory.
TEST(BitReader, FarOverflowIsSafe) {
    // The values sit around multiples of 64, where a shift count masked to six bits would wrap to
    // a small one, and at the top of the 32-bit range.
    const uint32_t consumedValues[] = {65, 71, 72, 100, 127, 128, 129, 1000, 0x7FFFFFFF, 0xFFFFFFC0u, 0xFFFFFFFFu};
    for (size_t size : {1, 3, 8, 9, 30}) {
        Bytes b(size, 0x5A);
        b.back() = 0x80;
        for (uint32_t consumed : consumedValues) {
            Stream s(b);
            ASSERT_EQ(s.initResult, size);
            s.r.bitsConsumed = consumed;
            const VEXA_BitReader before = s.r;
            for (unsigned n = 0; n <= 57; n++) {
                (void)VEXA_BitReader_peekBits(&s.r, n);
                if (n > 0) (void)VEXA_BitReader_peekBitsFast(&s.r, n);
                // A peek of n bits has to stay below 2^n even here; for n = 0 that leaves 0 alone.
                EXPECT_LT(VEXA_BitReader_peekBits(&s.r, n), 1ULL << n);
            }
            EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_overflow);
            // Comparing with the copy taken before the peeks shows that neither they nor the
            // failed reload changed any field.
            EXPECT_EQ(memcmp(&before, &s.r, sizeof before), 0) << size << "/" << consumed;
        }
    }
    // Reads that keep going after overflow (a decoder finishing its loop).
    Stream s({0x80});
    // Each turn consumes 114 bits. The stream starts at 57, so the first turn already ends at 171.
    for (int i = 0; i < 1000; i++) {
        (void)VEXA_BitReader_readBits(&s.r, 57);
        (void)VEXA_BitReader_readBitsFast(&s.r, 57);
        EXPECT_EQ(VEXA_BitReader_reload(&s.r), VEXA_bitReader_overflow);
    }
}

}  // namespace
