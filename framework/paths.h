// Extension functions: the framework decides a file's kind by its extension alone.
#pragma once

#include <cstdint>
#include <string>

namespace LMX {

std::string GetExtension(const std::string& path);       // after the last '.', empty without one
std::string TrimToExtension(const std::string& text);     // after the last '.', whole text without one
bool EqualsNoCase(const std::string& a, const std::string& b);
bool HasSameExtension(const std::string& a, const std::string& b);
std::string EnsureExtension(const std::string& path, const std::string& extension);
// UTF-8 check used wherever outside text becomes a path.
bool IsValidUtf8(const std::string& text);

}  // namespace LMX
