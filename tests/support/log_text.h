// Every line the process log holds: the log of the test program's own data folder (or of the
// folder a test set for itself).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "framework/log.h"

namespace kelvane::test {

inline std::string LogText() {
    std::string text;
    std::error_code none;  // nothing logged yet: no folder
    for (const auto& entry : std::filesystem::directory_iterator(LMX::LogFile::Instance().GetLogDirectory(), none)) {
        std::ifstream in(entry.path(), std::ios::binary);
        text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return text;
}

}  // namespace kelvane::test
