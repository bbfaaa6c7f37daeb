/*
 * Replaces a file by writing the new content to a temporary sibling, flushing that to disk and
 * renaming it over the target. ReplaceAtomically sets the order: it makes the AtomicFile, runs the
 * writer while a RunningWrite is in place, then commits or drops the temporary file. Failure
 * reasons travel through thread-local pointers: during such a write WriteFailed stores into that
 * write's reason, elsewhere it logs at once. What LogWriteFailure logs is also offered to the
 * thread's innermost WriteFailureNote.
 */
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
    // The multiplier is odd, so the product repeats only after 2^64 calls, and the XOR with values
    // fixed for the process keeps the tags distinct. The process id sets apart a forked child,
    // which inherits both seed and counter.
    const uint64_t v = seed ^ (static_cast<uint64_t>(getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

// The system's reason when the file's data cannot be made to reach the disk; none on success.
std::error_code SyncPath(const fs::path& path, bool directory) {
    const int fd = ::open(path.c_str(), (directory ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    std::error_code error;
    // The reason is taken before close, which may change errno.
    if (::fsync(fd) != 0) error = std::error_code(errno, std::generic_category());
    ::close(fd);
    return error;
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

// The reason slot of the atomic write running on this thread, its file, and the innermost note.
thread_local std::string* tRunningReason = nullptr;
thread_local const AtomicFile* tRunningFile = nullptr;
thread_local WriteFailureNote* tNote = nullptr;

// Marks the write that runs while it lives as the one that WriteFailed reports to.
class RunningWrite {
public:
    RunningWrite(std::string& reason, const AtomicFile& file) : mOuter(tRunningReason), mOuterFile(tRunningFile) {
        tRunningReason = &reason;
        tRunningFile = &file;
    }
    ~RunningWrite() {
        tRunningReason = mOuter;
        tRunningFile = mOuterFile;
    }
    RunningWrite(const RunningWrite&) = delete;
    RunningWrite& operator=(const RunningWrite&) = delete;

private:
    // What was running before, put back at the end, so that an atomic write started inside another
    // one's writer keeps its reasons to itself.
    std::string* mOuter;
    const AtomicFile* mOuterFile;
};

void LogWriteFailure(const std::string& target, const std::string& reason) {
    LogError("Writing " + target + " failed: " + reason);
    detail::HearWriteFailure(reason);
}

}  // namespace

namespace detail {
void HearWriteFailure(const std::string& reason) {
    if (tNote && tNote->mReason.empty()) tNote->mReason = reason;
}
}  // namespace detail

// Notes form a stack through mOuter, so they must end on their own thread in the reverse order of
// their making, as local variables do.
WriteFailureNote::WriteFailureNote() : mOuter(tNote) { tNote = this; }
WriteFailureNote::~WriteFailureNote() { tNote = mOuter; }

bool WriteFailed(const std::string& path, const std::string& reason) {
    if (tRunningReason) {
        // The first reason wins: a writer may name the cause, after which WriteFileThroughHolder
        // reports the failed flush that follows from it.
        if (tRunningReason->empty()) *tRunningReason = reason;
    } else {
        LogWriteFailure(path, reason);
    }
    return false;
}

std::string WrittenFileName(const std::string& path) {
    if (tRunningFile && Utf8(tRunningFile->TempPath()) == path) return Utf8(tRunningFile->Target());
    return path;
}

std::string SystemReason(const std::error_code& error, const std::string& otherwise) {
    return error ? error.message() : otherwise;
}

AtomicFile::AtomicFile(const fs::path& target, bool keepExtension) : mTarget(target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // For out.ply this gives .out.ply.TAG.tmp, and one more .ply after it when the extension is
    // kept. The file lies in the target's folder because a rename cannot cross file systems.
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
    // Set after a commit as well as after a discard: from then on Commit answers false and the
    // destructor removes nothing.
    mDone = true;
}

bool AtomicFile::Fail(const std::string& reason) {
    LogWriteFailure(Utf8(mTarget), reason);
    Discard();
    return false;
}

bool AtomicFile::Commit() {
    if (mDone) return false;
    std::error_code ec;
    if (!fs::is_regular_file(mTemp, ec)) return Fail("the writer made no file");
    // The data has to be on disk before the rename; otherwise a power cut could leave the target's
    // name on an empty or partial file.
    if (const std::error_code error = SyncPath(mTemp, false))
        return Fail(SystemReason(error, "the data could not be flushed to disk"));
    const fs::file_status old = fs::status(mTarget, ec);
    // A failure to copy the permissions does not stop the commit, since the rename sets ec anew.
    if (!ec && fs::is_regular_file(old)) fs::permissions(mTemp, old.permissions(), ec);
    fs::rename(mTemp, mTarget, ec);
    if (ec) return Fail(SystemReason(ec, "the old file could not be replaced"));
    mDone = true;
    // The new name is an entry in the folder, which needs its own sync. The result is not used,
    // because the target is already replaced.
    SyncPath(mTarget.has_parent_path() ? mTarget.parent_path() : fs::path("."), true);
    return true;
}

namespace {
// Replaces the target with what `write` put at the temporary path; reasons given through
// WriteFailed while it runs are logged under the target's name.
bool ReplaceAtomically(const std::string& path, bool keepExtension,
                       const std::function<bool(const std::string&)>& write) {
    if (!UsablePath(path)) return false;
    // The destructor removes the temporary file on the ways out that reach neither Fail nor
    // Commit, such as a writer's refusal without a reason.
    AtomicFile file(fs::u8path(path), keepExtension);
    std::string reason;
    {
        RunningWrite running(reason, file);
        bool ok = false;
        try {
            ok = write(Utf8(file.TempPath()));
        } catch (const std::exception& e) {
            if (reason.empty()) reason = e.what();
        }
        // A writer that refused for a reason of its own (a mesh it cannot hold) has logged it.
        if (!ok) return reason.empty() ? false : file.Fail(reason);
    }
    return file.Commit();
}
}  // namespace

bool WriteFileThroughHolder(const std::string& path, const std::function<bool(StreamHolder&)>& write) {
    StreamHolder holder;
    if (!holder.Open(path, StreamHolder::kWrite))
        return WriteFailed(path, SystemReason(holder.FileError(), "the file could not be created"));
    bool ok = false;
    try {
        ok = write(holder);
    } catch (const std::exception& e) {
        return WriteFailed(path, e.what());
    }
    // Everything buffered goes to the file now, so that a full disk shows here.
    std::iostream* out = holder.OutputStream();
    // This runs even when write answered false, so that a full disk that made the writer give up
    // still yields a reason. Close is tried only after a good flush, and its answer counts too.
    const bool stored = out && !out->flush().fail() && holder.Close();
    if (!stored) return WriteFailed(path, SystemReason(holder.FileError(), "the data could not be stored"));
    return ok;
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(StreamHolder&)>& write) {
    // The writer gets an open holder and not a path, so the temporary name can do without the
    // target's extension.
    return ReplaceAtomically(path, false, [&](const std::string& temp) { return WriteFileThroughHolder(temp, write); });
}

bool WritePathAtomically(const std::string& path, const std::function<bool(const std::string&)>& write) {
    return ReplaceAtomically(path, true, write);
}

}  // namespace LMX
