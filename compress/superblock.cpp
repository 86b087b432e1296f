/*
 * Cuts one block's sequences and literals into several compressed blocks, closing each once its
 * estimated size passes targetCBlockSize. The entropy tables are built once for the whole block; a
 * pending sub-block then takes one sequence at a time and, when written, is either committed or
 * left to grow. Table descriptions travel with the first committed sub-block that carries them,
 * and later ones refer back to them. At the end the state for the next block is brought in line
 * with what the decoder has received, and source bytes that no sub-block covered follow as a raw
 * block.
 */
#include "compress/superblock.h"

#include "compress/block_compress.h"
#include "compress/block_split.h"
#include "compress/hist.h"
#include "compress/huf_encode.h"
#include "format/decompress_internal.h"

namespace {

constexpr u32 kMaxCodes = VEXA_ML_MAX_SYMBOL + 1;

// The pending sub-block: its sequences (with their codes) and literals.
struct SubBlock {
    // All pointers look into the sequence store, which stays the owner. Entry k of the three code
    // arrays belongs to sequences[k], so a commit has to advance all four by the same count.
    const VEXA_StoredSequence* sequences;
    size_t nbSeq;
    const byte* llCode;
    const byte* mlCode;
    const byte* ofCode;
    const byte* literals;
    size_t litSize;
};

// Histograms of the pending sub-block, grown as it takes literals and
// sequences, so that each estimate costs one pass over the alphabets.
struct PendingCounts {
    u32 lit[256];
    u32 ll[VEXA_LL_MAX_SYMBOL + 1];
    u32 ml[VEXA_ML_MAX_SYMBOL + 1];
    u32 of[VEXA_OF_MAX_SYMBOL + 1];
    u32 llMax, mlMax, ofMax;
    size_t llExtra, mlExtra, ofExtra;

