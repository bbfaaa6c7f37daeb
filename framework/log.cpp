#include "framework/log.h"

namespace LMX {

// Placeholder until the log file lands: entries are dropped.
LogFile& LogFile::Instance() {
    static LogFile instance;
    return instance;
}
void LogFile::Open(const std::string&, const std::string&) {}
void LogFile::Log(const std::string&, int) {}
void LogFile::Close() {}
std::filesystem::path LogFile::GetLogDirectory() const { return {}; }

}  // namespace LMX
