/*
 * Finds distant repeats by fingerprinting only the positions a rolling hash selects, which keeps
 * the table small against the window. Input is taken in chunks: each one first has its indices and
 * window limits brought up to date, then its split points are hashed, looked up in buckets and
 * turned into raw sequences. Tables, window and scratch arrays live in the matcher state and carry
 * over from chunk to chunk, while the rolling hash starts anew in each. Parameters must be filled
 * and tables reserved before anything is indexed, since masks and bucket positions derive from
 * them.
 */
#include "compress/optimal/ldm.h"

#include <array>
#include <cstring>

#include "compress/match_utils.h"
#include "format/xxhash.h"

namespace {

// Only which positions get indexed depends on these values, never the
// format of anything written: a fixed, well-mixed table with the first and
// last rows pinned serves.
constexpr u64 splitmix64(u64 x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// Runs at compile time; the loop fills all 256 rows and the assignments after it then replace rows
// 0 to 5 and 255.
constexpr std::array<u64, 256> makeGearTable() {
    std::array<u64, 256> t{};
    for (u64 i = 0; i < 256; i++) t[i] = splitmix64(0x6765617231ULL + i * 0x100000001B3ULL);
    t[0] = 0xf5b8f72c5f77775cULL;
    t[1] = 0x84935f266b7ac412ULL;
    t[2] = 0xb647ada9ca730cccULL;
    t[3] = 0xb065bb4b114fb1deULL;
    t[4] = 0x34584e7e8c3a9fd0ULL;
    t[5] = 0x4e97e17c6ae26b05ULL;
    t[255] = 0x2b4da14f2613d8f4ULL;
    return t;
}

constexpr std::array<u64, 256> kGear = makeGearTable();

// Indices are 32 bits wide, so rebasing starts 512 MiB short of the wrap, far more than one chunk
// can add.
constexpr u32 kWindowCorrectionThreshold = 0xE0000000u;
// Rebased window limits never fall below this, so an entry offset of 0 always reads as empty.
constexpr u32 kWindowStartIndex = 2;

// Each bucket is a ring: the cursor names the slot to write next and wraps by mask, so a full
// bucket loses its oldest entry. With bucketSizeLog 3, slot 7 is followed by slot 0.
VEXA_FORCE_INLINE void insertEntry(VEXA_LdmMatcherState* ldm, u32 hash, VEXA_LdmBucketEntry entry, u32 bucketSizeLog) {
    u32 const slot = ldm->bucketCursors[hash];
    ldm->bucketTable[((size_t)hash << bucketSizeLog) + slot] = entry;
    ldm->bucketCursors[hash] = (byte)((slot + 1) & ((1u << bucketSizeLog) - 1));
}

// Stopping at pAnchor keeps a match from claiming bytes an earlier sequence already covers;
// stopping at pMatchBase keeps the reads inside the candidate's segment.
VEXA_FORCE_INLINE size_t countBackwards(const byte* pIn, const byte* pAnchor, const byte* pMatch,
                                        const byte* pMatchBase) {
    size_t n = 0;
    while (pIn > pAnchor && pMatch > pMatchBase && pIn[-1] == pMatch[-1]) {
        pIn--;
        pMatch--;
        n++;
    }
    return n;
}

// Rebases the matcher so that chunkStart gets index max(maxDist, 1) + 2.
void correctOverflow(VEXA_LdmMatcherState* ldm, const VEXA_LdmParams* params, const byte* chunkStart, u32 maxDist) {
    VEXA_Window* const w = &ldm->window;
    u32 const curr = (u32)(chunkStart - w->base);
    u32 const newCurr = VEXA_MAX(maxDist, 1u) + kWindowStartIndex;
    // With maxDist 134217728, chunkStart lands on index 134217730. Both bases move up by the same
    // correction, so differences between indices, and thus match offsets, are unchanged.
    u32 const correction = curr - newCurr;
    w->base += correction;
    w->dictBase += correction;
    w->lowLimit = w->lowLimit < correction + kWindowStartIndex ? kWindowStartIndex : w->lowLimit - correction;
    w->dictLimit = w->dictLimit < correction + kWindowStartIndex ? kWindowStartIndex : w->dictLimit - correction;
    w->nbOverflowCorrections++;
    size_t const nbEntries = (size_t)1 << params->hashLog;
    for (size_t i = 0; i < nbEntries; i++) {
        u32 const o = ldm->bucketTable[i].offset;
        // Entries older than the correction become 0 and so count as empty; a plain subtraction
        // would wrap them into huge indices that pass the lowestIndex test.
        ldm->bucketTable[i].offset = o < correction ? 0 : o - correction;
    }
    // The dictionary end was an index in the old numbering and means nothing after the shift.
    ldm->loadedDictEnd = 0;
}

// One chunk [istart, iend): returns the error of a full store, or 0 with
// *trailing set to the bytes after the chunk's last sequence.
size_t generateSequences(VEXA_LdmMatcherState* ldm, VEXA_RawSequenceStore* store, const VEXA_LdmParams* params,
                         const byte* istart, size_t chunkSize, size_t* trailing) {
    u32 const minMatch = params->minMatch;
    u32 const bucketSizeLog = params->bucketSizeLog;
    u32 const entsPerBucket = 1u << bucketSizeLog;
    // The hash picks a bucket, not an entry: hashLog 20 with bucketSizeLog 3 leaves 17 bits, for
    // 131072 buckets of 8 entries.
    u32 const hashMask = (1u << (params->hashLog - bucketSizeLog)) - 1;
    const VEXA_Window* const w = &ldm->window;
    const byte* const base = w->base;
    const byte* const dictBase = w->dictBase;
    bool const extDict = w->lowLimit < w->dictLimit;
    u32 const dictLimit = w->dictLimit;
    // Candidates at or below this index are rejected, which covers both empty slots and entries
    // that have left the window.
    u32 const lowestIndex = extDict ? w->lowLimit : dictLimit;
    const byte* const dictStart = extDict ? dictBase + w->lowLimit : nullptr;
    const byte* const dictEnd = extDict ? dictBase + dictLimit : nullptr;
    const byte* const prefixStart = base + dictLimit;
    const byte* const iend = istart + chunkSize;
    const byte* anchor = istart;

    *trailing = chunkSize;
    if (chunkSize < minMatch || chunkSize < 8) return 0;
    const byte* const ilimit = iend - 8;
    // A split point marks the end of the minMatch bytes to be fingerprinted, so starting here
    // keeps the start of those bytes inside the chunk.
    const byte* ip = istart + minMatch;
    if (ip >= ilimit) return 0;

    VEXA_LdmGearState gear = VEXA_ldm_gearInit(params);
    u64* const splits = ldm->splitScratch;
    VEXA_LdmSplitCandidate* const candidates = ldm->candidateScratch;

    while (ip < ilimit) {
        u32 numSplits = 0;
        size_t const hashed = VEXA_ldm_gearSplitPoints(&gear, ip, (size_t)(ilimit - ip), splits, &numSplits);
        // The batch is hashed in a pass of its own so that the prefetched buckets have time to
        // arrive before the second pass reads them.
        for (u32 n = 0; n < numSplits; n++) {
            const byte* const split = ip + splits[n] - minMatch;
            u64 const x = XXH64(split, minMatch);
            u32 const hash = (u32)x & hashMask;
            candidates[n].split = split;
            candidates[n].hash = hash;
            // The low bits of the hash choose the bucket and the high 32 are stored, so most false
            // candidates are dropped without touching their bytes.
            candidates[n].checksum = (u32)(x >> 32);
            candidates[n].bucket = ldm->bucketTable + ((size_t)hash << bucketSizeLog);
            VEXA_PREFETCH_L1(candidates[n].bucket);
        }

        bool skipped = false;
        for (u32 n = 0; n < numSplits; n++) {
            const byte* const split = candidates[n].split;
            u32 const checksum = candidates[n].checksum;
            VEXA_LdmBucketEntry const newEntry = {(u32)(split - base), checksum};
            // An earlier match already covers this position, so it is indexed for later lookups
            // but not searched.
            if (split < anchor) {
                insertEntry(ldm, candidates[n].hash, newEntry, bucketSizeLog);
                continue;
            }

            const VEXA_LdmBucketEntry* best = nullptr;
            size_t bestForward = 0, bestBackward = 0, bestTotal = 0;
            const VEXA_LdmBucketEntry* const bucket = candidates[n].bucket;
            for (u32 e = 0; e < entsPerBucket; e++) {
                const VEXA_LdmBucketEntry* const cur = bucket + e;
                if (cur->checksum != checksum || cur->offset <= lowestIndex) continue;
                size_t forward, backward;
                // Below dictLimit the candidate's bytes are addressed from dictBase, and the
                // forward count may run on from the older segment's end into the prefix.
                if (extDict && cur->offset < dictLimit) {
                    const byte* const match = dictBase + cur->offset;
                    forward = VEXA_countMatch2Segments(split, match, iend, dictEnd, prefixStart);
                    if (forward < minMatch) continue;
                    backward = countBackwards(split, anchor, match, dictStart);
                } else {
                    const byte* const match = base + cur->offset;
                    forward = VEXA_countMatch(split, match, iend);
                    if (forward < minMatch) continue;
                    backward = countBackwards(split, anchor, match, prefixStart);
                    // A match that reaches the prefix start goes on in the older segment.
                    if (extDict && match - backward == prefixStart)
                        backward += countBackwards(split - backward, anchor, dictEnd, dictStart);
                }
                // Forward and backward lengths count together, and the strict comparison leaves
                // ties to the lower slot.
                if (forward + backward > bestTotal) {
                    best = cur;
                    bestForward = forward;
                    bestBackward = backward;
                    bestTotal = forward + backward;
                }
            }

            if (best == nullptr) {
                insertEntry(ldm, candidates[n].hash, newEntry, bucketSizeLog);
                continue;
            }
            if (store->size == store->capacity) return VEXA_ERROR(dstSizeTooSmall);
            VEXA_RawSequence* const seq = store->seq + store->size++;
            // Extending backwards moves both ends equally, so the distance between the two indices
            // holds for the whole match. With anchor 1000, split 1100, 20 bytes back and 80
            // forward, litLength is 80, matchLength 100 and the next anchor 1180.
            seq->offset = newEntry.offset - best->offset;
            seq->litLength = (u32)(split - bestBackward - anchor);
            seq->matchLength = (u32)bestTotal;
            // After the search, so the entry just matched is not overwritten first.
            insertEntry(ldm, candidates[n].hash, newEntry, bucketSizeLog);
            anchor = split + bestForward;
            // A match past the hashed bytes makes the rest of the batch
            // moot; hashing resumes at its end.
            if (anchor > ip + hashed) {
                ip = anchor;
                skipped = true;
                break;
            }
        }
        if (!skipped) ip += hashed;
    }
    *trailing = (size_t)(iend - anchor);
    return 0;
}

}  // namespace

// A plain array cannot be initialised from a std::array, so the macros spell out its elements,
// four groups of 64.
const u64 VEXA_ldmGearTable[256] = {
#define VEXA_G8(i) kGear[i], kGear[i + 1], kGear[i + 2], kGear[i + 3], kGear[i + 4], kGear[i + 5], kGear[i + 6], kGear[i + 7]
#define VEXA_G64(i) VEXA_G8(i), VEXA_G8(i + 8), VEXA_G8(i + 16), VEXA_G8(i + 24), VEXA_G8(i + 32), VEXA_G8(i + 40), \
                    VEXA_G8(i + 48), VEXA_G8(i + 56)
    VEXA_G64(0), VEXA_G64(64), VEXA_G64(128), VEXA_G64(192)
#undef VEXA_G64
#undef VEXA_G8
};

// Bit b of the rolling value depends on the last b + 1 bytes only, so the mask sits as high as
// minMatch allows: minMatch 32 and rate 7 test bits 25 to 31. About one position in 2^hashRateLog
// then qualifies; a rate of 0 gives an empty mask, and every position is a split point.
VEXA_LdmGearState VEXA_ldm_gearInit(const VEXA_LdmParams* params) {
    u32 const maxBits = VEXA_MIN(params->minMatch, 64u);
    u32 const rateLog = params->hashRateLog;
    u64 mask = rateLog >= 64 ? ~0ULL : (1ULL << rateLog) - 1;
    if (rateLog > 0 && rateLog <= maxBits) mask <<= maxBits - rateLog;
    return VEXA_LdmGearState{0xFFFFFFFFULL, mask};
}

// *numSplits must be below VEXA_LDM_BATCH_SIZE on entry, as the limit is tested only after a
// store. The rolling value is saved on both exits, so a caller that resumes at the returned offset
// gets the same split points as one uninterrupted run.
size_t VEXA_ldm_gearSplitPoints(VEXA_LdmGearState* state, const byte* data, size_t size,
                                u64 splits[VEXA_LDM_BATCH_SIZE], u32* numSplits) {
    u64 rolling = state->rolling;
    u64 const mask = state->stopMask;
    u32 n = *numSplits;
    for (size_t i = 0; i < size; i++) {
        rolling = (rolling << 1) + kGear[data[i]];
        if (VEXA_UNLIKELY((rolling & mask) == 0)) {
            // Offsets point just past the byte that triggered the split, hence the + 1.
            splits[n++] = i + 1;
            if (n == VEXA_LDM_BATCH_SIZE) {
                *numSplits = n;
                state->rolling = rolling;
                return i + 1;
            }
        }
    }
    *numSplits = n;
    state->rolling = rolling;
    return size;
}

void VEXA_ldm_insertContent(VEXA_LdmMatcherState* ldm, const byte* ip, const byte* iend,
                            const VEXA_LdmParams* params) {
    u32 const minMatch = params->minMatch;
    u32 const hashMask = (1u << (params->hashLog - params->bucketSizeLog)) - 1;
    const byte* const base = ldm->window.base;
    VEXA_LdmGearState gear = VEXA_ldm_gearInit(params);
    const byte* p = ip;
    while (p < iend) {
        u32 numSplits = 0;
        size_t const n = VEXA_ldm_gearSplitPoints(&gear, p, (size_t)(iend - p), ldm->splitScratch, &numSplits);
        for (u32 s = 0; s < numSplits; s++) {
            const byte* const end = p + ldm->splitScratch[s];
            // The fingerprint would begin before ip, outside the content handed in.
            if (end < ip + minMatch) continue;
            const byte* const start = end - minMatch;
            u64 const x = XXH64(start, minMatch);
            VEXA_LdmBucketEntry const entry = {(u32)(start - base), (u32)(x >> 32)};
            insertEntry(ldm, (u32)x & hashMask, entry, params->bucketSizeLog);
        }
        p += n;
    }
}

size_t VEXA_ldm_findSequences(VEXA_LdmMatcherState* ldm, VEXA_RawSequenceStore* store, const VEXA_LdmParams* params,
                              const void* src, size_t srcSize) {
    u32 const maxDist = 1u << params->windowLog;
    const byte* const istart = (const byte*)src;
    size_t const nbChunks = srcSize / VEXA_LDM_CHUNK_SIZE + (srcSize % VEXA_LDM_CHUNK_SIZE != 0);
    size_t leftover = 0;
    VEXA_Window* const w = &ldm->window;
    // A store that is full at a chunk boundary ends the loop without an error; the remaining
    // chunks are then neither matched nor indexed.
    for (size_t k = 0; k < nbChunks && store->size < store->capacity; k++) {
        const byte* const chunkStart = istart + k * VEXA_LDM_CHUNK_SIZE;
        size_t const remaining = srcSize - k * VEXA_LDM_CHUNK_SIZE;
        size_t const chunkSize = remaining < VEXA_LDM_CHUNK_SIZE ? remaining : VEXA_LDM_CHUNK_SIZE;
        const byte* const chunkEnd = chunkStart + chunkSize;
        size_t const prevSize = store->size;

        // Must come before the limits are computed, since rebasing changes base and every index
        // derived from it.
        if ((u32)(chunkEnd - w->base) > kWindowCorrectionThreshold) correctOverflow(ldm, params, chunkStart, maxDist);
        // Judged at the chunk's end, so every offset found in it stays valid there.
        u32 const end = (u32)(chunkEnd - w->base);
        // A loaded dictionary stays reachable until the chunk's end passes maxDist beyond it; from
        // then on the plain distance limit applies. With maxDist 1048576 and end 3000000, lowLimit
        // rises to at least 1951424, and lifting dictLimit to it empties an older segment that has
        // slid out.
        if (end > maxDist + ldm->loadedDictEnd) {
            w->lowLimit = VEXA_MAX(w->lowLimit, end - maxDist);
            w->dictLimit = VEXA_MAX(w->dictLimit, w->lowLimit);
            ldm->loadedDictEnd = 0;
        }

        size_t trailing;
        size_t const r = generateSequences(ldm, store, params, chunkStart, chunkSize, &trailing);
        if (VEXA_isError(r)) return r;
        if (store->size > prevSize) {
            // Literals after a chunk's last sequence belong to the next sequence found, however
            // many chunks later. If 300 bytes trail, a full chunk finds nothing and the next
            // sequence has 50 literals of its own, its litLength becomes 50 + 1048576 + 300 =
            // 1048926. What is left after the last chunk is not recorded in the store.
            store->seq[prevSize].litLength += (u32)leftover;
            leftover = trailing;
        } else {
            leftover += chunkSize;
        }
    }
    return 0;
}

size_t VEXA_ldm_reserveTables(VEXA_LdmMatcherState* ldm, VEXA_LdmTableSizes* sizes, const VEXA_LdmParams* params,
                              VEXA_Allocator alloc) {
    u32 const tableLog = params->hashLog;
    u32 const bucketLog = params->hashLog - params->bucketSizeLog;
    // Both sizes are judged by what the arrays were made for, never by the
    // parameters about to replace them.
    if (ldm->bucketTable == nullptr || sizes->tableLog < tableLog) {
        VEXA_Allocator_free(ldm->bucketTable, &alloc);
        ldm->bucketTable =
            (VEXA_LdmBucketEntry*)VEXA_Allocator_alloc(((size_t)1 << tableLog) * sizeof(VEXA_LdmBucketEntry), &alloc);
        // A failed allocation records 0, so the sizes never claim memory that is not there.
        sizes->tableLog = ldm->bucketTable ? tableLog : 0;
    }
    // Checked apart from the table, as the cursor count can grow alone: at hashLog 20, going from
    // bucketSizeLog 3 to 2 needs 2^18 cursors instead of 2^17.
    if (ldm->bucketCursors == nullptr || sizes->bucketLog < bucketLog) {
        VEXA_Allocator_free(ldm->bucketCursors, &alloc);
        ldm->bucketCursors = (byte*)VEXA_Allocator_alloc((size_t)1 << bucketLog, &alloc);
        sizes->bucketLog = ldm->bucketCursors ? bucketLog : 0;
    }
    if (ldm->bucketTable == nullptr || ldm->bucketCursors == nullptr) return VEXA_ERROR(memoryAllocation);
    // Old entries hold indices of an earlier window and must go. Only the part these parameters
    // use is cleared, which is enough because every call clears again before a larger part comes
    // into use.
    memset(ldm->bucketTable, 0, ((size_t)1 << tableLog) * sizeof(VEXA_LdmBucketEntry));
    memset(ldm->bucketCursors, 0, (size_t)1 << bucketLog);
    return 0;
}

// Resetting pointers and sizes together leaves a state that VEXA_ldm_reserveTables can fill again.
void VEXA_ldm_freeTables(VEXA_LdmMatcherState* ldm, VEXA_LdmTableSizes* sizes, VEXA_Allocator alloc) {
    VEXA_Allocator_free(ldm->bucketTable, &alloc);
    VEXA_Allocator_free(ldm->bucketCursors, &alloc);
    ldm->bucketTable = nullptr;
    ldm->bucketCursors = nullptr;
    sizes->tableLog = 0;
    sizes->bucketLog = 0;
}

// Order matters, as the rate is derived from the final hashLog: a window log of 27 with everything
// else 0 gives hashLog 20, rate 7, buckets of 8 and minMatch 64.
void VEXA_ldm_fillDefaults(VEXA_LdmParams* ldm, u32 windowLog) {
    ldm->windowLog = windowLog;
    if (ldm->bucketSizeLog == 0) ldm->bucketSizeLog = 3;
    if (ldm->minMatch == 0) ldm->minMatch = 64;
    if (ldm->hashLog == 0) ldm->hashLog = VEXA_MAX(6u, windowLog - 7);
    if (ldm->hashRateLog == 0) ldm->hashRateLog = windowLog < ldm->hashLog ? 0 : windowLog - ldm->hashLog;
    // Keeps hashLog - bucketSizeLog, the shift that gives the number of buckets, from going below
    // 0.
    ldm->bucketSizeLog = VEXA_MIN(ldm->bucketSizeLog, ldm->hashLog);
}
