#include "addin/updater.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>
#include <vector>

#include "addin/globals.h"
#include "framework/log.h"
#include "platform/com/types.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/files.h"
#include "platform/win32/window.h"

namespace KLV {

// The build's download server (addin/update_server.cpp, compiled per library).
const char* BuiltInUpdateServer();

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kUpdateTitle = "Kelvane 2 Update";
constexpr const char* kErrorTitle = "Update Error";
constexpr const char* kInstallerName = "Kelvane 2 Installer.exe";
// The time all manifests of one check may take together: the check runs on the host's
// user-interface thread.
constexpr auto kManifestBudget = std::chrono::seconds(8);
// A manifest is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kManifestLimit = 1 << 20;

std::string& ServerSetting() {
    static std::string server = BuiltInUpdateServer();
    return server;
}

// Cancels a download once its deadline has passed.
class Deadline final : public win32::IBindStatusCallback {
public:
    explicit Deadline(Clock::time_point end) : end(end) {}
    com::HRESULT OnProgress(std::uint64_t, std::uint64_t) override {
        return Clock::now() > end ? com::E_ABORT : com::S_OK;
    }
    bool Passed() const { return Clock::now() > end; }

private:
    Clock::time_point end;
};

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One component as the C library's integer conversion reads it: leading white space, an optional
// sign, then the digits up to the first other character. False for no digits or a value out of
// the range of int.
bool ParseComponent(const std::string& text, int& out) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t first = i;
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1LL + INT_MAX) return false;
    }
    if (i == first) return false;
    value = negative ? -value : value;
    if (value < INT_MIN || value > INT_MAX) return false;
    out = int(value);
    return true;
}

bool ParseVersion(const std::string& text, std::vector<int>& out) {
    out.clear();
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        int value = 0;
        if (!ParseComponent(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start), value))
            return false;
        out.push_back(value);
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

bool IsNewer(const std::string& candidate) {
    return !candidate.empty() && CompareVersions(addinVersion, candidate) < 0;
}

std::string NormaliseHash(std::string hash) {
    const size_t colon = hash.find(':');
    if (colon != std::string::npos) hash = hash.substr(colon + 1);
    hash.erase(std::remove_if(hash.begin(), hash.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
               hash.end());
    return Lower(hash);
}

std::string SchemeOf(const std::string& address) {
    const size_t colon = address.find("://");
    return colon == std::string::npos ? std::string() : Lower(address.substr(0, colon));
}

UpdateManifest Fetch(const std::string& channel, Deadline& deadline) {
    UpdateManifest manifest;
    manifest.channel = channel;
    if (UpdateServer().empty() || deadline.Passed()) return manifest;
    const std::string address = UpdateFolder() + channel + "/manifest.json";

    char temporary[260] = {};  // the longest path the call writes
    const std::string folder = win32::TempFolder().string();
    if (win32::GetTempFileNameA(folder.c_str(), "dwn", 0, temporary) == 0) {
        LMX::LogError("Update check: no temporary file for the manifest.");
        return manifest;
    }
    std::string text;
    if (win32::URLDownloadToFileA(nullptr, address.c_str(), temporary, 0, &deadline) == com::S_OK) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(temporary, ec);
        std::ifstream in(temporary, std::ios::binary);
        if (!ec && size <= kManifestLimit && in) text.assign(std::istreambuf_iterator<char>(in), {});
    }
    win32::DeleteFileA(temporary);

    manifest.version = FindManifestValue(text, "version");
    manifest.url = FindManifestValue(text, "url");
    manifest.hash = FindManifestValue(text, "hash");
    if (!manifest.hash.empty()) manifest.hash = NormaliseHash(manifest.hash);
    return manifest;
}

void UpdateError(const char* text) {
    win32::MessageBoxA(nullptr, text, kErrorTitle, win32::MB_OK | win32::MB_ICONERROR);
    LMX::LogInfo(std::string("Update: ") + text);
}

