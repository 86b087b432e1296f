/*
 * Checks the parameter interface of the compressor: the range query, the clamp, the setter on a
 * parameter record, and the setter and getter on a context. One table gives each identifier its
 * range, the way its setter treats values and the place of its field, and most tests loop over
 * that table, so a new row is covered by the loops. The record setter is tested against fixed
 * numbers first; the context tests then use it as the reference for what a context should hold.
 * Records are compared byte by byte, so that a write to the wrong field shows up as well as a
 * wrong value.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "compress/compress_internal.h"

namespace {

// Selects the checks that GenericRules runs on a row. The range alone does not settle this: 500,
// 1006 and 200 all have the range 0..1, yet for -1 the first stores 0, the second refuses and the
// third stores 1.
enum class Rule {
    ZeroOrRange,  // 0 stored as is, anything else must lie in the range
    Range,        // every value must lie in the range
    Clamped,      // forced into the range, never refused
    Flag,         // any non-zero value stores 1
    Special,      // its own test below
};

// One row ties an identifier to its expected behaviour. The bounds serve twice: as the exact
// answer expected from the range query and as the source of the edge values given to the setters.
// The offset and size let one helper read the field whatever its name, and mark the bytes a setter
// may change.
struct ParamCase {
    int id;
    int lower;
    int upper;
    Rule rule;
    size_t offset;  // of the field in VEXA_CCtxParams
    size_t size;
};

// Each of these macros expands to two initialisers, offset and size, filling the last two members
// of a row. The three for nested structs fix the size at four bytes, so a nested field that
// becomes wider needs its macro changed too, or its upper bytes would count as lying outside the
// field.
#define FIELD(f) offsetof(VEXA_CCtxParams, f), sizeof(VEXA_CCtxParams::f)
#define CFIELD(f) offsetof(VEXA_CCtxParams, cParams.f), sizeof(u32)
#define LFIELD(f) offsetof(VEXA_CCtxParams, ldmParams.f), sizeof(u32)
#define PFIELD(f) offsetof(VEXA_CCtxParams, fParams.f), sizeof(i32)

// Every identifier with its query range, setter rule and field.
const ParamCase kParams[] = {
    {100, -131072, 22, Rule::Special, FIELD(compressionLevel)},
    {101, 10, 31, Rule::ZeroOrRange, CFIELD(windowLog)},
    {102, 6, 30, Rule::ZeroOrRange, CFIELD(hashLog)},
    {103, 6, 30, Rule::ZeroOrRange, CFIELD(chainLog)},
    {104, 1, 30, Rule::ZeroOrRange, CFIELD(searchLog)},
    {105, 3, 7, Rule::ZeroOrRange, CFIELD(minMatch)},
    {106, 0, 131072, Rule::Range, CFIELD(targetLength)},
    {107, 1, 9, Rule::ZeroOrRange, CFIELD(strategy)},
    {160, 0, 1, Rule::Special, LFIELD(enable)},
    {161, 6, 30, Rule::ZeroOrRange, LFIELD(hashLog)},
    {162, 4, 4096, Rule::ZeroOrRange, LFIELD(minMatch)},
    {163, 1, 8, Rule::ZeroOrRange, LFIELD(bucketSizeLog)},
    {164, 0, 25, Rule::Range, LFIELD(hashRateLog)},
    {200, 0, 1, Rule::Flag, PFIELD(contentSizeFlag)},
    {201, 0, 1, Rule::Flag, PFIELD(checksumFlag)},
    {202, 0, 1, Rule::Special, PFIELD(noDictIDFlag)},
    {400, 0, 256, Rule::Clamped, FIELD(nbWorkers)},
    {401, 0, 1073741824, Rule::Special, FIELD(jobSize)},
    {402, 0, 9, Rule::Clamped, FIELD(overlapLog)},
    {500, 0, 1, Rule::Clamped, FIELD(rsyncable)},
    {1000, 0, 1, Rule::Flag, FIELD(forceWindow)},
    {1001, 0, 3, Rule::Range, FIELD(dictAttachMode)},
    {1002, 0, 2, Rule::Range, FIELD(literalCompressionMode)},
    {1003, 64, 131072, Rule::ZeroOrRange, FIELD(targetCBlockSize)},
    {1004, 0, 2147483647, Rule::ZeroOrRange, FIELD(srcSizeHint)},
    {1005, 0, 1, Rule::Flag, FIELD(dedicatedDictSearch)},
    {1006, 0, 1, Rule::Range, FIELD(stableInput)},
    {1007, 0, 1, Rule::Range, FIELD(stableOutput)},
    {1008, 0, 1, Rule::Range, FIELD(sequenceDelimiters)},
    {1009, 0, 1, Rule::Range, FIELD(validateSequences)},
    {1010, 0, 2, Rule::Range, FIELD(useBlockSplitter)},
    {1011, 0, 2, Rule::Range, FIELD(useRowMatchFinder)},
    {1012, 0, 1, Rule::Range, FIELD(prefixOwnSegment)},
    {10, 0, 1, Rule::Special, FIELD(format)},
};

// Holds the direct neighbours of the identifier groups in the table, such as 99 and 108 around
// 100..107, along with zero, a negative value and extremes. A new identifier that takes one of
// these numbers must be removed from here.
const int kUnknownIds[] = {INT_MIN, -1, 0, 1, 9, 11, 99, 108, 159, 165, 199, 203, 399, 403, 499, 501, 999, 1013, 9999};

// Turns table numbers into the enum type the interface takes, including numbers that name no
// parameter.
VEXA_ParameterId P(int id) { return (VEXA_ParameterId)id; }

// Reads a field through its offset and widens it to long long, so that negative levels and large
// sizes can be compared with the same expected type. Fields that are not as wide as size_t are
// read as four signed bytes; unsigned fields survive this because the table's values all fit in 31
// bits.
long long readField(const VEXA_CCtxParams& p, const ParamCase& c) {
    const byte* at = (const byte*)&p + c.offset;
    // The copy goes through memcpy because the byte pointer says nothing about the type or
    // alignment of the field.
    if (c.size == sizeof(size_t)) {
        size_t v;
        memcpy(&v, at, sizeof v);
        return (long long)v;
    }
    i32 v;
    memcpy(&v, at, sizeof v);
    return v;
}

VEXA_CCtxParams zeroRecord() {
    VEXA_CCtxParams p;
    // Clears padding bytes along with the fields, since the later comparisons look at every byte
    // of the record.
    memset(&p, 0, sizeof p);
    return p;
}

// True when a and b differ nowhere outside the named field.
bool onlyFieldDiffers(const VEXA_CCtxParams& a, const VEXA_CCtxParams& b, const ParamCase& c) {
    const byte* x = (const byte*)&a;
    const byte* y = (const byte*)&b;
    for (size_t i = 0; i < sizeof(VEXA_CCtxParams); ++i) {
        // Bytes from offset up to, but not including, offset + size belong to the field under test
        // and may change. With offset 8 and size 4, bytes 8 to 11 are skipped and byte 12 is
        // compared again.
        if (i >= c.offset && i < c.offset + c.size) continue;
        if (x[i] != y[i]) return false;
    }
    return true;
}

TEST(ParameterBounds, EveryIdentifier) {
    for (const ParamCase& c : kParams) {
        SCOPED_TRACE(c.id);
        VEXA_ParameterBounds const b = VEXA_getParameterBounds(P(c.id));
        EXPECT_EQ(b.error, 0u);
        EXPECT_EQ(b.lowerBound, c.lower);
        EXPECT_EQ(b.upperBound, c.upper);
        EXPECT_EQ(VEXA_isParameterInBounds(P(c.id), c.lower), 1);
        EXPECT_EQ(VEXA_isParameterInBounds(P(c.id), c.upper), 1);
        // Subtracting 1 cannot overflow, as the smallest lower bound in the table is -131072.
        EXPECT_EQ(VEXA_isParameterInBounds(P(c.id), c.lower - 1), 0);
        // The upper bound of 1004 is INT_MAX itself, so adding 1 would overflow a signed int and
        // no larger value exists to test.
        if (c.upper < INT_MAX) {
            EXPECT_EQ(VEXA_isParameterInBounds(P(c.id), c.upper + 1), 0);
        }
        EXPECT_EQ(VEXA_isParameterInBounds(P(c.id), INT_MIN), 0);
    }
}

TEST(ParameterBounds, UnknownIdentifiers) {
    for (int id : kUnknownIds) {
        SCOPED_TRACE(id);
        VEXA_ParameterBounds const b = VEXA_getParameterBounds(P(id));
        EXPECT_EQ(b.error, VEXA_ERROR(parameterUnsupported));
        EXPECT_EQ(b.lowerBound, 0);
        EXPECT_EQ(b.upperBound, 0);
        // Both bounds of an unknown identifier are 0, so a plain comparison would find 0 inside
        // 0..0. The expected answer 0 means that the error has to be taken into account before the
        // range.
        EXPECT_EQ(VEXA_isParameterInBounds(P(id), 0), 0);
        int value = 12345;
        // An arbitrary non-zero start value reveals a clamp that writes to its argument before
        // rejecting the identifier, for instance with the 0 bounds of the failed query.
        EXPECT_EQ(VEXA_clampParameter(P(id), &value), VEXA_ERROR(parameterUnsupported));
        EXPECT_EQ(value, 12345);
    }
}

// Clamping follows the query range alone, which can differ from what the setter does. For jobSize,
// INT_MIN becomes 0 here, while the record setter turns it into 524288.
TEST(ClampParameter, EveryIdentifierButTheFormatSwitch) {
    for (const ParamCase& c : kParams) {
        SCOPED_TRACE(c.id);
        int low = INT_MIN, high = INT_MAX, inside = c.lower;
        // This identifier has a valid range in the query, yet the clamp refuses it and must leave
        // the value as it was.
        if (c.id == VEXA_c_magicless) {
            EXPECT_EQ(VEXA_clampParameter(P(c.id), &low), VEXA_ERROR(parameterUnsupported));
            EXPECT_EQ(low, INT_MIN);
            continue;
        }
        EXPECT_EQ(VEXA_clampParameter(P(c.id), &low), 0u);
        EXPECT_EQ(low, c.lower);
        EXPECT_EQ(VEXA_clampParameter(P(c.id), &high), 0u);
        EXPECT_EQ(high, c.upper);
        EXPECT_EQ(VEXA_clampParameter(P(c.id), &inside), 0u);
        EXPECT_EQ(inside, c.lower);
    }
}

// Sets one value on a record and checks the result, the stored field and
// that nothing else in the record moved.
void expectStored(VEXA_CCtxParams& p, const ParamCase& c, int value, long long stored, size_t result) {
    SCOPED_TRACE(testing::Message() << "value " << value);
    VEXA_CCtxParams const before = p;
    EXPECT_EQ(VEXA_CCtxParams_setParameter(&p, P(c.id), value), result);
    EXPECT_EQ(readField(p, c), stored);
    EXPECT_TRUE(onlyFieldDiffers(before, p, c));
}

// A refusal has to leave the whole record as it was, including the field's earlier value, so the
// entire record is compared and no field is exempt.
void expectRefused(VEXA_CCtxParams& p, const ParamCase& c, int value) {
    SCOPED_TRACE(testing::Message() << "refused value " << value);
    VEXA_CCtxParams const before = p;
    EXPECT_EQ(VEXA_CCtxParams_setParameter(&p, P(c.id), value), VEXA_ERROR(parameterOutOfBound));
    EXPECT_EQ(memcmp(&before, &p, sizeof p), 0);
}

TEST(RecordSetter, GenericRules) {
    for (const ParamCase& c : kParams) {
        SCOPED_TRACE(c.id);
        VEXA_CCtxParams p = zeroRecord();
        switch (c.rule) {
        case Rule::ZeroOrRange:
            // The order matters: upper bound, zero, then lower bound, so each call really changes
            // the field where the values differ, and the lower bound is what the refusals must
            // preserve. For windowLog this stores 31, 0 and 10, then refuses 9, 32 and INT_MIN,
            // and the field still reads 10.
            expectStored(p, c, c.upper, c.upper, (size_t)c.upper);
            expectStored(p, c, 0, 0, 0);
            expectStored(p, c, c.lower, c.lower, (size_t)c.lower);
            // With a lower bound of 1, as for searchLog, the value just below is 0, which this
            // rule accepts, so there is nothing to refuse.
            if (c.lower - 1 != 0) expectRefused(p, c, c.lower - 1);
            if (c.upper < INT_MAX) expectRefused(p, c, c.upper + 1);
            expectRefused(p, c, INT_MIN);
            EXPECT_EQ(readField(p, c), c.lower);
            break;
        case Rule::Range:
            expectStored(p, c, c.upper, c.upper, (size_t)c.upper);
            expectStored(p, c, c.lower, c.lower, (size_t)c.lower);
            expectRefused(p, c, c.lower - 1);
            // Needs no overflow guard as long as no row with this rule has INT_MAX as its upper
            // bound.
            expectRefused(p, c, c.upper + 1);
            expectRefused(p, c, INT_MIN);
            EXPECT_EQ(readField(p, c), c.lower);
            break;
        case Rule::Clamped:
            // Alternates between the two ends so that a call that stored nothing would leave the
            // wrong end behind. For overlapLog the stored values are 9, 0, 9, 0 and 9.
            expectStored(p, c, INT_MAX, c.upper, (size_t)c.upper);
            expectStored(p, c, INT_MIN, c.lower, (size_t)c.lower);
            expectStored(p, c, c.upper + 1000, c.upper, (size_t)c.upper);
            expectStored(p, c, -1, c.lower, (size_t)c.lower);
            expectStored(p, c, c.upper, c.upper, (size_t)c.upper);
            break;
        case Rule::Flag:
            // Returns to 0 before the negative value, so that -3 has to set the flag itself
            // instead of finding it already set.
            expectStored(p, c, 7, 1, 1);
            expectStored(p, c, 0, 0, 0);
            expectStored(p, c, -3, 1, 1);
            expectStored(p, c, 1, 1, 1);
            break;
        case Rule::Special: break;
        }
    }
}

// Finds the row for an identifier, for the tests that bring their own values. A missing row
// records a test failure and yields an empty row, which is static because the caller receives a
// reference to it.
const ParamCase& caseOf(int id) {
    for (const ParamCase& c : kParams)
        if (c.id == id) return c;
    static ParamCase none{};
    ADD_FAILURE() << "no case for " << id;
    return none;
}

// One step for a setter with special treatment: the value given, what the field must then hold,
// and what the call must return.
struct ValueCase {
    int value;
    long long stored;
    size_t result;
};

// Level 0 selects level 3, and other values are clamped to -131072..22. The unsigned result
// carries only levels above zero, so -1 is stored as -1 but returns 0.
TEST(RecordSetter, CompressionLevel) {
    const ValueCase cases[] = {
        {0, 3, 3},          {-200000, -131072, 0}, {40, 22, 22},  {-1, -1, 0},          {19, 19, 19},
        {22, 22, 22},       {23, 22, 22},          {1, 1, 1},     {-131072, -131072, 0}, {INT_MIN, -131072, 0},
        {INT_MAX, 22, 22},
    };
    const ParamCase& c = caseOf(VEXA_c_compressionLevel);
    VEXA_CCtxParams p = zeroRecord();
    for (const ValueCase& v : cases) expectStored(p, c, v.value, v.stored, v.result);
}

// Zero stays zero, while any other value is forced into 524288..1073741824. So 1 and -1 both
// become 524288, 524289 is kept, and 2000000000 becomes 1073741824. The query reports 0 as the
// lower bound, so values from 1 to 524287 are in range there and still get raised here.
TEST(RecordSetter, JobSize) {
    const ValueCase cases[] = {
        {1, 524288, 524288},
        {-1, 524288, 524288},
        {100000, 524288, 524288},
        {524287, 524288, 524288},
        {524288, 524288, 524288},
        {524289, 524289, 524289},
        {1073741824, 1073741824, 1073741824},
        {1073741825, 1073741824, 1073741824},
        {2000000000, 1073741824, 1073741824},
        {INT_MIN, 524288, 524288},
        {0, 0, 0},
    };
    const ParamCase& c = caseOf(VEXA_c_jobSize);
    VEXA_CCtxParams p = zeroRecord();
    for (const ValueCase& v : cases) expectStored(p, c, v.value, v.stored, v.result);
}

// The field records the opposite of the request, while the result reports the request reduced to 0
// or 1: 9 stores 0 and returns 1. The repeated 0 checks that the field can be switched back.
TEST(RecordSetter, DictIDFlagStoresTheInverse) {
    const ValueCase cases[] = {{0, 1, 0}, {1, 0, 1}, {9, 0, 1}, {0, 1, 0}, {-5, 0, 1}};
    const ParamCase& c = caseOf(VEXA_c_dictIDFlag);
    VEXA_CCtxParams p = zeroRecord();
    for (const ValueCase& v : cases) expectStored(p, c, v.value, v.stored, v.result);
}

TEST(RecordSetter, LongDistanceSwitchIsStoredUnchecked) {
    // The query range says 0..1, yet VEXA_switch_off (2) must still be storable.
    const ValueCase cases[] = {{VEXA_switch_on, 1, 1}, {VEXA_switch_off, 2, 2}, {VEXA_switch_auto, 0, 0}, {7, 7, 7}};
    const ParamCase& c = caseOf(VEXA_c_enableLongDistanceMatching);
    VEXA_CCtxParams p = zeroRecord();
    for (const ValueCase& v : cases) expectStored(p, c, v.value, v.stored, v.result);
    // A negative request must not come back looking like an error code.
    EXPECT_FALSE(VEXA_isError(VEXA_CCtxParams_setParameter(&p, VEXA_c_enableLongDistanceMatching, -1)));
}

// All steps share one record, so the order of the rows decides the final fields checked after the
// loop. The block size ends at 0 because 64 is followed by 0, and the segment flag stays 1 because
// the 2 after it is refused.
TEST(RecordSetter, SpotValues) {
    struct Spot {
        int id;
        int value;
        size_t result;
    };
    const Spot cases[] = {
        {VEXA_c_windowLog, 9, VEXA_ERROR(parameterOutOfBound)},
        {VEXA_c_targetLength, 131073, VEXA_ERROR(parameterOutOfBound)},
        {VEXA_c_minMatch, 8, VEXA_ERROR(parameterOutOfBound)},
        {VEXA_c_nbWorkers, 1000, 256},
        {VEXA_c_overlapLog, 12, 9},
        {VEXA_c_experimentalParam1, 5, 1},
        {VEXA_c_experimentalParam6, 10, VEXA_ERROR(parameterOutOfBound)},
        {VEXA_c_experimentalParam6, 64, 64},
        {VEXA_c_experimentalParam6, 0, 0},
        {VEXA_c_experimentalParam7, -1, VEXA_ERROR(parameterOutOfBound)},
        {VEXA_c_experimentalParam7, 2147483647, 2147483647},
        {VEXA_c_prefixOwnSegment, 1, 1},
        {VEXA_c_prefixOwnSegment, 2, VEXA_ERROR(parameterOutOfBound)},
    };
    VEXA_CCtxParams p = zeroRecord();
    for (const Spot& s : cases) {
        SCOPED_TRACE(testing::Message() << s.id << " = " << s.value);
        EXPECT_EQ(VEXA_CCtxParams_setParameter(&p, P(s.id), s.value), s.result);
    }
    EXPECT_EQ(p.targetCBlockSize, 0u);
    EXPECT_EQ(p.srcSizeHint, 2147483647);
    EXPECT_EQ(p.prefixOwnSegment, 1);
}

TEST(RecordSetter, UnhandledIdentifiers) {
    VEXA_CCtxParams p = zeroRecord();
    VEXA_CCtxParams const before = p;
    EXPECT_EQ(VEXA_CCtxParams_setParameter(&p, VEXA_c_magicless, 1), VEXA_ERROR(parameterUnsupported));
    EXPECT_EQ(VEXA_CCtxParams_setParameter(&p, VEXA_c_magicless, 0), VEXA_ERROR(parameterUnsupported));
    for (int id : kUnknownIds) EXPECT_EQ(VEXA_CCtxParams_setParameter(&p, P(id), 1), VEXA_ERROR(parameterUnsupported));
    EXPECT_EQ(memcmp(&before, &p, sizeof p), 0);
    EXPECT_EQ(p.format, VEXA_format_magic);
}

// A context with only the fields the setter looks at: zeroed, then the
// requested record as creation leaves it.
class ContextSetter : public testing::Test {
protected:
    void SetUp() override {
        cctx_ = std::make_unique<VEXA_CCtx>();
        memset(cctx_.get(), 0, sizeof(VEXA_CCtx));
        cctx_->requestedParams.compressionLevel = 3;
        cctx_->requestedParams.fParams.contentSizeFlag = 1;
    }
    // A value every identifier's setter accepts.
    static int validValue(const ParamCase& c) { return c.lower == 0 ? 1 : c.lower; }

    std::unique_ptr<VEXA_CCtx> cctx_;
};

// Identifiers that may change while a frame is being written. 101, the window log, is left out on
// purpose of the check: the tests expect it to be refused at that point.
const int kMidFrameIds[] = {100, 102, 103, 104, 105, 106, 107};

bool midFrameId(int id) {
    for (int m : kMidFrameIds)
        if (m == id) return true;
    return false;
}

TEST_F(ContextSetter, IdleContextAcceptsThePublicIdentifiers) {
    for (const ParamCase& c : kParams) {
        SCOPED_TRACE(c.id);
        // The same request goes to a copy of the record first, and the context must then give the
        // same result and the same bytes. The context is not reset between identifiers, so
        // requests pile up and the copy has to be taken anew each time.
        VEXA_CCtxParams expected = cctx_->requestedParams;
        size_t const expectedResult = VEXA_CCtxParams_setParameter(&expected, P(c.id), validValue(c));
        size_t const result = VEXA_CCtx_setParameter(cctx_.get(), P(c.id), validValue(c));
        // These two have a range in the query, but the context setter does not offer them. The
        // record setter does accept the segment flag, so its result cannot serve as the reference
        // here.
        if (c.id == VEXA_c_magicless || c.id == VEXA_c_prefixOwnSegment) {
            EXPECT_EQ(result, VEXA_ERROR(parameterUnsupported));
            continue;
        }
        EXPECT_FALSE(VEXA_isError(result));
        EXPECT_EQ(result, expectedResult);
        EXPECT_EQ(memcmp(&expected, &cctx_->requestedParams, sizeof expected), 0);
    }
    // Requests between frames wait for the next frame: no mid-frame update.
    EXPECT_EQ(cctx_->cParamsUpdated, 0);
}

TEST_F(ContextSetter, IdleContextRefusesInternalAndUnknownIdentifiers) {
    VEXA_CCtxParams const before = cctx_->requestedParams;
    for (int id : {10, 1012, 0, 99, 9999}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), P(id), 1), VEXA_ERROR(parameterUnsupported));
    }
    EXPECT_EQ(memcmp(&before, &cctx_->requestedParams, sizeof before), 0);
    // The segment rule is still open to the record setter.
    VEXA_CCtxParams record = before;
    EXPECT_EQ(VEXA_CCtxParams_setParameter(&record, VEXA_c_prefixOwnSegment, 1), 1u);
}

TEST_F(ContextSetter, ValueRefusedOnIdleContextLeavesRecord) {
    VEXA_CCtxParams const before = cctx_->requestedParams;
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_windowLog, 9), VEXA_ERROR(parameterOutOfBound));
    EXPECT_EQ(memcmp(&before, &cctx_->requestedParams, sizeof before), 0);
}

TEST_F(ContextSetter, MidFrameOnlyLevelAndParametersAfterWindowLog) {
    for (VEXA_CStreamStage stage : {VEXA_cstage_load, VEXA_cstage_flush}) {
        SCOPED_TRACE(testing::Message() << "stage " << stage);
        for (const ParamCase& c : kParams) {
            SCOPED_TRACE(c.id);
            // A successful change leaves cParamsUpdated at 1, so without a new context the level's
            // change would spoil the check for 101 that follows it. The stage has to be set
            // afterwards, because SetUp zeroes it.
            SetUp();
            cctx_->streamStage = stage;
            VEXA_CCtxParams expected = cctx_->requestedParams;
            size_t const expectedResult = VEXA_CCtxParams_setParameter(&expected, P(c.id), validValue(c));
            VEXA_CCtxParams const before = cctx_->requestedParams;
            size_t const result = VEXA_CCtx_setParameter(cctx_.get(), P(c.id), validValue(c));
            if (midFrameId(c.id)) {
                EXPECT_EQ(result, expectedResult);
                EXPECT_EQ(memcmp(&expected, &cctx_->requestedParams, sizeof expected), 0);
                EXPECT_EQ(cctx_->cParamsUpdated, 1);
            } else {
                // The stage is judged before the identifier: even those that an idle context
                // answers with parameterUnsupported get stageWrong here.
                EXPECT_EQ(result, VEXA_ERROR(stageWrong));
                EXPECT_EQ(memcmp(&before, &cctx_->requestedParams, sizeof before), 0);
                EXPECT_EQ(cctx_->cParamsUpdated, 0);
            }
            EXPECT_EQ(cctx_->streamStage, stage);
        }
    }
}

TEST_F(ContextSetter, GetterReadsBackEachRequest) {
    for (const ParamCase& c : kParams) {
        SCOPED_TRACE(c.id);
        SetUp();
        // Starts at a value no row expects, so a failed getter that writes to its output is
        // noticed.
        int got = -7;
        if (c.id == VEXA_c_magicless || c.id == VEXA_c_prefixOwnSegment) {
            EXPECT_EQ(VEXA_CCtx_getParameter(cctx_.get(), P(c.id), &got), VEXA_ERROR(parameterUnsupported));
            EXPECT_EQ(got, -7);
            continue;
        }
        // A value unlike the reset one, so a getter reading the wrong field shows.
        int const value = c.id == VEXA_c_contentSizeFlag ? 0 : c.upper;
        // A fatal assertion ends the test at once, since the comparisons below mean nothing if the
        // set or the get has failed.
        ASSERT_FALSE(VEXA_isError(VEXA_CCtx_setParameter(cctx_.get(), P(c.id), value)));
        ASSERT_EQ(VEXA_CCtx_getParameter(cctx_.get(), P(c.id), &got), 0u);
        // The dictionary-identifier flag reads back as requested, not as stored.
        long long const expected = c.id == VEXA_c_dictIDFlag ? 1 - readField(cctx_->requestedParams, c)
                                                             : readField(cctx_->requestedParams, c);
        // Two separate checks: the getter must agree with the stored field, and it must return the
        // value that was requested. Both can hold because upper bounds are stored without being
        // changed.
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got, c.id == VEXA_c_dictIDFlag ? 1 : value);
    }
}

TEST_F(ContextSetter, GetterSpotValues) {
    int got = 0;
    // A negative level reads back as set, though the setter's result cannot carry it.
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_compressionLevel, -5), 0u);
    EXPECT_EQ(VEXA_CCtx_getParameter(cctx_.get(), VEXA_c_compressionLevel, &got), 0u);
    EXPECT_EQ(got, -5);
    // The zeroed field holds the negative form of the flag, so a context that was never asked
    // about it reads back 1.
    EXPECT_EQ(VEXA_CCtx_getParameter(cctx_.get(), VEXA_c_dictIDFlag, &got), 0u);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_dictIDFlag, 0), 0u);
    EXPECT_EQ(VEXA_CCtx_getParameter(cctx_.get(), VEXA_c_dictIDFlag, &got), 0u);
    EXPECT_EQ(got, 0);
    // What the setter made of a value, not the value given.
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_jobSize, 1), 524288u);
    EXPECT_EQ(VEXA_CCtx_getParameter(cctx_.get(), VEXA_c_jobSize, &got), 0u);
    EXPECT_EQ(got, 524288);
    // Readable mid-frame too: the request, whatever the running frame applies.
    cctx_->streamStage = VEXA_cstage_load;
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_hashLog, 18), 18u);
    EXPECT_EQ(VEXA_CCtx_getParameter(cctx_.get(), VEXA_c_hashLog, &got), 0u);
    EXPECT_EQ(got, 18);
    for (int id : {0, 99, 9999}) {
        SCOPED_TRACE(id);
        got = -7;
        EXPECT_EQ(VEXA_CCtx_getParameter(cctx_.get(), P(id), &got), VEXA_ERROR(parameterUnsupported));
        EXPECT_EQ(got, -7);
    }
}

// Runs one context through a sequence without resetting it, so the order counts: all refusals come
// before the first accepted change, while cParamsUpdated can still be seen to stay 0.
TEST_F(ContextSetter, MidFrameScenario) {
    cctx_->streamStage = VEXA_cstage_load;
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_windowLog, 20), VEXA_ERROR(stageWrong));
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_checksumFlag, 1), VEXA_ERROR(stageWrong));
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_nbWorkers, 2), VEXA_ERROR(stageWrong));
    EXPECT_EQ(cctx_->cParamsUpdated, 0);
    // A refused value changes nothing, so nothing is flagged for re-application.
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_hashLog, 99), VEXA_ERROR(parameterOutOfBound));
    EXPECT_EQ(cctx_->cParamsUpdated, 0);
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_compressionLevel, 7), 7u);
    EXPECT_EQ(cctx_->cParamsUpdated, 1);
    EXPECT_EQ(VEXA_CCtx_setParameter(cctx_.get(), VEXA_c_hashLog, 18), 18u);
    EXPECT_EQ(cctx_->requestedParams.compressionLevel, 7);
    EXPECT_EQ(cctx_->requestedParams.cParams.hashLog, 18u);
    // The final record holds just the two accepted changes; the refused window log of 20, checksum
    // flag and worker count have left their fields at zero.
    EXPECT_EQ(cctx_->requestedParams.cParams.windowLog, 0u);
    EXPECT_EQ(cctx_->requestedParams.fParams.checksumFlag, 0);
    EXPECT_EQ(cctx_->requestedParams.nbWorkers, 0);
}

}  // namespace
