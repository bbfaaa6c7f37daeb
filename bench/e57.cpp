// Reading and writing E57 point clouds of 5 million points (float coordinates, normals and
// colours, as the add-in writes them).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "formats/e57_format.h"
#include "kits/e57/e57kit.h"

namespace {

// Times whole E57 files at two levels: e57kit on flat arrays, and LMX::WriteE57 and LMX::ReadE57
// on a mesh. The cases share one random cloud, built on first use, and one file path per process,
// so they must run one after the other. Each read case writes its own input before timing starts,
// and a case that runs to its end removes the file.
constexpr size_t kPoints = 5'000'000;

struct Cloud {
    std::vector<float> xyz, normals;
    std::vector<uint8_t> rgb;
    Cloud() : xyz(kPoints * 3), normals(kPoints * 3), rgb(kPoints * 3) {
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> d(-100.f, 100.f);
        for (auto& v : xyz) v = d(rng);
        for (auto& v : normals) v = d(rng) / 100.f;
        // The cast keeps the low 8 bits of each draw, which spreads the colours over 0 to 255.
        for (auto& v : rgb) v = uint8_t(rng());
    }
    // The result only points into this cloud's arrays, so the cloud must outlive it and stay
    // unchanged during the write.
    e57kit::ScanToWrite Scan() const {
        e57kit::ScanToWrite s;
        s.pointCount = kPoints;
        s.xyz = xyz.data();
        s.normals = normals.data();
        s.rgb = rgb.data();
        return s;
    }
};

// The arrays take 5 million x (12 + 12 + 3) bytes, 135 MB, so they are made once and shared.
const Cloud& TheCloud() {
    static const Cloud cloud;
    return cloud;
}

// The process id keeps two runs of the program at the same time from overwriting each other's
// file.
std::filesystem::path BenchFile() {
    return std::filesystem::temp_directory_path() / ("kelvane_bench_e57_" + std::to_string(::getpid()) + ".e57");
}

void BM_E57Write(benchmark::State& state) {
    const Cloud& cloud = TheCloud();
    const auto path = BenchFile();
    std::string error;
    for (auto _ : state) {
        if (!e57kit::WriteFile(path, cloud.Scan(), &error)) state.SkipWithError(error.c_str());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
    // The rate counts bytes on disk, not in the arrays, so the size must be read before the file
    // is removed.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(BM_E57Write)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_E57Read(benchmark::State& state) {
    const auto path = BenchFile();
    std::string error;
    if (!e57kit::WriteFile(path, TheCloud().Scan(), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        // A new reader and new arrays each time make every iteration pay for opening the file and
        // allocating memory.
        e57kit::Reader reader;
        e57kit::ScanPoints points;
        // ReadScan runs only when Open succeeded, and error then holds the message of the step
        // that failed.
        if (!reader.Open(path, &error) || !reader.ReadScan(0, &points, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(points.cartesianX.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
    std::filesystem::remove(path);
}
BENCHMARK(BM_E57Read)->Unit(benchmark::kMillisecond)->UseRealTime();

// The registered format's reader and writer: a mesh of 5 million vertices with normals and
// colours, posed and stored as float vertices.
void BM_E57MeshWrite(benchmark::State& state) {
    const Cloud& cloud = TheCloud();
    LMX::LMXMesh mesh;
    mesh.vertices.resize(kPoints);
    mesh.normals.resize(kPoints);
    mesh.colours.resize(kPoints);
    // The mesh is filled before the loop, so regrouping the flat arrays into vectors is not timed.
    for (size_t i = 0; i < kPoints; ++i) {
        mesh.vertices[i] = {cloud.xyz[i * 3], cloud.xyz[i * 3 + 1], cloud.xyz[i * 3 + 2]};
        mesh.normals[i] = {cloud.normals[i * 3], cloud.normals[i * 3 + 1], cloud.normals[i * 3 + 2]};
        // The constant 255 comes first in a colour, with the three random bytes after it.
        mesh.colours[i] = {255, cloud.rgb[i * 3], cloud.rgb[i * 3 + 1], cloud.rgb[i * 3 + 2]};
    }
    const auto path = BenchFile();
    for (auto _ : state) {
        if (!LMX::WriteE57(path.string(), mesh)) state.SkipWithError("write failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
    std::filesystem::remove(path);
}
BENCHMARK(BM_E57MeshWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_E57MeshRead(benchmark::State& state) {
    const auto path = BenchFile();
    std::string error;
    // The input comes from the same call as in BM_E57Read, so the two read times compare on equal
    // content and don't depend on the mesh writer.
    if (!e57kit::WriteFile(path, TheCloud().Scan(), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        LMX::LMXMesh mesh;
        if (!LMX::ReadE57(path.string(), mesh)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPoints));
    std::filesystem::remove(path);
}
BENCHMARK(BM_E57MeshRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
