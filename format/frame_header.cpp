// Frame and block headers of the Vexaform format.
#include "format/common.h"
#include "format/error.h"

namespace {

constexpr size_t kDictIdFieldSize[4] = {0, 1, 2, 4};
constexpr size_t kContentSizeFieldSize[4] = {0, 2, 4, 8};

size_t headerLengthFromDescriptor(byte descriptor, VEXA_Format format) {
    u32 const dictIdCode = descriptor & 3;
    u32 const singleSegment = (descriptor >> 5) & 1;
    u32 const fcsCode = descriptor >> 6;
    size_t const prefix = format == VEXA_format_magic ? VEXA_FRAME_HEADER_SIZE_PREFIX : 1;
    // The window byte exists only without single segment; size code 0 still means one byte with
    // it. With prefix 1, descriptor 0x20 gives 1 + 0 + 0 + 0 + 1 = 2.
    return prefix + !singleSegment + kDictIdFieldSize[dictIdCode] + kContentSizeFieldSize[fcsCode] +
           (singleSegment && fcsCode == 0);
}

}  // namespace

size_t VEXA_frameHeaderLength(const void* src, size_t srcSize, VEXA_Format format) {
    size_t const prefix = format == VEXA_format_magic ? VEXA_FRAME_HEADER_SIZE_PREFIX : 1;
    if (srcSize < prefix) return VEXA_ERROR(srcSizeWrong);
    return headerLengthFromDescriptor(((const byte*)src)[prefix - 1], format);
}

// Returns 0 when parsed, an error, or the byte count needed before retrying. That count can grow,
// from the prefix to the full header, once the descriptor is readable.
size_t VEXA_parseFrameHeader(VEXA_FrameHeader* header, const void* src, size_t srcSize,
                             VEXA_Format format) {
    memset(header, 0, sizeof(*header));
    size_t const prefix = format == VEXA_format_magic ? VEXA_FRAME_HEADER_SIZE_PREFIX : 1;
    if (srcSize < prefix) return prefix;
    if (src == nullptr) return VEXA_ERROR(generic);
    const byte* const ip = (const byte*)src;

    if (format == VEXA_format_magic) {
        u32 const magic = MEM_read32(ip);
        if (magic != VEXA_MAGIC_FRAME) {
            if ((magic & VEXA_MAGIC_SKIPPABLE_MASK) == VEXA_MAGIC_SKIPPABLE_FIRST) {
                if (srcSize < VEXA_SKIPPABLE_HEADER_SIZE) return VEXA_SKIPPABLE_HEADER_SIZE;
                // Here the field holds the stored frame length; headerSize and windowSize stay 0
                // from the memset.
                header->frameContentSize = MEM_read32(ip + 4);
                header->frameType = VEXA_frameType_skippable;
                return 0;
            }
            return VEXA_ERROR(unknownFrameDescriptor);
        }
    }

    byte const descriptor = ip[prefix - 1];
    size_t const headerSize = headerLengthFromDescriptor(descriptor, format);
    // The only bounds check for the field reads below, so the size tables must agree with the
    // switches.
    if (srcSize < headerSize) return headerSize;
    header->headerSize = (u32)headerSize;
    if (descriptor & 0x08) return VEXA_ERROR(frameParameterUnsupported);

    u32 const dictIdCode = descriptor & 3;
    u32 const checksumFlag = (descriptor >> 2) & 1;
    u32 const singleSegment = (descriptor >> 5) & 1;
    u32 const fcsCode = descriptor >> 6;
    size_t pos = prefix;
    u64 windowSize = 0;
    if (!singleSegment) {
        byte const wd = ip[pos++];
        u32 const windowLog = (wd >> 3) + VEXA_WINDOWLOG_MIN;
        if (windowLog > VEXA_WINDOWLOG_MAX) return VEXA_ERROR(windowTooLarge);
        windowSize = 1ULL << windowLog;
        // The low three bits add eighths of the power of two: log 20 with 3 gives 1048576 + 3 *
        // 131072 = 1441792.
        windowSize += (windowSize >> 3) * (wd & 7);
    }
    u32 dictID = 0;
    switch (dictIdCode) {
        case 1: dictID = ip[pos]; pos += 1; break;
        case 2: dictID = MEM_read16(ip + pos); pos += 2; break;
        case 3: dictID = MEM_read32(ip + pos); pos += 4; break;
        default: break;
    }
    u64 contentSize = VEXA_CONTENTSIZE_UNKNOWN;
    switch (fcsCode) {
        case 0: if (singleSegment) contentSize = ip[pos]; break;
        // The two-byte form is offset by 256, so a stored 0 means 256 and the largest value is
        // 65791.
        case 1: contentSize = (u64)MEM_read16(ip + pos) + 256; break;
        case 2: contentSize = MEM_read32(ip + pos); break;
        default: contentSize = MEM_read64(ip + pos); break;
    }
    // No window byte was read; the content size stands in and is known here, since code 0 then
    // reads a byte.
    if (singleSegment) windowSize = contentSize;

    header->frameContentSize = contentSize;
    header->windowSize = windowSize;
    // The minimum is taken in 64 bits, before narrowing, so a huge window cannot truncate to a
    // small limit.
    header->blockSizeMax = (u32)VEXA_MIN(windowSize, (u64)VEXA_BLOCK_SIZE_MAX);
    header->frameType = VEXA_frameType_normal;
    header->dictID = dictID;
    header->checksumFlag = checksumFlag;
    return 0;
}

uint64_t VEXA_frameContentSize(const void* src, size_t srcSize) {
    VEXA_FrameHeader h;
    // Nonzero covers incomplete headers as well as errors.
    if (VEXA_parseFrameHeader(&h, src, srcSize, VEXA_format_magic) != 0) return VEXA_CONTENTSIZE_ERROR;
    if (h.frameType == VEXA_frameType_skippable) return 0;
    return h.frameContentSize;
}

// Reads three bytes unchecked, so the caller must have them available. A value of 805 splits into
// last flag 1, type 2 and size 100.
VEXA_BlockHeader VEXA_readBlockHeader(const void* src) {
    u32 const h = MEM_read24(src);
    VEXA_BlockHeader b;
    b.lastBlock = h & 1;
    b.blockType = (h >> 1) & 3;
    b.blockSize = h >> 3;
    return b;
}
