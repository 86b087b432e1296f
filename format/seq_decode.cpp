// The sequence decoders: the standard one, the prefetching one (for far or
// cache-cold match sources) and the one for literals split between the
// destination's tail and the context's extra buffer.  Each is one inline
// body compiled twice, as an ordinary and a BMI2 function.
//
// All three refuse a bitstream that does not end exactly after the last
// sequence.  The last sequence's state updates carry no bits in a valid
// stream (the encoder starts its states from the last sequence), so they are
// skipped, and the reader must then be used up exactly.  A sequence whose
// decoding runs past the start of the stream is never executed; the ones
// before it are, so every decoder reports the same error for the same block.
#include "format/bitreader.h"
#include "format/decompress_internal.h"
#include "format/error.h"
#include "format/seq_execute.h"
#include "format/seq_state.h"

namespace {

// The reader, the three tables and the three states (cell indexes in their
// tables).  The repeat offsets, indexed at run time, are kept apart so that
// this record can live in registers.
struct VEXA_SeqDecodeState {
    VEXA_BitReader bits;
    const VEXA_SeqDTableSet* tables;
    size_t stateLL;
    size_t stateOffb;
    size_t stateML;
};

// The literals still to be consumed: ptr .. end.  split: they are the first
// part of split literals, inside the destination ahead of the output.
struct VEXA_LitCursor {
    const byte* ptr;
    const byte* end;
    int split;
};

}  // namespace

// Decodes one sequence from the current states and the bitstream.  The state
// updates are skipped for the last sequence.
static VEXA_FORCE_INLINE VEXA_DecodedSequence VEXA_decodeSequence(VEXA_SeqDecodeState* s, size_t* rep,
                                                                 int const isLastSeq) {
    // Each field is read where it is used, from the base and the state: the
    // cells are not copied into registers that would then have to be spilled.
    VEXA_SeqDCell const& llCell = s->tables->litLengthTable.cells[s->stateLL];
    VEXA_SeqDCell const& mlCell = s->tables->matchLengthTable.cells[s->stateML];
    VEXA_SeqDCell const& ofCell = s->tables->offsetTable.cells[s->stateOffb];
    u32 const llBits = llCell.nbAdditionalBits;
    u32 const mlBits = mlCell.nbAdditionalBits;
    u32 const ofBits = ofCell.nbAdditionalBits;
    VEXA_DecodedSequence seq;
    seq.litLength = llCell.baseValue;
    seq.matchLength = mlCell.baseValue;

    size_t offset;
    if (ofBits > 1) {
        // Up to 31 bits in one read: the reload before this sequence left 57.
        offset = ofCell.baseValue + (size_t)VEXA_BitReader_readBitsFast(&s->bits, ofBits);
        rep[2] = rep[1];
        rep[1] = rep[0];
        rep[0] = offset;
    } else {
        u32 const ll0 = (llCell.baseValue == 0);
        if (ofBits == 0) {
            offset = rep[ll0];
            rep[1] = rep[!ll0];
            rep[0] = offset;
        } else {
            // 1 + ll0 + bit: 1 and 2 pick rep1 and rep2, 3 means rep0 - 1.
            size_t const idx = 1 + ll0 + (size_t)VEXA_BitReader_readBitsFast(&s->bits, 1);
            size_t temp = (idx == 3) ? rep[0] - 1 : rep[idx];
            temp += !temp;  // a zero distance is not valid: it becomes 1
            if (idx != 1) rep[2] = rep[1];
            rep[1] = rep[0];
            rep[0] = offset = temp;
        }
    }
    seq.offset = offset;

    if (mlBits > 0) seq.matchLength += (size_t)VEXA_BitReader_readBitsFast(&s->bits, mlBits);
    // Extra bits and state bits together could pass the 57 a reload
    // guarantees: reload in the middle (status seen at the next reload).
    if (VEXA_UNLIKELY(llBits + mlBits + ofBits > 30)) (void)VEXA_BitReader_reload(&s->bits);
    if (llBits > 0) seq.litLength += (size_t)VEXA_BitReader_readBitsFast(&s->bits, llBits);

    if (!isLastSeq) {
        s->stateLL = llCell.nextState + (size_t)VEXA_BitReader_readBits(&s->bits, llCell.nbBits);
        s->stateML = mlCell.nextState + (size_t)VEXA_BitReader_readBits(&s->bits, mlCell.nbBits);
        s->stateOffb = ofCell.nextState + (size_t)VEXA_BitReader_readBits(&s->bits, ofCell.nbBits);
    }
    return seq;
}

