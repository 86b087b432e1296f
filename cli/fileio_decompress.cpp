// Decompressing and testing one source.  See fileio_decompress.h.
#include "cli/fileio_decompress.h"

#include <cerrno>
#include <cstring>

#include "cli/args.h"
#include "cli/util.h"

namespace {

// Returned by the frame decoder instead of a size when the frame failed.
constexpr u64 kFrameDecodingError = (u64)-2;

constexpr size_t kMagicSize = 4;
constexpr unsigned kDisplayNameMax = 20;
constexpr u32 kGiB = 1u << 30;
// The unit in which zeros are looked for: 32 KiB, or 4096 words where size_t has 8 bytes. Smaller
// segments would find more holes at the price of more seeks and writes.
constexpr size_t kSparseSegmentWords = (32u << 10) / sizeof(size_t);
constexpr size_t kPassThroughBlock = 64u << 10;

// Returns a pointer into srcFileName, not a copy, so it lives as long as that string. A name of 30
// characters is shown from offset 10 on.
const char* displayNameOf(const char* srcFileName) {
    size_t const len = strlen(srcFileName);
    return len > kDisplayNameMax ? srcFileName + len - kDisplayNameMax : srcFileName;
}

// Library errors are small negative numbers in a size_t, so (size_t)-16 yields code 16. A result
// that is no error yields 0.
unsigned errorCodeOf(size_t result) { return VEXA_isError(result) ? (unsigned)(0 - result) : 0u; }

// Position of the highest set bit: 8 gives 3, 9 gives 3 as well, and both 0 and 1 give 0.
unsigned highbit64(u64 v) {
    unsigned n = 0;
    while (v >>= 1) n++;
    return n;
}

// Puts the value together byte by byte, so it depends neither on the host's byte order nor on the
// alignment of p.
u32 readLE32(const void* p) {
    const u8* b = (const u8*)p;
    return (u32)b[0] | ((u32)b[1] << 8) | ((u32)b[2] << 16) | ((u32)b[3] << 24);
}

// What the first four bytes of a frame say about it.
enum FrameKind { kind_vexa, kind_gzip, kind_xz, kind_lz4, kind_unknown };

// Reads four bytes without a length check; sniffNextFrame calls it only once that many are loaded.
FrameKind classifyMagic(const void* buffer) {
    const u8* const b = (const u8*)buffer;
    u32 const magic = readLE32(b);
    // The mask lets the whole range of skippable magics count as frames of this format, so they go
    // to the decoder too.
    if (magic == VEXA_MAGIC_FRAME || (magic & VEXA_MAGIC_SKIPPABLE_MASK) == VEXA_MAGIC_SKIPPABLE_FIRST)
        return kind_vexa;
    if (b[0] == 0x1F && b[1] == 0x8B) return kind_gzip;
    // The first pair opens an xz stream, the second a typical lzma one. Both share a kind because
    // they are refused with the same message.
    if ((b[0] == 0xFD && b[1] == 0x37) || (b[0] == 0x5D && b[1] == 0x00)) return kind_xz;
    if (magic == 0x184D2204u) return kind_lz4;
    return kind_unknown;
}

// A foreign source is copied unchanged only when overwriting was asked for and the output is
// standard output, so no named file receives undecoded data.
bool passThroughAllowed(const FIO_Prefs* prefs, const char* dstFileName) {
    return prefs->overwrite && !strcmp(dstFileName, STDOUT_MARK);
}

// What to do next with a source, judged from the first bytes of its next frame.
enum NextStep { step_decode, step_passThrough, step_endOfSource, step_fail };

// Tops the loaded bytes up to four and sorts them; refusals are reported here.
NextStep sniffNextFrame(FIO_DResources* ress, FILE* srcFile, const FIO_Prefs* prefs, const char* dstFileName,
                        const char* srcFileName, bool readSomething) {
    // Bytes left over from the previous frame already stand at the front of the buffer, so only
    // the difference is read. Asking twice about the same frame reads nothing more and gives the
    // same answer.
    if (ress->srcBufferLoaded < kMagicSize)
        ress->srcBufferLoaded +=
            fread((u8*)ress->srcBuffer + ress->srcBufferLoaded, 1, kMagicSize - ress->srcBufferLoaded, srcFile);
    if (ress->srcBufferLoaded == 0) {
        // Running out exactly at a frame boundary is the normal end, but a source without a single
        // byte is an error.
        if (readSomething) return step_endOfSource;
        FIO_eraseProgressLine(0);
        FIO_DISPLAYLEVEL(1, "vexa: %s: unexpected end of file \n", srcFileName);
        return step_fail;
    }
    // A refusal may follow the progress line of an earlier frame.
    if (ress->srcBufferLoaded < kMagicSize ||
        (classifyMagic(ress->srcBuffer) != kind_vexa && !passThroughAllowed(prefs, dstFileName)))
        FIO_eraseProgressLine(0);
    // One to three bytes cannot be classified. This fails even where pass-through is allowed, and
    // also when such a remainder follows complete frames.
    if (ress->srcBufferLoaded < kMagicSize) {
        FIO_DISPLAYLEVEL(1, "vexa: %s: unknown header \n", srcFileName);
        return step_fail;
    }
    switch (classifyMagic(ress->srcBuffer)) {
        case kind_vexa:
            return step_decode;
        case kind_gzip:
            FIO_DISPLAYLEVEL(1, "vexa: %s: gzip file cannot be uncompressed (vexa compiled without HAVE_ZLIB) -- ignored \n",
                             srcFileName);
            return step_fail;
        case kind_xz:
            FIO_DISPLAYLEVEL(1,
                             "vexa: %s: xz/lzma file cannot be uncompressed (vexa compiled without HAVE_LZMA) -- ignored \n",
                             srcFileName);
            return step_fail;
        case kind_lz4:
            FIO_DISPLAYLEVEL(1, "vexa: %s: lz4 file cannot be uncompressed (vexa compiled without HAVE_LZ4) -- ignored \n",
                             srcFileName);
            return step_fail;
        case kind_unknown:
            break;
    }
    if (passThroughAllowed(prefs, dstFileName)) return step_passThrough;
    FIO_DISPLAYLEVEL(1, "vexa: %s: unsupported format \n", srcFileName);
    return step_fail;
}

// Parses the header again from the loaded bytes. The decoder's caller must not have moved them
// yet, which is why it calls this before its memmove.
void FIO_explainWindowError(const char* dispName, const FIO_Prefs* prefs, const FIO_DResources* ress) {
    VEXA_FrameHeader header;
    size_t const err = VEXA_parseFrameHeader(&header, ress->srcBuffer, ress->srcBufferLoaded, VEXA_format_magic);
    if (err == 0) {
        u64 const windowSize = header.windowSize;
        // Rounds up to a whole power of two: a 5 MiB window has its highest bit at 22 and further
        // bits below it, so 23 is suggested, while exactly 4 MiB stays at 22.
        unsigned const windowLog = highbit64(windowSize) + ((windowSize & (windowSize - 1)) != 0);
        FIO_DISPLAYLEVEL(1, "%s : Window size larger than maximum : %llu > %u \n", dispName,
                         (unsigned long long)windowSize, prefs->memLimit);
        if (windowLog <= VEXA_WINDOWLOG_MAX) {
            // Rounded up in the same way: 1 MiB plus one byte becomes 2, since a limit of 1 would
            // again be too small.
            unsigned const windowMB = (unsigned)((windowSize >> 20) + ((windowSize & ((1u << 20) - 1)) != 0));
            FIO_DISPLAYLEVEL(1, "%s : Use --long=%u or --memory=%uMB \n", dispName, windowLog, windowMB);
            return;
        }
    }
    FIO_DISPLAYLEVEL(1, "%s : Window log larger than VEXA_WINDOWLOG_MAX=%u; not supported \n", dispName,
                     VEXA_WINDOWLOG_MAX);
}

// Decodes one frame (or skippable frame) into ress->dstFile; alreadyDecoded is
// what earlier frames of this source produced, for the progress line.
// Returns the frame's decoded size, or kFrameDecodingError after a message.
u64 FIO_decompressFrame(FIO_Ctx* fCtx, FIO_DResources* ress, FILE* srcFile, const FIO_Prefs* prefs,
                        const char* srcFileName, u64 alreadyDecoded) {
    u64 frameSize = 0;
    // Bytes of zeros seen but not yet represented in the output. The count passes from one
    // FIO_writeSparse call to the next, so a run of zeros across blocks becomes one hole.
    unsigned storedSkips = 0;
    const char* const dispName = displayNameOf(srcFileName);
    size_t const dispNameLen = strlen(dispName);
    u8* const srcBuffer = (u8*)ress->srcBuffer;

    // The context is reused for each frame and source; the reset drops the state of a frame that
    // failed halfway.
    VEXA_DCtx_resetSession(ress->dctx);

    // The largest frame header; a short read is fine, the decoder asks for more.
    if (ress->srcBufferLoaded < VEXA_FRAME_HEADER_SIZE_MAX)
        ress->srcBufferLoaded += fread(srcBuffer + ress->srcBufferLoaded, 1,
                                       VEXA_FRAME_HEADER_SIZE_MAX - ress->srcBufferLoaded, srcFile);

    for (;;) {
        // Both windows start afresh in each pass: unread input was moved to the front, and the
        // output was written out completely.
        VEXA_InBuff inBuff = {srcBuffer, ress->srcBufferLoaded, 0};
        VEXA_OutBuff outBuff = {ress->dstBuffer, ress->dstBufferSize, 0};
        size_t const readSizeHint = VEXA_decompressStream(ress->dctx, &outBuff, &inBuff);
        // Below level 2 (-q, or standard error not a console) progress shows
        // only when asked for.
        int const progressLevel = g_display_prefs.progressSetting == FIO_ps_always ? 1 : 2;
        UTIL_HumanReadableSize const hrs = UTIL_humanReadableSize(alreadyDecoded + frameSize);

        if (VEXA_isError(readSizeHint)) {
            FIO_eraseProgressLine(0);
            FIO_DISPLAYLEVEL(1, "%s : Decoding error (36) : %s \n", dispName, VEXA_errorMessage(readSizeHint));
            // Nothing has been shifted in this pass, so the buffer still holds the bytes the
            // decoder refused.
            if (errorCodeOf(readSizeHint) == VEXA_error_windowTooLarge) FIO_explainWindowError(dispName, prefs, ress);
            return kFrameDecodingError;
        }

        storedSkips = FIO_writeSparse(ress->dstFile, ress->dstBuffer, outBuff.pos, prefs->sparseFileSupport,
                                      prefs->testMode, storedSkips);
        frameSize += outBuff.pos;

        if (fCtx->nbFilesTotal > 1) {
            // dispName has at most 20 characters, so this shortens names of 19 or 20 to dots and
            // their last 15.
            if (dispNameLen > 18)
                FIO_displayUpdate(progressLevel, "\rDecompress: %2u/%2u files. Current: ...%s : %.*f%s...    ",
                                  fCtx->currFileIdx + 1, fCtx->nbFilesTotal, dispName + dispNameLen - 15,
                                  hrs.precision, hrs.value, hrs.suffix);
            else
                FIO_displayUpdate(progressLevel, "\rDecompress: %2u/%2u files. Current: %s : %.*f%s...    ",
                                  fCtx->currFileIdx + 1, fCtx->nbFilesTotal, dispName, hrs.precision, hrs.value,
                                  hrs.suffix);
        } else {
            FIO_displayUpdate(progressLevel, "\r%-20.20s : %.*f%s...     ", dispName, hrs.precision, hrs.value,
                              hrs.suffix);
        }

        // Keeps what the decoder did not take: with 100 bytes loaded and 60 consumed, 40 move to
        // the front. The ranges may overlap, hence memmove.
        if (inBuff.pos > 0) {
            memmove(srcBuffer, srcBuffer + inBuff.pos, inBuff.size - inBuff.pos);
            ress->srcBufferLoaded -= inBuff.pos;
        }

        // A hint of 0 means the frame is complete and flushed. The test follows the move, so the
        // first bytes of the next frame are already in place for sniffNextFrame.
        if (readSizeHint == 0) break;

        // The decoder's wish is capped by the buffer: a hint of 200000 with a buffer of 131072
        // loads 131072. If enough is loaded already, the next pass decodes without reading.
        size_t const toDecode = readSizeHint < ress->srcBufferSize ? readSizeHint : ress->srcBufferSize;
        if (ress->srcBufferLoaded < toDecode) {
            size_t const toRead = toDecode - ress->srcBufferLoaded;
            size_t const readSize = fread(srcBuffer + ress->srcBufferLoaded, 1, toRead, srcFile);
            // The decoder still needs input but the source has none, so the frame is cut off. A
            // shorter read that brings something is fine and simply leads to another pass.
            if (readSize == 0) {
                FIO_eraseProgressLine(0);
                FIO_DISPLAYLEVEL(1, "%s : Read error (39) : premature end \n", dispName);
                return kFrameDecodingError;
            }
            ress->srcBufferLoaded += readSize;
        }
    }

    // Zeros at the frame's end are still pending here. They must be settled before returning,
    // because the next frame starts with a count of 0 and would be written too early in the file.
    if (storedSkips > 0) FIO_finishSparseWrite(ress->dstFile, storedSkips);
    return frameSize;
}

// Copies the rest of a foreign source to the output as it is, the bytes
// already loaded first.
int FIO_copyUnchanged(FIO_DResources* ress, FILE* srcFile, const FIO_Prefs* prefs) {
    size_t const blockSize = ress->srcBufferSize < kPassThroughBlock ? ress->srcBufferSize : kPassThroughBlock;
    unsigned storedSkips = 0;

    // These bytes were taken from the source while looking for the magic; without this write the
    // copy would lack its beginning.
    if (!prefs->testMode && ress->srcBufferLoaded > 0) {
        size_t const written = fwrite(ress->srcBuffer, 1, ress->srcBufferLoaded, ress->dstFile);
        if (written != ress->srcBufferLoaded) {
            FIO_DISPLAYLEVEL(1, "Pass-through write error : %s\n", strerror(errno));
            return 1;
        }
    }
    ress->srcBufferLoaded = 0;

    size_t readFromInput;
    do {
        readFromInput = fread(ress->srcBuffer, 1, blockSize, srcFile);
        // A short block ends the loop, whether by the end of the file or by an error; ferror then
        // tells the two apart. With 64 KiB blocks, 150 KiB come as 65536, 65536 and 22528 bytes.
        storedSkips = FIO_writeSparse(ress->dstFile, ress->srcBuffer, readFromInput, prefs->sparseFileSupport,
                                      prefs->testMode, storedSkips);
    } while (readFromInput == blockSize);

    if (ferror(srcFile)) {
        FIO_DISPLAYLEVEL(1, "Pass-through read error : %s\n", strerror(errno));
        return 1;
    }
    if (storedSkips > 0) FIO_finishSparseWrite(ress->dstFile, storedSkips);
    return 0;
}

// Every frame of one source, then its result line.  0 success, 1 failure.
int FIO_decompressSourceFrames(FIO_Ctx* fCtx, FIO_DResources* ress, FILE* srcFile, const FIO_Prefs* prefs,
                               const char* dstFileName, const char* srcFileName) {
    bool readSomething = false;
    u64 filesize = 0;

    for (;;) {
        // The first round repeats the question FIO_decompressFilename_srcFile has already asked;
        // the loaded bytes are unchanged, so the verdict is the same. Later rounds look at what
        // follows each frame, so concatenated frames are decoded into one output.
        switch (sniffNextFrame(ress, srcFile, prefs, dstFileName, srcFileName, readSomething)) {
            case step_decode: {
                u64 const frameSize = FIO_decompressFrame(fCtx, ress, srcFile, prefs, srcFileName, filesize);
                if (frameSize == kFrameDecodingError) return 1;
                filesize += frameSize;
                readSomething = true;
                // Goes on with the for loop, whereas the break for step_endOfSource leaves just
                // the switch and reaches the break behind it.
                continue;
            }
            case step_passThrough:
                return FIO_copyUnchanged(ress, srcFile, prefs);
            case step_fail:
                return 1;
            case step_endOfSource:
                break;
        }
        break;
    }

    fCtx->totalBytesOutput += (size_t)filesize;
    FIO_eraseProgressLine(1);
    int const level = g_display_prefs.displayLevel;
    // A single file gets its result line from level 2 on, several files from level 3. Progress
    // asked for explicitly shows it from level 1.
    if ((level >= 2 && fCtx->nbFilesTotal <= 1) || level >= 3 ||
        (g_display_prefs.progressSetting == FIO_ps_always && level >= 1))
        FIO_DISPLAY("\r%-20s: %llu bytes \n", srcFileName, (unsigned long long)filesize);
    return 0;
}

[[noreturn]] void sparseSkipError() { FIO_fatalError(FIO_EXIT_SPARSE_SKIP, "Sparse skip error ; try --no-sparse"); }

}  // namespace

