/*
 * Collects facts about the machine into one SystemInfo: processor, kernel version, host name,
 * memory, graphics adapters, locale and time zone. QuerySystemInfo creates the struct and passes
 * it to helpers that each fill their own fields. Where a source cannot be read, a helper either
 * leaves the field's initial value or writes a fallback. FormatTimeZone is separate and turns a
 * bias in minutes into text.
 */
#include "platform/win32/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace win32 {

namespace {

std::string CpuBrand() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  // Leaf 0x80000000 reports the highest extended leaf. The name needs leaves up to 0x80000004;
  // without them the code falls through to /proc/cpuinfo.
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000004u) {
    // Three leaves of four 4-byte registers give 48 bytes, and the 49th stays zero.
    char brand[49] = {};
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
      __get_cpuid(0x80000002u + leaf, &a, &b, &c, &d);
      std::memcpy(brand + leaf * 16 + 0, &a, 4);
      std::memcpy(brand + leaf * 16 + 4, &b, 4);
      std::memcpy(brand + leaf * 16 + 8, &c, 4);
      std::memcpy(brand + leaf * 16 + 12, &d, 4);
    }
    std::string s(brand, strnlen(brand, 48));
    return s.empty() ? "unknown" : s;
  }
#endif
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) {
      auto p = line.find(':');
      if (p != std::string::npos) {
        auto s = line.substr(p + 1);
        s.erase(0, s.find_first_not_of(' '));
        return s;
      }
    }
  return "unknown";
}

void KernelVersion(SystemInfo& info) {
  struct utsname u {};
  if (uname(&u) != 0) return;
  info.osName = u.sysname;
  unsigned v[3] = {0, 0, 0};
  // Parsing stops at the first mismatch and the remaining parts stay 0: "6.8.0-45-generic" gives
  // 6, 8, 0.
  std::sscanf(u.release, "%u.%u.%u", &v[0], &v[1], &v[2]);
  info.osMajor = v[0];
  info.osMinor = v[1];
  info.osBuild = v[2];
}

void Locale(SystemInfo& info) {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string loc;
  for (auto n : names)
    if (const char* v = std::getenv(n); v && *v) { loc = v; break; }
  // "de_DE.UTF-8" is cut to "de_DE", giving country "DE" and name "de-DE". A name without "_"
  // leaves countryCode as it was.
  loc = loc.substr(0, loc.find_first_of(".@"));
  if (loc.empty() || loc == "C" || loc == "POSIX") {
    info.localeName = "en-US";
    info.countryCode = "US";
    return;
  }
  auto us = loc.find('_');
  if (us != std::string::npos) {
    info.countryCode = loc.substr(us + 1, 2);
    loc[us] = '-';
  }
  info.localeName = loc;
}

void Adapters(SystemInfo& info) {
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator("/sys/class/drm", ec)) {
    auto name = entry.path().filename().string();
    // Keeps "card0" but skips connectors such as "card0-HDMI-A-1", which would list the same
    // adapter again.
    if (name.rfind("card", 0) != 0 || name.find('-') != std::string::npos) continue;
    auto read = [&](const char* f) {
      std::ifstream in(entry.path() / "device" / f);
      std::string s;
      in >> s;
      if (s.rfind("0x", 0) == 0) s = s.substr(2);
      return s;
    };
    std::string vendor = read("vendor"), device = read("device");
    if (vendor.empty()) continue;
    info.adapters.push_back({"PCI " + vendor + ":" + device, 0});
  }
}

}  // namespace

std::string FormatTimeZone(int biasMinutes, bool hasDaylight) {
  char buf[32];
  // The bias counts minutes west of UTC, so the sign flips: -330 gives "+05:30", and 300 with
  // daylight saving gives "-05:00DST".
  int a = biasMinutes < 0 ? -biasMinutes : biasMinutes;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d%s", biasMinutes <= 0 ? '+' : '-', a / 60, a % 60,
                hasDaylight ? "DST" : "");
  return buf;
}

SystemInfo QuerySystemInfo() {
  SystemInfo info;
  info.logicalProcessors = std::thread::hardware_concurrency();
  info.cpuBrand = CpuBrand();
  KernelVersion(info);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) info.machineName = host;
  long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  // Both factors are widened first so the product cannot overflow a 32-bit long.
  if (pages > 0 && page > 0) info.totalPhysicalMemory = std::uint64_t(pages) * std::uint64_t(page);
  Adapters(info);
  Locale(info);
  // Sets the C library's timezone and daylight variables, so it must run before they are read
  // below.
  tzset();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The standard bias (without daylight saving) as the zone defines it.
  info.timeZoneBiasMinutes = static_cast<int>(timezone / 60);
  // daylight tells whether the zone has daylight saving rules, not whether they apply now.
  info.timeZoneHasDaylight = daylight != 0;
  (void)local;
  return info;
}

}  // namespace win32
