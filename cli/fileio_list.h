#pragma once

// The -l / --list operation: walks each file's frames by their headers only
// (no decoding) and reports frames, sizes, ratio and check type on standard
// output. Table form at displayLevel 2 and below, one block per file above.
// Returns 0 when every file was listed cleanly, else 1.
// Standard input is refused by the caller before this is reached.
int FIO_listFiles(unsigned numFiles, const char** filenameTable, int displayLevel);
