/*
 * Implements file, download, hashing, module, timing and text calls on top of POSIX, libcurl and
 * OpenSSL. The narrow functions do the work, and the wide download call converts its arguments and
 * forwards to them. Downloads go through a ".part" file that is renamed only after the transfer
 * and the close have both succeeded. Module handles are load addresses, so lookups by name and by
 * address end in the same dladdr call. The allowed download protocols are shared state guarded by
 * a mutex; each download works on its own copy.
 */
#include "platform/win32/files.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cuchar>
#include <fstream>
#include <mutex>
#include <random>

#include "platform/com/types.h"
#include "platform/com/variant.h"


namespace win32 {

// ---- temporary files ----
std::filesystem::path TempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::filesystem::path p = (t && *t) ? t : "/tmp";
  return p;
}

DWORD GetTempPathA(DWORD size, char* buffer) {
  std::string s = TempFolder().string();
  if (s.empty() || s.back() != '/') s.push_back('/');
  // A missing or short buffer gets nothing written and the answer is the size needed with the NUL;
  // success answers the length without it. For "/tmp/" that is 6 against 5.
  if (!buffer || size < s.size() + 1) return static_cast<DWORD>(s.size() + 1);
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return static_cast<DWORD>(s.size());
}

UINT GetTempFileNameA(const char* folder, const char* prefix, UINT unique, char* out) {
  if (!folder || !out || unique != 0) return 0;
  // At most three bytes of the prefix are used, and a "/" among them is refused because it would
  // move the file to another folder.
  std::string pre = prefix ? std::string(prefix).substr(0, 3) : "";
  if (pre.find('/') != std::string::npos) return 0;
  std::string dir = folder;
  if (dir.empty()) return 0;
  if (dir.back() != '/') dir.push_back('/');
  std::string templ = dir + pre + "XXXXXX";
  // Leaves room for ".tmp" and the NUL: the longest path accepted is 259 bytes, which fills a
  // 260-byte buffer exactly.
  if (templ.size() + 4 >= 260) return 0;
  std::string buf = templ;
  // mkstemp replaces the X's in place and creates the file in the same step, so no other process
  // can claim the name in between.
  int fd = mkstemp(buf.data());
  if (fd < 0) return 0;
  close(fd);
  // Give the file the usual extension: link the unique name to "<name>.tmp" only when free.
  std::string withExt = buf + ".tmp";
  // link fails if the target exists, so an existing ".tmp" file is never overwritten; in that case
  // the file keeps its name without the extension.
  if (::link(buf.c_str(), withExt.c_str()) == 0) {
    ::unlink(buf.c_str());
    buf = withExt;
  }
  std::memcpy(out, buf.c_str(), buf.size() + 1);
  static std::mt19937 rng{std::random_device{}()};
  // Ranges from 1 to 65535, so it cannot be mistaken for the failure value 0. It has no relation
  // to the random part of the file name.
  UINT n = static_cast<UINT>(rng() % 0xFFFF) + 1;
  return n;
}

BOOL DeleteFileA(const char* path) {
  if (!path) return 0;
  return ::unlink(path) == 0 ? 1 : 0;
}

// ---- downloads ----
namespace {
std::mutex g_protocolMutex;
std::string g_protocols = "https";

std::string Protocols() {
  std::lock_guard lock(g_protocolMutex);
  return g_protocols;
}

// A non-zero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK, which the download turns
// into E_ABORT. libcurl passes a total of 0 while the size is unknown.
int ReportProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* callback = static_cast<IBindStatusCallback*>(user);
  return callback->OnProgress(std::uint64_t(now), std::uint64_t(total)) == com::E_ABORT ? 1 : 0;
}

size_t WriteToFile(char* data, size_t size, size_t n, void* user) {
  auto* f = static_cast<std::FILE*>(user);
  // libcurl expects the number of bytes taken; a smaller count, as on a full disk, ends the
  // transfer with a write error.
  return std::fwrite(data, size, n, f) * size;
}
}  // namespace

void SetAllowedDownloadProtocols(std::string protocols) {
  std::lock_guard lock(g_protocolMutex);
  g_protocols = std::move(protocols);
}

