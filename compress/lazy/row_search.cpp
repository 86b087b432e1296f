// Row search: positions grouped by hash into rows of 16, 32 or 64 slots,
// each slot with an 8-bit tag from the same hash, so one compare of a
// row's tags picks the few slots worth measuring.
#include "compress/lazy/dedicated_search.h"
#include "compress/lazy/lazy_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr u32 kTagOffset = 16;    // tags start after the head byte and its padding
// The run is measured from nextToUpdate to the search position; one of exactly 384 positions is
// still inserted in full.
constexpr u32 kSkipThreshold = 384;
constexpr u32 kSkipHead = 96;     // inserted at the start of a long pending run
constexpr u32 kSkipTail = 32;     // and at its end

// The row hash: rowHashLog + 8 bits, the row in the high bits, the tag in the low 8.
template <u32 mls>
VEXA_FORCE_INLINE u32 rowHash(const byte* p, u32 rowHashLog) {
    return (u32)VEXA_hashPtr(p, rowHashLog + 8, mls);
}

template <u32 rowLog>
VEXA_FORCE_INLINE void prefetchRows(const VEXA_MatchFinderState* ms, u32 row) {
    // A tag row takes 2 << rowLog bytes, which leaves room for the 16 bytes in front of the tags:
    // 16 slots use bytes 16 to 31 of 32, 64 slots use bytes 16 to 79 of 128.
    const byte* const tagRow = ms->tagTable + ((size_t)row << (rowLog + 1));
    const u32* const idxRow = ms->hashTable + ((size_t)row << rowLog);
    VEXA_PREFETCH_L1(tagRow);
    // With 64 slots the tags run past the first 64 bytes, so one prefetch does not cover them.
    if (rowLog == 6) VEXA_PREFETCH_L1(tagRow + 64);
    VEXA_PREFETCH_L1(idxRow);
    // Sixteen indices fill 64 bytes. A row of 64 slots gets only its first 32 indices prefetched.
    if (rowLog >= 5) VEXA_PREFETCH_L1(idxRow + 16);
}

template <u32 mls, u32 rowLog>
VEXA_FORCE_INLINE u32 hashAndPrefetch(const VEXA_MatchFinderState* ms, const byte* p) {
    u32 const h = rowHash<mls>(p, ms->rowHashLog);
    prefetchRows<rowLog>(ms, h >> 8);
    return h;
}

template <u32 rowLog>
VEXA_FORCE_INLINE void insertPosition(VEXA_MatchFinderState* ms, u32 pos, u32 h) {
    u32 const mask = (1u << rowLog) - 1;
    u32 const row = h >> 8;
    byte* const tagRow = ms->tagTable + ((size_t)row << (rowLog + 1));
    u32* const idxRow = ms->hashTable + ((size_t)row << rowLog);
    // The head moves down and wraps, for example from 0 to 15 in a row of 16, and the new entry
    // overwrites the oldest slot. Reading upward from the head therefore visits the row from
    // newest to oldest, which collect relies on.
    u32 const head = (tagRow[0] - 1u) & mask;
    tagRow[0] = (byte)head;
    tagRow[kTagOffset + head] = (byte)(h & 0xFF);
    idxRow[head] = pos;
}

template <u32 mls, u32 rowLog>
VEXA_FORCE_INLINE void fillCache(VEXA_MatchFinderState* ms, const byte* base, u32 idx, const byte* limit) {
    // Without this check the distance below would be negative and turn into a huge unsigned count.
    if (base + idx > limit) return;
    // The limit itself may still be hashed, hence the + 1: with idx exactly at the limit, one hash
    // is cached.
    u32 const n = (u32)VEXA_MIN((size_t)8, (size_t)(limit - (base + idx)) + 1);
    for (u32 p = idx; p < idx + n; p++) ms->hashCache[p & 7] = hashAndPrefetch<mls, rowLog>(ms, base + p);
}

