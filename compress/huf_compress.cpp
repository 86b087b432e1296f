// Huffman code construction, table descriptions and stream encoding.
#include "compress/fse_encode.h"
#include "compress/hist.h"
#include "compress/huf_encode.h"

namespace {

// Turns literal bytes into Huffman bitstreams, normally with a description of the code table in
// front. HUF_compressLiterals drives the work: histogram, HUF_buildCTable (sort by count, build
// the tree, limit its depth, assign codes), HUF_writeCTable, then HUF_compressStreams; at several
// points it can leave that path and reuse the caller's table without a header. A table keeps its
// largest code length in ct[0] and the entry of symbol s in ct[1 + s], with the code in the top
// bits and the length in the low byte. Large scratch comes from the caller's workspace, aligned
// and cut into the structs below. Between calls only tableInOut and *repeat carry state.
constexpr u32 kStartNode = HUF_SYMBOLVALUE_MAX_ENC + 1;
constexpr u32 kRankPositionTableSize = 192;
constexpr u32 kRankLogBucketsBegin = 158;  // counts from 165 on share a bucket per highbit
constexpr u32 kRankDistinctCountCutoff = 165;
// Marks a length rank without a symbol in setMaxHeight; it lies far above any node index.
constexpr u32 kNoSymbol = 0xF0F0F0F0u;
// Upper limit for the log of the small FSE table that packs the code weights; short inputs may get
// a smaller one.
constexpr u32 kWeightTableLog = 6;

// base is where a bucket begins in the sorted order, curr the next free slot; after the placement
// curr - base is the number of nodes put there.
struct RankPosition {
    u16 base;
    u16 curr;
};

// nodes holds the sentinel, then the leaves, then the inner nodes from kStartNode on. With S as
// the largest symbol, the highest inner node is index 2S counted from behind the sentinel, so 2 *
// (S + 1) entries are exactly enough.
struct BuildWorkspace {
    HUF_Node nodes[2 * (HUF_SYMBOLVALUE_MAX_ENC + 1)];
    RankPosition rankPosition[kRankPositionTableSize];
};
VEXA_STATIC_ASSERT(sizeof(BuildWorkspace) <= HUF_BUILD_CTABLE_WORKSPACE_SIZE);

// Shared by HUF_writeCTable and HUF_fseEncodeWeights, which receive the same record: the first
// fills huffWeight and passes it on as input, so the second must leave that array alone while it
// uses the others.
struct WriteWorkspace {
    FSE_CTable ctable[FSE_CTABLE_SIZE_U32(kWeightTableLog, HUF_TABLELOG_MAX_ENC)];
    // Exactly what the build touches: the rounded allocation size would not
    // leave the whole record within HUF_WRITE_CTABLE_WORKSPACE_SIZE.
    u32 scratch[(FSE_BUILD_CTABLE_WORKSPACE_NEED(HUF_TABLELOG_MAX_ENC, kWeightTableLog) + 3) / 4];
    u32 count[HUF_TABLELOG_MAX_ENC + 1];
    i16 norm[HUF_TABLELOG_MAX_ENC + 1];
    byte bitsToWeight[HUF_TABLELOG_MAX_ENC + 1];
    byte huffWeight[HUF_SYMBOLVALUE_MAX_ENC];
};
VEXA_STATIC_ASSERT(sizeof(WriteWorkspace) <= HUF_WRITE_CTABLE_WORKSPACE_SIZE);

// Moves p up to a multiple of align, which must be a power of two, and takes the skipped bytes off
// *size. An address 6 past a multiple of 8 moves by 2. If the room does not even cover the skip,
// *size becomes 0, so the size check each caller makes afterwards fails.
void* alignUp(void* p, size_t* size, size_t align) {
    size_t const mask = align - 1;
    size_t const add = (align - ((size_t)p & mask)) & mask;
    if (*size < add) {
        *size = 0;
        return p;
    }
    *size -= add;
    return (byte*)p + add;
}

VEXA_FORCE_INLINE u32 nbBitsOf(HUF_CTable elt) { return (u32)(elt & 0xFF); }

u32 rankIndex(u32 count) {
    // Small counts have a bucket each, larger ones share one per power of two, and the two ranges
    // meet without a gap: 164 gives 164, 165 to 255 give 7 + 158 = 165, 256 gives 166. The highest
    // possible index is 31 + 158 = 189, which leaves room for the + 1 in sortByCount.
    return count < kRankDistinctCountCutoff ? count : VEXA_highbit32(count) + kRankLogBucketsBegin;
}

// Sorts nodes[low..high] by descending count. The strict comparison keeps equal counts in their
// present order, and an empty range (high = low - 1) does nothing.
void insertionSort(HUF_Node* nodes, int low, int high) {
    nodes += low;
    int const size = high - low + 1;
    for (int i = 1; i < size; ++i) {
        HUF_Node const key = nodes[i];
        int j = i - 1;
        while (j >= 0 && nodes[j].count < key.count) {
            nodes[j + 1] = nodes[j];
            j--;
        }
        nodes[j + 1] = key;
    }
}

// Splits around the count of the last node and returns where that node ends up: larger counts lie
// before it, equal and smaller ones after it.
int partition(HUF_Node* arr, int low, int high) {
    u32 const pivot = arr[high].count;
    int i = low - 1;
    for (int j = low; j < high; j++) {
        if (arr[j].count > pivot) {
            i++;
            HUF_Node const t = arr[i];
            arr[i] = arr[j];
            arr[j] = t;
        }
    }
    HUF_Node const t = arr[i + 1];
    arr[i + 1] = arr[high];
    arr[high] = t;
    return i + 1;
}

// Nodes 0..maxSymbolValue in descending count; equal small counts keep
// ascending symbol order.
void sortByCount(HUF_Node* nodes, const u32* count, u32 maxSymbolValue, RankPosition* rankPosition) {
    u32 const n1 = maxSymbolValue + 1;
    memset(rankPosition, 0, sizeof(RankPosition) * kRankPositionTableSize);
    for (u32 n = 0; n < n1; ++n) rankPosition[rankIndex(count[n])].base++;
    // Sums from the top down, so that base[n] becomes the number of symbols with bucket index n or
    // higher. That is also the first slot of bucket n - 1, as larger counts come first.
    for (u32 n = kRankPositionTableSize - 1; n > 0; --n) {
        rankPosition[n - 1].base = (u16)(rankPosition[n - 1].base + rankPosition[n].base);
        rankPosition[n - 1].curr = rankPosition[n - 1].base;
    }
    for (u32 n = 0; n < n1; ++n) {
        u32 const c = count[n];
        // The + 1 follows from those sums: the slots of bucket r - 1 start at
        // rankPosition[r].base. Visiting symbols in ascending order fills each bucket in that
        // order.
        u32 const r = rankIndex(c) + 1;
        u32 const pos = rankPosition[r].curr++;
        nodes[pos].count = c;
        nodes[pos].symbol = (byte)n;
    }
    // Entry n describes bucket n - 1, hence the shifted range. The buckets for single counts are
    // already in order; only those that mix counts within a power of two need sorting.
    for (u32 n = kRankDistinctCountCutoff; n < kRankPositionTableSize - 1; ++n) {
        u32 const bucketSize = (u32)(rankPosition[n].curr - rankPosition[n].base);
        if (bucketSize > 1) HUF_sortNodes(nodes + rankPosition[n].base, 0, (int)bucketSize - 1);
    }
}

// Builds the tree over the sorted leaves; nodes points one past the sentinel.
// Returns the last leaf with a non-zero count.
int buildTree(HUF_Node* nodes, u32 maxSymbolValue) {
    int nonNullRank = (int)maxSymbolValue;
    while (nodes[nonNullRank].count == 0) nonNullRank--;
    // Two queues feed the tree: lowS walks the leaves from the rarest upward, lowN walks the inner
    // nodes in the order they were made, which is also ascending by count. The smallest pair is
    // thus always at the two heads and no heap is needed.
    int lowS = nonNullRank;
    int nodeNb = (int)kStartNode;
    // Joining nonNullRank + 1 leaves takes nonNullRank inner nodes, so the root's index is known
    // in advance.
    int const nodeRoot = nodeNb + lowS - 1;
    int lowN = nodeNb;
    nodes[nodeNb].count = nodes[lowS].count + nodes[lowS - 1].count;
    nodes[lowS].parent = nodes[lowS - 1].parent = (u16)nodeNb;
    nodeNb++;
    lowS -= 2;
    // Inner nodes not built yet look heavier than any real count, so lowN cannot take one while a
    // leaf remains. This needs the total of all counts to stay below 1 << 30.
    for (int n = nodeNb; n <= nodeRoot; n++) nodes[n].count = 1u << 30;
    nodes[-1].count = 1u << 31;  // the sentinel: never taken before a real node
    while (nodeNb <= nodeRoot) {
        // On a tie the inner node is taken. Counts 5, 2, 1, 1 first join 1 + 1 = 2, then that node
        // with the leaf 2 to make 4, then 4 with 5; the code lengths come out as 1, 2, 3, 3.
        int const n1 = (nodes[lowS].count < nodes[lowN].count) ? lowS-- : lowN++;
        int const n2 = (nodes[lowS].count < nodes[lowN].count) ? lowS-- : lowN++;
        nodes[nodeNb].count = nodes[n1].count + nodes[n2].count;
        nodes[n1].parent = nodes[n2].parent = (u16)nodeNb;
        nodeNb++;
    }
    nodes[nodeRoot].nbBits = 0;
    // A parent always has a higher index than its children, so going down from the root finds each
    // parent's depth already set. The leaves follow once all inner nodes are done.
    for (int n = nodeRoot - 1; n >= (int)kStartNode; n--) nodes[n].nbBits = (byte)(nodes[nodes[n].parent].nbBits + 1);
    for (int n = 0; n <= nonNullRank; n++) nodes[n].nbBits = (byte)(nodes[nodes[n].parent].nbBits + 1);
    return nonNullRank;
}

// Limits the code lengths to maxNbBits, keeping a complete prefix code.
u32 setMaxHeight(HUF_Node* nodes, u32 lastNonNull, u32 maxNbBits) {
    u32 const largestBits = nodes[lastNonNull].nbBits;
    if (largestBits <= maxNbBits) return largestBits;
    // Shortening codes to the limit claims more code space than exists. totalCost is that excess,
    // first in units of 2^-largestBits. With lengths up to 13 and a limit of 11, baseCost is 4: a
    // 13-bit code adds 4 - 1 = 3 and a 12-bit code 4 - 2 = 2.
    int totalCost = 0;
    u32 const baseCost = 1u << (largestBits - maxNbBits);
    int n = (int)lastNonNull;
    while (nodes[n].nbBits > maxNbBits) {
        totalCost += (int)(baseCost - (1u << (largestBits - nodes[n].nbBits)));
        nodes[n].nbBits = (byte)maxNbBits;
        n--;
    }
    while (nodes[n].nbBits == maxNbBits) --n;
    // Changes the unit to one code of maxNbBits. Two 13-bit codes and one 12-bit code cut to 11
    // give 3 + 3 + 2 = 8, and 8 >> 2 = 2. Nothing is lost in the shift, because the tree was
    // complete and every length left is at most maxNbBits.
    totalCost >>= (largestBits - maxNbBits);

    // rankLast[k] is the rarest symbol whose code is k bits shorter than the limit. Nodes are
    // sorted by count, so lengths do not fall as the index rises and each length covers one
    // contiguous run.
    u32 rankLast[HUF_TABLELOG_MAX_ENC + 2];
    for (u32& r : rankLast) r = kNoSymbol;
    {
        u32 currentNbBits = maxNbBits;
        for (int pos = n; pos >= 0; pos--) {
            if (nodes[pos].nbBits >= currentNbBits) continue;
            currentNbBits = nodes[pos].nbBits;
            rankLast[maxNbBits - currentNbBits] = (u32)pos;
        }
    }
    while (totalCost > 0) {
        // Lengthening a code that is k bits below the limit frees 1 << (k - 1) units. Start with
        // the largest k that does not overpay: an excess of 5 gives k = 3, which frees 4 and
        // leaves 1.
        u32 nBitsToDecrease = VEXA_highbit32((u32)totalCost) + 1;
        for (; nBitsToDecrease > 1; nBitsToDecrease--) {
            u32 const highPos = rankLast[nBitsToDecrease];
            u32 const lowPos = rankLast[nBitsToDecrease - 1];
            if (highPos == kNoSymbol) continue;
            if (lowPos == kNoSymbol) break;
            // One symbol of rank k frees as much as two of rank k - 1. The single one is taken if
            // its count is at most twice that of the rarer symbol, since each lengthening costs as
            // many bits as the symbol has occurrences.
            if (nodes[highPos].count <= 2 * nodes[lowPos].count) break;
        }
        while (nBitsToDecrease <= HUF_TABLELOG_MAX_ENC && rankLast[nBitsToDecrease] == kNoSymbol) nBitsToDecrease++;
        // If the wanted rank was empty, the search above moved to a larger one, which can free
        // more than is owed. totalCost then turns negative and the last loop gives the surplus
        // back.
        totalCost -= 1 << (nBitsToDecrease - 1);
        nodes[rankLast[nBitsToDecrease]].nbBits++;
        // The lengthened symbol joins the front of the next rank, so it is that rank's last symbol
        // only if the rank was empty.
        if (rankLast[nBitsToDecrease - 1] == kNoSymbol) rankLast[nBitsToDecrease - 1] = rankLast[nBitsToDecrease];
        if (rankLast[nBitsToDecrease] == 0) {
            rankLast[nBitsToDecrease] = kNoSymbol;
        } else {
            rankLast[nBitsToDecrease]--;
            // The preceding node takes over as last of the rank only if it really has that length;
            // otherwise the rank is used up.
            if (nodes[rankLast[nBitsToDecrease]].nbBits != maxNbBits - nBitsToDecrease)
                rankLast[nBitsToDecrease] = kNoSymbol;
        }
    }
    while (totalCost < 0) {
        // Each surplus unit shortens one code of maxNbBits by a bit, choosing the most frequent
        // such symbol. With no code one bit below the limit, it is the first node of the maxNbBits
        // run, found by walking n down; it then starts rank 1.
        if (rankLast[1] == kNoSymbol) {
            while (nodes[n].nbBits == maxNbBits) n--;
            nodes[n + 1].nbBits--;
            rankLast[1] = (u32)(n + 1);
            totalCost++;
            continue;
        }
        // The node right after rank 1 is the first one at maxNbBits; shortening it extends rank 1
        // by one.
        nodes[rankLast[1] + 1].nbBits--;
        rankLast[1]++;
        totalCost++;
    }
    return maxNbBits;
}

void buildCTableFromTree(HUF_CTable* ct, const HUF_Node* nodes, int nonNullRank, u32 maxSymbolValue, u32 maxNbBits) {
    u16 nbPerRank[HUF_TABLELOG_MAX_ENC + 1] = {0};
    u16 valPerRank[HUF_TABLELOG_MAX_ENC + 1] = {0};
    for (int n = 0; n <= nonNullRank; n++) nbPerRank[nodes[n].nbBits]++;
    {
        // Finds the first code of each length, from the longest up: add the number of codes of
        // this length, then drop a bit. Lengths 1, 2, 3, 3 give start 0 for length 3, (0 + 2) >> 1
        // = 1 for length 2 and (1 + 1) >> 1 = 1 for length 1, so the codes are 000, 001, 01 and 1.
        u16 min = 0;
        for (int n = (int)maxNbBits; n > 0; n--) {
            valPerRank[n] = min;
            min = (u16)(min + nbPerRank[n]);
            min >>= 1;
        }
    }
    HUF_CTable* const elts = ct + 1;
    u32 const alphabetSize = maxSymbolValue + 1;
    // Brings the lengths back into symbol order, so that codes of equal length are handed out by
    // ascending symbol. The table can then be rebuilt from its lengths alone.
    for (u32 n = 0; n < alphabetSize; n++) elts[nodes[n].symbol] = nodes[n].nbBits;
    for (u32 n = 0; n < alphabetSize; n++) {
        u32 const nb = nbBitsOf(elts[n]);
        u64 const value = valPerRank[nb]++;
        // Absent symbols have length 0 and keep an all-zero entry; without the test the shift
        // would be by 64, which is undefined.
        if (nb > 0) elts[n] |= value << (64 - nb);
    }
    ct[0] = maxNbBits;
}

// Room the weight decoder's fixed workspace allows for a table of tableLog
// over symbols 0..maxSymbol; a header it would refuse is never written.
bool weightTableDecodable(u32 tableLog, u32 maxSymbol) {
    size_t const tableSize = (size_t)1 << tableLog;
    // At log 6, a largest symbol of 11 needs 4 * (65 + 24 + 129) = 872 and just passes, while 12
    // needs 876 and is refused.
    size_t const need = 4 * ((tableSize + 1) + (tableSize + 2 * (maxSymbol + 1) + 11) / 4 + 129);
    return need <= 872;
}

// The stream writer keeps its pending bits at the top of a 64-bit word:
// each code enters from above (an entry holds its code in its top bits),
// older bits move down. The low byte of an entry (its length) is junk,
// cleared from each group as it enters, so all 64 bits may be pending.
// The bytes stored are those of VEXA_BitWriter: fields from bit 0 upward.
struct HufStreamWriter {
    u64 bits;  // pending bits in the top `nbBits` positions
    u32 nbBits;
    byte* ptr;
};

// Codes of `count` consecutive symbols ending at ip[-1], the last one
// first, joined off the writer's dependency chain.
// The lengths are summed as whole entries: their low bytes add up without
// a carry (a group holds at most 64 bits of codes), and a shift takes only
// the low six bits of its count, so no length is taken out on its own.
template <u32 kCount>
VEXA_FORCE_INLINE void encodeGroup(HufStreamWriter* w, const byte* ip, const HUF_CTable* elts) {
    HUF_CTable group = elts[ip[-1]];
    HUF_CTable sum = group;
    for (u32 k = 2; k <= kCount; k++) {
        HUF_CTable const elt = elts[ip[-(int)k]];
        // Earlier codes move down by the length of the new one, which takes the top. The symbol
        // nearest the end of the input therefore lands lowest in the stream.
        group = (group >> (elt & 63)) | elt;
        sum += elt;
    }
    u32 const nb = nbBitsOf(sum);
    // The unroll counts in use keep a group to at most 56 bits of codes, so clearing the low byte
    // removes no code bit, and the shift by nb stays below 64.
    w->bits = (w->bits >> nb) | (group & ~(HUF_CTable)0xFF);
    w->nbBits += nb;
}

template <bool kFast>
VEXA_FORCE_INLINE void flushWriter(HufStreamWriter* w, byte* endPtr) {
    // With nothing pending the shift is 0 and the word stored is junk; the
    // position does not move, so the next store covers it.
    MEM_write64(w->ptr, w->bits >> ((64 - w->nbBits) & 63));
    // Only whole bytes are passed over. The up to 7 bits left are still at the top of the word,
    // and the next store writes them again at the new position.
    w->ptr += w->nbBits >> 3;
    w->nbBits &= 7;
    // Holding the pointer at endPtr keeps each 8-byte store inside dst. Output is wrong from then
    // on, but encodeStreamLoop sees the pointer there at the end and returns 0.
    if (!kFast && w->ptr > endPtr) w->ptr = endPtr;
}

// kUnroll codes between stores: 7 leftover bits plus kUnroll codes of the
// table's largest length fill at most the whole word. kFast: the caller has
// proved that every store fits.
template <u32 kUnroll, bool kFast>
VEXA_FORCE_INLINE size_t encodeStreamLoop(void* dst, size_t dstCapacity, const byte* ip, size_t srcSize,
                                          const HUF_CTable* ct) {
    const HUF_CTable* const elts = ct + 1;
    byte* const start = (byte*)dst;
    byte* const endPtr = start + dstCapacity - 8;  // dstCapacity > 8
    HufStreamWriter w{0, 0, start};
    // Symbols go in from last to first, so a reader that starts at the end mark and works
    // backwards gets them in their original order.
    const byte* p = ip + srcSize;
    // The literals that do not fill a group come first: they are the last.
    for (size_t rest = srcSize % kUnroll; rest; rest--) {
        encodeGroup<1>(&w, p, elts);
        p--;
    }
    flushWriter<kFast>(&w, endPtr);
    while (p > ip) {
        encodeGroup<kUnroll>(&w, p, elts);
        p -= kUnroll;
        flushWriter<kFast>(&w, endPtr);
    }
    // The end mark, then the last partial byte.
    w.bits = (w.bits >> 1) | (1ull << 63);
    // At most 7 bits are pending before the mark, so it always fits the same byte. The mark is a 1
    // above the last code and shows where the data ends within that byte.
    w.nbBits += 1;
    flushWriter<false>(&w, endPtr);
    // 0 means the stream did not fit; a real stream has at least the byte with the end mark.
    if (w.ptr >= endPtr) return 0;
    return (size_t)(w.ptr - start) + (w.nbBits > 0);
}

VEXA_FORCE_INLINE size_t HUF_encodeStream_body(void* dst, size_t dstCapacity, const void* src, size_t srcSize,
                                          const HUF_CTable* ct) {
    u32 const tableLog = (u32)ct[0];
    const byte* const ip = (const byte*)src;
    if (dstCapacity <= 8) return 0;
    // The unchecked loops need room for the worst case plus one full store: 1000 symbols at log 11
    // take at most 1375 bytes, so 1383 are required. With less room, or at a log above 11, the
    // checked loop runs with four codes per store.
    if (dstCapacity < srcSize * tableLog / 8 + 8 || tableLog > 11)
        return encodeStreamLoop<4, false>(dst, dstCapacity, ip, srcSize, ct);
    switch (tableLog) {
        case 11:
        // Each unroll count keeps the codes of a group within 56 bits: 5 * 11 = 55, 6 * 9 = 54, 7
        // * 8 = 56, 8 * 7 = 56, 9 * 6 = 54. With 7 leftover bits that is at most 63. A new log or
        // count has to keep this bound.
        case 10: return encodeStreamLoop<5, true>(dst, dstCapacity, ip, srcSize, ct);
        case 9: return encodeStreamLoop<6, true>(dst, dstCapacity, ip, srcSize, ct);
        case 8: return encodeStreamLoop<7, true>(dst, dstCapacity, ip, srcSize, ct);
        case 7: return encodeStreamLoop<8, true>(dst, dstCapacity, ip, srcSize, ct);
        default: return encodeStreamLoop<9, true>(dst, dstCapacity, ip, srcSize, ct);
    }
}

struct LiteralsWorkspace {
    u32 count[HUF_SYMBOLVALUE_MAX_ENC + 1];
    HUF_CTable ctable[HUF_CTABLE_SIZE_U64];
    // The three scratch areas share memory because their steps run one after another. What must
    // outlive a step, the counts and the new table, lies outside the union.
    union {
        u32 histogram[VEXA_HISTOGRAM_WORKSPACE_U32];
        byte build[HUF_BUILD_CTABLE_WORKSPACE_SIZE];
        byte write[HUF_WRITE_CTABLE_WORKSPACE_SIZE];
    } shared;
};
VEXA_STATIC_ASSERT(sizeof(LiteralsWorkspace) + 8 <= HUF_COMPRESS_LITERALS_WORKSPACE_SIZE);

}  // namespace