// Decodes the next sequence and reloads the reader.  False when the decoding
// read past the start of the stream, or, for the last sequence, when the
// stream is not used up exactly.
static VEXA_FORCE_INLINE bool VEXA_decodeNext(VEXA_SeqDecodeState* s, size_t* rep, VEXA_DecodedSequence* seq,
                                              int const isLastSeq) {
    *seq = VEXA_decodeSequence(s, rep, isLastSeq);
    VEXA_BitReaderStatus const status = VEXA_BitReader_reload(&s->bits);
    if (isLastSeq) return status == VEXA_bitReader_completed;
    return status != VEXA_bitReader_overflow;
}

static VEXA_FORCE_INLINE size_t VEXA_startSequences(VEXA_DCtx* dctx, VEXA_SeqDecodeState* s, size_t* rep,
                                                    const void* seqStart, size_t seqSize) {
    dctx->seqTablesValid = 1;
    for (int i = 0; i < 3; i++) rep[i] = dctx->entropy.rep[i];
    if (seqSize == 0) return VEXA_ERROR(corruptionDetected);
    if (VEXA_isError(VEXA_BitReader_init(&s->bits, seqStart, seqSize))) return VEXA_ERROR(corruptionDetected);
    s->tables = VEXA_gatherSeqDTables(dctx);
    s->stateLL = VEXA_SeqFSEState_init(&s->bits, &s->tables->litLengthTable);
    s->stateOffb = VEXA_SeqFSEState_init(&s->bits, &s->tables->offsetTable);
    s->stateML = VEXA_SeqFSEState_init(&s->bits, &s->tables->matchLengthTable);
    return 0;
}

// The repeat offsets go back to the context only when the whole block
// succeeded, last literals included.
static VEXA_FORCE_INLINE void VEXA_storeReps(VEXA_DCtx* dctx, const size_t* rep) {
    for (int i = 0; i < 3; i++) dctx->entropy.rep[i] = (u32)rep[i];
}

// Output limit: the literals' start when they lie behind the output in the
// destination, else the end of the destination.
static VEXA_FORCE_INLINE byte* VEXA_outputEnd(const VEXA_DCtx* dctx, byte* dst, size_t dstCapacity) {
    if (dctx->litBufferLocation == VEXA_litBuffer_inDst) return dctx->litBuffer;
    return dst + dstCapacity;
}

// Moves the literals left after the last sequence.  With split literals
// still in use, the first part's rest comes first, then the 65536 literals
// of the extra buffer.
static VEXA_FORCE_INLINE size_t VEXA_copyLastLiterals(VEXA_DCtx* dctx, byte* op, byte* const oend, VEXA_LitCursor* lit,
                                                      byte* const ostart) {
    if (lit->split) {
        size_t const n = (size_t)(lit->end - lit->ptr);
        if (n > (size_t)(oend - op)) return VEXA_ERROR(dstSizeTooSmall);
        if (n > 0) {
            if (op > lit->ptr) return VEXA_ERROR(dstSizeTooSmall);  // overwritten by the output
            VEXA_copyForwardSafe(op, lit->ptr, n);
            op += n;
        }
        dctx->litBufferLocation = VEXA_litBuffer_internal;
        lit->ptr = dctx->litExtraBuffer;
        lit->end = dctx->litExtraBuffer + VEXA_LITERAL_EXTRA_BUFFER_SIZE;
        lit->split = 0;
    }
    size_t const n = (size_t)(lit->end - lit->ptr);
    if (n > (size_t)(oend - op)) return VEXA_ERROR(dstSizeTooSmall);
    if (op != NULL && n > 0) {
        memmove(op, lit->ptr, n);
        op += n;
    }
    return (size_t)(op - ostart);
}

