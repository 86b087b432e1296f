// Decompressing one source with the file driver: frames made by the library
// and by hand, concatenated and skippable frames, truncated and corrupted
// input, other formats refused by name, pass-through to standard output,
// test mode, the window-size advice, sparse output and the removal of the
// partial output a failed source leaves.  Each operation runs in a child
// process (its own display settings, streams and exit code).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/fileio_decompress.h"
#include "cli/fileio_open.h"
#include "cli/fileio_prefs.h"
#include "support/frame_writer.h"
#include "vexa.h"

namespace {

using vexatest::Bytes;

// A file that can't be opened reads as an empty string, so a test that expects empty output has to
// check separately that the file exists.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write((const char*)data.data(), (std::streamsize)data.size());
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Any failure of stat counts as absent. Links are followed, so a dangling one doesn't exist by
// this test.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A directory that lives as long as the object and is deleted with its content. It must not be
// copied: the copy's destructor would remove the directory under the original.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/vexa_fdec_XXXXXX";
        const char* p = mkdtemp(tmpl);
        // On failure the path stays empty, which is the sign the users can test for, and the
        // destructor then runs no command.
        if (p) path = p;
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// One frame made by the library's streaming compressor.
Bytes compressFrame(const Bytes& content, int level, bool checksum = true) {
    VEXA_CCtx* cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
    EXPECT_NE(cctx, nullptr);
    EXPECT_FALSE(VEXA_isError(VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, level)));
    EXPECT_FALSE(VEXA_isError(VEXA_CCtx_setParameter(cctx, VEXA_c_checksumFlag, checksum ? 1 : 0)));
    Bytes out(VEXA_maxCompressedSize(content.size()) + 64);
    VEXA_InBuff in = {content.data(), content.size(), 0};
    VEXA_OutBuff o = {out.data(), out.size(), 0};
    for (;;) {
        // Asks to end the frame again and again until 0 says that nothing is left to flush. Input
        // position and output position are kept in the two buffers, so a repeated call goes on
        // where the last one stopped.
        size_t const r = VEXA_compressStream2(cctx, &o, &in, VEXA_directive_end);
        EXPECT_FALSE(VEXA_isError(r)) << VEXA_errorMessage(r);
        if (VEXA_isError(r) || r == 0) break;
        // Growing may move the vector's storage, so pointer and size are both refreshed. o.pos
        // stays valid, as resize keeps the bytes already produced.
        if (o.pos == o.size) out.resize(out.size() * 2), o.dst = out.data(), o.size = out.size();
    }
    // Cuts the buffer to the bytes really written; the space was sized for the worst case.
    out.resize(o.pos);
    VEXA_freeCCtx(cctx);
    return out;
}

// Text-like content that compresses into several blocks.
Bytes textContent(size_t n, uint32_t seed) {
    // A pool of letter offsets from which the words are cut. Words recur because their start
    // positions do, and that is what gives the compressor matches.
    Bytes words = vexatest::randomBytes(4096, seed, 26);
    Bytes out;
    out.reserve(n);
    for (size_t i = 0; out.size() < n; i++) {
        // Starts run from 0 to 4079 (i = 1 gives 7919 % 4080 = 3839). A word has 3 to 11 letters,
        // so the last index read is at most 4089, inside the 4096 offsets.
        size_t const start = (i * 7919) % (words.size() - 16);
        // The length is tested for each letter as well, so the result has exactly n bytes even if
        // that cuts the last word short.
        for (size_t k = 0; k < 3 + i % 9 && out.size() < n; k++) out.push_back((uint8_t)('a' + words[start + k]));
        if (out.size() < n) out.push_back(' ');
    }
    return out;
}

// A frame of raw blocks with the given header fields.
Bytes rawFrame(const vexatest::FrameHeaderLayout& layout, const Bytes& content) {
    vexatest::FrameBuilder b(layout);
    b.raw(content, true);
    return b.finish();
}

// The form in which decoding errors show a source. A name of 20 characters or fewer comes back
// whole; of 26 characters the first 6 are dropped.
std::string last20(const std::string& name) { return name.size() > 20 ? name.substr(name.size() - 20) : name; }

// What the result line of a source looks like, with the progress eraser before it.
std::string resultLine(const std::string& src, unsigned long long size) {
    // "%79s" with an empty string yields the 79 blanks of the eraser. The name is padded to 20
    // columns but not cut, so a full path appears whole here, unlike in the decoding errors.
    char buf[4096];
    snprintf(buf, sizeof buf, "\r%79s\r\r%-20s: %llu bytes \n", "", src.c_str(), size);
    return buf;
}

// Describes one run of the driver in a child process. The defaults stand for a plain run at level
// 2 without progress; a test fills in only what it is about.
struct DecodeRun {
    std::string src;
    std::string dst;
    int level = 2;
    FIO_ProgressSetting progress = FIO_ps_never;
    // Called in the child after the harness has set its own defaults and before the resources are
    // made, so it can override the memory limit too.
    std::function<void(FIO_Prefs*, FIO_Ctx*)> setup;
    bool sharedOutput = false;     // the run opened dst for every source
    std::string stdinPath;         // standard input of the child ("" = /dev/null)
    std::string workDir;
    long fileSizeLimit = -1;       // RLIMIT_FSIZE of the child, bytes
    std::string stdoutPath;        // where standard output goes ("" = a file of the harness)
};

