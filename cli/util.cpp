// Platform-facing services of the tool (see util.h).  Linux layer: isatty
// for the console, sysconf and sysfs/procfs for cores, opendir/readdir with
// lstat for directory walks, '/' between path parts.
#include "cli/util.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

int g_utilDisplayLevel = 0;

#define UTIL_DISPLAY(...) fprintf(stderr, __VA_ARGS__)
#define UTIL_DISPLAYLEVEL(l, ...)                        \
    do {                                                 \
        if (g_utilDisplayLevel >= (l)) UTIL_DISPLAY(__VA_ARGS__); \
    } while (0)

// The checks are named by fixed numbers so that their messages stay the same
// whatever the layout of this file.
#define CHECK_TABLE_ALLOC 480
#define CHECK_LIST_BUFFER 451
#define CHECK_LIST_CLOSE 426
#define CHECK_LIST_NAMES 463
#define CHECK_MERGE_BUFFER 542
#define CHECK_MERGE_NAMES 547
#define CHECK_EXPAND 1096

// Growth step of the text block that directory expansion fills.
#define UTIL_WALK_BLOCK_STEP 8192

void UTIL_failCheck(int line, const char* conditionText) {
    UTIL_DISPLAYLEVEL(1, "Error : %s, %i : %s", "./cli/util", line, conditionText);
    exit(1);
}

// ---------------------------------------------------------------------------
// Files

int UTIL_isRegularFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int UTIL_isDirectory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

u64 UTIL_getFileSize(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return UTIL_FILESIZE_UNKNOWN;
    return (u64)st.st_size;
}

UTIL_HumanReadableSize UTIL_humanReadableSize(u64 size) {
    UTIL_HumanReadableSize hrs;
    if (g_utilDisplayLevel > 3) {
        // Exact sizes, as long as a double holds them exactly.
        if (size >= (1ull << 53)) {
            hrs.value = (double)size / (1ull << 20);
            hrs.suffix = " MiB";
            hrs.precision = 2;
        } else {
            hrs.value = (double)size;
            hrs.suffix = " B";
            hrs.precision = 0;
        }
        return hrs;
    }
    if (size >= (1ull << 60)) {
        hrs.value = (double)size / (double)(1ull << 60);
        hrs.suffix = " EiB";
    } else if (size >= (1ull << 50)) {
        hrs.value = (double)size / (double)(1ull << 50);
        hrs.suffix = " PiB";
    } else if (size >= (1ull << 40)) {
        hrs.value = (double)size / (double)(1ull << 40);
        hrs.suffix = " TiB";
    } else if (size >= (1ull << 30)) {
        hrs.value = (double)size / (double)(1ull << 30);
        hrs.suffix = " GiB";
    } else if (size >= (1ull << 20)) {
        hrs.value = (double)size / (double)(1ull << 20);
        hrs.suffix = " MiB";
    } else if (size >= 1024) {
        hrs.value = (double)size / 1024.0;
        hrs.suffix = " KiB";
    } else {
        hrs.value = (double)size;
        hrs.suffix = " B";
    }
    if (hrs.value >= 100 || (u64)hrs.value == size) {
        hrs.precision = 0;
    } else if (hrs.value >= 10) {
        hrs.precision = 1;
    } else if (hrs.value > 1) {
        hrs.precision = 2;
    } else {
        hrs.precision = 3;
    }
    return hrs;
}

int UTIL_compareStrings(const void* p1, const void* p2) {
    return strcmp(*(const char* const*)p1, *(const char* const*)p2);
}

// ---------------------------------------------------------------------------
// Tables of names

FileNamesTable* UTIL_assembleFileNamesTable(const char** fileNames, char* buf, size_t tableSize,
                                            size_t tableCapacity) {
    FileNamesTable* const table = (FileNamesTable*)malloc(sizeof(*table));
    UTIL_checkOrExit(table != NULL, CHECK_TABLE_ALLOC);
    table->fileNames = fileNames;
    table->buf = buf;
    table->tableSize = tableSize;
    table->tableCapacity = tableCapacity;
    return table;
}

