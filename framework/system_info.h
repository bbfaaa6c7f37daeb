// What the log's header says about the machine. The framework's own provider reads it from the
// running system; an embedding application (or a test) can hand the log another provider.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace LMX {

struct GpuAdapterInfo {
    std::string description;
    uint64_t dedicatedVideoMemoryBytes = 0;
};

struct SystemInfo {
    unsigned processorCount = 0;
    std::string cpuBrand = "unknown";  // the processor's brand string, "unknown" when it reports none
    std::string osName;                // "Linux", "Microsoft Windows", ...
    uint32_t osMajor = 0, osMinor = 0, osBuild = 0;
    std::string machineName;
    uint64_t totalPhysicalMemoryBytes = 0;
    std::vector<GpuAdapterInfo> adapters;
    std::string localeName;   // e.g. "en-US"
    std::string countryCode;  // two-letter ISO 3166 code, e.g. "US"
    // Standard-time bias in minutes, UTC minus local time (so +05:30 is -330).
    int32_t timeZoneBiasMinutes = 0;
    bool timeZoneHasDaylight = false;
};

// The running system's facts.
SystemInfo QuerySystemInfo();

// "+05:30" for a bias of -330; "-08:00" + "DST" for 480 with daylight saving.
std::string FormatTimeZone(int32_t biasMinutes, bool hasDaylight);

}  // namespace LMX
