// Compression with dictionaries and reference prefixes: round trips at every
// built level with raw content, dictionaries made here and the independent
// writer's dictionary; the attach, copy and reload paths; the context's own
// dictionary and one-frame prefix; the dictionary format's checks; the hash
// width content is indexed with; the entry points a dictionary builder uses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "compress/block_dispatch.h"
#include "compress/cdict.h"
#include "compress/dict_load.h"
#include "compress/fse_encode.h"
#include "compress/huf_encode.h"
#include "compress/roundtrip_support.h"

namespace {

using rt::Bytes;

constexpr size_t KiB = 1024;

// Binary mode keeps the bytes free of newline translation. A file that can't be opened gives an
// empty buffer rather than an error, since both iterators then compare equal at once.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The independent writer's dictionary in the dictionary format.
const Bytes& fixtureDict() {
    // Read on the first call and kept for the rest of the program, so the reference handed out
    // stays valid and later tests don't touch the disk again.
    static const Bytes d = readFile(std::string(VEXA_TEST_DATA_DIR) + "/frames/formatted_shared.dict");
    return d;
}

// Content of a dictionary-format buffer: what follows its header.
Bytes contentOf(const Bytes& dict, size_t headerSize) { return Bytes(dict.begin() + (long)headerSize, dict.end()); }

// Slices of `source` at scattered offsets with a little noise between: input
// that a dictionary made of `source` helps a lot.
Bytes similarInput(const Bytes& source, size_t n, uint64_t seed) {
    // The generator is seeded by the caller, so the same source, size and seed give the same input
    // on each run and a failure can be repeated.
    rt::Rng r(seed);
    Bytes out;
    while (out.size() < n) {
        size_t const len = 40 + r.below(300);
        // source must be longer than the slice: the subtraction is unsigned and would wrap to a
        // huge bound if it were shorter. The callers pass sources of many KiB.
        size_t const from = r.below((uint32_t)(source.size() - len));
        out.insert(out.end(), source.begin() + (long)from, source.begin() + (long)(from + len));
        // Up to a few random bytes end each slice, so that neighbouring slices don't merge into
        // one long match and the compressor has to emit literals as well.
        for (unsigned i = r.below(6); i > 0; i--) out.push_back((uint8_t)r.next());
    }
    // The last slice usually overshoots, so the tail is cut to give exactly n bytes. For n = 0 the
    // loop doesn't run and the result is empty.
    out.resize(n);
    return out;
}

/* ---------- a dictionary builder for the tests ---------- */

struct DictLayout {
    // Counts below 256 leave the top byte values without a code; the format tests use 200 to get a
    // dictionary that is refused.
    unsigned litSymbols = 256;  // symbols the Huffman description covers
    // Table log of the offset code description. The default of 8 is accepted by the loader, and
    // the format tests show that 9 is refused.
    unsigned offLog = 8;
    // Starting repeat offsets, written after the tables as three 4-byte values. Each must be
    // non-zero and reach no further back than the content is long.
    uint32_t reps[3] = {1, 4, 8};
    // The three repeat offsets take 12 bytes, so a value of 11 cuts the last one short and also
    // drops all the content.
    size_t cutAfterTables = 0;  // > 0: keep only this many bytes after the tables
};

// Least significant byte first, whatever the byte order of the host: 0x12345 is appended as 45 23
// 01 00.
void put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

// Appends the description of one FSE table. Invented counts are normalised to the given table log
// and then written in compact form; failures are reported as test failures but do not stop the
// caller.
void appendNCount(Bytes& out, unsigned maxSymbol, unsigned tableLog) {
    std::vector<u32> count(maxSymbol + 1);
    // Counts cycle through 1 to 5, so no symbol up to maxSymbol is absent. The loader's tests rely
    // on this when they expect the tables to be usable without further checks. For maxSymbol 30
    // the total is 6 * 15 + 1 = 91.
    for (unsigned s = 0; s <= maxSymbol; s++) count[s] = 1 + s % 5;
    size_t total = 0;
    for (u32 c : count) total += c;
    std::vector<i16> norm(maxSymbol + 1);
    size_t const n = FSE_normalizeCount(norm.data(), tableLog, count.data(), total, maxSymbol, 1);
    EXPECT_FALSE(VEXA_isError(n)) << VEXA_errorMessage(n);
    Bytes buf(512);
    size_t const w = FSE_writeNCount(buf.data(), buf.size(), norm.data(), maxSymbol, tableLog);
    EXPECT_FALSE(VEXA_isError(w)) << VEXA_errorMessage(w);
    // buf is larger than the description, so just the w bytes written are appended; the loader
    // finds the next table directly behind them.
    out.insert(out.end(), buf.begin(), buf.begin() + (long)w);
}

// A dictionary-format buffer; *table receives the literal table the
// description was written from.
Bytes formattedDict(const Bytes& content, uint32_t id, const DictLayout& layout = {},
                    std::vector<HUF_CTable>* table = nullptr) {
    // The order of the appends below is the format itself: magic, identifier, Huffman description,
    // the three FSE descriptions, repeat offsets, content. The parts carry no offsets to each
    // other, so moving one makes the rest unreadable.
    Bytes d;
    put32(d, VEXA_MAGIC_DICTIONARY);
    put32(d, id);
    std::vector<u32> count(256, 0);
    // Counts lie between 1 and 23 and vary enough for codes of different lengths: symbol 0 gets 1,
    // symbol 1 gets 8, symbol 4 gets 1 + 28 % 23 = 6. Symbols from litSymbols upward keep 0 and
    // get no code.
    for (unsigned s = 0; s < layout.litSymbols; s++) count[s] = 1 + (s * 7) % 23;
    std::vector<HUF_CTable> ct(HUF_CTABLE_SIZE_U64, 0);
    alignas(8) byte wk[HUF_BUILD_CTABLE_WORKSPACE_SIZE];
    // The return value is the longest code length actually used, which can be below the 11
    // allowed. The writer needs this value and not the limit, hence the cast of log in the next
    // call.
    size_t const log = HUF_buildCTable(ct.data(), count.data(), layout.litSymbols - 1, 11, wk, sizeof wk);
    EXPECT_FALSE(VEXA_isError(log));
    alignas(8) byte wwk[HUF_WRITE_CTABLE_WORKSPACE_SIZE];
    Bytes desc(300);
    size_t const h = HUF_writeCTable(desc.data(), desc.size(), ct.data(), layout.litSymbols - 1, (unsigned)log, wwk,
                                     sizeof wwk);
    EXPECT_FALSE(VEXA_isError(h));
    d.insert(d.end(), desc.begin(), desc.begin() + (long)h);
    // The offset table comes first and takes its log from the layout so that a test can spoil it;
    // the other two keep a log of 9.
    appendNCount(d, 30, layout.offLog);
    appendNCount(d, 52, 9);
    appendNCount(d, 35, 9);
    // Noted before the repeat offsets are added, because cutAfterTables counts from here and the
    // length of the tables is known only once they are written.
    size_t const tablesEnd = d.size();
    for (uint32_t rep : layout.reps) put32(d, rep);
    d.insert(d.end(), content.begin(), content.end());
    // The cut is made last, on the finished buffer, so everything ahead of the repeat offsets is
    // identical to that of an uncut dictionary.
    if (layout.cutAfterTables) d.resize(tablesEnd + layout.cutAfterTables);
    if (table) *table = ct;
    return d;
}

/* ---------- compressing and decoding ---------- */

struct DDictDeleter {
    // Lets unique_ptr give the object back through the library's own free function, also when a
    // fatal assertion leaves the test early.
    void operator()(VEXA_DDict* d) const { VEXA_DDict_free(d); }
};
// Same arrangement for the compressor's digested dictionary; a plain delete would bypass the
// library's free function.
struct CDictDeleter {
    void operator()(VEXA_CDict* c) const { VEXA_freeCDict(c); }
};
using CDictPtr = std::unique_ptr<VEXA_CDict, CDictDeleter>;

// One frame of src through cctx (which keeps its dictionary), size pledged.
rt::StreamResult compressFrame(VEXA_CCtx* cctx, const Bytes& src, size_t inStep = 0, size_t outStep = 0) {
    // The pledge belongs to a single frame, so it is made again for each one and before any input
    // is given. It also lets the context pick attach, copy or reload from the real size.
    size_t const r = VEXA_CCtx_setPledgedSrcSize(cctx, src.size());
    if (VEXA_isError(r)) return {r, {}, 0};
    return rt::streamCompress(cctx, src, inStep, outStep);
}

// Each call uses a fresh context, so nothing carries over between cases. An error from loading
// comes back in the same field as one from compressing, and callers need to look in one place
// only.
rt::StreamResult compressWithDict(const std::vector<rt::Setting>& settings, const Bytes& dict, const Bytes& src,
                                  size_t inStep = 0, size_t outStep = 0) {
    rt::CCtxPtr cctx = rt::newCCtx();
    EXPECT_TRUE(rt::applySettings(cctx.get(), settings));
    size_t const r = VEXA_CCtx_loadDictionary(cctx.get(), dict.data(), dict.size());
    // On failure the frame is empty and the library's error code is passed through unchanged for
    // the caller to compare.
    if (VEXA_isError(r)) return {r, {}, 0};
    return compressFrame(cctx.get(), src, inStep, outStep);
}

// The decoded bytes, or the decoder's error.
struct Decoded {
    // 0 means success. On an error data is empty, so comparing data with a non-empty source is
    // enough to notice a failure; for an empty source error has to be checked as well.
    size_t error = 0;
    Bytes data;
};

// Decodes the whole frame in one call. An empty dict means decoding without any dictionary, which
// the round trips use to show that the frame depends on it.
Decoded decodeWith(const Bytes& frame, const Bytes& dict, size_t capacity) {
    Decoded d;
    std::unique_ptr<VEXA_DDict, DDictDeleter> ddict;
    if (!dict.empty()) {
        ddict.reset(VEXA_createDDict(dict.data(), dict.size(), VEXA_Allocator{nullptr, nullptr, nullptr}));
        EXPECT_NE(ddict, nullptr);
    }
    rt::DCtxPtr dctx(VEXA_createDStream());
    // One spare byte keeps data() pointing at real storage when capacity is 0. The decoder is
    // still told the exact capacity, so a frame that decodes to more than expected is an error and
    // doesn't go unnoticed.
    d.data.resize(capacity + 1);
    size_t const r =
        VEXA_decodeFrameAtOnce(dctx.get(), d.data.data(), capacity, frame.data(), frame.size(), ddict.get());
    if (VEXA_isError(r)) {
        d.error = r;
        d.data.clear();
    } else {
        // Cut to the decoded length, which also removes the spare byte; otherwise the comparison
        // with the source would fail on size.
        d.data.resize(r);
    }
    return d;
}

// The streaming decoder, in small steps, with the dictionary.
::testing::AssertionResult decodesStreamingWith(const Bytes& frame, const Bytes& dict, const Bytes& expected) {
    rt::DCtxPtr dctx(VEXA_createDStream());
    size_t const init = VEXA_initDStream_usingDict(dctx.get(), dict.data(), dict.size());
    if (VEXA_isError(init)) return ::testing::AssertionFailure() << VEXA_errorMessage(init);
    // The output buffer is deliberately small and of an odd size, so that matches and blocks
    // straddle the calls and the decoder must resume in the middle of them.
    Bytes out, buf(997);
    // r starts non-zero because 0 is the decoder's sign that the frame is complete, and nothing
    // has been decoded yet.
    size_t consumed = 0, r = 1, guard = 0;
    // Both conditions are needed: after the last input byte is taken the decoder may still hold
    // output that didn't fit in buf, and r stays non-zero until that is flushed.
    while (consumed < frame.size() || r != 0) {
        // size is an absolute end, not a length, and pos resumes where the last call stopped. With
        // a frame of 1000 bytes taken in full each time, the ends are 333, 666, 999 and 1000.
        VEXA_InBuff in{frame.data(), std::min(frame.size(), consumed + 333), consumed};
        VEXA_OutBuff o{buf.data(), buf.size(), 0};
        r = VEXA_decompressStream(dctx.get(), &o, &in);
        if (VEXA_isError(r)) return ::testing::AssertionFailure() << "decompressStream: " << VEXA_errorMessage(r);
        out.insert(out.end(), buf.begin(), buf.begin() + (long)o.pos);
        consumed = in.pos;
        // A frame that ends too early would keep r non-zero with no input left and loop forever;
        // the guard turns that into a failure.
        if (++guard > 100000) return ::testing::AssertionFailure() << "no progress";
    }
    if (out != expected) return ::testing::AssertionFailure() << "content differs";
    return ::testing::AssertionSuccess();
}

/* ---------- round trips ---------- */

enum class DictKind { raw, made, fixture };

// One dictionary as the round trips need it: the buffer given to both sides, the part worth
// copying input from, and the identifier that the frame header must show.
struct DictCase {
    const char* name;
    Bytes dict;
    Bytes content;  // what matches come from
    // 0 for raw content, which has no header to carry an identifier.
    uint32_t id;
};

DictCase dictCase(DictKind k) {
    switch (k) {
        case DictKind::raw: {
            Bytes const c = rt::makeData(rt::Kind::text, 40 * KiB, 51);
            return {"raw", c, c, 0};
        }
        case DictKind::made: {
            Bytes const c = rt::makeData(rt::Kind::binary, 30 * KiB, 52);
            return {"made", formattedDict(c, 0x12345), c, 0x12345};
        }
        case DictKind::fixture: {
            const Bytes& d = fixtureDict();
            // The identifier follows the 4-byte magic, least significant byte first. It is read
            // from the file rather than written down here, so the fixture can be replaced without
            // changing the test.
            uint32_t const id = (uint32_t)d[4] | (uint32_t)d[5] << 8 | (uint32_t)d[6] << 16 | (uint32_t)d[7] << 24;
            // The header is far shorter than this; its content follows it.
            return {"fixture", d, contentOf(d, 4 * KiB), id};
        }
    }
    return {};
}

// The parameters are the compression level and the kind of dictionary: 24 levels by 3 kinds give
// 72 instances.
class DictRoundTrip : public ::testing::TestWithParam<std::tuple<int, DictKind>> {};

TEST_P(DictRoundTrip, EveryFrameRestoresOnlyWithItsDictionary) {
    int const level = std::get<0>(GetParam());
    DictCase const dc = dictCase(std::get<1>(GetParam()));
    // Small frames attach the dictionary, middle ones copy its tables, large
    // ones load its content again with parameters of their own.
    // The lazy levels also digest the dictionary for dedicated search, as the tool asks.
    for (int dedicated : {0, 1})
    for (size_t n : {size_t(0), size_t(700), 5 * KiB, 60 * KiB, 400 * KiB}) {
        if (dedicated && level < 4) continue;
        // The slowest levels keep to the smaller sizes under the sanitizers.
        if (rt::kSanitized && level >= 16 && n > 60 * KiB) continue;
        SCOPED_TRACE("size " + std::to_string(n) + (dedicated ? ", dedicated" : ""));
        // Input is drawn from the content rather than from the whole dictionary, as matches can't
        // reach the tables in the header. The seed changes with the size, so the sizes are not
        // prefixes of one another.
        Bytes const src = similarInput(dc.content, n, n + 3);
        std::vector<rt::Setting> const settings = {
            {VEXA_c_compressionLevel, level}, {VEXA_c_checksumFlag, 1}, {VEXA_c_experimentalParam8, dedicated}};
        rt::StreamResult const withDict = compressWithDict(settings, dc.dict, src);
        ASSERT_EQ(withDict.error, 0u) << VEXA_errorMessage(withDict.error);
        // The header must name the dictionary, since this is how a decoder notices a wrong one.
        // For raw content the expected value is 0.
        EXPECT_EQ(rt::frameHeaderOf(withDict.frame).dictID, dc.id);

        Decoded const back = decodeWith(withDict.frame, dc.dict, n);
        // Checked ahead of the bytes: with n = 0 a failed decode also leaves data empty and would
        // compare equal to src.
        ASSERT_EQ(back.error, 0u) << VEXA_errorMessage(back.error);
        EXPECT_TRUE(back.data == src);
        EXPECT_TRUE(decodesStreamingWith(withDict.frame, dc.dict, src));
        // An empty frame holds no matches, so there is nothing for the dictionary to shorten and
        // no reason for a decoder to miss it.
        if (n == 0) continue;

        // Same settings and input without the dictionary, to give a size to compare with.
        rt::StreamResult const alone = rt::compressWith(settings, src);
        ASSERT_EQ(alone.error, 0u);
        // Large frames find most matches within themselves, and the parser
        // over two segments steps differently: only smaller frames must gain.
        if (n <= 60 * KiB) {
            EXPECT_LT(withDict.frame.size(), alone.frame.size());
        }
        // Without the dictionary the frame is refused, never restored wrongly.
        Decoded const bare = decodeWith(withDict.frame, {}, n);
        // With raw content the header names no dictionary, so the refusal has to come from the
        // frame's contents, and which error that gives is left open.
        EXPECT_TRUE(VEXA_isError(bare.error));
        if (dc.id != 0) {
            // A named dictionary is missed as soon as the header is read, so here the exact error
            // is known. Errors are negated codes cast to size_t, hence the form of the expected
            // value.
            EXPECT_EQ(bare.error, (size_t)-VEXA_error_dictionaryWrong);
        }

        // Small steps stage input and output through the context's buffers.
        if (n <= 60 * KiB) {
            // The result may differ from the frame made in one go, so it is judged by decoding and
            // not by comparing bytes.
            rt::StreamResult const stepped = compressWithDict(settings, dc.dict, src, 777, 101);
            ASSERT_EQ(stepped.error, 0u) << VEXA_errorMessage(stepped.error);
            EXPECT_TRUE(decodeWith(stepped.frame, dc.dict, n).data == src);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLevel, DictRoundTrip,
                         ::testing::Combine(::testing::Values(-50, -1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                                              17, 18, 19, 20, 21, 22),
                                            ::testing::Values(DictKind::raw, DictKind::made, DictKind::fixture)),
                         [](const ::testing::TestParamInfo<std::tuple<int, DictKind>>& info) {
                             // Test names may hold only letters, digits and underscores, so a
                             // minus sign is spelled out: level -50 with raw content becomes
                             // minus50_raw.
                             int const l = std::get<0>(info.param);
                             return (l < 0 ? "minus" + std::to_string(-l) : std::to_string(l)) + "_" +
                                    dictCase(std::get<1>(info.param)).name;
                         });

/* ---------- attach, copy, reload ---------- */

enum class Path { attach, copy, reload };

// A frame whose first call stages 100 bytes without the end, so the start
// the context chose can be looked at before the frame is finished.
struct SteppedFrame {
    // Held by reference, and in points into it as well: the source must outlive this object.
    const Bytes& src;
    // Declared before out, because members are initialised in order of declaration and out takes
    // its pointer from this buffer. A copy of the object would have an out that still points into
    // the first one's frame.
    Bytes frame;
    // Starts with a size of 100, so the source must have at least that many bytes; the smallest
    // used here has 3000.
    VEXA_InBuff in;
    VEXA_OutBuff out;
    explicit SteppedFrame(const Bytes& s)
        : src(s), frame(VEXA_maxCompressedSize(s.size()) + 64), in{s.data(), 100, 0}, out{frame.data(), frame.size(), 0} {}
    // Opens the frame without ending it. This is enough to make the context choose its start, and
    // the context's state can be read before finish changes it.
    size_t begin(VEXA_CCtx* cctx) { return VEXA_compressStream2(cctx, &out, &in, VEXA_directive_continue); }
    // 0 once the frame is complete in frame, or the first error.
    size_t finish(VEXA_CCtx* cctx) {
        // Only the end of the input moves; pos stays where begin left it, so the first bytes are
        // not compressed twice.
        in.size = src.size();
        size_t r;
        do {
            // The end directive returns how much is still to be flushed, so it is repeated until
            // that is 0.
            r = VEXA_compressStream2(cctx, &out, &in, VEXA_directive_end);
            if (VEXA_isError(r)) return r;
        } while (r != 0);
        // Shrunk only now: out points into this buffer, and resizing any earlier would take away
        // room the encoder still counts on.
        frame.resize(out.pos);
        return 0;
    }
};

TEST(DictPaths, CutoffsAndModesChooseTheStartAndAllRoundTrip) {
    const Bytes& dict = fixtureDict();
    Bytes const content = contentOf(dict, 4 * KiB);
    // The sizes sit on both sides of each cutoff: at level 3 16 KiB still attaches and one byte
    // more copies, while at level 1 the same step is at 8 KiB. The forced modes override this, as
    // with 3000 bytes copied or reloaded.
    struct Case {
        size_t size;
        VEXA_DictAttachMode mode;
        int level;
        Path expected;
    } const cases[] = {
        {3000, VEXA_attach_byCutoff, 3, Path::attach},      {16 * KiB, VEXA_attach_byCutoff, 3, Path::attach},
        {16 * KiB + 1, VEXA_attach_byCutoff, 3, Path::copy}, {100 * KiB, VEXA_attach_byCutoff, 3, Path::copy},
        {8 * KiB + 1, VEXA_attach_byCutoff, 1, Path::copy},  {8 * KiB, VEXA_attach_byCutoff, 1, Path::attach},
        {3000, VEXA_attach_copy, 3, Path::copy},             {100 * KiB, VEXA_attach_always, 3, Path::attach},
        {3000, VEXA_attach_reload, 3, Path::reload},         {1024 * KiB, VEXA_attach_byCutoff, 3, Path::reload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " mode " + std::to_string(c.mode) + " level " +
                     std::to_string(c.level));
        Bytes const src = similarInput(content, c.size, c.size);
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_TRUE(rt::applySettings(cctx.get(), {{VEXA_c_compressionLevel, c.level}, {VEXA_c_dictAttachMode, c.mode}}));
        ASSERT_EQ(VEXA_CCtx_loadDictionary(cctx.get(), dict.data(), dict.size()), 0u);
        // Without the pledge the context would know of just the 100 bytes staged first, and the
        // choice by cutoff would not reflect the size in the table.
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), src.size()), 0u);

        SteppedFrame f(src);
        ASSERT_FALSE(VEXA_isError(f.begin(cctx.get())));
        // Taken after the first call, by which point the context must have digested the
        // dictionary; the checks below compare against this very object.
        const VEXA_CDict* const cdict = cctx->localDict.cdict;
        ASSERT_NE(cdict, nullptr);
        const VEXA_MatchFinderState& ms = cctx->matchState;
        // The path is read from the state it leaves behind. An attached dictionary is pointed at
        // directly. A copied one leaves the frame sharing the dictionary's window base and hash
        // size. Anything else means the content was indexed afresh with the frame's own
        // parameters.
        Path const taken = ms.dictMatchState == &cdict->matchState ? Path::attach
                           : (ms.window.base == cdict->matchState.window.base &&
                              cctx->appliedParams.cParams.hashLog == cdict->matchState.cParams.hashLog)
                               ? Path::copy
                               : Path::reload;
        // Cast to int so that a failure prints readable numbers, as a scoped enum has no output
        // operator here.
        EXPECT_EQ((int)taken, (int)c.expected);
        EXPECT_EQ(cctx->dictID, cdict->dictID);

        size_t const r = f.finish(cctx.get());
        ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
        // The paths need not write the same bytes; each must restore.
        EXPECT_TRUE(decodeWith(f.frame, dict, src.size()).data == src);
    }
}

