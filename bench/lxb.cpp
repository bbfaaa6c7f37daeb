// A part's mesh file saved with bytes carried past a damaged container: the save reads the file
// (KeepProjectFileUnread, as a save before the file is read does), then writes it with one mesh
// more in front, so the carried bytes move and the relocator patches every container they hold.
// Tails of 1, 4 and 16 MiB: random bytes, a container header every 32 bytes (each index fits and
// points inside the bytes, none is laid out), and one container of 1-byte chunks. The time should
// follow the size alone, whatever the bytes.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include <benchmark/benchmark.h>

#include "formats/lxb_container.h"
#include "formats/lxb_file.h"
#include "framework/stream_holder.h"
#include "viewer/import_export.h"

using namespace LMX;
namespace fs = std::filesystem;

namespace {

enum Tail { kRandom, kHeaderEvery32, kOneByteChunks };

template <class T>
void Put(std::string& bytes, size_t at, const T& value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

LMXMeshExt SmallMesh(const std::string& name) {
    LMXMeshExt m;
    for (int i = 0; i < 100; ++i) m.vertices.push_back({0.01f * float(i % 10), 0.01f * float(i / 10), 0});
    m.name = name;
    m.UpdateBoundingBox();
    return m;
}

// `size` bytes that the reader stops at (a header whose index does not fit them), stored from
// `at` on, then the tail's kind.
std::string TailBytes(Tail kind, size_t size, int64_t at) {
    std::string bytes(size, '\0');
    const LXBHeader stop{kLXBMagic, kLXBVersion, uint8_t(LXBKind::eMesh), 0xFFFFFFFFu};
    if (kind == kRandom) {
        std::mt19937_64 random(size);
        for (size_t i = 0; i + 8 <= size; i += 8) Put(bytes, i, random());
        bytes[0] = 0;  // not a container: the reader stops at once
        return bytes;
    }
    Put(bytes, 0, stop);
    const size_t slots = (size - 8) / 32;
    if (kind == kHeaderEvery32) {
        // Slot k: a header whose count reaches the last slot, and an entry (of the headers before
        // it) with an empty chunk at the end of the bytes.
        for (size_t k = 0; k < slots; ++k) {
            const size_t slot = 8 + 32 * k;
            Put(bytes, slot, LXBHeader{kLXBMagic, kLXBVersion, uint8_t(LXBKind::eMesh), uint32_t(slots - k - 1)});
            Put(bytes, slot + 16, at + int64_t(size));  // the offset of the entry this slot holds
            Put(bytes, slot + 24, int64_t(0));
        }
        return bytes;
    }
    // One laid-out container of 1-byte chunks after the stop.
    const uint32_t count = uint32_t((size - 16) / 33);
    Put(bytes, 8, LXBHeader{kLXBMagic, kLXBVersion, uint8_t(LXBKind::eScanData), count});
    const int64_t data = 16 + 32 * int64_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        LXBChunkEntry entry;
        entry.id = 1;
        entry.offset = at + data + i;
        entry.size = 1;
        Put(bytes, 16 + 32 * size_t(i), entry);
    }
    bytes.resize(size_t(data + count));
    return bytes;
}

void BM_SaveCarriedTail(benchmark::State& state) {
    const Tail kind = Tail(state.range(0));
    const size_t size = size_t(state.range(1)) << 20;
    const fs::path dir = fs::temp_directory_path() / ("kelvane_bench_lxb_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string source = (dir / "part.lxb").string(), target = (dir / "saved.lxb").string();
    LMXMeshExt kept = SmallMesh("Kept"), added = SmallMesh("Added");
    {
        StreamHolder holder;
        holder.Open(source, StreamHolder::kWrite);
        WriteLXBFile(&holder, {&kept}, std::string());
        const int64_t at = int64_t(holder.OutputStream()->tellp());
        const std::string tail = TailBytes(kind, size, at);
        holder.OutputStream()->write(tail.data(), std::streamsize(tail.size()));
    }
    for (auto _ : state) {
        LXBUnread unread;
        if (!KeepProjectFileUnread(source, unread) || unread.rest.empty()) state.SkipWithError("the tail was not carried");
        if (!SaveLXBFile(target, {&added}, std::string(), &unread)) state.SkipWithError("the save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(source)));
    fs::remove_all(dir);
}
BENCHMARK(BM_SaveCarriedTail)
    ->ArgsProduct({{kRandom, kHeaderEvery32, kOneByteChunks}, {1, 4, 16}})
    ->ArgNames({"tail", "MiB"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
