/*
 * Maps a size_t result to a fixed English message. Lengths and failures share one size_t, a
 * failure being its negated error code, so the value is first tested with VEXA_isError, then
 * negated back to the code and looked up in a switch. The messages are string literals: they stay
 * valid for the whole run, and callers must neither free nor modify them.
 */
#include "format/error.h"

const char* VEXA_errorMessage(size_t result) {
    // Has to come before the switch: a plain length such as 100 would negate to a huge number and
    // be reported as an unspecified error.
    if (!VEXA_isError(result)) return "No error detected";
    // Undoes VEXA_ERROR by unsigned wraparound: code 20 is held as SIZE_MAX - 19, and 0 minus that
    // is 20 again.
    switch ((unsigned)(0 - result)) {
        case VEXA_error_generic: return "Error (generic)";
        case VEXA_error_unknownFrameDescriptor: return "Unknown frame descriptor";
        case VEXA_error_versionUnsupported: return "Version not supported";
        case VEXA_error_frameParameterUnsupported: return "Unsupported frame parameter";
        case VEXA_error_windowTooLarge: return "Frame requires too much memory for decoding";
        case VEXA_error_corruptionDetected: return "Corrupted block detected";
        case VEXA_error_checksumWrong: return "Restored data doesn't match checksum";
        case VEXA_error_dictionaryCorrupted: return "Dictionary is corrupted";
        case VEXA_error_dictionaryWrong: return "Dictionary mismatch";
        case VEXA_error_dictionaryCreationFailed: return "Cannot create Dictionary from provided samples";
        case VEXA_error_parameterUnsupported: return "Unsupported parameter";
        case VEXA_error_parameterOutOfBound: return "Parameter is out of bound";
        case VEXA_error_tableLogTooLarge: return "tableLog requires too much memory : unsupported";
        case VEXA_error_maxSymbolValueTooLarge: return "Unsupported max Symbol Value : too large";
        case VEXA_error_maxSymbolValueTooSmall: return "Specified maxSymbolValue is too small";
        case VEXA_error_stageWrong: return "Operation not authorized at current processing stage";
        case VEXA_error_initMissing: return "Context should be init first";
        case VEXA_error_memoryAllocation: return "Allocation error : not enough memory";
        case VEXA_error_workSpaceTooSmall: return "workSpace buffer is not large enough";
        case VEXA_error_dstSizeTooSmall: return "Destination buffer is too small";
        case VEXA_error_srcSizeWrong: return "Src size is incorrect";
        case VEXA_error_dstBufferNull: return "Operation on NULL destination buffer";
        case VEXA_error_frameIndexTooLarge: return "Frame index is too large";
        case VEXA_error_seekableIO: return "An I/O error occurred when reading/seeking";
        case VEXA_error_dstBufferWrong: return "Destination buffer is wrong";
        case VEXA_error_srcBufferWrong: return "Source buffer is wrong";
        // Also catches codes with no case above, so the result is never null.
        default: return "Unspecified error code";
    }
}
