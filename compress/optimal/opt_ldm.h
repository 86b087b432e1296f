// The long-distance matches of a block as the optimal parser walks it: a
// cursor over a private copy of the block's raw sequences that offers, at
// each searched position inside the current match, the match's remainder as
// one more candidate.
#pragma once

#include "compress/compress_internal.h"
#include "compress/optimal/raw_seq_block.h"

typedef struct {
    VEXA_RawSequenceStore store;  // a copy: only its read position moves
    u32 startPosInBlock;          // first byte of the current match, from the block start
    u32 endPosInBlock;            // just past it, never beyond the block end
    u32 offset;                   // its distance
} VEXA_OptLdmCursor;

// Both ends at this value: no current match for the rest of the block.
#define VEXA_OPT_LDM_NONE 0xFFFFFFFFu

inline constexpr VEXA_RawSequenceStore VEXA_emptyRawSequenceStore = {nullptr, 0, 0, 0, 0};

VEXA_FORCE_INLINE bool VEXA_opt_ldmHasUnread(const VEXA_OptLdmCursor* cursor) {
    return cursor->store.size != 0 && cursor->store.pos < cursor->store.size;
}

// Makes the next raw sequence's match current, seen from currPosInBlock with
// blockBytesRemaining bytes left, and moves the copy just past the part of
// it the block can use.
VEXA_FORCE_INLINE void VEXA_opt_nextLdmMatch(VEXA_OptLdmCursor* cursor, u32 currPosInBlock, u32 blockBytesRemaining) {
    VEXA_RawSequenceStore* const store = &cursor->store;
    if (store->size == 0 || store->pos >= store->size) {
        cursor->startPosInBlock = cursor->endPosInBlock = VEXA_OPT_LDM_NONE;
        return;
    }
    VEXA_RawSequence const s = store->seq[store->pos];
    u32 const posInSequence = (u32)store->posInSequence;
    u32 literalsLeft, matchLeft;
    if (posInSequence < s.litLength) {
        literalsLeft = s.litLength - posInSequence;
        matchLeft = s.matchLength;
    } else {
        literalsLeft = 0;
        matchLeft = s.litLength + s.matchLength - posInSequence;
    }
    if (literalsLeft >= blockBytesRemaining) {  // the match starts past the block
        cursor->startPosInBlock = cursor->endPosInBlock = VEXA_OPT_LDM_NONE;
        VEXA_rawStore_skipBytes(store, blockBytesRemaining);
        return;
    }
    cursor->startPosInBlock = currPosInBlock + literalsLeft;
    cursor->endPosInBlock = cursor->startPosInBlock + matchLeft;
    cursor->offset = s.offset;
    if (cursor->endPosInBlock > currPosInBlock + blockBytesRemaining) {
        // Clipped at the block end; the rest stays for the next block.
        cursor->endPosInBlock = currPosInBlock + blockBytesRemaining;
        VEXA_rawStore_skipBytes(store, blockBytesRemaining);
    } else {
        VEXA_rawStore_skipBytes(store, literalsLeft + matchLeft);
    }
}

// Brings the cursor up to currPosInBlock and, when the current match covers
// it, appends the match's remainder to the *n candidates if it is longer than
// all of them (the list stays in increasing order of length).
VEXA_FORCE_INLINE void VEXA_opt_addLdmCandidate(VEXA_OptLdmCursor* cursor, VEXA_MatchCandidate* candidates, u32* n,
                                                u32 currPosInBlock, u32 remainingBytes) {
    if (currPosInBlock >= cursor->endPosInBlock) {
        // The parser jumped past the match's end: the copy catches up first.
        if (currPosInBlock > cursor->endPosInBlock)
            VEXA_rawStore_skipBytes(&cursor->store, currPosInBlock - cursor->endPosInBlock);
        VEXA_opt_nextLdmMatch(cursor, currPosInBlock, remainingBytes);
    }
    if (currPosInBlock < cursor->startPosInBlock || currPosInBlock >= cursor->endPosInBlock ||
        cursor->endPosInBlock - currPosInBlock < VEXA_MINMATCH)
        return;
    u32 const length = cursor->endPosInBlock - currPosInBlock;
    if (*n == 0 || (length > candidates[*n - 1].length && *n < VEXA_OPT_WINDOW)) {
        candidates[*n] = VEXA_MatchCandidate{cursor->offset + 2, length};
        (*n)++;
    }
}

// The cursor of one parser call: a copy of the block's store (or of none),
// its first match loaded.
VEXA_FORCE_INLINE VEXA_OptLdmCursor VEXA_opt_ldmCursorInit(const VEXA_RawSequenceStore* store, u32 blockSize) {
    VEXA_OptLdmCursor cursor = {store ? *store : VEXA_emptyRawSequenceStore, 0, 0, 0};
    VEXA_opt_nextLdmMatch(&cursor, 0, blockSize);
    return cursor;
}