// The cache is a ring of 8 hashes indexed by position & 7. On entry it must hold the hashes of
// from to from + 7, and on return it holds those of to to to + 7. Position i + 8 shares the slot
// of i, so the old hash is taken out before the new one is stored. Rows are thus prefetched 8
// positions before they are written, and the input is read that far ahead.
template <u32 mls, u32 rowLog>
VEXA_FORCE_INLINE void insertCached(VEXA_MatchFinderState* ms, const byte* base, u32 from, u32 to) {
    for (u32 i = from; i < to; i++) {
        u32 const h = ms->hashCache[i & 7];
        ms->hashCache[i & 7] = hashAndPrefetch<mls, rowLog>(ms, base + i + 8);
        insertPosition<rowLog>(ms, i, h);
    }
}

// Brings the rows up to ip (excluded); after a long match only its first
// and last positions are inserted.
template <u32 mls, u32 rowLog>
VEXA_FORCE_INLINE void updateCached(VEXA_MatchFinderState* ms, const byte* ip) {
    const byte* const base = ms->window.base;
    u32 const target = (u32)(ip - base);
    u32 idx = ms->nextToUpdate;
    // The subtraction is unsigned, so nextToUpdate must not lie beyond ip. With nextToUpdate 1000
    // and target 2000, positions 1000 to 1095 and 1968 to 1999 are inserted and those between stay
    // out of the table.
    if (target - idx > kSkipThreshold) {
        // The bound keeps idx + kSkipHead from wrapping past 32 bits.
        if (idx < 0xFFFFFFFFu - kSkipHead + 1) insertCached<mls, rowLog>(ms, base, idx, idx + kSkipHead);
        idx = target - kSkipTail;
        // The cache still describes the positions after the head run, so it is refilled for the
        // new idx before insertCached reads it.
        fillCache<mls, rowLog>(ms, base, idx, ip + 1);
    }
    insertCached<mls, rowLog>(ms, base, idx, target);
    ms->nextToUpdate = target;
}

// Bit k set when the tag of slot (head + k) & (E - 1) equals tag.
template <u32 rowLog>
VEXA_FORCE_INLINE u64 matchingSlots(const byte* tagRow, byte tag, u32 head) {
    constexpr u32 kSlots = 1u << rowLog;
    const byte* const tags = tagRow + kTagOffset;
    u64 bits = 0;
#if defined(__SSE2__)
    __m128i const t = _mm_set1_epi8((char)tag);
    for (u32 i = 0; i < kSlots / 16; i++) {
        __m128i const v = _mm_loadu_si128((const __m128i*)(tags + 16 * i));
        bits |= (u64)(u32)_mm_movemask_epi8(_mm_cmpeq_epi8(v, t)) << (16 * i);
    }
#else
    for (u32 i = 0; i < kSlots; i++) bits |= (u64)(tags[i] == tag) << i;
#endif
    // Besides saving work, this keeps the 64-slot case from shifting by 64, which is undefined.
    if (head == 0) return bits;
    if constexpr (kSlots == 64) {
        return (bits >> head) | (bits << (64 - head));
    } else {
        u64 const all = (1ULL << kSlots) - 1;
        // The rotation puts the head slot at bit 0. With 16 slots and head 3, slot 5 moves to bit
        // 2 and slot 1 to bit 14; the mask drops the copies shifted beyond bit 15.
        return ((bits >> head) | (bits << (kSlots - head))) & all;
    }
}

