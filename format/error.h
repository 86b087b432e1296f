// Internal helpers around the size-typed error convention of vexa.h.
#pragma once

#include "vexa.h"

#define VEXA_ERROR(name) ((size_t) - (VEXA_error_##name))

// Pass an error result up unchanged.
#define VEXA_FORWARD_IF_ERROR(expr)                       \
    do {                                                  \
        size_t const vexa_fwd_err_ = (expr);              \
        if (VEXA_isError(vexa_fwd_err_)) return vexa_fwd_err_; \
    } while (0)

#define VEXA_RETURN_ERROR_IF(cond, name)                  \
    do {                                                  \
        if (cond) return VEXA_ERROR(name);                \
    } while (0)

static inline unsigned VEXA_getErrorCode(size_t result) {
    return VEXA_isError(result) ? (unsigned)(0 - result) : 0u;
}
