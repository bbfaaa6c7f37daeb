// Writing a file that holds someone's work: the bytes go to a temporary file in the same folder,
// which replaces the old file only when every byte reached the disk. A failure at any point
// leaves the old file whole and is reported.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace LMX {

class ReplacingFileWriter {
public:
    // Creates the temporary file next to target; IsOpen() tells whether that worked.
    explicit ReplacingFileWriter(const std::filesystem::path& target);
    ~ReplacingFileWriter();  // removes the temporary file when Commit did not run or failed
    ReplacingFileWriter(const ReplacingFileWriter&) = delete;
    ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

    bool IsOpen() const { return mStream.is_open(); }
    std::ostream& Stream() { return mStream; }
    // Flushes, syncs and renames the temporary file over the target. False when anything failed
    // (the target is then unchanged).
    bool Commit();

private:
    std::filesystem::path mTarget;
    std::filesystem::path mTemp;
    std::ofstream mStream;
    bool mCommitted = false;
};

// The whole file in one call.
bool WriteFileReplacing(const std::filesystem::path& target, std::string_view bytes);

}  // namespace LMX