// Returns the zeros still pending after this block; the caller passes them to the next call and
// finally, if any are left, to FIO_finishSparseWrite. Dropping the count would shift or shorten
// the output. The buffer is read in words, so it must be aligned for size_t.
unsigned FIO_writeSparse(FILE* file, const void* buffer, size_t size, unsigned sparseFileSupport, int testMode,
                         unsigned storedSkips) {
    // Comes before any use of file, which may be null when testing.
    if (testMode) return 0;

    if (!sparseFileSupport) {
        if (fwrite(buffer, 1, size, file) != size)
            FIO_fatalError(FIO_EXIT_WRITE_DECODED, "Write error : cannot write decoded block : %s", strerror(errno));
        return 0;
    }

    // Keep the pending skip within what one relative seek is given.
    if (storedSkips > kGiB) {
        if (fseek(file, (long)kGiB, SEEK_CUR) != 0)
            FIO_fatalError(FIO_EXIT_SPARSE_GIB_SKIP, "1 GB skip error (sparse file support)");
        storedSkips -= kGiB;
    }

    const size_t* ptrT = (const size_t*)buffer;
    const size_t* const bufferTEnd = ptrT + size / sizeof(size_t);
    while (ptrT < bufferTEnd) {
        size_t const remaining = (size_t)(bufferTEnd - ptrT);
        // The last segment may be shorter than the others. The bytes behind the last whole word
        // are left to the tail code below.
        size_t segmentSizeT = remaining < kSparseSegmentWords ? remaining : kSparseSegmentWords;
        size_t nb0T = 0;
        while (nb0T < segmentSizeT && ptrT[nb0T] == 0) nb0T++;
        // With 8-byte words, a first segment of zeros adds 32768. If the second starts with two
        // zero words, the count becomes 32784, one seek covers it, and the remaining 4094 words
        // are written.
        storedSkips += (unsigned)(nb0T * sizeof(size_t));
        if (nb0T != segmentSizeT) {
            // Zeros after the segment's first nonzero word are written, not skipped.
            if (storedSkips > 0 && fseek(file, (long)storedSkips, SEEK_CUR) != 0) sparseSkipError();
            storedSkips = 0;
            // Moves past the leading zeros and shortens the segment by as much, so the final
            // advance of ptrT lands on the next segment in both cases.
            segmentSizeT -= nb0T;
            ptrT += nb0T;
            if (fwrite(ptrT, sizeof(size_t), segmentSizeT, file) != segmentSizeT)
                FIO_fatalError(FIO_EXIT_SPARSE_WRITE_WORDS, "Write error : cannot write decoded block : %s",
                               strerror(errno));
        }
        ptrT += segmentSizeT;
    }

    // Handles a size that is no multiple of the word size, byte by byte: 8195 bytes leave 3 here
    // with 8-byte words. Zeros among them join the pending run from the word loop.
    if (size & (sizeof(size_t) - 1)) {
        const u8* const restStart = (const u8*)bufferTEnd;
        const u8* restPtr = restStart;
        const u8* const restEnd = (const u8*)buffer + size;
        while (restPtr < restEnd && *restPtr == 0) restPtr++;
        storedSkips += (unsigned)(restPtr - restStart);
        // If the tail holds nothing but zeros, nothing is written and the count stays pending for
        // the caller.
        if (restPtr != restEnd) {
            size_t const restSize = (size_t)(restEnd - restPtr);
            if (storedSkips > 0 && fseek(file, (long)storedSkips, SEEK_CUR) != 0) sparseSkipError();
            if (fwrite(restPtr, 1, restSize, file) != restSize)
                FIO_fatalError(FIO_EXIT_SPARSE_WRITE_TAIL, "Write error : cannot write end of decoded block : %s",
                               strerror(errno));
            storedSkips = 0;
        }
    }
    return storedSkips;
}

