/*
 * Pins down the parsing of frame headers and of three-byte block headers, for frames with a magic
 * and for the magicless format. Most tests go through parse, which poisons the record and hands
 * over an exactly sized copy, so stale fields and overreads become visible. The parser's result
 * has three meanings: 0 for success, a small number for the total bytes needed, or a wrapped error
 * code. The table of valid headers is used twice, once for field values and once for truncation,
 * while loops over all 256 descriptor and window bytes check the arithmetic.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/error.h"
#include "vexa.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kUnknown = VEXA_CONTENTSIZE_UNKNOWN;

// Prepends the four magic bytes, so the first byte of rest is the frame descriptor at offset 4.
Bytes withMagic(Bytes rest) {
    Bytes b = {0x28, 0xB5, 0x2F, 0xFD};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

std::string hex(const Bytes& b) {
    std::string s;
    // Two digits, a space and the terminator fill the four bytes exactly.
    char t[4];
    for (uint8_t c : b) {
        snprintf(t, sizeof t, "%02X ", c);
        s += t;
    }
    return s;
}

// Compares the whole object, padding included, so it holds only if every byte of the record was
// cleared after parse filled it with 0xA5.
bool isZero(const VEXA_FrameHeader& h) {
    VEXA_FrameHeader z;
    memset(&z, 0, sizeof z);
    return memcmp(&h, &z, sizeof z) == 0;
}

// Parses from a heap copy of exactly the given bytes so that ASan sees any
// read past the header.
size_t parse(VEXA_FrameHeader* h, const Bytes& b, size_t len, VEXA_Format format) {
    // len must not exceed b.size(), because the end iterator is computed without a check.
    std::vector<uint8_t> copy(b.begin(), b.begin() + (ptrdiff_t)len);
    // A nonzero fill exposes any field the parser leaves unwritten.
    memset(h, 0xA5, sizeof *h);
    return VEXA_parseFrameHeader(h, len ? copy.data() : nullptr, len, format);
}

// One header and the fields it must produce. bytes holds exactly that header and nothing after it,
// because the truncation test takes its size as the full header length.
struct ValidCase {
    const char* name;
    Bytes bytes;
    VEXA_Format format;
    uint64_t contentSize;
    uint64_t windowSize;
    uint32_t blockSizeMax;
    uint32_t headerSize;
    uint32_t dictID;
    uint32_t checksumFlag;
};

// Descriptor 175 is 0xAF, with exponent 21 and mantissa 7. The base is 2^(10+21) and each mantissa
// step adds an eighth of it, 2^28, which gives 4026531840, the largest window accepted.
const uint64_t kWindow175 = (1ULL << 31) + 7 * (1ULL << 28);

const std::vector<ValidCase>& validCases() {
    // In the descriptor, bits 0-1 select the dictionary identifier width, bit 2 the checksum, bit
    // 5 single segment and bits 6-7 the content size width. A two-byte content size is stored
    // minus 256. For 61 09 10 00 the identifier is 9, no window byte follows because bit 5 is set,
    // and the size is 0x0010 + 256 = 272. The header is then 4 + 1 + 1 + 2 = 8 bytes long.
    static const std::vector<ValidCase> cases = {
        // Smallest header: window 1 KiB, nothing else recorded.
        {"minimal", withMagic({0x00, 0x00}), VEXA_format_magic, kUnknown, 1024, 1024, 6, 0, 0},
        {"unused bit 4 ignored", withMagic({0x10, 0x00}), VEXA_format_magic, kUnknown, 1024, 1024, 6, 0, 0},
        {"checksum flag", withMagic({0x04, 0x00}), VEXA_format_magic, kUnknown, 1024, 1024, 6, 0, 1},
        {"window mantissa 1", withMagic({0x00, 0x01}), VEXA_format_magic, kUnknown, 1152, 1152, 6, 0, 0},
        {"window 175", withMagic({0x00, 0xAF}), VEXA_format_magic, kUnknown, kWindow175, 131072, 6, 0, 0},
        {"window 128 KiB", withMagic({0x00, 0x38}), VEXA_format_magic, kUnknown, 131072, 131072, 6, 0, 0},
        {"window 120 KiB", withMagic({0x00, 0x37}), VEXA_format_magic, kUnknown, 122880, 122880, 6, 0, 0},
        // Dictionary identifier of every width.
        {"dictID 1 byte", withMagic({0x01, 0x00, 0x07}), VEXA_format_magic, kUnknown, 1024, 1024, 7, 7, 0},
        {"dictID 2 bytes", withMagic({0x02, 0x00, 0x34, 0x12}), VEXA_format_magic, kUnknown, 1024, 1024, 8, 0x1234, 0},
        {"dictID 4 bytes", withMagic({0x03, 0x00, 0x78, 0x56, 0x34, 0x12}), VEXA_format_magic, kUnknown, 1024, 1024,
         10, 0x12345678, 0},
        {"dictID 4 bytes all ones", withMagic({0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), VEXA_format_magic, kUnknown, 1024,
         1024, 10, 0xFFFFFFFF, 0},
        // Single segment: the content size is the window.
        {"single segment 0", withMagic({0x20, 0x00}), VEXA_format_magic, 0, 0, 0, 6, 0, 0},
        {"single segment 255", withMagic({0x20, 0xFF}), VEXA_format_magic, 255, 255, 255, 6, 0, 0},
        {"single segment 2 bytes 00 00", withMagic({0x60, 0x00, 0x00}), VEXA_format_magic, 256, 256, 256, 7, 0, 0},
        {"single segment 2 bytes FF FF", withMagic({0x60, 0xFF, 0xFF}), VEXA_format_magic, 65791, 65791, 65791, 7, 0,
         0},
        {"single segment 4 bytes", withMagic({0xA0, 0x78, 0x56, 0x34, 0x12}), VEXA_format_magic, 0x12345678,
         0x12345678, 131072, 9, 0, 0},
        {"single segment 4 bytes small", withMagic({0xA0, 0x00, 0x10, 0x00, 0x00}), VEXA_format_magic, 4096, 4096,
         4096, 9, 0, 0},
        {"single segment 8 bytes", withMagic({0xE0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}),
         VEXA_format_magic, 0x0102030405060708ULL, 0x0102030405060708ULL, 131072, 13, 0, 0},
        // Content size with a window descriptor: the window comes from the
        // descriptor, not from the content size.
        {"content 2 bytes with window", withMagic({0x40, 0x08, 0x00, 0x01}), VEXA_format_magic, 512, 2048, 2048, 8, 0,
         0},
        {"content 4 bytes with window", withMagic({0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}), VEXA_format_magic,
         0xFFFFFFFFULL, 1024, 1024, 10, 0, 0},
        {"content 8 bytes with window", withMagic({0xC0, 0x50, 1, 0, 0, 0, 0, 0, 0, 0}), VEXA_format_magic, 1,
         1ULL << 20, 131072, 14, 0, 0},
        {"content 8 bytes all ones", withMagic({0xC0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         VEXA_format_magic, kUnknown, 1024, 1024, 14, 0, 0},
        // Every field at once: the 18-byte maximum and its single-segment twin.
        {"longest header",
         withMagic({0xC7, 0x18, 0xEF, 0xBE, 0xAD, 0xDE, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE}),
         VEXA_format_magic, 0xFEDCBA9876543210ULL, 8192, 8192, 18, 0xDEADBEEF, 1},
        {"longest single segment",
         withMagic({0xE7, 0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}),
         VEXA_format_magic, 65536, 65536, 65536, 17, 0xDEADBEEF, 1},
        {"dictID 1 with content 2", withMagic({0x61, 0x09, 0x10, 0x00}), VEXA_format_magic, 272, 272, 272, 8, 9, 0},
        // Magicless: the same fields, four bytes earlier.
        {"magicless minimal", {0x00, 0x00}, VEXA_format_magicless, kUnknown, 1024, 1024, 2, 0, 0},
        {"magicless single segment", {0x20, 0x05}, VEXA_format_magicless, 5, 5, 5, 2, 0, 0},
        {"magicless longest",
         {0xC7, 0x18, 0xEF, 0xBE, 0xAD, 0xDE, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE},
         VEXA_format_magicless, 0xFEDCBA9876543210ULL, 8192, 8192, 14, 0xDEADBEEF, 1},
        // No skippable frames without a magic: 0x50 is a descriptor here
        // (content code 1, unused bit set), so this is a 4-byte header.
        {"magicless ignores skippable magic", {0x50, 0x2A, 0x4D, 0x18}, VEXA_format_magicless, 0x184D + 256, 40960, 40960, 4,
         0, 0},
    };
    return cases;
}

TEST(FrameHeader, ValidHeadersTable) {
    for (const auto& c : validCases()) {
        SCOPED_TRACE(std::string(c.name) + ": " + hex(c.bytes));
        VEXA_FrameHeader h;
        // Stops this test on failure, since the field checks below mean nothing without a parsed
        // header.
        ASSERT_EQ(parse(&h, c.bytes, c.bytes.size(), c.format), 0u);
        EXPECT_EQ(h.frameContentSize, c.contentSize);
        EXPECT_EQ(h.windowSize, c.windowSize);
        EXPECT_EQ(h.blockSizeMax, c.blockSizeMax);
        EXPECT_EQ(h.frameType, (uint32_t)VEXA_frameType_normal);
        EXPECT_EQ(h.headerSize, c.headerSize);
        EXPECT_EQ(h.dictID, c.dictID);
        EXPECT_EQ(h.checksumFlag, c.checksumFlag);
        EXPECT_EQ(c.headerSize, c.bytes.size()) << "table row must hold exactly one header";

        // Bytes after the header (the first block) do not change anything.
        Bytes longer = c.bytes;
        longer.insert(longer.end(), {0x01, 0x00, 0x00, 0xFF, 0xFF});
        VEXA_FrameHeader h2;
        ASSERT_EQ(parse(&h2, longer, longer.size(), c.format), 0u);
        // Comparing raw bytes is valid here because both records started from the same 0xA5 fill,
        // so untouched padding matches too.
        EXPECT_EQ(memcmp(&h, &h2, sizeof h), 0);

        // The separate length function must agree with the parser's headerSize.
        EXPECT_EQ(VEXA_frameHeaderLength(c.bytes.data(), c.bytes.size(), c.format), c.headerSize);
    }
}

// Every shorter prefix of a valid header asks for more input: the prefix
// until the descriptor is there, then the full header length; the record
// stays cleared.
TEST(FrameHeader, EveryTruncationAsksForTheRightByteCount) {
    for (const auto& c : validCases()) {
        // The descriptor is the last byte of the prefix: four magic bytes plus one, or just the
        // one when there is no magic.
        const size_t prefix = c.format == VEXA_format_magic ? 5 : 1;
        for (size_t len = 0; len < c.bytes.size(); len++) {
            SCOPED_TRACE(std::string(c.name) + " len " + std::to_string(len));
            VEXA_FrameHeader h;
            const size_t r = parse(&h, c.bytes, len, c.format);
            // The return value is a total, not the number of bytes still missing. For the 18-byte
            // header, lengths 0 to 4 return 5 and lengths 5 to 17 return 18.
            EXPECT_EQ(r, len < prefix ? prefix : c.bytes.size());
            EXPECT_TRUE(isZero(h));
        }
    }
}

TEST(FrameHeader, SkippableFrames) {
    // A skippable header is eight bytes: a magic whose lowest byte is 0x50 to 0x5F, then a
    // little-endian 32-bit content length, here 0x12345678.
    const Bytes skippable = {0x5F, 0x2A, 0x4D, 0x18, 0x78, 0x56, 0x34, 0x12};
    for (size_t len = 0; len < 8; len++) {
        VEXA_FrameHeader h;
        // The parser first asks for the ordinary five-byte prefix, and only once it has that does
        // it ask for the full eight.
        EXPECT_EQ(parse(&h, skippable, len, VEXA_format_magic), len < 5 ? 5u : 8u) << len;
        EXPECT_TRUE(isZero(h));
    }
    for (uint8_t low = 0x50; low <= 0x5F; low++) {
        // An all-ones length must come back as 4294967295, neither sign-extended nor taken for an
        // error. The trailing 0xAA stands for the first content byte.
        Bytes b = {low, 0x2A, 0x4D, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA};
        VEXA_FrameHeader h;
        ASSERT_EQ(parse(&h, b, b.size(), VEXA_format_magic), 0u) << (int)low;
        EXPECT_EQ(h.frameType, (uint32_t)VEXA_frameType_skippable);
        EXPECT_EQ(h.frameContentSize, 0xFFFFFFFFULL);
        EXPECT_EQ(h.windowSize, 0u);
        EXPECT_EQ(h.blockSizeMax, 0u);
        // headerSize stays 0 for skippable frames even though the header takes eight bytes, so
        // code that needs the content offset cannot read it from here.
        EXPECT_EQ(h.headerSize, 0u);
        EXPECT_EQ(h.dictID, 0u);
        EXPECT_EQ(h.checksumFlag, 0u);
    }
    VEXA_FrameHeader h;
    ASSERT_EQ(parse(&h, skippable, 8, VEXA_format_magic), 0u);
    EXPECT_EQ(h.frameContentSize, 0x12345678u);
    // The record carries the skippable length, but this function reports 0 because such a frame
    // decodes to no output.
    EXPECT_EQ(VEXA_frameContentSize(skippable.data(), skippable.size()), 0u);
}

struct ErrorCase {
    const char* name;
    Bytes bytes;
    VEXA_Format format;
    // Holds the positive code; the comparison below negates it into the form the parser returns.
    VEXA_ErrorCode error;
};

TEST(FrameHeader, InvalidHeadersTable) {
    // Every row is long enough for the parser to reach its verdict instead of asking for more
    // bytes. Where a header has both the reserved bit and an oversized window, the reserved bit
    // decides the error. The rows at 0x4F and 0x60 sit just outside the sixteen skippable magics.
    const ErrorCase cases[] = {
        {"zero word", {0, 0, 0, 0, 0, 0}, VEXA_format_magic, VEXA_error_unknownFrameDescriptor},
        {"magic byte 0 changed", {0x29, 0xB5, 0x2F, 0xFD, 0, 0}, VEXA_format_magic, VEXA_error_unknownFrameDescriptor},
        {"magic byte 1 changed", {0x28, 0xB4, 0x2F, 0xFD, 0, 0}, VEXA_format_magic, VEXA_error_unknownFrameDescriptor},
        {"magic byte 2 changed", {0x28, 0xB5, 0x2E, 0xFD, 0, 0}, VEXA_format_magic, VEXA_error_unknownFrameDescriptor},
        {"magic byte 3 changed", {0x28, 0xB5, 0x2F, 0xFC, 0, 0}, VEXA_format_magic, VEXA_error_unknownFrameDescriptor},
        {"just above skippable range", {0x60, 0x2A, 0x4D, 0x18, 0, 0, 0, 0}, VEXA_format_magic,
         VEXA_error_unknownFrameDescriptor},
        {"just below skippable range", {0x4F, 0x2A, 0x4D, 0x18, 0, 0, 0, 0}, VEXA_format_magic,
         VEXA_error_unknownFrameDescriptor},
        {"dictionary magic", {0x37, 0xA4, 0x30, 0xEC, 0, 0}, VEXA_format_magic, VEXA_error_unknownFrameDescriptor},
        {"reserved bit", withMagic({0x08, 0x00}), VEXA_format_magic, VEXA_error_frameParameterUnsupported},
        {"reserved bit, full header", withMagic({0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), VEXA_format_magic,
         VEXA_error_frameParameterUnsupported},
        {"reserved bit beats window", withMagic({0x08, 0xFF}), VEXA_format_magic,
         VEXA_error_frameParameterUnsupported},
        {"window 176", withMagic({0x00, 0xB0}), VEXA_format_magic, VEXA_error_windowTooLarge},
        {"window 183", withMagic({0x00, 0xB7}), VEXA_format_magic, VEXA_error_windowTooLarge},
        {"window 255", withMagic({0x00, 0xFF}), VEXA_format_magic, VEXA_error_windowTooLarge},
        {"window 255 with fields", withMagic({0xC3, 0xFF, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}), VEXA_format_magic,
         VEXA_error_windowTooLarge},
        {"magicless reserved bit", {0x08, 0x00}, VEXA_format_magicless, VEXA_error_frameParameterUnsupported},
        {"magicless window 176", {0x00, 0xB0}, VEXA_format_magicless, VEXA_error_windowTooLarge},
        // The magic bytes read as a descriptor: 0x28 has the reserved bit.
        {"magicless given a magic", withMagic({0x00, 0x00}), VEXA_format_magicless,
         VEXA_error_frameParameterUnsupported},
    };
    for (const auto& c : cases) {
        VEXA_FrameHeader h;
        const size_t r = parse(&h, c.bytes, c.bytes.size(), c.format);
        // Unsigned subtraction wraps, so code 14 becomes (size_t)-14.
        EXPECT_EQ(r, (size_t)0 - (size_t)c.error) << c.name << ": " << VEXA_errorMessage(r);
    }
}

TEST(FrameHeader, NullSource) {
    VEXA_FrameHeader h;
    memset(&h, 0xA5, sizeof h);
    // Too short: the byte count comes first, even without a buffer.
    EXPECT_EQ(VEXA_parseFrameHeader(&h, nullptr, 4, VEXA_format_magic), 5u);
    EXPECT_TRUE(isZero(h));
    EXPECT_EQ(VEXA_parseFrameHeader(&h, nullptr, 0, VEXA_format_magicless), 1u);
    // The earlier calls left the record cleared, so it is poisoned again; otherwise the zero check
    // after the error would pass without the parser having cleared anything.
    memset(&h, 0xA5, sizeof h);
    // Five bytes are enough for the prefix, so the parser would now have to read, and a null
    // source becomes a generic error instead of a byte count.
    EXPECT_EQ(VEXA_parseFrameHeader(&h, nullptr, 5, VEXA_format_magic), VEXA_ERROR(generic));
    EXPECT_TRUE(isZero(h));
    EXPECT_EQ(VEXA_parseFrameHeader(&h, nullptr, 18, VEXA_format_magic), VEXA_ERROR(generic));
    EXPECT_EQ(VEXA_parseFrameHeader(&h, nullptr, 1, VEXA_format_magicless), VEXA_ERROR(generic));
}

TEST(FrameHeader, ReservedBitOnlyCheckedOnceTheHeaderIsComplete) {
    const Bytes b = withMagic({0x08, 0x00});
    VEXA_FrameHeader h;
    // The reserved bit is already visible in the fifth byte, yet the answer is still a request for
    // the sixth.
    EXPECT_EQ(parse(&h, b, 5, VEXA_format_magic), 6u);
    // 18-byte descriptor, 10 bytes given.
    const Bytes longest = withMagic({0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Descriptor 0xC3 means 4 magic bytes, 1 descriptor, 1 window, 4 identifier and 8 content
    // size, which makes 18.
    EXPECT_EQ(parse(&h, longest, 10, VEXA_format_magic), 18u);
    EXPECT_EQ(parse(&h, longest, 4, VEXA_format_magic), 5u);
}

// Every window descriptor: 176 exponents and mantissas accepted, the rest
// refused; blockSizeMax follows the window up to 128 KiB.
TEST(FrameHeader, EveryWindowDescriptor) {
    for (unsigned wd = 0; wd < 256; wd++) {
        const Bytes b = withMagic({0x00, (uint8_t)wd});
        VEXA_FrameHeader h;
        const size_t r = parse(&h, b, b.size(), VEXA_format_magic);
        // 176 is 22 << 3, the first descriptor whose window would reach 2^32; the largest accepted
        // exponent gives 2^31 plus its mantissa.
        if (wd >= 176) {
            EXPECT_EQ(r, VEXA_ERROR(windowTooLarge)) << wd;
            continue;
        }
        ASSERT_EQ(r, 0u) << wd;
        const unsigned windowLog = 10 + (wd >> 3);
        // The upper five bits are the exponent and the lower three count eighths of the base. For
        // 0x37, windowLog is 16 and the mantissa 7, so (8 + 7) << 13 = 122880.
        const uint64_t expected = (uint64_t)(8 + (wd & 7)) << (windowLog - 3);
        EXPECT_EQ(h.windowSize, expected) << wd;
        EXPECT_EQ(h.blockSizeMax, expected < 131072 ? expected : 131072u) << wd;
        EXPECT_EQ(h.frameContentSize, kUnknown);
    }
}

// The header length from the descriptor alone agrees with the parser for
// every descriptor byte, and covers 6 to 18.
TEST(FrameHeader, HeaderLengthForEveryDescriptor) {
    for (unsigned d = 0; d < 256; d++) {
        Bytes b = withMagic({(uint8_t)d});
        // Zero padding completes every possible header, and a zero window byte means a valid 1 KiB
        // window, so the reserved bit is the only reason left for a refusal.
        b.resize(18, 0);
        const size_t len = VEXA_frameHeaderLength(b.data(), b.size(), VEXA_format_magic);
        ASSERT_GE(len, 6u) << d;
        ASSERT_LE(len, 18u) << d;
        const size_t lenMagicless = VEXA_frameHeaderLength(b.data() + 4, b.size() - 4, VEXA_format_magicless);
        EXPECT_EQ(lenMagicless, len - 4) << d;
        VEXA_FrameHeader h;
        const size_t r = parse(&h, b, b.size(), VEXA_format_magic);
        // headerSize must be filled in even when the reserved bit is refused, so the record is not
        // all zero after that error, unlike after a short or null input.
        if (r == 0 || r == VEXA_ERROR(frameParameterUnsupported)) EXPECT_EQ(h.headerSize, len) << d;
        else ADD_FAILURE() << "descriptor " << d << ": " << VEXA_errorMessage(r);
        // One byte less must make the parser ask for the same total, also for descriptors it would
        // go on to refuse.
        EXPECT_EQ(parse(&h, b, len - 1, VEXA_format_magic), len) << d;
    }
}

TEST(FrameHeader, HeaderLengthTable) {
    // Lengths are sums of the optional fields. 0x40 takes 4 + 1 + 1 window + 2 content = 8, while
    // 0x60 sets single segment, drops the window byte and takes 7. Code 0 has no content size
    // field unless single segment is set, in which case it has one byte. Bits 2 to 4 add nothing,
    // so 0xFF is 17, the same as 0xE3.
    struct {
        uint8_t descriptor;
        size_t length;
    } const cases[] = {
        {0x00, 6}, {0x01, 7}, {0x02, 8}, {0x03, 10}, {0x04, 6}, {0x08, 6}, {0x10, 6},
        {0x20, 6}, {0x40, 8}, {0x60, 7}, {0x80, 10}, {0xA0, 9}, {0xC0, 14}, {0xE0, 13},
        {0xC3, 18}, {0xE3, 17}, {0xFF, 17},
    };
    for (const auto& c : cases) {
        // The magic is not checked.
        const uint8_t b[5] = {0, 0, 0, 0, c.descriptor};
        EXPECT_EQ(VEXA_frameHeaderLength(b, 5, VEXA_format_magic), c.length) << (int)c.descriptor;
        EXPECT_EQ(VEXA_frameHeaderLength(b + 4, 1, VEXA_format_magicless), c.length - 4) << (int)c.descriptor;
    }
    const uint8_t b[5] = {0x28, 0xB5, 0x2F, 0xFD, 0};
    // Input that stops before the descriptor is an error here, whereas the parser answers the same
    // input with the count it needs.
    EXPECT_EQ(VEXA_frameHeaderLength(b, 4, VEXA_format_magic), VEXA_ERROR(srcSizeWrong));
    EXPECT_EQ(VEXA_frameHeaderLength(b, 0, VEXA_format_magicless), VEXA_ERROR(srcSizeWrong));
}

// Separates three answers: a recorded size, a valid header that records none, and input that
// cannot be parsed. Truncation belongs to the last group, so the byte count the parser would
// return must not leak out as a size. The 2^63 row shows that a huge recorded size is still
// returned as a value.
TEST(FrameHeader, ContentSize) {
    struct {
        const char* name;
        Bytes bytes;
        uint64_t expected;
    } const cases[] = {
        {"recorded 1 byte", withMagic({0x20, 0x2A}), 42},
        {"recorded 2 bytes", withMagic({0x60, 0x00, 0x00}), 256},
        {"recorded 8 bytes", withMagic({0xC0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x80}), 1ULL << 63},
        {"not recorded", withMagic({0x00, 0x00}), kUnknown},
        {"skippable", {0x50, 0x2A, 0x4D, 0x18, 9, 0, 0, 0}, 0},
        {"truncated header", withMagic({0x60, 0x00}), VEXA_CONTENTSIZE_ERROR},
        {"truncated prefix", {0x28, 0xB5, 0x2F}, VEXA_CONTENTSIZE_ERROR},
        {"truncated skippable", {0x50, 0x2A, 0x4D, 0x18, 9}, VEXA_CONTENTSIZE_ERROR},
        {"empty", {}, VEXA_CONTENTSIZE_ERROR},
        {"bad magic", {0x28, 0xB5, 0x2F, 0xFE, 0x20, 0x00}, VEXA_CONTENTSIZE_ERROR},
        {"window too large", withMagic({0x00, 0xB0}), VEXA_CONTENTSIZE_ERROR},
        {"reserved bit", withMagic({0x28, 0x10}), VEXA_CONTENTSIZE_ERROR},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> copy = c.bytes;
        EXPECT_EQ(VEXA_frameContentSize(copy.empty() ? nullptr : copy.data(), copy.size()), c.expected) << c.name;
    }
}

// The three bytes form a little-endian 24-bit number: bit 0 marks the last block, bits 1-2 give
// the type and the upper 21 bits the size. For 05 00 10 the number is 0x100005, so last is 1, the
// type is 2 (compressed) and the size is 0x100005 >> 3 = 131072.
TEST(BlockHeader, Fields) {
    struct {
        uint8_t b[3];
        uint32_t last, type, size;
    } const cases[] = {
        {{0x00, 0x00, 0x00}, 0, VEXA_block_raw, 0},
        {{0x01, 0x00, 0x00}, 1, VEXA_block_raw, 0},  // how an ended frame is closed
        {{0x02, 0x00, 0x00}, 0, VEXA_block_rle, 0},
        {{0x04, 0x00, 0x00}, 0, VEXA_block_compressed, 0},
        {{0x06, 0x00, 0x00}, 0, VEXA_block_reserved, 0},
        {{0x07, 0x00, 0x00}, 1, VEXA_block_reserved, 0},
        {{0x08, 0x00, 0x00}, 0, VEXA_block_raw, 1},
        {{0x0B, 0x00, 0x00}, 1, VEXA_block_rle, 1},
        {{0x00, 0x01, 0x00}, 0, VEXA_block_raw, 32},
        {{0x05, 0x00, 0x10}, 1, VEXA_block_compressed, 131072},
        {{0xFC, 0xFF, 0x0F}, 0, VEXA_block_compressed, 131071},
        {{0xF8, 0xFF, 0xFF}, 0, VEXA_block_raw, (1u << 21) - 1},
        {{0xFF, 0xFF, 0xFF}, 1, VEXA_block_reserved, (1u << 21) - 1},
        {{0x2D, 0x43, 0x65}, 1, VEXA_block_compressed, 0x65432D >> 3},
    };
    for (const auto& c : cases) {
        // Exactly three bytes on the heap: a fourth-byte read would show.
        std::vector<uint8_t> copy(c.b, c.b + 3);
        // The reader only splits the fields: a reserved type or a size of 2^21 - 1 comes back
        // unchanged, so judging them is left to the caller.
        const VEXA_BlockHeader h = VEXA_readBlockHeader(copy.data());
        EXPECT_EQ(h.lastBlock, c.last) << hex(copy);
        EXPECT_EQ(h.blockType, c.type) << hex(copy);
        EXPECT_EQ(h.blockSize, c.size) << hex(copy);
    }
}

}  // namespace
