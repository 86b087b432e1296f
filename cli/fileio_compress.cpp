// Compressing one source into one frame.  See fileio_compress.h.
#include "cli/fileio_compress.h"

#include <cerrno>
#include <cstring>

#include "cli/args.h"
#include "cli/timefn.h"
#include "cli/util.h"
#include "compress/mt_compress.h"

namespace {

// The frame loop's streaming call; a failure is fatal (code 11).
size_t compressStreamChecked(VEXA_CCtx* cctx, VEXA_OutBuff* outBuff, VEXA_InBuff* inBuff, VEXA_Directive directive) {
    size_t const result = VEXA_compressStream2(cctx, outBuff, inBuff, directive);
    if (VEXA_isError(result)) {
        FIO_DISPLAYLEVEL(5, "%s \n", "VEXA_compressStream2(ress.cctx, &outBuff, &inBuff, directive)");
        FIO_fatalError(FIO_EXIT_LIBRARY_CALL, "%s", VEXA_errorMessage(result));
    }
    // For the end directive the frame loop reads this value as what is still to be flushed and
    // calls again until it is 0.
    return result;
}

// A known size wins, even when it is 0; prefs->streamSrcSize counts only when the size is unknown
// and the setting is above 0. With neither, nothing is pledged. pledgedSizeOf makes the same
// choice for the memory note, so the two must change together.
void pledgeSrcSize(VEXA_CCtx* cctx, const FIO_Prefs* prefs, u64 fileSize) {
    if (fileSize != UTIL_FILESIZE_UNKNOWN) {
        FIO_checkCall(VEXA_CCtx_setPledgedSrcSize(cctx, fileSize));
    } else if (prefs->streamSrcSize > 0) {
        FIO_checkCall(VEXA_CCtx_setPledgedSrcSize(cctx, prefs->streamSrcSize));
    }
}

// Names longer than this are shown in the multi-file progress line as "..."
// and their last kProgressNameTail characters.
constexpr size_t kProgressNameWidth = 18;
// The three dots and these 15 characters fill the 18 columns of kProgressNameWidth, so long and
// short names take the same room. A 25-character name is shown from its offset 10 on.
constexpr size_t kProgressNameTail = 15;

u64 pledgedSizeOf(const FIO_Prefs* prefs, u64 fileSize) {
    if (fileSize != UTIL_FILESIZE_UNKNOWN) return fileSize;
    if (prefs->streamSrcSize != 0) return prefs->streamSrcSize;
    return UTIL_FILESIZE_UNKNOWN;
}

// "Decompression will require ..." at level 4: the window the decoder will
// need, bounded by the frame's size when that is declared.
void displayMemoryNote(const VEXA_CCtx* cctx, int cLevel, u64 fileSize, u64 pledged) {
    if (g_display_prefs.displayLevel < 4) return;
    int requested = 0;
    FIO_checkCall(VEXA_CCtx_getParameter(cctx, VEXA_c_windowLog, &requested));
    unsigned windowLog = (unsigned)requested;
    // 0 means that no window was set explicitly, so it is derived from the level and the source
    // size. An empty source is looked up as one of unknown size.
    if (windowLog == 0) {
        u64 const sizeForParams = fileSize == 0 ? VEXA_CONTENTSIZE_UNKNOWN : fileSize;
        windowLog = VEXA_getCParams(cLevel, sizeForParams, 0, VEXA_cpMode_unspecified).windowLog;
    }
    u64 const windowSize = (u64)1 << windowLog;
    // With windowLog 23 the window is 8 MiB; a pledged size of 1 MiB lowers the note to 1 MiB. An
    // empty source would give 0 and is raised to 1 byte.
    u64 needed = windowSize < pledged ? windowSize : pledged;
    if (needed < 1) needed = 1;
    UTIL_HumanReadableSize const hr = UTIL_humanReadableSize(needed);
    FIO_DISPLAYLEVEL(4, "Decompression will require %.*f%s of memory\n", hr.precision, hr.value, hr.suffix);
}

int requestedParameter(const VEXA_CCtx* cctx, VEXA_ParameterId param) {
    int value = 0;
    FIO_checkCall(VEXA_CCtx_getParameter(cctx, param, &value));
    return value;
}

// The names speak of speed, not of level: change_slower raises the compression level by one,
// change_faster lowers it by one.
enum LevelChange { change_none, change_slower, change_faster };

// What --adapt remembers between two evaluations within one frame.
struct AdaptState {
    // The verdict of the current evaluation, kept until the next new job is seen. adaptLevel
    // applies it there and sets it back to change_none.
    LevelChange levelChange;
    // Set to 1 when a streaming call began with no compressed bytes ready to flush, that is, when
    // output had to wait for the compressor. Cleared at each evaluation past the first job.
    int flushWaiting;
    // Streaming calls made since the counters were last reset; the base against which inputBlocked
    // is weighed.
    unsigned inputPresented;
    // Those of the calls that took no input at all, since inBuff.pos stood still. It cannot exceed
    // inputPresented, because the frame loop raises both in the same pass.
    unsigned inputBlocked;
    // The highest job already judged. Further evaluations during the same job stop early, so the
    // level moves by one step at most per new job.
    unsigned lastJobId;
    VEXA_FrameProgress prevUpdate;      // consumed, produced, flushed used
    VEXA_FrameProgress prevCorrection;  // ingested, consumed, produced, flushed used
};

void displayProgress(const FIO_Ctx* fCtx, const char* srcFileName, u64 fileSize, int level,
                     const VEXA_FrameProgress& zfp) {
    int const displayLevel = g_display_prefs.displayLevel;
    FIO_ProgressSetting const setting = g_display_prefs.progressSetting;
    // Compressed size as a percentage of the input consumed so far; before anything is consumed
    // the divisor is 1 instead of 0.
    double const cShare = (double)zfp.produced / (double)(zfp.consumed ? zfp.consumed : 1) * 100;

    if (displayLevel >= 3) {
        UTIL_HumanReadableSize const bufferedHr = UTIL_humanReadableSize(zfp.ingested - zfp.consumed);
        UTIL_HumanReadableSize const consumedHr = UTIL_humanReadableSize(zfp.consumed);
        UTIL_HumanReadableSize const producedHr = UTIL_humanReadableSize(zfp.produced);
        FIO_markProgressRefresh();
        FIO_DISPLAY("\r(L%i) Buffered :%6.*f%4s - Consumed :%6.*f%4s - Compressed :%6.*f%4s => %.2f%% ", level,
                    bufferedHr.precision, bufferedHr.value, bufferedHr.suffix, consumedHr.precision,
                    consumedHr.value, consumedHr.suffix, producedHr.precision, producedHr.value, producedHr.suffix,
                    cShare);
        FIO_markProgressShown();
        if (displayLevel >= 4) fflush(stderr);
    } else if (displayLevel == 2 || (displayLevel == 1 && setting == FIO_ps_always)) {
        UTIL_HumanReadableSize const consumedHr = UTIL_humanReadableSize(zfp.consumed);
        FIO_DISPLAY("\r%79s\r", "");
        if (fCtx->nbFilesTotal > 1) {
            size_t const nameLen = strlen(srcFileName);
            if (nameLen > kProgressNameWidth) {
                FIO_DISPLAY("Compress: %u/%u files. Current: ...%s ", (unsigned)(fCtx->currFileIdx + 1),
                            (unsigned)fCtx->nbFilesTotal, srcFileName + nameLen - kProgressNameTail);
            } else {
                FIO_DISPLAY("Compress: %u/%u files. Current: %*s ", (unsigned)(fCtx->currFileIdx + 1),
                            (unsigned)fCtx->nbFilesTotal, (int)kProgressNameWidth, srcFileName);
            }
        }
        FIO_DISPLAY("Read:%6.*f%4s ", consumedHr.precision, consumedHr.value, consumedHr.suffix);
        // At level 1 the total is left out even when it is known. With an unknown size there is no
        // total to show at either level.
        if (displayLevel == 2 && fileSize != UTIL_FILESIZE_UNKNOWN) {
            UTIL_HumanReadableSize const fileSizeHr = UTIL_humanReadableSize(fileSize);
            FIO_DISPLAY("/%6.*f%4s", fileSizeHr.precision, fileSizeHr.value, fileSizeHr.suffix);
        }
        FIO_DISPLAY(" ==> %2.f%%", cShare);
        FIO_markProgressShown();
        FIO_markProgressRefresh();
    } else if (setting == FIO_ps_always) {
        // Nothing shown, but the pacing goes on as if it were.
        FIO_markProgressRefresh();
    }
    // Below that nothing is printed and the refresh time is not renewed, so
    // the adaptation is evaluated after every streaming call.
}

// Moves the level with the speed of input and output.  Only frames
// compressed by worker threads report jobs, so on the calling thread this
// never acts.
void adaptLevel(const FIO_Prefs* prefs, VEXA_CCtx* cctx, const VEXA_FrameProgress& zfp, AdaptState* st,
                int* level) {
    // Compares this evaluation with the previous one, from the second job on. Both tests below can
    // only ask for a slower speed, and the verdict waits in st->levelChange until a new job is
    // reached.
    if (zfp.currentJobId > 1) {
        u64 const newlyProduced = zfp.produced - st->prevUpdate.produced;
        u64 const newlyFlushed = zfp.flushed - st->prevUpdate.flushed;
        // No input consumed since the last evaluation and no worker running: the compressor is
        // held up by output that cannot leave, so there is time to spend on a higher level.
        if (zfp.consumed == st->prevUpdate.consumed && zfp.activeWorkers == 0) {
            FIO_DISPLAYLEVEL(6, "all buffers full : compression stopped => slow down \n");
            st->levelChange = change_slower;
        }
        // Production must lead flushing by more than an eighth, which ignores small jitter. With
        // 800 bytes flushed the limit is 900, so 1000 produced asks for a slower speed; with 900
        // flushed the limit is 1012 and it does not. The flushWaiting test drops the case where
        // flushing was itself short of data.
        if (newlyProduced > newlyFlushed * 9 / 8 && st->flushWaiting == 0) {
            FIO_DISPLAYLEVEL(6,
                             "compression faster than flush (%llu > %llu), and flushed was never slowed down by "
                             "lack of production => slow down \n",
                             (unsigned long long)newlyProduced, (unsigned long long)newlyFlushed);
            st->levelChange = change_slower;
        }
        // The next evaluation measures from here. Both fields are renewed together, so the flag
        // covers the same interval as the differences.
        st->prevUpdate = zfp;
        st->flushWaiting = 0;
    }

    if (zfp.currentJobId <= st->lastJobId) return;
    FIO_DISPLAYLEVEL(6, "compression level adaptation check \n");

    // Gives the workers time to fill up before input is judged: with 4 workers the first check
    // comes at job 6. Until then the input counters go on adding up, while a slower verdict from
    // the tests above is still applied.
    if (zfp.currentJobId > (unsigned)prefs->nbWorkers + 1) {
        // Each call took some input, so the compressor was waiting for the source and can afford a
        // higher level. This also makes the division in the other branch sound, since a nonzero
        // inputBlocked implies a nonzero inputPresented.
        if (st->inputBlocked == 0) {
            FIO_DISPLAYLEVEL(6, "input is never blocked => input is slower than ingestion \n");
            // A faster speed is considered only when the flush tests have not already asked for a
            // slower one, so a slow output outweighs a blocked input.
            st->levelChange = change_slower;
        } else if (st->levelChange == change_none) {
            u64 const newlyIngested = zfp.ingested - st->prevCorrection.ingested;
            u64 const newlyConsumed = zfp.consumed - st->prevCorrection.consumed;
            u64 const newlyProduced = zfp.produced - st->prevCorrection.produced;
            u64 const newlyFlushed = zfp.flushed - st->prevCorrection.flushed;
            st->prevCorrection = zfp;
            FIO_DISPLAYLEVEL(6,
                             "input blocked %u/%u(%.2f) - ingested:%u vs %u:consumed - flushed:%u vs "
                             "%u:produced \n",
                             st->inputBlocked, st->inputPresented,
                             (double)st->inputBlocked / st->inputPresented * 100, (unsigned)newlyIngested,
                             (unsigned)newlyConsumed, (unsigned)newlyFlushed, (unsigned)newlyProduced);
            // Three signs that compression itself is the bottleneck: over an eighth of the calls
            // were blocked (more than 10 of 80), and flushing kept up with production, and
            // ingestion with consumption, within about 3%. For 3200 bytes flushed the limit is
            // 3300, so 3299 produced passes and 3300 does not.
            if (st->inputBlocked > st->inputPresented / 8 && newlyFlushed * 33 / 32 > newlyProduced &&
                newlyIngested * 33 / 32 > newlyConsumed) {
                FIO_DISPLAYLEVEL(6, "recommend faster as in(%llu) >= (%llu)comp(%llu) <= out(%llu) \n",
                                 (unsigned long long)newlyIngested, (unsigned long long)newlyConsumed,
                                 (unsigned long long)newlyProduced, (unsigned long long)newlyFlushed);
                st->levelChange = change_faster;
            }
        }
        // Each check past the warm-up judges only the calls made since the one before it.
        st->inputBlocked = 0;
        st->inputPresented = 0;
    }

    if (st->levelChange == change_slower) {
        FIO_DISPLAYLEVEL(6, "slower speed , higher compression \n");
        // One step up, held below both the library's highest level and the user's --adapt maximum.
        int l = *level + 1;
        if (l > VEXA_CLEVEL_MAX) l = VEXA_CLEVEL_MAX;
        if (l > prefs->maxAdaptLevel) l = prefs->maxAdaptLevel;
        if (l == 0) l = 1;  // 0 would mean the default level
        *level = l;
        VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, l);
    } else if (st->levelChange == change_faster) {
        FIO_DISPLAYLEVEL(6, "faster speed , lighter compression \n");
        int l = *level - 1;
        if (l < prefs->minAdaptLevel) l = prefs->minAdaptLevel;
        // Level 0 is stepped over on the way down as well: from 1 the next level is -1, just as
        // the way up goes from -1 to 1.
        if (l == 0) l = -1;
        *level = l;
        VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, l);
    }
    // The verdict is used up and the job marked as judged, even when the level did not move;
    // otherwise the same signs would act again within this job.
    st->levelChange = change_none;
    st->lastJobId = zfp.currentJobId;
}

}  // namespace