// A status of -1 means that the run never took place: no directory, no child, or no answer from
// it.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Forks a child, points its standard streams at files, runs the driver on one source and returns
// the exit status with the text of both outputs. A fatal error in the driver ends the child with
// its own code, which arrives here as the status.
Outcome decompress(const DecodeRun& run) {
    Outcome r;
    // Holds the captured streams apart from the test's own directory, so they can't be mistaken
    // for outputs. It is gone when this function returns.
    TempDir io;
    if (io.path.empty()) return r;
    std::string const outPath = run.stdoutPath.empty() ? io / "stdout" : run.stdoutPath;
    std::string const errPath = io / "stderr";
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t const pid = fork();
    if (pid == 0) {
        int const in = open(run.stdinPath.empty() ? "/dev/null" : run.stdinPath.c_str(), O_RDONLY);
        int const out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int const err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // 99 and 98 report trouble in the harness itself, so that it isn't read as the driver's 0
        // or 1.
        if (in < 0 || out < 0 || err < 0) _exit(99);
        // Done after the opens above, so a relative stdinPath or stdoutPath is resolved in the
        // parent's directory, while src and dst are resolved in workDir.
        if (!run.workDir.empty() && chdir(run.workDir.c_str()) != 0) _exit(99);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        FIO_Prefs* prefs = FIO_createPrefs();
        FIO_Ctx* ctx = FIO_createCtx();
        // 134217728 is 2^27, or 128 MiB. The window tests count on this limit and quote it in
        // their expected messages.
        FIO_setMemLimit(prefs, 134217728u);
        if (run.dst == STDOUT_MARK) FIO_setHasStdoutOutput(ctx, 1);
        // Comes before the resources are built from the preferences, so that a changed limit or
        // flag is in place by then.
        if (run.setup) run.setup(prefs, ctx);
        FIO_DResources ress = FIO_createDResources(prefs, nullptr);
        // Set in the child, so the display level of the test program itself doesn't change.
        FIO_setDisplayLevel(run.level);
        FIO_setProgressSetting(run.progress);
        if (run.sharedOutput) {
            // A dstFile open before the call makes the output shared: the driver writes to it but
            // leaves closing it to the run.
            ress.dstFile = fopen(run.dst.c_str(), "wb");
            if (!ress.dstFile) _exit(98);
        }
        // Applied only after the setup is complete. The limit holds for the captured stderr file
        // as well, which stays far smaller than the values used here.
        if (run.fileSizeLimit >= 0) {
            // The signal would otherwise kill the child at the limit. Ignored, it lets the write
            // fail with an error that the driver can report.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {(rlim_t)run.fileSizeLimit, (rlim_t)run.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        int const status = FIO_decompressFilename_srcFile(ctx, prefs, ress, run.dst.c_str(), run.src.c_str());
        if (run.sharedOutput) fclose(ress.dstFile);
        FIO_freeDResources(ress);
        FIO_freeCtx(ctx);
        FIO_freePrefs(prefs);
        fflush(stdout);
        fflush(stderr);
        // Leaves without exit handlers and without destructors, so the child's copies of the
        // TempDir objects don't delete directories the parent still uses. For the same reason the
        // streams are flushed by hand above.
        _exit(status);
    }
    int wstatus = 0;
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) return r;
    // A death by signal maps to 128 plus its number, for example 139 for signal 11, which no test
    // expects.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
}

// ---------------------------------------------------------------------------
// Frames

TEST(DecompressFile, ConcatenatedAndSkippableFramesIntoOneOutput) {
    TempDir t;
    // Several blocks per frame, each level of the fast strategies, a
    // skippable frame larger than the input buffer (consumed in pieces) and
    // an empty one, a frame of raw blocks without checksum.
    Bytes const c1 = textContent(300000, 1), c2 = textContent(5000, 2), c3 = vexatest::randomBytes(150000, 3);
    Bytes const c4 = vexatest::toBytes("tail");
    // The skippable frames sit between the data frames on purpose: the driver has to step over
    // them and still find the next frame at the right byte.
    Bytes const src = vexatest::concat({compressFrame(c1, 1), vexatest::skippableFrame(vexatest::randomBytes(200000, 9), 5),
                                        compressFrame(c2, 2), vexatest::skippableFrame({}, 15),
                                        compressFrame(c3, 3, false), rawFrame({}, c4)});
    writeFile(t / "in.vxa", src);
    DecodeRun run;
    run.src = t / "in.vxa";
    run.dst = t / "out";
    Outcome const r = decompress(run);
    Bytes const expected = vexatest::concat({c1, c2, c3, c4});
    EXPECT_EQ(r.status, 0) << r.err;
    // One result line covers the whole source, with the sizes of its four data frames added up:
    // 300000 + 5000 + 150000 + 4 = 455004 bytes.
    EXPECT_EQ(r.err, resultLine(run.src, expected.size()));
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print both strings, hundreds of
    // thousands of bytes, into the log.
    EXPECT_TRUE(readFile(run.dst) == str(expected));
}

TEST(DecompressFile, SkippableFrameAloneGivesEmptyOutput) {
    TempDir t;
    writeFile(t / "in.vxa", vexatest::skippableFrame(vexatest::toBytes("metadata")));
    DecodeRun run;
    run.src = t / "in.vxa";
    run.dst = t / "out";
    Outcome const r = decompress(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, resultLine(run.src, 0));
    // Needed next to the content check below, since a missing file also reads as "".
    EXPECT_TRUE(exists(run.dst));
    EXPECT_EQ(readFile(run.dst), "");
}

