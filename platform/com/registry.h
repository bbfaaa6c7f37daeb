// The registry: keys with default and named values, kept in one JSON file in the per-user
// folder. DllRegisterServer and DllUnregisterServer write and remove their keys here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/types.h"

namespace com {

enum class RegRoot { ClassesRoot, LocalMachine, CurrentUser };

// "HKCR", "HKLM", "HKCU" (and their long names); nullopt for anything else.
std::optional<RegRoot> ParseRegRoot(std::string_view name);

// Key paths use "\" between levels; key and value names compare without case. The default
// value of a key has the empty name.
class Registry {
 public:
  // The file: <per-user folder of "Kelvane"/"Platform">/registry.json.
  static std::filesystem::path FilePath();

  static bool CreateKey(RegRoot root, std::string_view key);
  static bool KeyExists(RegRoot root, std::string_view key);
  // Removes the key with every subkey and value; false when it did not exist.
  static bool DeleteKey(RegRoot root, std::string_view key);
  static std::vector<std::string> SubKeys(RegRoot root, std::string_view key);

  // Creates missing keys on the way.
  static bool SetString(RegRoot root, std::string_view key, std::string_view name, std::string_view value);
  static bool SetDword(RegRoot root, std::string_view key, std::string_view name, std::uint32_t value);
  static bool DeleteValue(RegRoot root, std::string_view key, std::string_view name);
  static std::optional<std::string> GetString(RegRoot root, std::string_view key, std::string_view name = {});
  static std::optional<std::uint32_t> GetDword(RegRoot root, std::string_view key, std::string_view name = {});
};

// Runs a registry script in the usual script syntax:
//   HKCR { NoRemove CLSID { ForceRemove {guid} = s 'Title' { InprocServer32 = s '%MODULE%' } } }
// with values `= s 'text'` or `= d 'number'`, named values `val Name = s 'text'`, and the
// modifiers NoRemove (never removed) and ForceRemove (removed whole, before registering too).
// %NAME% is replaced from `replacements`. `registering` false removes what the script wrote.
// Answers S_OK, or E_INVALIDARG for a malformed script (nothing is written then).
HRESULT RunRegistryScript(std::string_view script, const std::map<std::string, std::string>& replacements,
                          bool registering);

}  // namespace com
