#include "framework/mesh_parallel.h"

#include <sched.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <omp.h>

namespace LMX::detail {

namespace {

int AffinityProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    return std::max(1, omp_get_num_procs());
}

int EnvironmentOverride() {
    const char* text = std::getenv("KELVANE_THREADS");
    if (!text) return 0;
    int value = 0;
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end && value > 0 ? value : 0;
}

std::atomic<int>& Override() {
    static std::atomic<int> value{EnvironmentOverride()};
    return value;
}

}  // namespace

int ThreadCount() {
    const int forced = Override().load(std::memory_order_relaxed);
    if (forced > 0) return forced;
    static const int processors = AffinityProcessors();
    return processors;
}

void SetThreadCountOverride(int threads) { Override().store(threads > 0 ? threads : 0, std::memory_order_relaxed); }

}  // namespace LMX::detail
