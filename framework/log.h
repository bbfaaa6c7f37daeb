// The process-wide log: one file per local date and software name in the "Logs" folder of the
// per-user folder. Level 1 for ordinary events, 3 for failures. Logging never throws, and entries
// from several threads never mix within a line.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/win32/system_info.h"

namespace LMX {

class LogFile {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using SystemInfoProvider = std::function<win32::SystemInfo()>;

    static constexpr const char* kSeparator = "; ----------------------------------------------------";

    LogFile();
    ~LogFile();  // closes the file without the closing lines
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    static LogFile& Instance();

    // Opens the day's file for this software and writes the header; nothing when already open.
    void Open(const std::string& name, const std::string& version);
    // Writes one entry; opens the log as "Lumeno" "1.0" first when it is not open.
    void Log(const std::string& message, int level = 1);
    // Writes the closing lines and closes the file; nothing when not open.
    void Close();
    std::filesystem::path GetLogDirectory() const;

    bool IsOpen() const;
    std::string GetSoftwareName() const;
    std::string GetSoftwareVersion() const;

    // Where the time and the header's machine facts come from (tests, embedding applications).
    void SetClock(Clock clock);
    void SetSystemInfoProvider(SystemInfoProvider provider);
    // Back to the state at library load, without closing lines (tests).
    void Reset();

private:
    struct State;
    std::unique_ptr<State> mState;
};

// Shorthands for LogFile::Instance().Log.
inline void LogInfo(const std::string& message) { LogFile::Instance().Log(message, 1); }
inline void LogError(const std::string& message) { LogFile::Instance().Log(message, 3); }

}  // namespace LMX
