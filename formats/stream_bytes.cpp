/*
 * Finds a stream's size by seeking to its end, then copies it from the start into one buffer that
 * the caller owns.
 */
#include "formats/stream_bytes.h"

#include "formats/bulk_memory.h"

#include <istream>
#include <new>

namespace LMX {

bool ReadWholeStream(std::istream& in, std::unique_ptr<uint8_t[]>& bytes, size_t& length) {
    // Stays 0 on every false return; `bytes` may by then already hold a new, partly filled buffer.
    length = 0;
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) return false;
    in.clear();
    in.seekg(0, std::ios::beg);
    if (!in) return false;
    try {
        bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(end) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    AdviseHugePages(bytes.get(), static_cast<size_t>(end) + 1);
    size_t done = 0;
    const size_t total = static_cast<size_t>(end);
    while (done < total) {
        // At most 1 GiB is asked for per call: 2.5 GiB arrive as 1, 1 and 0.5.
        const size_t chunk = std::min<size_t>(total - done, size_t(1) << 30);
        in.read(reinterpret_cast<char*>(bytes.get() + done), static_cast<std::streamsize>(chunk));
        const size_t got = static_cast<size_t>(in.gcount());
        done += got;
        if (got != chunk) break;
    }
    bytes[done] = 0;
    if (done != total) return false;
    length = total;
    return true;
}

}  // namespace LMX