FileNamesTable* UTIL_allocateFileNamesTable(size_t capacity) {
    // At least one slot, so that an empty command line still gets a table.
    const char** const fileNames = (const char**)malloc((capacity ? capacity : 1) * sizeof(*fileNames));
    if (fileNames == NULL) return NULL;
    return UTIL_assembleFileNamesTable(fileNames, NULL, 0, capacity);
}

void UTIL_freeFileNamesTable(FileNamesTable* table) {
    if (table == NULL) return;
    free((void*)table->fileNames);
    free(table->buf);
    free(table);
}

FileNamesTable* UTIL_createFileNamesTableFromFile(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return NULL;
    if ((u64)st.st_size > UTIL_FILELIST_MAX_SIZE) return NULL;

    const size_t bufSize = (size_t)st.st_size + 1;
    char* buf = (char*)malloc(bufSize);
    UTIL_checkOrExit(buf != NULL, CHECK_LIST_BUFFER);

    FILE* const inputFile = fopen(path, "r");
    if (inputFile == NULL) {
        if (g_utilDisplayLevel >= 1) perror("vexa:util:readLinesFromFile");
        free(buf);
        return NULL;
    }

    // Lines go back to back into buf; each loses its line end and gets a
    // zero byte.  fgets is bounded by the room left, so a file that grew
    // after the size check cannot overflow the buffer.
    size_t pos = 0;
    size_t nbNames = 0;
    while (pos + 1 < bufSize && !feof(inputFile)) {
        char* const line = buf + pos;
        if (fgets(line, (int)(bufSize - pos), inputFile) == NULL) break;
        size_t len = strlen(line);
        if (len == 0) break;
        if (line[len - 1] == '\n') {
            line[--len] = '\0';
            if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
        }
        pos += len + 1;
        nbNames++;
    }
    UTIL_checkOrExit(fclose(inputFile) == 0, CHECK_LIST_CLOSE);

    if (nbNames == 0) {
        free(buf);
        return NULL;
    }

    const char** filenamesTable = (const char**)malloc(nbNames * sizeof(*filenamesTable));
    UTIL_checkOrExit(filenamesTable != NULL, CHECK_LIST_NAMES);
    pos = 0;
    for (size_t i = 0; i < nbNames; i++) {
        filenamesTable[i] = buf + pos;
        pos += strlen(buf + pos) + 1;
    }
    return UTIL_assembleFileNamesTable(filenamesTable, buf, nbNames, nbNames);
}

// Number of usable names of a table: up to its size or its first missing name.
static size_t UTIL_usableNames(const FileNamesTable* t) {
    if (t == NULL) return 0;
    size_t n = 0;
    while (n < t->tableSize && t->fileNames[n] != NULL) n++;
    return n;
}

FileNamesTable* UTIL_mergeFileNamesTables(FileNamesTable* t1, FileNamesTable* t2) {
    FileNamesTable* const newTable = UTIL_assembleFileNamesTable(NULL, NULL, 0, 0);

    const size_t n1 = UTIL_usableNames(t1);
    const size_t n2 = UTIL_usableNames(t2);
    size_t textSize = 0;
    for (size_t i = 0; i < n1; i++) textSize += strlen(t1->fileNames[i]) + 1;
    for (size_t i = 0; i < n2; i++) textSize += strlen(t2->fileNames[i]) + 1;

    // Never a zero-sized request: two empty tables still merge.
    char* const buf = (char*)calloc(textSize ? textSize : 1, 1);
    UTIL_checkOrExit(buf != NULL, CHECK_MERGE_BUFFER);
    newTable->buf = buf;
    newTable->tableCapacity = n1 + n2;
    newTable->fileNames = (const char**)calloc((n1 + n2) ? (n1 + n2) : 1, sizeof(*newTable->fileNames));
    UTIL_checkOrExit(newTable->fileNames != NULL, CHECK_MERGE_NAMES);

    size_t pos = 0;
    size_t count = 0;
    const FileNamesTable* const sources[2] = {t1, t2};
    const size_t sizes[2] = {n1, n2};
    for (int s = 0; s < 2; s++) {
        for (size_t i = 0; i < sizes[s] && pos < textSize; i++) {
            const size_t len = strlen(sources[s]->fileNames[i]);
            memcpy(buf + pos, sources[s]->fileNames[i], len + 1);
            newTable->fileNames[count++] = buf + pos;
            pos += len + 1;
        }
    }
    newTable->tableSize = count;

    UTIL_freeFileNamesTable(t1);
    UTIL_freeFileNamesTable(t2);
    return newTable;
}