// Size in whole bytes, rounded down, of the codes alone: the table header, end marks and jump
// table are not included. A symbol without a code adds nothing, so the table must first be known
// to cover the counts.
size_t HUF_estimateCompressedSize(const HUF_CTable* ct, const u32* count, unsigned maxSymbolValue) {
    size_t nbBits = 0;
    for (u32 s = 0; s <= maxSymbolValue; ++s) nbBits += nbBitsOf(ct[1 + s]) * (size_t)count[s];
    return nbBits >> 3;
}

// True if every symbol that occurs has a code in ct. It says nothing about how well the table
// suits the counts.
bool HUF_validateCTable(const HUF_CTable* ct, const u32* count, unsigned maxSymbolValue) {
    int bad = 0;
    for (u32 s = 0; s <= maxSymbolValue; ++s) bad |= (count[s] != 0) & (nbBitsOf(ct[1 + s]) == 0);
    return !bad;
}

// Chooses the depth limit: small inputs lower it, but not below what the symbols need, and that
// minimum may exceed maxTableLog. For 1000 bytes with largest symbol 255 and a maximum of 11, the
// size allows 9 - 1 = 8 and the minimum is min(10, 9) = 9, so the result is 9. The final range is
// 5 to 12.
unsigned HUF_optimalTableLog(unsigned maxTableLog, size_t srcSize, unsigned maxSymbolValue) {
    // Wraps to a huge value (no limit) for sizes below 3; no bit scan of 0.
    u32 const maxBitsSrc = srcSize >= 2 ? VEXA_highbit64(srcSize - 1) - 1 : ~0u;
    u32 const minBitsSrc = srcSize ? VEXA_highbit64(srcSize) + 1 : 1;
    u32 const minBitsSymbols = maxSymbolValue ? VEXA_highbit32(maxSymbolValue) + 2 : 2;
    u32 const minBits = VEXA_MIN(minBitsSrc, minBitsSymbols);
    u32 tableLog = maxTableLog;
    if (maxBitsSrc < tableLog) tableLog = maxBitsSrc;
    if (minBits > tableLog) tableLog = minBits;
    if (tableLog < 5) tableLog = 5;
    if (tableLog > 12) tableLog = 12;
    return tableLog;
}