// Up to attempts indices of the row whose tag matches, newest first, none
// below lowestValid. prefetchBase: where the candidates' bytes lie.
template <u32 rowLog, VEXA_DictMode mode>
VEXA_FORCE_INLINE u32 collect(const byte* tagRow, const u32* idxRow, byte tag, u32 lowestValid, u32 attempts,
                              u32* list, const VEXA_MatchFinderState* ms) {
    u32 const mask = (1u << rowLog) - 1;
    u32 const head = tagRow[0] & mask;
    u64 bits = matchingSlots<rowLog>(tagRow, tag, head);
    u32 n = 0;
    for (; bits != 0 && n < attempts; bits &= bits - 1) {
        u32 const idx = idxRow[(head + VEXA_ctz64(bits)) & mask];
        // Slots come newest first, so indices only fall from here and the rest of the row is too
        // old as well.
        if (idx < lowestValid) break;
        if (mode == VEXA_dictMode_extSegment && idx < ms->window.dictLimit)
            VEXA_PREFETCH_L1(ms->window.dictBase + idx);
        else
            VEXA_PREFETCH_L1(ms->window.base + idx);
        list[n++] = idx;
    }
    return n;
}

// Returns the best length, with *offCode set to its distance + 2. When nothing longer than 3 is
// found by the row searches, the result is 3 and *offCode is left as it was.
template <u32 mls, u32 rowLog, VEXA_DictMode mode>
size_t rowFindBestMatch(VEXA_MatchFinderState* ms, const byte* ip, const byte* iLimit, size_t* offCode) {
    constexpr u32 kSlots = 1u << rowLog;
    const VEXA_CompressionParameters* const cp = &ms->cParams;
    const byte* const base = ms->window.base;
    u32 const dictLimit = ms->window.dictLimit;
    const byte* const prefixStart = base + dictLimit;
    u32 const curr = (u32)(ip - base);
    u32 const lowestValid = VEXA_windowLowestMatch(ms, curr, cp->windowLog);
    u32 const searchLog = cp->searchLog;
    // A row cannot yield more candidates than it has slots: searchLog 3 gives 8 attempts,
    // searchLog 7 with 64 slots gives 64.
    u32 const attempts = searchLog < rowLog ? 1u << searchLog : kSlots;
    const VEXA_MatchFinderState* const dms = ms->dictMatchState;

    u32 dictHash = 0;
    size_t dedicatedIdx = 0;
    if (mode == VEXA_dictMode_attached) {
        // The dictionary has its own table size, so its row comes from its own rowHashLog.
        // Prefetching now gives the row time to arrive while the current window is searched.
        dictHash = rowHash<mls>(ip, dms->rowHashLog);
        prefetchRows<rowLog>(dms, dictHash >> 8);
    }
    if (mode == VEXA_dictMode_attachedDedicated) dedicatedIdx = vexa_lazy::dedicatedBucket<mls>(dms, ip);

    // This must precede the cache read below: it leaves the hash of ip in slot curr & 7.
    updateCached<mls, rowLog>(ms, ip);
    u32 const h = ms->hashCache[curr & 7];
    // The slot passes on to curr + 8, so the cache covers curr + 1 to curr + 8, in step with
    // nextToUpdate set below.
    ms->hashCache[curr & 7] = hashAndPrefetch<mls, rowLog>(ms, ip + 8);
    u32 const row = h >> 8;
    byte const tag = (byte)(h & 0xFF);
    byte* const tagRow = ms->tagTable + ((size_t)row << (rowLog + 1));
    u32* const idxRow = ms->hashTable + ((size_t)row << rowLog);

    u32 list[kSlots];
    // Candidates are copied out before curr is inserted; otherwise ip would find itself at
    // distance 0.
    u32 const n = collect<rowLog, mode>(tagRow, idxRow, tag, lowestValid, attempts, list, ms);
    insertPosition<rowLog>(ms, curr, h);
    ms->nextToUpdate = curr + 1;

    size_t best = 3;
    for (u32 k = 0; k < n; k++) {
        u32 const idx = list[k];
        size_t len = 0;
        if (mode != VEXA_dictMode_extSegment || idx >= dictLimit) {
            const byte* const match = base + idx;
            // A longer match must agree at offset best, so one byte rejects most useless
            // candidates before the full count. Any match that reached iLimit has already
            // returned, so ip + best stays below iLimit once a match is found.
            if (match[best] == ip[best]) len = VEXA_countMatch(ip, match, iLimit);
        } else {
            const byte* const match = ms->window.dictBase + idx;
            if (MEM_read32(match) == MEM_read32(ip))
                len = 4 + VEXA_countMatch2Segments(ip + 4, match + 4, iLimit, ms->window.dictBase + dictLimit,
                                                   prefixStart);
        }
        // The strict comparison keeps the nearer candidate, and so the smaller offset, when
        // lengths are equal.
        if (len > best) {
            best = len;
            *offCode = curr - idx + 2;
            if (ip + len == iLimit) return best;
        }
    }

    if (mode == VEXA_dictMode_attachedDedicated) {
        // The cap at the row size is partly made up for here: searchLog 8 with 64 slots adds 4
        // attempts to those the row left unused.
        u32 const extra = searchLog > rowLog ? 1u << (searchLog - rowLog) : 0;
        return vexa_lazy::dedicatedSearchBucket(ms, ip, iLimit, dedicatedIdx, best, attempts - n + extra, offCode);
    }

    if (mode == VEXA_dictMode_attached) {
        // Window and dictionary share one budget: 16 attempts with 5 candidates taken leave 11.
        u32 const left = attempts - n;
        if (left == 0) return best;
        const byte* const dBase = dms->window.base;
        const byte* const dEnd = dms->window.nextSrc;
        u32 const dictEndIndex = (u32)(dEnd - dBase);
        u32 const dRow = dictHash >> 8;
        const byte* const dTagRow = dms->tagTable + ((size_t)dRow << (rowLog + 1));
        const u32* const dIdxRow = dms->hashTable + ((size_t)dRow << rowLog);
        u32 dList[kSlots];
        // The dictionary's rows are read with this rowLog and mls, so its tables must have been
        // filled with the same two values.
        u32 const dn = collect<rowLog, VEXA_dictMode_attached>(dTagRow, dIdxRow, (byte)(dictHash & 0xFF),
                                                                dms->window.dictLimit, left, dList, dms);
        for (u32 k = 0; k < dn; k++) {
            u32 const idx = dList[k];
            const byte* const match = dBase + idx;
            if (MEM_read32(match) != MEM_read32(ip)) continue;
            size_t const len = 4 + VEXA_countMatch2Segments(ip + 4, match + 4, iLimit, dEnd, prefixStart);
            if (len > best) {
                // The dictionary is treated as ending right where the prefix begins. With
                // dictEndIndex 1000 and dictLimit 5000, index 900 counts as 4900, so from curr
                // 5100 the distance is 200 and the stored code 202.
                best = len;
                *offCode = curr - (idx + dictLimit - dictEndIndex) + 2;
                if (ip + len == iLimit) return best;
            }
        }
    }
    return best;
}

