// The one stream object that every file reader and writer takes: a file opened through a UTF-8
// path, or an in-memory buffer. Readers read from InputStream(), writers write to OutputStream().
#pragma once

#include <cstdint>
#include <iosfwd>
#include <ios>
#include <memory>
#include <string>
#include <system_error>

namespace LMX {

class StreamHolder {
public:
    static constexpr std::ios::openmode kRead = std::ios::in | std::ios::binary;
    static constexpr std::ios::openmode kWrite = std::ios::out | std::ios::trunc | std::ios::binary;

    StreamHolder();
    ~StreamHolder();
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;

    // Opens the file at a UTF-8 path; false (holder left empty) when the path is not valid
    // UTF-8 or the file cannot be opened.
    bool Open(const std::string& path, std::ios::openmode mode);
    bool OpenMemory();
    // False when an open file's stream has failed (a read past its end, or data it could not
    // store); the holder is empty afterwards either way.
    bool Close();
    // The system's reason why the last Open failed or why the open file refused data (on a write,
    // a flush or Close; "No space left on device"); empty when there was none. Kept after Close,
    // cleared by the next Open.
    std::error_code FileError() const;
    bool IsOpen() const { return mStream || mAltStream; }
    // Bytes from the current read position of the input stream to its end.
    uint64_t Size();

    std::istream* InputStream();
    std::iostream* OutputStream() { return mStream.get(); }

    std::unique_ptr<std::iostream> mStream;
    std::unique_ptr<std::istream> mAltStream;

private:
    std::error_code mFileError;
};

}  // namespace LMX