// Every way a Vexaform source can fail after its output was opened: the
// message names the source (error lines by its last 20 characters), the
// status is 1 and the partial output is removed.
TEST(DecompressFile, BrokenSourcesFailAndLoseTheirOutput) {
    Bytes const content = textContent(200000, 4);
    Bytes const good = compressFrame(content, 1);
    // Five bytes off the end take the 4-byte checksum and the last byte before it, so the frame
    // breaks off inside its block data.
    Bytes truncated(good.begin(), good.end() - 5);
    Bytes badChecksum = good;
    // The last byte belongs to the checksum, so the content still decodes and only the final
    // comparison fails.
    badChecksum.back() ^= 0x40;
    Bytes magicOnly;
    vexatest::putLE(magicOnly, VEXA_MAGIC_FRAME, 4);
    // A well-formed header followed by a block of the reserved type: the failure comes from the
    // block, after the header has been accepted.
    Bytes reservedBlock = vexatest::frameHeader({}, 0);
    vexatest::append(reservedBlock, vexatest::blockHeader(true, vexatest::kReservedBlock, 0));
    // Two bytes are too few for a 4-byte magic and give "unknown header", whereas the eight bytes
    // below can be judged and give "unsupported format".
    Bytes const strayBytes = vexatest::concat({good, vexatest::toBytes("xy")});
    Bytes const strayFrame = vexatest::concat({good, vexatest::toBytes("garbage!")});

    const std::string name = "a_name_of_25_characters.vxa";  // display name: its last 20 characters
    // Here that is "of_25_characters.vxa": the name has 27 characters, so the first 7 are lost.
    const std::string disp = last20(name);
    struct Case {
        const char* what;
        Bytes src;
        std::string err;  // exact, the name standing for the full source path
    };
    const Case cases[] = {
        {"truncated", truncated, disp + " : Read error (39) : premature end \n"},
        {"magic only", magicOnly, disp + " : Read error (39) : premature end \n"},
        {"checksum", badChecksum,
         disp + " : Decoding error (36) : " + VEXA_errorMessage((size_t)-VEXA_error_checksumWrong) + " \n"},
        {"reserved block", reservedBlock,
         disp + " : Decoding error (36) : " + VEXA_errorMessage((size_t)-VEXA_error_corruptionDetected) + " \n"},
        {"two stray bytes", strayBytes, "vexa: SRC: unknown header \n"},
        {"foreign data after a frame", strayFrame, "vexa: SRC: unsupported format \n"},
    };
    for (const Case& c : cases) {
        TempDir t;
        writeFile(t / name, c.src);
        DecodeRun run;
        // Running inside the directory lets the source be given by its bare name, which then
        // stands alone in the messages.
        run.workDir = t.path;
        run.src = name;
        run.dst = "out";
        Outcome const r = decompress(run);
        std::string expected = c.err;
        // Only the two messages about stray data hold the placeholder. The others start with the
        // shortened name and pass through unchanged.
        if (size_t p = expected.find("SRC"); p != std::string::npos) expected.replace(p, 3, name);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, expected) << c.what;
        // This covers the stray-data cases too, in which a complete frame had already been decoded
        // into the output.
        EXPECT_FALSE(exists(t / "out")) << c.what;
        EXPECT_TRUE(exists(t / name)) << c.what;
    }
}

