/*
 * Reads and writes a chunked container inside a stream: an 8-byte header, an index of 32-byte
 * entries, then the chunk data. Writing starts with WriteHeader, which reserves the index, and
 * then wraps the data of each chunk in BeginChunk and EndChunk. Reading starts with ReadHeader,
 * which checks the whole index, after which SeekChunk sets the bounds that the read methods keep
 * to. Both directions share mEntries and mCurrent, so WriteHeader and the header readers restart
 * them.
 */
#include "formats/lxb_container.h"

#include <algorithm>
#include <limits>

#include "framework/log.h"
#include "framework/stream_holder.h"

namespace LMX {

std::istream* LXBChunkFile::In() const { return mHolder ? mHolder->InputStream() : nullptr; }
std::ostream* LXBChunkFile::Out() const { return mHolder ? mHolder->OutputStream() : nullptr; }

// The count is fixed here, because chunk data follows the index directly. The entries go out as
// numbered placeholders that EndChunk overwrites. Remembering the start position lets a container
// begin anywhere in the stream.
bool LXBChunkFile::WriteHeader(uint32_t count, LXBKind kind, uint8_t version) {
    std::ostream* out = Out();
    if (!out) return false;
    mHeaderPos = static_cast<int64_t>(out->tellp());
    mCurrent = 0;
    mEntries.assign(count, LXBChunkEntry{});
    LXBHeader header;
    header.version = version;
    header.kind = static_cast<uint8_t>(kind);
    header.count = count;
    out->write(reinterpret_cast<const char*>(&header), sizeof header);
    for (uint32_t i = 0; i < count; ++i) mEntries[i].number = static_cast<int32_t>(i);
    if (count) out->write(reinterpret_cast<const char*>(mEntries.data()), std::streamsize(count * sizeof(LXBChunkEntry)));
    return true;
}

bool LXBChunkFile::BeginChunk() {
    std::ostream* out = Out();
    if (!out) return false;
    mChunkStart = static_cast<int64_t>(out->tellp());
    return mCurrent < static_cast<int32_t>(mEntries.size());
}

bool LXBChunkFile::EndChunk(int32_t id, int32_t number) {
    std::ostream* out = Out();
    if (!out) return false;
    // A positive number redirects the chunk to that entry, and later chunks continue after it: 3
    // fills entry 3 and leaves mCurrent at 4. Zero or less takes the next entry in order.
    if (number > 0) mCurrent = number;
    if (mCurrent >= static_cast<int32_t>(mEntries.size())) return false;
    const std::streampos end = out->tellp();
    LXBChunkEntry& entry = mEntries[mCurrent];
    entry.id = id;
    entry.offset = mChunkStart;
    entry.size = static_cast<int64_t>(end) - mChunkStart;
    entry.number = mCurrent;
    // Patches the entry in the reserved index, for example entry 2 at 72 bytes past the header
    // start, then returns to the chunk's end so the next chunk doesn't overwrite data.
    out->seekp(mHeaderPos + 8 + 32 * static_cast<int64_t>(mCurrent));
    out->write(reinterpret_cast<const char*>(&entry), sizeof entry);
    out->seekp(end);
    ++mCurrent;
    return true;
}

bool LXBChunkFile::WriteCounted(const void* data, uint64_t count, size_t width) {
    std::ostream* out = Out();
    if (!out) return false;
    out->write(reinterpret_cast<const char*>(&count), sizeof count);
    if (count) out->write(static_cast<const char*>(data), std::streamsize(count * width));
    return true;
}

bool LXBChunkFile::WriteBytes(const void* data, size_t size) {
    std::ostream* out = Out();
    if (!out) return false;
    out->write(static_cast<const char*>(data), std::streamsize(size));
    return true;
}

bool LXBChunkFile::ReadHeader(uint32_t& count, uint8_t& kind, uint8_t& version) {
    if (ReadHeaderQuietly(count, kind, version)) return true;
    // A stream that ends, or holds no container here, is an answer for probing readers; a
    // damaged index is worth a line.
    if (mDamaged) LogError(mProblem);
    return false;
}

// Leaves the reason for a rejected header in mProblem, and sets mDamaged only when the magic
// matched but the index is inconsistent. Count and kind stay 0 unless everything passes.
bool LXBChunkFile::ReadHeaderQuietly(uint32_t& count, uint8_t& kind, uint8_t& version) {
    count = 0;
    kind = 0;
    mProblem.clear();
    mDamaged = false;
    std::istream* in = In();
    if (!in) return false;
    mEntries.clear();
    mCurrent = 0;
    const std::streampos here = in->tellg();
    if (here == std::streampos(-1)) return false;
    mHeaderPos = static_cast<int64_t>(here);
    in->seekg(0, std::ios::end);
    int64_t end = static_cast<int64_t>(in->tellg());
    in->seekg(here);
    // mLimit is an absolute stream position like end, and a negative one means no limit.
    if (mLimit >= 0) end = std::min(end, mLimit);

    LXBHeader header;
    if (end - mHeaderPos < static_cast<int64_t>(sizeof header) ||
        !in->read(reinterpret_cast<char*>(&header), sizeof header)) {
        mProblem = "the data ends inside a container's header";
        return false;
    }
    version = header.version;
    if (header.magic != kLXBMagic) {
        mProblem = "it is not an LXB container";
        return false;
    }

    // Computed in 64 bits, so no 32-bit count can overflow it. Testing it before the resize keeps
    // a corrupt count from allocating more entries than the data could hold.
    const int64_t dataStart = mHeaderPos + 8 + 32 * static_cast<int64_t>(header.count);
    if (dataStart > end) {
        mProblem = "LXB container is damaged: its index runs past the end of the data";
        mDamaged = true;
        return false;
    }
    mEntries.resize(header.count);
    if (header.count &&
        !in->read(reinterpret_cast<char*>(mEntries.data()), std::streamsize(header.count) * 32)) {
        mEntries.clear();
        mProblem = "its index could not be read";
        return false;
    }
    // Starting at the end of the index gives a container without chunks a valid end. The loop then
    // raises it to the furthest chunk end, whatever order the chunks are stored in.
    mEnd = dataStart;
    for (const LXBChunkEntry& e : mEntries) {
        // The offset is tested against end first, so the subtraction can't go negative, and offset
        // + size is never formed from unchecked values. With end 1000 and offset 900, a size of
        // 101 is refused.
        if (e.offset < dataStart || e.size < 0 || e.offset > end || e.size > end - e.offset) {
            mProblem = "LXB container is damaged: a chunk lies outside the data";
            mDamaged = true;
            mEntries.clear();
            return false;
        }
        mEnd = std::max(mEnd, e.offset + e.size);
    }
    count = header.count;
    kind = header.kind;
    return true;
}

// Success puts the stream back at the header, so ReadHeader can follow. The entries are loaded and
// mCurrent is reset all the same.
bool LXBChunkFile::PeekHeader(uint32_t& count, uint8_t& kind) {
    uint8_t version = 0;
    const bool ok = ReadHeaderQuietly(count, kind, version);
    std::istream* in = In();
    if (ok && in) in->seekg(mHeaderPos);
    return ok;
}

bool LXBChunkFile::GetEntry(int i, LXBChunkEntry& entry) const {
    if (i < 0 || i >= static_cast<int>(mEntries.size())) return false;
    entry = mEntries[i];
    return true;
}

bool LXBChunkFile::SeekChunk(int i) {
    if (i < 0) i = mCurrent;
    std::istream* in = In();
    if (!in || i >= static_cast<int>(mEntries.size())) return false;
    // A fail state left by an earlier read would make the seek fail too.
    in->clear();
    in->seekg(mEntries[i].offset);
    mChunkEnd = mEntries[i].offset + mEntries[i].size;
    return !in->fail();
}

// Moves only the index; the stream follows at the next SeekChunk with a negative argument, which
// is also where running past the last chunk shows.
bool LXBChunkFile::NextChunk() {
    ++mCurrent;
    return true;
}

int64_t LXBChunkFile::ChunkRemaining() const {
    std::istream* in = In();
    if (!in) return 0;
    const std::streampos here = in->tellg();
    if (here == std::streampos(-1)) return 0;
    return std::max<int64_t>(0, mChunkEnd - static_cast<int64_t>(here));
}

bool LXBChunkFile::ReadUInt64(uint64_t& value) { return ReadBytes(&value, sizeof value); }

// A request larger than the rest of the chunk is refused before anything is consumed, so a read
// can't run into the neighbouring chunk.
bool LXBChunkFile::ReadBytes(void* data, size_t size) {
    std::istream* in = In();
    if (!in || static_cast<int64_t>(size) > ChunkRemaining()) return false;
    return static_cast<bool>(in->read(static_cast<char*>(data), std::streamsize(size)));
}

bool LXBChunkFile::ReadCountedImpl(void* container, size_t width, void* (*resize)(void*, uint64_t)) {
    uint64_t count = 0;
    if (!ReadUInt64(count)) return false;
    const int64_t remaining = ChunkRemaining();
    // Dividing avoids the wrap of count * width: 2^62 elements of 4 bytes would multiply to 0 and
    // pass. With 10 bytes left and width 4, at most 2 elements are accepted.
    if (count > static_cast<uint64_t>(remaining) / width) {
        LogError("LXB container is damaged: an array is longer than its chunk");
        return false;
    }
    // Called for a count of 0 as well, so the container learns of an empty array instead of being
    // skipped.
    void* data = resize(container, count);
    if (count == 0) return true;
    return static_cast<bool>(In()->read(static_cast<char*>(data), std::streamsize(count * width)));
}

// Goes to the end found by the last successful header read, so whatever follows the container can
// be read next.
bool LXBChunkFile::SeekEnd() {
    std::istream* in = In();
    if (!in) return false;
    in->clear();
    in->seekg(mEnd);
    return !in->fail();
}

}  // namespace LMX