// The lazy levels (btlazy2 at 11 and 12 here): a dictionary digested for dedicated search is always
// attached and searched through its buckets; an ordinary one is attached or
// copied by size, over rows, chains or trees; every frame restores, and the
// dictionary shortens it.
TEST(DictPaths, LevelsAttachDedicatedOrCopy) {
    // Raw content serves as the dictionary here, so the same buffer is loaded, sampled for input
    // and handed to the decoder.
    Bytes const content = rt::makeData(rt::Kind::text, 64 * KiB, 71);
    struct Case {
        int level;
        // Passed on as experimentalParam8 and later compared with the flag in the digested
        // dictionary, so it must be 0 or 1.
        int dedicated;
        int row;  // 0 automatic, 1 rows, 2 chains
        size_t size;
        VEXA_DictMode mode;  // of the frame's finder state; none when copied
    } const cases[] = {
        {5, 1, 0, 3000, VEXA_dictMode_attachedDedicated},  {5, 1, 2, 3000, VEXA_dictMode_attachedDedicated},
        {8, 1, 1, 100 * KiB, VEXA_dictMode_attachedDedicated}, {9, 1, 0, 20000, VEXA_dictMode_attachedDedicated},
        {6, 0, 0, 3000, VEXA_dictMode_attached},           {6, 0, 2, 3000, VEXA_dictMode_attached},
        {7, 0, 1, 60 * KiB, VEXA_dictMode_none},           {10, 0, 2, 60 * KiB, VEXA_dictMode_none},
        {11, 0, 0, 20000, VEXA_dictMode_attached},         {12, 0, 0, 60 * KiB, VEXA_dictMode_none},
        // The optimal levels attach or copy an ordinary dictionary the same
        // way (btultra and btultra2 copy above 8 KiB).
        {16, 0, 0, 3000, VEXA_dictMode_attached},          {19, 0, 0, 3000, VEXA_dictMode_attached},
        {19, 0, 0, 9000, VEXA_dictMode_none},              {22, 0, 0, 8000, VEXA_dictMode_attached},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " dedicated " + std::to_string(c.dedicated) + " row " +
                     std::to_string(c.row) + " size " + std::to_string(c.size));
        Bytes const src = similarInput(content, c.size, c.size + 1);
        std::vector<rt::Setting> const settings = {{VEXA_c_compressionLevel, c.level},
                                                   {VEXA_c_experimentalParam8, c.dedicated},
                                                   {VEXA_c_experimentalParam14, c.row}};
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_TRUE(rt::applySettings(cctx.get(), settings));
        ASSERT_EQ(VEXA_CCtx_loadDictionary(cctx.get(), content.data(), content.size()), 0u);
        ASSERT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), src.size()), 0u);
        SteppedFrame f(src);
        ASSERT_FALSE(VEXA_isError(f.begin(cctx.get())));
        // Read between the first call and the end of the frame. A copied dictionary has become
        // part of the frame's own tables, so the mode is none: level 7 at 60 KiB gives that, while
        // level 8 with dedicated search stays attached even at 100 KiB.
        EXPECT_EQ((int)VEXA_matchFinderDictMode(&cctx->matchState), (int)c.mode);
        // Shows that the setting reached the digested dictionary itself and was not quietly
        // dropped for this level or finder.
        EXPECT_EQ(cctx->localDict.cdict->matchState.dedicatedDictSearch, c.dedicated);
        size_t const r = f.finish(cctx.get());
        ASSERT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
        EXPECT_TRUE(decodeWith(f.frame, content, src.size()).data == src);
        rt::StreamResult const alone = rt::compressWith(settings, src);
        ASSERT_EQ(alone.error, 0u);
        // Demands less than half the size, not just a gain: a frame that takes 1000 bytes alone
        // must take at most 499 with the dictionary. A finder that misses most of the dictionary's
        // matches would fail here even though its frames restore.
        EXPECT_LT(f.frame.size() * 2, alone.frame.size());
    }
}

