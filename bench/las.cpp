// Reading and writing 5 million points of LAS and LAZ (point format 2: coordinates, class, colour).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "formats/las_format.h"
#include "framework/import_state.h"
#include "kits/las/las.h"

namespace {

// Times laskit's file writer and reader, then ReadLAS and WriteLAS, which move the same points
// between files and a mesh. One Data set, built on first use by Shared, supplies the arrays and
// the temporary directory for all the benchmarks. Write leaves its file in place for the readers;
// a benchmark that needs a file and finds none writes it before its timing loop, so each also
// works when run alone. MeshWrite additionally sets the shared import state and resets it when
// done.
constexpr size_t kPoints = 5'000'000;

struct Data {
    std::vector<int32_t> xyz;
    std::vector<uint16_t> rgb;
    std::vector<uint8_t> cls;
    std::filesystem::path dir;
    Data()
    {
        std::mt19937 rng(1);
        xyz.resize(3 * kPoints);
        rgb.resize(3 * kPoints);
        cls.resize(kPoints);
        // Scan lines over a gently varying surface, millimetre steps.
        for (size_t i = 0; i < kPoints; ++i) {
            const double t = static_cast<double>(i % 5000), line = static_cast<double>(i / 5000);
            xyz[3 * i] = static_cast<int32_t>(t * 20 + rng() % 7);
            xyz[3 * i + 1] = static_cast<int32_t>(line * 25 + rng() % 7);
            // The sum is formed in double, so adding the unsigned rng() % 5 to a negative height
            // cannot wrap.
            xyz[3 * i + 2] = static_cast<int32_t>(1000 * std::sin(t * 0.01) + 500 * std::cos(line * 0.02) + rng() % 5);
            // Levels 100 to 199 go in the high byte; the largest green, 201 * 256 = 51,456, still
            // fits 16 bits.
            const uint16_t g = static_cast<uint16_t>((100 + (i / 37) % 100) * 256);
            rgb[3 * i] = g;
            rgb[3 * i + 1] = static_cast<uint16_t>(g + 256 * (rng() % 3));
            rgb[3 * i + 2] = g;
            cls[i] = (i / 1000) % 4 == 0 ? 6 : 2;
        }
        // The process id keeps benchmarks running at the same time out of each other's directory,
        // which the destructor deletes whole.
        dir = std::filesystem::temp_directory_path() / ("kelvane_bench_las_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    ~Data() { std::filesystem::remove_all(dir); }
    std::string path(bool laz) const { return (dir / (laz ? "b.laz" : "b.las")).string(); }
    bool write(bool laz) const
    {
        laskit::WriteSpec request;
        request.pointFormat = 2;
        request.compressed = laz;
        laskit::WritePoints wp;
        wp.count = kPoints;
        // wp holds plain pointers into the vectors, so they must not be resized before WriteFile
        // returns.
        wp.xyz = xyz.data();
        wp.rgb = rgb.data();
        wp.classification = cls.data();
        std::string error;
        return laskit::WriteFile(path(laz), request, wp, error);
    }
};

Data& Shared()
{
    static Data data;
    return data;
}

void Write(benchmark::State& state, bool laz)
{
    Data& d = Shared();
    for (auto _ : state)
        if (!d.write(laz)) state.SkipWithError("write failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
    state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(d.path(laz))) / (1 << 20);
}

void Read(benchmark::State& state, bool laz)
{
    Data& d = Shared();
    if (!std::filesystem::exists(d.path(laz)) && !d.write(laz)) state.SkipWithError("write failed");
    laskit::ReadOptions o;
    o.fields = laskit::kXYZ | laskit::kClassification | laskit::kRgb;
    o.threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        // Fresh objects in each iteration, so no read can reuse the memory of the one before.
        laskit::HeaderInfo h;
        laskit::Points p;
        std::string error;
        // The count test also rejects a read that reports success but returns a different number
        // of points.
        if (!laskit::ReadFile(d.path(laz), h, p, error, o) || p.count != kPoints) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(p.xyz.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}

// The point-cloud format on top of the kit: the file into a mesh (offset, class filter, colours)
// and a mesh far from the origin back into a file (double precision, nearest steps).
void MeshRead(benchmark::State& state, bool laz)
{
    Data& d = Shared();
    if (!std::filesystem::exists(d.path(laz)) && !d.write(laz)) state.SkipWithError("write failed");
    for (auto _ : state) {
        LMX::LMXMesh mesh;
        if (!LMX::ReadLAS(d.path(laz), mesh) || mesh.vertices.size() != kPoints) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}

void MeshWrite(benchmark::State& state, bool laz)
{
    Data& d = Shared();
    if (!std::filesystem::exists(d.path(false)) && !d.write(false)) state.SkipWithError("write failed");
    LMX::LMXMesh mesh;
    // Loads the uncompressed file even when laz is set, so both variants write the same mesh.
    if (!LMX::ReadLAS(d.path(false), mesh)) state.SkipWithError("read failed");
    // A float near 4,000,000 moves in steps of 0.25, so positions with this offset need double
    // precision to keep their detail.
    LMX::ImportSourceState::Instance().current.offset = {600000, 4000000, 100};
    const std::string out = (d.dir / (laz ? "m.laz" : "m.las")).string();
    for (auto _ : state)
        if (!LMX::WriteLAS(out, mesh)) state.SkipWithError("write failed");
    // The state is shared by the whole process, so the offset must not reach benchmarks that run
    // later.
    LMX::ImportSourceState::Instance().Reset();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
}

}  // namespace

// The second macro argument only names the case; the last one is passed as laz.
BENCHMARK_CAPTURE(Write, las, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Write, laz, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Read, las, false)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Read, laz, true)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(MeshRead, las, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(MeshWrite, las, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(MeshWrite, laz, true)->Unit(benchmark::kMillisecond)->UseRealTime();
