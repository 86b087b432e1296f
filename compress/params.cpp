// Compression parameters: the ranges of every identifier, and the setters
// that write one field of a parameter record at a time.
#include <climits>

#include "compress/compress_internal.h"
#include "format/error.h"

namespace {

// One identifier's limits, both ends included. When known is false the two limits carry no
// meaning.
struct Range {
    bool known;
    int lower;
    int upper;
};

// The one place the ranges live: the bounds query, the in-bounds test, the
// clamp and the setters all read them from here.
Range parameterRange(VEXA_ParameterId param) {
    // Limits given as enumerators, as for the attach mode and the automatic switches, depend on
    // the order of their enum: a new enumerator is accepted only if it lies between the two named
    // here.
    switch (param) {
    case VEXA_c_compressionLevel: return {true, VEXA_CLEVEL_MIN, VEXA_CLEVEL_MAX};
    case VEXA_c_windowLog: return {true, VEXA_WINDOWLOG_MIN, VEXA_WINDOWLOG_MAX};
    case VEXA_c_hashLog: return {true, VEXA_HASHLOG_MIN, VEXA_HASHLOG_MAX};
    case VEXA_c_chainLog: return {true, VEXA_CHAINLOG_MIN, VEXA_CHAINLOG_MAX};
    case VEXA_c_searchLog: return {true, VEXA_SEARCHLOG_MIN, VEXA_SEARCHLOG_MAX};
    case VEXA_c_minMatch: return {true, VEXA_MINMATCH_MIN, VEXA_MINMATCH_MAX};
    case VEXA_c_targetLength: return {true, VEXA_TARGETLENGTH_MIN, VEXA_TARGETLENGTH_MAX};
    case VEXA_c_strategy: return {true, VEXA_STRATEGY_MIN, VEXA_STRATEGY_MAX};
    case VEXA_c_enableLongDistanceMatching: return {true, 0, 1};
    case VEXA_c_ldmHashLog: return {true, VEXA_LDM_HASHLOG_MIN, VEXA_LDM_HASHLOG_MAX};
    case VEXA_c_ldmMinMatch: return {true, VEXA_LDM_MINMATCH_MIN, VEXA_LDM_MINMATCH_MAX};
    case VEXA_c_ldmBucketSizeLog: return {true, VEXA_LDM_BUCKETSIZELOG_MIN, VEXA_LDM_BUCKETSIZELOG_MAX};
    case VEXA_c_ldmHashRateLog: return {true, VEXA_LDM_HASHRATELOG_MIN, VEXA_LDM_HASHRATELOG_MAX};
    case VEXA_c_contentSizeFlag:
    case VEXA_c_checksumFlag:
    case VEXA_c_dictIDFlag: return {true, 0, 1};
    case VEXA_c_nbWorkers: return {true, 0, VEXA_NBWORKERS_MAX};
    case VEXA_c_jobSize: return {true, 0, VEXA_JOBSIZE_MAX};
    case VEXA_c_overlapLog: return {true, 0, VEXA_OVERLAPLOG_MAX};
    case VEXA_c_experimentalParam1: return {true, 0, 1};
    case VEXA_c_forceWindow: return {true, 0, 1};
    case VEXA_c_dictAttachMode: return {true, VEXA_attach_byCutoff, VEXA_attach_reload};
    case VEXA_c_experimentalParam5: return {true, 0, 2};
    case VEXA_c_experimentalParam6: return {true, VEXA_TARGETCBLOCKSIZE_MIN, VEXA_TARGETCBLOCKSIZE_MAX};
    case VEXA_c_experimentalParam7: return {true, 0, VEXA_SRCSIZEHINT_MAX};
    case VEXA_c_experimentalParam8:
    case VEXA_c_stableInput:
    case VEXA_c_stableOutput:
    case VEXA_c_sequenceDelimiters:
    case VEXA_c_validateSequences: return {true, 0, 1};
    case VEXA_c_blockSplitter:
    case VEXA_c_experimentalParam14: return {true, VEXA_switch_auto, VEXA_switch_off};
    case VEXA_c_prefixOwnSegment: return {true, 0, 1};
    case VEXA_c_magicless: return {true, 0, 1};
    }
    return {false, 0, 0};
}

// known is tested first: an unknown identifier has the limits 0 and 0, which would otherwise let
// the value 0 through.
bool inRange(const Range& r, int value) { return r.known && value >= r.lower && value <= r.upper; }

// Does not look at known, so the caller must rule out an unknown identifier first; its limits
// would turn every value into 0.
int clampTo(const Range& r, int value) { return value < r.lower ? r.lower : value > r.upper ? r.upper : value; }

// Rule "range": every value must lie in the range.
#define VEXA_REQUIRE_IN_RANGE(param, value) \
    VEXA_RETURN_ERROR_IF(!VEXA_isParameterInBounds(param, value), parameterOutOfBound)
// Rule "0 or range": 0 hands the choice back to the level or the engine.
#define VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value) \
    VEXA_RETURN_ERROR_IF((value) != 0 && !VEXA_isParameterInBounds(param, value), parameterOutOfBound)

// value is a local copy, so the caller's variable is untouched. The error result is dropped: an
// identifier VEXA_clampParameter refuses would come back unclamped, so this suits only identifiers
// known to have a range.
int clampKnown(VEXA_ParameterId param, int value) {
    VEXA_clampParameter(param, &value);
    return value;
}

}  // namespace