// Quicksort by descending count, with insertion sort for ranges of up to 8 nodes on entry. It
// recurses into the smaller side and loops on the larger, so the recursion depth stays logarithmic
// even for bad splits.
void HUF_sortNodes(HUF_Node* nodes, int low, int high) {
    if (high - low < 8) {
        insertionSort(nodes, low, high);
        return;
    }
    while (low < high) {
        int const idx = partition(nodes, low, high);
        if (idx - low < high - idx) {
            HUF_sortNodes(nodes, low, idx - 1);
            low = idx + 1;
        } else {
            HUF_sortNodes(nodes, idx + 1, high);
            high = idx - 1;
        }
    }
}

// Builds a table for count and returns its largest code length, which can be below maxNbBits; a
// limit of 0 selects the default. Entries above maxSymbolValue are not written, so a caller that
// keeps the whole table must clear them.
size_t HUF_buildCTable(HUF_CTable* ct, const u32* count, unsigned maxSymbolValue, unsigned maxNbBits,
                       void* workspace, size_t workspaceSize) {
    BuildWorkspace* const wksp = (BuildWorkspace*)alignUp(workspace, &workspaceSize, 4);
    if (workspaceSize < sizeof(BuildWorkspace)) return VEXA_ERROR(workSpaceTooSmall);
    if (maxNbBits == 0) maxNbBits = HUF_TABLELOG_DEFAULT;
    if (maxSymbolValue > HUF_SYMBOLVALUE_MAX_ENC) return VEXA_ERROR(maxSymbolValueTooLarge);
    {
        // The tree needs two leaves, and the depth limit room for every
        // leaf; without them the walks below leave their arrays.
        u32 nbPresent = 0;
        for (u32 s = 0; s <= maxSymbolValue; s++) nbPresent += count[s] != 0;
        if (nbPresent < 2) return VEXA_ERROR(generic);
        // A depth of n has room for 2^n leaves: limit 5 with 33 symbols present is refused. From 8
        // on, all 256 byte values fit and no test is needed.
        if (maxNbBits < 8 && nbPresent > (1u << maxNbBits)) return VEXA_ERROR(generic);
    }
    // The zeroes matter later: leaves with count 0 are skipped by the tree and keep length 0, and
    // the sentinel's length 0 stops the downward walks in setMaxHeight.
    memset(wksp->nodes, 0, sizeof(wksp->nodes));
    HUF_Node* const nodes = wksp->nodes + 1;  // wksp->nodes[0] is the sentinel
    sortByCount(nodes, count, maxSymbolValue, wksp->rankPosition);
    int const nonNullRank = buildTree(nodes, maxSymbolValue);
    // A limit above the largest table log could only end above it: refused
    // before the limiter, whose rank table spans legal logs only.
    if (nodes[nonNullRank].nbBits > HUF_TABLELOG_MAX_ENC && maxNbBits > HUF_TABLELOG_MAX_ENC)
        return VEXA_ERROR(generic);
    maxNbBits = setMaxHeight(nodes, (u32)nonNullRank, maxNbBits);
    if (maxNbBits > HUF_TABLELOG_MAX_ENC) return VEXA_ERROR(generic);
    buildCTableFromTree(ct, nodes, nonNullRank, maxSymbolValue, maxNbBits);
    return maxNbBits;
}

