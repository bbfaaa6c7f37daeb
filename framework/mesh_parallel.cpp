#include "framework/mesh_parallel.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include <omp.h>

namespace LMX::detail {

int ThreadCount() {
    static std::atomic<int64_t> checkedAt{-1000000};
    static std::atomic<int> cached{1};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - checkedAt.load(std::memory_order_relaxed) >= 1000) {
        const int processors = omp_get_max_threads();
        double load = 0;
        int threads = processors;
        if (getloadavg(&load, 1) == 1 && std::isfinite(load))
            threads = processors - static_cast<int>(std::floor(load));
        cached.store(std::clamp(threads, 1, processors), std::memory_order_relaxed);
        checkedAt.store(now, std::memory_order_relaxed);
    }
    return cached.load(std::memory_order_relaxed);
}

}  // namespace LMX::detail
