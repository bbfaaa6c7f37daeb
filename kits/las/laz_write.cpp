// Encoding of LAZ point data for point formats 0 and 2: POINT10 and RGB12 (version 2) in chunks
// of a fixed size, followed by the chunk table.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "kits/las/laz.h"
#include "kits/las/laz_coder.h"
#include "kits/las/laz_items.h"

namespace laskit::laz {

namespace {

// Turns point records into a block made of an 8-byte position of the chunk table, the compressed
// chunks, and the table itself. EncodeChunks hands chunk numbers to worker threads, and each
// thread reuses its own pair of item encoders. A chunk starts with its first record stored raw.
// That record seeds both encoders through init, and later records are coded as changes against
// what came before. Both encoders write to one shared coder, point before colour, so their symbols
// interleave in a single stream.
class Point10Encoder {
public:
    Point10Encoder()
    {
        changed_.create(64, false);
        icIntensity_.create(16, 4, false);
        scanAngle_[0].create(256, false);
        scanAngle_[1].create(256, false);
        icPsid_.create(16, 1, false);
        icDx_.create(32, 2, false);
        icDy_.create(32, 22, false);
        icZ_.create(32, 20, false);
        for (int i = 0; i < 256; ++i) {
            bitByte_[i].create(256, false);
            cls_[i].create(256, false);
            user_[i].create(256, false);
        }
    }
    void init(const uint8_t* item)
    {
        for (int i = 0; i < 16; ++i) {
            mx_[i].init();
            my_[i].init();
            // Intensities and heights start from zero, not from the seed record, so a second
            // record with the same nonzero intensity as the first still counts as changed.
            lastIntensity_[i] = 0;
            lastHeight_[i / 2] = 0;
        }
        changed_.init();
        icIntensity_.init();
        scanAngle_[0].init();
        scanAngle_[1].init();
        icPsid_.init();
        icDx_.init();
        icDy_.init();
        icZ_.init();
        // Clearing the marks makes all 768 per-byte models stale at once; lazy() then resets only
        // those the chunk really uses.
        for (int i = 0; i < 256; ++i) used_[i] = 0;
        std::memcpy(last_, item, 20);
    }
    void encode(Encoder& enc, const uint8_t* item)
    {
        const uint32_t r = item[14] & 7, n = (item[14] >> 3) & 7;
        // m picks the history for x, y and intensity, l the one for height. They index arrays of
        // 16 and 8 entries, so the tables must stay within those bounds.
        const uint32_t m = kNumberReturnMap[n][r], l = NumberReturnLevel(n, r);
        const uint16_t intensity = Load<uint16_t>(item + 12);
        // One bit per field, sent before the fields. Intensity is compared with the last one seen
        // in context m, not with the previous record. If only intensity and byte 17 differ, the
        // symbol is 16 + 2 = 18.
        const uint32_t changed = ((last_[14] != item[14]) << 5) | ((lastIntensity_[m] != intensity) << 4) |
                                 ((last_[15] != item[15]) << 3) | ((last_[16] != item[16]) << 2) |
                                 ((last_[17] != item[17]) << 1) |
                                 (Load<uint16_t>(last_ + 18) != Load<uint16_t>(item + 18) ? 1u : 0u);
        enc.encodeSymbol(changed_, changed);
        // This byte has to precede the other fields because m, l and n, which choose their
        // contexts, are derived from it.
        if (changed & 32) enc.encodeSymbol(lazy(bitByte_, 1, last_[14]), item[14]);
        if (changed & 16) {
            icIntensity_.compress(enc, lastIntensity_[m], intensity, m < 3 ? m : 3);
            lastIntensity_[m] = intensity;
        }
        if (changed & 8) enc.encodeSymbol(lazy(cls_, 2, last_[15]), item[15]);
        // The difference spans -255 to 255 but the model has 256 symbols, so it is folded: going
        // from 10 to 7 gives -3, coded as 253.
        if (changed & 4) enc.encodeSymbol(scanAngle_[(item[14] >> 6) & 1], Fold8(item[16] - last_[16]));
        if (changed & 2) enc.encodeSymbol(lazy(user_, 4, last_[17]), item[17]);
        if (changed & 1) icPsid_.compress(enc, Load<uint16_t>(last_ + 18), Load<uint16_t>(item + 18));

        // Subtracting as unsigned keeps the wrap-around defined when coordinates lie at opposite
        // ends of the 32-bit range.
        int32_t diff = static_cast<int32_t>(Load<uint32_t>(item) - Load<uint32_t>(last_));
        icDx_.compress(enc, mx_[m].get(), diff, n == 1);
        // The new difference joins the history only after the prediction was taken, since a reader
        // does not know it yet at that point.
        mx_[m].add(diff);
        uint32_t k = icDx_.k();
        diff = static_cast<int32_t>(Load<uint32_t>(item + 4) - Load<uint32_t>(last_ + 4));
        // The y context follows from k of the x step, so x must be coded first. The low bit of k
        // is dropped to make room for the single-return flag: k = 7 with n = 1 gives 6 + 1 = 7,
        // and the cap of 20 yields at most 21, the last of 22 contexts.
        icDy_.compress(enc, my_[m].get(), diff, (n == 1) + (k < 20 ? (k & ~1u) : 20));
        my_[m].add(diff);
        k = (icDx_.k() + icDy_.k()) / 2;
        const int32_t z = Load<int32_t>(item + 8);
        // Height is predicted from the last height at the same level. Values of 9 and 6 for x and
        // y average to 7, giving context 6, or 7 for a single return.
        icZ_.compress(enc, lastHeight_[l], z, (n == 1) + (k < 18 ? (k & ~1u) : 18));
        lastHeight_[l] = z;
        std::memcpy(last_, item, 20);
    }

private:
    // A context model is fresh the first time a chunk uses it.
    SymbolModel& lazy(SymbolModel* models, uint8_t bit, uint8_t index)
    {
        // One byte holds the marks of three model arrays for the same index: used_[5] == 3 means
        // bitByte_[5] and cls_[5] are ready but user_[5] is not.
        if (!(used_[index] & bit)) {
            models[index].init();
            used_[index] |= bit;
        }
        return models[index];
    }

