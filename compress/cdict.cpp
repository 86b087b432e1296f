#include "compress/cctx.h"

size_t VEXA_freeCDict(VEXA_CDict* cdict) {
    if (cdict == nullptr) return 0;
    // The record normally lives inside its own workspace: copy what the
    // release needs before the memory goes.
    VEXA_Allocator const allocator = cdict->allocator;
    VEXA_Workspace ws = cdict->workspace;
    bool const inWorkspace = VEXA_ws_owns(&ws, cdict);
    VEXA_ws_free(&ws, allocator);
    if (!inWorkspace) VEXA_Allocator_free(cdict, &allocator);
    return 0;
}
