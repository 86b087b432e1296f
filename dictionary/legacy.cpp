#include "dictionary/legacy.h"

#include <divsufsort.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dictionary/finalize.h"
#include "dictionary/trainer_common.h"
#include "format/error.h"

namespace {

#define DISPLAY(...)                  \
    do {                              \
        fprintf(stderr, __VA_ARGS__); \
        fflush(stderr);               \
    } while (0)
#define DISPLAYLEVEL(l, ...)                               \
    do {                                                   \
        if (notificationLevel >= (l)) DISPLAY(__VA_ARGS__); \
    } while (0)

constexpr size_t kSamplesMin = 512;
constexpr size_t kNoiseLength = 32;
constexpr u32 kMinMatchLength = 7;  // shortest segment and shortest shared prefix of a repeat
constexpr u32 kLengthClasses = 64;
constexpr u32 kMinRatio = 4;
constexpr u32 kSelectivityDefault = 9;
constexpr u32 kSelectivityMax = 30;  // above it the repetition threshold is kMinRatio
constexpr u64 kSearchedMax = 2000ull << 20;  // the suffix array has signed 32-bit entries
constexpr size_t kCapacityMin = 256;
constexpr u64 kFoundMin = 128;
constexpr size_t kListMin = 10000;
constexpr u64 kProgressNanos = 300000000;  // 300 ms of wall time
constexpr u32 kListedPlaces = 25;
constexpr u32 kListedBytesMax = 40;

// The working copy: the samples and the noise behind them.  Every read and
// mark stays below size.
struct Text {
    const byte* data;
    size_t size;
};

// Equal leading bytes at a and b, eight at a time, never past the end.
size_t commonPrefix(Text t, size_t a, size_t b) {
    size_t const limit = t.size - VEXA_MAX(a, b);
    size_t n = 0;
    while (n + 8 <= limit) {
        u64 const diff = MEM_read64(t.data + a + n) ^ MEM_read64(t.data + b + n);
        if (diff) return n + (VEXA_ctz64(diff) >> 3);
        n += 8;
    }
    while (n < limit && t.data[a + n] == t.data[b + n]) n++;
    return n;
}

struct SuffixSearch {
    Text text;
    u32 n;              // bytes searched, ranks 0 .. n - 1
    const i32* suffix;  // rank to position
    byte* doneMarks;    // one per byte of the copy
};

u32 positionOf(const SuffixSearch& s, u32 rank) { return (u32)s.suffix[rank]; }

// The best segment at the position of rank r, or all zeros; marks what it
// covers so that the scan passes over it.
DICT_SegmentItem DICT_findSegmentAt(const SuffixSearch& s, u32 r, u32 minRatio, u32 notificationLevel) {
    DICT_SegmentItem result{0, 0, 0};
    Text const t = s.text;
    const byte* const b = t.data;
    u32 p = positionOf(s, r);
    s.doneMarks[p] = 1;

    // Runs of a one- or two-byte period: skipped, not worth a segment.  p is
    // below the noise, so the first six bytes are always there.
    auto w = [&](size_t i) { return MEM_read16(b + p + i); };
    if (w(0) == w(2) || w(1) == w(3) || w(2) == w(4)) {
        u16 const pattern = w(4);
        size_t e = 6;
        while (p + e + 2 <= t.size && w(e) == pattern) e += 2;
        if (p + e < t.size && b[p + e] == b[p + e - 1]) e++;
        memset(s.doneMarks + p + 1, 1, e - 1);
        return result;
    }

    // The ranks sharing at least kMinMatchLength bytes with p.
    u32 e = r + 1;
    while (e < s.n && commonPrefix(t, p, positionOf(s, e)) >= kMinMatchLength) e++;
    u32 st = r;
    while (st > 0 && commonPrefix(t, p, positionOf(s, st - 1)) >= kMinMatchLength) st--;
    if (e - st < minRatio) {
        for (u32 i = st; i < e; i++) s.doneMarks[positionOf(s, i)] = 1;
        return result;
    }
    DISPLAYLEVEL(4, "\n");
    DISPLAYLEVEL(4, "found %3u matches of length >= %i at pos %7u  ", e - st, (int)kMinMatchLength, p);
    DISPLAYLEVEL(4, "\n");

    // Narrow the group to its largest subgroup sharing one more byte, as long
    // as that subgroup is still large enough.  A suffix that reaches the end
    // of the copy has no next byte and stands alone.
    u32 rs = st, re = e;
    for (size_t d = kMinMatchLength;; d++) {
        u32 bestStart = rs, bestCount = 0;
        for (u32 i = rs; i < re;) {
            u32 const runStart = i;
            size_t const q = (size_t)positionOf(s, i) + d;
            i++;
            if (q < t.size) {
                byte const c = b[q];
                while (i < re) {
                    size_t const q2 = (size_t)positionOf(s, i) + d;
                    if (q2 >= t.size || b[q2] != c) break;
                    i++;
                }
            }
            if (i - runStart > bestCount) {
                bestCount = i - runStart;
                bestStart = runStart;
            }
        }
        if (bestCount < minRatio) break;
        rs = bestStart;
        re = bestStart + bestCount;
    }

    // Length classes of the neighbours of the refined position.  Neither scan
    // leaves the ranks 0 .. n - 1.
    p = positionOf(s, rs);
    u32 classes[kLengthClasses] = {};
    e = rs;
    for (;;) {
        e++;
        if (e >= s.n) break;
        size_t const l = commonPrefix(t, p, positionOf(s, e));
        classes[VEXA_MIN(l, (size_t)kLengthClasses - 1)]++;
        if (l < kMinMatchLength) break;
    }
    st = rs;
    while (st > 0) {
        size_t const l = commonPrefix(t, p, positionOf(s, st - 1));
        classes[VEXA_MIN(l, (size_t)kLengthClasses - 1)]++;
        if (l < kMinMatchLength) break;
        st--;
    }

    // The longest length that at least minRatio neighbours share.
    u32 cumulative[kLengthClasses];
    cumulative[kLengthClasses - 1] = classes[kLengthClasses - 1];
    for (u32 i = kLengthClasses - 1; i-- > 0;) cumulative[i] = cumulative[i + 1] + classes[i];
    u32 length = 0;
    for (u32 i = kLengthClasses - 1; i >= kMinMatchLength; i--) {
        if (cumulative[i] >= minRatio) {
            length = i;
            break;
        }
    }
    if (length == 0) return result;

    // A segment ending in a run would only repeat its last byte.
    byte const last = b[p + length - 1];
    while (length >= 2 && b[p + length - 2] == last) length--;
    if (length < kMinMatchLength) return result;

    u32 savings = 0;
    for (u32 i = kMinMatchLength; i <= length; i++) savings += classes[i] * (i - 3);
    DISPLAYLEVEL(4, "Selected dict at position %u, of length %u : saves %u (ratio: %.2f)  \n", p, length, savings,
                 (double)savings / length);
    result = DICT_SegmentItem{p, length, savings};

    for (u32 i = st; i < e; i++) {
        u32 const q = positionOf(s, i);
        size_t const covered = q == p ? length : VEXA_MIN(commonPrefix(t, p, q), (size_t)length);
        memset(s.doneMarks + q, 1, covered);
    }
    return result;
}

// Fills the segment list from the suffix array of the first n sample bytes.
// On an allocation or sorting failure the list stays empty.
void DICT_findSegments(DICT_SegmentItem* list, u32 capacity, Text text, size_t totalSize, const size_t* samplesSizes,
                       u32 nbSamples, u32 minRep, u32 notificationLevel) {
    i32* const suffix = (i32*)malloc(VEXA_MAX(totalSize, (size_t)1) * sizeof(i32));
    u32* const reverseSuffix = (u32*)malloc(VEXA_MAX(totalSize, (size_t)1) * sizeof(u32));
    byte* const doneMarks = (byte*)malloc(text.size);
    DISPLAYLEVEL(2, "\r%70s\r", "");
    auto release = [&] {
        free(suffix);
        free(reverseSuffix);
        free(doneMarks);
    };
    if (suffix == nullptr || reverseSuffix == nullptr || doneMarks == nullptr) {
        release();
        return;
    }
    u32 const minRatio = VEXA_MAX(minRep, kMinRatio);
    memset(doneMarks, 0, text.size);

    u64 n = totalSize;
    u32 m = nbSamples;
    if (n > kSearchedMax) {
        DISPLAYLEVEL(3, "sample set too large : reduced to %u MB ...\n", (unsigned)(kSearchedMax >> 20));
        while (n > kSearchedMax) n -= samplesSizes[--m];
    }
    DISPLAYLEVEL(2, "sorting %u files of total size %u MB ...\n", m, (unsigned)(n >> 20));
    if (divsufsort(text.data, suffix, (saidx_t)n) != 0) {
        release();
        return;
    }
    for (u32 i = 0; i < n; i++) reverseSuffix[suffix[i]] = i;

    DISPLAYLEVEL(2, "finding patterns ... \n");
    DISPLAYLEVEL(3, "minimum ratio : %u \n", minRatio);
    SuffixSearch const search{text, (u32)n, suffix, doneMarks};
    u64 lastProgress = 0;
    for (u32 c = 0; c < n;) {
        if (doneMarks[c]) {
            c++;
            continue;
        }
        DICT_SegmentItem const segment = DICT_findSegmentAt(search, reverseSuffix[c], minRatio, notificationLevel);
        if (segment.length == 0) {
            c++;
            continue;
        }
        DICT_insertSegment(list, capacity, segment, text.data, text.size);
        c += segment.length;
        if (notificationLevel >= 2 && DICT_clockNanos() - lastProgress > kProgressNanos) {
            lastProgress = DICT_clockNanos();
            DISPLAY("\r%4.2f %% \r", (double)c / (double)n * 100.0);
        }
    }
    release();
}

// Moves entry u towards the front past every entry saving less.
u32 raiseSegment(DICT_SegmentItem* list, u32 u) {
    DICT_SegmentItem const e = list[u];
    while (u > 1 && list[u - 1].savings < e.savings) {
        list[u] = list[u - 1];
        u--;
    }
    list[u] = e;
    return u;
}

void removeSegment(DICT_SegmentItem* list, u32 id) {
    u32 const count = list[0].pos;
    for (u32 u = id; u + 1 < count; u++) list[u] = list[u + 1];
    list[0].pos--;
}

// Whether the entry is segment without its first byte, or a prefix of that.
bool isTailOf(const DICT_SegmentItem& entry, const DICT_SegmentItem& segment, Text t) {
    size_t const from = (size_t)segment.pos + 1;
    if ((size_t)entry.pos + VEXA_MAX(entry.length, 8u) > t.size || from + VEXA_MAX(entry.length, 8u) > t.size)
        return false;
    if (MEM_read64(t.data + entry.pos) != MEM_read64(t.data + from)) return false;
    return memcmp(t.data + entry.pos, t.data + from, entry.length) == 0;
}

u64 totalLength(const DICT_SegmentItem* list) {
    u64 total = 0;
    for (u32 u = 1; u < list[0].pos; u++) total += list[u].length;
    return total;
}

// Listing of the best segments at display level 3.
void listSegments(const DICT_SegmentItem* list, const byte* text, u32 notificationLevel) {
    u32 const count = list[0].pos;
    u32 const shown = VEXA_MIN(kListedPlaces, count);
    DISPLAYLEVEL(3, "\n %u segments found, of total size %u \n", count - 1, (unsigned)totalLength(list));
    DISPLAYLEVEL(3, "list %u best segments \n", shown - 1);
    for (u32 u = 1; u < shown; u++) {
        DICT_SegmentItem const& e = list[u];
        DISPLAYLEVEL(3, "%3u:%3u bytes at pos %8u, savings %7u bytes |", u, e.length, e.pos, e.savings);
        for (u32 i = 0; i < VEXA_MIN(kListedBytesMax, e.length); i++) {
            byte const c = text[e.pos + i];
            DISPLAYLEVEL(3, "%c", c >= 32 && c <= 126 ? c : '.');
        }
        DISPLAYLEVEL(3, "| \n");
    }
}

// The notes on a content much smaller or larger than the capacity.
void warnContentSize(u64 contentSize, size_t capacity, u64 totalSize, u32 nbSamples, u32 selectivity, u32 minRep,
                     u32 notificationLevel) {
    if (contentSize < capacity / 4) {
        DISPLAYLEVEL(2, "!  warning : selected content significantly smaller than requested (%u < %u) \n",
                     (unsigned)contentSize, (unsigned)capacity);
        if ((u64)capacity * 10 > totalSize)
            DISPLAYLEVEL(2, "!  consider increasing the number of samples (total size : %u MB)\n",
                         (unsigned)(totalSize >> 20));
        if (minRep > kMinRatio) {
            DISPLAYLEVEL(2, "!  consider increasing selectivity to produce larger dictionary (-s%u) \n",
                         selectivity + 1);
            DISPLAYLEVEL(2, "!  note : larger dictionaries are not necessarily better, test its efficiency on "
                            "samples \n");
        }
    }
    if (nbSamples > 2 * kMinRatio && selectivity != 1 && contentSize > (u64)capacity * 3) {
        // A shift by 32 or more leaves nothing, so every proposal from 32 up
        // would be lowered anyway: start at 31 at most.
        u32 proposal = VEXA_MIN(selectivity - 1, 31u);
        while ((nbSamples >> proposal) <= kMinRatio) proposal--;
        DISPLAYLEVEL(2, "!  note : calculated dictionary significantly larger than requested (%u > %u) \n",
                     (unsigned)contentSize, (unsigned)capacity);
        DISPLAYLEVEL(2, "!  consider increasing dictionary size, or produce denser dictionary (-s%u) \n", proposal);
        DISPLAYLEVEL(2, "!  always test dictionary efficiency on real samples \n");
    }
}

}  // namespace