HRESULT URLDownloadToFileA(void*, const char* url, const char* file, DWORD, IBindStatusCallback* callback) {
  if (!url || !file || !*url || !*file) return com::E_INVALIDARG;
  std::filesystem::path target = file;
  std::filesystem::path part = target;
  // Appends to the whole name, so "a.stl" becomes "a.stl.part". Staying in the target's folder
  // keeps the final rename within one file system.
  part += ".part";
  // The "x" mode refuses an existing file. A leftover part file is removed and the open is tried
  // once more, still exclusively.
  std::FILE* f = std::fopen(part.c_str(), "wbx");
  if (!f) {
    std::error_code ec;
    std::filesystem::remove(part, ec);
    f = std::fopen(part.c_str(), "wbx");
    if (!f) return com::E_ACCESSDENIED;
  }
  CURL* curl = curl_easy_init();
  if (!curl) {
    std::fclose(f);
    std::filesystem::remove(part);
    return com::E_OUTOFMEMORY;
  }
  std::string protocols = Protocols();
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols.c_str());
  // Redirects are held to the same protocol list as the first address; otherwise a server could
  // send the transfer to another protocol.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  // Without this, the body of an HTTP error page (status 400 and up) would be saved as if it were
  // the requested file.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  // Gives up when the speed stays below 1 byte per second for 60 seconds. There is no limit on the
  // total time, so slow but moving downloads can finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, f);
  if (callback) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, callback);
    // libcurl leaves progress reports off by default, so the callback would not run without this.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Buffered data may reach the disk only here, so a failed close counts as a failed download even
  // when the transfer went well.
  bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (rc != CURLE_OK || !closed) {
    std::filesystem::remove(part, ec);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return com::E_ABORT;
    if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT) return com::INET_E_INVALID_URL;
    if (rc == CURLE_HTTP_RETURNED_ERROR || rc == CURLE_FILE_COULDNT_READ_FILE) return com::INET_E_RESOURCE_NOT_FOUND;
    return com::INET_E_DOWNLOAD_FAILURE;
  }
  // Replaces an existing target in one step, so readers see either the old file or the complete
  // new one.
  std::filesystem::rename(part, target, ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return com::E_ACCESSDENIED;
  }
  return com::S_OK;
}

HRESULT URLDownloadToFileW(void* caller, const char16_t* url, const char16_t* file, DWORD reserved,
                           IBindStatusCallback* cb) {
  if (!url || !file) return com::E_INVALIDARG;
  std::string u = com::Utf16ToUtf8(url), f = com::Utf16ToUtf8(file);
  return URLDownloadToFileA(caller, u.c_str(), f.c_str(), reserved, cb);
}

// ---- SHA-256 ----
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A null ctx_ marks an unusable object: Update then answers false and Final answers nullopt.
  if (ctx_ && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    ctx_ = nullptr;
  }
}
Sha256::~Sha256() {
  if (ctx_) EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}
bool Sha256::Update(const void* data, std::size_t size) {
  return ctx_ && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size) == 1;
}
std::optional<std::array<std::uint8_t, 32>> Sha256::Final() {
  if (!ctx_) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  unsigned len = 0;
  bool ok = EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len) == 1 && len == 32;
  // The context is released here, so an object yields one digest at most; clearing ctx_ keeps the
  // destructor from freeing it twice.
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
  ctx_ = nullptr;
  if (!ok) return std::nullopt;
  return out;
}

std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0xAF gives "af".
    s.push_back(digits[data[i] >> 4]);
    s.push_back(digits[data[i] & 15]);
  }
  return s;
}

std::optional<std::string> FileSha256Hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 h;
  char buf[4096];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually comes up short and sets the fail state, yet its bytes still count:
    // 5000 bytes arrive as 4096 and then 904. An empty file gives the digest of no data.
    if (in.gcount() > 0 && !h.Update(buf, static_cast<std::size_t>(in.gcount()))) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  auto d = h.Final();
  if (!d) return std::nullopt;
  return ToHex(d->data(), d->size());
}

// ---- modules: a module handle is the module's load base address ----
HMODULE ModuleFromAddress(const void* address) {
  Dl_info info{};
  if (!address || dladdr(address, &info) == 0 || !info.dli_fbase) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

namespace {
struct ModuleSearch {
  std::string_view name;
  void* base = nullptr;
  std::string path;
};
// Returning 0 moves on to the next module and 1 ends the walk, so the first match wins. Entries
// without a name are skipped; with glibc that includes the main program.
int VisitModule(struct dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<ModuleSearch*>(data);
  std::string path = info->dlpi_name ? info->dlpi_name : "";
  if (path.empty()) return 0;
  std::string file = std::filesystem::path(path).filename().string();
  if (file != s->name) return 0;
  // The load base of the module: the address of its first loaded segment minus its vaddr.
  for (int i = 0; i < info->dlpi_phnum; ++i)
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      // dlpi_addr is the offset between the addresses in the file and those in memory: offset
      // 0x10000 with p_vaddr 0x1000 gives 0x11000, an address inside the module.
      s->base = reinterpret_cast<void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
      break;
    }
  s->path = path;
  return 1;
}
}  // namespace

