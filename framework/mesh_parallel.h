// Internal helpers of the mesh algorithms: ordered parallel selection and mask building.
// Results never depend on the number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "framework/mesh_topology.h"

namespace LMX::detail {

// Threads for a parallel loop: the processors this process may run on (its affinity mask, read
// once), or the override when one is set; at least one. The machine's load is not consulted: the
// scheduler shares the processors, and a job must not throttle itself on the load it causes.
int ThreadCount();
// Sets the thread count of every parallel loop (tests and benchmarks); 0 or less goes back to the
// affinity mask. The KELVANE_THREADS environment variable, when a positive number, sets it at start.
void SetThreadCountOverride(int threads);

// Loops shorter than this run on the calling thread.
constexpr size_t kParallelMin = size_t{1} << 16;
// Fixed work blocks: reductions sum per block, then blocks in order, so sums are repeatable.
constexpr size_t kBlock = size_t{1} << 14;

inline size_t BlockCount(size_t n) { return (n + kBlock - 1) / kBlock; }

// Carries a failure out of a parallel loop: an exception that leaves a worker thread ends the
// process, so a body that can throw (an allocation) runs through Run, and the calling thread calls
// Rethrow after the loop, which throws the first failure caught.
class ParallelFailure {
public:
    template <typename Body>
    void Run(Body&& body) noexcept {
        try {
            body();
        } catch (...) {
            const std::lock_guard<std::mutex> lock(mMutex);
            if (!mFirst) mFirst = std::current_exception();
        }
    }
    void Rethrow() const {
        if (mFirst) std::rethrow_exception(mFirst);
    }

private:
    std::mutex mMutex;
    std::exception_ptr mFirst;
};

// Appends, in ascending order, every i in [0, n) for which keep(i) is true.
template <typename Pred>
void ParallelSelect(size_t n, std::vector<uint32_t>& out, Pred keep) {
    if (n == 0) return;
    const size_t blocks = BlockCount(n);
    std::vector<size_t> counts(blocks + 1, 0);
#pragma omp parallel for schedule(dynamic, 4) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) {
        size_t c = 0;
        const size_t end = std::min(n, (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < end; ++i) c += keep(i) ? 1 : 0;
        counts[b + 1] = c;
    }
    for (size_t b = 0; b < blocks; ++b) counts[b + 1] += counts[b];
    const size_t base = out.size();
    out.resize(base + counts[blocks]);
    uint32_t* dst = out.data() + base;
#pragma omp parallel for schedule(dynamic, 4) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t b = 0; b < blocks; ++b) {
        size_t o = counts[b];
        if (o == counts[b + 1]) continue;
        const size_t end = std::min(n, (b + 1) * kBlock);
        for (size_t i = b * kBlock; i < end; ++i)
            if (keep(i)) dst[o++] = static_cast<uint32_t>(i);
    }
}

// A mask of n bits, bit i set when set(i) is true; words are filled independently.
template <typename Pred>
BitMask ParallelMask(size_t n, Pred set) {
    BitMask mask(n, false);
    uint64_t* words = mask.Words();
    const size_t wordCount = mask.WordCount();
#pragma omp parallel for schedule(static) if (n > kParallelMin) num_threads(::LMX::detail::ThreadCount())
    for (size_t w = 0; w < wordCount; ++w) {
        uint64_t bits = 0;
        const size_t first = w * 64;
        const size_t end = std::min(n, first + 64);
        for (size_t i = first; i < end; ++i) bits |= uint64_t{set(i) ? 1u : 0u} << (i - first);
        words[w] = bits;
    }
    return mask;
}

// Box of n points (the largest float and its negative when n is 0), computed in parallel.
void PointsBox(const Vec3* points, size_t n, Vec3& min, Vec3& max);

// Face mask: a face's bit is set when a corner's vertex bit is set or the corner names no vertex.
BitMask FacesToDrop(const std::vector<Face>& faces, const BitMask& vertexMask, size_t vertexCount);

}  // namespace LMX::detail