// Packs the weights with FSE. Returns the size of count header plus stream, 0 if packing is not
// possible or not worthwhile, or 1 if all weights are equal; in that last case nothing is written,
// so the caller must treat 1 as no result too.
size_t HUF_fseEncodeWeights(void* dst, size_t dstCapacity, const byte* weights, size_t nbWeights, void* workspace) {
    if (((size_t)workspace & 3) != 0) return VEXA_ERROR(generic);
    WriteWorkspace* const wksp = (WriteWorkspace*)workspace;
    byte* const ostart = (byte*)dst;
    byte* op = ostart;
    byte* const oend = ostart + dstCapacity;
    if (nbWeights <= 1) return 0;
    unsigned maxSymbolValue = HUF_TABLELOG_MAX_ENC;
    size_t const maxCount = VEXA_histogramSimple(wksp->count, &maxSymbolValue, weights, nbWeights);
    if (maxCount == nbWeights) return 1;
    // If no weight occurs twice, there is nothing for an entropy coder to gain.
    if (maxCount == 1) return 0;
    u32 const tableLog = FSE_optimalTableLog(kWeightTableLog, nbWeights, maxSymbolValue);
    if (!weightTableDecodable(tableLog, maxSymbolValue)) return 0;
    size_t const r = FSE_normalizeCount(wksp->norm, tableLog, wksp->count, nbWeights, maxSymbolValue, 0);
    if (VEXA_isError(r)) return r;
    size_t const hSize = FSE_writeNCount(op, (size_t)(oend - op), wksp->norm, maxSymbolValue, tableLog);
    if (VEXA_isError(hSize)) return hSize;
    op += hSize;
    size_t const b = FSE_buildCTable(wksp->ctable, wksp->norm, maxSymbolValue, tableLog, wksp->scratch,
                                     sizeof(wksp->scratch));
    if (VEXA_isError(b)) return b;
    size_t const room = (size_t)(oend - op);
    size_t const cSize =
        FSE_encodeWithCTable(op, room, weights, nbWeights, wksp->ctable, room >= nbWeights + nbWeights / 128 + 12);
    if (VEXA_isError(cSize)) return cSize;
    if (cSize == 0) return 0;
    op += cSize;
    return (size_t)(op - ostart);
}

