// Match collection of the optimal parser: the repeats, a three-byte match
// for a minimum match of 3, and the tree matches met while the position is
// inserted, as one list of strictly increasing length.
#pragma once

#include "compress/compress_internal.h"

// Returns the number of candidates written to matches. nextToUpdate3 is the
// caller's cursor into hashTable3; ll0 is 1 when no literal precedes ip.
typedef u32 (*VEXA_CollectMatchesFn)(VEXA_MatchCandidate* matches, VEXA_MatchFinderState* ms, u32* nextToUpdate3,
                                     const byte* ip, const byte* iHighLimit, const u32 rep[3], u32 ll0,
                                     u32 lengthToBeat);

// [dictMode][minMatch clamped to 3..6, minus 3]; no attachedDedicated row.
extern const VEXA_CollectMatchesFn VEXA_collectMatchesTable[3][4];
