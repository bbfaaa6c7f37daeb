/*
 * Implements the adaptive arithmetic coder and the integer corrector coding built on it. Encoder
 * and Decoder narrow the same 32-bit interval and feed modelled symbols back into their models, so
 * both sides stay in step only if they make matching calls in the same order with equally set-up
 * models. Models are sized with create(), then reset with init() before coding. IntegerCompressor
 * splits the difference to a prediction into a magnitude class and a position within it, and codes
 * both. Encoding must end with done(), which flushes the last bytes.
 */
#include "kits/las/laz_coder.h"

namespace laskit::laz {

void SymbolModel::create(uint32_t symbols, bool decoding)
{
    symbols_ = symbols;
    lastSymbol_ = symbols - 1;
    // The look-up table shortens the decoder's binary search; encoders and small models do without
    // it. 256 symbols give tableBits 6, so 64 cells that each span 512 steps of the 15-bit
    // distribution.
    if (decoding && symbols > 16) {
        uint32_t tableBits = 3;
        while (symbols > (1u << (tableBits + 2))) ++tableBits;
        tableSize_ = 1u << tableBits;
        tableShift_ = kSymLengthShift - tableBits;
        // Two entries more than cells: update() fills up to index tableSize_ + 1, and
        // decodeSymbol() reads the entry after its own cell as the upper bound.
        decoderTable_.assign(tableSize_ + 2, 0);
    } else {
        tableSize_ = tableShift_ = 0;
        decoderTable_.clear();
    }
    distribution_.assign(symbols, 0);
    symbolCount_.assign(symbols, 0);
}

// Needs create() first. The cycle is set to the symbol count so that update() raises the total
// from 0 to the sum of the counts. The first real cycle is then shorter, 131 symbols for a model
// of 256, so the model adapts early.
void SymbolModel::init()
{
    totalCount_ = 0;
    updateCycle_ = symbols_;
    for (uint32_t k = 0; k < symbols_; ++k) symbolCount_[k] = 1;
    update();
    symbolsUntilUpdate_ = updateCycle_ = (symbols_ + 6) >> 1;
}

void SymbolModel::update()
{
    // Coding raises only symbolCount_, so adding the cycle length brings the total level with the
    // sum of the counts. Halving rounds up to keep each count at 1 or more; a count of 0 would
    // leave its symbol an empty interval.
    if ((totalCount_ += updateCycle_) > kSymMaxCount) {
        totalCount_ = 0;
        for (uint32_t n = 0; n < symbols_; ++n) totalCount_ += (symbolCount_[n] = (symbolCount_[n] + 1) >> 1);
    }
    uint32_t sum = 0, s = 0;
    // scale * sum is at most 2^31 and so fits 32 bits. Counts 1, 1, 2 give a scale of 2^29 and the
    // distribution 0, 8192, 16384.
    const uint32_t scale = 0x80000000u / totalCount_;
    if (tableSize_ == 0) {
        for (uint32_t k = 0; k < symbols_; ++k) {
            distribution_[k] = (scale * sum) >> (31 - kSymLengthShift);
            sum += symbolCount_[k];
        }
    } else {
        uint32_t* table = decoderTable_.data();
        for (uint32_t k = 0; k < symbols_; ++k) {
            distribution_[k] = (scale * sum) >> (31 - kSymLengthShift);
            sum += symbolCount_[k];
            // Cells after the previous symbol's start, up to the one where symbol k starts, begin
            // their search at k - 1.
            const uint32_t w = distribution_[k] >> tableShift_;
            while (s < w) table[++s] = k - 1;
        }
        table[0] = 0;
        while (s <= tableSize_) table[++s] = symbols_ - 1;
    }
    // Updates grow rarer as the statistics settle: the cycle lengthens by a quarter each time, up
    // to 8 * (symbols_ + 6).
    updateCycle_ = (5 * updateCycle_) >> 2;
    const uint32_t maxCycle = (symbols_ + 6) << 3;
    if (updateCycle_ > maxCycle) updateCycle_ = maxCycle;
    symbolsUntilUpdate_ = updateCycle_;
}

void BitModel::init()
{
    bit0Count_ = 1;
    bitCount_ = 2;
    bit0Prob_ = 1u << (kBitLengthShift - 1);
    updateCycle_ = bitsUntilUpdate_ = 4;
}

void BitModel::update()
{
    if ((bitCount_ += updateCycle_) > kBitMaxCount) {
        bitCount_ = (bitCount_ + 1) >> 1;
        bit0Count_ = (bit0Count_ + 1) >> 1;
        // A 1 bit must keep a share of the interval even after a long run of zeros, so bit0Count_
        // stays below bitCount_.
        if (bit0Count_ == bitCount_) ++bitCount_;
    }
    const uint32_t scale = 0x80000000u / bitCount_;
    bit0Prob_ = (bit0Count_ * scale) >> (31 - kBitLengthShift);
    updateCycle_ = (5 * updateCycle_) >> 2;
    if (updateCycle_ > 64) updateCycle_ = 64;
    bitsUntilUpdate_ = updateCycle_;
}

// ---------------------------------------------------------------------------------------------

void Decoder::init(const uint8_t* data, size_t size)
{
    // Resets only the byte range and the interval; the models have to be reset separately. The
    // first four bytes are loaded high byte first.
    begin_ = p_ = data;
    end_ = data + size;
    overrun_ = 0;
    length_ = kMaxLength;
    value_ = static_cast<uint32_t>(getByte()) << 24;
    value_ |= static_cast<uint32_t>(getByte()) << 16;
    value_ |= static_cast<uint32_t>(getByte()) << 8;
    value_ |= static_cast<uint32_t>(getByte());
}



uint32_t Decoder::readBits(uint32_t bits)
{
    // Wide values come as the low 16 bits, then the rest, in the order writeBits() stores them: 24
    // bits are read as 16 and 8.
    if (bits > 19) {
        const uint32_t lower = readShort();
        const uint32_t upper = readBits(bits - 16);
        return (upper << 16) | lower;
    }
    const uint32_t sym = value_ / (length_ >>= bits);
    value_ -= length_ * sym;
    if (length_ < kMinLength) renorm();
    // Damaged data can push the quotient past the range, so the mask holds it to the requested
    // bits.
    return sym & ((1u << bits) - 1);
}

uint32_t Decoder::readShort()
{
    const uint32_t sym = value_ / (length_ >>= 16);
    value_ -= length_ * sym;
    if (length_ < kMinLength) renorm();
    return sym & 0xFFFFu;
}

uint32_t Decoder::readInt()
{
    const uint32_t lower = readShort();
    const uint32_t upper = readShort();
    return (upper << 16) | lower;
}

uint64_t Decoder::readInt64()
{
    const uint64_t lower = readInt();
    const uint64_t upper = readInt();
    return (upper << 32) | lower;
}

// ---------------------------------------------------------------------------------------------

void Encoder::init(std::vector<uint8_t>* out)
{
    // The vector is borrowed and appended to, not cleared, and must outlive the coding.
    out_ = out;
    base_ = 0;
    length_ = kMaxLength;
}

// Adds 1 to the bytes already written when base_ wraps around: 12 FF FF becomes 13 00 00 (hex).
void Encoder::propagateCarry()
{
    if (out_->empty()) return;
    size_t i = out_->size() - 1;
    while ((*out_)[i] == 0xFFu) {
        (*out_)[i] = 0;
        if (i == 0) return;
        --i;
    }
    ++(*out_)[i];
}

void Encoder::renorm()
{
    do {
        out_->push_back(static_cast<uint8_t>(base_ >> 24));
        base_ <<= 8;
    } while ((length_ <<= 8) < kMinLength);
}

void Encoder::encodeBit(BitModel& m, uint32_t sym)
{
    // A 0 takes the lower x of the interval and a 1 the rest, as decodeBit() expects.
    const uint32_t x = m.bit0Prob_ * (length_ >> kBitLengthShift);
    if (sym == 0) {
        length_ = x;
        ++m.bit0Count_;
    } else {
        const uint32_t initBase = base_;
        base_ += x;
        length_ -= x;
        if (initBase > base_) propagateCarry();
    }
    if (length_ < kMinLength) renorm();
    if (--m.bitsUntilUpdate_ == 0) m.update();
}

void Encoder::encodeSymbol(SymbolModel& m, uint32_t sym)
{
    const uint32_t initBase = base_;
    // The last symbol has no upper entry in distribution_. It takes all that remains of the
    // interval, including what the shift rounds off.
    if (sym == m.lastSymbol_) {
        const uint32_t x = m.distribution_[sym] * (length_ >> kSymLengthShift);
        base_ += x;
        length_ -= x;
    } else {
        const uint32_t x = m.distribution_[sym] * (length_ >>= kSymLengthShift);
        base_ += x;
        length_ = m.distribution_[sym + 1] * length_ - x;
    }
    if (initBase > base_) propagateCarry();
    if (length_ < kMinLength) renorm();
    ++m.symbolCount_[sym];
    if (--m.symbolsUntilUpdate_ == 0) m.update();
}

void Encoder::writeBits(uint32_t bits, uint32_t sym)
{
    if (bits > 19) {
        writeShort(sym & 0xFFFFu);
        sym >>= 16;
        bits -= 16;
    }
    const uint32_t initBase = base_;
    base_ += sym * (length_ >>= bits);
    if (initBase > base_) propagateCarry();
    if (length_ < kMinLength) renorm();
}

void Encoder::writeShort(uint32_t sym)
{
    const uint32_t initBase = base_;
    base_ += (sym & 0xFFFFu) * (length_ >>= 16);
    if (initBase > base_) propagateCarry();
    if (length_ < kMinLength) renorm();
}

void Encoder::writeInt(uint32_t sym)
{
    writeShort(sym & 0xFFFFu);
    writeShort(sym >> 16);
}

// Moves base_ to a point inside the final interval that survives cutting off the lower bytes. A
// wide interval needs one byte from renorm() and three zeros, a narrow one two bytes and two
// zeros, so four bytes are added either way.
void Encoder::done()
{
    const uint32_t initBase = base_;
    bool anotherByte = true;
    if (length_ > 2 * kMinLength) {
        base_ += kMinLength;
        length_ = kMinLength >> 1;
    } else {
        base_ += kMinLength >> 1;
        length_ = kMinLength >> 9;
        anotherByte = false;
    }
    if (initBase > base_) propagateCarry();
    renorm();
    // Zeros up to the decoder's four-byte look-ahead, so a chunk ends where its reader stops.
    out_->push_back(0);
    out_->push_back(0);
    if (anotherByte) out_->push_back(0);
}

// ---------------------------------------------------------------------------------------------

void IntegerCompressor::create(uint32_t bits, uint32_t contexts, bool decoding, uint32_t bitsHigh)
{
    contexts_ = contexts;
    bitsHigh_ = bitsHigh;
    // Widths of 0 or of 32 and more mean full 32-bit values; corrRange_ 0 marks this case, where
    // sums wrap by themselves. 16 bits give correctors from -32768 to 32767.
    if (bits && bits < 32) {
        corrBits_ = bits;
        corrRange_ = 1u << bits;
        corrMin_ = -static_cast<int32_t>(corrRange_ / 2);
        corrMax_ = corrMin_ + static_cast<int32_t>(corrRange_ - 1);
    } else {
        corrBits_ = 32;
        corrRange_ = 0;
        corrMin_ = INT32_MIN;
        corrMax_ = INT32_MAX;
    }
    mBits_.assign(contexts, SymbolModel());
    for (auto& m : mBits_) m.create(corrBits_ + 1, decoding);
    mCorrector_.assign(corrBits_ + 1, SymbolModel());
    // Classes above bitsHigh_ model only their top bitsHigh_ bits, which keeps the models small.
    for (uint32_t i = 1; i <= corrBits_; ++i)
        mCorrector_[i].create(i <= bitsHigh_ ? (1u << i) : (1u << bitsHigh_), decoding);
}

void IntegerCompressor::init()
{
    for (auto& m : mBits_) m.init();
    mCorrector0_.init();
    for (uint32_t i = 1; i <= corrBits_; ++i) mCorrector_[i].init();
    k_ = 0;
}

int32_t IntegerCompressor::readCorrector(Decoder& dec, SymbolModel& mBits)
{
    int32_t c;
    k_ = dec.decodeSymbol(mBits);
    if (k_) {
        if (k_ < 32) {
            if (k_ <= bitsHigh_) {
                c = static_cast<int32_t>(dec.decodeSymbol(mCorrector_[k_]));
            } else {
                // The low k1 bits are stored unmodelled. With bitsHigh_ 8, k_ 12, hi 187 and lo 7
                // give 2999, and the step below turns it into 3000.
                const uint32_t k1 = k_ - bitsHigh_;
                const uint32_t hi = dec.decodeSymbol(mCorrector_[k_]);
                const uint32_t lo = dec.readBits(k1);
                c = static_cast<int32_t>((hi << k1) | lo);
            }
            // The upper half of a class holds positive correctors, the lower half negative ones.
            // For k_ 2, the positions 0, 1, 2, 3 stand for -3, -2, 3, 4.
            if (c >= static_cast<int32_t>(1u << (k_ - 1)))
                c += 1;
            else
                c = static_cast<int32_t>(static_cast<uint32_t>(c) - ((1u << k_) - 1));
        } else {
            c = corrMin_;
        }
    } else {
        c = static_cast<int32_t>(dec.decodeBit(mCorrector0_));
    }
    return c;
}

int32_t IntegerCompressor::decompress(Decoder& dec, int32_t pred, uint32_t context)
{
    // The sum is unsigned so that it may wrap. For narrower widths it is folded back into range:
    // at 16 bits, prediction 65000 and corrector 546 give 65546, then 10.
    uint32_t real = static_cast<uint32_t>(pred) + static_cast<uint32_t>(readCorrector(dec, mBits_[context]));
    if (corrRange_) {
        const int32_t r = static_cast<int32_t>(real);
        if (r < 0) real += corrRange_;
        else if (real >= corrRange_) real -= corrRange_;
    }
    return static_cast<int32_t>(real);
}

void IntegerCompressor::writeCorrector(Encoder& enc, int32_t c, SymbolModel& mBits)
{
    // Class k_ is the bit length of -c or c - 1, so 0 and 1 share class 0. The 64-bit negation is
    // for INT32_MIN, the one value in class 32, which needs no further bits.
    uint32_t c1 = c <= 0 ? static_cast<uint32_t>(-static_cast<int64_t>(c)) : static_cast<uint32_t>(c - 1);
    k_ = 0;
    while (c1) {
        c1 >>= 1;
        ++k_;
    }
    enc.encodeSymbol(mBits, k_);
    if (k_) {
        if (k_ < 32) {
            uint32_t v;
            if (c < 0) v = static_cast<uint32_t>(c) + ((1u << k_) - 1);
            else v = static_cast<uint32_t>(c) - 1;
            if (k_ <= bitsHigh_) {
                enc.encodeSymbol(mCorrector_[k_], v);
            } else {
                const uint32_t k1 = k_ - bitsHigh_;
                const uint32_t lo = v & ((1u << k1) - 1);
                enc.encodeSymbol(mCorrector_[k_], v >> k1);
                enc.writeBits(k1, lo);
            }
        }
    } else {
        enc.encodeBit(mCorrector0_, static_cast<uint32_t>(c));
    }
}

void IntegerCompressor::compress(Encoder& enc, int32_t pred, int32_t real, uint32_t context)
{
    // The difference is folded to the shorter way round the range: at 16 bits, 10 predicted as
    // 65000 gives -64990, stored as 546. This relies on both values lying within the range.
    int64_t corr = static_cast<int64_t>(real) - static_cast<int64_t>(pred);
    if (corrRange_) {
        if (corr < corrMin_) corr += corrRange_;
        else if (corr > corrMax_) corr -= corrRange_;
    } else {
        corr = static_cast<int32_t>(static_cast<uint32_t>(corr));
    }
    writeCorrector(enc, static_cast<int32_t>(corr), mBits_[context]);
}

}  // namespace laskit::laz