void DICT_fillNoise(void* buffer, size_t length) {
    u32 acc = 0x9E3779B1u;
    byte* const out = (byte*)buffer;
    for (size_t p = 0; p < length; p++) {
        acc *= 0x85EBCA77u;
        out[p] = (byte)(acc >> 21);
    }
}

u32 DICT_tryMergeSegment(DICT_SegmentItem* list, DICT_SegmentItem segment, u32 skip, const byte* text,
                         size_t textSize) {
    u32 const count = list[0].pos;
    if (count <= 1) return 0;
    u32 const end = segment.pos + segment.length;

    // The segment begins before an entry and reaches it: the entry grows at
    // its front.
    for (u32 u = 1; u < count; u++) {
        if (u == skip) continue;
        DICT_SegmentItem& e = list[u];
        if (e.pos > segment.pos && e.pos <= end) {
            u32 const added = e.pos - segment.pos;
            e.pos = segment.pos;
            e.length += added;
            e.savings += segment.length / 8 + (added * segment.savings) / segment.length;
            return raiseSegment(list, u);
        }
    }

    for (u32 u = 1; u < count; u++) {
        if (u == skip) continue;
        DICT_SegmentItem& e = list[u];
        if (e.pos < segment.pos && segment.pos <= e.pos + e.length) {
            // The entry begins before the segment and reaches it: it grows at
            // its back unless it holds the segment already.
            e.savings += segment.length / 8;
            i32 const added = (i32)end - (i32)(e.pos + e.length);
            if (added > 0) {
                e.length += (u32)added;
                e.savings += ((u32)added * segment.savings) / segment.length;
            }
            return raiseSegment(list, u);
        }
        if (isTailOf(e, segment, Text{text, textSize})) {
            i64 const added = VEXA_MAX((i64)segment.length - (i64)e.length, (i64)1);
            e.pos = segment.pos;
            e.savings += (u32)(((u64)segment.savings * (u64)added) / segment.length);
            e.length = VEXA_MIN(e.length + 1, segment.length);
            return u;
        }
    }
    return 0;
}