// An unknown identifier yields an error code in bounds.error and limits of 0, so error has to be
// read first. Having bounds does not make an identifier settable: the format switch gets 0 to 1
// here and is refused by the setters.
VEXA_ParameterBounds VEXA_getParameterBounds(VEXA_ParameterId param) {
    Range const r = parameterRange(param);
    VEXA_ParameterBounds bounds;
    bounds.error = r.known ? 0 : VEXA_ERROR(parameterUnsupported);
    bounds.lowerBound = r.lower;
    bounds.upperBound = r.upper;
    return bounds;
}

// Gives 0 for an unknown identifier as well as for a value outside the range, so the two macros
// below report both as parameterOutOfBound.
int VEXA_isParameterInBounds(VEXA_ParameterId param, int value) { return inRange(parameterRange(param), value); }

size_t VEXA_clampParameter(VEXA_ParameterId param, int* value) {
    // The format switch has a range for the bounds query only; nothing may set it.
    if (param == VEXA_c_magicless) return VEXA_ERROR(parameterUnsupported);
    Range const r = parameterRange(param);
    if (!r.known) return VEXA_ERROR(parameterUnsupported);
    *value = clampTo(r, *value);
    return 0;
}

// Stores one value in the record and returns what was stored, or an error code. The treatment of a
// bad value depends on the identifier: many fields refuse it and keep their old content, the level
// and the worker settings clamp it, and several flags take any non-zero value as 1. Fields are not
// checked against each other.
size_t VEXA_CCtxParams_setParameter(VEXA_CCtxParams* params, VEXA_ParameterId param, int value) {
    switch (param) {
    case VEXA_c_compressionLevel: {
        // Clamping comes first, then 0 is replaced, so the record holds the default level itself
        // and reading it back gives that level rather than 0. A level above VEXA_CLEVEL_MAX is
        // stored as the maximum without an error.
        int level = clampKnown(param, value);
        if (level == 0) level = VEXA_CLEVEL_DEFAULT;
        params->compressionLevel = level;
        // A size-typed result cannot carry a negative level.
        return level >= 0 ? (size_t)level : 0;
    }
    case VEXA_c_windowLog:
        // The check returns before the assignment, so a refused value leaves the old windowLog in
        // place. An accepted 0 is stored as 0, and the result 0 then means success.
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->cParams.windowLog = (u32)value;
        return params->cParams.windowLog;
    case VEXA_c_hashLog:
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->cParams.hashLog = (u32)value;
        return params->cParams.hashLog;
    case VEXA_c_chainLog:
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->cParams.chainLog = (u32)value;
        return params->cParams.chainLog;
    case VEXA_c_searchLog:
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->cParams.searchLog = (u32)value;
        return params->cParams.searchLog;
    case VEXA_c_minMatch:
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->cParams.minMatch = (u32)value;
        return params->cParams.minMatch;
    case VEXA_c_targetLength:
        // Unlike the fields around it, this one gives 0 no special pass: it is accepted only if
        // the range itself contains it. The same holds for hashRateLog below.
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->cParams.targetLength = (u32)value;
        return params->cParams.targetLength;
    case VEXA_c_strategy:
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->cParams.strategy = (u32)value;
        return params->cParams.strategy;

    case VEXA_c_enableLongDistanceMatching:
        // Only VEXA_switch_on turns matching on, so any other value is harmless.
        params->ldmParams.enable = (u32)value;
        return params->ldmParams.enable;
    case VEXA_c_ldmHashLog:
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->ldmParams.hashLog = (u32)value;
        return params->ldmParams.hashLog;
    case VEXA_c_ldmMinMatch:
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->ldmParams.minMatch = (u32)value;
        return params->ldmParams.minMatch;
    case VEXA_c_ldmBucketSizeLog:
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->ldmParams.bucketSizeLog = (u32)value;
        return params->ldmParams.bucketSizeLog;
    case VEXA_c_ldmHashRateLog:
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->ldmParams.hashRateLog = (u32)value;
        return params->ldmParams.hashRateLog;

    case VEXA_c_contentSizeFlag:
        // Any non-zero value counts as 1, so -1 and 7 both switch the flag on and return 1. None
        // of the three frame flags refuses a value.
        params->fParams.contentSizeFlag = value != 0;
        return (size_t)params->fParams.contentSizeFlag;
    case VEXA_c_checksumFlag:
        params->fParams.checksumFlag = value != 0;
        return (size_t)params->fParams.checksumFlag;
    case VEXA_c_dictIDFlag:
        // The record keeps the inverse so that a zeroed record writes the identifier.
        params->fParams.noDictIDFlag = value == 0;
        return (size_t)!params->fParams.noDictIDFlag;

    case VEXA_c_nbWorkers:
        // An out-of-range count is pulled to the nearest limit instead of being refused: a
        // negative number becomes 0. The result tells the caller what was really stored.
        params->nbWorkers = clampKnown(param, value);
        return (size_t)params->nbWorkers;
    case VEXA_c_jobSize: {
        // Tiny jobs cost more in set-up than they gain; 0 stays automatic.
        int size = value;
        // The raise has to happen here because the range starts at 0, and the clamp alone would
        // let a tiny size through. A negative size is raised to the minimum too, so the clamp only
        // has the upper limit left to enforce.
        if (size != 0 && size < VEXA_JOBSIZE_MIN) size = VEXA_JOBSIZE_MIN;
        params->jobSize = (size_t)clampKnown(param, size);
        return params->jobSize;
    }
    case VEXA_c_overlapLog:
        params->overlapLog = clampKnown(param, value);
        return (size_t)params->overlapLog;
    case VEXA_c_experimentalParam1:
        // A clamped flag differs from the normalised ones for negative input: -1 is stored as 0
        // here, but as 1 by the checksum flag.
        params->rsyncable = clampKnown(param, value);
        return (size_t)params->rsyncable;

    case VEXA_c_forceWindow:
        params->forceWindow = value != 0;
        return (size_t)params->forceWindow;
    case VEXA_c_dictAttachMode:
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->dictAttachMode = (VEXA_DictAttachMode)value;
        return (size_t)params->dictAttachMode;
    case VEXA_c_experimentalParam5:
        // Refused rather than clamped: 3 would otherwise turn into 2, the mode in which
        // VEXA_OptPrices charges a flat 8 bits (2048 / 256) per literal.
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->literalCompressionMode = value;
        return (size_t)params->literalCompressionMode;
    case VEXA_c_experimentalParam6:
        // 0 passes whatever the minimum is. Any other stored number is the estimated size past
        // which VEXA_compressInSubBlocks tries to close a sub-block.
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->targetCBlockSize = (size_t)value;
        return params->targetCBlockSize;
    case VEXA_c_experimentalParam7:
        VEXA_REQUIRE_ZERO_OR_IN_RANGE(param, value);
        params->srcSizeHint = value;
        return (size_t)params->srcSizeHint;
    case VEXA_c_experimentalParam8:
        params->dedicatedDictSearch = value != 0;
        return (size_t)params->dedicatedDictSearch;
    case VEXA_c_stableInput:
        // Only 0 and 1 pass for this and the next three flags: 2 is an error here, while
        // forceWindow would store it as 1.
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->stableInput = value;
        return (size_t)params->stableInput;
    case VEXA_c_stableOutput:
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->stableOutput = value;
        return (size_t)params->stableOutput;
    case VEXA_c_sequenceDelimiters:
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->sequenceDelimiters = value;
        return (size_t)params->sequenceDelimiters;
    case VEXA_c_validateSequences:
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->validateSequences = value;
        return (size_t)params->validateSequences;
    case VEXA_c_blockSplitter:
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->useBlockSplitter = (VEXA_AutoSwitch)value;
        return (size_t)params->useBlockSplitter;
    case VEXA_c_experimentalParam14:
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->useRowMatchFinder = (VEXA_AutoSwitch)value;
        return (size_t)params->useRowMatchFinder;
    case VEXA_c_prefixOwnSegment:
        // Reachable through a parameter record only: settableOnContext leaves this identifier out,
        // so VEXA_CCtx_setParameter refuses it.
        VEXA_REQUIRE_IN_RANGE(param, value);
        params->prefixOwnSegment = value != 0;
        return (size_t)params->prefixOwnSegment;

    case VEXA_c_magicless:
        // Every frame of this system begins with the magic number.
        return VEXA_ERROR(parameterUnsupported);
    }
    return VEXA_ERROR(parameterUnsupported);
}