// Executes one sequence by the current literal placement: split literals
// that this sequence crosses (switching to the extra buffer), split literals
// it stays within, or literals in one place.
static VEXA_FORCE_INLINE size_t VEXA_executeByPlacement(VEXA_DCtx* dctx, byte* op, byte* const oend,
                                                        VEXA_DecodedSequence seq, VEXA_LitCursor* lit,
                                                        const byte* prefixStart, const byte* virtualStart,
                                                        const byte* dictEnd) {
    if (lit->split) {
        size_t const n = (size_t)(lit->end - lit->ptr);
        if (seq.litLength <= n)
            return VEXA_executeSequenceSplit(op, oend, seq, &lit->ptr, lit->end, prefixStart, virtualStart,
                                             dictEnd);
        if (n > 0) {
            if (n > (size_t)(oend - op)) return VEXA_ERROR(dstSizeTooSmall);
            if (op > lit->ptr) return VEXA_ERROR(dstSizeTooSmall);
            VEXA_copyForwardSafe(op, lit->ptr, n);
            seq.litLength -= n;
        }
        dctx->litBufferLocation = VEXA_litBuffer_internal;
        lit->ptr = dctx->litExtraBuffer;
        lit->end = dctx->litExtraBuffer + VEXA_LITERAL_EXTRA_BUFFER_SIZE;
        lit->split = 0;
        size_t const r =
            VEXA_executeSequence(op + n, oend, seq, &lit->ptr, lit->end, prefixStart, virtualStart, dictEnd);
        if (VEXA_isError(r)) return r;
        return r + n;
    }
    return VEXA_executeSequence(op, oend, seq, &lit->ptr, lit->end, prefixStart, virtualStart, dictEnd);
}

/* ---------- the standard and prefetching decoders ---------- */

// Requests the two cache lines at the match source of seq; pos is the output
// position relative to prefixStart and advances past the sequence.
static VEXA_FORCE_INLINE size_t VEXA_prefetchMatch(size_t pos, VEXA_DecodedSequence const seq,
                                                   const byte* prefixStart, const byte* dictEnd) {
    pos += seq.litLength;
    // Integer arithmetic: a corrupt offset may point anywhere, and a
    // prefetch hint never faults.
    uintptr_t const base = (uintptr_t)(seq.offset > pos ? dictEnd : prefixStart);
    uintptr_t const match = base + pos - seq.offset;
    VEXA_PREFETCH_L1((const byte*)match);
    VEXA_PREFETCH_L1((const byte*)(match + 64));
    return pos + seq.matchLength;
}

// The current segment's length from which the call-free loop pays even with
// an older segment present: past 256 KiB only about a tenth of matches, and
// fewer as it grows, reach back into the older one, while a dictionary's
// small frames send most of theirs there.
static constexpr size_t VEXA_IN_PLACE_MIN_PREFIX = (size_t)256 << 10;