int FIO_isExcludedSource(const FIO_Prefs* prefs, const char* srcFileName) {
    return prefs->excludeCompressedFiles == 1 && FIO_isCompressedFileName(srcFileName);
}

// Repeats the setup of the real frame on a second context and stops after one call with empty
// input and output windows, so no source byte is read and nothing is written. Errors in the
// settings or the pledged size therefore surface while the old output still exists.
void FIO_checkCompressionStarts(const FIO_Prefs* prefs, const FIO_CResources* ress, u64 srcSize) {
    // The frame's parameters are settled by its first streaming call; a
    // context of its own makes that call, so the run's context stays
    // untouched between frames.
    VEXA_CCtx* const probe = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
    if (probe == nullptr) return;  // the real call will tell
    // A shallow copy: only the context is swapped, the buffers and files stay those of the run.
    // Just the probe context is released at the end.
    FIO_CResources probeRess = *ress;
    probeRess.cctx = probe;
    FIO_setCCtxParameters(probeRess, prefs, ress->cLevel, ress->cParams, 0);
    pledgeSrcSize(probe, prefs, srcSize);
    VEXA_InBuff inBuff = {ress->srcBuffer, 0, 0};
    VEXA_OutBuff outBuff = {ress->dstBuffer, 0, 0};
    compressStreamChecked(probe, &outBuff, &inBuff, VEXA_directive_continue);
    VEXA_freeCCtx(probe);
}

