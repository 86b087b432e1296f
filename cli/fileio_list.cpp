// The -l / --list report.  Frames are walked by their headers only: the
// frame header goes through the format core's parser, block headers are read
// here, and everything else is skipped with seeks, so a file of any size is
// listed with a few reads and no decompression context.

#include "cli/fileio_list.h"
#include "cli/fileio_open.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/fileio_prefs.h"
#include "cli/util.h"
#include "format/common.h"
#include "vexa.h"

namespace {

// Listing runs on two of these: one is zeroed for each file and filled by the header walk, the
// other gathers the run's totals through addToTotals. FIO_listFiles calls listFile for each name;
// getFileInfo opens the file, and analyzeFrames moves from frame to frame, handing Vexaform frames
// to listFrame. The walk depends on the file position, since each step has to leave it exactly at
// the start of the next header. A walk that breaks inside a frame keeps what it had gathered, so
// that file is still displayed and counted.
struct ListInfo {
    u64 declaredBytes;   // sum of the content sizes the headers declare
    u64 storedBytes;     // the file's size, UTIL_FILESIZE_UNKNOWN when unknown
    u64 lastWindowSize;  // window of the last Vexaform frame seen
    i32 frameCount;
    i32 skippableCount;
    i32 sizeMissing;     // some frame does not declare its content size
    i32 hasChecksum;     // per file: some frame has one; totals: every file has one
    i32 fileCount;
};

// The walk returns these codes and listFile turns them into output. Only info_success and
// info_frame_error lead to a report line and a share in the totals; the other three end with a
// message alone.
enum InfoError {
    info_success = 0,
    info_frame_error = 1,      // reported with what was gathered so far
    info_not_vexa = 2,
    info_file_error = 3,
    info_truncated_input = 4
};

// Assembles the value byte by byte, so the result depends neither on the host's byte order nor on
// the alignment of p. The bytes 01 02 00 00 give 1 + 2 * 256 = 513.
u32 readLE32(const byte* p) {
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

// Every failure message of the walk ends with " \n" after its text.
#define LIST_ERROR_IF(cond, result, ...)      \
    do {                                      \
        if (cond) {                           \
            FIO_DISPLAYLEVEL(1, __VA_ARGS__); \
            FIO_DISPLAYLEVEL(1, " \n");       \
            return (result);                  \
        }                                     \
    } while (0)

// The offset is relative and may be negative, which the walk uses to step back over bytes that
// were read beyond a short header.
bool seekForward(FILE* f, i64 offset) { return fseeko(f, (off_t)offset, SEEK_CUR) == 0; }

// One Vexaform frame whose first n header bytes were just read (the file
// position is right after them).
InfoError listFrame(ListInfo* info, FILE* f, const byte* headerBuffer, size_t n) {
    VEXA_FrameHeader header;
    // Zero means the header was parsed whole. With any other result the fields of header are not
    // used.
    size_t const parsed = VEXA_parseFrameHeader(&header, headerBuffer, n, VEXA_format_magic);
    {
        // The two all-ones values (unknown, unparsable) both mean "not declared".
        u64 const contentSize = (parsed != 0) ? VEXA_CONTENTSIZE_ERROR : header.frameContentSize;
        // Done before the error return below, so that a file with a broken header is still
        // displayed, but in the form without a decompressed size and ratio.
        if (contentSize == VEXA_CONTENTSIZE_ERROR || contentSize == VEXA_CONTENTSIZE_UNKNOWN) {
            info->sizeMissing = 1;
        } else {
            // Added before the blocks are walked. If a later block turns out broken, this frame's
            // declared size stays in the sum although frameCount does not include the frame.
            info->declaredBytes += contentSize;
        }
    }
    // A positive result (header cut short) is as fatal to the walk as an error.
    LIST_ERROR_IF(parsed != 0,
                  info_frame_error, "Error: could not decode frame header");
    // Overwritten by each frame, so a file of several frames shows the window of the last one
    // whose header was parsed.
    info->lastWindowSize = header.windowSize;

    size_t const headerSize = VEXA_frameHeaderLength(headerBuffer, n, VEXA_format_magic);
    LIST_ERROR_IF(VEXA_isError(headerSize), info_frame_error,
                  "Error: could not determine frame header size");
    // The read took n bytes whatever the real header length, so this normally moves backwards:
    // with 18 bytes read and a header of 6, the seek is -12 and the position lands on the first
    // block header.
    LIST_ERROR_IF(!seekForward(f, (i64)headerSize - (i64)n), info_frame_error,
                  "Error: could not move to end of frame header");

    // Steps from block header to block header until one carries the last-block flag. A file cut
    // inside a block that is not the last fails at the next header read, because the seek itself
    // succeeds beyond the end.
    for (;;) {
        byte blockHeaderBuffer[VEXA_BLOCK_HEADER_SIZE];
        LIST_ERROR_IF(fread(blockHeaderBuffer, 1, VEXA_BLOCK_HEADER_SIZE, f) != VEXA_BLOCK_HEADER_SIZE,
                      info_frame_error, "Error while reading block header");
        VEXA_BlockHeader const bh = VEXA_readBlockHeader(blockHeaderBuffer);
        LIST_ERROR_IF(bh.blockType == VEXA_block_reserved, info_frame_error,
                      "Error: unsupported block type");
        // A run-length block stores a single byte, whatever its blockSize says. Skipping blockSize
        // bytes here would lose the position of the next block header.
        u64 const stored = (bh.blockType == VEXA_block_rle) ? 1 : bh.blockSize;
        LIST_ERROR_IF(!seekForward(f, (i64)stored), info_frame_error,
                      "Error: could not skip to end of block");
        if (bh.lastBlock) break;
    }

    // Byte 4 is the first one after the four-byte magic number, and its bit 0x04 says that a
    // checksum follows the last block. The checksum is skipped and not compared with anything.
    if (headerBuffer[4] & 0x04) {
        info->hasChecksum = 1;
        LIST_ERROR_IF(!seekForward(f, VEXA_CHECKSUM_SIZE), info_frame_error,
                      "Error: could not skip past checksum");
    }
    // Reached only when the frame was walked to its end, so a broken frame is not counted.
    info->frameCount++;
    return info_success;
}

// Reads a full-size header at each frame start, even if fewer bytes remain, and lets the handler
// of the frame correct the position. The loop ends in success only when a read finds nothing more
// and the position equals the file's size.
InfoError analyzeFrames(ListInfo* info, FILE* f) {
    for (;;) {
        byte headerBuffer[VEXA_FRAME_HEADER_SIZE_MAX] = {0};
        size_t const n = fread(headerBuffer, 1, sizeof(headerBuffer), f);
        // Too few bytes for a header: either the clean end of the file or leftover data. An empty
        // file fails the storedBytes test below and is reported as an incomplete frame, as are a
        // few stray bytes after the last frame.
        if (n < VEXA_FRAME_HEADER_SIZE_MIN) {
            if (feof(f) && n == 0 && info->storedBytes != 0 &&
                info->storedBytes != UTIL_FILESIZE_UNKNOWN) {
                // Seeks may run past the end without failing; the position
                // tells whether the last frame was whole.
                off_t const pos = ftello(f);
                // In a file of 100 bytes whose last block starts at 80 and claims 50, the seek
                // leaves the position at 130. The next read returns nothing, and only this
                // comparison reveals the missing 30 bytes.
                if (pos >= 0 && (u64)pos == info->storedBytes) return info_success;
                FIO_DISPLAYLEVEL(1, "Error: seeked to position %llu, which is beyond file size of %llu\n",
                                 (unsigned long long)pos, (unsigned long long)info->storedBytes);
                FIO_DISPLAYLEVEL(1, " \n");
                return info_truncated_input;
            }
            LIST_ERROR_IF(feof(f), info_not_vexa, "Error: reached end of file with incomplete frame");
            LIST_ERROR_IF(true, info_frame_error, "Error: did not reach end of file but ran out of frames");
        }

        u32 const magic = readLE32(headerBuffer);
        // The magic number alone picks the branch. Skippable frames own a range of magic numbers,
        // hence the mask in the second test.
        if (magic == VEXA_MAGIC_FRAME) {
            InfoError const e = listFrame(info, f, headerBuffer, n);
            if (e != info_success) return e;
        } else if ((magic & VEXA_MAGIC_SKIPPABLE_MASK) == VEXA_MAGIC_SKIPPABLE_FIRST) {
            // 6 or 7 bytes left: the size field was not read whole, so it
            // cannot be trusted; the data simply ends inside a frame.
            if (n < VEXA_SKIPPABLE_HEADER_SIZE) {
                LIST_ERROR_IF(feof(f), info_not_vexa, "Error: reached end of file with incomplete frame");
                LIST_ERROR_IF(true, info_frame_error,
                              "Error: did not reach end of file but ran out of frames");
            }
            u64 const contentSize = readLE32(headerBuffer + 4);
            // Computed in signed 64 bits because it can go either way. With an 8-byte header and
            // 18 bytes read, a content of 100 gives +90 and a content of 4 gives -6.
            i64 const offset = (i64)VEXA_SKIPPABLE_HEADER_SIZE + (i64)contentSize - (i64)n;
            LIST_ERROR_IF(!seekForward(f, offset), info_frame_error,
                          "Error: could not find end of skippable frame");
            info->skippableCount++;
        } else {
            // Silent here, since listFile prints the message for this code. Foreign data after
            // good frames ends here too, and then nothing gathered from those frames is shown.
            return info_not_vexa;
        }
    }
}

// Checks the type first, so that directories and devices get the short message and are never
// opened. The stream is closed on success and on failure of the walk alike.
InfoError getFileInfo(ListInfo* info, const char* name) {
    LIST_ERROR_IF(!UTIL_isRegularFile(name), info_file_error, "Error : %s is not a file", name);
    FILE* const f = FIO_openSrcFile(nullptr, name);
    LIST_ERROR_IF(f == nullptr, info_file_error, "Error: could not open source file %s", name);
    // Must be set before the walk, which compares its final position with this size.
    info->storedBytes = UTIL_getFileSize(name);
    InfoError const e = analyzeFrames(info, f);
    fclose(f);
    return e;
}

// Decompressed over compressed, so 1000 bytes stored in 250 give 4.0. The zero test avoids a
// division by zero when nothing was stored.
double ratioOf(const ListInfo* info) {
    return info->storedBytes == 0 ? 0.0 : (double)info->declaredBytes / (double)info->storedBytes;
}

// Prints one table row at level 2 and below, otherwise a block of labelled lines. Only the block
// shows the window size.
void displayInfo(const char* name, const ListInfo* info, int displayLevel) {
    UTIL_HumanReadableSize const window = UTIL_humanReadableSize(info->lastWindowSize);
    UTIL_HumanReadableSize const compressed = UTIL_humanReadableSize(info->storedBytes);
    UTIL_HumanReadableSize const decompressed = UTIL_humanReadableSize(info->declaredBytes);
    const char* const checkString = info->hasChecksum ? "XXH64" : "None";
    if (displayLevel <= 2) {
        // The blanks in this format stand in for the uncompressed and ratio columns, so the check
        // and name columns stay aligned with the other rows.
        if (info->sizeMissing) {
            printf("%6d  %5d  %6.*f%4s                       %5s  %s\n",
                   info->frameCount + info->skippableCount, info->skippableCount,
                   compressed.precision, compressed.value, compressed.suffix, checkString, name);
        } else {
            printf("%6d  %5d  %6.*f%4s  %8.*f%4s  %5.3f  %5s  %s\n",
                   info->frameCount + info->skippableCount, info->skippableCount,
                   compressed.precision, compressed.value, compressed.suffix,
                   decompressed.precision, decompressed.value, decompressed.suffix, ratioOf(info),
                   checkString, name);
        }
        return;
    }
    printf("%s \n", name);
    printf("# Vexaform Frames: %d\n", info->frameCount);
    if (info->skippableCount) printf("# Skippable Frames: %d\n", info->skippableCount);
    printf("Window Size: %.*f%s (%llu B)\n", window.precision, window.value, window.suffix,
           (unsigned long long)info->lastWindowSize);
    printf("Compressed Size: %.*f%s (%llu B)\n", compressed.precision, compressed.value,
           compressed.suffix, (unsigned long long)info->storedBytes);
    if (!info->sizeMissing) {
        printf("Decompressed Size: %.*f%s (%llu B)\n", decompressed.precision, decompressed.value,
               decompressed.suffix, (unsigned long long)info->declaredBytes);
        printf("Ratio: %.4f\n", ratioOf(info));
    }
    printf("Check: %s\n", checkString);
    printf("\n");
}

// One undeclared size makes the total size undeclared (OR), while one file without a checksum
// clears the flag for the whole run (AND).
void addToTotals(ListInfo* total, const ListInfo& info) {
    total->declaredBytes += info.declaredBytes;
    total->storedBytes += info.storedBytes;
    total->frameCount += info.frameCount;
    total->skippableCount += info.skippableCount;
    total->sizeMissing |= info.sizeMissing;
    total->hasChecksum &= info.hasChecksum;
    total->fileCount += 1;
}

// Returns 0 for a clean listing and 1 otherwise. Failures never stop the run; the caller merges
// the results.
int listFile(ListInfo* total, const char* name, int displayLevel) {
    ListInfo info;
    memset(&info, 0, sizeof(info));
    switch (getFileInfo(&info, name)) {
        // Leaves the switch instead of returning, so the partial findings are displayed and added
        // to the totals below, yet the result is still 1.
        case info_frame_error:
            FIO_DISPLAYLEVEL(1, "Error while parsing \"%s\" \n", name);
            break;
        case info_not_vexa:
            printf("File \"%s\" not compressed by vexa \n", name);
            if (displayLevel > 2) printf("\n");
            return 1;
        case info_file_error:
            if (displayLevel > 2) printf("\n");
            return 1;
        case info_truncated_input:
            printf("File \"%s\" is truncated \n", name);
            if (displayLevel > 2) printf("\n");
            return 1;
        case info_success:
            displayInfo(name, &info, displayLevel);
            addToTotals(total, info);
            return 0;
    }
    displayInfo(name, &info, displayLevel);
    addToTotals(total, info);
    return 1;
}

}  // namespace

int FIO_listFiles(unsigned numFiles, const char** filenameTable, int displayLevel) {
    if (numFiles == 0) {
        if (!UTIL_isConsole(stdin)) {
            FIO_DISPLAYLEVEL(1, "vexa: --list does not support reading from standard input \n");
        }
        FIO_DISPLAYLEVEL(1, "No files given \n");
        return 1;
    }

    if (displayLevel <= 2) printf("Frames  Skips  Compressed  Uncompressed  Ratio  Check  Filename\n");

    ListInfo total;
    memset(&total, 0, sizeof(total));
    // The totals combine this flag with AND, so it has to start at 1; from the zero left by memset
    // it could never become set.
    total.hasChecksum = 1;
    int error = 0;
    // The call is made for each name even after a failure, because |= does not short-circuit.
    for (unsigned u = 0; u < numFiles; u++) error |= listFile(&total, filenameTable[u], displayLevel);

    // A single file's row would equal its total, and the block form prints no totals at all.
    if (numFiles > 1 && displayLevel <= 2) {
        UTIL_HumanReadableSize const compressed = UTIL_humanReadableSize(total.storedBytes);
        UTIL_HumanReadableSize const decompressed = UTIL_humanReadableSize(total.declaredBytes);
        const char* const checkString = total.hasChecksum ? "XXH64" : "";
        printf("----------------------------------------------------------------- \n");
        if (total.sizeMissing) {
            printf("%6d  %5d  %6.*f%4s                       %5s  %u files\n",
                   total.frameCount + total.skippableCount, total.skippableCount,
                   compressed.precision, compressed.value, compressed.suffix, checkString,
                   (unsigned)total.fileCount);
        } else {
            printf("%6d  %5d  %6.*f%4s  %8.*f%4s  %5.3f  %5s  %u files\n",
                   total.frameCount + total.skippableCount, total.skippableCount,
                   compressed.precision, compressed.value, compressed.suffix,
                   decompressed.precision, decompressed.value, decompressed.suffix, ratioOf(&total),
                   checkString, (unsigned)total.fileCount);
        }
    }
    return error;
}
