// Many small similar records compressed one by one, without and with a
// dictionary made of other records of the same kind (raw content): total
// compressed size and speed of compression and decompression of both.
//   bench_dict [records=1000] [dictionary bytes=16384] [rounds=20]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vexa.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A JSON-like record of 200 to 500 bytes: the same keys, values that vary.
std::string record(std::mt19937& rng, unsigned id) {
    static const char* const names[] = {"Ada", "Grace", "Alan", "Edsger", "Barbara", "Donald", "Ken", "Dennis",
                                        "Margaret", "Niklaus", "Frances", "John", "Radia", "Leslie", "Tony"};
    static const char* const cities[] = {"Lisbon", "Oslo", "Kyoto", "Quito", "Accra", "Perth", "Tartu", "Lyon"};
    static const char* const tags[] = {"admin", "beta", "billing", "support", "ops", "trial", "vip", "legacy"};
    // Returns 0 to n - 1, so the counts passed below must follow the arrays: 15 names, 8 cities
    // and 8 tags.
    auto pick = [&](unsigned n) { return (unsigned)(rng() % n); };
    std::string r = "{\"id\":" + std::to_string(100000 + id) + ",\"name\":\"" + names[pick(15)] + " " +
                    names[pick(15)] + "\",\"email\":\"user" + std::to_string(pick(100000)) +
                    "@example.org\",\"active\":" + (pick(2) ? "true" : "false") +
                    ",\"created\":\"2023-" + std::to_string(1 + pick(12)) + "-" + std::to_string(1 + pick(28)) +
                    "T" + std::to_string(pick(24)) + ":" + std::to_string(pick(60)) +
                    ":00Z\",\"address\":{\"city\":\"" + cities[pick(8)] + "\",\"zip\":\"" +
                    std::to_string(10000 + pick(89999)) + "\",\"street\":\"" + std::to_string(1 + pick(300)) +
                    " Main Street\"},\"tags\":[";
    // One to four tags, and the same one may come up twice. The comma goes in front of each but
    // the first.
    unsigned const nTags = 1 + pick(4);
    for (unsigned t = 0; t < nTags; t++) r += std::string(t ? "," : "") + "\"" + tags[pick(8)] + "\"";
    r += "],\"balance\":" + std::to_string(pick(1000000)) + "." + std::to_string(pick(100));
    // None to three events; none leaves an empty list. These and the tags account for much of the
    // spread in record length.
    unsigned const nEvents = pick(4);
    r += ",\"events\":[";
    for (unsigned e = 0; e < nEvents; e++)
        r += std::string(e ? "," : "") + "{\"type\":\"login\",\"ok\":" + (pick(5) ? "true" : "false") +
             ",\"ip\":\"10.0." + std::to_string(pick(256)) + "." + std::to_string(pick(256)) + "\"}";
    r += "]}";
    return r;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The size is the sum over one round, while the seconds span all rounds; main has to allow for
// that when it works out speeds.
struct Result {
    size_t compressed = 0;
    double cSeconds = 0, dSeconds = 0;
};

// Compresses all records, then restores and compares them. Any failure ends the process, so a
// returned result stands for data that came back intact.
Result run(const std::vector<std::string>& records, const std::string& dict, int level, int rounds) {
    Result res;
    VEXA_CCtx* const cctx = VEXA_createCCtx(VEXA_Allocator{nullptr, nullptr, nullptr});
    VEXA_CCtx_setParameter(cctx, VEXA_c_compressionLevel, level);
    // Loaded once, ahead of the clock and the loops, and used for every record after that. An
    // empty string means no dictionary.
    if (!dict.empty() && VEXA_isError(VEXA_CCtx_loadDictionary(cctx, dict.data(), dict.size()))) {
        fprintf(stderr, "dictionary refused\n");
        exit(1);
    }
    std::vector<Bytes> frames(records.size());
    auto const c0 = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; round++) {
        for (size_t i = 0; i < records.size(); i++) {
            const std::string& r = records[i];
            Bytes& f = frames[i];
            // Grown to the upper bound before the call and cut to the real size after it. The
            // vector keeps its capacity, so later rounds do not allocate again.
            f.resize(VEXA_maxCompressedSize(r.size()) + 32);
            // Set again for each record, since every record is a frame of its own with its own
            // length.
            VEXA_CCtx_setPledgedSrcSize(cctx, r.size());
            VEXA_InBuff in{r.data(), r.size(), 0};
            VEXA_OutBuff out{f.data(), f.size(), 0};
            size_t const e = VEXA_compressStream2(cctx, &out, &in, VEXA_directive_end);
            // Anything but 0 is a failure here: either an error code or output that did not fit
            // into the frame's buffer.
            if (e != 0) {
                fprintf(stderr, "compression failed: %s\n", VEXA_errorMessage(e));
                exit(1);
            }
            f.resize(out.pos);
        }
    }
    auto const c1 = std::chrono::steady_clock::now();
    res.cSeconds = seconds(c0, c1);
    for (const Bytes& f : frames) res.compressed += f.size();

    // Prepared before the decompression clock starts, so this cost is left out of the speed. It
    // stays null without a dictionary and must outlive the loop below.
    VEXA_DDict* const ddict =
        dict.empty() ? nullptr : VEXA_createDDict(dict.data(), dict.size(), VEXA_Allocator{nullptr, nullptr, nullptr});
    VEXA_DCtx* const dctx = VEXA_createDStream();
    // Enough for the 500 bytes that main allows a record; raising that limit means raising this
    // too.
    std::vector<char> back(600);
    auto const d0 = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; round++) {
        for (size_t i = 0; i < records.size(); i++) {
            size_t const n =
                VEXA_decodeFrameAtOnce(dctx, back.data(), back.size(), frames[i].data(), frames[i].size(), ddict);
            // The length is compared first, which also catches error codes and keeps memcmp from
            // reading past either buffer.
            if (n != records[i].size() || memcmp(back.data(), records[i].data(), n) != 0) {
                fprintf(stderr, "record %zu does not restore\n", i);
                exit(1);
            }
        }
    }
    auto const d1 = std::chrono::steady_clock::now();
    res.dSeconds = seconds(d0, d1);
    VEXA_freeDStream(dctx);
    if (ddict) VEXA_DDict_free(ddict);
    VEXA_freeCCtx(cctx);
    return res;
}

}  // namespace