/* ---------- the context's dictionary and prefix ---------- */

TEST(ContextDictionary, DigestedOnceAndKeptForEveryFrame) {
    Bytes const dict = rt::makeData(rt::Kind::text, 20 * KiB, 61);
    rt::CCtxPtr cctx = rt::newCCtx();
    ASSERT_EQ(VEXA_CCtx_loadDictionary(cctx.get(), dict.data(), dict.size()), 0u);
    const VEXA_CDict* first = nullptr;
    for (int i = 0; i < 3; i++) {
        Bytes const src = similarInput(dict, 4000 + 1000 * i, i);
        rt::StreamResult const f = compressFrame(cctx.get(), src);
        ASSERT_EQ(f.error, 0u);
        EXPECT_TRUE(decodeWith(f.frame, dict, src.size()).data == src);
        // Remembered after the first frame rather than after loading, since the digest need not
        // exist until a frame has started. The later frames must find the same object, not a
        // rebuilt one.
        if (i == 0) first = cctx->localDict.cdict;
        EXPECT_EQ(cctx->localDict.cdict, first);
    }
    // Loading empty content drops the dictionary: frames stand alone again.
    ASSERT_EQ(VEXA_CCtx_loadDictionary(cctx.get(), nullptr, 0), 0u);
    Bytes const src = similarInput(dict, 3000, 9);
    rt::StreamResult const f = compressFrame(cctx.get(), src);
    EXPECT_TRUE(rt::decodesAtOnce(f.frame, src));
}