// A new folder of the user's temporary folder with an unpredictable name, made by this call
// (never one that existed) and open to the user only; empty when none could be made.
fs::path MakePrivateFolder() {
    std::random_device random;
    const fs::path base = win32::TempFolder();
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::uint64_t tag = (std::uint64_t(random()) << 32) ^ random();
        char name[40];
        std::snprintf(name, sizeof name, "Kelvane 2 Update %016llx", static_cast<unsigned long long>(tag));
        std::error_code ec;
        const fs::path folder = base / name;
        if (fs::create_directory(folder, ec) && !ec) {
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
            return folder;
        }
    }
    return {};
}

// Downloads the offer's installer into a private folder and opens it when its digest is the
// manifest's (checked just before it is opened); the folder is removed when nothing was opened.
void DownloadAndOpen(const UpdateManifest& offer) {
    if (SchemeOf(offer.url) != SchemeOf(UpdateServer()) || SchemeOf(offer.url).empty()) {
        LMX::LogError("Update: the installer's address is not on the update server's protocol: " + offer.url);
        UpdateError("Failed to download installer.");
        return;
    }
    const fs::path folder = MakePrivateFolder();
    if (folder.empty()) return UpdateError("Failed to download installer.");
    const fs::path installer = folder / kInstallerName;
    std::error_code ec;
    if (win32::URLDownloadToFileA(nullptr, offer.url.c_str(), installer.c_str(), 0, nullptr) != com::S_OK) {
        fs::remove_all(folder, ec);
        return UpdateError("Failed to download installer.");
    }
    std::string digest;
    if (offer.hash.empty() || !ComputeFileSha256(installer.string(), digest) || digest != offer.hash) {
        fs::remove_all(folder, ec);
        return UpdateError("Downloaded installer failed integrity check. Update aborted.");
    }
    LMX::LogInfo("Update: starting the installer of version " + offer.version + ".");
    win32::ShellExecuteA(nullptr, "open", installer.c_str(), nullptr, nullptr, win32::SW_SHOWNORMAL);
}

}  // namespace

const std::string& UpdateServer() { return ServerSetting(); }

void SetUpdateServer(std::string server) {
    while (!server.empty() && server.back() == '/') server.pop_back();
    ServerSetting() = std::move(server);
}

std::string UpdateFolder() { return UpdateServer() + "/public/LumenoLauncher/Kelvane2/"; }

std::string FindManifestValue(const std::string& text, const std::string& key) {
    const size_t at = text.find("\"" + key + "\"");
    if (at == std::string::npos) return {};
    const size_t colon = text.find(':', at);
    if (colon == std::string::npos) return {};
    const size_t open = text.find('"', colon);
    if (open == std::string::npos) return {};
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return {};
    return text.substr(open + 1, close - open - 1);
}

int CompareVersions(const std::string& a, const std::string& b) {
    std::vector<int> x, y;
    if (!ParseVersion(a, x) || !ParseVersion(b, y)) return 0;
    const size_t n = std::max(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        const int p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

bool ComputeFileSha256(const std::string& path, std::string& hex) {
    const std::optional<std::string> digest = win32::FileSha256Hex(path);
    if (!digest) return false;
    hex = *digest;
    return true;
}

UpdateManifest FetchUpdateManifest(const std::string& channel) {
    Deadline deadline(Clock::now() + kManifestBudget);
    return Fetch(channel, deadline);
}

bool CheckForUpdates(std::string channelPreference) {
    const std::string channel = Lower(std::move(channelPreference));
    Deadline deadline(Clock::now() + kManifestBudget);
    UpdateManifest offer;
    bool offered = false;
    const UpdateManifest stable = Fetch("stable", deadline);
    if (IsNewer(stable.version)) {
        offer = stable;
        offered = true;
    }
    if (channel == "beta") {
        const UpdateManifest beta = Fetch("beta", deadline);
        if (IsNewer(beta.version) && (!offered || CompareVersions(beta.version, stable.version) > 0)) {
            offer = beta;
            offered = true;
        }
    }
    if (!offered) return false;

    const std::string question =
        "A new " + offer.channel + " version is available: " + offer.version + "\nUpdate now?";
    if (win32::MessageBoxA(nullptr, question.c_str(), kUpdateTitle, win32::MB_YESNO | win32::MB_ICONQUESTION) !=
        win32::IDYES)
        return true;
    DownloadAndOpen(offer);
    return true;
}

}  // namespace KLV