// The standard decoder (Ahead 0) executes each sequence as soon as it is
// decoded: looking even two sequences ahead cost more than it saved, since
// the sources in the window are mostly bytes written moments before, not
// cache misses.  The prefetching decoder (Ahead > 0) decodes Ahead sequences
// ahead of the one it executes and requests each match source when its
// sequence is decoded, for far or cold sources; it takes every literal
// placement, the standard one only literals in one place.
template <int Ahead>
static VEXA_FORCE_INLINE size_t VEXA_decodeSequencesAhead_body(VEXA_DCtx* dctx, void* dst, size_t dstCapacity,
                                                               const void* seqStart, size_t seqSize, int nbSeq) {
    VEXA_STATIC_ASSERT((Ahead & (Ahead - 1)) == 0);  // 0 or a power of 2
    byte* const ostart = (byte*)dst;
    byte* const oend = VEXA_outputEnd(dctx, ostart, dstCapacity);
    byte* op = ostart;
    VEXA_LitCursor lit;
    lit.ptr = dctx->litPtr;
    lit.split = dctx->litBufferLocation == VEXA_litBuffer_split;
    lit.end = lit.split ? dctx->litBufferEnd : dctx->litPtr + dctx->litSize;

    if (nbSeq > 0) {
        const byte* const prefixStart = dctx->prefixStart;
        const byte* const virtualStart = dctx->virtualStart;
        const byte* const dictEnd = dctx->dictEnd;
        VEXA_SeqDecodeState s;
        size_t rep[3];
        VEXA_FORWARD_IF_ERROR(VEXA_startSequences(dctx, &s, rep, seqStart, seqSize));
        if (op == NULL) return VEXA_ERROR(dstSizeTooSmall);

        if constexpr (Ahead == 0) {
            VEXA_DecodedSequence seq;
            if (virtualStart == prefixStart || (size_t)(op - prefixStart) >= VEXA_IN_PLACE_MIN_PREFIX) {
                // No older segment, or a current one long enough that few
                // matches reach past it (a stream's ring well after it
                // wrapped).  The inner loop makes no calls, so its state can
                // stay in registers; a sequence it cannot run in place (near
                // a limit, a bad distance, a match in the older segment) goes
                // to the general executor, whose rare paths are calls.
                const byte* litPtr = lit.ptr;
                for (int n = nbSeq - 1; n > 0;) {
                    do {
                        if (VEXA_UNLIKELY(!VEXA_decodeNext(&s, rep, &seq, 0))) return VEXA_ERROR(corruptionDetected);
                        n--;
                        if (VEXA_UNLIKELY(!VEXA_sequenceFitsInPlace(op, oend, seq, litPtr, lit.end, prefixStart)))
                            goto general;
                        litPtr = VEXA_executeInPlace(op, seq, litPtr);
                        op += seq.litLength + seq.matchLength;
                    } while (n > 0);
                    break;
                general:
                    VEXA_ExecutedSequence const r = VEXA_executeSequenceOutOfLine(op, oend, seq, litPtr, lit.end,
                                                                                  prefixStart, virtualStart, dictEnd);
                    if (VEXA_UNLIKELY(VEXA_isError(r.size))) return r.size;
                    op += r.size;
                    litPtr = r.litPtr;
                }
                lit.ptr = litPtr;
            } else {
                // Near an older segment (a dictionary, or a stream's ring
                // just after it wraps) matches into it are common enough
                // that the general executor stays inline.
                for (int n = nbSeq - 1; n > 0; n--) {
                    if (VEXA_UNLIKELY(!VEXA_decodeNext(&s, rep, &seq, 0))) return VEXA_ERROR(corruptionDetected);
                    size_t const oneSeqSize =
                        VEXA_executeSequence(op, oend, seq, &lit.ptr, lit.end, prefixStart, virtualStart, dictEnd);
                    if (VEXA_UNLIKELY(VEXA_isError(oneSeqSize))) return oneSeqSize;
                    op += oneSeqSize;
                }
            }
            if (!VEXA_decodeNext(&s, rep, &seq, 1)) return VEXA_ERROR(corruptionDetected);
            size_t const lastSeqSize =
                VEXA_executeSequence(op, oend, seq, &lit.ptr, lit.end, prefixStart, virtualStart, dictEnd);
            if (VEXA_isError(lastSeqSize)) return lastSeqSize;
            op += lastSeqSize;
            size_t const total = VEXA_copyLastLiterals(dctx, op, oend, &lit, ostart);
            if (!VEXA_isError(total)) VEXA_storeReps(dctx, rep);
            return total;
        }
        VEXA_DecodedSequence queue[Ahead ? Ahead : 1];
        size_t const mask = Ahead ? Ahead - 1 : 0;
        size_t prefetchPos = (size_t)(op - prefixStart);
        int decoded = 0;
        int executed = 0;
        bool streamOk = true;

        // Prologue: fill the queue.
        int const depth = nbSeq < Ahead ? nbSeq : Ahead;
        for (; decoded < depth; decoded++) {
            VEXA_DecodedSequence seq;
            if (!VEXA_decodeNext(&s, rep, &seq, decoded == nbSeq - 1)) {
                streamOk = false;
                break;
            }
            prefetchPos = VEXA_prefetchMatch(prefetchPos, seq, prefixStart, dictEnd);
            queue[decoded & mask] = seq;
        }
        // Main loop: decode sequence n, execute sequence n - Ahead.  The
        // last sequence, decoded without state updates, comes after it.
        auto const step = [&](int const isLastSeq) __attribute__((always_inline)) -> size_t {
            VEXA_DecodedSequence seq;
            if (VEXA_UNLIKELY(!VEXA_decodeNext(&s, rep, &seq, isLastSeq))) {
                streamOk = false;
                return 0;
            }
            size_t const oneSeqSize = VEXA_executeByPlacement(dctx, op, oend, queue[executed & mask], &lit,
                                                              prefixStart, virtualStart, dictEnd);
            if (VEXA_UNLIKELY(VEXA_isError(oneSeqSize))) return oneSeqSize;
            op += oneSeqSize;
            executed++;
            prefetchPos = VEXA_prefetchMatch(prefetchPos, seq, prefixStart, dictEnd);
            queue[decoded & mask] = seq;
            decoded++;
            return 0;
        };
        while (streamOk && decoded < nbSeq - 1) {
            size_t const r = step(0);
            if (VEXA_UNLIKELY(r != 0)) return r;
        }
        if (streamOk && decoded < nbSeq) {
            size_t const r = step(1);
            if (r != 0) return r;
        }
        // Drain: the sequences decoded before the end (or before the stream
        // broke) run first, so their errors come before the stream's.
        for (; executed < decoded; executed++) {
            size_t const oneSeqSize = VEXA_executeByPlacement(dctx, op, oend, queue[executed & mask], &lit,
                                                              prefixStart, virtualStart, dictEnd);
            if (VEXA_isError(oneSeqSize)) return oneSeqSize;
            op += oneSeqSize;
        }
        if (!streamOk) return VEXA_ERROR(corruptionDetected);
        size_t const total = VEXA_copyLastLiterals(dctx, op, oend, &lit, ostart);
        if (!VEXA_isError(total)) VEXA_storeReps(dctx, rep);
        return total;
    }
    return VEXA_copyLastLiterals(dctx, op, oend, &lit, ostart);
}

