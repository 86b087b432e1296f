// The tool with a dictionary (-D) and with a reference (--patch-from), as a
// user runs it: outputs byte for byte against the library, restoring with
// and without the dictionary, patch sizes, and patches large enough to turn
// long-distance matching on.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compress/roundtrip_support.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"
#include "vexa.h"

namespace {

using vexatest::exists;
using vexatest::readFile;
using vexatest::writeFile;

struct Dir : vexatest::ScratchDir {
    Dir() : ScratchDir("vexa_dict") {}
};

// Equal arguments must give equal text: the raw content case below builds its dictionary and its
// file from two separate calls with the same size and seed.
std::string textData(size_t size, unsigned seed) {
    rt::Bytes const b = rt::textData(size, seed);
    return std::string(b.begin(), b.end());
}

// A few scattered edits: some bytes changed, a run inserted, one removed.
std::string edited(std::string s) {
    // For 30000 bytes the changes land at 1000, 5099 and so on up to 29693, eight in all. Then 48
    // bytes go in at 10000 and 100 come out at 20032, which leaves 29948. The insertion and the
    // removal shift what follows, so matches against the old text need more than one offset.
    for (size_t i = 1000; i < s.size(); i += 4099) s[i] = (char)(s[i] ^ 0x21);
    s.insert(s.size() / 3, "an inserted sentence that was not there before. ");
    s.erase(2 * s.size() / 3, 100);
    return s;
}

// Runs the tool inside dir, so the tests can pass bare file names and find the results under dir.
vexatest::ToolResult vexa(const Dir& dir, std::vector<std::string> args) {
    vexatest::ToolRun run;
    run.program = vexatest::toolPath();
    run.args = std::move(args);
    run.workDir = dir.path();
    // A level or thread count set in the caller's environment could change the frames, which are
    // compared byte for byte with the library's.
    run.unsetEnv = {"VEXA_CLEVEL", "VEXA_NBTHREADS"};
    return vexatest::runTool(run);
}

// What the library writes for data with the dictionary and the tool's
// defaults (level 3, checksum, size pledged, dedicated dictionary search),
// in one call.
std::string libraryFrame(const std::string& data, const std::string& dict, int level = 3) {
    VEXA_CCtx* const cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
    // The settings, the dictionary and the pledged size all have to be in place before the
    // compression call below starts the frame.
    EXPECT_FALSE(VEXA_isError(VEXA_CCtx_setParameter(cctx, VEXA_c_checksumFlag, 1)));
    EXPECT_FALSE(VEXA_isError(VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, level)));
    EXPECT_FALSE(VEXA_isError(VEXA_CCtx_setParameter(cctx, VEXA_c_experimentalParam8, 1)));
    EXPECT_FALSE(VEXA_isError(VEXA_CCtx_loadDictionary(cctx, dict.data(), dict.size())));
    EXPECT_FALSE(VEXA_isError(VEXA_CCtx_setPledgedSrcSize(cctx, data.size())));
    std::string out(VEXA_maxCompressedSize(data.size()) + 64, '\0');
    VEXA_InBuff in{data.data(), data.size(), 0};
    VEXA_OutBuff o{out.data(), out.size(), 0};
    // A result of 0 means that the frame is complete and flushed. The single call relies on the
    // output buffer holding the worst case.
    EXPECT_EQ(VEXA_compressStream2(cctx, &o, &in, VEXA_directive_end), 0u);
    out.resize(o.pos);
    VEXA_freeCCtx(cctx);
    return out;
}