    void clear() { memset(this, 0, sizeof(*this)); }
    void addLiterals(const byte* p, size_t n) {
        for (size_t i = 0; i < n; i++) lit[p[i]]++;
    }
    void addCodes(byte llCode, byte mlCode, byte ofCode) {
        ll[llCode]++;
        ml[mlCode]++;
        of[ofCode]++;
        llMax = VEXA_MAX(llMax, (u32)llCode);
        mlMax = VEXA_MAX(mlMax, (u32)mlCode);
        ofMax = VEXA_MAX(ofMax, (u32)ofCode);
        llExtra += VEXA_litLengthExtraBits[llCode];
        mlExtra += VEXA_matchLengthExtraBits[mlCode];
        // An offset code is also the number of extra bits that follow it, so no table is needed:
        // code 10 adds 10.
        ofExtra += ofCode;
    }
};

// Estimates the pending sub-block's bytes under the tables of the whole block. It only decides
// when to try writing; whether the result is kept depends on the size writeSubBlock returns.
// Descriptions are counted only while they are still to be sent.
size_t estimateSubBlockSize(const SubBlock& sb, const PendingCounts& counts, const VEXA_EntropyTables* tables,
                            const VEXA_EntropyStatistics* stats, int writeLitEntropy, int writeSeqEntropy) {
    size_t total;
    switch (stats->literalsType) {
        case VEXA_encoding_predefined: total = sb.litSize + 3; break;
        case VEXA_encoding_rle: total = 4; break;
        default:
            total = HUF_estimateCompressedSize(tables->hufCTable, counts.lit, 255);
            if (writeLitEntropy && stats->literalsType == VEXA_encoding_compressed)
                total += stats->huffmanDescriptionSize;
            total += 6;
            break;
    }
    if (sb.nbSeq == 0) return total + 3;
    total += VEXA_estimateCountedStreamSize(stats->ofType, counts.of, counts.ofMax, sb.nbSeq, counts.ofExtra,
                                            tables->offcodeCTable, VEXA_offsetDefaultNorm, VEXA_OF_DEFAULT_TABLELOG,
                                            28);
    total += VEXA_estimateCountedStreamSize(stats->llType, counts.ll, counts.llMax, sb.nbSeq, counts.llExtra,
                                            tables->litlengthCTable, VEXA_litLengthDefaultNorm,
                                            VEXA_LL_DEFAULT_TABLELOG, VEXA_LL_MAX_SYMBOL);
    total += VEXA_estimateCountedStreamSize(stats->mlType, counts.ml, counts.mlMax, sb.nbSeq, counts.mlExtra,
                                            tables->matchlengthCTable, VEXA_matchLengthDefaultNorm,
                                            VEXA_ML_DEFAULT_TABLELOG, VEXA_ML_MAX_SYMBOL);
    if (writeSeqEntropy) total += stats->tableDescriptionsSize;
    return total + 3;
}

// The literals section of a sub-block; sets *descWritten when it carries
// the new Huffman table. 0 when the sub-block cannot be written this way.
size_t writeSubBlockLiterals(const SubBlock& sb, const VEXA_EntropyTables* tables,
                             const VEXA_EntropyStatistics* stats, int writeLitEntropy, byte* dst, size_t room,
                             int bmi2, int* descWritten) {
    size_t const litSize = sb.litSize;
    // With a table on board the compressed size can exceed the literal count, so the limits sit
    // 200 below 1024 and 16384: 900 literals get a 4-byte header with a table and a 3-byte one
    // without.
    size_t const l1 = writeLitEntropy ? 824 : 1024;
    size_t const l2 = writeLitEntropy ? 16184 : 16384;
    size_t const lhSize = 3 + (litSize >= l1) + (litSize >= l2);
    *descWritten = 0;
    // *descWritten stays 0 on the raw and the single-byte paths, so a table still owed is left for
    // a later sub-block.
    if (litSize == 0 || stats->literalsType == VEXA_encoding_predefined)
        return VEXA_writeRawLiterals(dst, room, sb.literals, litSize);
    if (stats->literalsType == VEXA_encoding_rle) {
        // The length has 5, 12 or 20 bits beside the type, hence the steps at 31 and 4095. 100
        // literals take two bytes holding (100 << 4) + 5 = 1605, then the repeated byte.
        size_t const flSize = 1 + (litSize > 31) + (litSize > 4095);
        if (room < flSize + 1) return VEXA_ERROR(dstSizeTooSmall);
        switch (flSize) {
            case 1: dst[0] = (byte)((litSize << 3) + 1); break;
            case 2: MEM_write16(dst, (u16)((litSize << 4) + 5)); break;
            default: MEM_write24(dst, (u32)((litSize << 4) + 13)); break;
        }
        dst[flSize] = sb.literals[0];
        return flSize + 1;
    }
    if (room < lhSize + 1) return VEXA_ERROR(dstSizeTooSmall);
    VEXA_EncodingType const type =
        writeLitEntropy ? stats->literalsType : VEXA_encoding_repeat;
    byte* const oend = dst + room;
    byte* op = dst + lhSize;
    size_t descSize = 0;
    if (writeLitEntropy && stats->literalsType == VEXA_encoding_compressed) {
        descSize = stats->huffmanDescriptionSize;
        if ((size_t)(oend - op) < descSize) return VEXA_ERROR(dstSizeTooSmall);
        memcpy(op, stats->huffmanDescription, descSize);
        op += descSize;
    }
    size_t hufSize;
    if (lhSize == 3) {
        hufSize = VEXA_PICK_FORM(bmi2, HUF_encodeStream)(op, (size_t)(oend - op), sb.literals, litSize,
                                                         tables->hufCTable);
    } else {
        // Four streams behind a table of the first three sizes.
        hufSize = 0;
        if (litSize >= 12 && (size_t)(oend - op) >= 17) {
            // Rounded up, so the last stream is the short one: 1001 literals split into 251, 251,
            // 251 and 248. The streams start 6 bytes in, behind three 16-bit sizes; the fourth
            // size follows from the total.
            size_t const segment = (litSize + 3) / 4;
            byte* p = op + 6;
            const byte* ip = sb.literals;
            hufSize = 1;
            for (int s = 0; s < 4 && hufSize; s++) {
                size_t const len = s < 3 ? segment : litSize - 3 * segment;
                size_t const c =
                    VEXA_PICK_FORM(bmi2, HUF_encodeStream)(p, (size_t)(oend - p), ip, len, tables->hufCTable);
                if (VEXA_isError(c)) return c;
                if (c == 0 || c > 65535) {
                    hufSize = 0;
                    break;
                }
                if (s < 3) MEM_write16(op + 2 * s, (u16)c);
                p += c;
                ip += len;
            }
            if (hufSize) hufSize = (size_t)(p - op);
        }
    }
    if (hufSize == 0 || VEXA_isError(hufSize)) return 0;
    size_t const cLit = descSize + hufSize;
    // The header width was fixed before the compressed size was known: with 3 bytes reserved, 1100
    // compressed bytes would need 4, so the literals go out raw. A result larger than the literals
    // is otherwise kept if it carries the table, which later sub-blocks can then reuse.
    if ((!writeLitEntropy && cLit >= litSize) || (size_t)(3 + (cLit >= 1024) + (cLit >= 16384)) > lhSize)
        return VEXA_writeRawLiterals(dst, room, sb.literals, litSize);
    switch (lhSize) {
        case 3: MEM_write24(dst, (u32)(type + (litSize << 4) + (cLit << 14))); break;
        case 4: MEM_write32(dst, (u32)(type + 8 + (litSize << 4) + (cLit << 18))); break;
        default:
            // The 18 bits of cLit start at bit 22, so ten fit in this word and the rest go to the
            // fifth byte: 5000 leaves 904 here and 4 there.
            MEM_write32(dst, (u32)(type + 12 + (litSize << 4) + (cLit << 22)));
            dst[4] = (byte)(cLit >> 10);
            break;
    }
    *descWritten = 1;
    return lhSize + cLit;
}

// A sub-block with its header: bytes written, 0 when it is not written, or
// an error; reports which descriptions it carried.
size_t writeSubBlock(const SubBlock& sb, const VEXA_EntropyTables* tables, const VEXA_EntropyStatistics* stats,
                     const VEXA_CCtx* cctx, byte* dst, size_t room, int writeLitEntropy, int writeSeqEntropy,
                     u32 lastBlock, int* litWritten, int* seqWritten) {
    *litWritten = *seqWritten = 0;
    if (room < VEXA_BLOCK_HEADER_SIZE) return VEXA_ERROR(dstSizeTooSmall);
    byte* const oend = dst + room;
    byte* op = dst + VEXA_BLOCK_HEADER_SIZE;
    int litDesc = 0;
    size_t const litCSize =
        writeSubBlockLiterals(sb, tables, stats, writeLitEntropy, op, (size_t)(oend - op), cctx->bmi2, &litDesc);
    if (VEXA_isError(litCSize)) return litCSize;
    if (litCSize == 0) return 0;
    op += litCSize;

    if (oend - op < 4) return VEXA_ERROR(dstSizeTooSmall);
    size_t const nbSeq = sb.nbSeq;
    op += VEXA_writeSequenceCount(op, nbSeq, 127);
    // Without sequences the count ends the sub-block and *seqWritten stays 0, so the sequence
    // tables remain owed.
    if (nbSeq != 0) {
        byte* const seqHead = op;
        if (writeSeqEntropy) {
            *op++ = (byte)((stats->llType << 6) + (stats->ofType << 4) + (stats->mlType << 2));
            if ((size_t)(oend - op) < stats->tableDescriptionsSize) return VEXA_ERROR(dstSizeTooSmall);
            memcpy(op, stats->tableDescriptions, stats->tableDescriptionsSize);
            op += stats->tableDescriptionsSize;
        } else {
            *op++ = 0xFC;  // all three streams repeat their tables
        }
        int const longOffsets = cctx->appliedParams.cParams.windowLog > 57;
        size_t const bitstreamSize = VEXA_PICK_FORM(cctx->bmi2, VEXA_writeSequenceBitstream)(
            op, (size_t)(oend - op), tables->matchlengthCTable, sb.mlCode, tables->offcodeCTable, sb.ofCode,
            tables->litlengthCTable, sb.llCode, sb.sequences, nbSeq, longOffsets);
        if (VEXA_isError(bitstreamSize)) return bitstreamSize;
        op += bitstreamSize;
        if (writeSeqEntropy && stats->lastCountSize && stats->lastCountSize + bitstreamSize < 4) return 0;
        // Counted from the mode byte: with repeated tables a 2-byte bitstream makes 3 bytes, and
        // the sub-block is not written. Both flags are still 0 at this point, so the descriptions
        // count as unsent.
        if (op - seqHead < 4) return 0;
        *seqWritten = 1;
    }
    *litWritten = litDesc;
    size_t const cSize = (size_t)(op - dst) - VEXA_BLOCK_HEADER_SIZE;
    // Bit 0 marks the last block, the next two bits hold the type and the size starts at bit 3, so
    // a size of 100 adds 800. The header's own bytes are not part of that size.
    MEM_write24(dst, lastBlock + ((u32)VEXA_block_compressed << 1) + (u32)(cSize << 3));
    return cSize + VEXA_BLOCK_HEADER_SIZE;
}

}  // namespace

