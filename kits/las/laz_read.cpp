// Decoding of LAZ point data: chunk table, point-wise items (versions 1 and 2) and the layered
// items of the 1.4 point formats (versions 3 and 4).
#include <algorithm>
#include <array>
#include <cstring>

#include "kits/las/laz.h"
#include "kits/las/laz_coder.h"
#include "kits/las/laz_items.h"

namespace laskit::laz {

// Indexed [n][r] by Point10v2. The entries run from 0 to 15, which is why the medians and last
// intensities there are arrays of 16. The values are part of the bitstream: changing one sends
// points to other contexts, and existing files stop decoding correctly.
const uint8_t kNumberReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8}, {14, 0, 1, 3, 6, 10, 10, 9}, {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},  {11, 6, 7, 8, 9, 13, 13, 12}, {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};

// Indexed [n][r] by Point14v3. The entries run from 0 to 5. Doubled, with the GPS-change flag as
// the lowest bit, they give indexes 0 to 11, hence the 12 medians per context there.
const uint8_t kNumberReturnMap6[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5}};

namespace {

// Limits how often one point may hop between GPS time sequences. One hop can reach any of the
// other three sequences, but damaged data could hop without end, so the decoders give up after
// this many tries and set failed.
constexpr int kMaxSequenceSwitches = 4;

// Models that are created on first use in a context and reset at every chunk.
struct LazyModels {
    // One slot per context. A slot stays uncreated until get() first asks for it, so large context
    // sets cost little when the data uses few of them.
    std::vector<SymbolModel> models;
    uint32_t symbols = 0;
    void setup(size_t count, uint32_t n)
    {
        // Replaces all slots with uncreated ones, so the symbol count n takes effect for each
        // model made from here on.
        models.assign(count, SymbolModel());
        symbols = n;
    }
    void reset()
    {
        // Skipping uncreated slots is enough, because get() initialises a model right after
        // creating it. Either way a context's first use in a chunk starts from the initial
        // statistics.
        for (auto& m : models)
            if (m.created()) m.init();
    }
    SymbolModel& get(size_t i)
    {
        // The index is not checked: callers must keep it below the count given to setup(). With
        // 256 slots any byte value fits.
        SymbolModel& m = models[i];
        if (!m.created()) {
            m.create(symbols, true);
            m.init();
        }
        return m;
    }
};

// ----------------------------------------------------------------------------- point-wise items

class PointwiseItem {
public:
    virtual ~PointwiseItem() = default;
    // Takes the chunk's first point, which is stored raw, and resets all state, so that a chunk
    // decodes without any earlier one.
    virtual void init(const uint8_t* raw) = 0;
    // Points must be decoded in stored order, since each one is predicted from those before it and
    // the models adapt with every symbol. The decoder is shared with the other items of the
    // record, so skipping an item would misalign them all.
    virtual void decode(Decoder& dec, uint8_t* out) = 0;
    // Set when an item meets symbols it cannot resolve. Decoding runs on regardless, and
    // ChunkDecoder::decode looks at the flag after the last point.
    bool failed = false;
};

// Predicts x and y by the median of their last three differences and z by the previous z. The
// other fields are decoded when their bit in a change mask is set, and are otherwise carried over
// from the previous point.
class Point10v1 final : public PointwiseItem {
public:
    Point10v1()
    {
        // The second argument has to cover the contexts that decode() passes: k is capped at 19
        // for y and z, which needs 20, and the scan angle uses the result of k < 3, which needs 2.
        icDx_.create(32, 1, true);
        icDy_.create(32, 20, true);
        icZ_.create(32, 20, true);
        icIntensity_.create(16, 1, true);
        icScanAngle_.create(8, 2, true);
        icPsid_.create(16, 1, true);
        changed_.create(64, true);
        bitByte_.setup(256, 256);
        cls_.setup(256, 256);
        user_.setup(256, 256);
    }
    void init(const uint8_t* raw) override
    {
        lastX_[0] = lastX_[1] = lastX_[2] = 0;
        lastY_[0] = lastY_[1] = lastY_[2] = 0;
        lastIncr_ = 0;
        icDx_.init();
        icDy_.init();
        icZ_.init();
        icIntensity_.init();
        icScanAngle_.init();
        icPsid_.init();
        changed_.init();
        bitByte_.reset();
        cls_.reset();
        user_.reset();
        // The first point seeds the predictions. The difference histories stay zero, so the first
        // medians are 0.
        std::memcpy(last_, raw, 20);
    }
    static int32_t Median3(const int32_t* v)
    {
        // Finds the median with at most three comparisons. For {5, 1, 3}: 5 < 1 fails, 5 < 3
        // fails, 1 < 3 holds, so v[2] = 3 is returned. Ties give one of the equal values.
        if (v[0] < v[1]) {
            if (v[1] < v[2]) return v[1];
            if (v[0] < v[2]) return v[2];
            return v[0];
        }
        if (v[0] < v[2]) return v[0];
        if (v[1] < v[2]) return v[2];
        return v[1];
    }
    void decode(Decoder& dec, uint8_t* item) override
    {
        const int32_t medianX = Median3(lastX_);
        const int32_t medianY = Median3(lastY_);
        // Start from a copy of the previous point, so that fields whose change bit is clear need
        // no further work.
        std::memcpy(item, last_, 20);
        const int32_t dx = icDx_.decompress(dec, medianX);
        // The sum is taken unsigned, where it wraps by definition; a coordinate near the int32
        // limits would otherwise run into signed overflow.
        Store<uint32_t>(item, Load<uint32_t>(item) + static_cast<uint32_t>(dx));
        // k from the x difference chooses the context for y, and the mean of the x and y values
        // chooses the one for z. The three must therefore be decoded in this order.
        uint32_t k = icDx_.k();
        const int32_t dy = icDy_.decompress(dec, medianY, k < 19 ? k : 19);
        Store<uint32_t>(item + 4, Load<uint32_t>(item + 4) + static_cast<uint32_t>(dy));
        k = (k + icDy_.k()) / 2;
        Store<int32_t>(item + 8, icZ_.decompress(dec, Load<int32_t>(last_ + 8), k < 19 ? k : 19));
        // Six-bit mask: 32 intensity, 16 bit byte, 8 classification, 4 scan angle, 2 user data, 1
        // point source. The fields follow in the stream in that same order.
        const uint32_t changed = dec.decodeSymbol(changed_);
        if (changed) {
            if (changed & 32)
                Store<uint16_t>(item + 12, static_cast<uint16_t>(icIntensity_.decompress(dec, Load<uint16_t>(last_ + 12))));
            if (changed & 16) item[14] = static_cast<uint8_t>(dec.decodeSymbol(bitByte_.get(last_[14])));
            if (changed & 8) item[15] = static_cast<uint8_t>(dec.decodeSymbol(cls_.get(last_[15])));
            // k is by now the mean from x and y, not the value from x alone.
            if (changed & 4) item[16] = static_cast<uint8_t>(icScanAngle_.decompress(dec, last_[16], k < 3));
            if (changed & 2) item[17] = static_cast<uint8_t>(dec.decodeSymbol(user_.get(last_[17])));
            if (changed & 1)
                Store<uint16_t>(item + 18, static_cast<uint16_t>(icPsid_.decompress(dec, Load<uint16_t>(last_ + 18))));
        }
        // The histories act as rings of three: slot 0, 1, 2, then 0 again. Median3 does not care
        // which slot is the oldest.
        lastX_[lastIncr_] = dx;
        lastY_[lastIncr_] = dy;
        if (++lastIncr_ > 2) lastIncr_ = 0;
        std::memcpy(last_, item, 20);
    }

private:
    IntegerCompressor icDx_, icDy_, icZ_, icIntensity_, icScanAngle_, icPsid_;
    SymbolModel changed_;
    LazyModels bitByte_, cls_, user_;
    int32_t lastX_[3] = {}, lastY_[3] = {};
    int lastIncr_ = 0;
    uint8_t last_[20] = {};
};

// Unlike version 1, this reads the attributes before the coordinates, because the return number
// and number of returns choose the context m for x, y and intensity and the level l for z. Each
// context keeps its own history, so different kinds of return do not disturb each other's
// predictions.
class Point10v2 final : public PointwiseItem {
public:
    Point10v2()
    {
        changed_.create(64, true);
        // Context counts follow from decode(): intensity uses m capped at 3, so 4. For y the
        // largest is 20 plus the n == 1 flag, 21, so 22; for z it is 18 + 1 = 19, so 20.
        icIntensity_.create(16, 4, true);
        scanAngle_[0].create(256, true);
        scanAngle_[1].create(256, true);
        icPsid_.create(16, 1, true);
        bitByte_.setup(256, 256);
        cls_.setup(256, 256);
        user_.setup(256, 256);
        icDx_.create(32, 2, true);
        icDy_.create(32, 22, true);
        icZ_.create(32, 20, true);
    }
    void init(const uint8_t* raw) override
    {
        for (int i = 0; i < 16; ++i) {
            mx_[i].init();
            my_[i].init();
            lastIntensity_[i] = 0;
            // There are half as many heights as contexts, so i / 2 clears each of the eight twice.
            lastHeight_[i / 2] = 0;
        }
        changed_.init();
        icIntensity_.init();
        scanAngle_[0].init();
        scanAngle_[1].init();
        icPsid_.init();
        bitByte_.reset();
        cls_.reset();
        user_.reset();
        icDx_.init();
        icDy_.init();
        icZ_.init();
        std::memcpy(last_, raw, 20);
        // The per-context intensities start at 0 and the running copy has to agree with them. If
        // the second point's mask is 0, it thus gets intensity 0, not the first point's. The first
        // record itself is untouched.
        last_[12] = last_[13] = 0;
    }
    void decode(Decoder& dec, uint8_t* item) override
    {
        // Six-bit mask: 32 bit byte, 16 intensity, 8 classification, 4 scan angle, 2 user data, 1
        // point source.
        const uint32_t changed = dec.decodeSymbol(changed_);
        uint32_t r, n, m, l;
        if (changed) {
            // The bit byte has to come first, as r and n are taken from it and select the contexts
            // of everything below. For 0x12, r = 2 and n = 2, which gives m = 2 and l = 0.
            if (changed & 32) last_[14] = static_cast<uint8_t>(dec.decodeSymbol(bitByte_.get(last_[14])));
            r = last_[14] & 7;
            n = (last_[14] >> 3) & 7;
            m = kNumberReturnMap[n][r];
            l = NumberReturnLevel(n, r);
            if (changed & 16) {
                const uint16_t v = static_cast<uint16_t>(icIntensity_.decompress(dec, lastIntensity_[m], m < 3 ? m : 3));
                // Stored per context m, so the next point with the same m is predicted from this
                // one, however many others lie between.
                lastIntensity_[m] = v;
                Store<uint16_t>(last_ + 12, v);
            } else {
                // An unchanged intensity means unchanged since the last point of context m, which
                // need not be the previous point.
                Store<uint16_t>(last_ + 12, lastIntensity_[m]);
            }
            if (changed & 8) last_[15] = static_cast<uint8_t>(dec.decodeSymbol(cls_.get(last_[15])));
            if (changed & 4) {
                // Bit 6 of the bit byte picks one of two models, so the two groups of points
                // gather separate statistics for the scan angle. The symbol is a difference to the
                // previous angle.
                const uint32_t v = dec.decodeSymbol(scanAngle_[(last_[14] >> 6) & 1]);
                last_[16] = Fold8(static_cast<int32_t>(v + last_[16]));
            }
            if (changed & 2) last_[17] = static_cast<uint8_t>(dec.decodeSymbol(user_.get(last_[17])));
            if (changed & 1)
                Store<uint16_t>(last_ + 18, static_cast<uint16_t>(icPsid_.decompress(dec, Load<uint16_t>(last_ + 18))));
        } else {
            // With an empty mask the bit byte is the previous one, but m and l are still needed
            // for the coordinates.
            r = last_[14] & 7;
            n = (last_[14] >> 3) & 7;
            m = kNumberReturnMap[n][r];
            l = NumberReturnLevel(n, r);
        }
        int32_t median = mx_[m].get();
        int32_t diff = icDx_.decompress(dec, median, n == 1);
        // last_ is updated in place and copied out at the end. The addition is unsigned so that it
        // wraps.
        Store<uint32_t>(last_, Load<uint32_t>(last_) + static_cast<uint32_t>(diff));
        // The median must be read before the new difference goes in, as here; feeding it first
        // would predict from a value not yet decoded.
        mx_[m].add(diff);
        median = my_[m].get();
        uint32_t k = icDx_.k();
        // Clearing the lowest bit of k leaves room for the n == 1 flag: k = 7 gives 6 for n != 1
        // and 7 for n == 1. From 20 on, k shares contexts 20 and 21.
        diff = icDy_.decompress(dec, median, (n == 1) + (k < 20 ? (k & ~1u) : 20));
        Store<uint32_t>(last_ + 4, Load<uint32_t>(last_ + 4) + static_cast<uint32_t>(diff));
        my_[m].add(diff);
        k = (icDx_.k() + icDy_.k()) / 2;
        // Z is predicted from the last height with the same level l, the distance between n and r,
        // not from the previous point. These heights start at 0 in each chunk, so the first z of a
        // level is coded against 0.
        const int32_t z = icZ_.decompress(dec, lastHeight_[l], (n == 1) + (k < 18 ? (k & ~1u) : 18));
        Store<int32_t>(last_ + 8, z);
        lastHeight_[l] = z;
        std::memcpy(item, last_, 20);
    }

private:
    SymbolModel changed_;
    IntegerCompressor icIntensity_;
    SymbolModel scanAngle_[2];
    IntegerCompressor icPsid_;
    LazyModels bitByte_, cls_, user_;
    IntegerCompressor icDx_, icDy_, icZ_;
    StreamingMedian5 mx_[16], my_[16];
    uint16_t lastIntensity_[16] = {};
    int32_t lastHeight_[8] = {};
    uint8_t last_[20] = {};
};

// Treats the 64-bit pattern of the GPS time as an integer and codes its difference as a multiple
// of the last difference plus a correction. Evenly spaced times then give small corrections. A
// jump too large for 32 bits is stored in full.
class GpsTime11v1 final : public PointwiseItem {
public:
    GpsTime11v1()
    {
        multi_.create(512, true);
        zeroDiff_.create(3, true);
        ic_.create(32, 6, true);
    }
    void init(const uint8_t* raw) override
    {
        lastDiff_ = 0;
        extreme_ = 0;
        multi_.init();
        zeroDiff_.init();
        ic_.init();
        last_ = Load<uint64_t>(raw);
    }
    void decode(Decoder& dec, uint8_t* item) override
    {
        constexpr uint32_t kMultiMax = 512;
        // With no earlier difference there is nothing to multiply, so a three-symbol model is
        // used: 0 keeps the time, 1 adds a 32-bit difference, 2 reads the full value.
        if (lastDiff_ == 0) {
            const uint32_t multi = dec.decodeSymbol(zeroDiff_);
            if (multi == 1) {
                lastDiff_ = ic_.decompress(dec, 0, 0);
                last_ += static_cast<uint64_t>(static_cast<int64_t>(lastDiff_));
            } else if (multi == 2) {
                last_ = dec.readInt64();
            }
        } else {
            const uint32_t multi = dec.decodeSymbol(multi_);
            // Symbols 0 to 509 are multipliers, 510 reads a full value and 511 repeats the last
            // time. With lastDiff_ = 100 and symbol 3, the difference is predicted as 300 in
            // context 3.
            if (multi < kMultiMax - 2) {
                int32_t diff;
                if (multi == 1) {
                    diff = ic_.decompress(dec, lastDiff_, 1);
                    // A multiplier of 1 is the normal step. It refreshes the reference difference
                    // and clears the count of extremes.
                    lastDiff_ = diff;
                    extreme_ = 0;
                } else if (multi == 0) {
                    diff = ic_.decompress(dec, lastDiff_ / 4, 2);
                    // A single gap should not replace the reference difference. It is replaced at
                    // the fourth extreme since the count was last cleared; ordinary multipliers in
                    // between do not clear it.
                    if (++extreme_ > 3) {
                        lastDiff_ = diff;
                        extreme_ = 0;
                    }
                } else if (multi < 10) {
                    diff = ic_.decompress(dec, Mul(multi, lastDiff_), 3);
                } else if (multi < 50) {
                    diff = ic_.decompress(dec, Mul(multi, lastDiff_), 4);
                } else {
                    diff = ic_.decompress(dec, Mul(multi, lastDiff_), 5);
                    // 509 is the largest multiplier and stands for that or more, so it counts as
                    // an extreme just like 0.
                    if (multi == kMultiMax - 3 && ++extreme_ > 3) {
                        lastDiff_ = diff;
                        extreme_ = 0;
                    }
                }
                // Widening through int64_t keeps the sign, so a negative difference subtracts
                // modulo 2^64.
                last_ += static_cast<uint64_t>(static_cast<int64_t>(diff));
            } else if (multi < kMultiMax - 1) {
                last_ = dec.readInt64();
            }
        }
        Store<uint64_t>(item, last_);
    }
    static int32_t Mul(int32_t a, int32_t b)
    {
        // A product such as 509 times a large difference can exceed int32. Multiplying unsigned
        // makes it wrap in a defined way, and the writer must wrap alike for the predictions to
        // match.
        return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
    }

private:
    SymbolModel multi_, zeroDiff_;
    IntegerCompressor ic_;
    int32_t lastDiff_ = 0;
    int extreme_ = 0;
    uint64_t last_ = 0;
};

// The time-sequence state shared by the version 2 and the layered GPS time coders.
struct GpsState {
    // Four independent time sequences, each with its last time, reference difference and count of
    // extremes. cur is the sequence in use; next is the slot most recently filled by a full value,
    // so that slots are reused in turn.
    uint64_t last[4] = {};
    int32_t lastDiff[4] = {};
    int32_t extreme[4] = {};
    uint32_t cur = 0, next = 0;
    void init(uint64_t first)
    {
        cur = next = 0;
        // A reference difference of 0 makes the decoders use their small model for the first
        // symbol of a sequence.
        for (int i = 0; i < 4; ++i) lastDiff[i] = extreme[i] = 0;
        last[0] = first;
        last[1] = last[2] = last[3] = 0;
    }
};

// Multipliers run from -10 to 500 and take symbols 0 to 510: 0 to 500 stand for themselves and 501
// to 510 for -1 to -10. Codes for a full value and for switching sequence come above them.
constexpr int32_t kGpsMulti = 500;
constexpr int32_t kGpsMultiMinus = -10;

inline int32_t MulI(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// Decodes a difference in the "multiplier" branch common to versions 2 and 3. `multi` is below
// the code of a full value.
inline void DecodeGpsMulti(Decoder& dec, IntegerCompressor& ic, GpsState& s, int32_t multi)
{
    // References into the current sequence, so the updates below land in s. cur does not change in
    // this function.
    int32_t& lastDiff = s.lastDiff[s.cur];
    int32_t& extreme = s.extreme[s.cur];
    int32_t diff;
    if (multi == 1) {
        diff = ic.decompress(dec, lastDiff, 1);
        extreme = 0;
    } else if (multi == 0) {
        // Multiplier 0 means the step is tiny beside the reference, so 0 is the prediction.
        // Context 7 keeps these corrections apart from the others.
        diff = ic.decompress(dec, 0, 7);
        if (++extreme > 3) {
            lastDiff = diff;
            extreme = 0;
        }
    } else if (multi < kGpsMulti) {
        diff = ic.decompress(dec, MulI(multi, lastDiff), multi < 10 ? 2 : 3);
    } else if (multi == kGpsMulti) {
        // The top multiplier is a cap: a larger step gets the same symbol and leaves the rest to
        // the correction. At the fourth extreme the reference difference is replaced, as for 0.
        diff = ic.decompress(dec, MulI(kGpsMulti, lastDiff), 4);
        if (++extreme > 3) {
            lastDiff = diff;
            extreme = 0;
        }
    } else {
        // Maps symbols above 500 to negative multipliers: 503 gives -3 and context 5, 510 gives
        // -10 and context 6, the lower cap.
        multi = kGpsMulti - multi;
        if (multi > kGpsMultiMinus) {
            diff = ic.decompress(dec, MulI(multi, lastDiff), 5);
        } else {
            diff = ic.decompress(dec, MulI(kGpsMultiMinus, lastDiff), 6);
            if (++extreme > 3) {
                lastDiff = diff;
                extreme = 0;
            }
        }
    }
    // Sign extension lets negative differences move the time backwards.
    s.last[s.cur] += static_cast<uint64_t>(static_cast<int64_t>(diff));
}

inline void DecodeGpsFull(Decoder& dec, IntegerCompressor& ic, GpsState& s)
{
    // The full value opens the next slot in turn and overwrites whatever that held. After slot 3
    // comes slot 0.
    s.next = (s.next + 1) & 3;
    // The upper 32 bits are predicted from those of the current sequence, the lower 32 are read
    // raw. This has to happen before cur moves on, or the prediction would come from the wrong
    // slot.
    const uint64_t high = static_cast<uint32_t>(ic.decompress(dec, static_cast<int32_t>(s.last[s.cur] >> 32), 8));
    s.last[s.next] = (high << 32) | dec.readInt();
    s.cur = s.next;
    // The new sequence has no difference yet. Zero sends its next point through the small model.
    s.lastDiff[s.cur] = 0;
    s.extreme[s.cur] = 0;
}

// Version 1's multiplier scheme, extended to negative multipliers and to four interleaved time
// sequences. A switch symbol changes the sequence and is followed by another symbol that is
// decoded in the new one.
class GpsTime11v2 final : public PointwiseItem {
public:
    GpsTime11v2()
    {
        // 516 symbols: 0 to 510 multipliers, 511 unchanged, 512 full value, 513 to 515 switches.
        // The small model has 0 unchanged, 1 difference, 2 full value and 3 to 5 switches. The
        // nine contexts are 0 for a first difference, 1 to 7 for multipliers and 8 for the upper
        // half of a full value.
        multi_.create(kGpsMulti - kGpsMultiMinus + 6, true);
        zeroDiff_.create(6, true);
        ic_.create(32, 9, true);
    }
    void init(const uint8_t* raw) override
    {
        s_.init(Load<uint64_t>(raw));
        multi_.init();
        zeroDiff_.init();
        ic_.init();
    }
    void decode(Decoder& dec, uint8_t* item) override
    {
        constexpr int32_t kUnchanged = kGpsMulti - kGpsMultiMinus + 1;
        constexpr int32_t kCodeFull = kGpsMulti - kGpsMultiMinus + 2;
        for (int attempt = 0; attempt < kMaxSequenceSwitches; ++attempt) {
            if (s_.lastDiff[s_.cur] == 0) {
                const int32_t multi = static_cast<int32_t>(dec.decodeSymbol(zeroDiff_));
                if (multi == 1) {
                    s_.lastDiff[s_.cur] = ic_.decompress(dec, 0, 0);
                    s_.last[s_.cur] += static_cast<uint64_t>(static_cast<int64_t>(s_.lastDiff[s_.cur]));
                    s_.extreme[s_.cur] = 0;
                } else if (multi == 2) {
                    DecodeGpsFull(dec, ic_, s_);
                } else if (multi > 2) {
                    // Symbols 3 to 5 move on by 1 to 3 sequences, modulo 4: from sequence 2,
                    // symbol 4 leads to sequence 0. The loop then reads again, and the new
                    // sequence's own difference decides which model is used.
                    s_.cur = (s_.cur + static_cast<uint32_t>(multi) - 2) & 3;
                    continue;
                }
            } else {
                const int32_t multi = static_cast<int32_t>(dec.decodeSymbol(multi_));
                if (multi < kUnchanged) {
                    DecodeGpsMulti(dec, ic_, s_, multi);
                } else if (multi == kCodeFull) {
                    DecodeGpsFull(dec, ic_, s_);
                } else if (multi > kCodeFull) {
                    s_.cur = (s_.cur + static_cast<uint32_t>(multi - kCodeFull)) & 3;
                    continue;
                }
            }
            Store<uint64_t>(item, s_.last[s_.cur]);
            return;
        }
        // Four switches in a row without a time. The chunk is reported as damaged later; a value
        // is still stored so that the record is filled.
        failed = true;
        Store<uint64_t>(item, s_.last[s_.cur]);
    }

private:
    SymbolModel multi_, zeroDiff_;
    IntegerCompressor ic_;
    GpsState s_;
};

// Colour coding of versions 2 and 3: low and high bytes of red first, green and blue predicted
// from red's change.
struct RgbModels {
    // used holds a 7-bit mask. diff[0] and diff[1] are for the low and high byte of red, [2] and
    // [3] for green, [4] and [5] for blue; bits 0 to 5 of the mask follow the same numbering.
    SymbolModel used, diff[6];
    void create(bool decoding)
    {
        used.create(128, decoding);
        for (auto& d : diff) d.create(256, decoding);
    }
    void init()
    {
        used.init();
        for (auto& d : diff) d.init();
    }
};

inline void DecodeRgb(Decoder& dec, RgbModels& m, const uint16_t* last, uint16_t* out)
{
    // Bits 0 to 5 say which bytes changed. Bit 6 says that the channels differ; when it is clear,
    // green and blue are copies of red.
    const uint32_t sym = dec.decodeSymbol(m.used);
    uint32_t r, g, b;
    if (sym & 1) r = Fold8(static_cast<int32_t>(dec.decodeSymbol(m.diff[0]) + (last[0] & 255)));
    else r = last[0] & 0xFF;
    if (sym & 2) r |= static_cast<uint32_t>(Fold8(static_cast<int32_t>(dec.decodeSymbol(m.diff[1]) + (last[0] >> 8)))) << 8;
    else r |= last[0] & 0xFF00;
    if (sym & 64) {
        // Green is expected to move as red did. If red's low byte goes from 100 to 110, diff is
        // 10, and a green of 50 is predicted as 60.
        int32_t diff = static_cast<int32_t>(r & 0xFF) - (last[0] & 0xFF);
        if (sym & 4) g = Fold8(static_cast<int32_t>(dec.decodeSymbol(m.diff[2])) + Clamp8(diff + (last[1] & 255)));
        else g = last[1] & 0xFF;
        if (sym & 16) {
            const int32_t corr = static_cast<int32_t>(dec.decodeSymbol(m.diff[4]));
            // Blue uses the mean of the red and green changes: with red up 10 and green up 12,
            // blue is predicted 11 above its last value. Green must therefore be final before blue
            // is decoded.
            diff = (diff + (static_cast<int32_t>(g & 0xFF) - (last[1] & 0xFF))) / 2;
            b = Fold8(corr + Clamp8(diff + (last[2] & 255)));
        } else {
            b = last[2] & 0xFF;
        }
        // The same again for the high bytes. In the stream the low bytes of green and blue come
        // before their high bytes, so the two halves must not be swapped.
        diff = static_cast<int32_t>(r >> 8) - (last[0] >> 8);
        if (sym & 8)
            g |= static_cast<uint32_t>(Fold8(static_cast<int32_t>(dec.decodeSymbol(m.diff[3])) + Clamp8(diff + (last[1] >> 8)))) << 8;
        else g |= last[1] & 0xFF00;
        if (sym & 32) {
            const int32_t corr = static_cast<int32_t>(dec.decodeSymbol(m.diff[5]));
            diff = (diff + (static_cast<int32_t>(g >> 8) - (last[1] >> 8))) / 2;
            b |= static_cast<uint32_t>(Fold8(corr + Clamp8(diff + (last[2] >> 8)))) << 8;
        } else {
            b |= last[2] & 0xFF00;
        }
    } else {
        // Grey point: all 16 bits of red are taken over and no further symbols are read.
        g = b = r;
    }
    out[0] = static_cast<uint16_t>(r);
    out[1] = static_cast<uint16_t>(g);
    out[2] = static_cast<uint16_t>(b);
}

// Predicts each colour byte from the same byte of the previous point, without any link between the
// channels. A 6-bit mask says which bytes changed.
class Rgb12v1 final : public PointwiseItem {
public:
    Rgb12v1()
    {
        used_.create(64, true);
        ic_.create(8, 6, true);
    }
    void init(const uint8_t* raw) override
    {
        used_.init();
        ic_.init();
        std::memcpy(last_, raw, 6);
    }
    void decode(Decoder& dec, uint8_t* item) override
    {
        const uint32_t sym = dec.decodeSymbol(used_);
        uint16_t v[3];
        for (int c = 0; c < 3; ++c) {
            uint32_t lo = last_[c] & 0xFF, hi = last_[c] & 0xFF00;
            // Channel c owns mask bits 2c and 2c + 1 for its low and high byte, and the same
            // numbers serve as compressor contexts. Green (c = 1) thus uses bits and contexts 2
            // and 3.
            if (sym & (1u << (2 * c))) lo = static_cast<uint32_t>(ic_.decompress(dec, static_cast<int32_t>(last_[c] & 255), 2 * c)) & 0xFF;
            if (sym & (1u << (2 * c + 1)))
                hi = (static_cast<uint32_t>(ic_.decompress(dec, static_cast<int32_t>(last_[c] >> 8), 2 * c + 1)) & 0xFF) << 8;
            v[c] = static_cast<uint16_t>(lo | hi);
        }
        std::memcpy(last_, v, 6);
        std::memcpy(item, v, 6);
    }

private:
    SymbolModel used_;
    IntegerCompressor ic_;
    uint16_t last_[3] = {};
};

// Point-wise wrapper around DecodeRgb with a single set of models, in contrast to Rgb14, which
// keeps one set per scanner channel.
class Rgb12v2 final : public PointwiseItem {
public:
    Rgb12v2() { m_.create(true); }
    void init(const uint8_t* raw) override
    {
        m_.init();
        std::memcpy(last_, raw, 6);
    }
    void decode(Decoder& dec, uint8_t* item) override
    {
        uint16_t v[3];
        DecodeRgb(dec, m_, last_, v);
        std::memcpy(last_, v, 6);
        std::memcpy(item, v, 6);
    }

private:
    RgbModels m_;
    uint16_t last_[3] = {};
};

// Extra bytes, each predicted from the same byte of the previous point. One compressor serves them
// all, with the byte's position as its context, so n contexts are needed.
class ByteV1 final : public PointwiseItem {
public:
    explicit ByteV1(uint32_t n) : n_(n), last_(n) { ic_.create(8, n, true); }
    void init(const uint8_t* raw) override
    {
        ic_.init();
        std::memcpy(last_.data(), raw, n_);
    }
    void decode(Decoder& dec, uint8_t* item) override
    {
        for (uint32_t i = 0; i < n_; ++i) item[i] = static_cast<uint8_t>(ic_.decompress(dec, last_[i], i));
        std::memcpy(last_.data(), item, n_);
    }

private:
    uint32_t n_;
    IntegerCompressor ic_;
    std::vector<uint8_t> last_;
};

// Extra bytes as differences to the previous point, with a separate adaptive model for each byte
// position. Bytes of unlike meaning therefore do not mix their statistics.
class ByteV2 final : public PointwiseItem {
public:
    explicit ByteV2(uint32_t n) : n_(n), models_(n), last_(n)
    {
        for (auto& m : models_) m.create(256, true);
    }
    void init(const uint8_t* raw) override
    {
        for (auto& m : models_) m.init();
        std::memcpy(last_.data(), raw, n_);
    }
    void decode(Decoder& dec, uint8_t* item) override
    {
        for (uint32_t i = 0; i < n_; ++i) {
            item[i] = Fold8(static_cast<int32_t>(last_[i] + dec.decodeSymbol(models_[i])));
            last_[i] = item[i];
        }
    }

private:
    uint32_t n_;
    std::vector<SymbolModel> models_;
    std::vector<uint8_t> last_;
};

// --------------------------------------------------------------------------------- layered items

// One compressed layer of a chunk: its bytes and its own decoder.
struct Layer {
    // Borrowed from the chunk buffer given to ChunkDecoder::decode, which must stay alive while
    // points are decoded.
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    Decoder dec;
    // An empty layer means that its field keeps its value throughout the chunk. Its decoder is not
    // started and must not be read, so users of a layer test this first.
    bool changed() const { return size != 0; }
    void start()
    {
        if (size) dec.init(data, size);
    }
};

// Base of the coders in which each field, or group of fields, has its own byte stream. The items
// of a record share a context number, the scanner channel: the point item sets it, and the colour
// and byte items follow it. The point item must therefore come first in both init() and decode().
class LayeredItem {
public:
    virtual ~LayeredItem() = default;
    // The order is that of the sizes and data in the file; ChunkDecoder assigns both by it. The
    // pointers refer to members of the item and are valid as long as it is.
    virtual std::vector<Layer*> layers() = 0;
    virtual void init(const uint8_t* raw, uint32_t& context) = 0;
    virtual void decode(uint8_t* out, uint32_t& context) = 0;
    bool failed = false;
};

// The 30-byte point record unpacked into fields. gpsChange is not part of the record: it remembers
// whether the last point changed its GPS time, which helps to choose the next model.
struct Point14 {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint8_t ret = 0, num = 0;
    uint8_t classFlags = 0, channel = 0, scanDir = 0, edge = 0;
    uint8_t cls = 0, user = 0;
    int16_t scanAngle = 0;
    uint16_t psid = 0;
    uint64_t gps = 0;
    bool gpsChange = false;

    void unpack(const uint8_t* p)
    {
        x = Load<int32_t>(p);
        y = Load<int32_t>(p + 4);
        z = Load<int32_t>(p + 8);
        intensity = Load<uint16_t>(p + 12);
        // Byte 14 holds two 4-bit numbers. Byte 15 holds, from the lowest bit up, 4 class flags, 2
        // bits of channel, scan direction and edge: 0x93 gives flags 3, channel 1, direction 0,
        // edge 1.
        ret = p[14] & 15;
        num = p[14] >> 4;
        classFlags = p[15] & 15;
        channel = (p[15] >> 4) & 3;
        scanDir = (p[15] >> 6) & 1;
        edge = p[15] >> 7;
        cls = p[16];
        user = p[17];
        scanAngle = Load<int16_t>(p + 18);
        psid = Load<uint16_t>(p + 20);
        gps = Load<uint64_t>(p + 22);
    }
    void pack(uint8_t* p) const
    {
        Store(p, x);
        Store(p + 4, y);
        Store(p + 8, z);
        Store(p + 12, intensity);
        // The inverse of unpack(). num and channel are shifted without a mask and so must stay
        // within 4 and 2 bits, as the decoded symbols do.
        p[14] = static_cast<uint8_t>((ret & 15) | (num << 4));
        p[15] = static_cast<uint8_t>((classFlags & 15) | (channel << 4) | (scanDir << 6) | (edge << 7));
        p[16] = cls;
        p[17] = user;
        Store(p + 18, scanAngle);
        Store(p + 20, psid);
        Store(p + 22, gps);
    }
};

// Decodes versions 3 and 4 of the layered point. Each of the four scanner channels has its own
// context with models, histories and last point, so interleaved channels do not spoil each other's
// predictions. The xy layer also carries the change mask, channel and return numbers that steer
// the reading of the other layers.
class Point14v3 final : public LayeredItem {
public:
    std::vector<Layer*> layers() override
    {
        return {&xy_, &z_, &cls_, &flags_, &intensity_, &scanAngle_, &user_, &psid_, &gps_};
    }
    void init(const uint8_t* raw, uint32_t& context) override
    {
        for (auto* l : layers()) l->start();
        // Contexts from the previous chunk must not leak into this one. Each is seeded again when
        // its channel first appears.
        for (auto& c : ctx_) c.unused = true;
        Point14 p;
        p.unpack(raw);
        cur_ = p.channel;
        context = cur_;
        createAndInit(cur_, p);
    }
    void decode(uint8_t* out, uint32_t& context) override
    {
        Ctx* c = &ctx_[cur_];
        Point14* last = &c->last;
        Decoder& dxy = xy_.dec;
        // Three facts about the last point select one of eight models for the mask: return 1, last
        // return, and changed GPS time. A single return with a new time gives 1 + 2 + 4 = 7.
        uint32_t lpr = (last->ret == 1 ? 1 : 0) + (last->ret >= last->num ? 2 : 0) + (last->gpsChange ? 4 : 0);
        const uint32_t changed = dxy.decodeSymbol(c->changed[lpr]);
        if (changed & 64) {
            // The symbol is 0 to 2 and counts from the channel after the current one, so a switch
            // cannot lead back to the same channel: from 3, symbol 0 gives 0.
            const uint32_t diff = dxy.decodeSymbol(c->scannerChannel);
            const uint32_t channel = (cur_ + diff + 1) % 4;
            // A channel seen for the first time starts from the last point of the channel being
            // left. This must precede the change of c, which still refers to that channel here.
            if (ctx_[channel].unused) createAndInit(channel, c->last);
            cur_ = channel;
            // Hands the channel to the colour and byte items, which are decoded after this one.
            context = cur_;
            c = &ctx_[cur_];
            last = &c->last;
            // Needed after seeding, as the copied point still carries the old channel.
            last->channel = static_cast<uint8_t>(channel);
        }
        const bool psChange = changed & 32;
        const bool gpsChange = changed & 16;
        const bool saChange = changed & 8;
        // Taken after a possible switch, so the return numbers are compared with the last point of
        // this channel, not with the previous point of the file.
        const uint32_t lastN = last->num, lastR = last->ret;
        uint32_t n = lastN;
        if (changed & 4) {
            n = dxy.decodeSymbol(c->numReturns.get(lastN));
            last->num = static_cast<uint8_t>(n);
        }
        uint32_t r;
        // The two low mask bits code the common cases: same return, one more, one less. Both steps
        // wrap modulo 16; adding 15 subtracts 1 without going negative.
        switch (changed & 3) {
        case 0: r = lastR; break;
        case 1: r = (lastR + 1) % 16; break;
        case 2: r = (lastR + 15) % 16; break;
        default:
            if (gpsChange) r = dxy.decodeSymbol(c->retNumber.get(lastR));
            else r = (lastR + dxy.decodeSymbol(c->retNumberGpsSame) + 2) % 16;
            break;
        }
        last->ret = static_cast<uint8_t>(r);
        const uint32_t m = kNumberReturnMap6[n][r];
        const uint32_t l = NumberReturnLevel8(n, r);
        // 0 to 3: bit 0 for a first return, bit 1 for a last one. A single return has both set and
        // gives 3.
        const uint32_t cpr = (r == 1 ? 1 : 0) + (r >= n ? 2 : 0);
        // Whether the GPS time changed is part of the context, as steps within a pulse differ from
        // steps between pulses.
        const uint32_t mi = (m << 1) | (gpsChange ? 1 : 0);

        int32_t diff = c->icDx.decompress(dxy, c->mx[mi].get(), n == 1);
        last->x = static_cast<int32_t>(static_cast<uint32_t>(last->x) + static_cast<uint32_t>(diff));
        c->mx[mi].add(diff);
        uint32_t k = c->icDx.k();
        diff = c->icDy.decompress(dxy, c->my[mi].get(), (n == 1) + (k < 20 ? (k & ~1u) : 20));
        last->y = static_cast<int32_t>(static_cast<uint32_t>(last->y) + static_cast<uint32_t>(diff));
        c->my[mi].add(diff);

        // Without a z layer the height stays that of the channel's last point. Otherwise it is
        // predicted from the last height with the same level l.
        if (z_.changed()) {
            k = (c->icDx.k() + c->icDy.k()) / 2;
            last->z = c->icZ.decompress(z_.dec, c->lastZ[l], (n == 1) + (k < 18 ? (k & ~1u) : 18));
            c->lastZ[l] = last->z;
        }
        if (cls_.changed()) {
            // Five low bits of the old class plus a flag for a single return make 64 contexts.
            // Class 37 shares contexts with class 5: 10, or 11 for single returns.
            const uint32_t ccc = ((last->cls & 0x1Fu) << 1) + (cpr == 3 ? 1 : 0);
            last->cls = static_cast<uint8_t>(cls_.dec.decodeSymbol(c->cls.get(ccc)));
        }
        if (flags_.changed()) {
            // Packs edge, scan direction and class flags into 6 bits. The old combination is the
            // context for the new one, so 64 contexts of 64 symbols are set up.
            const uint32_t lf = (static_cast<uint32_t>(last->edge) << 5) | (static_cast<uint32_t>(last->scanDir) << 4) | last->classFlags;
            const uint32_t f = flags_.dec.decodeSymbol(c->flags.get(lf));
            last->edge = (f >> 5) & 1;
            last->scanDir = (f >> 4) & 1;
            last->classFlags = f & 15;
        }
        if (intensity_.changed()) {
            // Eight remembered intensities, by return kind and GPS change, while the compressor's
            // contexts depend on the return kind alone.
            const uint32_t idx = (cpr << 1) | (gpsChange ? 1 : 0);
            const uint16_t v = static_cast<uint16_t>(c->icIntensity.decompress(intensity_.dec, c->lastIntensity[idx], cpr));
            c->lastIntensity[idx] = v;
            last->intensity = v;
        }
        // Both tests are needed: the layer may be absent from the whole chunk, or present with
        // this point's mask bit clear, in which case no symbol was stored for it.
        if (scanAngle_.changed() && saChange)
            last->scanAngle = static_cast<int16_t>(c->icScanAngle.decompress(scanAngle_.dec, last->scanAngle, gpsChange ? 1 : 0));
        // Dividing the old byte by 4 folds 256 values into the 64 contexts that were set up.
        if (user_.changed()) last->user = static_cast<uint8_t>(user_.dec.decodeSymbol(c->user.get(last->user / 4)));
        if (psid_.changed() && psChange)
            last->psid = static_cast<uint16_t>(c->icPsid.decompress(psid_.dec, last->psid));
        if (gps_.changed() && gpsChange) {
            readGps(*c);
            last->gps = c->gps.last[c->gps.cur];
        }
        last->pack(out);
        // Kept for the model choice at the channel's next point. It must follow the decoding,
        // since the mask's model depends on the old value.
        last->gpsChange = gpsChange;
    }

private:
    struct Ctx {
        // unused is set again for each chunk, while created lasts as long as the object, so the
        // models are allocated once and later just initialised.
        bool unused = true;
        bool created = false;
        SymbolModel changed[8], scannerChannel, retNumberGpsSame;
        LazyModels numReturns, retNumber, cls, flags, user;
        IntegerCompressor icDx, icDy, icZ, icIntensity, icScanAngle, icPsid, icGps;
        SymbolModel gpsMulti, gps0Diff;
        StreamingMedian5 mx[12], my[12];
        int32_t lastZ[8] = {};
        uint16_t lastIntensity[8] = {};
        GpsState gps;
        Point14 last;
    };

    // item may be the last point of another context, but not of context i itself: decode()
    // switches to a different channel, and init() passes a local.
    void createAndInit(uint32_t i, const Point14& item)
    {
        Ctx& c = ctx_[i];
        if (!c.created) {
            for (auto& m : c.changed) m.create(128, true);
            c.scannerChannel.create(3, true);
            c.numReturns.setup(16, 16);
            c.retNumber.setup(16, 16);
            c.retNumberGpsSame.create(13, true);
            c.icDx.create(32, 2, true);
            c.icDy.create(32, 22, true);
            c.icZ.create(32, 20, true);
            c.cls.setup(64, 256);
            c.flags.setup(64, 64);
            c.user.setup(64, 256);
            c.icIntensity.create(16, 4, true);
            c.icScanAngle.create(16, 2, true);
            c.icPsid.create(16, 1, true);
            // One symbol less than in GpsTime11v2, in both models: the change mask already tells
            // whether the time changed, so no code for unchanged is needed.
            c.gpsMulti.create(kGpsMulti - kGpsMultiMinus + 5, true);
            c.gps0Diff.create(5, true);
            c.icGps.create(32, 9, true);
            c.created = true;
        }
        for (auto& m : c.changed) m.init();
        c.scannerChannel.init();
        c.numReturns.reset();
        c.retNumber.reset();
        c.retNumberGpsSame.init();
        c.icDx.init();
        c.icDy.init();
        for (int k = 0; k < 12; ++k) {
            c.mx[k].init();
            c.my[k].init();
        }
        c.icZ.init();
        // Heights and intensities start from the seeding point, unlike Point10v2, where they start
        // from 0.
        for (auto& z : c.lastZ) z = item.z;
        c.cls.reset();
        c.flags.reset();
        c.user.reset();
        c.icIntensity.init();
        for (auto& v : c.lastIntensity) v = item.intensity;
        c.icScanAngle.init();
        c.icPsid.init();
        c.gpsMulti.init();
        c.gps0Diff.init();
        c.icGps.init();
        c.gps.init(item.gps);
        c.last = item;
        c.last.gpsChange = false;
        c.unused = false;
    }

    void readGps(Ctx& c)
    {
        // Symbols 0 to 510 are multipliers as in version 2, but the full value follows directly as
        // 511, and 512 to 514 switch sequence.
        constexpr int32_t kCodeFull = kGpsMulti - kGpsMultiMinus + 1;
        Decoder& dec = gps_.dec;
        GpsState& s = c.gps;
        for (int attempt = 0; attempt < kMaxSequenceSwitches; ++attempt) {
            if (s.lastDiff[s.cur] == 0) {
                const int32_t multi = static_cast<int32_t>(dec.decodeSymbol(c.gps0Diff));
                // The small model is shifted likewise: 0 is a difference, 1 a full value, and 2 to
                // 4 move on by 1 to 3 sequences.
                if (multi == 0) {
                    s.lastDiff[s.cur] = c.icGps.decompress(dec, 0, 0);
                    s.last[s.cur] += static_cast<uint64_t>(static_cast<int64_t>(s.lastDiff[s.cur]));
                    s.extreme[s.cur] = 0;
                } else if (multi == 1) {
                    DecodeGpsFull(dec, c.icGps, s);
                } else {
                    s.cur = (s.cur + static_cast<uint32_t>(multi) - 1) & 3;
                    continue;
                }
            } else {
                const int32_t multi = static_cast<int32_t>(dec.decodeSymbol(c.gpsMulti));
                if (multi < kCodeFull) {
                    DecodeGpsMulti(dec, c.icGps, s, multi);
                } else if (multi == kCodeFull) {
                    DecodeGpsFull(dec, c.icGps, s);
                } else {
                    s.cur = (s.cur + static_cast<uint32_t>(multi - kCodeFull)) & 3;
                    continue;
                }
            }
            return;
        }
        // Too many switches in a row. The sequence's last time is still used, and the chunk is
        // rejected after its last point.
        failed = true;
    }

    Layer xy_, z_, cls_, flags_, intensity_, scanAngle_, user_, psid_, gps_;
    Ctx ctx_[4];
    uint32_t cur_ = 0;
};

// Colour, colour with near infrared, and extra bytes of the layered formats. Version 3 keeps
// reading the previous context's last values after a switch to a context already in use;
// version 4 reads the new context's. Both are decoded as written.
class Rgb14 final : public LayeredItem {
public:
    Rgb14(bool nir, bool version4) : nir_(nir), v4_(version4) {}
    std::vector<Layer*> layers() override
    {
        // The infrared layer is listed only when the item has infrared. Otherwise its size stays
        // 0, and starting it does nothing.
        if (nir_) return {&rgb_, &nirLayer_};
        return {&rgb_};
    }
    void init(const uint8_t* raw, uint32_t& context) override
    {
        rgb_.start();
        nirLayer_.start();
        for (auto& c : ctx_) c.unused = true;
        // The point item has already put the first point's channel here.
        cur_ = context & 3;
        uint16_t v[4] = {0, 0, 0, 0};
        std::memcpy(v, raw, nir_ ? 8 : 6);
        createAndInit(cur_, v);
    }
    void decode(uint8_t* out, uint32_t& context) override
    {
        // Points at the values to predict from, which need not belong to the context whose models
        // are used. After a version 3 switch to a known context it stays on the previous one, and
        // the new colour is written back there as well.
        uint16_t* last = ctx_[cur_].last;
        if (cur_ != context) {
            cur_ = context & 3;
            if (ctx_[cur_].unused) {
                // Reads from the old context and writes to the new one, so last must be moved
                // afterwards.
                createAndInit(cur_, last);
                last = ctx_[cur_].last;
            } else if (v4_) {
                last = ctx_[cur_].last;
            }
        }
        Ctx& c = ctx_[cur_];
        uint16_t v[4];
        if (rgb_.changed()) {
            // Decoded into v first, because DecodeRgb predicts from last and all of last is needed
            // until it returns.
            DecodeRgb(rgb_.dec, c.rgb, last, v);
            std::memcpy(last, v, 6);
        } else {
            std::memcpy(v, last, 6);
        }
        if (nir_) {
            if (nirLayer_.changed()) {
                // Two mask bits, for the low and the high byte of the infrared value, hence a
                // model of 4 symbols. Each byte is a difference to its old value.
                const uint32_t sym = nirLayer_.dec.decodeSymbol(c.nirUsed);
                uint32_t lo = last[3] & 0xFF, hi = last[3] & 0xFF00;
                if (sym & 1) lo = Fold8(static_cast<int32_t>(nirLayer_.dec.decodeSymbol(c.nirDiff[0]) + (last[3] & 255)));
                if (sym & 2)
                    hi = static_cast<uint32_t>(Fold8(static_cast<int32_t>(nirLayer_.dec.decodeSymbol(c.nirDiff[1]) + (last[3] >> 8)))) << 8;
                v[3] = static_cast<uint16_t>(lo | hi);
                last[3] = v[3];
            } else {
                v[3] = last[3];
            }
        }
        std::memcpy(out, v, nir_ ? 8 : 6);
    }

private:
    struct Ctx {
        bool unused = true;
        bool created = false;
        RgbModels rgb;
        SymbolModel nirUsed, nirDiff[2];
        uint16_t last[4] = {};
    };
    void createAndInit(uint32_t i, const uint16_t* item)
    {
        Ctx& c = ctx_[i];
        if (!c.created) {
            c.rgb.create(true);
            c.nirUsed.create(4, true);
            c.nirDiff[0].create(256, true);
            c.nirDiff[1].create(256, true);
            c.created = true;
        }
        c.rgb.init();
        c.nirUsed.init();
        c.nirDiff[0].init();
        c.nirDiff[1].init();
        // last[3] is left alone for plain colour, since the item then holds just 6 bytes.
        std::memcpy(c.last, item, nir_ ? 8 : 6);
        c.unused = false;
    }

    bool nir_, v4_;
    Layer rgb_, nirLayer_;
    Ctx ctx_[4];
    uint32_t cur_ = 0;
};

// Extra bytes of the layered formats. Each byte position has a layer of its own, so a byte that is
// constant over a chunk takes no more than its size field. The choice of context and last values
// works as in Rgb14.
class Byte14 final : public LayeredItem {
public:
    Byte14(uint32_t n, bool version4) : n_(n), v4_(version4), layers_(n)
    {
        for (auto& c : ctx_) c.last.assign(n, 0);
    }
    std::vector<Layer*> layers() override
    {
        std::vector<Layer*> out;
        // layers_ gets its size in the constructor and is not resized afterwards, so these
        // pointers stay valid.
        for (auto& l : layers_) out.push_back(&l);
        return out;
    }
    void init(const uint8_t* raw, uint32_t& context) override
    {
        for (auto& l : layers_) l.start();
        for (auto& c : ctx_) c.unused = true;
        cur_ = context & 3;
        createAndInit(cur_, raw);
    }
    void decode(uint8_t* out, uint32_t& context) override
    {
        uint8_t* last = ctx_[cur_].last.data();
        if (cur_ != context) {
            cur_ = context & 3;
            if (ctx_[cur_].unused) {
                createAndInit(cur_, last);
                // createAndInit() gives the context a new buffer, so a pointer taken before it
                // would be stale.
                last = ctx_[cur_].last.data();
            } else if (v4_) {
                last = ctx_[cur_].last.data();
            }
        }
        Ctx& c = ctx_[cur_];
        for (uint32_t i = 0; i < n_; ++i) {
            if (layers_[i].changed()) {
                out[i] = Fold8(static_cast<int32_t>(last[i] + layers_[i].dec.decodeSymbol(c.models[i])));
                last[i] = out[i];
            } else {
                out[i] = last[i];
            }
        }
    }

private:
    struct Ctx {
        bool unused = true;
        std::vector<SymbolModel> models;
        std::vector<uint8_t> last;
    };
    void createAndInit(uint32_t i, const uint8_t* item)
    {
        Ctx& c = ctx_[i];
        // An empty list marks a context whose models were not made yet, the part that created
        // plays in the other items.
        if (c.models.empty()) {
            c.models.assign(n_, SymbolModel());
            for (auto& m : c.models) m.create(256, true);
        }
        for (auto& m : c.models) m.init();
        std::vector<uint8_t> copy(item, item + n_);  // item may alias another context's values
        c.last = std::move(copy);
        c.unused = false;
    }

    uint32_t n_;
    bool v4_;
    std::vector<Layer> layers_;
    Ctx ctx_[4];
    uint32_t cur_ = 0;
};

}  // namespace

// ------------------------------------------------------------------------------------ description

bool ParseDescription(const uint8_t* data, size_t size, Description& d, std::string& error)
{
    // The fixed part takes 34 bytes and each item 6 more, so two items need 46. Nothing is read
    // from data until the size is checked.
    if (size < 34) {
        error = "the compression record is too short";
        return false;
    }
    d.compressor = Load<uint16_t>(data);
    d.coder = Load<uint16_t>(data + 2);
    d.versionMajor = data[4];
    d.versionMinor = data[5];
    d.revision = Load<uint16_t>(data + 6);
    d.options = Load<uint32_t>(data + 8);
    d.chunkSize = Load<uint32_t>(data + 12);
    const uint16_t numItems = Load<uint16_t>(data + 32);
    // The count is 16 bits wide, so the product cannot overflow. On failure the header fields of d
    // are already overwritten, but its items are not.
    if (size < 34 + 6u * numItems) {
        error = "the compression record lists more items than it holds";
        return false;
    }
    d.items.clear();
    for (uint16_t i = 0; i < numItems; ++i) {
        const uint8_t* p = data + 34 + 6u * i;
        d.items.push_back({Load<uint16_t>(p), Load<uint16_t>(p + 2), Load<uint16_t>(p + 4)});
    }
    return true;
}

// Call before LocateChunks and ChunkDecoder::setup, which rely on it: the coders read and write
// fixed sizes per item type, and the chunk size is used as a divisor.
bool CheckItems(const Description& d, int pointFormat, uint32_t recordLength, std::string& error)
{
    if (d.coder != 0) {
        error = "unknown entropy coder " + std::to_string(d.coder);
        return false;
    }
    if (d.compressor != kPointwise && d.compressor != kPointwiseChunked && d.compressor != kLayeredChunked) {
        error = "unknown compressor " + std::to_string(d.compressor);
        return false;
    }
    if (d.chunkSize == 0) {
        error = "chunk size 0";
        return false;
    }
    const bool layered = d.compressor == kLayeredChunked;
    uint32_t total = 0;
    for (size_t i = 0; i < d.items.size(); ++i) {
        const Item& it = d.items[i];
        bool ok = false;
        switch (it.type) {
        // The point item has to be first, because its coder sets the context for the items after
        // it in the layered formats. Fixed sizes are required since the coders copy exactly that
        // many bytes.
        case kPoint10: ok = !layered && i == 0 && it.size == 20 && (it.version == 1 || it.version == 2); break;
        case kGpsTime11: ok = !layered && it.size == 8 && (it.version == 1 || it.version == 2); break;
        case kRgb12: ok = !layered && it.size == 6 && (it.version == 1 || it.version == 2); break;
        case kByte: ok = !layered && it.size > 0 && (it.version == 1 || it.version == 2); break;
        case kPoint14: ok = layered && i == 0 && it.size == 30 && (it.version == 3 || it.version == 4); break;
        case kRgb14: ok = layered && it.size == 6 && (it.version == 3 || it.version == 4); break;
        case kRgbNir14: ok = layered && it.size == 8 && (it.version == 3 || it.version == 4); break;
        case kByte14: ok = layered && it.size > 0 && (it.version == 3 || it.version == 4); break;
        default: break;
        }
        if (!ok) {
            error = "unsupported compressed item (type " + std::to_string(it.type) + ", size " + std::to_string(it.size) +
                    ", version " + std::to_string(it.version) + ")";
            return false;
        }
        // Even 65535 items of 65535 bytes fit in 32 bits, so the sum of sizes read from a record
        // does not wrap.
        total += it.size;
    }
    // For instance, point, GPS time and colour make 20 + 8 + 6 = 34 bytes. A different record
    // length would shift fields or write past a record.
    if (d.items.empty() || total != recordLength) {
        error = "the compressed items do not make up the point record";
        return false;
    }
    // Formats from 6 on need the layered compressor, and those below need a point-wise one.
    if ((pointFormat >= 6) != layered) {
        error = "point format " + std::to_string(pointFormat) + " does not match its compressor";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------- chunk table

bool LocateChunks(const uint8_t* file, size_t fileSize, uint64_t pointDataOffset, uint64_t pointDataEnd,
                  const Description& d, uint32_t recordLength, uint64_t pointCount, std::vector<Chunk>& chunks,
                  std::string& error)
{
    // Fills one entry per chunk with its file offset, byte size, first point and point count. The
    // result counts only if true is returned, since a failure may leave entries half filled.
    chunks.clear();
    // A chunk cannot hold more points than its bytes can encode: even the most repetitive
    // points cost a fraction of a bit each. This bounds what a count from the file can ask for.
    constexpr uint64_t kMaxPointsPerByte = 4096;
    // The end comes from the caller and may lie beyond a truncated file.
    if (pointDataEnd > fileSize) pointDataEnd = fileSize;
    if (d.compressor == kPointwise) {
        if (pointCount > 0xFFFFFFFFull) {
            error = "too many points for an unchunked compressed file";
            return false;
        }
        const uint64_t bytes = pointDataEnd > pointDataOffset ? pointDataEnd - pointDataOffset : 0;
        // The first point is stored raw, so at least one record must fit. The 1 in the bound is
        // that point.
        if (pointCount && (bytes < recordLength || pointCount > 1 + bytes * kMaxPointsPerByte)) {
            error = "the compressed point data is truncated";
            return false;
        }
        // Without chunks there is no table: all points form a single chunk that starts directly at
        // the point data.
        if (pointCount) chunks.push_back({pointDataOffset, bytes, 0, static_cast<uint32_t>(pointCount)});
        return true;
    }
    if (pointDataOffset + 8 > fileSize) {
        error = "the compressed point data is truncated";
        return false;
    }
    const uint64_t chunksStart = pointDataOffset + 8;
    int64_t tableOffset = Load<int64_t>(file + pointDataOffset);
    // The point data begins with the offset of the chunk table. If that is -1, the offset stands
    // in the last 8 bytes of the file.
    if (tableOffset == -1 && fileSize >= 8) tableOffset = Load<int64_t>(file + fileSize - 8);
    // A file without points needs no table, so this comes before the table is checked.
    if (pointCount == 0) return true;
    // The first test also rejects negative offsets, which makes the conversion to unsigned in the
    // second one valid. The 8 bytes are the table's version and chunk count.
    if (tableOffset < static_cast<int64_t>(chunksStart) || static_cast<uint64_t>(tableOffset) + 8 > fileSize) {
        error = "the chunk table is missing (the file may be truncated)";
        return false;
    }
    const uint8_t* table = file + tableOffset;
    const uint32_t version = Load<uint32_t>(table);
    const uint32_t numChunks = Load<uint32_t>(table + 4);
    const uint64_t dataBytes = static_cast<uint64_t>(tableOffset) - chunksStart;
    // The count sizes the vector below, so it is limited by the bytes available for chunks: at
    // least one byte each.
    if (version != 0 || numChunks == 0 || numChunks > dataBytes) {
        error = "the chunk table is damaged";
        return false;
    }
    const bool variable = d.chunkSize == kVariableChunks;
    if (!variable) {
        // Rounded up: 120000 points in chunks of 50000 make 3 chunks.
        const uint64_t expected = (pointCount + d.chunkSize - 1) / d.chunkSize;
        if (numChunks != expected) {
            error = "the chunk table does not match the point count";
            return false;
        }
    }
    chunks.resize(numChunks);
    Decoder dec;
    dec.init(table + 8, fileSize - static_cast<size_t>(tableOffset) - 8);
    // Context 0 is for point counts and context 1 for byte sizes. Each value is predicted from the
    // one before it in its own series.
    IntegerCompressor ic(32, 2, true);
    ic.init();
    uint32_t prevCount = 0, prevBytes = 0;
    uint64_t offset = chunksStart, first = 0;
    for (uint32_t i = 0; i < numChunks; ++i) {
        uint32_t count;
        if (variable) {
            count = static_cast<uint32_t>(ic.decompress(dec, static_cast<int32_t>(prevCount), 0));
            prevCount = count;
        } else {
            // The last chunk takes what is left: in the example above 50000, 50000 and 20000.
            count = static_cast<uint32_t>(std::min<uint64_t>(d.chunkSize, pointCount - first));
        }
        const uint32_t bytes = static_cast<uint32_t>(ic.decompress(dec, static_cast<int32_t>(prevBytes), 1));
        prevBytes = bytes;
        // A chunk must end before the table and be large enough for its points. Checking each
        // entry as it is read means that no damaged size enters the running offset.
        if (dec.overrun() > 4 || offset + bytes > static_cast<uint64_t>(tableOffset) ||
            (count && (bytes < recordLength || count > 1 + uint64_t(bytes) * kMaxPointsPerByte))) {
            error = "the chunk table is damaged";
            return false;
        }
        chunks[i] = {offset, bytes, first, count};
        offset += bytes;
        first += count;
        // Too many points already. Leaving here ends in the error below, as first can no longer
        // match.
        if (first > pointCount) break;
    }
    if (first != pointCount) {
        error = "the chunk table does not match the point count";
        return false;
    }
    return true;
}

// -------------------------------------------------------------------------------- chunk decoder

struct ChunkDecoder::Impl {
    Description d;
    uint32_t recordLength = 0;
    // Parallel to whichever of the two item lists is in use. decode() uses one index for both, so
    // a description must not mix point-wise and layered items; CheckItems rejects such a mix.
    std::vector<uint32_t> offsets;  // of each item in the record
    std::vector<std::unique_ptr<PointwiseItem>> pointwise;
    std::vector<std::unique_ptr<LayeredItem>> layered;
    // The single stream of the point-wise formats, read by all items in turn. Layered items have a
    // decoder in each layer instead.
    Decoder dec;
};

ChunkDecoder::ChunkDecoder() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete; std::unique_ptr needs the full type to delete it.
ChunkDecoder::~ChunkDecoder() = default;

// Call once per description, then decode() for any number of chunks. The items and their models
// are kept between chunks and reset by init().
bool ChunkDecoder::setup(const Description& d, uint32_t recordLength, std::string& error)
{
    Impl& s = *impl_;
    s.d = d;
    s.recordLength = recordLength;
    s.offsets.clear();
    s.pointwise.clear();
    s.layered.clear();
    uint32_t offset = 0;
    for (const Item& it : d.items) {
        s.offsets.push_back(offset);
        offset += it.size;
        const bool v2 = it.version == 2, v4 = it.version == 4;
        switch (it.type) {
        case kPoint10:
            // The first branch names the base type because the two branches of the conditional
            // have unrelated pointer types, and the second can then convert to it.
            s.pointwise.push_back(v2 ? std::unique_ptr<PointwiseItem>(new Point10v2) : std::make_unique<Point10v1>());
            break;
        case kGpsTime11:
            s.pointwise.push_back(v2 ? std::unique_ptr<PointwiseItem>(new GpsTime11v2) : std::make_unique<GpsTime11v1>());
            break;
        case kRgb12:
            s.pointwise.push_back(v2 ? std::unique_ptr<PointwiseItem>(new Rgb12v2) : std::make_unique<Rgb12v1>());
            break;
        case kByte:
            s.pointwise.push_back(v2 ? std::unique_ptr<PointwiseItem>(new ByteV2(it.size))
                                     : std::make_unique<ByteV1>(it.size));
            break;
        // Versions 3 and 4 share this coder. They differ for colour and bytes, where v4 is passed
        // on.
        case kPoint14: s.layered.push_back(std::make_unique<Point14v3>()); break;
        case kRgb14: s.layered.push_back(std::make_unique<Rgb14>(false, v4)); break;
        case kRgbNir14: s.layered.push_back(std::make_unique<Rgb14>(true, v4)); break;
        case kByte14: s.layered.push_back(std::make_unique<Byte14>(it.size, v4)); break;
        default: error = "unsupported compressed item"; return false;
        }
    }
    return true;
}

// records must have room for count times the record length. The data must hold exactly one chunk;
// chunks are independent and may be decoded in any order.
bool ChunkDecoder::decode(const uint8_t* data, size_t size, uint32_t count, uint8_t* records, std::string& error)
{
    Impl& s = *impl_;
    if (count == 0) return true;
    const uint32_t rl = s.recordLength;
    if (size < rl) {
        error = "a compressed chunk is truncated";
        return false;
    }
    // The first point is stored uncompressed and serves as the seed for all items.
    std::memcpy(records, data, rl);
    const uint8_t* p = data + rl;
    const uint8_t* end = data + size;
    const size_t items = s.offsets.size();
    if (!s.pointwise.empty()) {
        for (size_t i = 0; i < items; ++i) s.pointwise[i]->init(records + s.offsets[i]);
        // A single point has no compressed stream behind it, so the decoder is not started.
        if (count == 1) return true;
        s.dec.init(p, static_cast<size_t>(end - p));
        uint8_t* out = records + rl;
        // The items of a point follow each other in one stream, in the order of the description.
        // This nesting, points outside and items inside, has to be kept.
        for (uint32_t n = 1; n < count; ++n, out += rl)
            for (size_t i = 0; i < items; ++i) s.pointwise[i]->decode(s.dec, out + s.offsets[i]);
        // Damage is looked for once after the loop, not at each point. Records may then already
        // hold wrong values, so they must be dropped when false is returned.
        bool failed = s.dec.overrun() > 4;
        for (auto& it : s.pointwise) failed |= it->failed;
        if (failed) {
            error = "a compressed chunk is damaged";
            return false;
        }
        return true;
    }
    // Layered: the point count, then the byte size of every layer, then the layers.
    if (end - p < 4) {
        error = "a compressed chunk is truncated";
        return false;
    }
    const uint32_t stored = Load<uint32_t>(p);
    p += 4;
    // The count is stored twice, in the table and in the chunk. The loop below trusts count, so
    // both must agree.
    if (stored != count) {
        error = "a compressed chunk holds another number of points than its table says";
        return false;
    }
    std::vector<Layer*> all;
    for (auto& it : s.layered)
        for (Layer* l : it->layers()) all.push_back(l);
    // All sizes come before all data. A point with colour has 9 + 1 layers and thus 40 bytes of
    // sizes.
    if (static_cast<size_t>(end - p) < 4 * all.size()) {
        error = "a compressed chunk is truncated";
        return false;
    }
    for (Layer* l : all) {
        l->size = Load<uint32_t>(p);
        p += 4;
    }
    for (Layer* l : all) {
        // Compared with what is left rather than added to p, so that a huge size cannot move the
        // pointer out of the buffer.
        if (l->size > static_cast<size_t>(end - p)) {
            error = "a compressed chunk is truncated";
            return false;
        }
        l->data = p;
        p += l->size;
    }
    // Set by the point item to the first point's channel during init(), then updated by it at each
    // switch. Running the items in record order lets the later ones see the channel of the same
    // point.
    uint32_t context = 0;
    for (size_t i = 0; i < items; ++i) s.layered[i]->init(records + s.offsets[i], context);
    uint8_t* out = records + rl;
    for (uint32_t n = 1; n < count; ++n, out += rl)
        for (size_t i = 0; i < items; ++i) s.layered[i]->decode(out + s.offsets[i], context);
    bool failed = false;
    // The test for an empty layer comes first, since the decoder of such a layer was not started
    // for this chunk.
    for (Layer* l : all) failed |= l->changed() && l->dec.overrun() > 4;
    for (auto& it : s.layered) failed |= it->failed;
    if (failed) {
        error = "a compressed chunk is damaged";
        return false;
    }
    return true;
}

}  // namespace laskit::laz