namespace {

// The level and the compression parameters after windowLog: the only
// requests a frame in progress can take, since none of them changes how
// much history a decoder must keep.
bool updatableMidFrame(VEXA_ParameterId param) {
    // Each identifier listed here must also be in settableOnContext, because
    // VEXA_CCtx_setParameter asks only this function once the init stage is over.
    switch (param) {
    case VEXA_c_compressionLevel:
    case VEXA_c_hashLog:
    case VEXA_c_chainLog:
    case VEXA_c_searchLog:
    case VEXA_c_minMatch:
    case VEXA_c_targetLength:
    case VEXA_c_strategy: return true;
    default: return false;
    }
}

// What a caller may set on a context; the format switch and the segment
// rule of worker jobs stay internal.
bool settableOnContext(VEXA_ParameterId param) {
    // An allow list shared by the setter and the getter. A new identifier needs a case here, in
    // VEXA_CCtxParams_setParameter and in requestedValue, and one in parameterRange if its value
    // is checked or clamped.
    switch (param) {
    case VEXA_c_compressionLevel:
    case VEXA_c_windowLog:
    case VEXA_c_hashLog:
    case VEXA_c_chainLog:
    case VEXA_c_searchLog:
    case VEXA_c_minMatch:
    case VEXA_c_targetLength:
    case VEXA_c_strategy:
    case VEXA_c_enableLongDistanceMatching:
    case VEXA_c_ldmHashLog:
    case VEXA_c_ldmMinMatch:
    case VEXA_c_ldmBucketSizeLog:
    case VEXA_c_ldmHashRateLog:
    case VEXA_c_contentSizeFlag:
    case VEXA_c_checksumFlag:
    case VEXA_c_dictIDFlag:
    case VEXA_c_nbWorkers:
    case VEXA_c_jobSize:
    case VEXA_c_overlapLog:
    case VEXA_c_experimentalParam1:
    case VEXA_c_forceWindow:
    case VEXA_c_dictAttachMode:
    case VEXA_c_experimentalParam5:
    case VEXA_c_experimentalParam6:
    case VEXA_c_experimentalParam7:
    case VEXA_c_experimentalParam8:
    case VEXA_c_stableInput:
    case VEXA_c_stableOutput:
    case VEXA_c_sequenceDelimiters:
    case VEXA_c_validateSequences:
    case VEXA_c_blockSplitter:
    case VEXA_c_experimentalParam14: return true;
    default: return false;
    }
}

}  // namespace

