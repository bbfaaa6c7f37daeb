// Temporary paths and names, downloads, SHA-256, module paths, text conversion, the performance
// counter and the computer name.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/types.h"

namespace win32 {

// ---- temporary files ----
// The user's temporary folder with a trailing "/" ($TMPDIR, else /tmp); the length written, 0
// when the buffer is too small.
DWORD GetTempPathA(DWORD size, char* buffer);
std::filesystem::path TempFolder();
// Creates a new empty file "<prefix><random>.tmp" in `folder` (exclusively, mode 0600) and
// writes its path (at most 260 bytes with the NUL) into `out`. The name is unpredictable.
// Answers a non-zero number, or 0 when no file could be made. `unique` must be 0.
UINT GetTempFileNameA(const char* folder, const char* prefix, UINT unique, char* out);
BOOL DeleteFileA(const char* path);

// ---- downloads ----
// The status callback of a download (the part of the system's bind-status callback that callers
// use): OnProgress is called about once a second while the transfer runs, also while it waits
// to connect; answering E_ABORT cancels the download.
struct IBindStatusCallback {
  virtual HRESULT OnProgress(std::uint64_t progress, std::uint64_t progressMax) = 0;

 protected:
  ~IBindStatusCallback() = default;
};
// Downloads `url` into `file` (the file is written beside its final name and renamed into
// place, so a failed download leaves no partial file). S_OK, E_ABORT when the callback cancelled
// it, or another failure code. Only https is allowed unless widened with
// SetAllowedDownloadProtocols (tests allow "file").
HRESULT URLDownloadToFileA(void* caller, const char* url, const char* file, DWORD reserved,
                           IBindStatusCallback* callback);
HRESULT URLDownloadToFileW(void* caller, const char16_t* url, const char16_t* file, DWORD reserved,
                           IBindStatusCallback* callback);
// Comma-separated libcurl protocol names, e.g. "https" (the default) or "https,file".
void SetAllowedDownloadProtocols(std::string protocols);

// ---- SHA-256 ----
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  bool Update(const void* data, std::size_t size);
  // The 32-byte digest; nullopt when the digest could not be made.
  std::optional<std::array<std::uint8_t, 32>> Final();

 private:
  void* ctx_;
};
// 64 lower-case hexadecimal digits of a file's digest; nullopt when the file cannot be read.
std::optional<std::string> FileSha256Hex(const std::filesystem::path& file);
std::string ToHex(const std::uint8_t* data, std::size_t size);

// ---- modules ----
// The module (shared library or program) that holds `address`; null when none does.
HMODULE ModuleFromAddress(const void* address);
// The loaded module whose file name (without folders) equals `fileName`; null when none.
HMODULE FindLoadedModule(std::string_view fileName);
// The full path of a module from ModuleFromAddress or FindLoadedModule; null: the program.
// Answers the number of bytes written without the NUL (truncated to size - 1), 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
std::filesystem::path ModulePath(HMODULE module);

// ---- performance counter ----
BOOL QueryPerformanceCounter(std::int64_t* counter);
BOOL QueryPerformanceFrequency(std::int64_t* frequency);

// ---- text ----
// The "ANSI" code page of this system is UTF-8: CP_ACP and CP_UTF8 convert the same way.
constexpr UINT CP_ACP = 0;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;
// With a null output or size 0 answers the length needed (in code units, counting the NUL when
// the input length is -1).
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* in, int inLength, char16_t* out, int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, const char16_t* in, int inLength, char* out, int outSize,
                        const char* defaultChar, BOOL* usedDefault);
std::u16string AnsiToWide(std::string_view s);
std::string WideToAnsi(std::u16string_view s);
// Host text to narrow text with the C library's current-locale conversion; characters the locale
// cannot represent become '?'.
std::string WideToLocale(std::u16string_view s);

// ---- machine ----
BOOL GetComputerNameA(char* buffer, DWORD* size);

}  // namespace win32