int main(int argc, char** argv) {
    size_t const nRecords = argc > 1 ? (size_t)atol(argv[1]) : 1000;
    size_t const dictBytes = argc > 2 ? (size_t)atol(argv[2]) : 16384;
    int const rounds = argc > 3 ? atoi(argv[3]) : 20;

    // A fixed seed, so repeated runs of the program work on the same records.
    std::mt19937 rng(2024);
    std::vector<std::string> records;
    size_t total = 0;
    for (size_t i = 0; i < nRecords; i++) {
        std::string r;
        // Draws again until the length is within 200 to 500 bytes. Each attempt moves the
        // generator on, so the next one differs.
        do r = record(rng, (unsigned)i);
        while (r.size() < 200 || r.size() > 500);
        total += r.size();
        records.push_back(r);
    }
    // The dictionary: other records of the same kind, never the ones compressed.
    std::string dict;
    // record adds 100000 to the id, so these begin at 1000000 while the compressed records begin
    // at 100000. The two ranges stay apart for up to 900000 records.
    for (unsigned i = 0; dict.size() < dictBytes; i++) dict += record(rng, 900000 + i);
    // Cuts to the exact size, usually in the middle of a record, which does no harm to a
    // dictionary used as raw content.
    dict.resize(dictBytes);

    printf("%zu records, %zu bytes (%zu to %zu each), raw dictionary of %zu bytes, %d rounds\n", records.size(),
           total, (size_t)200, (size_t)500, dict.size(), rounds);
    printf("%6s %-12s %10s %7s %12s %12s\n", "level", "dictionary", "total", "ratio", "compress", "decompress");
    for (int level : {-5, -1, 1, 3}) {
        for (bool withDict : {false, true}) {
            Result const r = run(records, withDict ? dict : std::string(), level, rounds);
            // Multiplied by the rounds because the seconds cover all of them: 350,000 bytes over
            // 20 rounds count as 7 MB.
            double const mb = (double)total * rounds / 1e6;
            printf("%6d %-12s %10zu %6.2fx %8.1f MB/s %8.1f MB/s\n", level, withDict ? "raw content" : "none",
                   r.compressed, (double)total / (double)r.compressed, mb / r.cSeconds, mb / r.dSeconds);
        }
    }
    return 0;
}