void DICT_insertSegment(DICT_SegmentItem* list, u32 capacity, DICT_SegmentItem segment, const byte* text,
                        size_t textSize) {
    u32 merged = DICT_tryMergeSegment(list, segment, 0, text, textSize);
    if (merged) {
        // A grown entry may now overlap others: fold them together until
        // nothing more merges.
        for (;;) {
            u32 const next = DICT_tryMergeSegment(list, list[merged], merged, text, textSize);
            if (next == 0) return;
            removeSegment(list, merged);
            merged = next;
        }
    }
    u32 const used = VEXA_MIN(list[0].pos, capacity - 1);
    u32 i = used - 1;
    while (segment.savings > list[i].savings) {
        list[i + 1] = list[i];
        i--;
    }
    list[i + 1] = segment;
    list[0].pos = used + 1;
}

size_t DICT_trainLegacy(void* dictBuffer, size_t dictBufferCapacity, const void* samplesBuffer,
                        const size_t* samplesSizes, u32 nbSamples, DICT_LegacyParams params) {
    u32 const notificationLevel = params.zParams.notificationLevel;
    size_t totalSize = 0;
    for (u32 u = 0; u < nbSamples; u++) totalSize += samplesSizes[u];
    if (nbSamples == 0 || totalSize < kSamplesMin) return 0;

    Text const text{(byte*)malloc(totalSize + kNoiseLength), totalSize + kNoiseLength};
    byte* const copy = (byte*)text.data;
    if (copy == nullptr) return VEXA_ERROR(memoryAllocation);
    memcpy(copy, samplesBuffer, totalSize);
    DICT_fillNoise(copy + totalSize, kNoiseLength);

    size_t const listCapacity =
        VEXA_MIN(VEXA_MAX(VEXA_MAX(kListMin, dictBufferCapacity / 16), (size_t)nbSamples), (size_t)0xFFFFFFFFu);
    DICT_SegmentItem* const list = (DICT_SegmentItem*)malloc(listCapacity * sizeof(DICT_SegmentItem));
    if (list == nullptr) {
        free(copy);
        return VEXA_ERROR(memoryAllocation);
    }
    auto finish = [&](size_t result) {
        free(list);
        free(copy);
        return result;
    };

    u32 const selectivity = params.selectivityLevel ? params.selectivityLevel : kSelectivityDefault;
    u32 const minRep = selectivity > kSelectivityMax ? kMinRatio : nbSamples >> selectivity;
    if (dictBufferCapacity < kCapacityMin) return finish(VEXA_ERROR(dstSizeTooSmall));

    list[0] = DICT_SegmentItem{1, 0, 0xFFFFFFFFu};
    DICT_findSegments(list, (u32)listCapacity, text, totalSize, samplesSizes, nbSamples, minRep, notificationLevel);

    // Every segment must lie within the samples, whatever is displayed: a
    // shared prefix can run on into the noise.
    for (u32 u = 1; u < list[0].pos; u++) {
        if (list[u].pos > totalSize || (u64)list[u].pos + list[u].length > totalSize)
            return finish(VEXA_ERROR(generic));
    }
    if (notificationLevel >= 3) listSegments(list, copy, notificationLevel);

    u64 contentSize = totalLength(list);
    if (list[0].pos <= 1 || contentSize < kFoundMin) return finish(VEXA_ERROR(dictionaryCreationFailed));
    warnContentSize(contentSize, dictBufferCapacity, totalSize, nbSamples, selectivity, minRep, notificationLevel);

    // The best segments that fit, the best one last.
    u32 chosen = 1;
    contentSize = 0;
    while (chosen < list[0].pos && contentSize + list[chosen].length <= dictBufferCapacity)
        contentSize += list[chosen++].length;
    list[0].pos = chosen;

    byte* const dict = (byte*)dictBuffer;
    byte* ptr = dict + dictBufferCapacity;
    for (u32 u = 1; u < chosen; u++) {
        ptr -= list[u].length;
        memcpy(ptr, copy + list[u].pos, list[u].length);
    }
    // The repeat offsets of the header reach 8 bytes back: a shorter content
    // gets zeros in front, as finalisation does.
    if (contentSize < DICT_CONTENT_MIN) {
        memset(dict + dictBufferCapacity - DICT_CONTENT_MIN, 0, DICT_CONTENT_MIN - contentSize);
        contentSize = DICT_CONTENT_MIN;
    }
    size_t const content = (size_t)contentSize;
    byte* const contentStart = dict + dictBufferCapacity - content;

    DISPLAYLEVEL(2, "\r%70s\r", "");
    DISPLAYLEVEL(2, "statistics ... \n");
    size_t const tablesSize =
        DICT_buildEntropyTables(dict + 8, dictBufferCapacity - 8, params.zParams.compressionLevel, copy,
                                samplesSizes, nbSamples, contentStart, content, notificationLevel);
    if (VEXA_isError(tablesSize)) return finish(tablesSize);
    size_t const headerSize = 8 + tablesSize;
    // Tables that leave fewer than 8 content bytes make a dictionary no
    // reader accepts.
    if (headerSize + DICT_CONTENT_MIN > dictBufferCapacity) return finish(VEXA_ERROR(dictionaryCreationFailed));

    MEM_write32(dict, VEXA_MAGIC_DICTIONARY);
    MEM_write32(dict + 4, params.zParams.dictID ? params.zParams.dictID : DICT_deriveDictID(contentStart, content));

    size_t size = dictBufferCapacity;
    if (headerSize + content < dictBufferCapacity) {
        memmove(dict + headerSize, contentStart, content);
        size = headerSize + content;
    }
    return finish(size);
}
