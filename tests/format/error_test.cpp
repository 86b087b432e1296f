/*
 * Checks how size_t results map to error codes and message text, and how an allocator struct
 * routes calls either to custom functions or to the heap. Results carry errors as wrapped
 * negatives, so the first two tests concentrate on the edge between ordinary sizes and the top 119
 * values of size_t. The allocator tests pass a recorder as the opaque pointer and then compare its
 * call log with the exact sequence expected.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/allocator.h"
#include "format/error.h"

namespace {

struct MessageCase {
    size_t result;
    const char* text;
};

TEST(ErrorMessage, EveryCodeAndBoundary) {
    // Covers each named code, the gaps between them such as 2, 11 and 63, and non-error values. A
    // gap within 1 to 119 yields the unspecified text, while 0, 12345 and -120 count as no error.
    const MessageCase cases[] = {
        {0, "No error detected"},
        {12345, "No error detected"},
        {(size_t)-120, "No error detected"},
        {(size_t)-1, "Error (generic)"},
        {(size_t)-10, "Unknown frame descriptor"},
        {(size_t)-12, "Version not supported"},
        {(size_t)-14, "Unsupported frame parameter"},
        {(size_t)-16, "Frame requires too much memory for decoding"},
        {(size_t)-20, "Corrupted block detected"},
        {(size_t)-22, "Restored data doesn't match checksum"},
        {(size_t)-30, "Dictionary is corrupted"},
        {(size_t)-32, "Dictionary mismatch"},
        {(size_t)-34, "Cannot create Dictionary from provided samples"},
        {(size_t)-40, "Unsupported parameter"},
        {(size_t)-42, "Parameter is out of bound"},
        {(size_t)-44, "tableLog requires too much memory : unsupported"},
        {(size_t)-46, "Unsupported max Symbol Value : too large"},
        {(size_t)-48, "Specified maxSymbolValue is too small"},
        {(size_t)-60, "Operation not authorized at current processing stage"},
        {(size_t)-62, "Context should be init first"},
        {(size_t)-64, "Allocation error : not enough memory"},
        {(size_t)-66, "workSpace buffer is not large enough"},
        {(size_t)-70, "Destination buffer is too small"},
        {(size_t)-72, "Src size is incorrect"},
        {(size_t)-74, "Operation on NULL destination buffer"},
        {(size_t)-100, "Frame index is too large"},
        {(size_t)-102, "An I/O error occurred when reading/seeking"},
        {(size_t)-104, "Destination buffer is wrong"},
        {(size_t)-105, "Source buffer is wrong"},
        {(size_t)-106, "Unspecified error code"},
        {(size_t)-119, "Unspecified error code"},
        {(size_t)-2, "Unspecified error code"},
        {(size_t)-11, "Unspecified error code"},
        {(size_t)-63, "Unspecified error code"},
    };
    for (const auto& c : cases) {
        // Subtracting from zero undoes the wrap, so (size_t)-20 is printed as "result -20".
        EXPECT_STREQ(VEXA_errorMessage(c.result), c.text) << "result -" << (0 - c.result);
    }
}

TEST(ErrorMessage, IsErrorBoundaries) {
    EXPECT_FALSE(VEXA_isError(0));
    // 119 is the highest code, so -120 is already an ordinary, if huge, size.
    EXPECT_FALSE(VEXA_isError((size_t)-120));
    EXPECT_TRUE(VEXA_isError((size_t)-119));
    EXPECT_TRUE(VEXA_isError((size_t)-1));
    EXPECT_EQ(VEXA_ERROR(corruptionDetected), (size_t)-20);
    EXPECT_EQ(VEXA_getErrorCode(VEXA_ERROR(srcSizeWrong)), 72u);
    EXPECT_EQ(VEXA_getErrorCode(5), 0u);
}

struct Recorder {
    std::vector<std::string> calls;
    char arena[64];
};

void* recAlloc(void* opaque, size_t size) {
    auto* r = static_cast<Recorder*>(opaque);
    // The size is only logged, not compared with the 64-byte arena, so tests must request no more
    // than that.
    r->calls.push_back("alloc " + std::to_string(size));
    return r->arena;
}
void recFree(void* opaque, void* p) {
    auto* r = static_cast<Recorder*>(opaque);
    r->calls.push_back(p == r->arena ? "free arena" : "free other");
}

TEST(Allocator, CustomFunctionsGetTheirOpaque) {
    Recorder rec;
    VEXA_Allocator a = {recAlloc, recFree, &rec};
    void* p = VEXA_Allocator_alloc(40, &a);
    EXPECT_EQ(p, rec.arena);
    VEXA_Allocator_free(p, &a);
    VEXA_Allocator_free(nullptr, &a);  // must not reach freeFn
    // Comparing the whole log also proves that the null free added no third entry.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"alloc 40", "free arena"}));
}

TEST(Allocator, DefaultIsTheHeapAndHalfSetIsRecognised) {
    VEXA_Allocator def = {nullptr, nullptr, nullptr};
    void* p = VEXA_Allocator_alloc(100, &def);
    ASSERT_NE(p, nullptr);
    // Touches all 100 bytes so that a block shorter than requested can show up under a heap
    // checker.
    memset(p, 0xAB, 100);
    VEXA_Allocator_free(p, &def);
    VEXA_Allocator_free(nullptr, &def);
    EXPECT_FALSE(VEXA_Allocator_isHalfSet(def));
    EXPECT_TRUE(VEXA_Allocator_isHalfSet(VEXA_Allocator{recAlloc, nullptr, nullptr}));
    EXPECT_TRUE(VEXA_Allocator_isHalfSet(VEXA_Allocator{nullptr, recFree, nullptr}));
    // Half set means exactly one function pointer is present; a null opaque beside a full pair
    // does not count.
    EXPECT_FALSE(VEXA_Allocator_isHalfSet(VEXA_Allocator{recAlloc, recFree, nullptr}));
}

}  // namespace
