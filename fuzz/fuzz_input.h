// Shared pieces of the fuzz targets: the input as a read stream, and as a file in a private
// temporary folder for the readers that take a path.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "formats/text_lines.h"
#include "framework/stream_holder.h"

namespace kelvane::fuzz {

// Small blocks for the text readers (the product reads in blocks of megabytes): an input then costs
// what its bytes cost, and its lines cross the blocks' edges at every place. The size follows the
// input's length, so that a finding replays alike.
inline void SmallTextBlocks(size_t size) {
    static constexpr size_t kBlocks[] = {17, 64, 251, 1024, 4096};
    LMX::SetTextBlockBytes(kBlocks[size % std::size(kBlocks)]);
}

// A holder whose input stream reads exactly the given bytes.
inline void Hold(LMX::StreamHolder& holder, const uint8_t* data, size_t size) {
    holder.Close();
    holder.mAltStream = std::make_unique<std::istringstream>(
        std::string(reinterpret_cast<const char*>(data), size), std::ios::in | std::ios::binary);
}

// A folder of this process, removed at exit.
inline const std::filesystem::path& Folder() {
    struct Dir {
        std::filesystem::path path;
        Dir() {
            path = std::filesystem::temp_directory_path() / ("kelvane-fuzz-" + std::to_string(getpid()));
            std::filesystem::create_directories(path);
        }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Dir dir;
    return dir.path;
}

// The readers' log goes to the folder too, never to the real user's: set before main.
inline const bool kPrivateDataHome = [] { return setenv("XDG_DATA_HOME", Folder().c_str(), 1) == 0; }();

// Writes the bytes to a file of the given name in the folder and answers its path.
inline std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
    const std::filesystem::path path = Folder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path.string();
}

}  // namespace kelvane::fuzz