// Writes the description of ct and returns its size. Two forms exist, told apart by the first
// byte: below 128 it is the size of the FSE-packed weights, from 128 on it is 127 plus the number
// of weights stored as raw 4-bit values.
size_t HUF_writeCTable(void* dst, size_t dstCapacity, const HUF_CTable* ct, unsigned maxSymbolValue,
                       unsigned tableLog, void* workspace, size_t workspaceSize) {
    WriteWorkspace* const wksp = (WriteWorkspace*)alignUp(workspace, &workspaceSize, 4);
    byte* const op = (byte*)dst;
    if (workspaceSize < sizeof(WriteWorkspace)) return VEXA_ERROR(generic);
    if (maxSymbolValue > HUF_SYMBOLVALUE_MAX_ENC) return VEXA_ERROR(maxSymbolValueTooLarge);
    if (tableLog > HUF_TABLELOG_MAX_ENC) return VEXA_ERROR(generic);
    wksp->bitsToWeight[0] = 0;
    // A weight counts the other way from a length: at log 11, length 1 becomes 11 and length 11
    // becomes 1. Weight 0 is left for absent symbols.
    for (u32 n = 1; n < tableLog + 1; n++) wksp->bitsToWeight[n] = (byte)(tableLog + 1 - n);
    // The last symbol's weight is left out, since in a complete code the others determine it.
    for (u32 n = 0; n < maxSymbolValue; n++) {
        u32 const nb = nbBitsOf(ct[1 + n]);
        if (nb > tableLog) return VEXA_ERROR(generic);  // not a table of this log
        wksp->huffWeight[n] = wksp->bitsToWeight[nb];
    }
    if (dstCapacity < 1) return VEXA_ERROR(dstSizeTooSmall);
    {
        size_t const hSize = HUF_fseEncodeWeights(op + 1, dstCapacity - 1, wksp->huffWeight, maxSymbolValue, wksp);
        if (VEXA_isError(hSize)) return hSize;
        // The packed form must beat half a byte per weight. As maxSymbolValue / 2 is at most 127,
        // it also keeps the size byte below 128, clear of the raw form's range.
        if ((hSize > 1) & (hSize < maxSymbolValue / 2)) {
            op[0] = (byte)hSize;
            return hSize + 1;
        }
    }
    // The raw form's first byte can express at most 255 - 127 = 128 weights.
    if (maxSymbolValue > 128) return VEXA_ERROR(generic);
    if ((maxSymbolValue + 1) / 2 + 1 > dstCapacity) return VEXA_ERROR(dstSizeTooSmall);
    op[0] = (byte)(127 + maxSymbolValue);
    // Pads the last pair when the number of weights is odd. Five weights take three bytes, the
    // last with a zero low half, after a first byte of 132.
    wksp->huffWeight[maxSymbolValue] = 0;
    for (u32 n = 0; n < maxSymbolValue; n += 2)
        op[(n / 2) + 1] = (byte)((wksp->huffWeight[n] << 4) + wksp->huffWeight[n + 1]);
    return (maxSymbolValue + 1) / 2 + 1;
}

