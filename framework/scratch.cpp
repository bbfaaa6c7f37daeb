/*
 * Serves small scratch blocks from the heap and large ones from anonymous mappings aligned to
 * kHugePage. Both functions choose by the byte count, so a block must be freed with the count it
 * was allocated with.
 */
#include "framework/scratch.h"

#include <cstdint>

#include <sys/mman.h>

namespace LMX::detail {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMapFrom = size_t{4} << 20;
}  // namespace

void* AllocateScratch(size_t bytes) {
    if (bytes < kMapFrom) return ::operator new(bytes == 0 ? 1 : bytes);
    // Map a little more than asked so that the block can start on a huge-page boundary.
    const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    // Both spare ends are unmapped, leaving exactly size bytes. For 5 MiB, size is 6 and 8 are
    // mapped; starting at 3 MiB, 1 MiB goes in front and 1 behind.
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + size + kHugePage;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeScratch(void* p, size_t bytes) {
    if (p == nullptr) return;
    if (bytes < kMapFrom) {
        ::operator delete(p);
        return;
    }
    munmap(p, (bytes + kHugePage - 1) / kHugePage * kHugePage);
}

}  // namespace LMX::detail
