#include "framework/system_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace LMX {

namespace {

std::string CpuBrand() {
#if defined(__x86_64__) || defined(__i386__)
    if (__get_cpuid_max(0x80000000u, nullptr) < 0x80000004u) return "unknown";
    unsigned regs[12] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf)
        __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
    char brand[49] = {};
    std::memcpy(brand, regs, 48);
    return brand;  // up to the first NUL
#else
    return "unknown";
#endif
}

// "6.1.76-1-amd64" gives 6, 1 and 76.
void KernelVersion(const char* release, uint32_t& major, uint32_t& minor, uint32_t& build) {
    uint32_t* parts[3] = {&major, &minor, &build};
    const char* p = release;
    for (uint32_t* part : parts) {
        if (*p < '0' || *p > '9') break;
        uint64_t v = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (v <= 0xFFFFFFFFu) v = v * 10 + uint64_t(*p - '0');
        *part = static_cast<uint32_t>(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : v);
        if (*p != '.') break;
        ++p;
    }
}

// The user's locale from the environment ("en_US.UTF-8" becomes "en-US" and "US").
void Locale(std::string& name, std::string& country) {
    const char* value = nullptr;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        value = std::getenv(var);
        if (value && *value) break;
        value = nullptr;
    }
    std::string locale = value ? value : "C";
    locale = locale.substr(0, locale.find_first_of(".@"));
    const size_t underscore = locale.find('_');
    if (underscore != std::string::npos) {
        country = locale.substr(underscore + 1);
        locale[underscore] = '-';
    }
    name = locale;
}

}  // namespace

SystemInfo QuerySystemInfo() {
    SystemInfo info;
    info.processorCount = std::thread::hardware_concurrency();
    info.cpuBrand = CpuBrand();

    struct utsname uts {};
    if (uname(&uts) == 0) {
        info.osName = uts.sysname;
        KernelVersion(uts.release, info.osMajor, info.osMinor, info.osBuild);
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) info.machineName = host;

    struct sysinfo si {};
    if (sysinfo(&si) == 0) info.totalPhysicalMemoryBytes = uint64_t(si.totalram) * si.mem_unit;

    Locale(info.localeName, info.countryCode);
    tzset();
    info.timeZoneBiasMinutes = static_cast<int32_t>(timezone / 60);  // seconds west of UTC
    info.timeZoneHasDaylight = daylight != 0;
    return info;
}

std::string FormatTimeZone(int32_t biasMinutes, bool hasDaylight) {
    const int64_t magnitude = biasMinutes < 0 ? -int64_t(biasMinutes) : int64_t(biasMinutes);
    char text[32];
    std::snprintf(text, sizeof text, "%c%02lld:%02lld", biasMinutes <= 0 ? '+' : '-',
                  static_cast<long long>(magnitude / 60), static_cast<long long>(magnitude % 60));
    return std::string(text) + (hasDaylight ? "DST" : "");
}

}  // namespace LMX
