// Training as a user runs it: vexa --train and its COVER, FASTCOVER and
// legacy forms on sample files, the dictionary file they write, what -D then gains on
// small records, and the driver's messages and exit codes.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dictionary/dict_format.h"
#include "support/json_records.h"
#include "support/run_tool.h"
#include "support/scratch_dir.h"

namespace {

using vexatest::exists;
using vexatest::readFile;
using vexatest::writeFile;

// Each test builds its own Dir, so names such as "dict" or "recs" can repeat between tests without
// meeting.
struct Dir : vexatest::ScratchDir {
    Dir() : ScratchDir("vexa_train") {}
};

// Runs the tool once with its working directory set to the scratch directory, so the tests pass
// relative names and expect those same names back in messages. The two variables are removed from
// the environment because a value set in the developer's shell could otherwise change the results.
// The caller gets the exit code in status and the two output streams in out and err.
vexatest::ToolResult vexa(const Dir& dir, std::vector<std::string> args) {
    vexatest::ToolRun run;
    run.program = vexatest::toolPath();
    run.args = std::move(args);
    run.workDir = dir.path();
    run.unsetEnv = {"VEXA_CLEVEL", "VEXA_NBTHREADS"};
    run.timeoutSeconds = 240;
    return vexatest::runTool(run);
}

// Writes the records as folder/r0000.json ... and returns their names.
std::vector<std::string> writeRecords(const Dir& dir, const std::string& folder, size_t count, uint64_t seed) {
    dir.mkdir(folder);
    std::vector<std::string> names;
    std::vector<std::string> const records = vexatest::jsonRecords(count, seed);
    for (size_t i = 0; i < records.size(); i++) {
        char name[32];
        // The name starts with the slash, giving "recs/r0000.json". Other helpers cut at that
        // first slash to find the same record in another folder, so folder itself must not contain
        // one.
        snprintf(name, sizeof(name), "/r%04zu.json", i);
        names.push_back(folder + name);
        writeFile(dir / names.back(), records[i]);
    }
    return names;
}

// Takes the first list by value, so a braced list of options can be passed directly and extended
// in place. The order is kept: options first, then file names.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Adds up the sizes of the files that correspond to names in another folder. With folder "with"
// and suffix ".vxa", "recs/r0000.json" is read as "with/r0000.json.vxa". A name without a slash
// would make substr throw.
size_t totalSize(const Dir& dir, const std::vector<std::string>& names, const std::string& folder,
                 const std::string& suffix) {
    size_t total = 0;
    for (const std::string& n : names) total += readFile(dir / (folder + n.substr(n.find('/')) + suffix)).size();
    return total;
}

// Compared with the whole of standard error, so the spaces before the line ends count too.
const std::string kTooFewSamples =
    "!  Warning : nb of samples too low for proper processing ! \n"
    "!  Please provide _one file per sample_. \n"
    "!  Alternatively, split files into fixed-size blocks representative of samples, with -B# \n"
    "Error 14 : nb of samples too low\n";

TEST(TrainTool, DictionaryHalvesSmallRecords) {
    Dir dir;
    std::vector<std::string> const recs = writeRecords(dir, "recs", 1000, 1);
    // Training gets the same records that are compressed below, so the gain is measured on data
    // the dictionary has seen.
    vexatest::ToolResult const t = vexa(dir, concat({"-q", "--train", "-o", "dict"}, recs));
    ASSERT_EQ(t.status, 0) << t.err;
    for (const char* folder : {"with", "without", "back"}) dir.mkdir(folder);
    // Both runs use level 3 and the same inputs. The dictionary is the one difference, so the two
    // totals can be compared directly.
    ASSERT_EQ(vexa(dir, concat({"-q", "-3", "-D", "dict", "--output-dir-flat=with"}, recs)).status, 0);
    ASSERT_EQ(vexa(dir, concat({"-q", "-3", "--output-dir-flat=without"}, recs)).status, 0);
    size_t const with = totalSize(dir, recs, "with", ".vxa");
    size_t const without = totalSize(dir, recs, "without", ".vxa");
    // Integer form of "at most half": 50000 bytes with the dictionary pass against 100000 without,
    // 50001 do not.
    EXPECT_LE(with * 2, without) << "with " << with << ", without " << without;

    std::vector<std::string> packed;
    // Output names are the record's file name plus ".vxa" inside the flat output folder, for
    // example "with/r0000.json.vxa".
    for (const std::string& n : recs) packed.push_back("with" + n.substr(n.find('/')) + ".vxa");
    ASSERT_EQ(vexa(dir, concat({"-q", "-d", "-D", "dict", "--output-dir-flat=back"}, packed)).status, 0);
    for (const std::string& n : recs) ASSERT_EQ(readFile(dir / ("back" + n.substr(n.find('/')))), readFile(dir / n));

    // Decoding without -D must end in an error that names the mismatch, since the frame was made
    // with a dictionary.
    vexatest::ToolResult const bare = vexa(dir, {"-d", packed[0], "-o", "lost"});
    EXPECT_EQ(bare.status, 1);
    EXPECT_EQ(bare.err, packed[0] + " : Decoding error (36) : Dictionary mismatch \n");
}

TEST(TrainTool, LegacyDictionaryShrinksSmallRecords) {
    Dir dir;
    std::vector<std::string> const recs = writeRecords(dir, "recs", 1000, 6);
    vexatest::ToolResult const t = vexa(dir, concat({"-q", "--train-legacy", "-o", "dict"}, recs));
    ASSERT_EQ(t.status, 0) << t.err;
    for (const char* folder : {"with", "without"}) dir.mkdir(folder);
    ASSERT_EQ(vexa(dir, concat({"-q", "-3", "-D", "dict", "--output-dir-flat=with"}, recs)).status, 0);
    ASSERT_EQ(vexa(dir, concat({"-q", "-3", "--output-dir-flat=without"}, recs)).status, 0);
    size_t const with = totalSize(dir, recs, "with", ".vxa");
    size_t const without = totalSize(dir, recs, "without", ".vxa");
    // The legacy trainer is held to a weaker bound than the default one: any gain at all is
    // enough, where the test above asks for half.
    EXPECT_LT(with, without) << "with " << with << ", without " << without;
}

TEST(TrainTool, WrittenDictionary) {
    Dir dir;
    std::vector<std::string> const recs = writeRecords(dir, "recs", 400, 2);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // Upper bound on the file size, not an expected size. The default case passes no --maxdict
        // and is held to 112640 bytes, which is 110 KiB.
        size_t maxDict;
        u32 dictID;  // 0: derived
    } const cases[] = {
        {"default training", {"--train"}, 112640, 0},
        {"small capacity, given identifier", {"--train", "--maxdict=4096", "--dictID=77"}, 4096, 77},
        {"fixed fastcover", {"--train-fastcover=k=200,d=6", "--maxdict=8192"}, 8192, 0},
        {"fixed cover", {"--train-cover=k=200,d=8", "--maxdict=8192"}, 8192, 0},
        {"cover search", {"--train-cover=steps=3", "--maxdict=8192", "--dictID=5000000"}, 8192, 5000000},
        {"legacy", {"--train-legacy", "--maxdict=8192"}, 8192, 0},
        {"legacy with selectivity", {"--train-legacy=selectivity=4", "--maxdict=4096", "--dictID=99"}, 4096, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes to the same file d and passes no -f, so the checks below depend on
        // training replacing the dictionary of the case before.
        vexatest::ToolResult const t = vexa(dir, concat(concat({"-q"}, c.args), concat({"-o", "d"}, recs)));
        ASSERT_EQ(t.status, 0) << t.err;
        std::string const dict = readFile(dir / "d");
        ASSERT_LE(dict.size(), c.maxDict);
        dicttest::DictLayout const l = dicttest::readDictLayout(dict.data(), dict.size());
        // Stops here on a malformed dictionary, because the fields compared next mean something
        // only when the layout could be read.
        ASSERT_TRUE(l.valid);
        EXPECT_EQ(l.magic, VEXA_MAGIC_DICTIONARY);
        if (c.dictID) {
            EXPECT_EQ(l.dictID, c.dictID);
        } else {
            // An identifier that was not given on the command line has to fall between 32768 and
            // 2^31 - 1, both included. The value is printed on failure because it depends on the
            // trained content.
            EXPECT_TRUE(l.dictID >= 32768 && l.dictID <= 0x7FFFFFFFu) << l.dictID;
        }
        EXPECT_EQ(l.rep[0], 1u);
        EXPECT_EQ(l.rep[1], 4u);
        EXPECT_EQ(l.rep[2], 8u);
        // The largest of the three repeat offsets above is 8, so with at least 8 bytes of content
        // each of them points inside the dictionary.
        EXPECT_GE(l.contentSize, 8u);
        // The compressor and the decoder both load it.
        ASSERT_EQ(vexa(dir, {"-q", "-f", "-D", "d", recs[0], "-o", "one.vxa"}).status, 0);
        // -f is needed from the second case on, when one.vxa and one already exist.
        ASSERT_EQ(vexa(dir, {"-q", "-f", "-d", "-D", "d", "one.vxa", "-o", "one"}).status, 0);
        EXPECT_EQ(readFile(dir / "one"), readFile(dir / recs[0]));
    }
}

TEST(TrainTool, OneThreadRepeatsExactly) {
    Dir dir;
    std::vector<std::string> const recs = writeRecords(dir, "recs", 400, 3);
    for (const char* trainer : {"--train", "--train-cover=k=0,d=8,steps=4", "--train-legacy=s=8"}) {
        SCOPED_TRACE(trainer);
        // Two runs with the same arguments go to different files and must match byte for byte. -T1
        // is part of the claim: nothing is asserted here about runs with more threads.
        ASSERT_EQ(vexa(dir, concat({"-q", "-T1", trainer, "--maxdict=8192", "-o", "a"}, recs)).status, 0);
        ASSERT_EQ(vexa(dir, concat({"-q", "-T1", trainer, "--maxdict=8192", "-o", "b"}, recs)).status, 0);
        EXPECT_EQ(readFile(dir / "a"), readFile(dir / "b"));
    }
}

TEST(TrainTool, MessagesAndExitCodes) {
    Dir dir;
    std::vector<std::string> const recs = writeRecords(dir, "recs", 400, 4);
    // Four and five samples sit on either side of the minimum: four end with code 14, five are
    // trained on with a warning.
    std::vector<std::string> const four(recs.begin(), recs.begin() + 4);
    std::vector<std::string> const five(recs.begin(), recs.begin() + 5);
    dir.mkdir("large");
    std::vector<std::string> large;
    for (int i = 0; i < 5; i++) {
        large.push_back("large/" + std::to_string(i));
        std::string content;
        for (const std::string& r : vexatest::jsonRecords(1400, 10 + i)) content += r;
        // Cuts the joined records to exactly 307200 bytes, well above the 131072 bytes per sample
        // that the tool's warning says it loads.
        content.resize(300 * 1024);
        writeFile(dir / large.back(), content);
    }
    dir.mkdir("tiny");
    std::vector<std::string> tiny;
    for (int i = 0; i < 8; i++) {
        tiny.push_back("tiny/" + std::to_string(i));
        // Eight files of one byte each, 8 bytes in total.
        writeFile(dir / tiny.back(), std::string(1, (char)('a' + i)));
    }
    dir.mkdir("blocks");
    std::vector<std::string> blocks = {"blocks/a", "blocks/b"};
    // Two files of 2500 bytes. As whole files they are two samples, too few; cut into blocks of
    // 1000 they give 1000, 1000 and 500 each, so 6 samples. The 5000 bytes are reported as 4 KB,
    // since 5000 / 1024 is rounded down.
    for (const std::string& b : blocks) writeFile(dir / b, std::string(2500, 'x'));

    std::string const failed = "dictionary training failed : ";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;       // the whole of standard error, or
        std::string errHas;    // a part of it
    } const cases[] = {
        {"four samples", concat({"--train", "-o", "d1"}, four), 14, kTooFewSamples, ""},
        {"no samples at all", {"--train", "-o", "d2"}, 14, kTooFewSamples, ""},
        {"five samples", concat({"-q", "--train-fastcover=k=100,d=8", "--maxdict=1024", "-o", "d3"}, five), 0, "",
         "WARNING: The maximum dictionary size 1024 is too large compared to the source size "},
        {"unwritable output", concat({"-q", "--train", "--maxdict=4096", "-o", "none/d"}, recs), 3,
         "Error 3 : cannot open none/d \n", ""},
        {"manual memory limit", concat({"--train", "--maxdict=4096", "-M2MB", "-o", "d4"}, recs), 0, "",
         "!  Warning : setting manual memory limit for dictionary training data at 2 MB \n"},
        {"memory limit below the first sample", concat({"-q", "--train", "-M100", "-o", "d5"}, recs), 1,
         "Training samples set too large (0 MB); training on 0 MB only...\n"
         "FASTCOVER must have at least one input file\n" + failed + "Src size is incorrect \n",
         ""},
        {"very large samples", concat({"--train-fastcover=k=200,d=8", "--maxdict=4096", "-o", "d6"}, large), 0, "",
         "!  Warning : some sample(s) are very large \n"
         "!  Note that dictionary is only useful for small samples. \n"
         "!  As a consequence, only the first 131072 bytes of each sample are loaded \n"},
        {"training share shorter than one dmer", concat({"-q", "--train", "-o", "d7"}, tiny), 1, "",
         failed + "Src size is incorrect \n"},
        {"f beyond 31", concat({"-q", "--train-fastcover=f=64", "-o", "d8"}, recs), 1,
         "Incorrect f\n" + failed + "Parameter is out of bound \n", ""},
        {"searched d with k at the top of its range", concat({"-q", "--train-fastcover=k=4294967295", "--maxdict=4096", "-o", "d13"},
                                                             recs),
         1, failed + "Error (generic) \n", ""},
        {"whole files: two samples", concat({"--train", "-o", "d9"}, blocks), 14, kTooFewSamples, ""},
        {"cut into blocks of 1000 bytes", concat({"-vv", "--train-fastcover=k=100,d=8", "--maxdict=1024",
                                                  "--block-size=1000", "-o", "d10"},
                                                 blocks),
         0, "", "Loaded 4 KB total training data, 6 nb samples \n"},
        {"fixed cover", concat({"--train-cover=k=300,d=8", "--maxdict=4096", "-o", "d11"}, recs), 0, "",
         "Constructed dictionary of size "},
        {"chosen parameters before saving",
         concat({"--train-cover=d=8,steps=2,split=80", "--maxdict=4096", "-o", "d12"}, recs), 0, "",
         "\nsteps=2\nsplit=80\nSave dictionary of size "},
        {"legacy: fewer than 512 sample bytes", concat({"-q", "--train-legacy", "-o", "d14"}, tiny), 0, "", ""},
        {"legacy: selectivity beyond 31 still proposes one",
         concat({"--train-legacy=s=40", "--maxdict=256", "-o", "d15"}, recs), 0, "",
         "!  note : calculated dictionary significantly larger than requested ("},
        {"legacy: repeated bytes", concat({"-q", "--train-legacy", "--block-size=1000", "-o", "d16"}, blocks), 1,
         failed + "Cannot create Dictionary from provided samples \n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vexatest::ToolResult const t = vexa(dir, c.args);
        EXPECT_EQ(t.status, c.status) << t.err;
        // An empty errHas selects the exact comparison. A case that leaves both strings empty
        // therefore requires a silent standard error, as the legacy run on tiny samples does.
        if (c.errHas.empty()) {
            EXPECT_EQ(t.err, c.err);
        } else {
            EXPECT_NE(t.err.find(c.errHas), std::string::npos) << t.err;
        }
        // Nothing may reach standard output, not even in the -vv case: messages belong on standard
        // error.
        EXPECT_EQ(t.out, "");
    }
    // A run that ends with an error must not leave a dictionary behind, not even an empty one.
    for (const char* name : {"d1", "d2", "d5", "d7", "d8", "d9", "d13", "d16"})
        EXPECT_FALSE(exists(dir / name)) << name;
    // d14 belongs here although it is empty: that run reports success, so the file has to exist.
    for (const char* name : {"d3", "d4", "d6", "d10", "d11", "d12", "d14", "d15"})
        EXPECT_TRUE(exists(dir / name)) << name;
    // Too little to train on: the legacy trainer writes an empty dictionary.
    EXPECT_EQ(readFile(dir / "d14"), "");
    // 400 samples: the proposed selectivity is the largest that leaves more
    // than 4 of them.
    vexatest::ToolResult const proposal =
        vexa(dir, concat({"--train-legacy=s=40", "--maxdict=256", "-o", "d17"}, recs));
    // Selectivity s is checked against 400 / 2^s: 400 / 64 is 6, which is above 4, while 400 / 128
    // is 3, so 6 is proposed in place of 40.
    EXPECT_NE(proposal.err.find("!  consider increasing dictionary size, or produce denser dictionary (-s6) \n"),
              std::string::npos)
        << proposal.err;
}

}  // namespace