HMODULE FindLoadedModule(std::string_view fileName) {
  if (fileName.empty()) return nullptr;
  ModuleSearch s{fileName, nullptr, {}};
  dl_iterate_phdr(VisitModule, &s);
  if (!s.base) return nullptr;
  // The same handle that dladdr gives for addresses inside the module.
  return ModuleFromAddress(s.base);
}

std::filesystem::path ModulePath(HMODULE module) {
  if (!module) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
  }
  Dl_info info{};
  if (dladdr(module, &info) == 0 || !info.dli_fname) return {};
  std::error_code ec;
  // The loader may report a relative name, which is resolved against the current folder at the
  // time of this call.
  auto p = std::filesystem::absolute(info.dli_fname, ec);
  return ec ? std::filesystem::path(info.dli_fname) : p;
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::string p = ModulePath(module).string();
  if (p.empty()) return 0;
  // The check for size 0 above keeps size - 1 from wrapping. A 20-byte path with size 10 gives 9
  // bytes and a NUL.
  std::size_t n = std::min<std::size_t>(p.size(), size - 1);
  std::memcpy(buffer, p.data(), n);
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// ---- performance counter: nanoseconds of the steady clock ----
BOOL QueryPerformanceCounter(std::int64_t* counter) {
  if (!counter) return 0;
  *counter = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
                 .count();
  return 1;
}

// Must match the counter's nanosecond unit, since callers divide counter differences by it to get
// seconds.
BOOL QueryPerformanceFrequency(std::int64_t* frequency) {
  if (!frequency) return 0;
  *frequency = 1000000000;
  return 1;
}

// ---- text ----
int MultiByteToWideChar(UINT, DWORD, const char* in, int inLength, char16_t* out, int outSize) {
  if (!in) return 0;
  // A negative length takes in the terminator, so "Hi" is read as 3 bytes. With an explicit length
  // no NUL is added to the output.
  std::string_view s = inLength < 0 ? std::string_view(in, std::strlen(in) + 1) : std::string_view(in, inLength);
  std::u16string w = com::Utf8ToUtf16(s);
  if (!out || outSize == 0) return static_cast<int>(w.size());
  if (static_cast<int>(w.size()) > outSize) return 0;
  std::memcpy(out, w.data(), w.size() * sizeof(char16_t));
  return static_cast<int>(w.size());
}

int WideCharToMultiByte(UINT, DWORD, const char16_t* in, int inLength, char* out, int outSize, const char*,
                        BOOL* usedDefault) {
  if (!in) return 0;
  std::size_t n = 0;
  if (inLength < 0) {
    while (in[n]) ++n;
    ++n;
  } else {
    n = static_cast<std::size_t>(inLength);
  }
  std::string s = com::Utf16ToUtf8(std::u16string_view(in, n));
  // Cleared on size queries as well; the default character is ignored.
  if (usedDefault) *usedDefault = 0;
  if (!out || outSize == 0) return static_cast<int>(s.size());
  if (static_cast<int>(s.size()) > outSize) return 0;
  std::memcpy(out, s.data(), s.size());
  return static_cast<int>(s.size());
}

std::u16string AnsiToWide(std::string_view s) { return com::Utf8ToUtf16(s); }
std::string WideToAnsi(std::u16string_view s) { return com::Utf16ToUtf8(s); }

std::string WideToLocale(std::u16string_view s) {
  std::string out;
  std::mbstate_t state{};
  char buf[MB_LEN_MAX];
  for (char16_t c : s) {
    // For the first half of a surrogate pair c16rtomb returns 0 and remembers it in state, so
    // nothing is appended until the second half arrives.
    std::size_t n = std::c16rtomb(buf, c, &state);
    if (n == static_cast<std::size_t>(-1)) {
      out.push_back('?');
      // After an error the state is unspecified, so it is reset before the next character.
      state = std::mbstate_t{};
    } else {
      out.append(buf, n);
    }
  }
  return out;
}

BOOL GetComputerNameA(char* buffer, DWORD* size) {
  if (!buffer || !size) return 0;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return 0;
  std::size_t n = std::strlen(host);
  // *size is the capacity on entry. For host "pc1" a short buffer sets it to 4, counting the NUL,
  // and success sets it to 3.
  if (n + 1 > *size) {
    *size = static_cast<DWORD>(n + 1);
    return 0;
  }
  std::memcpy(buffer, host, n + 1);
  *size = static_cast<DWORD>(n);
  return 1;
}

}  // namespace win32
