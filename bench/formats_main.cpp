// File format throughput: binary STL read and write of 5 million triangles (beside Open3D's STL
// reader on the same file) and LXB write and read of a 10-million-vertex mesh with normals and
// colours. Files live in a temporary folder (page cache). The readers also report their first run
// in a fresh process; the writers are timed both bare and on the save path users get.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <benchmark/benchmark.h>
#include <open3d/geometry/TriangleMesh.h>
#include <open3d/io/TriangleMeshIO.h>

#include "bench/first_run.h"
#include "formats/format_router.h"
#include "formats/lxb_file.h"
#include "formats/stl.h"
#include "framework/stream_holder.h"

using namespace LMX;
namespace fs = std::filesystem;

namespace {

// A wavy grid of about `vertices` vertices, two triangles per cell, with normals and colours.
LMXMeshExt MakeGrid(size_t vertices) {
    const size_t side = static_cast<size_t>(std::sqrt(double(vertices)));
    LMXMeshExt m;
    m.name = "grid";
    m.vertices.resize(side * side);
    m.normals.resize(side * side);
    m.colours.resize(side * side);
#pragma omp parallel for
    for (int64_t y = 0; y < int64_t(side); ++y)
        for (size_t x = 0; x < side; ++x) {
            const size_t i = size_t(y) * side + x;
            m.vertices[i] = {float(x) * 0.1f, float(y) * 0.1f, std::sin(float(x) * 0.01f) * std::cos(float(y) * 0.01f)};
            m.normals[i] = Normalize({std::sin(float(x) * 0.02f), 0.3f, 1});
            m.colours[i] = {255, uint8_t(x), uint8_t(y), uint8_t(x + y)};
        }
    m.faces.resize(2 * (side - 1) * (side - 1));
#pragma omp parallel for
    for (int64_t y = 0; y < int64_t(side - 1); ++y)
        for (size_t x = 0; x + 1 < side; ++x) {
            const uint32_t a = uint32_t(size_t(y) * side + x), b = a + 1, c = a + uint32_t(side), d = c + 1;
            const size_t f = 2 * (size_t(y) * (side - 1) + x);
            m.faces[f] = {a, b, d};
            m.faces[f + 1] = {a, d, c};
        }
    return m;
}

struct Files {
    fs::path dir;
    std::string stl, lxb;
    LMXMeshExt stlMesh, lxbMesh;
    uint64_t stlBytes = 0, lxbBytes = 0;