// Needs storedSkips of at least 1, which the callers check; 0 would seek one byte back. For 4096
// it seeks 4095 and writes one zero, so the file ends exactly 4096 bytes further on.
void FIO_finishSparseWrite(FILE* file, unsigned storedSkips) {
    if (fseek(file, (long)storedSkips - 1, SEEK_CUR) != 0)
        FIO_fatalError(FIO_EXIT_SPARSE_FINAL, "Final skip error (sparse file support)");
    // The file grows only when something is written: the last zero gives it its length.
    static const u8 lastZero = 0;
    if (fwrite(&lastZero, 1, 1, file) != 1)
        FIO_fatalError(FIO_EXIT_SPARSE_FINAL, "Write error : cannot write last zero : %s", strerror(errno));
}

int FIO_decompressFilename_srcFile(FIO_Ctx* fCtx, FIO_Prefs* prefs, FIO_DResources ress, const char* dstFileName,
                                   const char* srcFileName) {
    bool const isStdin = !strcmp(srcFileName, STDIN_MARK);
    if (!isStdin && UTIL_isDirectory(srcFileName)) {
        FIO_DISPLAYLEVEL(1, "vexa: %s is a directory -- ignored \n", srcFileName);
        return 1;
    }

    FILE* const srcFile = FIO_openSrcFile(prefs, srcFileName);
    if (srcFile == nullptr) return 1;
    // The buffer is shared by the run's sources, so bytes left over from the one before must not
    // be taken for the start of this one.
    ress.srcBufferLoaded = 0;
    FIO_SrcIdentity const srcId = FIO_identifySrcFile(srcFile);
    // A source of a shared output is removed by the run, once that output
    // closed without error.
    bool const sharedOutput = ress.dstFile != nullptr;

    int result;
    // Judge the first frame before creating anything: a source that will be
    // refused must not create (or replace) an output, nor ask to.
    if (sniffNextFrame(&ress, srcFile, prefs, dstFileName, srcFileName, false) == step_fail) {
        result = 1;
    } else {
        bool ownsOutput = false;
        bool transferTime = false;
        FIO_SrcAttributes srcAttrs{};
        result = 0;
        // No output is opened when testing or when the run supplied one. ownsOutput then stays
        // false and the closing, time transfer and removal below are passed over.
        if (ress.dstFile == nullptr && !prefs->testMode) {
            mode_t mode = 0666;
            if (!isStdin) {
                srcAttrs = FIO_getSrcAttributes(srcFileName);
                // Mode and time are copied from regular files only; standard input and devices
                // give an output with mode 0666 and its own time.
                if (srcAttrs.isRegular) {
                    mode = srcAttrs.mode;
                    transferTime = true;
                }
            }
            ress.dstFile = FIO_openDstFile(fCtx, prefs, srcFileName, dstFileName, mode);
            if (ress.dstFile == nullptr) {
                result = 1;
            } else {
                // Registered only after the open succeeded, so an output that could not be opened,
                // or was declined, is not removed by an interrupt.
                FIO_addInterruptHandler(dstFileName);
                ownsOutput = true;
            }
        }

        // Passes the address of the local ress, so the bytes sniffed above stay loaded and the
        // decoder starts with them.
        if (result == 0) result = FIO_decompressSourceFrames(fCtx, &ress, srcFile, prefs, dstFileName, srcFileName);

        if (ownsOutput) {
            FIO_clearInterruptHandler();
            // Buffered data is written out here, so a late write error still turns the result into
            // a failure before the source could be removed.
            if (fclose(ress.dstFile) != 0) {
                FIO_DISPLAYLEVEL(1, "vexa: %s: %s \n", dstFileName, strerror(errno));
                result = 1;
            }
            // Set after the close, because writing out the last buffered bytes would change the
            // file's time again.
            if (transferTime) FIO_transferTime(dstFileName, &srcAttrs);
            // A frame that failed halfway leaves a partial output, which is deleted here; standard
            // output is left alone.
            if (result != 0 && strcmp(dstFileName, STDOUT_MARK)) FIO_removeFile(dstFileName);
        }
    }

    if (fclose(srcFile) != 0) {
        FIO_DISPLAYLEVEL(1, "vexa: %s: %s \n", srcFileName, strerror(errno));
        return 1;
    }

    // Runs last, after the output and the source were both closed without error. The handler is
    // cleared first, so an interrupt during the removal cannot take the finished output along.
    if (prefs->removeSrcFile && result == 0 && !isStdin && !sharedOutput) {
        FIO_clearInterruptHandler();
        if (FIO_removeSrcFile(srcFileName, &srcId) != 0) {
            FIO_DISPLAYLEVEL(1, "vexa: %s: %s \n", srcFileName, strerror(errno));
            return 1;
        }
    }
    return result;
}