// Appends name (with its zero byte) to the block, growing it when needed.
// Returns 0 on success; on allocation failure the old block is freed, the
// block becomes NULL and 1 is returned.
static int UTIL_appendName(const char* name, char** bufStart, size_t* pos, char** bufEnd) {
    const size_t need = strlen(name) + 1;
    const size_t size = (size_t)(*bufEnd - *bufStart);
    if (*pos + need > size) {
        // Grow by the usual step, or by enough for a longer name: a name is
        // never left out for being long.
        const size_t grow = need > UTIL_WALK_BLOCK_STEP ? need : UTIL_WALK_BLOCK_STEP;
        char* const newBuf = (char*)realloc(*bufStart, size + grow);
        if (newBuf == NULL) {
            free(*bufStart);
            *bufStart = NULL;
            *bufEnd = NULL;
            return 1;
        }
        *bufStart = newBuf;
        *bufEnd = newBuf + size + grow;
    }
    memcpy(*bufStart + *pos, name, need);
    *pos += need;
    return 0;
}

// dir + '/' + name, without doubling a separator that dir already ends with.
static char* UTIL_joinPath(const char* dir, const char* name) {
    const size_t dirLen = strlen(dir);
    const size_t nameLen = strlen(name);
    const int addSep = dirLen == 0 || dir[dirLen - 1] != '/';
    char* const path = (char*)malloc(dirLen + (size_t)addSep + nameLen + 1);
    if (path == NULL) return NULL;
    memcpy(path, dir, dirLen);
    if (addSep) path[dirLen] = '/';
    memcpy(path + dirLen + addSep, name, nameLen + 1);
    return path;
}

// The entries of an open directory other than "." and "..", in byte order,
// so that walks do not depend on the file system's order.  NULL with
// *nbEntries 0 for an empty directory; NULL with *nbEntries (size_t)-1 when
// memory ran out.
static char** UTIL_readSortedEntries(DIR* dir, size_t* nbEntries) {
    char** entries = NULL;
    size_t count = 0, capacity = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (count == capacity) {
            const size_t newCapacity = capacity ? capacity * 2 : 16;
            char** const grown = (char**)realloc(entries, newCapacity * sizeof(*entries));
            if (grown == NULL) goto _oom;
            entries = grown;
            capacity = newCapacity;
        }
        entries[count] = strdup(entry->d_name);
        if (entries[count] == NULL) goto _oom;
        count++;
    }
    if (count) qsort(entries, count, sizeof(*entries), UTIL_compareStrings);
    *nbEntries = count;
    return entries;
_oom:
    for (size_t i = 0; i < count; i++) free(entries[i]);
    free(entries);
    *nbEntries = (size_t)-1;
    return NULL;
}

int UTIL_walkDirectory(const char* dirName, char** bufStart, size_t* pos, char** bufEnd, int followLinks,
                       unsigned* nbDirErrors) {
    (void)followLinks;  // links to directories are never descended: no loops
    DIR* const dir = opendir(dirName);
    if (dir == NULL) {
        UTIL_DISPLAYLEVEL(1, "Cannot open directory '%s'\n", dirName);
        if (nbDirErrors) (*nbDirErrors)++;
        return 0;
    }
    size_t nbEntries = 0;
    char** const entries = UTIL_readSortedEntries(dir, &nbEntries);
    closedir(dir);
    if (nbEntries == (size_t)-1) return 0;

    int nbFiles = 0;
    size_t i = 0;
    for (; i < nbEntries; i++) {
        char* const path = UTIL_joinPath(dirName, entries[i]);
        if (path == NULL) break;
        struct stat st;
        if (lstat(path, &st) != 0) {
            free(path);  // vanished since it was listed
            continue;
        }
        int keep = S_ISREG(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            // A link to a regular file counts as that file; a link to a
            // directory is not walked.
            struct stat target;
            keep = stat(path, &target) == 0 && S_ISREG(target.st_mode);
        }
        if (S_ISDIR(st.st_mode)) {
            nbFiles += UTIL_walkDirectory(path, bufStart, pos, bufEnd, followLinks, nbDirErrors);
            if (*bufStart == NULL) {
                free(path);
                break;
            }
        } else if (keep) {
            if (UTIL_appendName(path, bufStart, pos, bufEnd)) {
                free(path);
                break;
            }
            nbFiles++;
        }
        free(path);
    }
    for (size_t j = 0; j < nbEntries; j++) free(entries[j]);
    free(entries);
    if (*bufStart == NULL) return 0;
    return nbFiles;
}

