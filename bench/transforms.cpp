// Whole-array passes over 10 million vertices: these should run near memory bandwidth.
#include <benchmark/benchmark.h>

#include <random>

#include "framework/mesh.h"

namespace {

// Large enough that the arrays cannot stay in the processor's caches, so the passes below measure
// memory traffic.
constexpr size_t kVertices = 10'000'000;

// Built on the first call and then shared. The benchmarks change it in place, so a later one
// starts from the vertices an earlier one moved. Each fetches it before its timed loop, which
// keeps the building out of the measurement.
LMX::LMXMeshExt& Cloud() {
    static LMX::LMXMeshExt mesh = [] {
        LMX::LMXMeshExt m;
        m.vertices.resize(kVertices);
        m.normals.resize(kVertices);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> d(-100.f, 100.f);
        for (size_t i = 0; i < kVertices; ++i) {
            m.vertices[i] = {d(rng), d(rng), d(rng)};
            // Braced lists evaluate left to right, so the fixed seed gives x, y and z the same
            // draws in each run.
            m.normals[i] = LMX::Normalize({d(rng), d(rng), d(rng)});
        }
        return m;
    }();
    return mesh;
}

// Call it after the timed loop, when the iteration count is complete.
void SetBytes(benchmark::State& state, size_t bytesPerIteration) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytesPerIteration));
}

void BM_TransformPointsAndNormals_Rigid(benchmark::State& state) {
    auto& m = Cloud();
    LMX::Mat3 r;
    LMX::EulerToMat3(r, {0.01f, 0.02f, 0.03f}, false);
    const LMX::Mat4 t = LMX::Mat4FromRotationTranslation(r, {0.5f, 0.25f, -1});
    for (auto _ : state) {
        LMX::TransformPointsAndNormals(m.vertices, m.normals, t);
        // Makes the compiler treat the written arrays as observed, so the stores cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    SetBytes(state, kVertices * sizeof(LMX::Vec3) * 4);  // read and write both arrays
}
// Rates use wall-clock time, which stays meaningful if a pass spreads its work over threads.
BENCHMARK(BM_TransformPointsAndNormals_Rigid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TransformPointsAndNormals_General(benchmark::State& state) {
    auto& m = Cloud();
    LMX::Mat4 s;
    // Unequal scales make the matrix non-rigid. They stay near 1 because the passes accumulate:
    // 1000 of them stretch x by about 1.105.
    s.m[0] = 1.0001f;
    s.m[5] = 0.9999f;
    s.m[12] = 0.1f;
    for (auto _ : state) {
        LMX::TransformPointsAndNormals(m.vertices, m.normals, s);
        benchmark::ClobberMemory();
    }
    SetBytes(state, kVertices * sizeof(LMX::Vec3) * 6);  // normals read and written twice
}
BENCHMARK(BM_TransformPointsAndNormals_General)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TranslatePoints(benchmark::State& state) {
    auto& m = Cloud();
    for (auto _ : state) {
        LMX::TranslatePoints(m.vertices, {0.001f, 0, 0});
        benchmark::ClobberMemory();
    }
    SetBytes(state, kVertices * sizeof(LMX::Vec3) * 2);
}
BENCHMARK(BM_TranslatePoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpdateBoundingBox(benchmark::State& state) {
    auto& m = Cloud();
    for (auto _ : state) {
        m.UpdateBoundingBox();
        benchmark::DoNotOptimize(m.boxMax);
    }
    // Counted once, because the vertices are only read.
    SetBytes(state, kVertices * sizeof(LMX::Vec3));
}
BENCHMARK(BM_UpdateBoundingBox)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
