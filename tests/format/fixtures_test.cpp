// Frames written by an independent writer of the format (tests/data/frames:
// NAME.vxa decodes to NAME.raw, with NAME.dict or the dictionary named in
// dictionaries.txt), decoded through the one-shot path and the streaming
// path with several buffer sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/frame_writer.h"

namespace {

using namespace vexatest;
namespace fs = std::filesystem;

const std::string kDir = std::string(VEXA_TEST_DATA_DIR) + "/frames";

// A file that cannot be opened gives empty Bytes rather than an error, so callers have to check
// for emptiness themselves.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Reads whitespace-separated pairs of fixture name and dictionary file. A missing list gives an
// empty map, and a repeated name keeps its last entry.
std::map<std::string, std::string> sharedDictionaries() {
    std::map<std::string, std::string> m;
    std::ifstream f(kDir + "/dictionaries.txt");
    std::string name, dict;
    while (f >> name >> dict) m[name] = dict;
    return m;
}

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    // With an error_code a missing directory gives an empty range instead of throwing. That
    // matters because this also runs while the parameterized tests are being registered.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kDir, ec))
        if (e.path().extension() == ".vxa") names.push_back(e.path().stem().string());
    // Directory order is unspecified; sorting keeps test order and the concatenated stream the
    // same on each run.
    std::sort(names.begin(), names.end());
    return names;
}

struct Fixture {
    Bytes frames, raw, dict;
    // Kept apart from dict so that an empty dictionary file still counts as having one.
    bool hasDict = false;
};

Fixture load(const std::string& name) {
    Fixture f;
    f.frames = readFile(kDir + "/" + name + ".vxa");
    f.raw = readFile(kDir + "/" + name + ".raw");
    std::string dictFile = kDir + "/" + name + ".dict";
    auto shared = sharedDictionaries();
    // An entry in the shared list takes precedence over a NAME.dict file.
    if (shared.count(name)) dictFile = kDir + "/" + shared[name];
    if (fs::exists(dictFile)) {
        f.dict = readFile(dictFile);
        f.hasDict = true;
    }
    return f;
}

// Explains a failed comparison. If one buffer is a prefix of the other, the reported position is
// the shorter length: 5 correct bytes for 8 gives a first difference at 5.
std::string mismatch(const DecodeResult& r, const Bytes& want) {
    if (!r.ok()) return describe(r);
    size_t i = 0;
    while (i < r.out.size() && i < want.size() && r.out[i] == want[i]) i++;
    return "wrong output: " + std::to_string(r.out.size()) + " bytes for " + std::to_string(want.size()) +
           ", first difference at " + std::to_string(i);
}

class FixtureFrames : public ::testing::TestWithParam<std::string> {};

TEST_P(FixtureFrames, DecodeOnEveryPath) {
    const Fixture f = load(GetParam());
    ASSERT_FALSE(f.frames.empty());
    DecodeOptions o;
    // The options hold a pointer into f, so f must outlive every decode below.
    if (f.hasDict) o.dict = &f.dict;

    // The exact capacity shows that no spare room is needed; the larger one shows that spare room
    // does not change the result.
    for (size_t cap : {f.raw.size(), f.raw.size() + 300000}) {
        DecodeResult r = decodeOneShot(f.frames, cap, o);
        EXPECT_TRUE(r.ok() && r.out == f.raw) << "one-shot cap=" << cap << ": " << mismatch(r, f.raw);
    }
    // An empty fixture would otherwise ask for output steps of zero bytes.
    const size_t whole = f.frames.size(), wholeOut = std::max<size_t>(f.raw.size(), 1);
    std::vector<std::pair<size_t, size_t>> steps = {
        {whole, wholeOut}, {whole, 4096}, {4096, wholeOut}, {4096, 4096}, {7, 64}, {64, 7}, {131072, 100000}};
    // Tiny steps need about one call per byte, so they are limited to small fixtures to keep the
    // run time bounded.
    if (f.frames.size() <= 64 * 1024) steps.push_back({1, wholeOut});
    if (f.raw.size() <= 64 * 1024) steps.push_back({whole, 1});
    if (f.frames.size() <= 8 * 1024 && f.raw.size() <= 64 * 1024) {
        for (size_t s : {1, 2, 3}) steps.push_back({s, s});
    }
    for (auto [in, out] : steps) {
        DecodeResult r = decodeStreaming(f.frames, in, out, o);
        EXPECT_TRUE(r.ok() && r.out == f.raw) << "streaming in=" << in << " out=" << out << ": " << mismatch(r, f.raw);
    }
}

// GoogleTest accepts only letters, digits and underscores here, so fixture file stems must keep to
// those.
std::string testName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

INSTANTIATE_TEST_SUITE_P(All, FixtureFrames, ::testing::ValuesIn(fixtureNames()), testName);

TEST(FixtureSet, IsPresent) {
    std::vector<std::string> names = fixtureNames();
    // Reports the missing directory that fixtureNames turns into an empty list.
    EXPECT_GE(names.size(), 30u) << "fixtures missing from " << kDir;
    for (const std::string& n : names) EXPECT_TRUE(fs::exists(kDir + "/" + n + ".raw")) << n;
    // load silently goes without a dictionary when its file is absent, so a broken entry is caught
    // here.
    for (const auto& [name, dict] : sharedDictionaries()) EXPECT_TRUE(fs::exists(kDir + "/" + dict)) << name;
}

// All dictionary-free fixtures back to back: one stream of frames through
// one context, whose buffers are reused and resized from frame to frame.
TEST(FixtureSet, ConcatenatedThroughOneContext) {
    Bytes stream, want;
    for (const std::string& n : fixtureNames()) {
        Fixture f = load(n);
        // The decodes below pass no dictionary, so these frames could not be part of the stream.
        if (f.hasDict) continue;
        append(stream, f.frames);
        append(want, f.raw);
    }
    // The first element spells out the pair type, which lets the bare lists after it convert.
    for (auto [in, out] : {std::pair<size_t, size_t>{stream.size(), 1 << 20}, {4096, 4096}, {100000, 777}}) {
        DecodeResult r = decodeStreaming(stream, in, out);
        EXPECT_TRUE(r.ok() && r.out == want) << "streaming in=" << in << " out=" << out << ": " << mismatch(r, want);
    }
    // The capacity is the exact sum of all frames, so the one-shot path must carry on past the
    // first frame and fill the buffer completely.
    DecodeResult r = decodeOneShot(stream, want.size());
    EXPECT_TRUE(r.ok() && r.out == want) << "one-shot: " << mismatch(r, want);
}

}  // namespace