static VEXA_FORCE_INLINE size_t VEXA_decodeSequences_body(VEXA_DCtx* dctx, void* dst, size_t dstCapacity,
                                                          const void* seqStart, size_t seqSize, int nbSeq) {
    return VEXA_decodeSequencesAhead_body<0>(dctx, dst, dstCapacity, seqStart, seqSize, nbSeq);
}

static VEXA_FORCE_INLINE size_t VEXA_decodeSequencesPrefetch_body(VEXA_DCtx* dctx, void* dst, size_t dstCapacity,
                                                                  const void* seqStart, size_t seqSize,
                                                                  int nbSeq) {
    return VEXA_decodeSequencesAhead_body<VEXA_PREFETCH_QUEUE_SIZE>(dctx, dst, dstCapacity, seqStart, seqSize, nbSeq);
}

/* ---------- split-literal decoder ---------- */

static VEXA_FORCE_INLINE size_t VEXA_decodeSequencesSplitLiterals_body(VEXA_DCtx* dctx, void* dst,
                                                                       size_t dstCapacity, const void* seqStart,
                                                                       size_t seqSize, int nbSeq) {
    byte* const ostart = (byte*)dst;
    byte* const oend = VEXA_outputEnd(dctx, ostart, dstCapacity);
    byte* op = ostart;
    VEXA_LitCursor lit;
    lit.ptr = dctx->litPtr;
    lit.split = dctx->litBufferLocation == VEXA_litBuffer_split;
    lit.end = dctx->litBufferEnd;

    if (nbSeq > 0) {
        const byte* const prefixStart = dctx->prefixStart;
        const byte* const virtualStart = dctx->virtualStart;
        const byte* const dictEnd = dctx->dictEnd;
        VEXA_SeqDecodeState s;
        size_t rep[3];
        VEXA_FORWARD_IF_ERROR(VEXA_startSequences(dctx, &s, rep, seqStart, seqSize));
        if (op == NULL) return VEXA_ERROR(dstSizeTooSmall);
        VEXA_DecodedSequence seq;
        int n = 0;

        if (lit.split) {
            // Phase 1: literals from the destination's tail, the output
            // staying behind them.
            for (; n < nbSeq; n++) {
                if (VEXA_UNLIKELY(!VEXA_decodeNext(&s, rep, &seq, n == nbSeq - 1)))
                    return VEXA_ERROR(corruptionDetected);
                if (seq.litLength > (size_t)(lit.end - lit.ptr)) break;
                size_t const oneSeqSize = VEXA_executeSequenceSplit(op, oend, seq, &lit.ptr, lit.end, prefixStart,
                                                                    virtualStart, dictEnd);
                if (VEXA_UNLIKELY(VEXA_isError(oneSeqSize))) return oneSeqSize;
                op += oneSeqSize;
            }
            if (n < nbSeq) {
                // The sequence whose literals cross into the extra buffer.
                size_t const oneSeqSize =
                    VEXA_executeByPlacement(dctx, op, oend, seq, &lit, prefixStart, virtualStart, dictEnd);
                if (VEXA_isError(oneSeqSize)) return oneSeqSize;
                op += oneSeqSize;
                n++;
            }
        }
        // Phase 2: literals in one place.
        for (; n < nbSeq; n++) {
            if (VEXA_UNLIKELY(!VEXA_decodeNext(&s, rep, &seq, n == nbSeq - 1))) return VEXA_ERROR(corruptionDetected);
            size_t const oneSeqSize =
                VEXA_executeSequence(op, oend, seq, &lit.ptr, lit.end, prefixStart, virtualStart, dictEnd);
            if (VEXA_UNLIKELY(VEXA_isError(oneSeqSize))) return oneSeqSize;
            op += oneSeqSize;
        }
        size_t const total = VEXA_copyLastLiterals(dctx, op, oend, &lit, ostart);
        if (!VEXA_isError(total)) VEXA_storeReps(dctx, rep);
        return total;
    }
    return VEXA_copyLastLiterals(dctx, op, oend, &lit, ostart);
}

