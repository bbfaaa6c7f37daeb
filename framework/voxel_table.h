// Hash table of integer cell keys for the voxel grids and for grouping equal positions.
// The table is split into partitions by the top bits of the key's hash; each partition is filled by
// one thread in point order, so every cell sees its points in index order whatever the thread count.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/mesh_parallel.h"

namespace LMX {

struct VoxelKey {
    int32_t x = 0, y = 0, z = 0;
    bool operator==(const VoxelKey&) const = default;
};

// 32-bit hash of a key: the low 32 bits of the 64-bit FNV-1a hash of each component's four
// little-endian bytes, combined in the order x, y, z as seed ^= h + 0x9e3779b9 + (seed << 6) + (seed >> 2).
inline uint32_t HashVoxelKey(const VoxelKey& key) {
    uint32_t seed = 0;
    for (int32_t component : {key.x, key.y, key.z}) {
        const uint32_t u = static_cast<uint32_t>(component);
        uint64_t h = 0xcbf29ce484222325ull;
        for (int b = 0; b < 4; ++b) {
            h ^= (u >> (8 * b)) & 0xFFu;
            h *= 0x100000001b3ull;
        }
        seed ^= static_cast<uint32_t>(h) + 0x9e3779b9u + (seed << 6) + (seed >> 2);
    }
    return seed;
}

namespace detail {

// Cell must hold `VoxelKey key` and `uint32_t hash`; a new cell is value-initialised.
template <class Cell>
class VoxelTable {
public:
    static constexpr unsigned kPartitionBits = 6;
    static constexpr size_t kPartitions = size_t{1} << kPartitionBits;

    VoxelTable() : mParts(kPartitions) {}

    size_t CellCount() const {
        size_t c = 0;
        for (const Partition& p : mParts) c += p.cells.size();
        return c;
    }
    const std::vector<Cell>& Cells(size_t partition) const { return mParts[partition].cells; }

    // keyOf(i, key) -> bool: the key of point i, false to leave the point out.
    // add(i, cell): accumulates point i into its cell.
    template <class KeyOf, class AddFn>
    void Add(size_t n, KeyOf keyOf, AddFn add) {
        if (n < kParallelMin) {
            VoxelKey key;
            for (size_t i = 0; i < n; ++i) {
                if (!keyOf(i, key)) continue;
                const uint32_t h = HashVoxelKey(key);
                add(i, mParts[h >> (32 - kPartitionBits)].FindOrAdd(key, h));
            }
            return;
        }
        // Hash every point, then sort the points by partition (stably, by fixed chunks).
        std::vector<uint32_t> hashes(n);
        std::vector<uint8_t> partOf(n);
        constexpr size_t kChunks = 64;
        const size_t chunk = (n + kChunks - 1) / kChunks;
        std::vector<size_t> offsets(kChunks * kPartitions, 0);
#pragma omp parallel for schedule(dynamic, 1)
        for (size_t c = 0; c < kChunks; ++c) {
            size_t* count = offsets.data() + c * kPartitions;
            VoxelKey key;
            const size_t end = std::min(n, (c + 1) * chunk);
            for (size_t i = c * chunk; i < end; ++i) {
                if (!keyOf(i, key)) {
                    partOf[i] = 0xFF;
                    continue;
                }
                const uint32_t h = HashVoxelKey(key);
                hashes[i] = h;
                partOf[i] = static_cast<uint8_t>(h >> (32 - kPartitionBits));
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
        std::vector<uint32_t> order(running);
#pragma omp parallel for schedule(dynamic, 1)
        for (size_t c = 0; c < kChunks; ++c) {
            size_t* next = offsets.data() + c * kPartitions;
            const size_t end = std::min(n, (c + 1) * chunk);
            for (size_t i = c * chunk; i < end; ++i)
                if (partOf[i] != 0xFF) order[next[partOf[i]]++] = static_cast<uint32_t>(i);
        }
#pragma omp parallel for schedule(dynamic, 1)
        for (size_t p = 0; p < kPartitions; ++p) {
            Partition& part = mParts[p];
            VoxelKey key;
            for (size_t j = partStart[p]; j < partStart[p + 1]; ++j) {
                const uint32_t i = order[j];
                keyOf(i, key);
                add(i, part.FindOrAdd(key, hashes[i]));
            }
        }
    }

private:
    struct Partition {
        std::vector<Cell> cells;
        std::vector<uint32_t> slots;  // cell index + 1, 0 for an empty slot

        Cell& FindOrAdd(const VoxelKey& key, uint32_t h) {
            if (slots.empty()) slots.assign(16, 0);
            size_t mask = slots.size() - 1;
            for (size_t pos = h & mask;; pos = (pos + 1) & mask) {
                const uint32_t s = slots[pos];
                if (s == 0) {
                    if ((cells.size() + 1) * 2 > slots.size()) {
                        Grow();
                        mask = slots.size() - 1;
                        pos = h & mask;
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
                size_t pos = cells[i].hash & mask;
                while (slots[pos] != 0) pos = (pos + 1) & mask;
                slots[pos] = static_cast<uint32_t>(i + 1);
            }
        }
    };
    std::vector<Partition> mParts;
};

}  // namespace detail
}  // namespace LMX