size_t VEXA_CCtx_setParameter(VEXA_CCtx* cctx, VEXA_ParameterId param, int value) {
    // The stage decides which list applies. Outside the init stage an identifier that is not
    // updatable gives stageWrong, even an unknown one; in the init stage one that is not settable
    // gives parameterUnsupported.
    if (cctx->streamStage != VEXA_cstage_init) {
        VEXA_RETURN_ERROR_IF(!updatableMidFrame(param), stageWrong);
        // Only requestedParams changes here; the flag set below records that the frame in progress
        // has yet to take the new values.
        size_t const result = VEXA_CCtxParams_setParameter(&cctx->requestedParams, param, value);
        // A refused value changed nothing, so there is nothing to re-apply.
        if (!VEXA_isError(result)) cctx->cParamsUpdated = 1;
        return result;
    }
    VEXA_RETURN_ERROR_IF(!settableOnContext(param), parameterUnsupported);
    return VEXA_CCtxParams_setParameter(&cctx->requestedParams, param, value);
}

namespace {

// The field of a record an identifier names, as the caller set it: the
// dictionary-identifier flag reads back as requested, not as the stored
// inverse.
int requestedValue(const VEXA_CCtxParams& p, VEXA_ParameterId param) {
    // Every identifier settableOnContext accepts has a case here, so the getter does not reach the
    // default. The two lists must stay in step, since a missing case would read as 0 without an
    // error.
    switch (param) {
    // A negative level survives here, whereas the setter's result showed it as 0.
    case VEXA_c_compressionLevel: return p.compressionLevel;
    case VEXA_c_windowLog: return (int)p.cParams.windowLog;
    case VEXA_c_hashLog: return (int)p.cParams.hashLog;
    case VEXA_c_chainLog: return (int)p.cParams.chainLog;
    case VEXA_c_searchLog: return (int)p.cParams.searchLog;
    case VEXA_c_minMatch: return (int)p.cParams.minMatch;
    case VEXA_c_targetLength: return (int)p.cParams.targetLength;
    case VEXA_c_strategy: return (int)p.cParams.strategy;
    case VEXA_c_enableLongDistanceMatching: return (int)p.ldmParams.enable;
    case VEXA_c_ldmHashLog: return (int)p.ldmParams.hashLog;
    case VEXA_c_ldmMinMatch: return (int)p.ldmParams.minMatch;
    case VEXA_c_ldmBucketSizeLog: return (int)p.ldmParams.bucketSizeLog;
    case VEXA_c_ldmHashRateLog: return (int)p.ldmParams.hashRateLog;
    case VEXA_c_contentSizeFlag: return p.fParams.contentSizeFlag;
    case VEXA_c_checksumFlag: return p.fParams.checksumFlag;
    case VEXA_c_dictIDFlag: return !p.fParams.noDictIDFlag;
    case VEXA_c_nbWorkers: return p.nbWorkers;
    case VEXA_c_jobSize: return (int)p.jobSize;
    case VEXA_c_overlapLog: return p.overlapLog;
    case VEXA_c_experimentalParam1: return p.rsyncable;
    case VEXA_c_forceWindow: return p.forceWindow;
    case VEXA_c_dictAttachMode: return (int)p.dictAttachMode;
    case VEXA_c_experimentalParam5: return p.literalCompressionMode;
    case VEXA_c_experimentalParam6: return (int)p.targetCBlockSize;
    case VEXA_c_experimentalParam7: return p.srcSizeHint;
    case VEXA_c_experimentalParam8: return p.dedicatedDictSearch;
    case VEXA_c_stableInput: return p.stableInput;
    case VEXA_c_stableOutput: return p.stableOutput;
    case VEXA_c_sequenceDelimiters: return p.sequenceDelimiters;
    case VEXA_c_validateSequences: return p.validateSequences;
    case VEXA_c_blockSplitter: return (int)p.useBlockSplitter;
    case VEXA_c_experimentalParam14: return (int)p.useRowMatchFinder;
    default: return 0;
    }
}

}  // namespace

// Reads the request, not the parameters applied to a running frame, so a windowLog of 0 left for
// the level to decide comes back as 0. The stage does not matter, and on an error *value is not
// written.
size_t VEXA_CCtx_getParameter(const VEXA_CCtx* cctx, VEXA_ParameterId param, int* value) {
    // Exactly what a caller may set can be read back.
    VEXA_RETURN_ERROR_IF(!settableOnContext(param), parameterUnsupported);
    *value = requestedValue(cctx->requestedParams, param);
    return 0;
}
