// Sizing of the large arrays that readers fill. Fresh memory is faulted in page by page when it is
// first touched; for arrays of many megabytes that costs more than reading the file, so they are
// asked to be backed by huge pages where the system offers them.
#pragma once

#include <cstddef>
#include <vector>

namespace LMX {

// Asks for huge pages over the whole pages inside [data, data + bytes); no effect elsewhere.
void AdviseHugePages(void* data, size_t bytes);

// v.resize(n), with the new storage advised for huge pages before it is first touched.
template <class T>
void ResizeLarge(std::vector<T>& v, size_t n) {
    constexpr size_t kLarge = size_t(4) << 20;
    if (n * sizeof(T) >= kLarge && n > v.capacity()) {
        std::vector<T> fresh;
        fresh.reserve(n);
        AdviseHugePages(fresh.data(), n * sizeof(T));
        fresh.assign(v.begin(), v.end());
        v.swap(fresh);
    }
    v.resize(n);
}

}  // namespace LMX