#define VEXA_ROW_MEMBER(mode, m, r) \
    const VEXA_MatchSearchEntry VEXA_rowFindBestMatch_##mode##_m##m##_r##r = {rowFindBestMatch<m, r, VEXA_dictMode_##mode>};
#define VEXA_ROW_MEMBERS_M(mode, m) VEXA_ROW_MEMBER(mode, m, 4) VEXA_ROW_MEMBER(mode, m, 5) VEXA_ROW_MEMBER(mode, m, 6)
#define VEXA_ROW_MEMBERS(mode) VEXA_ROW_MEMBERS_M(mode, 4) VEXA_ROW_MEMBERS_M(mode, 5) VEXA_ROW_MEMBERS_M(mode, 6)
VEXA_ROW_MEMBERS(none)
VEXA_ROW_MEMBERS(extSegment)
VEXA_ROW_MEMBERS(attached)
VEXA_ROW_MEMBERS(attachedDedicated)
#undef VEXA_ROW_MEMBERS
#undef VEXA_ROW_MEMBERS_M
#undef VEXA_ROW_MEMBER

template <u32 mls, u32 rowLog>
void updateDirect(VEXA_MatchFinderState* ms, u32 target) {
    const byte* const base = ms->window.base;
    // Hashes are computed afresh and hashCache is not touched, so the cache must be refilled for
    // the new nextToUpdate before a cached search follows.
    for (u32 i = ms->nextToUpdate; i < target; i++) insertPosition<rowLog>(ms, i, rowHash<mls>(base + i, ms->rowHashLog));
    // A target behind nextToUpdate inserts nothing and does not move it back.
    if (ms->nextToUpdate < target) ms->nextToUpdate = target;
}

}  // namespace

