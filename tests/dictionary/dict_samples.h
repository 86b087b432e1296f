// Sample sets for the trainer tests: samples back to back with their sizes.
#pragma once

#include <string>
#include <vector>

#include "support/json_records.h"

namespace dicttest {

struct Samples {
    std::string buffer;
    std::vector<size_t> sizes;

    void add(const std::string& s) {
        buffer += s;
        sizes.push_back(s.size());
    }
    const void* data() const { return buffer.data(); }
    unsigned count() const { return (unsigned)sizes.size(); }
};

inline Samples jsonSamples(size_t count, uint64_t seed = 1) {
    Samples s;
    for (const std::string& r : vexatest::jsonRecords(count, seed)) s.add(r);
    s.buffer.reserve(s.buffer.size() + 32);
    return s;
}

}  // namespace dicttest