    SymbolModel changed_;
    IntegerCompressor icIntensity_;
    SymbolModel scanAngle_[2];
    IntegerCompressor icPsid_;
    SymbolModel bitByte_[256], cls_[256], user_[256];
    uint8_t used_[256] = {};
    IntegerCompressor icDx_, icDy_, icZ_;
    StreamingMedian5 mx_[16], my_[16];
    uint16_t lastIntensity_[16] = {};
    int32_t lastHeight_[8] = {};
    uint8_t last_[20] = {};
};

// Codes a colour as a mask of changed bytes followed by corrections, predicting the second channel
// from the first one's change and the third from both.
class Rgb12Encoder {
public:
    Rgb12Encoder()
    {
        used_.create(128, false);
        for (auto& d : diff_) d.create(256, false);
    }
    void init(const uint8_t* item)
    {
        used_.init();
        for (auto& d : diff_) d.init();
        std::memcpy(last_, item, 6);
    }
    void encode(Encoder& enc, const uint8_t* raw)
    {
        uint16_t item[3];
        std::memcpy(item, raw, 6);
        uint32_t sym = ((last_[0] & 0x00FF) != (item[0] & 0x00FF)) << 0;
        sym |= ((last_[0] & 0xFF00) != (item[0] & 0xFF00)) << 1;
        sym |= ((last_[1] & 0x00FF) != (item[1] & 0x00FF)) << 2;
        sym |= ((last_[1] & 0xFF00) != (item[1] & 0xFF00)) << 3;
        sym |= ((last_[2] & 0x00FF) != (item[2] & 0x00FF)) << 4;
        sym |= ((last_[2] & 0xFF00) != (item[2] & 0xFF00)) << 5;
        // Bit 6 is clear when all three channels are equal, and then only the first channel's
        // bytes follow. Going from 0x1234 to 0x1235 in all channels gives mask 1 + 4 + 16 = 21 and
        // a single correction.
        sym |= (item[0] != item[1] || item[0] != item[2]) << 6;
        enc.encodeSymbol(used_, sym);
        // These stay zero when the first channel's byte is unchanged, so the prediction for the
        // next channel is then its own old value.
        int32_t diffL = 0, diffH = 0;
        if (sym & 1) {
            diffL = static_cast<int32_t>(item[0] & 255) - (last_[0] & 255);
            enc.encodeSymbol(diff_[0], Fold8(diffL));
        }
        if (sym & 2) {
            diffH = static_cast<int32_t>(item[0] >> 8) - (last_[0] >> 8);
            enc.encodeSymbol(diff_[1], Fold8(diffH));
        }
        if (sym & 64) {
            if (sym & 4) {
                // The prediction is clamped to a byte: a change of +10 on an old value of 250
                // predicts 255, not 260.
                const int32_t corr = static_cast<int32_t>(item[1] & 255) - Clamp8(diffL + (last_[1] & 255));
                enc.encodeSymbol(diff_[2], Fold8(corr));
            }
            if (sym & 16) {
                // The third channel expects the mean of the other two changes: +10 and +4 predict
                // +7. An unchanged second channel contributes zero.
                diffL = (diffL + (item[1] & 255) - (last_[1] & 255)) / 2;
                const int32_t corr = static_cast<int32_t>(item[2] & 255) - Clamp8(diffL + (last_[2] & 255));
                enc.encodeSymbol(diff_[4], Fold8(corr));
            }
            // Both low bytes go out before both high bytes, so model 4 is used before model 3.
            // This order is part of the stream layout.
            if (sym & 8) {
                const int32_t corr = static_cast<int32_t>(item[1] >> 8) - Clamp8(diffH + (last_[1] >> 8));
                enc.encodeSymbol(diff_[3], Fold8(corr));
            }
            if (sym & 32) {
                diffH = (diffH + (item[1] >> 8) - (last_[1] >> 8)) / 2;
                const int32_t corr = static_cast<int32_t>(item[2] >> 8) - Clamp8(diffH + (last_[2] >> 8));
                enc.encodeSymbol(diff_[5], Fold8(corr));
            }
        }
        std::memcpy(last_, item, 6);
    }

private:
    SymbolModel used_, diff_[6];
    uint16_t last_[3] = {};
};

}  // namespace

// Describes the stream EncodeChunks produces, so both need the same format and chunk size. The
// item sizes add up to its record length, 20 or 26 bytes.
Description WriterDescription(int pointFormat, uint32_t chunkSize)
{
    Description d;
    d.compressor = kPointwiseChunked;
    d.coder = 0;
    d.versionMajor = 2;
    d.versionMinor = 2;
    d.revision = 0;
    d.options = 0;
    d.chunkSize = chunkSize;
    d.items.push_back({kPoint10, 20, 2});
    if (pointFormat == 2) d.items.push_back({kRgb12, 6, 2});
    return d;
}

std::vector<uint8_t> DescriptionPayload(const Description& d)
{
    // 34 fixed bytes plus 6 per item: 40 bytes for format 0 and 46 for format 2.
    std::vector<uint8_t> out(34 + 6 * d.items.size(), 0);
    uint8_t* p = out.data();
    Store<uint16_t>(p, d.compressor);
    Store<uint16_t>(p + 2, d.coder);
    p[4] = d.versionMajor;
    p[5] = d.versionMinor;
    Store<uint16_t>(p + 6, d.revision);
    Store<uint32_t>(p + 8, d.options);
    Store<uint32_t>(p + 12, d.chunkSize);
    Store<int64_t>(p + 16, -1);  // no special extended records
    Store<int64_t>(p + 24, -1);
    Store<uint16_t>(p + 32, static_cast<uint16_t>(d.items.size()));
    for (size_t i = 0; i < d.items.size(); ++i) {
        Store<uint16_t>(p + 34 + 6 * i, d.items[i].type);
        Store<uint16_t>(p + 36 + 6 * i, d.items[i].size);
        Store<uint16_t>(p + 38 + 6 * i, d.items[i].version);
    }
    return out;
}

// fill is called from several threads at once, each time for a separate range of records, so it
// must tolerate concurrent calls. It has to write n whole records of 20 or 26 bytes.
bool EncodeChunks(const RecordFill& fill, uint64_t count, int pointFormat, uint32_t chunkSize,
                  uint64_t pointDataOffset, unsigned threads, std::vector<uint8_t>& out, std::string& error)
{
    if ((pointFormat != 0 && pointFormat != 2) || chunkSize == 0 || chunkSize == kVariableChunks) {
        error = "only point formats 0 and 2 in fixed chunks are written compressed";
        return false;
    }
    const uint32_t rl = pointFormat == 2 ? 26 : 20;
    // Rounds up, so 100001 points in chunks of 50000 make 3 chunks, and no points make none.
    const uint64_t numChunks = (count + chunkSize - 1) / chunkSize;
    if (numChunks > 0xFFFFFFFFull) {
        error = "too many chunks";
        return false;
    }
    // Sized before the threads start and never resized while they run; each worker writes only the
    // slot of the chunk it claimed, so no lock is needed.
    std::vector<std::vector<uint8_t>> encoded(static_cast<size_t>(numChunks));
    std::atomic<uint64_t> next{0};
    std::atomic<bool> failed{false};
    auto worker = [&]() {
        try {
            Point10Encoder point;
            Rgb12Encoder rgb;
            Encoder enc;
            std::vector<uint8_t> records;
            for (;;) {
                const uint64_t c = next.fetch_add(1);
                if (c >= numChunks || failed) return;
                const uint64_t first = c * chunkSize;
                // The last chunk may be short but holds at least one record, because c < numChunks
                // implies first < count. The raw first record therefore exists.
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunkSize, count - first));
                records.resize(static_cast<size_t>(n) * rl);
                fill(first, n, records.data());
                std::vector<uint8_t>& bytes = encoded[static_cast<size_t>(c)];
                // Only a starting capacity; the buffer grows if the chunk compresses worse than
                // this guess.
                bytes.reserve(static_cast<size_t>(n) * 4 + rl + 16);
                bytes.insert(bytes.end(), records.begin(), records.begin() + rl);
                point.init(records.data());
                if (pointFormat == 2) rgb.init(records.data() + 20);
                enc.init(&bytes);
                for (uint32_t i = 1; i < n; ++i) {
                    const uint8_t* rec = records.data() + static_cast<size_t>(i) * rl;
                    point.encode(enc, rec);
                    if (pointFormat == 2) rgb.encode(enc, rec + 20);
                }
                // Finishes the coder's output for this chunk; the next init then starts an
                // independent stream in another buffer.
                enc.done();
            }
        } catch (const std::bad_alloc&) {
            // An exception leaving a thread's function would end the program, so the failure is
            // passed on as a flag, which also stops the other workers from starting more chunks.
            failed = true;
        }
    };
    // hardware_concurrency() may return 0 when the count is unknown, hence the minimum of one.
    unsigned hw = threads ? threads : std::max(1u, std::thread::hardware_concurrency());
    hw = static_cast<unsigned>(std::min<uint64_t>(hw, std::max<uint64_t>(numChunks, 1)));
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < hw; ++t) pool.emplace_back(worker);
    } catch (const std::exception&) {
        // fewer threads than asked: the others and this one do the work
    }
    worker();
    // The workers use this function's locals by reference, so all must have ended before the
    // results are read or the function returns.
    for (auto& t : pool) t.join();
    if (failed) {
        error = "out of memory while compressing";
        return false;
    }

    try {
        uint64_t total = 8;
        std::vector<uint32_t> sizes;
        sizes.reserve(static_cast<size_t>(numChunks));
        for (auto& e : encoded) {
            // The chunk table holds sizes as 32-bit values.
            if (e.size() > 0xFFFFFFFFull) {
                error = "a compressed chunk is too large";
                return false;
            }
            sizes.push_back(static_cast<uint32_t>(e.size()));
            total += e.size();
        }
        out.clear();
        out.reserve(static_cast<size_t>(total) + 16 + static_cast<size_t>(numChunks) * 4);
        // Holds the place of the table position, which is known only once all chunks are appended.
        out.resize(8);
        for (auto& e : encoded) {
            out.insert(out.end(), e.begin(), e.end());
            // Frees each chunk as soon as it is copied, so two full copies of the data are not
            // held to the end.
            std::vector<uint8_t>().swap(e);
        }
        // The position counts from the start of the file, so out must be placed at
        // pointDataOffset. With an offset of 375 and 1000 bytes of chunks, this stores 375 + 8 +
        // 1000 = 1383.
        Store<int64_t>(out.data(), static_cast<int64_t>(pointDataOffset + out.size()));
        uint8_t head[8];
        Store<uint32_t>(head, 0);
        Store<uint32_t>(head + 4, static_cast<uint32_t>(numChunks));
        out.insert(out.end(), head, head + 8);
        // Without chunks the output ends after the table header, 16 bytes in all.
        if (numChunks) {
            Encoder enc;
            enc.init(&out);
            IntegerCompressor ic(32, 2, false);
            ic.init();
            // Sizes are coded in chunk order, each predicted from the one before it and the first
            // from zero.
            for (size_t c = 0; c < sizes.size(); ++c)
                ic.compress(enc, c ? static_cast<int32_t>(sizes[c - 1]) : 0, static_cast<int32_t>(sizes[c]), 1);
            enc.done();
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory while compressing";
        return false;
    }
    return true;
}

}  // namespace laskit::laz
