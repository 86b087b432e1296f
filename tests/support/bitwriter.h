// Test-side writers of the format's bitstreams, used to build hand-made
// inputs for the decoders.
#pragma once

#include <cstdint>
#include <vector>

namespace vexatest {

// Forward writer of a backward-read stream: fields appended from bit 0
// upward; close() adds the end mark and returns the bytes.
class BackwardStreamWriter {
public:
    void add(uint64_t value, unsigned nbBits) {
        for (unsigned i = 0; i < nbBits; i++) bits_.push_back((value >> i) & 1);
    }
    size_t bitCount() const { return bits_.size(); }
    std::vector<uint8_t> close() const {
        std::vector<bool> b = bits_;
        b.push_back(true);
        std::vector<uint8_t> out((b.size() + 7) / 8, 0);
        for (size_t i = 0; i < b.size(); i++)
            if (b[i]) out[i / 8] |= (uint8_t)(1u << (i % 8));
        return out;
    }
    // Bytes without an end mark (the caller checks the format's rules).
    std::vector<uint8_t> raw() const {
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); i++)
            if (bits_[i]) out[i / 8] |= (uint8_t)(1u << (i % 8));
        return out;
    }

private:
    std::vector<bool> bits_;
};

// Forward bit packer, least significant bit first, for FSE count headers.
class ForwardBitWriter {
public:
    void add(uint64_t value, unsigned nbBits) {
        for (unsigned i = 0; i < nbBits; i++) bits_.push_back((value >> i) & 1);
    }
    size_t bitCount() const { return bits_.size(); }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits_.size(); i++)
            if (bits_[i]) out[i / 8] |= (uint8_t)(1u << (i % 8));
        return out;
    }

private:
    std::vector<bool> bits_;
};

}  // namespace vexatest
