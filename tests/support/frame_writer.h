// Test-side writer of Vexaform frames, built from the format's rules and
// independent of the library: frame headers of every field width, blocks of
// every type, literals sections (raw, RLE, Huffman with one or four streams,
// treeless), sequences sections (every count form and table mode, FSE state
// encoding), skippable frames, checksums and dictionaries.
//
// FrameBuilder also runs a plain byte-by-byte model of the sequences it
// writes, so every frame comes with the content a correct decoder produces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bitwriter.h"

namespace vexatest {

using Bytes = std::vector<uint8_t>;

/* ---------- small helpers ---------- */

void putLE(Bytes& out, uint64_t value, unsigned nbBytes);
void append(Bytes& out, const Bytes& more);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes toBytes(const std::string& s);
// Deterministic pseudo-random bytes; alphabet > 0 limits the values to 0..alphabet-1.
Bytes randomBytes(size_t n, uint32_t seed, unsigned alphabet = 256);
// Low 32 bits of XXH64 (seed 0): the frame checksum.
uint32_t checksumOf(const Bytes& content);

/* ---------- code tables (written out here, not taken from the library) ---------- */

enum CodeType { kLL = 0, kOF = 1, kML = 2 };
unsigned maxCode(CodeType t);
uint32_t codeBaseline(CodeType t, unsigned code);
unsigned codeExtraBits(CodeType t, unsigned code);
// The code of a literal length, a match length, or an offset value
// (distance d is offset value d, valid for d >= 1).
unsigned llCode(uint32_t litLength);
unsigned mlCode(uint32_t matchLength);
unsigned ofCodeForDistance(uint32_t distance);
// Predefined distributions and their table logs.
std::vector<int16_t> predefinedNorm(CodeType t);
unsigned predefinedLog(CodeType t);

/* ---------- FSE ---------- */

// The decoding view of an FSE table (symbol spread and state rule), which
// is all the encoder needs: a state is a cell index.
struct FseTable {
    unsigned tableLog = 0;
    std::vector<uint8_t> symbol;
    std::vector<uint8_t> nbBits;
    std::vector<uint32_t> base;
    // The cell of symbol s from which next state `target` is reached, with the bits to write.
    int findPredecessor(unsigned s, uint32_t target, uint32_t* bits) const;
    // Any cell holding s (preferring one that reads at least one bit).
    int anyCell(unsigned s, bool needBits = false) const;
};
FseTable buildFseTable(const std::vector<int16_t>& norm, unsigned tableLog);
FseTable rleFseTable(unsigned symbol);
// FSE count header of a normalized distribution (counts of -1 allowed).
Bytes writeNCount(const std::vector<int16_t>& norm, unsigned tableLog);
// Normalizes counts to 2^tableLog; every present symbol keeps at least one
// cell; with lowProb, symbols far below one cell get count -1.
std::vector<int16_t> normalizeCounts(const std::vector<uint32_t>& counts, unsigned tableLog,
                                     bool lowProb = false);

/* ---------- Huffman ---------- */

struct HufCodeBook {
    unsigned tableLog = 0;
    std::vector<uint8_t> weights;  // per symbol, the implied last one included
    std::vector<uint32_t> code;    // per symbol
    std::vector<uint8_t> length;   // per symbol, 0 when absent
};
// Canonical code of a weight list (which must describe a complete code).
HufCodeBook hufCodeFromWeights(const std::vector<uint8_t>& weights);
// Weights of a length-limited Huffman code for the bytes of data (a second
// symbol is added when data holds only one distinct byte).
std::vector<uint8_t> hufWeightsFor(const Bytes& data, unsigned maxBits = 11);
// Table descriptions: direct 4-bit weights (last symbol at most 128), or
// FSE-compressed weights with the given accuracy log (5 or 6).
Bytes hufDescriptionDirect(const std::vector<uint8_t>& weights);
Bytes hufDescriptionFse(const std::vector<uint8_t>& weights, unsigned tableLog = 6);
// One Huffman bit stream holding data.
Bytes hufStream(const HufCodeBook& code, const uint8_t* data, size_t n);
// Four streams behind their 6-byte jump table.
Bytes hufFourStreams(const HufCodeBook& code, const Bytes& data);

/* ---------- frames and blocks ---------- */

struct FrameHeaderLayout {
    bool singleSegment = false;
    unsigned windowLog = 17;  // window descriptor when not single segment
    unsigned windowMantissa = 0;
    int windowDescriptor = -1;  // raw descriptor byte overriding windowLog/mantissa
    unsigned dictIdBytes = 0;   // 0, 1, 2 or 4
    uint32_t dictId = 0;
    unsigned fcsBytes = 0;  // 0 (absent; with single segment 1 is used), 1, 2, 4 or 8
    std::optional<uint64_t> contentSize = std::nullopt;  // unset: the frame's actual content size
    bool checksum = false;
    bool unusedBit = false;
    bool reservedBit = false;
};

uint8_t windowDescriptor(unsigned windowLog, unsigned mantissa = 0);
Bytes frameHeader(const FrameHeaderLayout& layout, uint64_t contentSize);
enum BlockKind { kRawBlock = 0, kRleBlock = 1, kCompressedBlock = 2, kReservedBlock = 3 };
Bytes blockHeader(bool last, unsigned type, uint32_t size);
Bytes skippableFrame(const Bytes& content, unsigned magicVariant = 0);
// A skippable header announcing `declared` bytes, followed by `content` as given.
Bytes skippableFrameRaw(uint32_t declared, const Bytes& content, unsigned magicVariant = 0);

/* ---------- compressed blocks ---------- */

enum class LitMode { Raw, Rle, Huffman, Treeless };
enum class HufDesc { Auto, Direct, Fse };

struct LiteralsLayout {
    LitMode mode = LitMode::Raw;
    int streams = 1;      // Huffman / Treeless: 1 or 4
    int headerBytes = 0;  // 0: shortest; raw/RLE 1..3, Huffman 3..5
    HufDesc desc = HufDesc::Auto;
    unsigned descFseLog = 6;
    std::vector<uint8_t> weights;  // Huffman: empty = built from the literals
    uint8_t rleByte = 0;           // RLE with no literals
};

enum class OffKind { Distance, Code0, Code1Bit0, Code1Bit1 };
struct Offset {
    OffKind kind = OffKind::Distance;
    uint32_t distance = 0;
};
inline Offset dist(uint32_t d) { return {OffKind::Distance, d}; }
inline Offset repCode0() { return {OffKind::Code0, 0}; }
inline Offset repCode1(unsigned bit) { return {bit ? OffKind::Code1Bit1 : OffKind::Code1Bit0, 0}; }

struct Sequence {
    uint32_t litLength;
    Offset offset;
    uint32_t matchLength;
};

enum class TableMode { Predefined = 0, Rle = 1, Fse = 2, Repeat = 3 };
struct TableLayout {
    TableMode mode = TableMode::Predefined;
    int rleCode = -1;           // Rle: -1 = the first sequence's code
    std::vector<int16_t> norm;  // Fse: empty = normalized from the block's codes
    unsigned tableLog = 0;      // Fse: 0 = 6 (literal/match lengths) or 5 (offsets)
    bool lowProb = false;       // Fse auto-normalization may use -1 counts
};

struct SequencesLayout {
    TableLayout ll = {}, of = {}, ml = {};
    int countBytes = 0;         // 0: shortest form; 1, 2 or 3 to force one
    uint8_t reservedModeBits = 0;
    unsigned surplusBits = 0;   // zero bits in front of the bitstream (never valid with sequences)
};

struct CompressedBlock {
    Bytes literals;  // all literals of the block; sequences consume them in order
    std::vector<Sequence> seqs;
    LiteralsLayout lit;
    SequencesLayout seq;
};

inline TableLayout predefinedTable() { return {}; }
inline TableLayout rleTable(int code = -1) { TableLayout t; t.mode = TableMode::Rle; t.rleCode = code; return t; }
inline TableLayout fseTable(unsigned log = 0, bool lowProb = false) {
    TableLayout t; t.mode = TableMode::Fse; t.tableLog = log; t.lowProb = lowProb; return t;
}
inline TableLayout fseTableWith(std::vector<int16_t> norm, unsigned log) {
    TableLayout t; t.mode = TableMode::Fse; t.norm = std::move(norm); t.tableLog = log; return t;
}
inline TableLayout repeatTable() { TableLayout t; t.mode = TableMode::Repeat; return t; }

/* ---------- dictionaries ---------- */

struct NormTable {
    std::vector<int16_t> norm;
    unsigned tableLog = 0;
};

struct Dictionary {
    Bytes bytes;  // what the decoder is given
    bool formatted = false;
    uint32_t id = 0;
    std::vector<uint8_t> hufWeights;
    NormTable ll, of, ml;
    uint32_t reps[3] = {1, 4, 8};

