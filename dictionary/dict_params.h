// Parameter records of the dictionary trainers and the training driver's
// entry point, as the command-line tool fills and calls them.  Field order is
// part of the contract: the trainers and the tool both rely on it.
#pragma once

#include "format/common.h"

// The part every trainer record shares.
struct DICT_Params {
    i32 compressionLevel;   // level used to build the entropy tables; 0 = 3
    u32 notificationLevel;  // the trainer's display level
    u32 dictID;             // identifier to write; 0 = derived from the content
};

struct DICT_LegacyParams {
    u32 selectivityLevel;  // 0 = 9
    DICT_Params zParams;
};

struct COVER_Params {
    u32 k;                        // segment size
    u32 d;                        // dmer size
    u32 steps;                    // k values tried by the search
    u32 nbThreads;                // worker threads of the search
    double splitPoint;            // share of samples used for training
    u32 shrinkDict;               // 0/1: try smaller dictionaries
    u32 shrinkDictMaxRegression;  // allowed loss in percent for a smaller dictionary
    DICT_Params zParams;
};

struct FASTCOVER_Params {
    u32 k;
    u32 d;
    u32 f;  // log2 of the frequency-table size
    u32 steps;
    u32 nbThreads;
    double splitPoint;
    u32 accel;  // 1 to 10
    u32 shrinkDict;
    u32 shrinkDictMaxRegression;
    DICT_Params zParams;
};

// Trains one dictionary from the sample files and writes it to dictFileName.
// Exactly one of legacyParams / coverParams / fastCoverParams is non-NULL and
// selects the trainer.  fileNames may be reordered in place.  chunkSize 0:
// each file is one sample of at most 128 KiB; else files are cut into samples
// of that size.  optimize 1 (cover, fast cover): k and d are searched.
// memLimit 0: automatic.  Returns 0 once the dictionary was written, 1 when
// training produced none; fatal errors end the process with their own codes.
int DiB_trainFiles(const char* dictFileName, u32 maxDictSize, const char** fileNames, i32 nbFiles,
                   u64 chunkSize, DICT_LegacyParams* legacyParams, COVER_Params* coverParams,
                   FASTCOVER_Params* fastCoverParams, i32 optimize, u32 memLimit);