// A prefix is used up by one frame. The first frame must depend on it, and the second, from the
// same context with no new call, must come out as if it had never been set.
TEST(ContextDictionary, PrefixServesTheNextFrameOnly) {
    Bytes const prefix = rt::makeData(rt::Kind::binary, 50 * KiB, 62);
    Bytes const src = similarInput(prefix, 20 * KiB, 5);
    for (int level : {-1, 1, 3}) {
        SCOPED_TRACE("level " + std::to_string(level));
        rt::CCtxPtr cctx = rt::newCCtx();
        ASSERT_TRUE(rt::applySettings(cctx.get(), {{VEXA_c_compressionLevel, level}}));
        ASSERT_EQ(VEXA_CCtx_refPrefix(cctx.get(), prefix.data(), prefix.size()), 0u);
        rt::StreamResult const patched = compressFrame(cctx.get(), src);
        ASSERT_EQ(patched.error, 0u);
        // A prefix is plain content without an identifier, so the decoder gets no hint from the
        // header and must be given the same bytes by its caller.
        EXPECT_EQ(rt::frameHeaderOf(patched.frame).dictID, 0u);
        EXPECT_TRUE(decodeWith(patched.frame, prefix, src.size()).data == src);

        rt::StreamResult const next = compressFrame(cctx.get(), src);
        // The size is passed here too, because the frame it is compared with had its size pledged
        // and the two must match to the last byte.
        rt::StreamResult const alone = rt::compressWith({{VEXA_c_compressionLevel, level}}, src, 0, 0, src.size());
        // Comparing whole frames is stricter than decoding without the prefix: it also catches
        // leftover parameters or table contents that would still restore.
        EXPECT_EQ(next.frame, alone.frame);
        EXPECT_LT(patched.frame.size() * 3, alone.frame.size());
    }
}