// Returns the bytes written, an error code, or 0 when the block cannot be written this way; dst
// may already hold partial output in that case.
size_t VEXA_compressInSubBlocks(VEXA_CCtx* cctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                                u32 lastBlock) {
    const VEXA_SequenceStore* const seqStore = &cctx->seqStore;
    VEXA_EntropyStatistics* const stats = &cctx->blockSplitState.entropyStats;
    size_t const r = VEXA_buildEntropyStatistics(seqStore, cctx->prevCBlock, cctx->nextCBlock, &cctx->appliedParams,
                                                 stats, cctx->entropyWorkspace, VEXA_ENTROPY_WORKSPACE_SIZE);
    if (VEXA_isError(r)) return r;
    const VEXA_EntropyTables* const tables = &cctx->nextCBlock->entropy;
    PendingCounts counts;
    size_t const target = cctx->appliedParams.targetCBlockSize;
    size_t const nbSeqTotal = (size_t)(seqStore->sequences - seqStore->sequencesStart);
    const byte* const litEnd = seqStore->lit;
    const byte* const ip0 = (const byte*)src;
    const byte* ip = ip0;
    byte* const ostart = (byte*)dst;
    byte* const oend = ostart + dstCapacity;
    byte* op = ostart;
    // Only a new Huffman table has to be sent for the literals. The sequences' mode byte must be
    // sent once whatever the types are, so that flag starts at 1.
    int writeLitEntropy = stats->literalsType == VEXA_encoding_compressed;
    int writeSeqEntropy = 1;

    SubBlock sb = {seqStore->sequencesStart, 0, seqStore->llCode, seqStore->mlCode, seqStore->ofCode,
                   seqStore->litStart, 0};
    size_t next = 0;  // the next sequence to take
    counts.clear();
    for (bool lastStep = false; !lastStep;) {
        size_t const litBefore = sb.litSize;
        // Taken only by a block without sequences: otherwise the last sequence sets lastStep
        // below, and the loop ends before next is seen at the total.
        if (next == nbSeqTotal) {
            lastStep = true;
            sb.litSize = (size_t)(litEnd - sb.literals);
        } else {
            sb.nbSeq++;
            size_t const k = sb.nbSeq - 1;
            counts.addCodes(sb.llCode[k], sb.mlCode[k], sb.ofCode[k]);
            if (++next == nbSeqTotal) {
                lastStep = true;
                sb.litSize = (size_t)(litEnd - sb.literals);
            } else {
                sb.litSize += VEXA_trueLitLength(seqStore, next - 1);
            }
        }
        counts.addLiterals(sb.literals + litBefore, sb.litSize - litBefore);
        size_t const estimate = estimateSubBlockSize(sb, counts, tables, stats, writeLitEntropy, writeSeqEntropy);
        // The sequence that pushes the estimate past the target stays in: estimates of 1250 and
        // then 1320 against a target of 1300 close the sub-block with both sequences.
        if (estimate <= target && !lastStep) continue;
        size_t decoded = sb.litSize;
        size_t const first = (size_t)(sb.sequences - seqStore->sequencesStart);
        for (size_t k = first; k < first + sb.nbSeq; k++) decoded += VEXA_trueMatchLength(seqStore, k);
        int litWritten, seqWritten;
        size_t const c = writeSubBlock(sb, tables, stats, cctx, op, (size_t)(oend - op), writeLitEntropy,
                                       writeSeqEntropy, lastStep ? lastBlock : 0, &litWritten, &seqWritten);
        if (VEXA_isError(c)) return c;
        // A sub-block that was not written, or is no smaller than the bytes it decodes to, stays
        // pending. op does not move, so the next attempt, one sequence longer, overwrites it.
        if (c != 0 && c < decoded) {
            ip += decoded;
            op += c;
            sb.literals += sb.litSize;
            sb.sequences += sb.nbSeq;
            sb.llCode += sb.nbSeq;
            sb.mlCode += sb.nbSeq;
            sb.ofCode += sb.nbSeq;
            sb.litSize = 0;
            sb.nbSeq = 0;
            // Cleared only on a commit: descriptions in a discarded attempt never reach the
            // decoder and have to be sent again.
            if (litWritten) writeLitEntropy = 0;
            if (seqWritten) writeSeqEntropy = 0;
            counts.clear();
        }
    }
    VEXA_EntropyTables* const nextTables = &cctx->nextCBlock->entropy;
    // The new Huffman table was never sent, so the next block must start from the one the decoder
    // still has, together with its repeat mode.
    if (writeLitEntropy) {
        memcpy(nextTables->hufCTable, cctx->prevCBlock->entropy.hufCTable, sizeof(nextTables->hufCTable));
        nextTables->hufRepeatMode = cctx->prevCBlock->entropy.hufRepeatMode;
    }
    auto const needsDescription = [](VEXA_EncodingType t) {
        return t == VEXA_encoding_rle || t == VEXA_encoding_compressed;
    };
    // Unsent sequence tables end the whole attempt if any stream type relies on a description.
    // Predefined and repeated tables are known to the decoder without one.
    if (writeSeqEntropy &&
        (needsDescription(stats->llType) || needsDescription(stats->ofType) || needsDescription(stats->mlType)))
        return 0;
    if (ip < ip0 + srcSize) {
        size_t const rest = (size_t)(ip0 + srcSize - ip);
        if ((size_t)(oend - op) < rest + VEXA_BLOCK_HEADER_SIZE) return VEXA_ERROR(dstSizeTooSmall);
        // lastBlock was passed only to the final sub-block, and bytes remain only if that one was
        // not committed, so the raw block carries the flag instead.
        MEM_write24(op, lastBlock + ((u32)VEXA_block_raw << 1) + (u32)(rest << 3));
        memcpy(op + VEXA_BLOCK_HEADER_SIZE, ip, rest);
        op += rest + VEXA_BLOCK_HEADER_SIZE;
        if (sb.nbSeq != 0) {
            // The decoder's offsets follow only the committed sequences.
            VEXA_RepOffsets rep = cctx->prevCBlock->rep;
            size_t const committed = (size_t)(sb.sequences - seqStore->sequencesStart);
            // The pending sequences went out as raw bytes, so offsets that include them would run
            // ahead of the decoder; the replay starts from the previous block's offsets and stops
            // at the last commit.
            for (size_t k = 0; k < committed; k++)
                VEXA_updateRepOffsets(&rep, seqStore->sequencesStart[k].offset, VEXA_trueLitLength(seqStore, k) == 0);
            cctx->nextCBlock->rep = rep;
        }
    }
    return (size_t)(op - ostart);
}
