#include "framework/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <random>
#include <system_error>

#include "framework/log.h"
#include "framework/paths.h"
#include "framework/stream_holder.h"

namespace LMX {
namespace fs = std::filesystem;

namespace {

std::string UniqueTag() {
    static std::atomic<uint64_t> counter{0};
    static const uint64_t seed = std::random_device{}() ^
                                 static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t v = seed ^ (static_cast<uint64_t>(getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

bool SyncPath(const fs::path& path, bool directory) {
    const int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A target path is needed, as UTF-8 text; false, logged, otherwise.
bool UsablePath(const std::string& path) {
    if (!path.empty() && IsValidUtf8(path)) return true;
    LogError(path.empty() ? "Writing refused: no file name was given" : "Writing refused: the path is not valid UTF-8");
    return false;
}

}  // namespace

AtomicFile::AtomicFile(const fs::path& target, bool keepExtension) : mTarget(target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string name = "." + target.filename().string() + "." + UniqueTag() + ".tmp";
    if (keepExtension && target.has_extension()) name += target.extension().string();
    mTemp = folder / name;
}

AtomicFile::~AtomicFile() {
    if (!mDone) Discard();
}

void AtomicFile::Discard() {
    std::error_code ec;
    fs::remove(mTemp, ec);
    mDone = true;
}

bool AtomicFile::Commit() {
    if (mDone) return false;
    std::error_code ec;
    if (!fs::is_regular_file(mTemp, ec)) {
        Discard();
        return false;
    }
    if (!SyncPath(mTemp, false)) {
        LogError("Could not flush " + mTemp.string() + " to disk");
        Discard();
        return false;
    }
    const fs::file_status old = fs::status(mTarget, ec);
    if (!ec && fs::is_regular_file(old)) fs::permissions(mTemp, old.permissions(), ec);
    fs::rename(mTemp, mTarget, ec);
    if (ec) {
        LogError("Could not replace " + mTarget.string() + ": " + ec.message());
        Discard();
        return false;
    }
    mDone = true;
    SyncPath(mTarget.has_parent_path() ? mTarget.parent_path() : fs::path("."), true);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(StreamHolder&)>& write) {
    if (!UsablePath(path)) return false;
    AtomicFile file(fs::u8path(path));
    bool ok = false;
    {
        StreamHolder holder;
        if (!holder.Open(Utf8(file.TempPath()), StreamHolder::kWrite)) {
            LogError("Cannot write " + path);
            return false;
        }
        try {
            ok = write(holder);
        } catch (const std::exception& e) {
            LogError("Writing " + path + " failed: " + e.what());
            ok = false;
        }
        if (ok) {
            // Everything buffered goes to the file now, so that a full disk shows here; the
            // fsync in Commit catches what the device refuses later.
            std::iostream* out = holder.OutputStream();
            ok = out && out->flush().good() && holder.Close();
            if (!ok) LogError("Writing " + path + " failed: the data could not be stored");
        }
    }
    if (!ok) return false;
    return file.Commit();
}

bool WritePathAtomically(const std::string& path, const std::function<bool(const std::string&)>& write) {
    if (!UsablePath(path)) return false;
    AtomicFile file(fs::u8path(path), true);
    bool ok = false;
    try {
        ok = write(Utf8(file.TempPath()));
    } catch (const std::exception& e) {
        LogError("Writing " + path + " failed: " + e.what());
        ok = false;
    }
    if (!ok) return false;
    return file.Commit();
}

}  // namespace LMX
