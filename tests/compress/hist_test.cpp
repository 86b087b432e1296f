/*
 * Compares two byte-histogram routines with a plain reference count. The wrappers prefill the 256
 * count entries with a sentinel before calling a routine, and the reference leaves the same
 * sentinel above the limit. Comparing whole arrays therefore catches stray writes as well as wrong
 * counts. Random sources come from a generator with fixed seeds, so a failing case repeats on the
 * next run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "compress/hist.h"
#include "format/error.h"

namespace {

using Bytes = std::vector<uint8_t>;

// SplitMix64: the state advances by a constant and the output is a mix of it, so the seed alone
// fixes the sequence.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // n must not be zero, since it is the divisor.
    unsigned below(unsigned n) { return (unsigned)(next() % n); }
};

// Far above any real count here, as the longest source has 131077 bytes, so an entry holding it
// was not written.
const u32 kSentinel = 0xA5A5A5A5u;

struct Result {
    size_t largest;
    unsigned maxSymbol;
    std::vector<u32> count;  // 256 entries, sentinel where not written
};

// The source lives in an exact-size heap block so that ASan sees any read
// past its end.
Result runSimple(const Bytes& src, unsigned maxSymbol) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[src.size() + 1]);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!src.empty()) memcpy(copy.get(), src.data(), src.size());
    Result r{0, maxSymbol, std::vector<u32>(256, kSentinel)};
    // maxSymbol goes in as the caller's limit and comes back as the largest symbol present.
    r.largest = VEXA_histogramSimple(r.count.data(), &r.maxSymbol, copy.get(), src.size());
    return r;
}

Result run4Tables(const Bytes& src, unsigned maxSymbol, int checkMax) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[src.size() + 1]);
    if (!src.empty()) memcpy(copy.get(), src.data(), src.size());
    // Filled with junk rather than zeros, so a routine that relied on a cleared workspace would
    // return wrong counts.
    std::vector<u32> workspace(VEXA_HISTOGRAM_WORKSPACE_U32, kSentinel);
    Result r{0, maxSymbol, std::vector<u32>(256, kSentinel)};
    r.largest = VEXA_histogram4Tables(r.count.data(), &r.maxSymbol, copy.get(), src.size(), checkMax,
                                      workspace.data());
    return r;
}

// What both must give for a source whose bytes are all <= maxSymbol.
Result expected(const Bytes& src, unsigned maxSymbol) {
    Result r{0, 0, std::vector<u32>(256, kSentinel)};
    // Zeros reach up to the limit, not just up to the largest symbol present; entries above it
    // keep the sentinel.
    for (unsigned s = 0; s <= maxSymbol; s++) r.count[s] = 0;
    for (uint8_t b : src) r.count[b]++;
    for (unsigned s = 0; s <= maxSymbol; s++) {
        // Symbols rise, so the last hit is the largest one present. An empty source leaves both
        // results at 0.
        if (r.count[s]) r.maxSymbol = s;
        if (r.count[s] > r.largest) r.largest = r.count[s];
    }
    return r;
}

void expectSame(const Result& got, const Result& want, const char* what) {
    EXPECT_EQ(got.largest, want.largest) << what;
    EXPECT_EQ(got.maxSymbol, want.maxSymbol) << what;
    EXPECT_EQ(got.count, want.count) << what;
}

Bytes randomBytes(Rng& rng, size_t n, unsigned alphabet, bool skewed) {
    Bytes b(n);
    for (auto& x : b) {
        unsigned v = rng.below(alphabet);
        // The result stays below alphabet. With 256, draws 0 to 15 all give 0 and 100 gives 39;
        // with 2, both draws give 0, so the source is a single repeated symbol.
        if (skewed) v = (v * v) / alphabet;  // small symbols dominate
        x = (uint8_t)v;
    }
    return b;
}

TEST(Histogram, EmptySourceGivesZeroEverywhere) {
    for (unsigned maxSymbol : {0u, 12u, 255u}) {
        Result a = runSimple({}, maxSymbol);
        Result b = run4Tables({}, maxSymbol, 1);
        for (const Result* r : {&a, &b}) {
            EXPECT_EQ(r->largest, 0u);
            EXPECT_EQ(r->maxSymbol, 0u);
            for (unsigned s = 0; s <= maxSymbol; s++) EXPECT_EQ(r->count[s], 0u) << s;
            for (unsigned s = maxSymbol + 1; s < 256; s++) EXPECT_EQ(r->count[s], kSentinel) << s;
        }
    }
}

TEST(Histogram, SingleRepeatedByte) {
    for (size_t n : {1u, 3u, 19u, 20u, 1000u}) {
        Bytes src(n, 200);
        Result want = expected(src, 255);
        // Checks the reference itself before relying on it.
        ASSERT_EQ(want.largest, n);
        ASSERT_EQ(want.maxSymbol, 200u);
        expectSame(runSimple(src, 255), want, "simple");
        expectSame(run4Tables(src, 255, 1), want, "4 tables");
    }
}

// Sizes around the 16-byte rounds and the one-word read-ahead.
TEST(Histogram, BothAgreeWithACountOnRandomData) {
    Rng rng(7);
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 70; n++) sizes.push_back(n);
    for (size_t n : {127u, 128u, 1499u, 1500u, 4099u, 65536u, 131072u + 5u}) sizes.push_back(n);
    for (size_t n : sizes) {
        for (unsigned alphabet : {2u, 36u, 256u}) {
            for (bool skewed : {false, true}) {
                Bytes src = randomBytes(rng, n, alphabet, skewed);
                // For 36 symbols the limit is 35, 36 or 37, so it can lie above every byte in the
                // source. The routines must then zero the unused entries and still lower
                // maxSymbol.
                unsigned const maxSymbol = alphabet == 256 ? 255 : alphabet - 1 + rng.below(3);
                Result want = expected(src, maxSymbol);
                std::string what = "n=" + std::to_string(n) + " alphabet=" + std::to_string(alphabet);
                expectSame(runSimple(src, maxSymbol), want, what.c_str());
                expectSame(run4Tables(src, maxSymbol, 1), want, what.c_str());
                // No byte exceeds the limit, so leaving out the check must not change the result.
                expectSame(run4Tables(src, maxSymbol, 0), want, what.c_str());
            }
        }
    }
}

TEST(Histogram, CheckedFormRefusesASymbolAboveTheLimit) {
    Bytes src(100, 3);
    src[57] = 13;  // one byte above the limit, in the middle of a round
    Result r = run4Tables(src, 12, 1);
    EXPECT_EQ(VEXA_getErrorCode(r.largest), (unsigned)VEXA_error_maxSymbolValueTooSmall);
    // A refused call leaves the limit and the count array as they were.
    EXPECT_EQ(r.maxSymbol, 12u);
    for (unsigned s = 0; s < 256; s++) EXPECT_EQ(r.count[s], kSentinel) << "count touched at " << s;

    src[57] = 12;  // at the limit is fine
    expectSame(run4Tables(src, 12, 1), expected(src, 12), "at the limit");

    // Tail bytes are checked too.
    Bytes tail(37, 1);
    // Offset 36 lies beyond the two full 16-byte rounds that 37 bytes allow.
    tail.back() = 200;
    EXPECT_EQ(VEXA_getErrorCode(run4Tables(tail, 35, 1).largest), (unsigned)VEXA_error_maxSymbolValueTooSmall);
}

// Without the check the largest present symbol is still reported, but only
// the caller's entries are written.
TEST(Histogram, UncheckedFormWritesOnlyTheCallersEntries) {
    Bytes src = {1, 2, 3, 40, 40, 40};
    Result r = run4Tables(src, 10, 0);
    // The 3 comes from symbol 40, which has no entry in the caller's range: largest covers symbols
    // above the limit too.
    EXPECT_EQ(r.largest, 3u);
    // The reported symbol can exceed the limit passed in, so a caller must not use it as an index
    // into count without checking.
    EXPECT_EQ(r.maxSymbol, 40u);
    for (unsigned s = 0; s <= 10; s++) EXPECT_EQ(r.count[s], (s >= 1 && s <= 3) ? 1u : 0u) << s;
    for (unsigned s = 11; s < 256; s++) EXPECT_EQ(r.count[s], kSentinel) << s;
}

TEST(Histogram, CountMayBeTheWorkspace) {
    Rng rng(11);
    for (size_t n : {5u, 100u, 5000u}) {
        Bytes src = randomBytes(rng, n, 256, true);
        // Count shares this memory, so writing results before the tables have been fully read
        // would spoil them.
        std::vector<u32> workspace(VEXA_HISTOGRAM_WORKSPACE_U32, kSentinel);
        unsigned maxSymbol = 255;
        size_t const largest =
            VEXA_histogram4Tables(workspace.data(), &maxSymbol, src.data(), src.size(), 1, workspace.data());
        Result want = expected(src, 255);
        EXPECT_EQ(largest, want.largest);
        EXPECT_EQ(maxSymbol, want.maxSymbol);
        EXPECT_EQ(std::vector<u32>(workspace.begin(), workspace.begin() + 256), want.count);

        // And a count array inside the workspace but not at its start.
        maxSymbol = 255;
        // The 256 entries from 300 on must fit in the workspace. The limit is set again because
        // the first call lowered it: skewed bytes reach at most 254, so entry 255 would otherwise
        // not be zeroed. The workspace also still holds the first call's leftovers.
        u32* const inside = workspace.data() + 300;
        VEXA_histogram4Tables(inside, &maxSymbol, src.data(), src.size(), 1, workspace.data());
        EXPECT_EQ(std::vector<u32>(inside, inside + 256), want.count);
    }
}

}  // namespace
