// Starting an FSE state of a sequence decoding table; shared by the
// sequence decoders so each hot loop gets its own inlined copy.
#pragma once

#include "format/bitreader.h"
#include "format/decompress_internal.h"

static VEXA_FORCE_INLINE size_t VEXA_SeqFSEState_init(VEXA_BitReader* reader, const VEXA_SeqDTable* dt) {
    // A table log of 0 (RLE table) reads no bits.
    size_t const state = (size_t)VEXA_BitReader_readBits(reader, dt->header.tableLog);
    (void)VEXA_BitReader_reload(reader);
    return state;
}
