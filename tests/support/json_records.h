// Small JSON-like records of one shape with varying values: the kind of
// samples a dictionary is made for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexatest {

// Builds each record as one string of JSON text from fixed word lists and a small generator
// started from the seed. The generator state runs on from record to record and count only ends the
// loop, so with one seed a larger count gives the same records first, then more.
inline std::vector<std::string> jsonRecords(size_t count, uint64_t seed) {
    static const char* const names[] = {"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Ken", "Dennis",
                                        "Margaret", "Niklaus", "Frances", "John", "Radia", "Leslie", "Tony"};
    static const char* const cities[] = {"Lisbon", "Oslo", "Kyoto", "Quito", "Accra", "Perth", "Tartu", "Lyon"};
    static const char* const tags[] = {"admin", "beta", "billing", "support", "ops", "trial", "vip", "legacy"};
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    auto pick = [&s](unsigned n) {
        // The low bits of such a multiply-and-add generator repeat with short periods, so the
        // value comes from the top 31 bits.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (unsigned)((s >> 33) % n);
    };
    std::vector<std::string> out;
    for (size_t id = 0; id < count; id++) {
        // Days stop at 28 so that the date exists in any month; numbers are not zero-padded, so a
        // time can read 2023-3-7T4:5:00Z.
        std::string r = "{\"id\":" + std::to_string(100000 + id) + ",\"name\":\"" + names[pick(15)] + " " +
                        names[pick(15)] + "\",\"email\":\"user" + std::to_string(pick(100000)) +
                        "@example.org\",\"active\":" + (pick(2) ? "true" : "false") + ",\"created\":\"2023-" +
                        std::to_string(1 + pick(12)) + "-" + std::to_string(1 + pick(28)) + "T" +
                        std::to_string(pick(24)) + ":" + std::to_string(pick(60)) + ":00Z\",\"address\":{\"city\":\"" +
                        cities[pick(8)] + "\",\"zip\":\"" + std::to_string(10000 + pick(89999)) +
                        "\",\"street\":\"" + std::to_string(1 + pick(300)) + " Main Street\"},\"tags\":[";
        // One to four tags, so the array is not empty; a tag can come up twice.
        unsigned const nTags = 1 + pick(4);
        for (unsigned t = 0; t < nTags; t++) r += std::string(t ? "," : "") + "\"" + tags[pick(8)] + "\"";
        r += "],\"balance\":" + std::to_string(pick(1000000)) + "." + std::to_string(pick(100)) + "}";
        out.push_back(r);
    }
    return out;
}

}  // namespace vexatest
