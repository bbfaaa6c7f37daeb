// The bit-pack codec of compressed vectors: each field of a record has its own bytestream, in
// which values follow each other bit by bit, least significant bit first, with no regard for
// byte boundaries or for the packets that carry the stream.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace e57kit {

static_assert(std::endian::native == std::endian::little, "the codec loads little-endian words");

// Bits that an Integer or ScaledInteger of the given bounds takes: ceil(log2(max - min + 1)).
inline unsigned BitsForRange(int64_t minimum, int64_t maximum) {
    const uint64_t range = static_cast<uint64_t>(maximum) - static_cast<uint64_t>(minimum);
    return range == 0 ? 0u : 64u - static_cast<unsigned>(std::countl_zero(range));
}

// The `bits`-wide value at bit `pos` of `data`; `data` must have 8 readable bytes past the
// byte that holds the value's last bit.
inline uint64_t ExtractBits(const uint8_t* data, uint64_t pos, unsigned bits) {
    const uint8_t* p = data + (pos >> 3);
    const unsigned shift = static_cast<unsigned>(pos & 7);
    uint64_t word;
    std::memcpy(&word, p, 8);
    word >>= shift;
    if (shift != 0 && bits + shift > 64) word |= uint64_t(p[8]) << (64 - shift);
    return bits >= 64 ? word : word & ((uint64_t(1) << bits) - 1);
}

// Appends `bits`-wide values to a little-endian bitstream, byte by byte as they complete, so
// a stream can be cut into packets at any record and carry its partial byte over.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>* out) : mOut(out) {}
    void Put(uint64_t value, unsigned bits) {
        while (bits > 0) {
            const unsigned n = bits < 32 ? bits : 32;
            mWord |= (value & ((uint64_t(1) << n) - 1)) << mUsed;
            mUsed += n;
            value >>= n;
            bits -= n;
            while (mUsed >= 8) {
                mOut->push_back(static_cast<uint8_t>(mWord));
                mWord >>= 8;
                mUsed -= 8;
            }
        }
    }
    // Writes the remaining bits, padding the last byte with zeros.
    void Flush() {
        if (mUsed > 0) mOut->push_back(static_cast<uint8_t>(mWord));
        mWord = 0;
        mUsed = 0;
    }

private:
    std::vector<uint8_t>* mOut;
    uint64_t mWord = 0;
    unsigned mUsed = 0;
};

}  // namespace e57kit
