// System information for the log header: processors, operating system, machine, memory,
// graphics adapters, locale and time zone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {

struct GraphicsAdapter {
  std::string description;          // e.g. "llvmpipe (LLVM 15.0.6, 256 bits)" or "PCI 8086:46a6"
  std::uint64_t dedicatedVideoMemory = 0;  // bytes; 0 when not known
};

struct SystemInfo {
  unsigned logicalProcessors = 0;
  std::string cpuBrand;             // the processor brand string; "unknown" when it reports none
  std::string osName;               // kernel name, e.g. "Linux"
  unsigned osMajor = 0;             // kernel version major.minor, build = the third component
  unsigned osMinor = 0;
  unsigned osBuild = 0;
  std::string machineName;          // host name
  std::uint64_t totalPhysicalMemory = 0;  // bytes
  std::vector<GraphicsAdapter> adapters;
  std::string localeName;           // the user's default locale as "en-US"
  std::string countryCode;          // two letters, e.g. "US"; empty when unknown
  int timeZoneBiasMinutes = 0;      // UTC minus local time, in minutes (-330 for +05:30)
  bool timeZoneHasDaylight = false;  // the zone observes daylight saving time
};

// Gathers the information (cheap; no OpenGL context needed).
SystemInfo QuerySystemInfo();

// The time-zone text of the log header: "+05:30", "-08:00" (sign "+" when the bias is zero or
// negative), followed by "DST" when the zone has daylight saving time.
std::string FormatTimeZone(int biasMinutes, bool hasDaylight);

}  // namespace win32