#define VEXA_ROW_CELL(mode, m, r) &VEXA_rowFindBestMatch_##mode##_m##m##_r##r
#define VEXA_ROW_CELLS_M(mode, m) {VEXA_ROW_CELL(mode, m, 4), VEXA_ROW_CELL(mode, m, 5), VEXA_ROW_CELL(mode, m, 6)}
#define VEXA_ROW_CELLS(mode) {VEXA_ROW_CELLS_M(mode, 4), VEXA_ROW_CELLS_M(mode, 5), VEXA_ROW_CELLS_M(mode, 6)}
// The selector indexes with the mode's value, so the order here must follow VEXA_DictMode.
const VEXA_MatchSearchEntry* const VEXA_rowSearchTable[4][3][3] = {
    VEXA_ROW_CELLS(none), VEXA_ROW_CELLS(extSegment), VEXA_ROW_CELLS(attached), VEXA_ROW_CELLS(attachedDedicated)};
#undef VEXA_ROW_CELLS
#undef VEXA_ROW_CELLS_M
#undef VEXA_ROW_CELL

const VEXA_MatchSearchEntry* VEXA_selectRowSearch(u32 searchLog, u32 minMatch, VEXA_DictMode mode) {
    // The clamped searchLog serves as the row log, so whatever fills the tables must use the same
    // clamp: 3 selects 16 slots, 9 selects 64.
    return VEXA_rowSearchTable[mode][VEXA_lazyClamp(minMatch) - 4][VEXA_lazyClamp(searchLog) - 4];
}

// One body per (minimum match, row log) for the two insertions called by value.
#define VEXA_ROW_DISPATCH(call)                                                   \
    switch (VEXA_lazyClamp(minMatch) * 8 + VEXA_lazyClamp(rowLog)) {              \
        case 4 * 8 + 4: call(4, 4); break;                                        \
        case 4 * 8 + 5: call(4, 5); break;                                        \
        case 4 * 8 + 6: call(4, 6); break;                                        \
        case 5 * 8 + 4: call(5, 4); break;                                        \
        case 5 * 8 + 5: call(5, 5); break;                                        \
        case 5 * 8 + 6: call(5, 6); break;                                        \
        case 6 * 8 + 4: call(6, 4); break;                                        \
        case 6 * 8 + 5: call(6, 5); break;                                        \
        default: call(6, 6); break;                                               \
    }

void VEXA_row_updateDirect(VEXA_MatchFinderState* ms, u32 target, u32 rowLog, u32 minMatch) {
#define VEXA_CALL(m, r) updateDirect<m, r>(ms, target)
    // The clamped row log stays below 8, so each pair has its own key, such as 5 * 8 + 6 = 46; the
    // default case is left with only (6, 6).
    VEXA_ROW_DISPATCH(VEXA_CALL)
#undef VEXA_CALL
}

void VEXA_row_fillHashCache(VEXA_MatchFinderState* ms, const byte* base, u32 rowLog, u32 minMatch, u32 idx,
                            const byte* limit) {
#define VEXA_CALL(m, r) fillCache<m, r>(ms, base, idx, limit)
    VEXA_ROW_DISPATCH(VEXA_CALL)
#undef VEXA_CALL
}
#undef VEXA_ROW_DISPATCH
