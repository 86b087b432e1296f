// The exact frames the engine writes, pinned by digests: fixed inputs of
// several kinds at every level and at explicit fast and double-fast
// parameters, each streamed whole and in steps (small windows with small
// steps wrap the staging ring, so the two-segment parsers run too), with the
// ordinary and the BMI2 forms of the entropy coders; and the tool's own
// frames at levels 1 to 4. Work that is meant to leave the output alone
// must leave every digest as it is.
//
// The attached-dictionary parsers are not reachable through frames yet:
// they are pinned by the sequences, literals, repeat offsets and tables they
// leave after parsing blocks against a dictionary indexed by the fill
// routines.
//
// When a change is meant to alter the output, VEXA_PRINT_DIGESTS=1 prints the
// table for the new frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "compress/block_parsers.h"
#include "compress/cctx.h"
#include "compress/seq_store.h"
#include "compress/roundtrip_support.h"
#include "format/cpu.h"
#include "format/xxhash.h"

namespace {

using rt::Bytes;
using rt::Kind;
using rt::Setting;

// Sizes here are written in KiB because the code works in powers of two: a window log of 18 is 256
// * KiB, which is 262144 bytes.
constexpr size_t KiB = 1024;

// One named test input. The name becomes the middle part of the digest key, so renaming an input
// orphans its recorded lines just as changing its bytes outdates them.
struct Input {
    const char* name;
    Bytes data;
};

// Short stretches of every kind back to back: the block statistics change
// inside blocks and the repeat offsets meet unrelated content.
Bytes mixedData() {
    // The result is a pure function of the loop index: kind, length and seed all derive from i, so
    // two runs build the same 158190 bytes. That is more than 128 KiB, so the in128K+1 step needs
    // two calls for it.
    Bytes out;
    Kind const kinds[] = {Kind::text, Kind::binary, Kind::zeros, Kind::random, Kind::repetitive};
    for (int i = 0; i < 20; i++) {
        Kind const k = kinds[i % 5];
        // The factor 7 modulo 11 scatters the lengths between 3000 and 13003 bytes without a
        // random source: i = 0 gives 3000, i = 1 gives 10001, i = 2 gives 6002 and i = 3 gives
        // 13003. Adding i keeps most stretches off round thousands, so the changes of kind fall at
        // uneven positions.
        size_t const n = (size_t)(3 + (i * 7) % 11) * 1000 + (size_t)i;
        // The seed moves with i, so the four stretches of one kind differ: the text ones use seeds
        // 100, 105, 110 and 115. With a fixed seed, later stretches could simply be matched
        // against earlier ones of their kind.
        Bytes const part = rt::makeData(k, n, (uint64_t)i + 100);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Built on the first call and shared by reference afterwards, so the parameter sets all compress
// the same buffers without regenerating them. Kinds, sizes and seeds are part of what the digests
// pin: altering one outdates the lines of that input in kDigests. The random input is recorded
// with one whole-input digest for all seven level sets and another for all ten explicit sets, so a
// change there points at the framing more than at a parser.
const std::vector<Input>& inputs() {
    static const std::vector<Input> in = {
        {"text", rt::makeData(Kind::text, 800 * KiB, 11)},
        {"binary", rt::makeData(Kind::binary, 800 * KiB, 12)},
        {"random", rt::makeData(Kind::random, 150 * KiB, 13)},
        {"runs", rt::makeData(Kind::repetitive, 800 * KiB, 14)},
        {"mixed", mixedData()},
    };
    return in;
}

// One configuration to compress with. The name is the first part of the digest key, and the
// settings go to a new context through rt::applySettings.
struct ParamSet {
    std::string name;
    std::vector<Setting> settings;
};

// Returns 17 sets: seven by level, six for the fast parser and four for the double-fast one. With
// five inputs and three steps that makes 255 keys, and a set added here fails with "no recorded
// digest" until its 15 lines are in kDigests.
std::vector<ParamSet> paramSets() {
    std::vector<ParamSet> sets;
    // A negative level keeps its sign in the name, so -5 becomes "level-5" and stays distinct from
    // a positive level.
    for (int level : {-131072, -100, -5, -1, 1, 2, 3})
        sets.push_back({"level" + std::to_string(level), {{VEXA_c_compressionLevel, level}}});
    // A 256 KiB window: streamed in steps, the staging ring wraps.
    auto explicitSet = [&](int strategy, int minMatch, int targetLength) {
        // The name carries just the three values that vary, so explicitSet(2, 5, 0) gives
        // "dfast_mm5_tl0". The window, hash and chain logs are the same for all explicit sets;
        // changing one of them would alter the frames while the keys stay the same.
        std::string const name = std::string(strategy == 1 ? "fast" : "dfast") + "_mm" + std::to_string(minMatch) +
                                 "_tl" + std::to_string(targetLength);
        // The window of 2^18 bytes is smaller than the 800 KiB inputs, so on those old content
        // leaves the window while parsing goes on. The random and mixed inputs, both under 160
        // KiB, fit inside it. The checksum flag puts a content checksum into these frames, which
        // the level sets do not ask for.
        sets.push_back({name,
                        {{VEXA_c_strategy, strategy},
                         {VEXA_c_windowLog, 18},
                         {VEXA_c_hashLog, 15},
                         {VEXA_c_chainLog, 14},
                         {VEXA_c_minMatch, minMatch},
                         {VEXA_c_targetLength, targetLength},
                         {VEXA_c_checksumFlag, 1}}});
    };
    // Minimum matches 4 to 7 are run one by one, since in the text, binary and mixed inputs each
    // has a digest of its own; for runs and random the four agree.
    for (int mm = 4; mm <= 7; mm++) explicitSet(1, mm, 0);
    explicitSet(1, 4, 3);  // the stepping form of the fast parser
    explicitSet(1, 6, 5);
    for (int mm = 4; mm <= 7; mm++) explicitSet(2, mm, 0);
    return sets;
}

// How the input is handed over. The name is the last part of the digest key.
struct Step {
    const char* name;
    size_t inStep;  // 0: the whole input in one call
};
// The odd byte in 128 KiB + 1 makes the calls drift against 128 KiB boundaries: they end at
// 131073, then at 262146, two bytes past the second boundary. The table holds the same digest for
// in1K and in128K+1 throughout, so the frame must not depend on where the calls cut the input.
// Input given whole is recorded with a digest of its own.
const Step kSteps[] = {{"whole", 0}, {"in1K", KiB}, {"in128K+1", 128 * KiB + 1}};

// Recorded from the engine's output; name = paramset/input/step.
const std::map<std::string, uint64_t> kDigests = {
    {"level-131072/text/whole", 0x040a75ec8edc3cccull},
    {"level-131072/text/in1K", 0x2797f59ec3d9445aull},
    {"level-131072/text/in128K+1", 0x2797f59ec3d9445aull},
    {"level-131072/binary/whole", 0xf367c6ab1d977855ull},
    {"level-131072/binary/in1K", 0xa440a93db336046aull},
    {"level-131072/binary/in128K+1", 0xa440a93db336046aull},
    {"level-131072/random/whole", 0x8c849ef1633a890full},
    {"level-131072/random/in1K", 0x2f7d5bda3a580267ull},
    {"level-131072/random/in128K+1", 0x2f7d5bda3a580267ull},
    {"level-131072/runs/whole", 0x5a2a04da38974c95ull},
    {"level-131072/runs/in1K", 0x21e83ad6d67c915dull},
    {"level-131072/runs/in128K+1", 0x21e83ad6d67c915dull},
    {"level-131072/mixed/whole", 0xf6b4e8ceb3f7bf6dull},
    {"level-131072/mixed/in1K", 0xaf2f03e2a2c40b87ull},
    {"level-131072/mixed/in128K+1", 0xaf2f03e2a2c40b87ull},
    {"level-100/text/whole", 0xcb43e288f305e8f6ull},
    {"level-100/text/in1K", 0xe7eaae06968e96c9ull},
    {"level-100/text/in128K+1", 0xe7eaae06968e96c9ull},
    {"level-100/binary/whole", 0x151392a5622503d6ull},
    {"level-100/binary/in1K", 0xb2e40d3c72a28b0cull},
    {"level-100/binary/in128K+1", 0xb2e40d3c72a28b0cull},
    {"level-100/random/whole", 0x8c849ef1633a890full},
    {"level-100/random/in1K", 0x2f7d5bda3a580267ull},
    {"level-100/random/in128K+1", 0x2f7d5bda3a580267ull},
    {"level-100/runs/whole", 0xd0e69bb8b6ad23e0ull},
    {"level-100/runs/in1K", 0x988eda00ab31f564ull},
    {"level-100/runs/in128K+1", 0x988eda00ab31f564ull},
    {"level-100/mixed/whole", 0x2f888ed99b8be415ull},
    {"level-100/mixed/in1K", 0x98b174327d3ee9f1ull},
    {"level-100/mixed/in128K+1", 0x98b174327d3ee9f1ull},
    {"level-5/text/whole", 0x05ca9abad330bc5bull},
    {"level-5/text/in1K", 0x8d238ea1b572ea6dull},
    {"level-5/text/in128K+1", 0x8d238ea1b572ea6dull},
    {"level-5/binary/whole", 0xca6f2119eb7d1b3aull},
    {"level-5/binary/in1K", 0xfd1cb19dd12a7153ull},
    {"level-5/binary/in128K+1", 0xfd1cb19dd12a7153ull},
    {"level-5/random/whole", 0x8c849ef1633a890full},
    {"level-5/random/in1K", 0x2f7d5bda3a580267ull},
    {"level-5/random/in128K+1", 0x2f7d5bda3a580267ull},
    {"level-5/runs/whole", 0xd77cf67e0dc998fbull},
    {"level-5/runs/in1K", 0xda07c59922d08c6dull},
    {"level-5/runs/in128K+1", 0xda07c59922d08c6dull},
    {"level-5/mixed/whole", 0x337eceb628c8bd1bull},
    {"level-5/mixed/in1K", 0x8c2acd5950503b1aull},
    {"level-5/mixed/in128K+1", 0x8c2acd5950503b1aull},
    {"level-1/text/whole", 0x9e29d0c39573ff31ull},
    {"level-1/text/in1K", 0x2fda58ae8805f7baull},
    {"level-1/text/in128K+1", 0x2fda58ae8805f7baull},
    {"level-1/binary/whole", 0x774410541ed55226ull},
    {"level-1/binary/in1K", 0x73ea057290998ccaull},
    {"level-1/binary/in128K+1", 0x73ea057290998ccaull},
    {"level-1/random/whole", 0x8c849ef1633a890full},
    {"level-1/random/in1K", 0x2f7d5bda3a580267ull},
    {"level-1/random/in128K+1", 0x2f7d5bda3a580267ull},
    {"level-1/runs/whole", 0x47762cbfafd0b8cbull},
    {"level-1/runs/in1K", 0xe35b6f35cd98c1feull},
    {"level-1/runs/in128K+1", 0xe35b6f35cd98c1feull},
    {"level-1/mixed/whole", 0x66288ecfcf0a2460ull},
    {"level-1/mixed/in1K", 0xad7864337534eccfull},
    {"level-1/mixed/in128K+1", 0xad7864337534eccfull},
    {"level1/text/whole", 0xc1ef596eec44fb84ull},
    {"level1/text/in1K", 0x0e6399f57ef97344ull},
    {"level1/text/in128K+1", 0x0e6399f57ef97344ull},
    {"level1/binary/whole", 0x7d9b6ece2a7d6ccfull},
    {"level1/binary/in1K", 0x5cd8c30394c82652ull},
    {"level1/binary/in128K+1", 0x5cd8c30394c82652ull},
    {"level1/random/whole", 0x8c849ef1633a890full},
    {"level1/random/in1K", 0x2f7d5bda3a580267ull},
    {"level1/random/in128K+1", 0x2f7d5bda3a580267ull},
    {"level1/runs/whole", 0x47762cbfafd0b8cbull},
    {"level1/runs/in1K", 0xe35b6f35cd98c1feull},
    {"level1/runs/in128K+1", 0xe35b6f35cd98c1feull},
    {"level1/mixed/whole", 0x05e8f2165b457d38ull},
    {"level1/mixed/in1K", 0xd4206a0fd44173d7ull},
    {"level1/mixed/in128K+1", 0xd4206a0fd44173d7ull},
    {"level2/text/whole", 0x11300402fa93a0d0ull},
    {"level2/text/in1K", 0x77b53f6e023bf32aull},
    {"level2/text/in128K+1", 0x77b53f6e023bf32aull},
    {"level2/binary/whole", 0x947f93f78da7ff76ull},
    {"level2/binary/in1K", 0xed961e57083b7728ull},
    {"level2/binary/in128K+1", 0xed961e57083b7728ull},
    {"level2/random/whole", 0x8c849ef1633a890full},
    {"level2/random/in1K", 0xffe1fb2e1978441eull},
    {"level2/random/in128K+1", 0xffe1fb2e1978441eull},
    {"level2/runs/whole", 0xc6ef870d3c86990dull},
    {"level2/runs/in1K", 0x7324a22a6a4a9027ull},
    {"level2/runs/in128K+1", 0x7324a22a6a4a9027ull},
    {"level2/mixed/whole", 0x6a85c0c9260168b4ull},
    {"level2/mixed/in1K", 0xb263bb11184320adull},
    {"level2/mixed/in128K+1", 0xb263bb11184320adull},
    {"level3/text/whole", 0xf33ed239272927cfull},
    {"level3/text/in1K", 0x717fb9bb39bb12e7ull},
    {"level3/text/in128K+1", 0x717fb9bb39bb12e7ull},
    {"level3/binary/whole", 0xca51edeffbde4246ull},
    {"level3/binary/in1K", 0x3133833ba20919c0ull},
    {"level3/binary/in128K+1", 0x3133833ba20919c0ull},
    {"level3/random/whole", 0x8c849ef1633a890full},
    {"level3/random/in1K", 0x18e6f6fa1c253d01ull},
    {"level3/random/in128K+1", 0x18e6f6fa1c253d01ull},
    {"level3/runs/whole", 0x4386ee7a40c2a516ull},
    {"level3/runs/in1K", 0x20a89175d6826b17ull},
    {"level3/runs/in128K+1", 0x20a89175d6826b17ull},
    {"level3/mixed/whole", 0xcfcdde531436c6f3ull},
    {"level3/mixed/in1K", 0xdf6e65da8fc18bffull},
    {"level3/mixed/in128K+1", 0xdf6e65da8fc18bffull},
    {"fast_mm4_tl0/text/whole", 0x345186a75304e9caull},
    {"fast_mm4_tl0/text/in1K", 0x628ca23d1b046e93ull},
    {"fast_mm4_tl0/text/in128K+1", 0x628ca23d1b046e93ull},
    {"fast_mm4_tl0/binary/whole", 0xadac92de01206bb2ull},
    {"fast_mm4_tl0/binary/in1K", 0xfd77c4ab89b06bc6ull},
    {"fast_mm4_tl0/binary/in128K+1", 0xfd77c4ab89b06bc6ull},
    {"fast_mm4_tl0/random/whole", 0x126675f30547f897ull},
    {"fast_mm4_tl0/random/in1K", 0xa32a2c50a51ec086ull},
    {"fast_mm4_tl0/random/in128K+1", 0xa32a2c50a51ec086ull},
    {"fast_mm4_tl0/runs/whole", 0xa88ae9d9756babddull},
    {"fast_mm4_tl0/runs/in1K", 0x150b506e5ea1ddedull},
    {"fast_mm4_tl0/runs/in128K+1", 0x150b506e5ea1ddedull},
    {"fast_mm4_tl0/mixed/whole", 0xbfb0cd4b7fc10056ull},
    {"fast_mm4_tl0/mixed/in1K", 0x3d8122de4ffa7d43ull},
    {"fast_mm4_tl0/mixed/in128K+1", 0x3d8122de4ffa7d43ull},
    {"fast_mm5_tl0/text/whole", 0xa2c4d0608a2b400full},
    {"fast_mm5_tl0/text/in1K", 0xc49d1ab397466c3eull},
    {"fast_mm5_tl0/text/in128K+1", 0xc49d1ab397466c3eull},
    {"fast_mm5_tl0/binary/whole", 0x92c5d26768de02b3ull},
    {"fast_mm5_tl0/binary/in1K", 0x9272dc72a20398bcull},
    {"fast_mm5_tl0/binary/in128K+1", 0x9272dc72a20398bcull},
    {"fast_mm5_tl0/random/whole", 0x126675f30547f897ull},
    {"fast_mm5_tl0/random/in1K", 0xa32a2c50a51ec086ull},
    {"fast_mm5_tl0/random/in128K+1", 0xa32a2c50a51ec086ull},
    {"fast_mm5_tl0/runs/whole", 0xa88ae9d9756babddull},
    {"fast_mm5_tl0/runs/in1K", 0x150b506e5ea1ddedull},
    {"fast_mm5_tl0/runs/in128K+1", 0x150b506e5ea1ddedull},
    {"fast_mm5_tl0/mixed/whole", 0xc504ce4b4446eb76ull},
    {"fast_mm5_tl0/mixed/in1K", 0xd0c9fdbdae226330ull},
    {"fast_mm5_tl0/mixed/in128K+1", 0xd0c9fdbdae226330ull},
    {"fast_mm6_tl0/text/whole", 0xdba4556624ef324aull},
    {"fast_mm6_tl0/text/in1K", 0x16bb8ad1395d76a6ull},
    {"fast_mm6_tl0/text/in128K+1", 0x16bb8ad1395d76a6ull},
    {"fast_mm6_tl0/binary/whole", 0xb79c8ffc0ba4d74cull},
    {"fast_mm6_tl0/binary/in1K", 0xca5156ca004a18d3ull},
    {"fast_mm6_tl0/binary/in128K+1", 0xca5156ca004a18d3ull},
    {"fast_mm6_tl0/random/whole", 0x126675f30547f897ull},
    {"fast_mm6_tl0/random/in1K", 0xa32a2c50a51ec086ull},
    {"fast_mm6_tl0/random/in128K+1", 0xa32a2c50a51ec086ull},
    {"fast_mm6_tl0/runs/whole", 0xa88ae9d9756babddull},
    {"fast_mm6_tl0/runs/in1K", 0x150b506e5ea1ddedull},
    {"fast_mm6_tl0/runs/in128K+1", 0x150b506e5ea1ddedull},
    {"fast_mm6_tl0/mixed/whole", 0x634180261f286d65ull},
    {"fast_mm6_tl0/mixed/in1K", 0xe1df5c9c3808375dull},
    {"fast_mm6_tl0/mixed/in128K+1", 0xe1df5c9c3808375dull},
    {"fast_mm7_tl0/text/whole", 0x4d43325133ccb4fcull},
    {"fast_mm7_tl0/text/in1K", 0xe982ca0a13f12f02ull},
    {"fast_mm7_tl0/text/in128K+1", 0xe982ca0a13f12f02ull},
    {"fast_mm7_tl0/binary/whole", 0x8e343a5007cee9acull},
    {"fast_mm7_tl0/binary/in1K", 0x49c9a47c9ef4f5cdull},
    {"fast_mm7_tl0/binary/in128K+1", 0x49c9a47c9ef4f5cdull},
    {"fast_mm7_tl0/random/whole", 0x126675f30547f897ull},
    {"fast_mm7_tl0/random/in1K", 0xa32a2c50a51ec086ull},
    {"fast_mm7_tl0/random/in128K+1", 0xa32a2c50a51ec086ull},
    {"fast_mm7_tl0/runs/whole", 0xa88ae9d9756babddull},
    {"fast_mm7_tl0/runs/in1K", 0x150b506e5ea1ddedull},
    {"fast_mm7_tl0/runs/in128K+1", 0x150b506e5ea1ddedull},
    {"fast_mm7_tl0/mixed/whole", 0xd566343e67999d03ull},
    {"fast_mm7_tl0/mixed/in1K", 0x0faf4fee4af1d460ull},
    {"fast_mm7_tl0/mixed/in128K+1", 0x0faf4fee4af1d460ull},
    {"fast_mm4_tl3/text/whole", 0x7c210a714309c23full},
    {"fast_mm4_tl3/text/in1K", 0x6cb5c21a774de153ull},
    {"fast_mm4_tl3/text/in128K+1", 0x6cb5c21a774de153ull},
    {"fast_mm4_tl3/binary/whole", 0x7a1e3e4a55bdd317ull},
    {"fast_mm4_tl3/binary/in1K", 0x651bd79168f25eedull},
    {"fast_mm4_tl3/binary/in128K+1", 0x651bd79168f25eedull},
    {"fast_mm4_tl3/random/whole", 0x126675f30547f897ull},
    {"fast_mm4_tl3/random/in1K", 0xa32a2c50a51ec086ull},
    {"fast_mm4_tl3/random/in128K+1", 0xa32a2c50a51ec086ull},
    {"fast_mm4_tl3/runs/whole", 0x4f7aa676f0c1c34dull},
    {"fast_mm4_tl3/runs/in1K", 0x38bb98b1a93ec469ull},
    {"fast_mm4_tl3/runs/in128K+1", 0x38bb98b1a93ec469ull},
    {"fast_mm4_tl3/mixed/whole", 0x620f9e8345685bb3ull},
    {"fast_mm4_tl3/mixed/in1K", 0x6f5fd20bef496a28ull},
    {"fast_mm4_tl3/mixed/in128K+1", 0x6f5fd20bef496a28ull},
    {"fast_mm6_tl5/text/whole", 0xd8fde89a04d5ef42ull},
    {"fast_mm6_tl5/text/in1K", 0x7c47d2a7837ee38full},
    {"fast_mm6_tl5/text/in128K+1", 0x7c47d2a7837ee38full},
    {"fast_mm6_tl5/binary/whole", 0x839bb96a5f396b50ull},
    {"fast_mm6_tl5/binary/in1K", 0x7aef6f0f6858334eull},
    {"fast_mm6_tl5/binary/in128K+1", 0x7aef6f0f6858334eull},
    {"fast_mm6_tl5/random/whole", 0x126675f30547f897ull},
    {"fast_mm6_tl5/random/in1K", 0xa32a2c50a51ec086ull},
    {"fast_mm6_tl5/random/in128K+1", 0xa32a2c50a51ec086ull},
    {"fast_mm6_tl5/runs/whole", 0xf09a181518407a2dull},
    {"fast_mm6_tl5/runs/in1K", 0xfcd43f1962db729bull},
    {"fast_mm6_tl5/runs/in128K+1", 0xfcd43f1962db729bull},
    {"fast_mm6_tl5/mixed/whole", 0x31bb4b57f096e819ull},
    {"fast_mm6_tl5/mixed/in1K", 0x3acdae1605956450ull},
    {"fast_mm6_tl5/mixed/in128K+1", 0x3acdae1605956450ull},
    {"dfast_mm4_tl0/text/whole", 0x0748be83e076f33full},
    {"dfast_mm4_tl0/text/in1K", 0x7812f10625bd688aull},
    {"dfast_mm4_tl0/text/in128K+1", 0x7812f10625bd688aull},
    {"dfast_mm4_tl0/binary/whole", 0x7f311ed92189661cull},
    {"dfast_mm4_tl0/binary/in1K", 0x3fd88b0d5af4945cull},
    {"dfast_mm4_tl0/binary/in128K+1", 0x3fd88b0d5af4945cull},
    {"dfast_mm4_tl0/random/whole", 0x126675f30547f897ull},
    {"dfast_mm4_tl0/random/in1K", 0xa32a2c50a51ec086ull},
    {"dfast_mm4_tl0/random/in128K+1", 0xa32a2c50a51ec086ull},
    {"dfast_mm4_tl0/runs/whole", 0xd18aca810f7cc3daull},
    {"dfast_mm4_tl0/runs/in1K", 0x35bb271fa0dfaf08ull},
    {"dfast_mm4_tl0/runs/in128K+1", 0x35bb271fa0dfaf08ull},
    {"dfast_mm4_tl0/mixed/whole", 0x1175ee3ec792257eull},
    {"dfast_mm4_tl0/mixed/in1K", 0x1e373fa3f0ade01dull},
    {"dfast_mm4_tl0/mixed/in128K+1", 0x1e373fa3f0ade01dull},
    {"dfast_mm5_tl0/text/whole", 0xc9b9f94c065addf7ull},
    {"dfast_mm5_tl0/text/in1K", 0x506925e4e68e102full},
    {"dfast_mm5_tl0/text/in128K+1", 0x506925e4e68e102full},
    {"dfast_mm5_tl0/binary/whole", 0x33982977e04c0c63ull},
    {"dfast_mm5_tl0/binary/in1K", 0xe661f698f80d5f5aull},
    {"dfast_mm5_tl0/binary/in128K+1", 0xe661f698f80d5f5aull},
    {"dfast_mm5_tl0/random/whole", 0x126675f30547f897ull},
    {"dfast_mm5_tl0/random/in1K", 0xa32a2c50a51ec086ull},
    {"dfast_mm5_tl0/random/in128K+1", 0xa32a2c50a51ec086ull},
    {"dfast_mm5_tl0/runs/whole", 0xd18aca810f7cc3daull},
    {"dfast_mm5_tl0/runs/in1K", 0x35bb271fa0dfaf08ull},
    {"dfast_mm5_tl0/runs/in128K+1", 0x35bb271fa0dfaf08ull},
    {"dfast_mm5_tl0/mixed/whole", 0x6ca5363f4bf3c968ull},
    {"dfast_mm5_tl0/mixed/in1K", 0x63b7c643f1c1c9f9ull},
    {"dfast_mm5_tl0/mixed/in128K+1", 0x63b7c643f1c1c9f9ull},
    {"dfast_mm6_tl0/text/whole", 0x18ed7c59d80c109full},
    {"dfast_mm6_tl0/text/in1K", 0x0e8b487f595f9d35ull},
    {"dfast_mm6_tl0/text/in128K+1", 0x0e8b487f595f9d35ull},
    {"dfast_mm6_tl0/binary/whole", 0x29c9d09290b7e2a3ull},
    {"dfast_mm6_tl0/binary/in1K", 0x93ce0ba466320b0bull},
    {"dfast_mm6_tl0/binary/in128K+1", 0x93ce0ba466320b0bull},
    {"dfast_mm6_tl0/random/whole", 0x126675f30547f897ull},
    {"dfast_mm6_tl0/random/in1K", 0xa32a2c50a51ec086ull},
    {"dfast_mm6_tl0/random/in128K+1", 0xa32a2c50a51ec086ull},
    {"dfast_mm6_tl0/runs/whole", 0xd18aca810f7cc3daull},
    {"dfast_mm6_tl0/runs/in1K", 0x35bb271fa0dfaf08ull},
    {"dfast_mm6_tl0/runs/in128K+1", 0x35bb271fa0dfaf08ull},
    {"dfast_mm6_tl0/mixed/whole", 0x9a8568b14551a4abull},
    {"dfast_mm6_tl0/mixed/in1K", 0xc5d5ac70b4923dd1ull},
    {"dfast_mm6_tl0/mixed/in128K+1", 0xc5d5ac70b4923dd1ull},
    {"dfast_mm7_tl0/text/whole", 0x1af54268479d8f54ull},
    {"dfast_mm7_tl0/text/in1K", 0xbd2fe89ac7c4983eull},
    {"dfast_mm7_tl0/text/in128K+1", 0xbd2fe89ac7c4983eull},
    {"dfast_mm7_tl0/binary/whole", 0xc228fd9ec8a4abb2ull},
    {"dfast_mm7_tl0/binary/in1K", 0x56ae08c8beb3859eull},
    {"dfast_mm7_tl0/binary/in128K+1", 0x56ae08c8beb3859eull},
    {"dfast_mm7_tl0/random/whole", 0x126675f30547f897ull},
    {"dfast_mm7_tl0/random/in1K", 0xa32a2c50a51ec086ull},
    {"dfast_mm7_tl0/random/in128K+1", 0xa32a2c50a51ec086ull},
    {"dfast_mm7_tl0/runs/whole", 0xd18aca810f7cc3daull},
    {"dfast_mm7_tl0/runs/in1K", 0x35bb271fa0dfaf08ull},
    {"dfast_mm7_tl0/runs/in128K+1", 0x35bb271fa0dfaf08ull},
    {"dfast_mm7_tl0/mixed/whole", 0xfeb78ec7cfc20d4full},
    {"dfast_mm7_tl0/mixed/in1K", 0x62228340ab3a8b54ull},
    {"dfast_mm7_tl0/mixed/in128K+1", 0x62228340ab3a8b54ull},
};

// Checks got against the digest recorded for key, or prints the table's
// line for it when the table is being recorded anew.
void checkDigest(const std::map<std::string, uint64_t>& table, const std::string& key, uint64_t got, bool print) {
    // Printing replaces the comparison alone: error checks and the equality of the two entropy
    // coder forms still run in the callers. The line has the layout of the tables above, with the
    // digest padded to 16 hex digits, so it can be pasted as it is.
    if (print) {
        printf("    {\"%s\", 0x%016llxull},\n", key.c_str(), (unsigned long long)got);
        return;
    }
    auto const it = table.find(key);
    if (it == table.end()) {
        // A missing key is a failure, not a skip, so a new parameter set or input cannot go
        // unpinned. The failure is non-fatal and the caller's loops continue, which shows all
        // missing keys in one run.
        ADD_FAILURE() << "no recorded digest";
        return;
    }
    // The expectation itself prints both values in decimal; the hex form is added so that it can
    // be compared with the table. The key is not repeated here because the callers put it in a
    // SCOPED_TRACE.
    EXPECT_EQ(got, it->second) << std::hex << "got 0x" << got;
}

// Compresses data with a context made for this call, so no tables, repeat offsets or settings
// carry over from the previous key and the digest depends on the arguments alone.
uint64_t frameDigest(const std::vector<Setting>& settings, const Bytes& data, size_t inStep, int bmi2) {
    rt::CCtxPtr cctx = rt::newCCtx();
    EXPECT_TRUE(rt::applySettings(cctx.get(), settings));
    // Set after the settings and before the first byte is compressed, this overrides the context's
    // own choice of entropy coder form. Pass a nonzero value only when the CPU has BMI2, as the
    // caller does; zero selects the ordinary form on any machine.
    cctx->bmi2 = bmi2;
    rt::StreamResult const r = rt::streamCompress(cctx.get(), data, inStep, 0);
    // A failed compression does not stop the function: the digest of whatever was produced is
    // still returned, so one error usually shows up twice, here and as a mismatch in checkDigest.
    EXPECT_EQ(r.error, 0u) << VEXA_errorMessage(r.error);
    return XXH64(r.frame.data(), r.frame.size());
}

// Walks parameter sets, inputs and steps in the order of the table, so a printed run yields lines
// that can replace it as a block. A mismatch fails its own key and the walk goes on, which shows
// whether a change touched one parser, one kind of data or everything.
TEST(OutputDigests, FramesUnchanged) {
    // The variable's presence counts, not its value: setting it to 0 or to an empty string also
    // turns printing on.
    bool const print = getenv("VEXA_PRINT_DIGESTS") != nullptr;
    bool const hasBmi2 = VEXA_cpuHasBmi2() != 0;
    for (const ParamSet& ps : paramSets()) {
        for (const Input& in : inputs()) {
            for (const Step& st : kSteps) {
                std::string const key = ps.name + "/" + in.name + "/" + st.name;
                SCOPED_TRACE(key);
                // On a CPU with BMI2 the recorded digest is checked against the BMI2 form,
                // elsewhere against the ordinary one. One table serves both, so the digests must
                // not depend on the machine that recorded them.
                uint64_t const got = frameDigest(ps.settings, in.data, st.inStep, hasBmi2);
                // Both forms of the entropy coders must write the same bytes.
                if (hasBmi2 && st.inStep == 0) {
                    // Runs the ordinary form on the same input and compares it with the BMI2
                    // result instead of the table, so this check holds in a printing run too. It
                    // is limited to whole inputs, which means 85 of the 255 keys are compressed
                    // twice.
                    EXPECT_EQ(frameDigest(ps.settings, in.data, st.inStep, 0), got);
                }
                checkDigest(kDigests, key, got, print);
            }
        }
    }
}

/* ---------- the tool's frames ---------- */

// Pieces of 256 KiB over 10 MiB, every third a lightly edited copy of the
// one two before it: matches reach back past the ring's wrap, into the
// older segment, at every level's window.
const Bytes& toolInput() {
    // Built once and kept, since the 10 MiB are used for all eight combinations of level and
    // worker count.
    static const Bytes in = [] {
        Kind const kinds[] = {Kind::text, Kind::binary, Kind::repetitive, Kind::text, Kind::random};
        size_t const piece = 256 * KiB;
        Bytes out;
        for (int i = 0; i < 40; i++) {
            if (i % 3 == 2) {
                // Takes the piece that starts two pieces before the end: at i = 2 that is piece 0,
                // and the copy then lies 512 KiB behind its source. This relies on all pieces
                // having the same length and on two being present, which holds because the first
                // copy comes at i = 2. The source index i - 2 is a multiple of 3, so a copy is
                // never made from another copy. The separate buffer is needed because a vector
                // cannot insert a range of itself.
                Bytes copy(out.end() - (long)(2 * piece), out.end() - (long)piece);
                // One byte in 997 is flipped, starting at i, so at i = 2 the bytes 2, 999, 1996
                // and so on change, 263 in all. Long matches are thereby cut into runs of at most
                // 996 bytes, and the parser has to find its way back to the old piece again and
                // again.
                for (size_t j = (size_t)i; j < copy.size(); j += 997) copy[j] ^= 0x5a;
                out.insert(out.end(), copy.begin(), copy.end());
                continue;
            }
            // Seeds start at 300, apart from those of mixedData, and differ from piece to piece,
            // so repeated content comes from the deliberate copies and from what a kind repeats by
            // itself.
            Bytes const part = rt::makeData(kinds[i % 5], piece, (uint64_t)i + 300);
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    }();
    return in;
}

// As the tool writes a file: its size pledged, checksum on, 128 KiB read
// at a time into an output buffer of the tool's size, by the calling thread
// or by one worker.
uint64_t toolFrameDigest(int level, int workers) {
    // Unlike frameDigest, this leaves cctx->bmi2 alone, so the frame is written with whichever
    // coder form the context selects.
    const Bytes& data = toolInput();
    rt::CCtxPtr cctx = rt::newCCtx();
    EXPECT_TRUE(rt::applySettings(cctx.get(), {{VEXA_c_compressionLevel, level},
                                               {VEXA_c_checksumFlag, 1},
                                               {VEXA_c_experimentalParam8, 1},
                                               {VEXA_c_nbWorkers, workers}}));
    // The size has to be pledged before the first data goes in, and it must equal the bytes
    // streamed afterwards. It is part of what is pinned here: the frames in kDigests are made
    // without this call.
    EXPECT_EQ(VEXA_CCtx_setPledgedSrcSize(cctx.get(), data.size()), 0u);
    rt::StreamResult const r = rt::streamCompress(cctx.get(), data, 128 * KiB, 131591);
    EXPECT_EQ(r.error, 0u) << VEXA_errorMessage(r.error);
    return XXH64(r.frame.data(), r.frame.size());
}

// The calling thread and a single worker have different digests at all four levels, so the two
// frames cannot be checked against each other and each needs its own line.
const std::map<std::string, uint64_t> kToolDigests = {
    {"level1/workers0", 0x28a37a150e7989c2ull},
    {"level1/workers1", 0x7a81c501c4c4f953ull},
    {"level2/workers0", 0x71768b0ebfde10fbull},
    {"level2/workers1", 0x7729084945e4a4aaull},
    {"level3/workers0", 0x83974384a93ce185ull},
    {"level3/workers1", 0x0c6791460aaa17ffull},
    {"level4/workers0", 0x23b5dfc6c8031fcbull},
    {"level4/workers1", 0x7ac27a2a74f7a229ull},
};

// Both the level and the worker count go into the key, so a failure in the workers1 lines alone
// points at the worker path and not at the parsers.
TEST(OutputDigests, ToolFramesUnchanged) {
    bool const print = getenv("VEXA_PRINT_DIGESTS") != nullptr;
    for (int level = 1; level <= 4; level++) {
        for (int workers : {0, 1}) {
            std::string const key = "level" + std::to_string(level) + "/workers" + std::to_string(workers);
            SCOPED_TRACE(key);
            checkDigest(kToolDigests, key, toolFrameDigest(level, workers), print);
        }
    }
}

/* ---------- attached dictionaries, parsed directly ---------- */

struct Tables {
    // The memory behind a finder state. placeState stores raw pointers into these vectors, so a
    // Tables object must outlive its state and must not be resized. The zero fill makes untouched
    // entries the same in every run, which matters because attachedDigest hashes the tables whole.
    std::vector<u32> hash, chain;
    Tables(u32 hashLog, u32 chainLog) : hash((size_t)1 << hashLog, 0), chain((size_t)1 << chainLog, 0) {}
};

// A finder state over content whose first byte has index firstIndex.
void placeState(VEXA_MatchFinderState& ms, Tables& t, const Bytes& content, u32 firstIndex,
                const VEXA_CompressionParameters& cp) {
    // Clears the whole state first, so fields set by hand, such as dictMatchState, must be
    // assigned after this call. The state keeps pointers to the content and the tables and owns
    // neither.
    ms = VEXA_MatchFinderState{};
    ms.window.base = content.data() - firstIndex;
    ms.window.dictBase = ms.window.base;
    // With both limits at firstIndex the window has a single segment and nothing before it: index
    // firstIndex is the first byte of content, and no lower index is valid in this state.
    ms.window.dictLimit = ms.window.lowLimit = firstIndex;
    ms.window.nextSrc = content.data() + content.size();
    ms.nextToUpdate = firstIndex;
    ms.hashTable = t.hash.data();
    ms.chainTable = t.chain.data();
    ms.cParams = cp;
}

// Fills a dictionary's tables, attaches them to an empty state over new content, parses that
// content block by block and hashes what the fill and the parser leave behind. The order matters:
// the dictionary is indexed before it is attached, and the blocks are parsed front to back because
// tables and repeat offsets carry over.
uint64_t attachedDigest(int strategy, u32 minMatch, u32 targetLength, VEXA_TableFillMode fill) {
    // The values are in the order windowLog, chainLog, hashLog, searchLog, minMatch, targetLength,
    // strategy. The window of 2^18 = 262144 bytes exceeds the 80 KiB of dictionary plus 100 KiB of
    // content, so no dictionary position falls out of reach while parsing.
    VEXA_CompressionParameters const cp{18, 13, 14, 1, minMatch, targetLength, (uint32_t)strategy};
    Bytes const dict = rt::concat({rt::makeData(Kind::text, 40 * KiB, 21), rt::makeData(Kind::binary, 40 * KiB, 22)});
    // Blocks that reuse the dictionary's content, near its end and across
    // into their own prefix.
    Bytes src = rt::makeData(Kind::text, 30 * KiB, 21);
    // The last 20 KiB of the dictionary, placed 30 KiB into the content. Its source starts at byte
    // 60 KiB of the 80 KiB dictionary, so it lies 30 + 80 - 60 = 50 KiB back, and a match running
    // through it arrives at the dictionary's very end.
    Bytes const tail(dict.end() - 20 * KiB, dict.end());
    src.insert(src.end(), tail.begin(), tail.end());
    // The binary part uses the seed of the dictionary's second half, while the text with seed 23
    // has no counterpart there, so the parser also meets a stretch where the dictionary is of
    // little help.
    Bytes const more = rt::concat({rt::makeData(Kind::binary, 30 * KiB, 22), rt::makeData(Kind::text, 20 * KiB, 23)});
    src.insert(src.end(), more.begin(), more.end());

    Tables dictTables(cp.hashLog, cp.chainLog), tables(cp.hashLog, cp.chainLog);
    VEXA_MatchFinderState dms, ms;
    placeState(dms, dictTables, dict, VEXA_WINDOW_START_INDEX, cp);
    if (strategy == 1)
        VEXA_fillFastHashTable(&dms, dict.data() + dict.size(), fill);
    else
        VEXA_fillDoubleHashTable(&dms, dict.data() + dict.size(), fill);
    // The content's indexes continue where the dictionary's end, as if the two were adjacent.
    // Distances therefore span both: from content byte p to dictionary byte d it is p + 81920 - d.
    placeState(ms, tables, src, VEXA_WINDOW_START_INDEX + (u32)dict.size(), cp);
    // Takes back the end that placeState set. The loop below moves nextSrc to the end of the
    // current block, so the window does not include content that has not been handed over yet.
    ms.window.nextSrc = src.data();
    ms.dictMatchState = &dms;

    // One buffer serves all blocks. A match covers at least 3 bytes, so a block of 16389 bytes
    // yields at most 5463 sequences, far below 40000.
    std::vector<VEXA_StoredSequence> seqs(40000);
    Bytes lits(src.size() + 64);
    XXH64_State h;
    XXH64_reset(&h);
    // The dictionary's tables go in before any parsing, so a change in a fill routine alters the
    // digest even if the parser happens to find the same matches.
    XXH64_update(&h, dictTables.hash.data(), dictTables.hash.size() * 4);
    XXH64_update(&h, dictTables.chain.data(), dictTables.chain.size() * 4);
    // Declared outside the loop on purpose: the parser updates these offsets, and the next block
    // starts from the values the last one left.
    u32 rep[3] = {1, 4, 8};
    size_t intoDictionary = 0;
    // The extra 5 bytes keep later block starts off round addresses: 0, 16389, 32778 and so on.
    // The 102400 bytes of content make six full blocks and a last one of 4066 bytes.
    size_t const blockSize = 16 * KiB + 5;
    for (size_t pos = 0; pos < src.size(); pos += blockSize) {
        size_t const n = std::min(blockSize, src.size() - pos);
        // A fresh store per block points back at the start of the shared buffers, so the previous
        // block's sequences and literals are overwritten. They must be hashed before the loop
        // comes round again.
        VEXA_SequenceStore ss{};
        ss.sequencesStart = ss.sequences = seqs.data();
        ss.litStart = ss.lit = lits.data();
        ss.maxNbSeq = seqs.size();
        ss.maxNbLit = src.size();
        ms.window.nextSrc = src.data() + pos + n;
        size_t const last = strategy == 1 ? VEXA_parseBlock_fast_attached(&ms, &ss, rep, src.data() + pos, n)
                                          : VEXA_parseBlock_dfast_attached(&ms, &ss, rep, src.data() + pos, n);
        // Puts the return value, the updated repeat offsets and the counts ahead of the sequences.
        // With the counts in the digest, a sequence or literal that moves from one block to the
        // next cannot leave the hashed stream the same.
        uint64_t const summary[] = {last, rep[0], rep[1], rep[2], (uint64_t)(ss.sequences - ss.sequencesStart),
                                    (uint64_t)(ss.lit - ss.litStart), (uint64_t)ss.longLengthType};
        XXH64_update(&h, summary, sizeof summary);
        // Follows the parser's position in src so that a match can be told to start before src,
        // which means in the dictionary. From position 16389, 11 literals lead to 16400; a match
        // reaching back further than that counts, and a stored length of 5 then moves the position
        // on by 8, to 16408.
        size_t at = pos;
        for (const VEXA_StoredSequence* s = ss.sequencesStart; s < ss.sequences; s++) {
            // Copying the three fields into plain u32 values keeps the struct's field widths and
            // any padding out of the digest.
            u32 const fields[] = {s->offset, s->litLength, s->matchLength};
            XXH64_update(&h, fields, sizeof fields);
            at += s->litLength;
            if (s->offset > VEXA_REP_MOVE && s->offset - VEXA_REP_MOVE > at) intoDictionary++;
            at += s->matchLength + 3u;
        }
        // Hashes the literals actually stored, not the whole buffer, whose remaining bytes may
        // still hold data from an earlier block.
        XXH64_update(&h, ss.litStart, (size_t)(ss.lit - ss.litStart));
    }
    // Guards the meaning of the digests: without it, new ones could be recorded from a run in
    // which the dictionary was attached but hardly ever matched, and the test would pin the wrong
    // thing.
    EXPECT_GT(intoDictionary, 10u) << "the dictionary is not searched";
    // The content's own tables are hashed once, after the last block, which also pins the
    // positions the parser inserts without ever matching them.
    XXH64_update(&h, tables.hash.data(), tables.hash.size() * 4);
    XXH64_update(&h, tables.chain.data(), tables.chain.size() * 4);
    return XXH64_digest(&h);
}

// The last word of a key is the fill mode, not the parser. Several lines agree by design of the
// table's range: minimum match 3 gives the digests of 4, target length 1 gives those of 0, and the
// double-fast lines do not change with the target length at all. A change that splits such a group
// has altered how these parameters are treated.
const std::map<std::string, uint64_t> kAttachedDigests = {
    {"fast_mm3_tl0_fast", 0xb59ae3e0c161c683ull},
    {"fast_mm3_tl0_full", 0xe0ed285f1e415a71ull},
    {"fast_mm3_tl1_fast", 0xb59ae3e0c161c683ull},
    {"fast_mm3_tl1_full", 0xe0ed285f1e415a71ull},
    {"fast_mm3_tl4_fast", 0x681ecb14a8fcb642ull},
    {"fast_mm3_tl4_full", 0x289bf617a9d104c9ull},
    {"fast_mm4_tl0_fast", 0xb59ae3e0c161c683ull},
    {"fast_mm4_tl0_full", 0xe0ed285f1e415a71ull},
    {"fast_mm4_tl1_fast", 0xb59ae3e0c161c683ull},
    {"fast_mm4_tl1_full", 0xe0ed285f1e415a71ull},
    {"fast_mm4_tl4_fast", 0x681ecb14a8fcb642ull},
    {"fast_mm4_tl4_full", 0x289bf617a9d104c9ull},
    {"fast_mm5_tl0_fast", 0x2b53a541a5f76355ull},
    {"fast_mm5_tl0_full", 0x7995c75b852e6a5dull},
    {"fast_mm5_tl1_fast", 0x2b53a541a5f76355ull},
    {"fast_mm5_tl1_full", 0x7995c75b852e6a5dull},
    {"fast_mm5_tl4_fast", 0x5107d231a6736eaeull},
    {"fast_mm5_tl4_full", 0xde4a094e1c9d0f27ull},
    {"fast_mm6_tl0_fast", 0x82bf13d77e3ebbe4ull},
    {"fast_mm6_tl0_full", 0xc1eceb8b43907e2bull},
    {"fast_mm6_tl1_fast", 0x82bf13d77e3ebbe4ull},
    {"fast_mm6_tl1_full", 0xc1eceb8b43907e2bull},
    {"fast_mm6_tl4_fast", 0x0463a8f9c4530d38ull},
    {"fast_mm6_tl4_full", 0xda5cfcdd95f7cc21ull},
    {"fast_mm7_tl0_fast", 0x437816b1aaf63126ull},
    {"fast_mm7_tl0_full", 0x063a97eb46cbb645ull},
    {"fast_mm7_tl1_fast", 0x437816b1aaf63126ull},
    {"fast_mm7_tl1_full", 0x063a97eb46cbb645ull},
    {"fast_mm7_tl4_fast", 0x634da07890243ca6ull},
    {"fast_mm7_tl4_full", 0xc8488380f477f6c8ull},
    {"dfast_mm3_tl0_fast", 0x366ceca78c1c160eull},
    {"dfast_mm3_tl0_full", 0x6559df0e5e7ac9c2ull},
    {"dfast_mm3_tl1_fast", 0x366ceca78c1c160eull},
    {"dfast_mm3_tl1_full", 0x6559df0e5e7ac9c2ull},
    {"dfast_mm3_tl4_fast", 0x366ceca78c1c160eull},
    {"dfast_mm3_tl4_full", 0x6559df0e5e7ac9c2ull},
    {"dfast_mm4_tl0_fast", 0x366ceca78c1c160eull},
    {"dfast_mm4_tl0_full", 0x6559df0e5e7ac9c2ull},
    {"dfast_mm4_tl1_fast", 0x366ceca78c1c160eull},
    {"dfast_mm4_tl1_full", 0x6559df0e5e7ac9c2ull},
    {"dfast_mm4_tl4_fast", 0x366ceca78c1c160eull},
    {"dfast_mm4_tl4_full", 0x6559df0e5e7ac9c2ull},
    {"dfast_mm5_tl0_fast", 0xf93ab139abe2898dull},
    {"dfast_mm5_tl0_full", 0xd44cd6848c08666bull},
    {"dfast_mm5_tl1_fast", 0xf93ab139abe2898dull},
    {"dfast_mm5_tl1_full", 0xd44cd6848c08666bull},
    {"dfast_mm5_tl4_fast", 0xf93ab139abe2898dull},
    {"dfast_mm5_tl4_full", 0xd44cd6848c08666bull},
    {"dfast_mm6_tl0_fast", 0x7e1da896606c6201ull},
    {"dfast_mm6_tl0_full", 0xaedd1df42cd117d3ull},
    {"dfast_mm6_tl1_fast", 0x7e1da896606c6201ull},
    {"dfast_mm6_tl1_full", 0xaedd1df42cd117d3ull},
    {"dfast_mm6_tl4_fast", 0x7e1da896606c6201ull},
    {"dfast_mm6_tl4_full", 0xaedd1df42cd117d3ull},
    {"dfast_mm7_tl0_fast", 0xf4278f4f044b269aull},
    {"dfast_mm7_tl0_full", 0x15061f8f83049279ull},
    {"dfast_mm7_tl1_fast", 0xf4278f4f044b269aull},
    {"dfast_mm7_tl1_full", 0x15061f8f83049279ull},
    {"dfast_mm7_tl4_fast", 0xf4278f4f044b269aull},
    {"dfast_mm7_tl4_full", 0x15061f8f83049279ull},
};

// Covers 60 combinations: two strategies, five minimum matches, three target lengths and two fill
// modes. This is the only test here that reaches these parsers, so a change to them must be
// checked against this table and not against the frame digests.
TEST(OutputDigests, AttachedParsersUnchanged) {
    bool const print = getenv("VEXA_PRINT_DIGESTS") != nullptr;
    for (int strategy : {1, 2}) {
        for (u32 mm = 3; mm <= 7; mm++) {
            for (u32 tl : {0u, 1u, 4u}) {
                for (VEXA_TableFillMode fill : {VEXA_tableFill_fast, VEXA_tableFill_full}) {
                    std::string const key = std::string(strategy == 1 ? "fast" : "dfast") + "_mm" +
                                            std::to_string(mm) + "_tl" + std::to_string(tl) +
                                            (fill == VEXA_tableFill_full ? "_full" : "_fast");
                    SCOPED_TRACE(key);
                    // As in the other two tests, a printing run outputs this table's lines without
                    // a marker between tables, so filtering by test name is the way to record one
                    // table alone.
                    checkDigest(kAttachedDigests, key, attachedDigest(strategy, mm, tl, fill), print);
                }
            }
        }
    }
}

}  // namespace