// Ten bytes with the continue directive leave the context inside a frame. Changing the dictionary
// then would break the matches already made, so both setters must answer stageWrong.
TEST(ContextDictionary, RefusedWhileAFrameIsStreamed) {
    Bytes const dict = rt::makeData(rt::Kind::text, 1000, 63);
    rt::CCtxPtr cctx = rt::newCCtx();
    Bytes out(1000);
    VEXA_InBuff in{dict.data(), 10, 0};
    VEXA_OutBuff o{out.data(), out.size(), 0};
    ASSERT_FALSE(VEXA_isError(VEXA_compressStream2(cctx.get(), &o, &in, VEXA_directive_continue)));
    EXPECT_EQ(VEXA_CCtx_loadDictionary(cctx.get(), dict.data(), dict.size()), (size_t)-VEXA_error_stageWrong);
    EXPECT_EQ(VEXA_CCtx_refPrefix(cctx.get(), dict.data(), dict.size()), (size_t)-VEXA_error_stageWrong);
}

// The dictionary has the identifier 777, yet the header must show 0. The frame still needs the
// dictionary; the decoder merely can't check that it was given the right one, so the caller must
// keep track.
TEST(ContextDictionary, NoDictIDFlagLeavesTheIdentifierOut) {
    Bytes const content = rt::makeData(rt::Kind::text, 8 * KiB, 64);
    Bytes const dict = formattedDict(content, 777);
    Bytes const src = similarInput(content, 3000, 1);
    rt::StreamResult const f = compressWithDict({{VEXA_c_dictIDFlag, 0}}, dict, src);
    ASSERT_EQ(f.error, 0u);
    EXPECT_EQ(rt::frameHeaderOf(f.frame).dictID, 0u);
    EXPECT_TRUE(decodeWith(f.frame, dict, src.size()).data == src);
}

