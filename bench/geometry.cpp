// Fitting planes and spheres to a million points, and the geometry distance table over 100,000
// pairs of primitives.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "analysis/fitting.h"
#include "analysis/geometry_entity.h"

using namespace LMX;

namespace {

// Times plane fitting, sphere fitting and entity distances on synthetic data. Each benchmark
// builds its input before the timing loop, so generating the data is not measured, and the fixed
// generator seeds repeat the same input from run to run. Results go through DoNotOptimize, which
// keeps the compiler from dropping the calls. The registered Arg is the input size, and the rate
// is reported per point or per pair.
std::vector<Vec3> PlanePoints(size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-10, 10);
    std::normal_distribution<float> noise(0, 0.01f);
    std::vector<Vec3> points(n);
    for (Vec3& p : points) p = {u(rng), u(rng), 0};
    // A second pass, since z depends on the x and y drawn above: x = 5, y = -5 gives 1.5 + 1 + 5 =
    // 7.5 before noise.
    for (Vec3& p : points) p.z = 0.3f * p.x - 0.2f * p.y + 5 + noise(rng);
    return points;
}

std::vector<Vec3> SpherePoints(size_t n) {
    std::mt19937 rng(2);
    std::normal_distribution<float> g;
    std::vector<Vec3> points(n);
    // Normalising three Gaussian draws gives directions spread evenly over the sphere; the radius
    // is 4 with a standard deviation of 0.01.
    for (Vec3& p : points) p = Vec3{1, 2, 3} + Normalize({g(rng), g(rng), g(rng)}) * (4 + g(rng) * 0.01f);
    return points;
}

void BM_FitPlane(benchmark::State& state) {
    const std::vector<Vec3> points = PlanePoints(size_t(state.range(0)));
    for (auto _ : state) {
        Vec3 origin, normal;
        benchmark::DoNotOptimize(FitPlane(origin, normal, points));
        benchmark::DoNotOptimize(normal);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FitPlane)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_FitSphere(benchmark::State& state) {
    const std::vector<Vec3> points = SpherePoints(size_t(state.range(0)));
    for (auto _ : state) {
        GeometrySphere sphere;
        benchmark::DoNotOptimize(FitSphere(sphere, points, 0));
        benchmark::DoNotOptimize(sphere);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FitSphere)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Entities of every kind with random parameters (no display entities: distances read fields only).
std::vector<std::unique_ptr<LMXGeometryEntity>> RandomEntities(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<float> u(-5, 5), r(0.1f, 2);
    // Both bounds are inclusive, so the two end kinds are drawn as well.
    std::uniform_int_distribution<int32_t> kind(eGeometryPoint, eGeometryMultiline);
    std::vector<std::unique_ptr<LMXGeometryEntity>> out;
    for (size_t i = 0; i < n; ++i) {
        std::unique_ptr<LMXGeometryEntity> e(CreateGeometryEntity(kind(rng)));
        e->center = {u(rng), u(rng), u(rng)};
        e->normal = Normalize({u(rng), u(rng), u(rng)});
        e->radius = r(rng);
        const Vec3 a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)};
        // Separate tests, not an else chain: an entity gets the fields of each class it matches.
        if (auto* l = dynamic_cast<LMXLineGeometryEntity*>(e.get())) l->lineStart = a, l->lineEnd = b;
        if (auto* c = dynamic_cast<LMXCylinderGeometryEntity*>(e.get())) c->lineStart = a, c->lineEnd = b;
        if (auto* m = dynamic_cast<LMXMultilineGeometryEntity*>(e.get())) m->points = {a, b, e->center};
        out.push_back(std::move(e));
    }
    return out;
}

void BM_DistanceTable(benchmark::State& state) {
    std::mt19937 rng(3);
    const size_t pairs = size_t(state.range(0));
    // One generator feeds both sets in turn, so they differ from each other.
    const auto from = RandomEntities(pairs, rng), to = RandomEntities(pairs, rng);
    for (auto _ : state) {
        double sum = 0;
        // Pairs entry i with entry i, so the work grows linearly with the number of pairs.
        for (size_t i = 0; i < pairs; ++i) sum += from[i]->DistanceTo(*to[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DistanceTable)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
