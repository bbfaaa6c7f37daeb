// Hash table of integer cell keys for the voxel grids and for grouping equal positions.
// The table is split into partitions by the top bits of the key's hash; each partition is filled by
// one thread in point order, so every cell sees its points in index order whatever the thread count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/mesh_parallel.h"
#include "framework/scratch.h"

namespace LMX {

struct VoxelKey {
    int32_t x, y, z;
    bool operator==(const VoxelKey&) const = default;
};

// 32-bit hash of a key: the low 32 bits of the 64-bit FNV-1a hash of each component's four
// little-endian bytes, combined in the order x, y, z as seed ^= h + 0x9e3779b9 + (seed << 6) + (seed >> 2).
inline uint32_t HashVoxelKey(const VoxelKey& key) {
    // The low 32 bits of a product depend only on the low 32 bits of its factors, and the 64-bit
    // prime is 2^40 + 0x1b3: so the low half of FNV-1a 64 is computed exactly in 32 bits.
    constexpr uint32_t kBasisLow = 0x84222325u;  // low half of 0xcbf29ce484222325
    constexpr uint32_t kPrimeLow = 0x1b3u;       // low half of 0x100000001b3
    uint32_t seed = 0;
    for (int32_t component : {key.x, key.y, key.z}) {
        const uint32_t u = static_cast<uint32_t>(component);
        uint32_t h = kBasisLow;
        for (int b = 0; b < 4; ++b) {
            h ^= (u >> (8 * b)) & 0xFFu;
            h *= kPrimeLow;
        }
        seed ^= h + 0x9e3779b9u + (seed << 6) + (seed >> 2);
    }
    return seed;
}

namespace detail {

// Placement in the table: the key's hash scrambled, so that partitions and slots use well-mixed bits.
inline uint32_t MixHash(uint32_t h) {
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    return h;
}

// Cell must hold `VoxelKey key` and `uint32_t hash`; a new cell is value-initialised.
template <class Cell>
class VoxelTable {
public:
    // 256 partitions keep each one's cells and slots within a core's own cache up to tens of
    // millions of points (at 64, ten million scan points outgrew it and the fill stopped scaling).
    static constexpr unsigned kPartitionBits = 8;
    static constexpr size_t kPartitions = size_t{1} << kPartitionBits;

    VoxelTable() : mParts(kPartitions) {}

    size_t CellCount() const {
        size_t c = 0;
        for (const Partition& p : mParts) c += p.cells.size();
        return c;
    }
    const std::vector<Cell>& Cells(size_t partition) const { return mParts[partition].cells; }
    static size_t PartitionOf(uint32_t hash) { return MixHash(hash) >> (32 - kPartitionBits); }

    // Adds points 0..n-1 through records: make(i, record) fills the record of point i (its `key`
    // and whatever add needs) and returns false to leave the point out; add(record, cell)
    // accumulates it. Record holds `VoxelKey key` and `uint32_t hash` (set here).
    template <class Record, class Make, class AddFn>
    void Add(size_t n, Make make, AddFn add) {
        if (n < kParallelMin) {
            Record r;
            for (size_t i = 0; i < n; ++i) {
                if (!make(i, r)) continue;
                r.hash = HashVoxelKey(r.key);
                add(r, mParts[PartitionOf(r.hash)].FindOrAdd(r.key, r.hash));
            }
            return;
        }
        // Records are sorted by partition (stably, by fixed chunks of points) so that each
        // partition then reads its own records one after another.
        constexpr uint16_t kLeftOut = 0xFFFF;
        Scratch<uint16_t> partOf(n);
        Scratch<uint32_t> hashes(n);
        constexpr size_t kChunks = 64;
        const size_t chunk = (n + kChunks - 1) / kChunks;
        std::vector<size_t> offsets(kChunks * kPartitions, 0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(::LMX::detail::ThreadCount())
        for (size_t c = 0; c < kChunks; ++c) {
            size_t* count = offsets.data() + c * kPartitions;
            Record r;
            const size_t end = std::min(n, (c + 1) * chunk);
            for (size_t i = c * chunk; i < end; ++i) {
                if (!make(i, r)) {
                    partOf[i] = kLeftOut;
                    continue;
                }
                hashes[i] = HashVoxelKey(r.key);
                partOf[i] = static_cast<uint16_t>(PartitionOf(hashes[i]));
                ++count[partOf[i]];
            }
        }
        std::vector<size_t> partStart(kPartitions + 1, 0);
        size_t running = 0;
        for (size_t p = 0; p < kPartitions; ++p) {
            partStart[p] = running;
            for (size_t c = 0; c < kChunks; ++c) {
                const size_t k = offsets[c * kPartitions + p];
                offsets[c * kPartitions + p] = running;
                running += k;
            }
        }
        partStart[kPartitions] = running;
        Scratch<Record> records(running);
#pragma omp parallel for schedule(dynamic, 1) num_threads(::LMX::detail::ThreadCount())
        for (size_t c = 0; c < kChunks; ++c) {
            size_t* next = offsets.data() + c * kPartitions;
            const size_t end = std::min(n, (c + 1) * chunk);
            for (size_t i = c * chunk; i < end; ++i) {
                if (partOf[i] == kLeftOut) continue;
                Record& r = records[next[partOf[i]]++];
                make(i, r);
                r.hash = hashes[i];
            }
        }
        // The cells grow here: an allocation can fail on a worker thread.
        ParallelFailure failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(::LMX::detail::ThreadCount())
        for (size_t p = 0; p < kPartitions; ++p)
            failure.Run([&] {
                Partition& part = mParts[p];
                for (size_t j = partStart[p]; j < partStart[p + 1]; ++j) {
                    const Record& r = records[j];
                    add(r, part.FindOrAdd(r.key, r.hash));
                }
            });
        failure.Rethrow();
    }

private:
    struct Partition {
        std::vector<Cell> cells;
        std::vector<uint32_t> slots;  // cell index + 1, 0 for an empty slot

        Cell& FindOrAdd(const VoxelKey& key, uint32_t h) {
            if (slots.empty()) slots.assign(16, 0);
            size_t mask = slots.size() - 1;
            const uint32_t mixed = MixHash(h);
            for (size_t pos = mixed & mask;; pos = (pos + 1) & mask) {
                const uint32_t s = slots[pos];
                if (s == 0) {
                    if ((cells.size() + 1) * 2 > slots.size()) {
                        Grow();
                        mask = slots.size() - 1;
                        pos = mixed & mask;
                        while (slots[pos] != 0) pos = (pos + 1) & mask;
                    }
                    cells.emplace_back();
                    cells.back().key = key;
                    cells.back().hash = h;
                    slots[pos] = static_cast<uint32_t>(cells.size());
                    return cells.back();
                }
                Cell& c = cells[s - 1];
                if (c.hash == h && c.key == key) return c;
            }
        }

        void Grow() {
            slots.assign(slots.size() * 2, 0);
            const size_t mask = slots.size() - 1;
            for (size_t i = 0; i < cells.size(); ++i) {
                size_t pos = MixHash(cells[i].hash) & mask;
                while (slots[pos] != 0) pos = (pos + 1) & mask;
                slots[pos] = static_cast<uint32_t>(i + 1);
            }
        }
    };
    std::vector<Partition> mParts;
};

}  // namespace detail
}  // namespace LMX