    static Dictionary raw(const Bytes& content);
    // Header tables default to: Huffman weights built from the content,
    // the predefined distributions for the three codes.
    static Dictionary formattedWith(uint32_t id, const Bytes& content,
                                    std::vector<uint8_t> hufWeights = {},
                                    NormTable of = {}, NormTable ml = {}, NormTable ll = {},
                                    const uint32_t reps[3] = nullptr);
};

/* ---------- the frame builder ---------- */

// Writes one frame block by block, keeping the entropy state of the frame
// (Huffman table in use, sequence tables in use, repeat offsets) as a
// decoder would, and the content a decoder must produce.
class FrameBuilder {
public:
    explicit FrameBuilder(FrameHeaderLayout header = {}, const Dictionary* dict = nullptr);

    FrameBuilder& raw(const Bytes& content, bool last = false);
    FrameBuilder& rle(uint8_t value, uint32_t count, bool last = false);
    FrameBuilder& compressed(const CompressedBlock& block, bool last = false);
    // A compressed block with a body given as bytes and the content it decodes to.
    FrameBuilder& compressedBody(const Bytes& body, const Bytes& decoded, bool last = false);
    FrameBuilder& emptyLast();
    // Arbitrary bytes appended as they are (hand-made or broken blocks).
    FrameBuilder& rawBytes(const Bytes& bytes);