VEXA_TWIN_FORMS(size_t, HUF_encodeStream,
                (void* dst, size_t dstCapacity, const void* src, size_t srcSize, const HUF_CTable* ct),
                (dst, dstCapacity, src, srcSize, ct))

size_t HUF_compressStreams(byte* sectionStart, byte* op, byte* outEnd, const void* src, size_t srcSize,
                           int fourStreams, const HUF_CTable* ct, int bmi2) {
    const byte* ip = (const byte*)src;
    const byte* const iend = ip + srcSize;
    size_t streamsSize;
    if (!fourStreams) {
        size_t const cSize = VEXA_PICK_FORM(bmi2, HUF_encodeStream)(op, (size_t)(outEnd - op), ip, srcSize, ct);
        if (VEXA_isError(cSize)) return cSize;
        if (cSize == 0) return 0;
        streamsSize = cSize;
    } else {
        // Rounding up makes the first three segments equal and leaves the rest to the fourth: 13
        // bytes split into 4, 4, 4 and 1.
        size_t const segmentSize = (srcSize + 3) / 4;
        byte* const jumpTable = op;
        byte* p = op;
        if ((size_t)(outEnd - op) < 6 + 1 + 1 + 1 + 8) return 0;
        // For very short inputs the rounded segments can run past the end: 5 bytes would make
        // three segments of 2.
        if (srcSize < 12) return 0;
        // The jump table holds the sizes of the first three streams as 16-bit values; the fourth
        // follows from the total. A stream above 65535 bytes cannot be recorded there, so the
        // attempt ends with 0.
        p += 6;
        for (int s = 0; s < 4; s++) {
            size_t const len = s < 3 ? segmentSize : (size_t)(iend - ip);
            size_t const cSize = VEXA_PICK_FORM(bmi2, HUF_encodeStream)(p, (size_t)(outEnd - p), ip, len, ct);
            if (VEXA_isError(cSize)) return cSize;
            if (cSize == 0 || cSize > 65535) return 0;
            if (s < 3) MEM_write16(jumpTable + 2 * s, (u16)cSize);
            p += cSize;
            ip += len;
        }
        streamsSize = (size_t)(p - op);
    }
    size_t const total = (size_t)(op - sectionStart) + streamsSize;
    // The table header before op counts too. The result must be at least 2 bytes smaller than the
    // input, otherwise 0 tells the caller that compression does not pay. srcSize must not be 0
    // here, as the subtraction would wrap.
    if (total >= srcSize - 1) return 0;
    return total;
}