void FIO_checkCompressionType(const FIO_Prefs* prefs, const char* srcFileName) {
    switch (prefs->compressionType) {
        // The cases need no break, because FIO_fatalError ends the run.
        case FIO_gzipCompression:
            FIO_fatalError(FIO_EXIT_FOREIGN_FORMAT,
                           "vexa: %s: file cannot be compressed as gzip (vexa compiled without VEXA_GZCOMPRESS) "
                           "-- ignored \n",
                           srcFileName);
        case FIO_xzCompression:
        case FIO_lzmaCompression:
            FIO_fatalError(FIO_EXIT_FOREIGN_FORMAT,
                           "vexa: %s: file cannot be compressed as xz/lzma (vexa compiled without "
                           "VEXA_LZMACOMPRESS) -- ignored \n",
                           srcFileName);
        case FIO_lz4Compression:
            FIO_fatalError(FIO_EXIT_FOREIGN_FORMAT,
                           "vexa: %s: file cannot be compressed as lz4 (vexa compiled without VEXA_LZ4COMPRESS) "
                           "-- ignored \n",
                           srcFileName);
        default:
            return;
    }
}

u64 FIO_compressFrame(FIO_Ctx* fCtx, const FIO_Prefs* prefs, const FIO_CResources* ressPtr, const char* srcFileName,
                      u64 fileSize, int cLevel, u64* readsize) {
    FIO_CResources const ress = *ressPtr;
    u64 compressedSize = 0;
    int level = cLevel;
    AdaptState adapt;
    memset(&adapt, 0, sizeof(adapt));
    *readsize = 0;

    FIO_DISPLAYLEVEL(6, "compression using vexa format \n");

    // Has to come before the loop, as the first streaming call settles the frame's parameters. The
    // memory note reads the context after the pledge and before any output.
    pledgeSrcSize(ress.cctx, prefs, fileSize);
    displayMemoryNote(ress.cctx, cLevel, fileSize, pledgedSizeOf(prefs, fileSize));

    VEXA_Directive directive = VEXA_directive_continue;
    // Each pass reads one buffer and feeds it until it is used up. With 128 KiB reads a source of
    // 300 KiB known in advance ends on its third read, at 307200 bytes; with an unknown size a
    // fourth read returning 0 ends it.
    do {
        size_t const inSize = fread(ress.srcBuffer, 1, ress.srcBufferSize, ress.srcFile);
        VEXA_InBuff inBuff = {ress.srcBuffer, inSize, 0};
        FIO_DISPLAYLEVEL(6, "fread %u bytes from source \n", (unsigned)inSize);
        *readsize += inSize;
        // A known size ends the frame on the read that reaches it, so no
        // extra empty read is needed.
        if (inSize == 0 || *readsize == fileSize) directive = VEXA_directive_end;

        // Starts at 1 so that the end directive is sent at least once even when the last read
        // brought nothing, as for an empty source.
        size_t stillToFlush = 1;
        // While more input follows, the pass is over once the buffer is consumed. On the last pass
        // it goes on until the library has nothing left to flush, since stopping earlier would cut
        // the frame's end off.
        while (inBuff.pos != inBuff.size || (directive == VEXA_directive_end && stillToFlush != 0)) {
            size_t const oldIPos = inBuff.pos;
            VEXA_OutBuff outBuff = {ress.dstBuffer, ress.dstBufferSize, 0};
            // Must be asked before the call, because the call itself may produce and hand out
            // bytes. 0 here means the flush side was waiting for the compressor.
            size_t const toFlushNow = VEXAMT_readyToFlush(ress.cctx->mtctx);
            stillToFlush = compressStreamChecked(ress.cctx, &outBuff, &inBuff, directive);

            adapt.inputPresented++;
            if (oldIPos == inBuff.pos) adapt.inputBlocked++;
            if (!toFlushNow) adapt.flushWaiting = 1;

            FIO_DISPLAYLEVEL(6,
                             "VEXA_compress_generic(end:%u) => input pos(%u)<=(%u)size ; output generated %u "
                             "bytes \n",
                             (unsigned)directive, (unsigned)inBuff.pos, (unsigned)inBuff.size,
                             (unsigned)outBuff.pos);

            // A call may take input without giving output, so an empty output window is normal and
            // is not written.
            if (outBuff.pos) {
                size_t const written = fwrite(ress.dstBuffer, 1, outBuff.pos, ress.dstFile);
                if (written != outBuff.pos)
                    FIO_fatalError(FIO_EXIT_WRITE_COMPRESSED, "Write error : %s (cannot write compressed block)",
                                   strerror(errno));
                compressedSize += outBuff.pos;
            }

            // Progress and --adapt share this pacing, so with progress set to FIO_ps_never the
            // level is not adapted either.
            if (g_display_prefs.progressSetting != FIO_ps_never && FIO_progressRefreshDue()) {
                VEXA_FrameProgress const zfp = VEXA_frameProgress(ress.cctx);
                displayProgress(fCtx, srcFileName, fileSize, level, zfp);
                if (prefs->adaptiveMode) adaptLevel(prefs, ress.cctx, zfp, &adapt, &level);
            }
        }
    } while (directive != VEXA_directive_end);

    // fread returns a short count for an error as well as for the end of the file, so the loop
    // ends alike on both. Asking ferror first gives an I/O error its own exit code before the size
    // check can report it as an incomplete read.
    if (ferror(ress.srcFile)) FIO_fatalError(FIO_EXIT_READ_SOURCE, "Read error : I/O error");
    if (fileSize != UTIL_FILESIZE_UNKNOWN && *readsize != fileSize)
        FIO_fatalError(FIO_EXIT_INCOMPLETE_READ, "Read error : Incomplete read : %llu / %llu B",
                       (unsigned long long)*readsize, (unsigned long long)fileSize);
    return compressedSize;
}