FileNamesTable* UTIL_expandDirectories(FileNamesTable* table, unsigned* nbDirErrors) {
    if (nbDirErrors) *nbDirErrors = 0;
    char* buf = (char*)malloc(UTIL_WALK_BLOCK_STEP);
    if (buf == NULL) UTIL_failCheck(CHECK_EXPAND, "newFNT != NULL");
    char* bufEnd = buf + UTIL_WALK_BLOCK_STEP;
    size_t pos = 0;
    size_t nbFiles = 0;

    const size_t nbNames = UTIL_usableNames(table);
    for (size_t i = 0; i < nbNames; i++) {
        const char* const name = table->fileNames[i];
        if (UTIL_isDirectory(name)) {
            nbFiles += (size_t)UTIL_walkDirectory(name, &buf, &pos, &bufEnd, 0, nbDirErrors);
            if (buf == NULL) UTIL_failCheck(CHECK_EXPAND, "newFNT != NULL");
        } else {
            // Files and names that do not exist stay; the file driver
            // reports the latter.
            if (UTIL_appendName(name, &buf, &pos, &bufEnd)) UTIL_failCheck(CHECK_EXPAND, "newFNT != NULL");
            nbFiles++;
        }
    }

    const char** const fileNames = (const char**)malloc((nbFiles + 1) * sizeof(*fileNames));
    if (fileNames == NULL) {
        free(buf);
        UTIL_failCheck(CHECK_EXPAND, "newFNT != NULL");
    }
    size_t namePos = 0;
    for (size_t i = 0; i < nbFiles; i++) {
        if (namePos >= pos) UTIL_failCheck(CHECK_EXPAND, "newFNT != NULL");
        fileNames[i] = buf + namePos;
        namePos += strlen(buf + namePos) + 1;
    }
    fileNames[nbFiles] = NULL;

    FileNamesTable* const newFNT = UTIL_assembleFileNamesTable(fileNames, buf, nbFiles, nbFiles + 1);
    UTIL_freeFileNamesTable(table);
    return newFNT;
}

// ---------------------------------------------------------------------------
// Console, processor, user

int UTIL_isConsole(FILE* stream) {
    if (stream == NULL) return 0;
    const int fd = fileno(stream);
    return fd >= 0 && isatty(fd) ? 1 : 0;
}

static int g_utilCoreCount = 0;

int UTIL_cachedCoreCount(void) { return g_utilCoreCount; }

// Reads one unsigned decimal number from a small text file; -1 when absent.
static long UTIL_readNumberFile(const char* path) {
    FILE* const f = fopen(path, "r");
    if (f == NULL) return -1;
    long v = -1;
    if (fscanf(f, "%ld", &v) != 1) v = -1;
    fclose(f);
    return v;
}

// Adds the pair (package, core) to the set when new; returns 0 when out of room.
static int UTIL_addCorePair(long (*pairs)[2], size_t* nbPairs, size_t capacity, long package, long core) {
    for (size_t i = 0; i < *nbPairs; i++)
        if (pairs[i][0] == package && pairs[i][1] == core) return 1;
    if (*nbPairs == capacity) return 0;
    pairs[*nbPairs][0] = package;
    pairs[*nbPairs][1] = core;
    (*nbPairs)++;
    return 1;
}

#define UTIL_MAX_CORE_PAIRS 4096