/* ---------- the two forms of each decoder, and the choice between them ---------- */

#define VEXA_SEQ_DECODER_PARAMS \
    (VEXA_DCtx * dctx, void* dst, size_t dstCapacity, const void* seqStart, size_t seqSize, int nbSeq)
#define VEXA_SEQ_DECODER_ARGS (dctx, dst, dstCapacity, seqStart, seqSize, nbSeq)

VEXA_TWIN_FORMS(size_t, VEXA_decodeSequences, VEXA_SEQ_DECODER_PARAMS, VEXA_SEQ_DECODER_ARGS)
VEXA_TWIN_FORMS(size_t, VEXA_decodeSequencesPrefetch, VEXA_SEQ_DECODER_PARAMS, VEXA_SEQ_DECODER_ARGS)
VEXA_TWIN_FORMS(size_t, VEXA_decodeSequencesSplitLiterals, VEXA_SEQ_DECODER_PARAMS, VEXA_SEQ_DECODER_ARGS)

size_t VEXA_decodeSequences VEXA_SEQ_DECODER_PARAMS {
    return VEXA_PICK_FORM(dctx->bmi2, VEXA_decodeSequences) VEXA_SEQ_DECODER_ARGS;
}
size_t VEXA_decodeSequencesPrefetch VEXA_SEQ_DECODER_PARAMS {
    return VEXA_PICK_FORM(dctx->bmi2, VEXA_decodeSequencesPrefetch) VEXA_SEQ_DECODER_ARGS;
}
size_t VEXA_decodeSequencesSplitLiterals VEXA_SEQ_DECODER_PARAMS {
    return VEXA_PICK_FORM(dctx->bmi2, VEXA_decodeSequencesSplitLiterals) VEXA_SEQ_DECODER_ARGS;
}
