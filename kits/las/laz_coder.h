// The adaptive arithmetic coder of the LAZ format (after A. Said's FastAC, as LASzip uses it)
// and its integer compressor, which codes a value as a corrector to a prediction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace laskit::laz {

constexpr uint32_t kMinLength = 0x01000000u;
constexpr uint32_t kMaxLength = 0xFFFFFFFFu;
constexpr uint32_t kBitLengthShift = 13;
constexpr uint32_t kBitMaxCount = 1u << kBitLengthShift;
constexpr uint32_t kSymLengthShift = 15;
constexpr uint32_t kSymMaxCount = 1u << kSymLengthShift;

// A model over 2 to 2048 symbols. Decoding models also keep a look-up table for speed.
class SymbolModel {
public:
    SymbolModel() = default;
    SymbolModel(uint32_t symbols, bool decoding) { create(symbols, decoding); }
    void create(uint32_t symbols, bool decoding);
    bool created() const { return symbols_ != 0; }
    void init();
    void update();

    uint32_t symbols_ = 0;
    uint32_t lastSymbol_ = 0;
    uint32_t tableSize_ = 0;
    uint32_t tableShift_ = 0;
    uint32_t totalCount_ = 0;
    uint32_t updateCycle_ = 0;
    uint32_t symbolsUntilUpdate_ = 0;
    std::vector<uint32_t> distribution_;
    std::vector<uint32_t> symbolCount_;
    std::vector<uint32_t> decoderTable_;
};

class BitModel {
public:
    BitModel() { init(); }
    void init();
    void update();

    uint32_t bit0Count_ = 1;
    uint32_t bitCount_ = 2;
    uint32_t bit0Prob_ = 0;
    uint32_t bitsUntilUpdate_ = 4;
    uint32_t updateCycle_ = 4;
};

// Decodes from a byte range. Reading past its end yields zeros and is counted, so damaged
// data gives wrong values and a flag, never a read outside the range.
class Decoder {
public:
    void init(const uint8_t* data, size_t size);
    uint32_t decodeBit(BitModel& m);
    uint32_t decodeSymbol(SymbolModel& m);
    uint32_t readBits(uint32_t bits);
    uint32_t readShort();
    uint32_t readInt();
    uint64_t readInt64();
    size_t overrun() const { return overrun_; }
    size_t consumed() const { return static_cast<size_t>(p_ - begin_); }

private:
    uint8_t getByte()
    {
        if (p_ < end_) return *p_++;
        ++overrun_;
        return 0;
    }
    void renorm()
    {
        do {
            value_ = (value_ << 8) | getByte();
        } while ((length_ <<= 8) < kMinLength);
    }

    const uint8_t* begin_ = nullptr;
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint32_t value_ = 0;
    uint32_t length_ = kMaxLength;
    size_t overrun_ = 0;
};

// The hot paths of decoding, inline.
inline uint32_t Decoder::decodeBit(BitModel& m)
{
    const uint32_t x = m.bit0Prob_ * (length_ >> kBitLengthShift);
    const uint32_t sym = value_ >= x;
    if (sym == 0) {
        length_ = x;
        ++m.bit0Count_;
    } else {
        value_ -= x;
        length_ -= x;
    }
    if (length_ < kMinLength) renorm();
    if (--m.bitsUntilUpdate_ == 0) m.update();
    return sym;
}

inline uint32_t Decoder::decodeSymbol(SymbolModel& m)
{
    uint32_t n, sym, x, y = length_;
    const uint32_t* dist = m.distribution_.data();
    if (m.tableSize_) {
        const uint32_t dv = value_ / (length_ >>= kSymLengthShift);
        uint32_t t = dv >> m.tableShift_;
        if (t > m.tableSize_) t = m.tableSize_;  // only damaged data gets here
        sym = m.decoderTable_[t];
        n = m.decoderTable_[t + 1] + 1;
        while (n > sym + 1) {
            const uint32_t k = (sym + n) >> 1;
            if (dist[k] > dv) n = k;
            else sym = k;
        }
        x = dist[sym] * length_;
        if (sym != m.lastSymbol_) y = dist[sym + 1] * length_;
    } else {
        x = sym = 0;
        length_ >>= kSymLengthShift;
        uint32_t k = (n = m.symbols_) >> 1;
        do {
            const uint32_t z = length_ * dist[k];
            if (z > value_) {
                n = k;
                y = z;
            } else {
                sym = k;
                x = z;
            }
        } while ((k = (sym + n) >> 1) != sym);
    }
    value_ -= x;
    length_ = y - x;
    if (length_ < kMinLength) renorm();
    ++m.symbolCount_[sym];
    if (--m.symbolsUntilUpdate_ == 0) m.update();
    return sym;
}

// Encodes into a growing byte vector.
class Encoder {
public:
    void init(std::vector<uint8_t>* out);
    void encodeBit(BitModel& m, uint32_t sym);
    void encodeSymbol(SymbolModel& m, uint32_t sym);
    void writeBits(uint32_t bits, uint32_t sym);
    void writeShort(uint32_t sym);
    void writeInt(uint32_t sym);
    void done();

private:
    void propagateCarry();
    void renorm();

    std::vector<uint8_t>* out_ = nullptr;
    uint32_t base_ = 0;
    uint32_t length_ = kMaxLength;
};

// Codes integers of `bits` bits as correctors to a prediction, in one of `contexts` contexts.
class IntegerCompressor {
public:
    IntegerCompressor() = default;
    IntegerCompressor(uint32_t bits, uint32_t contexts, bool decoding, uint32_t bitsHigh = 8)
    {
        create(bits, contexts, decoding, bitsHigh);
    }
    void create(uint32_t bits, uint32_t contexts, bool decoding, uint32_t bitsHigh = 8);
    void init();
    int32_t decompress(Decoder& dec, int32_t pred, uint32_t context = 0);
    void compress(Encoder& enc, int32_t pred, int32_t real, uint32_t context = 0);
    uint32_t k() const { return k_; }

private:
    int32_t readCorrector(Decoder& dec, SymbolModel& mBits);
    void writeCorrector(Encoder& enc, int32_t c, SymbolModel& mBits);

    uint32_t contexts_ = 0;
    uint32_t bitsHigh_ = 8;
    uint32_t corrBits_ = 0;
    uint32_t corrRange_ = 0;
    int32_t corrMin_ = 0;
    int32_t corrMax_ = 0;
    uint32_t k_ = 0;
    std::vector<SymbolModel> mBits_;
    BitModel mCorrector0_;
    std::vector<SymbolModel> mCorrector_;  // index 1..corrBits
};

// Byte helpers of the item coders.
inline uint8_t Fold8(int32_t n) { return static_cast<uint8_t>(n & 0xFF); }
inline int32_t Clamp8(int32_t n) { return n < 0 ? 0 : (n > 255 ? 255 : n); }

}  // namespace laskit::laz