int FIO_compressFilename_srcFile(FIO_Ctx* fCtx, FIO_Prefs* prefs, FIO_CResources ress, const char* dstFileName,
                                 const char* srcFileName, int cLevel) {
    FIO_DISPLAYLEVEL(6, "FIO_compressFilename_srcFile: %s \n", srcFileName);

    if (strcmp(srcFileName, STDIN_MARK) && UTIL_isDirectory(srcFileName)) {
        FIO_DISPLAYLEVEL(1, "vexa: %s is a directory -- ignored \n", srcFileName);
        return 1;
    }
    if (ress.dictFileName != nullptr && !strcmp(srcFileName, ress.dictFileName)) {
        FIO_DISPLAYLEVEL(1, "vexa: cannot use %s as an input file and dictionary \n", srcFileName);
        return 1;
    }
    // Counted as success, and asked before the format check, so a skipped source cannot end the
    // run.
    if (FIO_isExcludedSource(prefs, srcFileName)) {
        FIO_DISPLAYLEVEL(4, "File is already compressed : %s \n", srcFileName);
        return 0;
    }
    // Refused before anything is opened, so no empty output is left behind.
    FIO_checkCompressionType(prefs, srcFileName);

    ress.srcFile = FIO_openSrcFile(prefs, srcFileName);
    if (ress.srcFile == nullptr) return 1;
    // Taken from the open file rather than the name, and handed to FIO_removeSrcFile when --rm
    // deletes the source at the end.
    FIO_SrcIdentity const srcId = FIO_identifySrcFile(ress.srcFile);

    // The output belongs to this source only when the run did not open one
    // for all sources.
    int const ownsOutput = ress.dstFile == nullptr;
    // These defaults hold for standard input, which has no attributes to copy: mode 0666 and
    // isRegular 0, so no time is transferred later. Sources that are not regular files get mode
    // 0666 too.
    FIO_SrcAttributes srcAttrs;
    memset(&srcAttrs, 0, sizeof(srcAttrs));
    srcAttrs.mode = 0666;
    if (ownsOutput) {
        if (strcmp(srcFileName, STDIN_MARK)) srcAttrs = FIO_getSrcAttributes(srcFileName);
        if (!srcAttrs.isRegular) srcAttrs.mode = 0666;
        // An existing output is replaced only by a frame that can start.
        if (strcmp(dstFileName, STDOUT_MARK) && UTIL_isRegularFile(dstFileName))
            FIO_checkCompressionStarts(prefs, &ress, UTIL_getFileSize(srcFileName));
        FIO_DISPLAYLEVEL(6, "FIO_compressFilename_dstFile: opening dst: %s \n", dstFileName);
        // Stored in this function's own copy of ress, so the run's dstFile stays null and the next
        // source opens an output of its own.
        ress.dstFile = FIO_openDstFile(fCtx, prefs, srcFileName, dstFileName, srcAttrs.mode);
        if (ress.dstFile == nullptr) {
            if (ress.srcFile != stdin) fclose(ress.srcFile);
            return 1;
        }
        // From here a fatal error or an interrupt removes this output.
        FIO_addInterruptHandler(dstFileName);
    }

    UTIL_time_t const timeStart = UTIL_getTime();
    double const cpuStart = UTIL_cpuTimeSeconds();
    u64 const fileSize = UTIL_getFileSize(srcFileName);
    FIO_DISPLAYLEVEL(5, "%s: %llu bytes \n", srcFileName, (unsigned long long)fileSize);

    u64 readsize = 0;
    u64 const compressedSize = FIO_compressFrame(fCtx, prefs, &ress, srcFileName, fileSize, cLevel, &readsize);

    // Reached only after the whole frame was written, since each failure in FIO_compressFrame ends
    // the process.
    fCtx->totalBytesOutput += (size_t)compressedSize;
    fCtx->totalBytesInput += (size_t)readsize;

    FIO_eraseProgressLine(1);
    // At level 2 the result line appears for a single file only; from level 3 on each source gets
    // one. Output to standard output suppresses it at all levels.
    if (g_display_prefs.displayLevel >= 2 && !fCtx->hasStdoutOutput &&
        (g_display_prefs.displayLevel >= 3 || fCtx->nbFilesTotal <= 1)) {
        UTIL_HumanReadableSize const hrIn = UTIL_humanReadableSize(readsize);
        UTIL_HumanReadableSize const hrOut = UTIL_humanReadableSize(compressedSize);
        // An empty source has no ratio; the percentage is left out instead of dividing by 0.
        // Otherwise 1000 bytes read and 250 written show 25.00%.
        if (readsize == 0) {
            FIO_DISPLAY("%-20s :  (%6.*f%4s => %6.*f%4s, %s) \n", srcFileName, hrIn.precision, hrIn.value,
                        hrIn.suffix, hrOut.precision, hrOut.value, hrOut.suffix, dstFileName);
        } else {
            FIO_DISPLAY("%-20s :%6.2f%%   (%6.*f%4s => %6.*f%4s, %s) \n", srcFileName,
                        (double)compressedSize / (double)readsize * 100, hrIn.precision, hrIn.value, hrIn.suffix,
                        hrOut.precision, hrOut.value, hrOut.suffix, dstFileName);
        }
    }

    if (g_display_prefs.displayLevel >= 4) {
        double const wallSeconds = (double)UTIL_clockSpanNano(timeStart) / 1000000000.0;
        double const cpuSeconds = UTIL_cpuTimeSeconds() - cpuStart;
        // Processor time is summed over threads, so the load can pass 100%: 8 seconds of it within
        // 2 seconds of wall time show 400%. A span of 0 gives 0.
        double const cpuLoad = wallSeconds > 0 ? cpuSeconds / wallSeconds * 100 : 0;
        FIO_DISPLAYLEVEL(4, "%-20s : Completed in %.2f sec  (cpu load : %.0f%%)\n", srcFileName, wallSeconds,
                         cpuLoad);
    }

    int result = 0;
    if (ownsOutput) {
        FIO_clearInterruptHandler();
        FIO_DISPLAYLEVEL(6, "FIO_compressFilename_dstFile: closing dst: %s \n", dstFileName);
        // fclose writes out what stdio still buffers, so a full disk may show only here. The
        // failure sets result, which removes the output and keeps --rm from deleting the source.
        if (fclose(ress.dstFile)) {
            FIO_DISPLAYLEVEL(1, "vexa: %s: %s \n", dstFileName, strerror(errno));
            result = 1;
        }
        // Only a file of our own takes the source's time: a device given as
        // the output (/dev/null) keeps its own.
        if (srcAttrs.isRegular && UTIL_isRegularFile(dstFileName)) FIO_transferTime(dstFileName, &srcAttrs);
        // Follows the close, so a partial output does not stay behind. Standard output has no name
        // to remove.
        if (result != 0 && strcmp(dstFileName, STDOUT_MARK)) FIO_removeFile(dstFileName);
    }

    // Standard input stays open: the process owns it, and closing it
    // reports nothing useful.
    if (ress.srcFile != stdin) fclose(ress.srcFile);

    // A source of a shared output is removed by the run, once that output
    // closed without error.
    if (prefs->removeSrcFile && result == 0 && strcmp(srcFileName, STDIN_MARK) && ownsOutput) {
        // The output is complete by now, so an interrupt while the source is being deleted must
        // not remove it.
        FIO_clearInterruptHandler();
        if (FIO_removeSrcFile(srcFileName, &srcId))
            FIO_fatalError(FIO_EXIT_REMOVE_SOURCE, "vexa: %s: %s", srcFileName, strerror(errno));
    }
    return result;
}