// Returns the compressed size, 0 if compression does not pay, 1 with the byte stored if all
// literals are equal, or an error. A reused table leaves *repeat unchanged from the choice and
// writes no header. A new table sets *repeat to none and replaces tableInOut before the streams
// are encoded, so both may have changed even when the result is 0.
size_t HUF_compressLiterals(void* dst, size_t dstCapacity, const void* src, size_t srcSize, int fourStreams,
                            void* workspace, size_t workspaceSize, HUF_CTable* tableInOut,
                            VEXA_TableRepeatMode* repeat, int preferRepeat, int bmi2, int suspectUncompressible) {
    LiteralsWorkspace* const table = (LiteralsWorkspace*)alignUp(workspace, &workspaceSize, 8);
    byte* const ostart = (byte*)dst;
    byte* const oend = ostart + dstCapacity;
    byte* op = ostart;
    unsigned maxSymbolValue = HUF_SYMBOLVALUE_MAX_ENC;
    if (workspaceSize < sizeof(LiteralsWorkspace)) return VEXA_ERROR(workSpaceTooSmall);
    if (srcSize == 0 || dstCapacity == 0) return 0;
    if (srcSize > VEXA_BLOCK_SIZE_MAX) return VEXA_ERROR(srcSizeWrong);

    // A table marked valid is used without counting the literals, so its mark must guarantee a
    // code for every byte that can occur.
    if (preferRepeat && *repeat == VEXA_repeat_valid)
        return HUF_compressStreams(ostart, op, oend, src, srcSize, fourStreams, tableInOut, bmi2);

    // Sample both ends first when the literals look incompressible.
    if (suspectUncompressible && srcSize >= 40960) {
        size_t largestTotal = 0;
        // Each histogram call lowers its limit to the largest symbol found, so each sample starts
        // from a fresh copy.
        unsigned maxBegin = maxSymbolValue;
        largestTotal += VEXA_histogramSimple(table->count, &maxBegin, src, 4096);
        unsigned maxEnd = maxSymbolValue;
        largestTotal += VEXA_histogramSimple(table->count, &maxEnd, (const byte*)src + srcSize - 4096, 4096);
        // The limit is 64 + 4 = 68 for the two largest counts together. Evenly spread bytes give
        // about 16 per sample, 32 in all, and stop here without a full count.
        if (largestTotal <= ((2 * 4096) >> 7) + 4) return 0;
    }

    {
        size_t const largest = srcSize < 1500 ? VEXA_histogramSimple(table->count, &maxSymbolValue, src, srcSize)
                                              : VEXA_histogram4Tables(table->count, &maxSymbolValue, src, srcSize, 0,
                                                                      table->shared.histogram);
        if (VEXA_isError(largest)) return largest;
        if (largest == srcSize) {
            *ostart = ((const byte*)src)[0];
            return 1;
        }
        // The same test on all literals: for 10000 bytes, a largest count of 78 + 4 = 82 or less
        // is taken as too flat to gain from.
        if (largest <= (srcSize >> 7) + 4) return 0;
    }

    // A table marked for checking may lack codes for symbols present now. It is dropped here,
    // before any path that would encode or estimate with it.
    if (*repeat == VEXA_repeat_check && !HUF_validateCTable(tableInOut, table->count, maxSymbolValue))
        *repeat = VEXA_repeat_none;
    if (preferRepeat && *repeat != VEXA_repeat_none)
        return HUF_compressStreams(ostart, op, oend, src, srcSize, fourStreams, tableInOut, bmi2);

    u32 huffLog = HUF_optimalTableLog(HUF_TABLELOG_DEFAULT, srcSize, maxSymbolValue);
    {
        size_t const maxBits = HUF_buildCTable(table->ctable, table->count, maxSymbolValue, huffLog,
                                               table->shared.build, sizeof(table->shared.build));
        if (VEXA_isError(maxBits)) return maxBits;
        huffLog = (u32)maxBits;
        // HUF_buildCTable stops at maxSymbolValue. The whole table is copied out below, and
        // leftover entries would later look like valid codes to HUF_validateCTable.
        for (u32 s = maxSymbolValue + 1; s <= HUF_SYMBOLVALUE_MAX_ENC; s++) table->ctable[1 + s] = 0;
    }
    size_t const hSize = HUF_writeCTable(op, dstCapacity, table->ctable, maxSymbolValue, huffLog, table->shared.write,
                                         sizeof(table->shared.write));
    if (VEXA_isError(hSize)) return hSize;
    if (*repeat != VEXA_repeat_none) {
        size_t const oldSize = HUF_estimateCompressedSize(tableInOut, table->count, maxSymbolValue);
        size_t const newSize = HUF_estimateCompressedSize(table->ctable, table->count, maxSymbolValue);
        // The old table wins when its codes cost no more than new header plus new codes: 900
        // against 60 + 850 = 910 keeps it. op has not moved yet, so the streams overwrite the
        // header just written.
        if (oldSize <= hSize + newSize || hSize + 12 >= srcSize)
            return HUF_compressStreams(ostart, op, oend, src, srcSize, fourStreams, tableInOut, bmi2);
    }
    if (hSize + 12 >= srcSize) return 0;
    op += hSize;
    *repeat = VEXA_repeat_none;
    // The table is handed over before encoding because tableInOut is what the streams are encoded
    // with, and what the next call may reuse.
    memcpy(tableInOut, table->ctable, sizeof(table->ctable));
    return HUF_compressStreams(ostart, op, oend, src, srcSize, fourStreams, tableInOut, bmi2);
}