// Physical cores from the topology in sysfs: distinct (package, core) pairs
// of the online processors.  0 when the topology cannot be read.
static int UTIL_countPhysicalCoresSysfs(void) {
    DIR* const dir = opendir("/sys/devices/system/cpu");
    if (dir == NULL) return 0;
    long(*pairs)[2] = (long(*)[2])malloc(UTIL_MAX_CORE_PAIRS * sizeof(*pairs));
    if (pairs == NULL) {
        closedir(dir);
        return 0;
    }
    size_t nbPairs = 0;
    int failed = 0;
    struct dirent* entry;
    char path[512];
    while (!failed && (entry = readdir(dir)) != NULL) {
        const char* const n = entry->d_name;
        if (strncmp(n, "cpu", 3) != 0 || n[3] < '0' || n[3] > '9') continue;
        if (strspn(n + 3, "0123456789") != strlen(n + 3)) continue;
        snprintf(path, sizeof path, "/sys/devices/system/cpu/%s/online", n);
        if (UTIL_readNumberFile(path) == 0) continue;  // offline processor
        snprintf(path, sizeof path, "/sys/devices/system/cpu/%s/topology/physical_package_id", n);
        const long package = UTIL_readNumberFile(path);
        snprintf(path, sizeof path, "/sys/devices/system/cpu/%s/topology/core_id", n);
        const long core = UTIL_readNumberFile(path);
        if (package < 0 || core < 0) {
            // Missing topology (or an offline processor without it): give up
            // on this source rather than undercount.
            snprintf(path, sizeof path, "/sys/devices/system/cpu/%s/topology", n);
            if (UTIL_isDirectory(path)) failed = 1;
            continue;
        }
        if (!UTIL_addCorePair(pairs, &nbPairs, UTIL_MAX_CORE_PAIRS, package, core)) failed = 1;
    }
    closedir(dir);
    free(pairs);
    return failed ? 0 : (int)nbPairs;
}

// Physical cores from /proc/cpuinfo: distinct ("physical id", "core id")
// pairs.  0 when the fields are absent.
static int UTIL_countPhysicalCoresCpuinfo(void) {
    FILE* const f = fopen("/proc/cpuinfo", "r");
    if (f == NULL) return 0;
    long(*pairs)[2] = (long(*)[2])malloc(UTIL_MAX_CORE_PAIRS * sizeof(*pairs));
    if (pairs == NULL) {
        fclose(f);
        return 0;
    }
    size_t nbPairs = 0;
    long package = -1, core = -1;
    int failed = 0;
    char line[1024];
    while (!failed && fgets(line, sizeof line, f) != NULL) {
        const char* const colon = strchr(line, ':');
        if (strncmp(line, "processor", 9) == 0) {
            package = core = -1;
        } else if (colon && strncmp(line, "physical id", 11) == 0) {
            package = strtol(colon + 1, NULL, 10);
        } else if (colon && strncmp(line, "core id", 7) == 0) {
            core = strtol(colon + 1, NULL, 10);
        }
        if (package >= 0 && core >= 0) {
            if (!UTIL_addCorePair(pairs, &nbPairs, UTIL_MAX_CORE_PAIRS, package, core)) failed = 1;
            package = core = -1;
        }
    }
    fclose(f);
    free(pairs);
    return failed ? 0 : (int)nbPairs;
}

int UTIL_countCores(int logical) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    const int nbLogical = online >= 1 ? (int)(online > 1 << 20 ? 1 << 20 : online) : 1;
    int count = nbLogical;
    if (!logical) {
        int physical = UTIL_countPhysicalCoresSysfs();
        if (physical <= 0) physical = UTIL_countPhysicalCoresCpuinfo();
        if (physical >= 1 && physical <= nbLogical) count = physical;
    }
    g_utilCoreCount = count;
    return count;
}

int UTIL_askConfirmation(const char* prompt, const char* abortMsg, int hasStdinInput) {
    if (hasStdinInput) {
        UTIL_DISPLAY("stdin is an input - not proceeding.\n");
        return 1;
    }
    UTIL_DISPLAY("%s", prompt);
    const int ch = getchar();
    int result = 0;
    if (ch != 'y' && ch != 'Y') {
        UTIL_DISPLAY("%s", abortMsg);
        result = 1;
    }
    // Drop the rest of the answer's line so that it cannot answer the next question.
    int c = ch;
    while (c != EOF && c != '\n') c = getchar();
    return result;
}