/* ---------- the dictionary format's checks ---------- */

TEST(DictionaryFormat, LiteralTableMatchesTheOneItWasWrittenFrom) {
    std::vector<HUF_CTable> written;
    Bytes const content = rt::makeData(rt::Kind::text, 2 * KiB, 65);
    Bytes const dict = formattedDict(content, 1, {}, &written);
    // Zeroed first, so the entries and repeat modes compared below can only have been set by the
    // loader.
    VEXA_BlockEntropyState bs{};
    alignas(8) byte wk[VEXA_ENTROPY_WORKSPACE_SIZE];
    size_t const h = VEXA_loadCEntropyFromDict(&bs, wk, dict.data(), dict.size());
    ASSERT_FALSE(VEXA_isError(h)) << VEXA_errorMessage(h);
    // The return value is where the content begins: everything up to and including the three
    // repeat offsets. The builder appends the content last, so its length gives the expected
    // value.
    EXPECT_EQ(h, dict.size() - content.size());
    for (size_t i = 0; i < HUF_CTABLE_SIZE_U64; i++) EXPECT_EQ(bs.entropy.hufCTable[i], written[i]) << "entry " << i;
    // Every code present: the tables serve the first block as they are.
    EXPECT_EQ(bs.entropy.hufRepeatMode, VEXA_repeat_valid);
    EXPECT_EQ(bs.entropy.offcodeRepeatMode, VEXA_repeat_valid);
    EXPECT_EQ(bs.entropy.matchlengthRepeatMode, VEXA_repeat_valid);
    EXPECT_EQ(bs.entropy.litlengthRepeatMode, VEXA_repeat_valid);
    // The layout's defaults of 1, 4 and 8 must arrive in their order; the first and last are
    // looked at.
    EXPECT_EQ(bs.rep.rep[0], 1u);
    EXPECT_EQ(bs.rep.rep[2], 8u);
}