    // The whole frame; the checksum (when flagged) is computed from the
    // content unless given.
    Bytes finish(std::optional<uint32_t> checksum = std::nullopt) const;

    // Body of a compressed block as it would be written now (state advanced).
    Bytes encodeBody(const CompressedBlock& block, Bytes* decoded);

    const Bytes& content() const { return content_; }
    // False when a sequence reached before the available history or
    // consumed more literals than the block holds: the frame is corrupt.
    bool valid() const { return valid_; }
    const uint32_t* reps() const { return reps_; }

private:
    struct TableState {
        bool valid = false;
        bool rle = false;
        unsigned rleCode = 0;
        std::vector<int16_t> norm;
        unsigned tableLog = 0;
    };
    Bytes encodeLiterals(const CompressedBlock& b);
    Bytes encodeSequences(const CompressedBlock& b);
    void execute(const CompressedBlock& b, Bytes* decoded);

    FrameHeaderLayout spec_;
    Bytes history_;  // dictionary bytes then this frame's content
    Bytes content_;
    Bytes blocks_;
    bool valid_ = true;
    uint32_t reps_[3] = {1, 4, 8};
    std::vector<uint8_t> hufWeights_;  // table in use, empty when none
    TableState tables_[3];
};

/* ---------- decoding through the library ---------- */

// Error code of a result (0 when it is not an error).
int errorCodeOf(size_t result);

struct DecodeResult {
    int error = 0;            // VEXA_ErrorCode, 0 when none
    bool incomplete = false;  // streaming: input used up while the decoder still wants more
    bool stuck = false;       // streaming: no progress with input and output available
    Bytes out;
    bool ok() const { return !error && !incomplete && !stuck; }
};

struct DecodeOptions {
    const Bytes* dict = nullptr;
    size_t maxWindowSize = 0;  // 0: the context's default
    bool ignoreChecksum = false;
};

// VEXA_decodeFrameAtOnce into dstCapacity bytes.
DecodeResult decodeOneShot(const Bytes& src, size_t dstCapacity, const DecodeOptions& o = {});
// VEXA_decompressStream fed inStep new input bytes and outStep bytes of
// output room per call, until the input is used up.
DecodeResult decodeStreaming(const Bytes& src, size_t inStep, size_t outStep,
                             const DecodeOptions& o = {});
std::string describe(const DecodeResult& r);

}  // namespace vexatest
