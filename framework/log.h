// The process-wide log: one file per local date and software name in the "Logs" folder of the
// per-user folder. Level 1 for ordinary events, 3 for failures. Logging never throws.
#pragma once

#include <filesystem>
#include <string>

namespace LMX {

class LogFile {
public:
    static LogFile& Instance();

    void Open(const std::string& name, const std::string& version);
    void Log(const std::string& message, int level = 1);
    void Close();
    std::filesystem::path GetLogDirectory() const;
};

// Shorthands for LogFile::Instance().Log.
inline void LogInfo(const std::string& message) { LogFile::Instance().Log(message, 1); }
inline void LogError(const std::string& message) { LogFile::Instance().Log(message, 3); }

}  // namespace LMX