TEST(DictionaryFormat, FaultsAreRefusedWithTheirErrors) {
    Bytes const content = rt::makeData(rt::Kind::text, 4 * KiB, 66);
    Bytes const good = formattedDict(content, 5);
    // Builds the good dictionary with one field of its layout changed, so each refusal can be put
    // down to that change alone.
    auto with = [&](auto change) {
        DictLayout s;
        change(s);
        return formattedDict(content, 5, s);
    };
    Bytes noMagic = good;
    // One flipped bit is enough to make the magic unrecognisable. The buffer serves twice: refused
    // when the format is demanded, accepted as raw content when it is detected.
    noMagic[0] ^= 1;
    Bytes badHuffman = good;
    // Byte 8 is the first after the magic and the identifier, which is where the Huffman
    // description starts.
    badHuffman[8] = 0;  // a description of no bytes
    // Each entry breaks one rule. The repeat offset beyond the content is 4097 against 4096 bytes.
    // With auto, a buffer that has the magic is held to the format and found corrupted; with full,
    // one that lacks the magic or is under 8 bytes is called wrong instead.
    struct Case {
        const char* what;
        Bytes dict;
        VEXA_DictContent type;
        size_t error;
    } const cases[] = {
        {"200 literal symbols", with([](DictLayout& s) { s.litSymbols = 200; }), VEXA_dictContent_auto,
         (size_t)-VEXA_error_dictionaryCorrupted},
        {"offset table log 9", with([](DictLayout& s) { s.offLog = 9; }), VEXA_dictContent_auto,
         (size_t)-VEXA_error_dictionaryCorrupted},
        {"repeat offset 0", with([](DictLayout& s) { s.reps[1] = 0; }), VEXA_dictContent_auto,
         (size_t)-VEXA_error_dictionaryCorrupted},
        {"repeat offset beyond the content", with([&](DictLayout& s) { s.reps[2] = (uint32_t)content.size() + 1; }),
         VEXA_dictContent_auto, (size_t)-VEXA_error_dictionaryCorrupted},
        {"repeat offsets cut short", with([](DictLayout& s) { s.cutAfterTables = 11; }), VEXA_dictContent_auto,
         (size_t)-VEXA_error_dictionaryCorrupted},
        {"Huffman description broken", badHuffman, VEXA_dictContent_auto, (size_t)-VEXA_error_dictionaryCorrupted},
        {"only the magic and identifier", Bytes(good.begin(), good.begin() + 8), VEXA_dictContent_auto,
         (size_t)-VEXA_error_dictionaryCorrupted},
        {"full without the magic number", noMagic, VEXA_dictContent_full, (size_t)-VEXA_error_dictionaryWrong},
        {"full of 7 bytes", Bytes(good.begin(), good.begin() + 7), VEXA_dictContent_full,
         (size_t)-VEXA_error_dictionaryWrong},
    };
    // Zeroed apart from the level, and shared by the refused and accepted cases, so the difference
    // between them lies in the dictionary and its declared type.
    VEXA_CCtxParams params{};
    params.compressionLevel = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        size_t error = 0;
        VEXA_CDict* const cdict = VEXA_createCDict_reporting(c.dict.data(), c.dict.size(), VEXA_dictCopied, c.type,
                                                             &params, VEXA_Allocator{nullptr, nullptr, nullptr}, &error);
        EXPECT_EQ(cdict, nullptr);
        EXPECT_EQ(error, c.error) << VEXA_errorMessage(error);
        // The calls below take no content type, so they can repeat only the cases that rely on
        // detection.
        if (c.type != VEXA_dictContent_auto) continue;
        EXPECT_EQ(VEXA_createCDict(c.dict.data(), c.dict.size(), 3), nullptr);
        // Through the context: the frame fails with the same error and stays failed.
        rt::StreamResult const f = compressWithDict({}, c.dict, content);
        EXPECT_EQ(f.error, c.error) << VEXA_errorMessage(f.error);
    }

    // Accepted: raw content without the magic, a tiny raw buffer (ignored),
    // and raw declared content that starts with the magic.
    struct Accepted {
        // The counterpart of the faults: the same bytes can be valid under another declared type,
        // and id shows how they were understood. The good dictionary gives 5 when read as full,
        // but 0 when declared raw.
        const char* what;
        Bytes dict;
        VEXA_DictContent type;
        uint32_t id;
    } const accepted[] = {
        {"no magic, auto", noMagic, VEXA_dictContent_auto, 0},
        {"7 bytes", Bytes(good.begin(), good.begin() + 7), VEXA_dictContent_auto, 0},
        {"raw declared", good, VEXA_dictContent_raw, 0},
        {"full", good, VEXA_dictContent_full, 5},
    };
    for (const Accepted& a : accepted) {
        SCOPED_TRACE(a.what);
        CDictPtr cdict(VEXA_createCDict(a.dict.data(), a.dict.size(), VEXA_dictReferenced, a.type, &params,
                                        VEXA_Allocator{nullptr, nullptr, nullptr}));
        ASSERT_NE(cdict, nullptr);
        EXPECT_EQ(cdict->dictID, a.id);
        // Because the content is referenced, the buffer must outlive the digested dictionary; here
        // the table outlives each loop pass, which is when the pointer is released.
        EXPECT_EQ(cdict->dictContent, a.dict.data());  // referenced, not copied
    }
}

/* ---------- indexing width ---------- */

