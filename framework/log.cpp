#include "framework/log.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <system_error>

#include <SDL2/SDL_filesystem.h>
#include <SDL2/SDL_stdinc.h>

namespace LMX {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

struct LogFile::State {
    // Recursive: a clock or provider that logs while the file opens must not dead-lock.
    mutable std::recursive_mutex mutex;
    bool isOpen = false;
    bool opening = false;
    std::string softwareName;
    std::string softwareVersion;
    fs::path logDirectory;
    std::ofstream stream;
    Clock clock;
    SystemInfoProvider provider;

    bool OpenFile();
    void WriteLine(const std::string& line) { stream << line << '\n'; }
};

namespace {

constexpr auto kPurgeAge = std::chrono::hours(24 * 7);

SysClock::time_point Now(const LogFile::Clock& clock) { return clock ? clock() : SysClock::now(); }

std::string FormatTime(SysClock::time_point t, const char* format, bool utc) {
    const std::time_t seconds = SysClock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm parts{};
    if (utc)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, format, &parts);
    return std::string(text, n);
}

// Line breaks and other control characters become visible escapes, so one entry stays one line.
std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// A software name is part of a file name: no folder separators in it.
std::string FileNamePart(const std::string& name) {
    std::string out = OneLine(name);
    for (char& c : out)
        if (c == '/' || c == '\\') c = '_';
    return out;
}

std::string Mebibytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

void Purge(const fs::path& folder, SysClock::time_point now) {
    const auto cutoff = std::chrono::file_clock::from_sys(now) - kPurgeAge;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code entryEc;
        if (!it->is_regular_file(entryEc) || it->is_symlink(entryEc)) continue;
        const auto written = fs::last_write_time(it->path(), entryEc);
        if (!entryEc && written < cutoff) fs::remove(it->path(), entryEc);
    }
}

}  // namespace

bool LogFile::State::OpenFile() {
    if (opening) return false;
    opening = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{opening};

    char* pref = SDL_GetPrefPath("Lumeno", "LMX");
    if (!pref) return false;
    logDirectory = fs::path(pref) / "Logs";
    SDL_free(pref);
    std::error_code ec;
    fs::create_directories(logDirectory, ec);
    if (ec) return false;

    const SysClock::time_point now = Now(clock);
    Purge(logDirectory, now);
    const fs::path file =
        logDirectory / (FormatTime(now, "%Y-%m-%d", false) + "_" + FileNamePart(softwareName) + ".log");
    stream.open(file, std::ios::out | std::ios::app | std::ios::binary);
    if (!stream.is_open()) return false;

    win32::SystemInfo info;
    try {
        info = provider ? provider() : win32::QuerySystemInfo();
    } catch (...) {
        // The header then says less; the log itself goes on.
    }
    WriteLine("; Lumeno generated log file - do not edit.");
    WriteLine("; Software: " + OneLine(softwareName) + " v" + OneLine(softwareVersion));
    WriteLine("<PROC_NUM>" + std::to_string(info.logicalProcessors));
    WriteLine("<CPU>" + OneLine(info.cpuBrand));
    WriteLine("<OS>" + OneLine(info.osName) + " " + std::to_string(info.osMajor) + "." +
              std::to_string(info.osMinor) + " Build " + std::to_string(info.osBuild));
    WriteLine("<MACHINE>" + OneLine(info.machineName));
    WriteLine("<TOTAL_PHYS_MEM>" + Mebibytes(info.totalPhysicalMemory));
    for (size_t i = 0; i < info.adapters.size(); ++i)
        WriteLine("<GPU" + std::to_string(i) + ">" + OneLine(info.adapters[i].description) + " VRAM " +
                  Mebibytes(info.adapters[i].dedicatedVideoMemory));
    WriteLine("<LOCALE>" + OneLine(info.localeName) + " <COUNTRY>" + OneLine(info.countryCode) + " <TZ>" +
              win32::FormatTimeZone(info.timeZoneBiasMinutes, info.timeZoneHasDaylight));
    WriteLine(kSeparator);
    stream.flush();
    stream.clear();
    return true;
}

LogFile::LogFile() : mState(std::make_unique<State>()) {}
LogFile::~LogFile() = default;

LogFile& LogFile::Instance() {
    static LogFile instance;
    return instance;
}

void LogFile::Open(const std::string& name, const std::string& version) {
    try {
        std::lock_guard lock(mState->mutex);
        if (mState->isOpen) return;
        mState->isOpen = true;
        mState->softwareName = name;
        mState->softwareVersion = version;
        mState->OpenFile();
    } catch (...) {
        // Logging never brings its caller down.
    }
}

void LogFile::Log(const std::string& message, int level) {
    try {
        std::lock_guard lock(mState->mutex);
        if (!mState->isOpen) {
            mState->isOpen = true;
            mState->softwareName = "Lumeno";
            mState->softwareVersion = "1.0";
        }
        // A file that did not open (no folder, no access) is tried again at every entry.
        if (!mState->stream.is_open() && !mState->OpenFile()) return;
        mState->WriteLine("<TS>" + FormatTime(Now(mState->clock), "%Y-%m-%dT%H:%M:%SZ", true) + " <LEVEL>" +
                          std::to_string(level) + " <MSG>" + OneLine(message));
        mState->stream.flush();
        mState->stream.clear();  // a failed write loses this entry, not the next ones
    } catch (...) {
    }
}

void LogFile::Close() {
    try {
        std::lock_guard lock(mState->mutex);
        if (!mState->isOpen) return;
        if (mState->stream.is_open()) {
            mState->WriteLine(kSeparator);
            mState->WriteLine("; End of log file.");
            mState->WriteLine(kSeparator);
            mState->stream.flush();
            mState->stream.close();
        }
        mState->stream.clear();
        mState->isOpen = false;
    } catch (...) {
    }
}

fs::path LogFile::GetLogDirectory() const {
    std::lock_guard lock(mState->mutex);
    return mState->logDirectory;
}

bool LogFile::IsOpen() const {
    std::lock_guard lock(mState->mutex);
    return mState->isOpen;
}

std::string LogFile::GetSoftwareName() const {
    std::lock_guard lock(mState->mutex);
    return mState->softwareName;
}

std::string LogFile::GetSoftwareVersion() const {
    std::lock_guard lock(mState->mutex);
    return mState->softwareVersion;
}

void LogFile::SetClock(Clock clock) {
    std::lock_guard lock(mState->mutex);
    mState->clock = std::move(clock);
}

void LogFile::SetSystemInfoProvider(SystemInfoProvider provider) {
    std::lock_guard lock(mState->mutex);
    mState->provider = std::move(provider);
}

void LogFile::Reset() {
    std::lock_guard lock(mState->mutex);
    if (mState->stream.is_open()) mState->stream.close();
    mState->stream.clear();
    mState->isOpen = false;
    mState->softwareName.clear();
    mState->softwareVersion.clear();
    mState->logDirectory.clear();
    mState->clock = nullptr;
    mState->provider = nullptr;
}

}  // namespace LMX
