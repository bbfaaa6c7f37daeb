#include "framework/stream_holder.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/paths.h"

namespace LMX {

namespace {

// A file buffer that keeps the system's reason for the first piece of data the file refused: the
// error number of the failed write, which later calls would overwrite.
class RecordingFileBuf : public std::filebuf {
public:
    int error = 0;

    // After a failed call: errno, when the system set one (and only the first).
    void Note(int before) {
        if (error == 0) error = errno;
        errno = before;
    }

protected:
    int_type overflow(int_type c) override {
        const int before = errno;
        errno = 0;
        const int_type r = std::filebuf::overflow(c);
        if (traits_type::eq_int_type(r, traits_type::eof())) Note(before);
        else errno = before;
        return r;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const int before = errno;
        errno = 0;
        const std::streamsize r = std::filebuf::xsputn(s, n);
        if (r < n) Note(before);
        else errno = before;
        return r;
    }
    int sync() override {
        const int before = errno;
        errno = 0;
        const int r = std::filebuf::sync();
        if (r != 0) Note(before);
        else errno = before;
        return r;
    }
};

class FileStream : public std::iostream {
public:
    FileStream() : std::iostream(nullptr) { rdbuf(&mBuf); }
    RecordingFileBuf mBuf;
};

}  // namespace

StreamHolder::StreamHolder() = default;

StreamHolder::~StreamHolder() {
    try {
        Close();
    } catch (...) {
    }
}

bool StreamHolder::Open(const std::string& path, std::ios::openmode mode) {
    Close();
    mFileError.clear();
    if (path.empty() || !IsValidUtf8(path)) return false;
    auto file = std::make_unique<FileStream>();
    errno = 0;
    if (!file->mBuf.open(std::filesystem::u8path(path), mode)) {
        if (errno != 0) mFileError = std::error_code(errno, std::generic_category());
        return false;
    }
    mStream = std::move(file);
    return true;
}

bool StreamHolder::OpenMemory() {
    Close();
    mFileError.clear();
    mStream = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    return true;
}

bool StreamHolder::Close() {
    mAltStream.reset();
    bool ok = true;
    if (auto* file = dynamic_cast<FileStream*>(mStream.get())) {
        // A file that refused data (a full disk, a size limit) fails its flush or its close.
        file->flush();
        ok = !file->fail();
        const int before = errno;
        errno = 0;
        if (!file->mBuf.close()) {
            file->mBuf.Note(before);
            ok = false;
        } else {
            errno = before;
        }
        mFileError = FileError();
    }
    mStream.reset();
    return ok;
}

std::error_code StreamHolder::FileError() const {
    if (const auto* file = dynamic_cast<const FileStream*>(mStream.get()); file && file->mBuf.error != 0)
        return std::error_code(file->mBuf.error, std::generic_category());
    return mFileError;
}

std::istream* StreamHolder::InputStream() {
    if (mAltStream) return mAltStream.get();
    return mStream.get();
}

uint64_t StreamHolder::Size() {
    std::istream* in = InputStream();
    if (!in) return 0;
    const std::streampos here = in->tellg();
    if (here == std::streampos(-1)) return 0;
    in->seekg(0, std::ios::end);
    const std::streampos end = in->tellg();
    in->seekg(here);
    if (end == std::streampos(-1) || end < here) return 0;
    return static_cast<uint64_t>(end - here);
}

}  // namespace LMX
