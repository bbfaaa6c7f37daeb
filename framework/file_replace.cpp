#include "framework/file_replace.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace LMX {

namespace fs = std::filesystem;

namespace {
// Flushes a closed file's data to the disk; a folder too, so that the rename itself is durable.
bool SyncPath(const fs::path& path, bool directory) {
    const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return directory;  // a folder that cannot be opened for syncing is not a failed write
    const bool ok = ::fsync(fd) == 0 || (directory && (errno == EINVAL || errno == EBADF));
    ::close(fd);
    return ok;
}
}  // namespace

ReplacingFileWriter::ReplacingFileWriter(const fs::path& target) : mTarget(target) {
    if (target.empty() || !target.has_filename()) return;
    // mkstemp gives a name no one else holds; the stream then opens that same file.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    mTemp = pattern;
    // Keep the permissions of the file being replaced; a new file gets the usual 0644.
    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    ::fchmod(fd, mode);
    ::close(fd);
    mStream.open(mTemp, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!mStream.is_open()) {
        std::error_code ec;
        fs::remove(mTemp, ec);
        mTemp.clear();
    }
}

ReplacingFileWriter::~ReplacingFileWriter() {
    if (mStream.is_open()) mStream.close();
    if (!mCommitted && !mTemp.empty()) {
        std::error_code ec;
        fs::remove(mTemp, ec);
    }
}

bool ReplacingFileWriter::Commit() {
    if (!mStream.is_open() || mCommitted) return false;
    mStream.flush();
    const bool written = mStream.good();
    mStream.close();
    if (!written || mStream.fail() || !SyncPath(mTemp, false)) return false;
    std::error_code ec;
    fs::rename(mTemp, mTarget, ec);
    if (ec) return false;
    mCommitted = true;
    SyncPath(mTarget.parent_path().empty() ? fs::path(".") : mTarget.parent_path(), true);
    return true;
}

bool WriteFileReplacing(const fs::path& target, std::string_view bytes) {
    ReplacingFileWriter writer(target);
    if (!writer.IsOpen()) return false;
    writer.Stream().write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return writer.Commit();
}

}  // namespace LMX