TEST(DecompressFile, NoCheckAcceptsAWrongChecksum) {
    TempDir t;
    Bytes const content = textContent(10000, 5);
    Bytes src = compressFrame(content, 2);
    // Damages one bit of the stored checksum and leaves the content alone, so the decoded data can
    // still be compared in full.
    src.back() ^= 1;
    writeFile(t / "in.vxa", src);
    DecodeRun run;
    run.src = t / "in.vxa";
    run.dst = t / "out";
    run.setup = [](FIO_Prefs* p, FIO_Ctx*) { FIO_setChecksumFlag(p, 0); };
    Outcome const r = decompress(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(readFile(run.dst) == str(content));
}

// A shared output belongs to the run: a failing source leaves it, with what
// the source's good frames wrote, in place.
TEST(DecompressFile, SharedOutputIsNotRemovedOnFailure) {
    TempDir t;
    Bytes const content = vexatest::toBytes("first frame is fine\n");
    // The failure comes from the two bytes after the frame, when the frame's content has already
    // gone to the output.
    writeFile(t / "in.vxa", vexatest::concat({compressFrame(content, 1), vexatest::toBytes("zz")}));
    DecodeRun run;
    run.src = t / "in.vxa";
    run.dst = t / "shared";
    run.sharedOutput = true;
    Outcome const r = decompress(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vexa: " + run.src + ": unknown header \n");
    // The run has closed the file by now, so the content of the good frame is there in full.
    EXPECT_EQ(readFile(run.dst), str(content));
}

TEST(DecompressFile, DirectoryAndMissingSources) {
    TempDir t;
    DecodeRun run;
    run.src = t.path;
    run.dst = t / "out";
    Outcome r = decompress(run);
    EXPECT_EQ(r.status, 1);
    // The complete text: refusing a directory prints no eraser and no result line.
    EXPECT_EQ(r.err, "vexa: " + t.path + " is a directory -- ignored \n");
    run.src = t / "missing.vxa";
    r = decompress(run);
    // Only status and missing output are checked for an absent source; its message is left open
    // here.
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists(run.dst));
}

// ---------------------------------------------------------------------------
// Sources that are not Vexaform: refused by name before any output exists
// (an existing output is neither replaced nor asked about).

struct ForeignCase {
    // One source that isn't a Vexaform frame, with the refusal expected for it. The table is
    // shared by the test of refusals and the test of pass-through, which tells known formats from
    // unknown ones by the message.
    const char* what;
    Bytes bytes;
    const char* message;  // %s: the source name
};

std::vector<ForeignCase> foreignCases() {
    return {
        {"gzip", {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03},
         "vexa: %s: gzip file cannot be uncompressed (vexa compiled without HAVE_ZLIB) -- ignored \n"},
        {"xz", {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00, 0x04},
         "vexa: %s: xz/lzma file cannot be uncompressed (vexa compiled without HAVE_LZMA) -- ignored \n"},
        {"lzma", {0x5D, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF},
         "vexa: %s: xz/lzma file cannot be uncompressed (vexa compiled without HAVE_LZMA) -- ignored \n"},
        {"lz4", {0x04, 0x22, 0x4D, 0x18, 0x64, 0x40, 0xA7},
         "vexa: %s: lz4 file cannot be uncompressed (vexa compiled without HAVE_LZ4) -- ignored \n"},
        // The legacy lz4 magic and a frame magic one off are not known formats.
        {"lz4 legacy", {0x02, 0x21, 0x4C, 0x18, 0x00, 0x00}, "vexa: %s: unsupported format \n"},
        {"near frame magic", {0x29, 0xB5, 0x2F, 0xFD, 0x00, 0x00}, "vexa: %s: unsupported format \n"},
        {"text", vexatest::toBytes("plain text, not compressed\n"), "vexa: %s: unsupported format \n"},
    };
}

TEST(DecompressFile, ForeignFormatsRefusedByName) {
    for (const ForeignCase& c : foreignCases()) {
        for (bool force : {false, true}) {  // -f alone does not make a file output a pass-through
            TempDir t;
            writeFile(t / "in", c.bytes);
            writeFile(t / "out", vexatest::toBytes("keep me"));
            DecodeRun run;
            run.src = t / "in";
            run.dst = t / "out";
            run.setup = [force](FIO_Prefs* p, FIO_Ctx*) { FIO_setOverwrite(p, force); };
            Outcome const r = decompress(run);
            // The message is used as a format string and must hold exactly one %s, for the source
            // name.
            char expected[512];
            snprintf(expected, sizeof expected, c.message, run.src.c_str());
            EXPECT_EQ(r.status, 1) << c.what;
            // The whole output is compared, so a question about the existing file would show up
            // here.
            EXPECT_EQ(r.err, expected) << c.what;
            EXPECT_EQ(readFile(t / "out"), "keep me") << c.what;
        }
    }
}

TEST(DecompressFile, EmptyAndShortSourcesFailBeforeAnyOutput) {
    struct Case {
        Bytes bytes;
        const char* message;
    };
    // Nothing at all is reported as an unexpected end, while 1 or 3 bytes, short of a 4-byte
    // magic, are an unknown header.
    const Case cases[] = {
        {{}, "vexa: %s: unexpected end of file \n"},
        {{0x28}, "vexa: %s: unknown header \n"},
        {{0x28, 0xB5, 0x2F}, "vexa: %s: unknown header \n"},
    };
    for (const Case& c : cases) {
        TempDir t;
        writeFile(t / "in.vxa", c.bytes);
        DecodeRun run;
        run.src = t / "in.vxa";
        run.dst = t / "out";
        Outcome r = decompress(run);
        char expected[512];
        snprintf(expected, sizeof expected, c.message, run.src.c_str());
        EXPECT_EQ(r.status, 1) << c.bytes.size();
        EXPECT_EQ(r.err, expected) << c.bytes.size();
        EXPECT_FALSE(exists(run.dst)) << c.bytes.size();
        // An existing output is neither asked about nor touched.
        writeFile(run.dst, vexatest::toBytes("keep me"));
        // The same source runs a second time, now with a file in the output's place. The same
        // message proves that the source is judged before the output is considered.
        r = decompress(run);
        EXPECT_EQ(r.err, expected) << c.bytes.size();
        EXPECT_EQ(readFile(run.dst), "keep me") << c.bytes.size();
    }
}

// With -f and standard output, what is neither Vexaform nor a format known
// by name passes through unchanged to the end of the source, after the
// frames before it were decoded.  Known formats are still refused.
TEST(DecompressFile, PassThroughToStandardOutput) {
    TempDir t;
    Bytes big = vexatest::randomBytes(200000, 7);
    // None of the signatures in foreignCases starts with 'x', so the random bytes can't be taken
    // for one of those formats by chance.
    big[0] = 'x';
    // A run of 70000 zeros in the middle: pass-through must reproduce it at full length, whatever
    // is done about zeros elsewhere.
    std::fill(big.begin() + 70000, big.begin() + 140000, 0);  // zeros are copied too
    Bytes const frameContent = textContent(70000, 8);
    struct Case {
        const char* what;
        Bytes src;
        Bytes out;
        std::string err;
    };
    std::vector<Case> cases;
    for (const ForeignCase& c : foreignCases()) {
        // Only the unknown formats carry "unsupported format" in their message. Those are expected
        // to pass through, while gzip, xz, lzma and lz4 keep their refusal and yield no output.
        bool const known = !strstr(c.message, "unsupported format");
        // Stays empty for the unknown formats. An empty message also stands for success in the
        // status check below, so each case needs only the one field.
        char err[512] = "";
        if (known) snprintf(err, sizeof err, c.message, (t / "in").c_str());
        cases.push_back({c.what, c.bytes, known ? Bytes{} : c.bytes, err});
    }
    cases.push_back({"large", big, big, ""});
    // Without -f, text after a frame is an error (see BrokenSourcesFailAndLoseTheirOutput). Here
    // the frame is decoded and the rest follows it unchanged.
    cases.push_back({"frame then text", vexatest::concat({compressFrame(frameContent, 1), vexatest::toBytes("rest\n")}),
                     vexatest::concat({frameContent, vexatest::toBytes("rest\n")}), ""});
    for (const Case& c : cases) {
        writeFile(t / "in", c.src);
        DecodeRun run;
        run.src = t / "in";
        run.dst = STDOUT_MARK;
        run.setup = [](FIO_Prefs* p, FIO_Ctx*) { FIO_setOverwrite(p, 1); };
        Outcome const r = decompress(run);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what << r.err;
        EXPECT_EQ(r.err, c.err) << c.what;  // and no result line for a pass-through
        EXPECT_TRUE(r.out == str(c.out)) << c.what;
    }
}

TEST(DecompressFile, PassThroughFromStandardInput) {
    TempDir t;
    writeFile(t / "stdin", vexatest::toBytes("from a pipe\n"));
    DecodeRun run;
    run.src = STDIN_MARK;
    run.dst = STDOUT_MARK;
    run.stdinPath = t / "stdin";
    run.setup = [](FIO_Prefs* p, FIO_Ctx* c) {
        FIO_setOverwrite(p, 1);
        // The harness marks only standard output by itself, so a test that reads standard input
        // has to set this.
        FIO_setHasStdinInput(c, 1);
    };
    Outcome const r = decompress(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "from a pipe\n");
}

// ---------------------------------------------------------------------------
// Test mode: frames are decoded and verified, nothing is opened or written.

TEST(DecompressFile, TestModeWritesNothing) {
    Bytes const content = textContent(150000, 10);
    Bytes const good = compressFrame(content, 3);
    Bytes bad = good;
    // A wrong checksum has to fail although nothing is written, which shows that test mode really
    // verifies the frame.
    bad.back() ^= 2;
    struct Case {
        const char* what;
        Bytes src;
        const char* dst;
        bool force;
        int status;
    };
    const Case cases[] = {
        {"good frame", good, NUL_MARK, false, 0},
        {"bad checksum", bad, NUL_MARK, false, 1},
        // A foreign source passed through in test mode is read to its end and writes nothing.
        {"foreign to stdout", vexatest::toBytes("not compressed at all"), STDOUT_MARK, true, 0},
    };
    for (const Case& c : cases) {
        TempDir t;
        writeFile(t / "in.vxa", c.src);
        DecodeRun run;
        run.workDir = t.path;
        run.src = "in.vxa";
        run.dst = c.dst;
        // A local copy, so that the lambda can capture the plain value; a member such as c.force
        // can't be named in a capture list.
        bool const force = c.force;
        run.setup = [force](FIO_Prefs* p, FIO_Ctx*) {
            FIO_setTestMode(p, 1);
            FIO_setOverwrite(p, force);
        };
        Outcome const r = decompress(run);
        EXPECT_EQ(r.status, c.status) << c.what << r.err;
        // The third case is sent to standard output with -f, so without test mode its text would
        // appear here.
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_FALSE(exists(t / NUL_MARK)) << c.what;
        // Comparing with a std::string compares characters; two const char pointers would be
        // compared by address.
        if (c.status == 0 && c.dst == std::string(NUL_MARK)) {
            EXPECT_EQ(r.err, resultLine("in.vxa", content.size())) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------
// Window larger than the memory limit: the library's error, then advice.

TEST(DecompressFile, WindowTooLargeAdvice) {
    vexatest::FrameHeaderLayout w256;
    // 2^28 = 268435456 bytes, twice the limit set by the harness.
    w256.windowLog = 28;  // 256 MiB, no content size: only the streaming path can take it
    vexatest::FrameHeaderLayout w256plus = w256;
    // The mantissa adds eighths of the base: 256 + 32 = 288 MiB = 301989888 bytes. The next power
    // of two is 2^29, hence --long=29, while --memory can name the 288 MB themselves.
    w256plus.windowMantissa = 1;  // 288 MiB: not a power of two, rounded up
    vexatest::FrameHeaderLayout huge;  // single segment: the window is the content size
    huge.singleSegment = true;
    huge.fcsBytes = 8;
    // One byte more than 2^31, the largest window that VEXA_WINDOWLOG_MAX=31 allows. So no option
    // can help, and the advice says so instead of naming one.
    huge.contentSize = (1ull << 31) + 1;
    vexatest::FrameHeaderLayout beyond;  // a window log of 32 cannot be parsed
    beyond.windowDescriptor = 176;

    // The library returns errors as the negated code in a size_t, so the same form is built here
    // to look up the text.
    std::string const tooLarge = VEXA_errorMessage((size_t)-VEXA_error_windowTooLarge);
    struct Case {
        const char* what;
        vexatest::FrameHeaderLayout layout;
        std::vector<std::string> advice;
    };
    const Case cases[] = {
        {"256 MiB", w256,
         {" : Window size larger than maximum : 268435456 > 134217728 \n", " : Use --long=28 or --memory=256MB \n"}},
        {"288 MiB", w256plus,
         {" : Window size larger than maximum : 301989888 > 134217728 \n", " : Use --long=29 or --memory=288MB \n"}},
        {"2 GiB + 1", huge,
         {" : Window size larger than maximum : 2147483649 > 134217728 \n",
          " : Window log larger than VEXA_WINDOWLOG_MAX=31; not supported \n"}},
        {"window log 32", beyond, {" : Window log larger than VEXA_WINDOWLOG_MAX=31; not supported \n"}},
    };
    for (const Case& c : cases) {
        TempDir t;
        // Only the single-segment layout states a content size, and it is passed on as it is. The
        // three bytes that follow don't match it, but the window is refused from the header,
        // before any content counts.
        Bytes frame = vexatest::frameHeader(c.layout, c.layout.contentSize.value_or(3));
        vexatest::append(frame, vexatest::blockHeader(true, vexatest::kRawBlock, 3));
        vexatest::append(frame, vexatest::toBytes("abc"));
        writeFile(t / "big.vxa", frame);
        DecodeRun run;
        run.workDir = t.path;
        run.src = "big.vxa";
        run.dst = "out";
        Outcome const r = decompress(run);
        std::string expected = "big.vxa : Decoding error (36) : " + tooLarge + " \n";
        // The name has only 7 characters and so appears uncut in front of the error and of each
        // line of advice.
        for (const std::string& line : c.advice) expected += "big.vxa" + line;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, expected) << c.what;
        EXPECT_FALSE(exists(t / "out")) << c.what;
    }
}

TEST(DecompressFile, LargerMemoryLimitTakesTheWindow) {
    TempDir t;
    vexatest::FrameHeaderLayout w256;
    w256.windowLog = 28;
    writeFile(t / "big.vxa", rawFrame(w256, vexatest::toBytes("abc")));
    DecodeRun run;
    run.src = t / "big.vxa";
    run.dst = t / "out";
    // 2^28 is exactly the window of this frame, so the test also pins the boundary: a window equal
    // to the limit is accepted.
    run.setup = [](FIO_Prefs* p, FIO_Ctx*) { FIO_setMemLimit(p, 1u << 28); };
    Outcome const r = decompress(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(run.dst), "abc");
}

// ---------------------------------------------------------------------------
// Progress and result lines

TEST(DecompressFile, ProgressAndResultLines) {
    TempDir t;
    Bytes const content = vexatest::toBytes("short content");
    const std::string longName = "twenty_five_characters.vxa";  // 26: shown as its last 20
    const std::string shortName = "s.vxa";
    writeFile(t / longName, compressFrame(content, 1));
    writeFile(t / shortName, compressFrame(content, 1));
    struct Case {
        const char* what;
        std::string src;
        int nbFiles;
        int level;
        FIO_ProgressSetting progress;
        std::string firstLine;  // "" = no progress line
        bool resultLine;
    };
    const std::string d20 = last20(longName);
    // The single source shows its last 20 characters. Among several there is less room: "..." and
    // the last 15, which substr(5) cuts from the 20. A short name isn't padded.
    const Case cases[] = {
        {"one source", longName, 1, 4, FIO_ps_auto, "\r" + d20 + " : 0 B...     ", true},
        {"several, long name", longName, 3, 4, FIO_ps_auto,
         "\rDecompress:  2/ 3 files. Current: ..." + d20.substr(5) + " : 0 B...    ", true},
        {"several, short name", shortName, 3, 4, FIO_ps_auto,
         "\rDecompress:  2/ 3 files. Current: s.vxa : 0 B...    ", true},
        // Several sources at level 2: the run prints the summary, not this line.
        {"several at level 2", shortName, 3, 2, FIO_ps_never, "", false},
        {"--progress at level 1", shortName, 3, 1, FIO_ps_always,
         "\rDecompress:  2/ 3 files. Current: s.vxa : 0 B...    ", true},
        {"level 1", shortName, 1, 1, FIO_ps_never, "", false},
    };
    for (const Case& c : cases) {
        DecodeRun run;
        run.workDir = t.path;
        run.src = c.src;
        run.dst = "out";
        run.level = c.level;
        run.progress = c.progress;
        int const nbFiles = c.nbFiles;
        run.setup = [nbFiles](FIO_Prefs* p, FIO_Ctx* ctx) {
            // The cases write to the same "out", so from the second on the file already exists.
            FIO_setOverwrite(p, 1);
            FIO_setNbFilesTotal(ctx, nbFiles);
            // The index counts from 0, so 1 is shown as " 2/ 3".
            ctx->currFileIdx = 1;
        };
        Outcome const r = decompress(run);
        EXPECT_EQ(r.status, 0) << c.what << r.err;
        char tail[256];
        snprintf(tail, sizeof tail, "\r%-20s: %llu bytes \n", c.src.c_str(), (unsigned long long)content.size());
        // Erasing starts at level 2. The case with --progress at level 1 therefore has a result
        // line that follows the progress text directly.
        std::string const eraser = c.level >= 2 ? "\r" + std::string(79, ' ') + "\r" : "";
        if (c.firstLine.empty()) {
            // Without progress the text is known in full: the eraser, then the result line if
            // there is one. At level 1 without --progress that leaves an empty string.
            EXPECT_EQ(r.err, eraser + (c.resultLine ? tail : "")) << c.what;
        } else {
            // With progress only the first line and the end are fixed. How many updates come
            // between them depends on time, so the middle isn't compared.
            EXPECT_EQ(r.err.rfind(c.firstLine, 0), 0u) << c.what << ": " << r.err;
            std::string const end = eraser + tail;
            ASSERT_GE(r.err.size(), end.size()) << c.what;
            EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << c.what;
        }
        EXPECT_EQ(readFile(t / "out"), str(content)) << c.what;
    }
}

// ---------------------------------------------------------------------------
// --rm

TEST(DecompressFile, RemoveSourceOnlyAfterSuccess) {
    TempDir t;
    Bytes const content = vexatest::toBytes("removable");
    writeFile(t / "good.vxa", compressFrame(content, 1));
    // The frame decodes and the single byte after it fails the source. The decoded output is
    // removed and the source has to stay, or the data would be lost altogether.
    writeFile(t / "bad.vxa", vexatest::concat({compressFrame(content, 1), vexatest::toBytes("x")}));
    auto rm = [](FIO_Prefs* p, FIO_Ctx*) { FIO_setRemoveSrcFile(p, 1); };
    DecodeRun run;
    run.setup = rm;
    run.src = t / "good.vxa";
    run.dst = t / "good";
    Outcome r = decompress(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(t / "good.vxa"));
    EXPECT_EQ(readFile(t / "good"), "removable");
    run.src = t / "bad.vxa";
    run.dst = t / "bad";
    r = decompress(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(exists(t / "bad.vxa"));
    EXPECT_FALSE(exists(t / "bad"));
}

// ---------------------------------------------------------------------------
// Sparse output

// Whether this filesystem leaves holes: a 4 MiB file with one byte written.
bool holesSupported(const std::string& dir) {
    std::string const probe = dir + "/probe";
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    // Seeks 4 MiB ahead and writes there. A filesystem with holes allocates only the blocks around
    // that one byte.
    bool ok = lseek(fd, 4 << 20, SEEK_SET) == (4 << 20) && write(fd, "x", 1) == 1;
    close(fd);
    struct stat st;
    // st_blocks counts units of 512 bytes. Less than 1 MiB allocated for a file of over 4 MiB
    // means that the gap takes no space.
    ok = ok && stat(probe.c_str(), &st) == 0 && (long long)st.st_blocks * 512 < (1 << 20);
    unlink(probe.c_str());
    return ok;
}

// The space taken on disk, as opposed to the length that st_size reports; -1 if the file can't be
// examined.
long long allocatedBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_blocks * 512 : -1;
}

TEST(DecompressFile, SparseOutputKeepsContentAndSize) {
    TempDir t;
    bool const holes = holesSupported(t.path);
    // Long zero runs at the start, in the middle (across frames) and at the
    // end, with odd sizes so the unaligned tails are exercised.
    Bytes a(3 << 20, 0);
    Bytes const mid = vexatest::randomBytes(1001, 11);
    // The 1001 random bytes start 3 bytes past 1 MiB, so data begins and ends in the middle of a
    // word.
    std::copy(mid.begin(), mid.end(), a.begin() + (1 << 20) + 3);
    Bytes const b(2 * 1000 * 1000 + 5, 0);
    Bytes c = vexatest::toBytes("end marker");
    // 10 + 1048576 + 7 = 1048593 bytes. The source ends in zeros, so the file gets its full length
    // only if the pending ones are settled at the end.
    c.resize(c.size() + (1 << 20) + 7, 0);
    Bytes const allZero(777777, 0);
    struct Case {
        const char* what;
        std::vector<Bytes> frames;
    };
    const Case cases[] = {
        {"zeros and data over three frames", {a, b, c}},
        {"all zeros", {allZero}},
    };
    for (const Case& cs : cases) {
        Bytes src, expected;
        for (const Bytes& f : cs.frames) {
            vexatest::append(src, compressFrame(f, 1));
            vexatest::append(expected, f);
        }
        writeFile(t / "in.vxa", src);
        for (unsigned sparse : {1u, 0u}) {
            DecodeRun run;
            run.src = t / "in.vxa";
            // Separate names, so both files are there when their space is compared after the loop.
            run.dst = t / (sparse ? "sparse" : "dense");
            run.setup = [sparse](FIO_Prefs* p, FIO_Ctx*) {
                FIO_setSparseFileSupport(p, sparse);
                FIO_setOverwrite(p, 1);
            };
            Outcome const r = decompress(run);
            EXPECT_EQ(r.status, 0) << cs.what << r.err;
            std::string const out = readFile(run.dst);
            EXPECT_EQ(out.size(), expected.size()) << cs.what;
            EXPECT_TRUE(out == str(expected)) << cs.what << " sparse=" << sparse;
        }
        if (holes) {
            // The first case is 6194326 bytes long, of which only about 1 KiB isn't zero, so half
            // the size is a generous bound for the sparse file. The dense one must take its full
            // size.
            EXPECT_LT(allocatedBytes(t / "sparse"), (long long)expected.size() / 2) << cs.what;
            EXPECT_GE(allocatedBytes(t / "dense"), (long long)expected.size()) << cs.what;
        }
    }
}

// On standard output sparse mode is off unless forced (standard output is a
// regular file here, so a forced mode leaves holes).
TEST(DecompressFile, SparseOnStandardOutputOnlyWhenForced) {
    TempDir t;
    Bytes const zeros(4 << 20, 0);
    writeFile(t / "in.vxa", compressFrame(zeros, 1));
    bool const holes = holesSupported(t.path);
    for (unsigned sparse : {1u, 2u}) {
        DecodeRun run;
        run.src = t / "in.vxa";
        run.dst = STDOUT_MARK;
        // Named by the test because the harness deletes its own capture file on return, and the
        // allocated space is measured after that.
        run.stdoutPath = t / "stdout";
        run.setup = [sparse](FIO_Prefs* p, FIO_Ctx*) { FIO_setSparseFileSupport(p, sparse); };
        Outcome const r = decompress(run);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == str(zeros)) << sparse;
        if (holes) {
            // With 2 the 4 MiB of zeros must take less than 1 MiB; with 1 they are written out and
            // take the full 4 MiB. The content is the same in both.
            if (sparse == 2) EXPECT_LT(allocatedBytes(run.stdoutPath), 1 << 20);
            else EXPECT_GE(allocatedBytes(run.stdoutPath), 4 << 20);
        }
    }
}

// ---------------------------------------------------------------------------
// Fatal write errors end the run with their code and remove the partial
// output of the source.

TEST(DecompressFile, WriteFailureIsFatalAndRemovesPartialOutput) {
    TempDir t;
    // Random data, so the decoded megabyte reaches the file as real writes in sparse mode too.
    // Zeros would be skipped by seeking and might not meet the limit there.
    Bytes const content = vexatest::randomBytes(1 << 20, 12);
    writeFile(t / "in.vxa", compressFrame(content, 1));
    struct Case {
        unsigned sparse;
        int code;
        const char* message;
    };
    // The two ways of writing have codes of their own: 70 for plain output, 93 for the sparse
    // path. Sparse mode 0 and 1 select them.
    const Case cases[] = {
        {0, 70, "vexa: error 70 : Write error : cannot write decoded block : File too large \n"},
        {1, 93, "vexa: error 93 : Write error : cannot write decoded block : File too large \n"},
    };
    for (const Case& c : cases) {
        DecodeRun run;
        run.src = t / "in.vxa";
        run.dst = t / "out";
        // 64 KiB against 1 MiB of content: the output exists and is partly filled when the write
        // fails.
        run.fileSizeLimit = 65536;
        unsigned const sparse = c.sparse;
        run.setup = [sparse](FIO_Prefs* p, FIO_Ctx*) { FIO_setSparseFileSupport(p, sparse); };
        Outcome const r = decompress(run);
        EXPECT_EQ(r.status, c.code) << r.err;
        // Nothing follows the error line, neither eraser nor result line, because the process ends
        // there.
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(exists(run.dst)) << c.code;
    }
}

// ---------------------------------------------------------------------------
// FIO_writeSparse and FIO_finishSparseWrite on their own

TEST(WriteSparse, PendingZerosAndWrittenBytes) {
    // Builds a buffer from runs of (length, value): {{64, 0}, {8, 7}} is 64 zero bytes followed by
    // 8 bytes of value 7.
    auto words = [](std::initializer_list<std::pair<size_t, uint8_t>> runs) {
        Bytes b;
        for (auto [n, v] : runs) b.insert(b.end(), n, v);
        return b;
    };
    struct Case {
        const char* what;
        Bytes buffer;
        unsigned storedBefore;
        unsigned storedAfter;  // zero bytes still pending after the call
    };
    // Zeros are looked for at the front of each 32768-byte segment. 8 data bytes and 32760 zeros
    // fill one segment and are written whole, so 0 stay pending; a second segment of zeros alone
    // is held back, giving 32768. A tail shorter than a word counts too: 4 pending and 3 more make
    // 7.
    const Case cases[] = {
        {"all zero words", words({{64, 0}}), 0, 64},
        {"zeros add to pending", words({{64, 0}}), 100, 164},
        {"data after zeros", words({{64, 0}, {8, 7}}), 10, 0},
        {"zeros after data in one segment are written", words({{8, 7}, {32760, 0}}), 0, 0},
        {"a whole zero segment after data is skipped", words({{8, 7}, {32760, 0}, {32768, 0}}), 0, 32768},
        {"zero tail bytes", words({{16, 5}, {5, 0}}), 0, 5},
        {"unaligned data tail", words({{16, 0}, {3, 0}, {2, 9}}), 0, 0},
        {"only a short tail", words({{3, 0}}), 4, 7},
        {"empty", {}, 9, 9},
    };
    for (const Case& c : cases) {
        TempDir t;
        std::string const path = t / "f";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Pending zeros from before the call: the file starts with that many zero bytes.
        Bytes expected(c.storedBefore, 0);
        vexatest::append(expected, c.buffer);
        // Backed by size_t because the buffer is scanned word by word and needs that alignment. 21
        // bytes take 28 / 8 = 3 words plus a spare one, and the spare also gives the empty case
        // valid storage.
        std::vector<size_t> aligned((c.buffer.size() + 7) / 8 + 1);
        // The vector of the empty case may return a null pointer, which memcpy doesn't allow even
        // for length 0.
        if (!c.buffer.empty()) memcpy(aligned.data(), c.buffer.data(), c.buffer.size());
        unsigned const stored = FIO_writeSparse(f, aligned.data(), c.buffer.size(), 1, 0, c.storedBefore);
        EXPECT_EQ(stored, c.storedAfter) << c.what;
        // Pending zeros are only a number so far. Seeking past the end doesn't lengthen a file, so
        // without this call the trailing zeros would be missing.
        if (stored > 0) FIO_finishSparseWrite(f, stored);
        ASSERT_EQ(fclose(f), 0);
        std::string const out = readFile(path);
        EXPECT_EQ(out.size(), expected.size()) << c.what;
        EXPECT_TRUE(out == str(expected)) << c.what;
    }
}

TEST(WriteSparse, PlainAndTestModes) {
    TempDir t;
    std::string const path = t / "f";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<size_t> zeros(100, 0);
    // Sparse mode is off, so zeros are written like other data and none stay pending. 797 isn't a
    // multiple of 8, which covers the uneven end.
    EXPECT_EQ(FIO_writeSparse(f, zeros.data(), 797, 0, 0, 0), 0u);  // every byte written
    // Test mode returns 0 even with 50 zeros pending, so nothing is left for a final write either.
    // The file keeps the 797 bytes of the call before.
    EXPECT_EQ(FIO_writeSparse(f, zeros.data(), 800, 1, 1, 50), 0u);  // test mode: nothing
    ASSERT_EQ(fclose(f), 0);
    EXPECT_EQ(readFile(path), std::string(797, '\0'));
}

// Pending zeros beyond 1 GiB are skipped in a first seek of 1 GiB; the
// file is never written there, so this costs no space where holes exist.
TEST(WriteSparse, GigabytePreSkip) {
    TempDir t;
    if (!holesSupported(t.path)) GTEST_SKIP() << "no holes on this filesystem";
    std::string const path = t / "f";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<size_t> data(2, 0x0101010101010101ull);
    // 1073741824 + 40 bytes: one full seek of 1 GiB and a small remainder, which must not be
    // dropped.
    unsigned const pending = (1u << 30) + 40;
    EXPECT_EQ(FIO_writeSparse(f, data.data(), 16, 1, 0, pending), 0u);
    ASSERT_EQ(fclose(f), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The length is the pending count plus the 16 bytes of data, 1073741880. A wrong remainder
    // would change it.
    EXPECT_EQ((unsigned long long)st.st_size, (unsigned long long)pending + 16);
    FILE* r = fopen(path.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    // Reads from 8 bytes before the data, so the window spans the edge: 8 zeros, then the 16 bytes
    // of value 1. This shows that the data landed at exactly the right offset and not merely that
    // the length fits.
    ASSERT_EQ(fseek(r, (long)pending - 8, SEEK_SET), 0);
    unsigned char buf[24];
    ASSERT_EQ(fread(buf, 1, 24, r), 24u);
    fclose(r);
    for (int i = 0; i < 8; i++) EXPECT_EQ(buf[i], 0);
    for (int i = 8; i < 24; i++) EXPECT_EQ(buf[i], 1);
}

}  // namespace
