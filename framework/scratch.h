// Scratch arrays for the mesh algorithms: large temporaries are mapped in huge pages where the
// system offers them (far fewer page faults on arrays of hundreds of megabytes), and elements are
// default-initialised (no zero fill for arrays that are written before they are read).
#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace LMX::detail {

void* AllocateScratch(size_t bytes);
void FreeScratch(void* p, size_t bytes);

template <class T>
struct ScratchAllocator {
    using value_type = T;
    ScratchAllocator() = default;
    template <class U>
    ScratchAllocator(const ScratchAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(AllocateScratch(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { FreeScratch(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U>
    bool operator==(const ScratchAllocator<U>&) const {
        return true;
    }
};

template <class T>
using Scratch = std::vector<T, ScratchAllocator<T>>;

}  // namespace LMX::detail