TEST(DictionaryIndexing, HashWidthIsTheParsersOwn) {
    // The width is the minimum match bounded by what the parser can hash. A minimum of 3 is
    // indexed with 4 bytes in each case listed; 7 stays 7 for fast and dfast but becomes 6 for
    // lazy2 and btultra2.
    struct Case {
        u32 strategy, minMatch, width;
    } const cases[] = {
        {VEXA_fast, 3, 4},   {VEXA_fast, 4, 4},   {VEXA_fast, 7, 7},     {VEXA_dfast, 5, 5},     {VEXA_dfast, 7, 7},
        {VEXA_greedy, 3, 4}, {VEXA_lazy2, 7, 6},  {VEXA_btlazy2, 5, 5},  {VEXA_btopt, 3, 4},     {VEXA_btultra2, 7, 6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VEXA_dictHashMinMatch(c.strategy, c.minMatch), c.width) << c.strategy << "/" << c.minMatch;
}

// Content indexed with another width than the parser searches with would
// compress as if there were no dictionary: at every minimum match, frames
// made of the dictionary's content must shrink several times.
TEST(DictionaryIndexing, DictionaryMatchesFoundAtEveryMinimumMatch) {
    Bytes const dict = rt::makeData(rt::Kind::binary, 30 * KiB, 67);
    // Strategies paired with the finder and search kind they can use, so that rows, chains, trees
    // and dedicated buckets are all covered. With 5 minimum matches and 2 sizes, the 10 entries
    // give 100 combinations.
    struct Finder {
        int strategy, row, dedicated;  // row 1: rows, 2: chains
    } const finders[] = {{VEXA_fast, 0, 0},   {VEXA_dfast, 0, 0},  {VEXA_greedy, 1, 0}, {VEXA_lazy, 2, 0},
                         {VEXA_lazy2, 1, 1}, {VEXA_greedy, 2, 1}, {VEXA_btlazy2, 0, 0}, {VEXA_btopt, 0, 0},
                         {VEXA_btultra, 0, 0}, {VEXA_btultra2, 0, 0}};
    for (Finder f : finders) {
        int const strategy = f.strategy;
        for (int minMatch = 3; minMatch <= 7; minMatch++) {
            for (size_t n : {size_t(4000), size_t(100 * KiB)}) {  // attached and copied
                SCOPED_TRACE("strategy " + std::to_string(strategy) + " row " + std::to_string(f.row) +
                             " dedicated " + std::to_string(f.dedicated) + " minMatch " + std::to_string(minMatch) +
                             " size " + std::to_string(n));
                Bytes const src = similarInput(dict, n, (uint64_t)minMatch);
                std::vector<rt::Setting> const s = {{VEXA_c_strategy, strategy},
                                                    {VEXA_c_minMatch, minMatch},
                                                    {VEXA_c_experimentalParam14, f.row},
                                                    {VEXA_c_experimentalParam8, f.dedicated}};
                rt::StreamResult const withDict = compressWithDict(s, dict, src);
                // Same strategy and minimum match without the dictionary, with the size given as
                // in the other frame, so the dictionary is what makes the difference.
                rt::StreamResult const alone = rt::compressWith(s, src, 0, 0, src.size());
                ASSERT_EQ(withDict.error, 0u);
                // A round trip alone would not notice a wrong width, since unfound matches still
                // give a valid frame. Requiring under a third of the size does: 3000 bytes alone
                // must become at most 999.
                EXPECT_LT(withDict.frame.size() * 3, alone.frame.size());
                EXPECT_TRUE(decodeWith(withDict.frame, dict, src.size()).data == src);
            }
        }
    }
}

/* ---------- the builder's entry points ---------- */

TEST(BuilderEntryPoints, BeginWithACDictAndCompressChunks) {
    // The lower-level calls work on one context in a fixed order: begin with a digested
    // dictionary, then chunks, then the end. The first part makes a complete frame this way, the
    // second a single block whose sequences are inspected.
    Bytes const content = rt::makeData(rt::Kind::text, 16 * KiB, 68);
    Bytes const dict = formattedDict(content, 4242);
    CDictPtr cdict(VEXA_createCDict(dict.data(), dict.size(), 3));
    ASSERT_NE(cdict, nullptr);
    Bytes const src = similarInput(content, 10 * KiB, 2);
    rt::CCtxPtr cctx = rt::newCCtx();

    // A missing dictionary is reported as an error here and doesn't start a frame without one. The
    // context is used again right after, so the refusal must leave it usable.
    EXPECT_EQ(VEXA_compressBegin_usingCDict(cctx.get(), nullptr, VEXA_FrameParameters{1, 1, 0}, src.size()),
              (size_t)-VEXA_error_dictionaryWrong);

    // A whole frame through the chunk calls.
    ASSERT_EQ(VEXA_compressBegin_usingCDict(cctx.get(), cdict.get(), VEXA_FrameParameters{1, 1, 0}, src.size()), 0u);
    Bytes frame(VEXA_maxCompressedSize(src.size()) + 32);
    // The first 4000 of 10240 bytes. The frame is left open, and the return value is the number of
    // bytes written, which is where the next call must continue.
    size_t const a = VEXA_compressFrameChunk(cctx.get(), frame.data(), frame.size(), src.data(), 4000, 1, 0);
    ASSERT_FALSE(VEXA_isError(a)) << VEXA_errorMessage(a);
    // Takes the remaining 6240 bytes and closes the frame. They follow the first chunk directly in
    // memory, and the output follows at offset a with the capacity reduced to match.
    size_t const b = VEXA_compressAndEndFrame(cctx.get(), frame.data() + a, frame.size() - a, src.data() + 4000,
                                              src.size() - 4000);
    ASSERT_FALSE(VEXA_isError(b)) << VEXA_errorMessage(b);
    frame.resize(a + b);
    EXPECT_EQ(rt::frameHeaderOf(frame).dictID, 4242u);
    EXPECT_TRUE(decodeWith(frame, dict, src.size()).data == src);

    // One bare block of a sample, undeclared size: its sequences stay in the store.
    ASSERT_EQ(VEXA_compressBegin_usingCDict(cctx.get(), cdict.get(), VEXA_FrameParameters{0, 0, 0},
                                            VEXA_CONTENTSIZE_UNKNOWN),
              0u);
    Bytes block(VEXA_BLOCK_SIZE_MAX + 64);
    size_t const c = VEXA_compressFrameChunk(cctx.get(), block.data(), block.size(), src.data(), 5000, 0, 0);
    ASSERT_FALSE(VEXA_isError(c)) << VEXA_errorMessage(c);
    EXPECT_GT(c, 0u);
    // The sequences are read straight from the context, so this must come before any further call
    // on it. The difference of the two pointers is their number; more than 10 shows that matches
    // were found in the sample.
    EXPECT_GT(cctx->seqStore.sequences - cctx->seqStore.sequencesStart, 10);
}

}  // namespace
