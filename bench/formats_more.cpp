// File format throughput beyond the main road: binary PLY write and read of 10 million vertices
// with normals and colours (beside Open3D's PLY reader on the same file), ASCII point files of 5
// million points (also with CRLF line ends), text STL of 250,000 facets, and GLB of 5 million
// triangles, and the same lines ended by LF, CRLF and a carriage return alone (line reader, point
// reader, OBJ reader, text STL). Files live in a temporary folder (page cache);
// file writes include the flush to disk of the safe replacement, the null-device variant shows the encoder.
// The readers also report their first run in a fresh process.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <benchmark/benchmark.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/io/PointCloudIO.h>

#include "formats/format_router.h"
#include "bench/first_run.h"
#include "formats/ply.h"
#include "formats/text_lines.h"
#include "framework/stream_holder.h"

using namespace LMX;
namespace fs = std::filesystem;

namespace {

LMXMesh MakeCloud(size_t n) {
    LMXMesh m;
    m.vertices.resize(n);
    m.normals.resize(n);
    m.colours.resize(n);
#pragma omp parallel for
    for (int64_t i = 0; i < int64_t(n); ++i) {
        const float t = float(i) * 1e-4f;
        m.vertices[i] = {std::sin(t) * 100.0f, std::cos(t * 0.7f) * 100.0f, float(i % 1000) * 0.01f};
        m.normals[i] = Normalize({std::sin(t), 0.3f, 1});
        m.colours[i] = {255, uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
    }
    return m;
}

// A grid of about 2.5 million vertices and 5 million triangles.
LMXMesh MakeGrid(size_t faces) {
    const size_t side = static_cast<size_t>(std::sqrt(double(faces) / 2)) + 1;
    LMXMesh m;
    m.vertices.resize(side * side);
    m.normals.assign(side * side, Vec3{0, 0, 1});
    for (size_t y = 0; y < side; ++y)
        for (size_t x = 0; x < side; ++x)
            m.vertices[y * side + x] = {float(x), float(y), std::sin(float(x) * 0.01f)};
    m.faces.reserve(2 * (side - 1) * (side - 1));
    for (size_t y = 0; y + 1 < side; ++y)
        for (size_t x = 0; x + 1 < side; ++x) {
            const uint32_t a = uint32_t(y * side + x), b = a + 1, c = a + uint32_t(side), d = c + 1;
            m.faces.push_back({a, b, d});
            m.faces.push_back({a, d, c});
        }
    return m;
}

struct Data {
    fs::path dir;
    LMXMesh cloud10M, cloud5M, grid;
    std::string ply, asc, ascCrlf, stlText, glb;
    Data() {
        dir = fs::temp_directory_path() / ("kelvane_bench_more_" + std::to_string(getpid()));
        fs::create_directories(dir);
        cloud10M = MakeCloud(10'000'000);
        cloud5M = MakeCloud(5'000'000);
        cloud5M.normals.clear();
        cloud5M.colours.clear();
        grid = MakeGrid(5'000'000);
        ply = (dir / "cloud.ply").string();
        asc = (dir / "cloud.asc").string();
        glb = (dir / "grid.glb").string();
        WriteMeshFile(ply, cloud10M);
        WriteMeshFile(asc, cloud5M);
        WriteMeshFile(glb, grid);
        // The same points with CRLF line ends, and the grid's first facets as text STL.
        ascCrlf = (dir / "cloud_crlf.asc").string();
        std::ifstream lf(asc, std::ios::binary);
        std::ofstream crlf(ascCrlf, std::ios::binary);
        for (std::istreambuf_iterator<char> c(lf), end; c != end; ++c) {
            if (*c == '\n') crlf.put('\r');
            crlf.put(*c);
        }
        stlText = (dir / "grid_text.stl").string();
        std::ofstream stl(stlText, std::ios::binary);
        stl << "solid grid\n";
        char line[160];
        for (size_t f = 0; f < 250'000; ++f) {
            stl << "  facet normal 0 0 1\n    outer loop\n";
            for (int k = 0; k < 3; ++k) {
                const Vec3 v = grid.vertices[grid.faces[f][k]];
                std::snprintf(line, sizeof line, "      vertex %e %e %e\n", v.x, v.y, v.z);
                stl << line;
            }
            stl << "    endloop\n  endfacet\n";
        }
        stl << "endsolid grid\n";
    }
    ~Data() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Data& Shared() {
    static Data data;
    return data;
}

void SetBytes(benchmark::State& state, const std::string& path) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

void BM_PlyWriteBinary10M(benchmark::State& state) {
    Data& d = Shared();
    const std::string path = (d.dir / "write.ply").string();
    for (auto _ : state) benchmark::DoNotOptimize(WriteMeshFile(path, d.cloud10M));
    SetBytes(state, path);
}

// The encoder alone: to the null device, without the file system's flush to disk.
void BM_PlyWriteBinary10MToNull(benchmark::State& state) {
    Data& d = Shared();
    for (auto _ : state) {
        StreamHolder h;
        if (!h.Open("/dev/null", StreamHolder::kWrite)) state.SkipWithError("no null device");
        benchmark::DoNotOptimize(WritePLY(h, d.cloud10M));
    }
    SetBytes(state, d.ply);
}

void BM_PlyReadBinary10M(benchmark::State& state) {
    Data& d = Shared();
    for (auto _ : state) {
        LMXMesh mesh;
        if (!ReadMeshFile(d.ply, mesh) || mesh.vertices.size() != 10'000'000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    SetBytes(state, d.ply);
    kelvane::bench::ReportFirstRun(state, d.ply);
}

void BM_Open3DPlyRead10M(benchmark::State& state) {
    Data& d = Shared();
    for (auto _ : state) {
        open3d::geometry::PointCloud cloud;
        if (!open3d::io::ReadPointCloud(d.ply, cloud) || cloud.points_.size() != 10'000'000)
            state.SkipWithError("Open3D read failed");
        benchmark::DoNotOptimize(cloud.points_.data());
    }
    SetBytes(state, d.ply);
}

void BM_AsciiPointsWrite5M(benchmark::State& state) {
    Data& d = Shared();
    const std::string path = (d.dir / "write.asc").string();
    for (auto _ : state) benchmark::DoNotOptimize(WriteMeshFile(path, d.cloud5M));
    SetBytes(state, path);
}

void BM_AsciiPointsRead5M(benchmark::State& state) {
    Data& d = Shared();
    for (auto _ : state) {
        LMXMesh mesh;
        if (!ReadMeshFile(d.asc, mesh) || mesh.vertices.size() != 5'000'000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    SetBytes(state, d.asc);
    kelvane::bench::ReportFirstRun(state, d.asc);
}

void BM_AsciiPointsReadCrlf5M(benchmark::State& state) {
    Data& d = Shared();
    for (auto _ : state) {
        LMXMesh mesh;
        if (!ReadMeshFile(d.ascCrlf, mesh) || mesh.vertices.size() != 5'000'000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    SetBytes(state, d.ascCrlf);
}

void BM_StlReadText250k(benchmark::State& state) {
    Data& d = Shared();
    for (auto _ : state) {
        LMXMesh mesh;
        if (!ReadMeshFile(d.stlText, mesh) || mesh.faces.size() != 250'000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    SetBytes(state, d.stlText);
}

void BM_GlbWrite5MTriangles(benchmark::State& state) {
    Data& d = Shared();
    const std::string path = (d.dir / "write.glb").string();
    for (auto _ : state) benchmark::DoNotOptimize(WriteMeshFile(path, d.grid));
    SetBytes(state, path);
}

void BM_GlbRead5MTriangles(benchmark::State& state) {
    Data& d = Shared();
    for (auto _ : state) {
        LMXMesh mesh;
        if (!ReadMeshFile(d.glb, mesh) || mesh.faces.size() != d.grid.faces.size()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.faces.data());
    }
    SetBytes(state, d.glb);
    kelvane::bench::ReportFirstRun(state, d.glb);
}

// 800,000 lines of each text reader (16 MiB of points), ended by LF, CRLF or a carriage return
// alone: the three take about the same time.
struct LineEndData {
    fs::path dir;
    // [kind][line end]: kind 0 points (asc), 1 OBJ, 2 text STL; line end 0 LF, 1 CRLF, 2 CR.
    std::string files[3][3];
    static constexpr size_t kLines = 800'000;
    LineEndData() {
        dir = fs::temp_directory_path() / ("kelvane_bench_ends_" + std::to_string(getpid()));
        fs::create_directories(dir);
        const char* ends[3] = {"\n", "\r\n", "\r"};
        const char* extensions[3] = {"asc", "obj", "stl"};
        for (int e = 0; e < 3; ++e)
            for (int k = 0; k < 3; ++k) {
                files[k][e] = (dir / ("lines" + std::to_string(e) + "." + extensions[k])).string();
                std::ofstream out(files[k][e], std::ios::binary);
                char line[96];
                auto point = [&](size_t i) {
                    std::snprintf(line, sizeof line, "%.3f %.3f %.3f", double(i % 1000) * 0.125, double(i / 1000) * 0.25,
                                  double(i % 7) * 0.5);
                    return line;
                };
                if (k == 0)
                    for (size_t i = 0; i < kLines; ++i) out << point(i) << ends[e];
                if (k == 1) {
                    // Positions, then a triangle on each three of them: as many lines.
                    const size_t positions = kLines * 3 / 4 / 3 * 3;
                    for (size_t i = 0; i < positions; ++i) out << "v " << point(i) << ends[e];
                    for (size_t i = 0; i + 3 <= positions && i / 3 < kLines - positions; i += 3)
                        out << "f " << i + 1 << " " << i + 2 << " " << i + 3 << ends[e];
                }
                if (k == 2) {
                    out << "solid lines" << ends[e];
                    for (size_t f = 0; f < kLines / 7; ++f) {
                        out << "facet normal 0 0 1" << ends[e] << "outer loop" << ends[e];
                        for (size_t c = 0; c < 3; ++c) out << "vertex " << point(3 * f + c) << ends[e];
                        out << "endloop" << ends[e] << "endfacet" << ends[e];
                    }
                    out << "endsolid lines" << ends[e];
                }
            }
    }
    ~LineEndData() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

LineEndData& LineEnds() {
    static LineEndData data;
    return data;
}

// The line reader alone, over the point file.
void BM_LineReaderLineEnds(benchmark::State& state) {
    const std::string& path = LineEnds().files[0][state.range(0)];
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        LineReader reader(in);
        size_t lines = 0;
        for (std::string_view line; reader.Next(line);) ++lines;
        if (lines != LineEndData::kLines) state.SkipWithError("wrong line count");
    }
    SetBytes(state, path);
}

// The readers through the router: 0 points, 1 OBJ, 2 text STL.
void BM_TextReadersLineEnds(benchmark::State& state) {
    const std::string& path = LineEnds().files[state.range(0)][state.range(1)];
    for (auto _ : state) {
        LMXMesh mesh;
        if (!ReadMeshFile(path, mesh) || mesh.vertices.empty()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices.data());
    }
    SetBytes(state, path);
}

// A far scan of 6,000,000 points in LXS (doubles, 500 km out): all far (0), or its first point a
// junk point at the scanner's origin (1), which every other point then lies far from until the
// offset settles where most points lie. Counter: the peak memory the read adds (MiB).
//
// Measured on 8 cores of a shared machine (load 3 to 5), median of 3 to 8 runs:
//   every stray kept aside while the file is read (24 bytes a point): all far 169 ms, 69 MiB;
//   first point near 755 ms, 260 MiB (4.5 times the time);
//   a bit a point, strays held relative to the first stray's offset as they are read, and the
//   within-range conversion to float in one comparison: all far 137-176 ms, 69 MiB; first point
//   near 232-237 ms, 69 MiB (1.3 to 1.7 times, memory the same).
struct FarScans {
    fs::path dir;
    std::string files[2];
    FarScans() {
        dir = fs::temp_directory_path() / ("kelvane_bench_far_" + std::to_string(getpid()));
        fs::create_directories(dir);
        for (int nearFirst = 0; nearFirst < 2; ++nearFirst) {
            files[nearFirst] = (dir / (nearFirst ? "near_first.lxs" : "all_far.lxs")).string();
            constexpr int32_t kVersion = 9, kOne = 1, kCount = 6'000'000;
            char header[80] = {};
            std::memcpy(header, &kVersion, 4);
            std::memcpy(header + 12, &kOne, 4);
            std::memcpy(header + 16, &kOne, 4);
            std::memcpy(header + 48, &kCount, 4);
            std::ofstream out(files[nearFirst], std::ios::binary);
            out.write(header, sizeof header);
            std::vector<double> xyz(3 * size_t(kCount));
            for (size_t i = 0; i < size_t(kCount); ++i) {
                const double t = double(i) * 1e-4;
                xyz[3 * i] = 500000.0 + 100.0 * std::sin(t);
                xyz[3 * i + 1] = 300000.0 + 100.0 * std::cos(0.7 * t);
                xyz[3 * i + 2] = 120.0 + 0.001 * double(i % 10000);
            }
            if (nearFirst) xyz[0] = xyz[1] = xyz[2] = 0.0;
            out.write(reinterpret_cast<const char*>(xyz.data()), std::streamsize(xyz.size() * sizeof(double)));
        }
    }
    ~FarScans() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A line of /proc/self/status in KiB ("VmHWM:", "VmRSS:").
double StatusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key));
    return 0;
}

void BM_LxsReadFarScan6M(benchmark::State& state) {
    static FarScans scans;
    const std::string& path = scans.files[state.range(0)];
    double peak = 0;
    for (auto _ : state) {
        // The peak resident size restarts at the current one (Linux: clear_refs 5).
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = StatusKiB("VmRSS:");
        state.ResumeTiming();
        LMXMesh mesh;
        if (!ReadMeshFile(path, mesh) || mesh.vertices.size() != 6'000'000) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(mesh.vertices.data());
        state.PauseTiming();
        peak = std::max(peak, (StatusKiB("VmHWM:") - before) / 1024.0);
        state.ResumeTiming();
    }
    state.counters["MiB"] = peak;
    SetBytes(state, path);
}

}  // namespace

BENCHMARK(BM_LineReaderLineEnds)->ArgName("lf_crlf_cr")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextReadersLineEnds)
    ->ArgNames({"points_obj_stl", "lf_crlf_cr"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlyWriteBinary10M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlyWriteBinary10MToNull)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlyReadBinary10M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Open3DPlyRead10M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_AsciiPointsWrite5M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsciiPointsRead5M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsciiPointsReadCrlf5M)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StlReadText250k)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlbWrite5MTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GlbRead5MTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LxsReadFarScan6M)->ArgName("near_first")->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
