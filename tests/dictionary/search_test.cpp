// The parameter searches: ranges and checks, the chosen values written back,
// the best-result record and runs that repeat exactly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dictionary/dict_format.h"
#include "dictionary/dict_samples.h"
#include "dictionary/param_search.h"

namespace {

using dicttest::Samples;

// Runs the two parameter searches, FASTCOVER_optimizeTrain and COVER_optimizeTrain, through one
// helper, so a single table can hold cases for both. search() turns a SearchCase into the
// trainer's parameter struct and passes it by pointer; after a success the tests read the chosen
// values back from that struct. The last test feeds made-up trial results into a COVER_Best by
// hand, in the order init, start and finish per trial, wait, free, to show which result is kept.
struct SearchCase {
    const char* name;
    bool fast;
    u32 k, d, f, steps, accel;
    double split;
    size_t capacity;
    size_t error;  // 0: a dictionary
};

// Resets and fills only the struct of the trainer chosen by c.fast; the other stays as the caller
// had it, so callers must read back the matching one. The cover branch uses neither f nor accel,
// so those columns have no effect in cover rows.
size_t search(const SearchCase& c, const Samples& s, std::vector<byte>* dict, FASTCOVER_Params* fp,
              COVER_Params* cp, u32 threads = 1) {
    dict->assign(c.capacity, 0);
    if (c.fast) {
        *fp = FASTCOVER_Params{};
        fp->k = c.k, fp->d = c.d, fp->f = c.f, fp->steps = c.steps, fp->accel = c.accel, fp->splitPoint = c.split;
        fp->nbThreads = threads;
        return FASTCOVER_optimizeTrain(dict->data(), dict->size(), s.data(), s.sizes.data(), s.count(), fp);
    }
    *cp = COVER_Params{};
    cp->k = c.k, cp->d = c.d, cp->steps = c.steps, cp->splitPoint = c.split;
    cp->nbThreads = threads;
    return COVER_optimizeTrain(dict->data(), dict->size(), s.data(), s.sizes.data(), s.count(), cp);
}

TEST(ParameterSearch, ChecksAndResults) {
    Samples const s = dicttest::jsonSamples(300);
    const SearchCase cases[] = {
        {"fast: d 7 refuses every trial", true, 200, 7, 0, 2, 0, 0, 4096, VEXA_ERROR(generic)},
        {"fast: k above the capacity", true, 5000, 8, 0, 2, 0, 0, 4096, VEXA_ERROR(generic)},
        {"fast: f 64 before any context", true, 200, 8, 64, 2, 0, 0, 4096, VEXA_ERROR(parameterOutOfBound)},
        {"fast: f 40", true, 200, 8, 40, 2, 0, 0, 4096, VEXA_ERROR(parameterOutOfBound)},
        {"fast: accel 11", true, 200, 8, 0, 2, 11, 0, 4096, VEXA_ERROR(parameterOutOfBound)},
        {"fast: split above 1", true, 200, 8, 0, 2, 0, 1.5, 4096, VEXA_ERROR(parameterOutOfBound)},
        {"fast: k below d", true, 4, 6, 0, 2, 0, 0, 4096, VEXA_ERROR(parameterOutOfBound)},
        {"fast: capacity below 256", true, 100, 8, 0, 2, 0, 0, 200, VEXA_ERROR(dstSizeTooSmall)},
        {"fast: searched k", true, 0, 8, 0, 3, 0, 0, 4096, 0},
        {"fast: one trial", true, 300, 6, 0, 0, 0, 0, 4096, 0},
        {"cover: split above 1", false, 200, 8, 0, 2, 0, 1.5, 4096, VEXA_ERROR(parameterOutOfBound)},
        {"cover: k above the capacity", false, 5000, 8, 0, 2, 0, 0, 4096, VEXA_ERROR(generic)},
        {"cover: searched k and d", false, 0, 0, 0, 2, 0, 0, 4096, 0},
        {"cover: one trial", false, 300, 8, 0, 0, 0, 0.8, 4096, 0},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<byte> dict;
        FASTCOVER_Params fp;
        COVER_Params cp;
        size_t const r = search(c, s, &dict, &fp, &cp);
        if (c.error) {
            EXPECT_EQ(r, c.error) << VEXA_errorMessage(r);
            continue;
        }
        ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
        dicttest::DictLayout const l = dicttest::readDictLayout(dict.data(), r);
        ASSERT_TRUE(l.valid);
        // The chosen values, and the resolved defaults, come back.
        u32 const k = c.fast ? fp.k : cp.k, d = c.fast ? fp.d : cp.d, steps = c.fast ? fp.steps : cp.steps;
        double const split = c.fast ? fp.splitPoint : cp.splitPoint;
        // Zero in a row asks for a search, so only the range can be checked, while a given value
        // must come back unchanged: k 300 must return 300, but k 0 may return anything from 50 to
        // 2000.
        EXPECT_TRUE(c.k ? k == c.k : (k >= 50 && k <= 2000)) << k;
        EXPECT_TRUE(c.d ? d == c.d : (d == 6 || d == 8)) << d;
        // The one-trial rows pass steps 0 and still get 40 back, although their fixed k and d
        // leave a single candidate.
        EXPECT_EQ(steps, c.steps ? c.steps : 40u);
        EXPECT_EQ(split, c.split > 0 ? c.split : (c.fast ? 0.75 : 1.0));
        if (c.fast) {
            // Both fast rows that succeed pass f and accel as 0, so these are the defaults. A row
            // with its own values would need a different check.
            EXPECT_EQ(fp.f, 20u);
            EXPECT_EQ(fp.accel, 1u);
        }
    }
}

TEST(ParameterSearch, RepeatsExactly) {
    Samples const s = dicttest::jsonSamples(300, 5);
    // Only k is searched, with d fixed at 8 and search()'s default of one thread, so no ties
    // between workers can change the bytes or the chosen k.
    SearchCase const c{"", true, 0, 8, 0, 4, 0, 0, 8192, 0};
    std::vector<byte> a, b;
    FASTCOVER_Params fa, fb;
    COVER_Params unused;
    size_t const sa = search(c, s, &a, &fa, &unused);
    size_t const sb = search(c, s, &b, &fb, &unused);
    ASSERT_FALSE(VEXA_isError(sa));
    ASSERT_EQ(sa, sb);
    EXPECT_EQ(0, memcmp(a.data(), b.data(), sa));
    EXPECT_EQ(fa.k, fb.k);
}

// On worker threads the trials meet in the best record; ties may resolve
// either way, so only the outcome's validity is fixed.
TEST(ParameterSearch, OnWorkerThreads) {
    Samples const s = dicttest::jsonSamples(300, 6);
    for (bool fast : {true, false}) {
        SCOPED_TRACE(fast ? "fastcover" : "cover");
        SearchCase const c{"", fast, 0, 0, 0, 6, 0, 0, 8192, 0};
        std::vector<byte> dict;
        FASTCOVER_Params fp;
        COVER_Params cp;
        size_t const r = search(c, s, &dict, &fp, &cp, 4);
        ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
        EXPECT_TRUE(dicttest::readDictLayout(dict.data(), r).valid);
        u32 const k = fast ? fp.k : cp.k;
        EXPECT_TRUE(k >= 50 && k <= 2000) << k;
    }
}

// A size of 0 gives a null dict, the shape of a failed trial whose total holds an error code.
// Otherwise the buffer comes from malloc and is released through COVER_selectionFree.
COVER_Selection selection(size_t size, size_t total, char fill) {
    byte* const d = size ? (byte*)malloc(size) : nullptr;
    if (d) memset(d, fill, size);
    return COVER_Selection{d, size, total};
}

TEST(ParameterSearch, BestRecordKeepsTheSmallestTotal) {
    COVER_Best best;
    COVER_bestInit(&best);
    COVER_Params p{};
    struct Step {
        size_t size, total;
        char fill;
        u32 k;
    } const steps[] = {
        {0, VEXA_ERROR(memoryAllocation), 0, 1},  // a failed trial: never the best
        {100, 5000, 'a', 2},
        {0, VEXA_ERROR(generic), 0, 3},           // an error total never replaces a real one
        {200, 4000, 'b', 4},                      // smaller: taken, with a larger buffer
        {50, 4000, 'c', 5},                       // equal: the earlier finisher stays
        {50, 3000, 'd', 6},                       // smaller again: the buffer is reused
    };
    for (const Step& st : steps) {
        COVER_bestStart(&best);
        p.k = st.k;
        COVER_Selection const sel = selection(st.size, st.total, st.fill);
        COVER_bestFinish(&best, p, sel);
        // The selection is freed before best.dict is read below, so the record has to hold its own
        // copy of the bytes.
        COVER_selectionFree(sel);
    }
    COVER_bestWait(&best);
    // The best total goes from 5000 (k 2) to 4000 (k 4), stays there on the tie with k 5, and ends
    // at 3000 (k 6).
    EXPECT_EQ(best.compressedSize, 3000u);
    EXPECT_EQ(best.dictSize, 50u);
    EXPECT_EQ(best.parameters.k, 6u);
    EXPECT_EQ(((const byte*)best.dict)[0], 'd');
    COVER_bestFree(&best);
    EXPECT_EQ(best.dict, nullptr);
}

}  // namespace