    Files() {
        dir = fs::temp_directory_path() / ("kelvane-bench-formats-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        stl = (dir / "bench.stl").string();
        lxb = (dir / "bench.lxb").string();
        // 5 million triangles: a grid of 1582 x 1582 vertices.
        stlMesh = MakeGrid(1582 * 1582);
        stlMesh.faces.resize(5000000);
        if (!WriteMeshFile(stl, stlMesh)) std::abort();
        stlBytes = fs::file_size(stl);
        lxbMesh = MakeGrid(10000000);
        if (!SaveLXBFile(lxb, {&lxbMesh}, "")) std::abort();
        lxbBytes = fs::file_size(lxb);
        CheckOpen3DReadsOurStl();
    }
    ~Files() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Open3D reads the file our writer made with the same values.
    void CheckOpen3DReadsOurStl() const {
        open3d::geometry::TriangleMesh o3d;
        open3d::io::ReadTriangleMeshOptions options;
        options.enable_post_processing = false;
        if (!open3d::io::ReadTriangleMesh(stl, o3d, options) || o3d.triangles_.size() != stlMesh.faces.size()) {
            std::fprintf(stderr, "Open3D does not read our STL file\n");
            std::abort();
        }
        for (size_t t : {size_t(0), stlMesh.faces.size() / 2, stlMesh.faces.size() - 1})
            for (int k = 0; k < 3; ++k) {
                const Vec3 ours = stlMesh.vertices[stlMesh.faces[t][k]];
                const auto theirs = o3d.vertices_[o3d.triangles_[t][k]];
                if (float(theirs.x()) != ours.x || float(theirs.y()) != ours.y || float(theirs.z()) != ours.z) {
                    std::fprintf(stderr, "Open3D reads other values from our STL file\n");
                    std::abort();
                }
            }
    }
};

Files& Data() {
    static Files files;
    return files;
}

void BM_StlReadBinary(benchmark::State& state) {
    Files& f = Data();
    for (auto _ : state) {
        LMXMesh mesh;
        if (!ReadMeshFile(f.stl, mesh)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * f.stlBytes));
    kelvane::bench::ReportFirstRun(state, f.stl);
}

// Open3D reads STL only through assimp here, which also joins identical vertices: its case is
// named for that, and the next case adds our own vertex merge (the one an STL import runs) to ours.
void BM_Open3D_StlReadViaAssimpJoiningVertices(benchmark::State& state) {
    Files& f = Data();
    open3d::io::ReadTriangleMeshOptions options;
    options.enable_post_processing = false;
    for (auto _ : state) {
        open3d::geometry::TriangleMesh mesh;
        if (!open3d::io::ReadTriangleMesh(f.stl, mesh, options)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices_.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * f.stlBytes));
}

void BM_StlReadBinaryAndMergeVertices(benchmark::State& state) {
    Files& f = Data();
    size_t vertices = 0;
    for (auto _ : state) {
        LMXMeshExt mesh;
        if (!ReadMeshFile(f.stl, mesh)) state.SkipWithError("read failed");
        mesh.UpdateBoundingBox();
        mesh.MergeCloseVertices(0.00001f, mesh.boxMin, mesh.boxMax);
        vertices = mesh.vertices.size();
    }
    state.counters["vertices"] = double(vertices);
    state.SetBytesProcessed(int64_t(state.iterations() * f.stlBytes));
}

// The bare encoder into a stream, without the flush and rename of a save.
void BM_StlWriteBinary(benchmark::State& state) {
    Files& f = Data();
    const std::string path = (f.dir / "write.stl").string();
    for (auto _ : state) {
        StreamHolder holder;
        holder.Open(path, StreamHolder::kWrite);
        if (!WriteSTLBinary(holder, f.stlMesh)) state.SkipWithError("write failed");
        holder.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * f.stlBytes));
}

// What saving an STL costs a user: temporary file, flush to disk, rename.
void BM_StlSaveFile(benchmark::State& state) {
    Files& f = Data();
    const std::string path = (f.dir / "save.stl").string();
    for (auto _ : state)
        if (!WriteMeshFile(path, f.stlMesh)) state.SkipWithError("save failed");
    state.SetBytesProcessed(int64_t(state.iterations() * f.stlBytes));
}

void BM_LxbWrite(benchmark::State& state) {
    Files& f = Data();
    const std::string path = (f.dir / "write.lxb").string();
    for (auto _ : state) {
        StreamHolder holder;
        holder.Open(path, StreamHolder::kWrite);
        if (!WriteLXBFile(&holder, {&f.lxbMesh}, "")) state.SkipWithError("write failed");
        holder.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * f.lxbBytes));
}

void BM_LxbRead(benchmark::State& state) {
    Files& f = Data();
    for (auto _ : state) {
        StreamHolder holder;
        holder.Open(f.lxb, StreamHolder::kRead);
        LMXMeshExt mesh;
        std::vector<LMXMeshExt*> meshes;
        std::string text;
        if (!ReadLXBFile(&holder, [&] { return &mesh; }, meshes, text) || mesh.vertices.size() != f.lxbMesh.vertices.size())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * f.lxbBytes));
    kelvane::bench::ReportFirstRun(state, f.lxb);
}

// The safe save: temporary file, flush to disk, rename.
void BM_LxbSaveFile(benchmark::State& state) {
    Files& f = Data();
    const std::string path = (f.dir / "save.lxb").string();
    for (auto _ : state)
        if (!SaveLXBFile(path, {&f.lxbMesh}, "")) state.SkipWithError("save failed");
    state.SetBytesProcessed(int64_t(state.iterations() * f.lxbBytes));
}

}  // namespace

BENCHMARK(BM_StlReadBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3D_StlReadViaAssimpJoiningVertices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StlReadBinaryAndMergeVertices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StlWriteBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StlSaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LxbWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LxbRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LxbSaveFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
