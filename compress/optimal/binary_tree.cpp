/*
 * Maps the run-time minimum match and segment flag onto one of six compiled insertion loops, so
 * neither is tested per position; the key is hash length times 2 plus the flag, e.g. 5*2+1 = 11.
 */
#include "compress/optimal/binary_tree.h"

#include "compress/lazy/lazy_search.h"

void VEXA_tree_update(VEXA_MatchFinderState* ms, const byte* ip, const byte* iend, int extSegment) {
    switch (vexa_tree::treeHashLength(ms->cParams.minMatch) * 2 + (extSegment != 0)) {
        case 5 * 2: VEXA_treeUpdateTo<5, false>(ms, ip, iend); break;
        case 5 * 2 + 1: VEXA_treeUpdateTo<5, true>(ms, ip, iend); break;
        case 6 * 2: VEXA_treeUpdateTo<6, false>(ms, ip, iend); break;
        case 6 * 2 + 1: VEXA_treeUpdateTo<6, true>(ms, ip, iend); break;
        case 4 * 2 + 1: VEXA_treeUpdateTo<4, true>(ms, ip, iend); break;
        default: VEXA_treeUpdateTo<4, false>(ms, ip, iend); break;
    }
}
