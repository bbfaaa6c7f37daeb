#include "framework/stream_holder.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/paths.h"

namespace LMX {

StreamHolder::StreamHolder() = default;

StreamHolder::~StreamHolder() {
    try {
        Close();
    } catch (...) {
    }
}

bool StreamHolder::Open(const std::string& path, std::ios::openmode mode) {
    Close();
    if (path.empty() || !IsValidUtf8(path)) return false;
    auto file = std::make_unique<std::fstream>();
    file->open(std::filesystem::u8path(path), mode);
    if (!file->is_open()) return false;
    mStream = std::move(file);
    return true;
}

bool StreamHolder::OpenMemory() {
    Close();
    mStream = std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary);
    return true;
}

bool StreamHolder::Close() {
    mAltStream.reset();
    bool ok = true;
    if (auto* file = dynamic_cast<std::fstream*>(mStream.get())) {
        // A file that refused data (a full disk, a size limit) fails its flush or its close.
        file->flush();
        ok = !file->fail();
        file->close();
        ok = ok && !file->fail();
    }
    mStream.reset();
    return ok;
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
