#pragma once
namespace LMX {
inline constexpr const char* kProductName = "Kelvane 2";
inline constexpr const char* kProductVersion = "2.0.0.19";
}  // namespace LMX