TEST(DictionaryTool, CompressesWithTheDictionaryAndRestoresOnlyWithIt) {
    Dir dir;
    std::string const formatted = readFile(std::string(VEXA_TEST_DATA_DIR) + "/frames/formatted_shared.dict");
    std::string const sample = readFile(std::string(VEXA_TEST_DATA_DIR) + "/frames/dict_formatted_full.raw");
    // Stops on a missing or truncated test file, before the comparisons run on next to no data.
    ASSERT_GT(formatted.size(), 1000u);
    ASSERT_GT(sample.size(), 1000u);
    // errorWithout depends on the kind of dictionary: without the formatted one the decoder
    // reports a mismatch, while a frame made with raw content fails only as a corrupted block.
    struct Case {
        const char* what;
        std::string dict;
        std::string file;
        const char* errorWithout;
    } const cases[] = {
        {"dictionary format", formatted, sample.substr(0, 9000), "Dictionary mismatch"},
        {"raw content", textData(30000, 3), edited(textData(30000, 3)).substr(5000, 8000), "Corrupted block detected"},
    };
    // Both cases reuse the same file names, which is why the commands pass -f to overwrite.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir / "dict", c.dict);
        writeFile(dir / "file", c.file);
        auto const r = vexa(dir, {"-q", "-f", "-D", "dict", "file", "-o", "file.vxa"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string const frame = readFile(dir / "file.vxa");
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both binary strings on a
        // failure.
        EXPECT_TRUE(frame == libraryFrame(c.file, c.dict));

        // The same file without the dictionary is the yardstick: the dictionary has to make the
        // frame smaller, not merely be accepted.
        auto const alone = vexa(dir, {"-q", "-f", "file", "-o", "alone.vxa"});
        ASSERT_EQ(alone.status, 0);
        EXPECT_LT(frame.size(), readFile(dir / "alone.vxa").size());

        auto const d = vexa(dir, {"-q", "-f", "-d", "-D", "dict", "file.vxa", "-o", "back"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(readFile(dir / "back") == c.file);

        // Decoding without the dictionary must fail with the expected message and leave no output
        // file behind.
        auto const bare = vexa(dir, {"-q", "-f", "-d", "file.vxa", "-o", "back2"});
        EXPECT_EQ(bare.status, 1);
        EXPECT_NE(bare.err.find(c.errorWithout), std::string::npos) << bare.err;
        EXPECT_FALSE(exists(dir / "back2"));
    }
}

// The lazy and optimal levels: the library's frame, restored only with the
// dictionary.
TEST(DictionaryTool, HigherLevelsWithADictionary) {
    Dir dir;
    std::string const dict = textData(30000, 13);
    writeFile(dir / "dict", dict);
    // Three sizes, one below the dictionary's 30000 bytes and two above it, each at the 19 levels
    // from 4 to 22. The file shares the dictionary's seed.
    for (size_t size : {size_t(8000), size_t(60000), size_t(300000)}) {
        std::string const file = edited(textData(size, 13));
        writeFile(dir / "file", file);
        for (int level = 4; level <= 22; level++) {
            SCOPED_TRACE("size " + std::to_string(size) + ", level " + std::to_string(level));
            auto const r =
                vexa(dir, {"-q", "-f", "--ultra", "-" + std::to_string(level), "-D", "dict", "file", "-o", "file.vxa"});
            ASSERT_EQ(r.status, 0) << r.err;
            std::string const frame = readFile(dir / "file.vxa");
            EXPECT_TRUE(frame == libraryFrame(file, dict, level));
            auto const d = vexa(dir, {"-q", "-f", "-d", "-D", "dict", "file.vxa", "-o", "back"});
            ASSERT_EQ(d.status, 0) << d.err;
            EXPECT_TRUE(readFile(dir / "back") == file);
            auto const bare = vexa(dir, {"-q", "-f", "-d", "file.vxa", "-o", "back2"});
            EXPECT_EQ(bare.status, 1);
        }
    }
}

// Compared with the tool's whole error output, so a change of its wording has to be repeated here.
// The notes are expected even though the patch commands pass -q.
const std::string kOptimalNotes =
    "[Optimal parser notes] Consider the following to improve patch size at the cost of speed:\n"
    "- Use --single-thread mode in the vexa cli\n"
    "- Set a larger targetLength (eg. --vexa=targetLength=4096)\n"
    "- Set a larger chainLog (eg. --vexa=chainLog=30)\n"
    "Also consider playing around with searchLog and hashLog\n";

TEST(DictionaryTool, PatchOfASlightlyChangedFileIsSmallAndRestoresExactly) {
    Dir dir;
    // Both versions fit in 2^15 = 32768 bytes: the old one has 30000, the edited one 29948.
    std::string const old = textData(30000, 7);  // a window log of 15: no long mode at level 3
    std::string const now = edited(old);
    writeFile(dir / "old", old);
    writeFile(dir / "new", now);
    // The fast levels' small chain log would call for long mode, unless the
    // command line gives a larger one.
    for (std::vector<std::string> level :
         {std::vector<std::string>{"-3"}, {"-1", "--vexa=chainLog=15"}, {"--fast=3", "--vexa=chainLog=16"}, {"-4"},
          {"-5"}, {"-6"}, {"-8"}, {"-10"}, {"-7", "--no-row-match-finder"}, {"-9", "--row-match-finder"}, {"-13"},
          {"-16"}, {"-19"}, {"-22", "--ultra"}}) {
        SCOPED_TRACE(level[0]);
        // The optimal levels give their advice on patches.
        bool const optimal = level[0] >= "-13" && level[0].size() == 3;
        std::vector<std::string> args = {"-q", "-f", "--patch-from=old", "new", "-o", "patch"};
        // The same level options go to the patch and to the standalone frame, so that the size
        // comparison measures the reference and not the level.
        args.insert(args.end(), level.begin(), level.end());
        auto const p = vexa(dir, args);
        ASSERT_EQ(p.status, 0) << p.err;
        // optimal comes from comparing text: of the options listed, -13, -16, -19 and -22 pass. -3
        // to -9 also sort after -13 but are two characters long, and -10 sorts before it.
        EXPECT_EQ(p.err, optimal ? kOptimalNotes : "");
        std::vector<std::string> aloneArgs = {"-q", "-f", "new", "-o", "alone"};
        aloneArgs.insert(aloneArgs.end(), level.begin(), level.end());
        auto const alone = vexa(dir, aloneArgs);
        ASSERT_EQ(alone.status, 0);
        size_t const patchSize = readFile(dir / "patch").size();
        // The patch must be under a tenth of the standalone frame; multiplying avoids the rounding
        // of an integer division.
        EXPECT_LT(patchSize * 10, readFile(dir / "alone").size()) << patchSize;

        auto const d = vexa(dir, {"-q", "-f", "-d", "--patch-from=old", "patch", "-o", "back"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(readFile(dir / "back") == now);
    }
}

TEST(DictionaryTool, LargerChainTableKeepsALargePatchOutOfLongMode) {
    Dir dir;
    std::string const old = textData(700000, 8);
    std::string const now = edited(old);
    writeFile(dir / "old", old);
    writeFile(dir / "new", now);
    // No -f here or below: the directory is fresh, and each output is written once.
    auto const p = vexa(dir, {"-q", "--vexa=chainLog=20", "--patch-from=old", "new", "-o", "patch"});
    ASSERT_EQ(p.status, 0) << p.err;
    // The edited file has 699948 bytes, so the patch has to stay below 14000.
    EXPECT_LT(readFile(dir / "patch").size() * 50, now.size());
    auto const d = vexa(dir, {"-q", "-d", "--patch-from=old", "patch", "-o", "back"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_TRUE(readFile(dir / "back") == now);
}

// A reference too large for the level's chain table turns long mode on:
// a source-sized tree with a few dozen edits gives a patch of a few tens of
// KB that restores exactly, at the fast, lazy and optimal levels.
TEST(DictionaryTool, ALargePatchTurnsLongModeOnAndStaysSmall) {
    Dir dir;
    std::string const old = textData(20 << 20, 9);
    std::string now = old;
    // The fixed seed makes the same 40 edits on every run: 14 changed bytes, 13 insertions and 13
    // removals.
    rt::Rng r(77);
    for (int i = 0; i < 40; i++) {
        // The bound follows the current size, which earlier edits have changed, and stays 100
        // below it so that a removal does not run into the end.
        size_t const at = r.below((uint32_t)now.size() - 100);
        switch (i % 3) {
            case 0: now[at] = (char)(now[at] ^ 0x5A); break;
            case 1: now.insert(at, "a line that was added in the new version\n"); break;
            default: now.erase(at, 1 + r.below(60)); break;
        }
    }
    writeFile(dir / "old", old);
    writeFile(dir / "new", now);
    // err is the exact error output expected. Asking for --long prints no notice, since nothing
    // was triggered automatically; level 19 prints the notice first and then the optimal parser's
    // notes.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } const cases[] = {
        {{"-3"}, "long mode automatically triggered\n"},
        {{"-1", "--long"}, ""},
        {{"-7"}, "long mode automatically triggered\n"},
        {{"-19"}, "long mode automatically triggered\n" + kOptimalNotes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"-q", "-f", "--patch-from=old", "new", "-o", "patch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto const p = vexa(dir, args);
        ASSERT_EQ(p.status, 0) << p.err;
        EXPECT_EQ(p.err, c.err);
        size_t const patchSize = readFile(dir / "patch").size();
        // 64 KiB is 1/320 of the 20 MiB reference, so the patch passes only if nearly all of the
        // content is found in the old file.
        EXPECT_LT(patchSize, 64u << 10);
        auto const d = vexa(dir, {"-q", "-f", "-d", "--patch-from=old", "patch", "-o", "back"});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_TRUE(readFile(dir / "back") == now);
    }
}

}  // namespace
