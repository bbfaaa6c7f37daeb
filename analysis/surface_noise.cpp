#include "analysis/surface_noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include <Eigen/Dense>

namespace LMX {

namespace {

// Samples measured, and the fewest points on a sample's surface that tell its spread: three for
// each of the quadric's six terms, so that what the fit leaves is the noise, not the fit's own
// freedom.
constexpr size_t kNoiseSamples = 200;
constexpr size_t kFewestNoisePoints = 18;
// The ball's radius: from this many spacings, widened (at most kNoiseWidenings times, while by
// more than kNoiseWidenStep) to this many spreads.
constexpr float kNoiseRadiusSpacings = 4.0f;
constexpr float kNoiseRadiusSpreads = 4.0f;
constexpr int kNoiseWidenings = 6;
constexpr float kNoiseWidenStep = 1.1f;
// Neighbours of a sample whose normal is turned farther than this from the sample's lie on another
// face (radians): 30 degrees, half of what two faces meeting square leave each side where a
// scanner's software blends a coarse scan's normals across their edge (at 60 degrees, such
// neighbours of both faces joined a sample near the edge: a hub 20 mm high scanned 4.4 mm apart
// read ten times its noise).
constexpr float kNoiseNormalAngle = 0.5235988f;
// The trimmed fit: steps that keep the closest half (each fit of them is no worse than the one
// before); then steps that keep the points within kReachSpreads of the spread read. The spreads
// are scaled back by the share of a normal spread's variance that the points kept hold.
constexpr int kHalfSteps = 4;
constexpr double kReachSpreads = 2.5;
constexpr int kReachSteps = 3;
// Reach steps from fewer than half the points, at most, and the change that ends them early.
constexpr int kReachStepsFromFew = 16;
constexpr double kReachSettled = 0.005;

// A sample's frame: its point and axes u, v, w (w along its normal, or z).
struct NoiseSample {
    Vec3 centre, u, v, w;
    bool gated = false;  // neighbours must face the way its normal does
};

// Neighbours in a sample's frame, in units of the ball's radius: (u, v) and the height h.
struct Local {
    double u, v, h;
};

// Up to kNoiseSamples finite points spread evenly over the set, with their frames.
std::vector<NoiseSample> PickSamples(const std::vector<Vec3>& points, const std::vector<Vec3>& normals) {
    const size_t n = points.size();
    const bool gated = normals.size() == n;
    std::vector<NoiseSample> samples;
    const size_t stride = std::max<size_t>(1, n / kNoiseSamples);
    for (size_t i = 0; i < n && samples.size() < kNoiseSamples; i += stride) {
        if (!IsFinite(points[i])) continue;
        NoiseSample s;
        s.centre = points[i];
        s.w = {0, 0, 1};
        if (gated && IsFinite(normals[i]) && Dot(normals[i], normals[i]) > 0) {
            s.w = Normalize(normals[i]);
            s.gated = true;
        }
        const Vec3 other = std::fabs(s.w.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
        s.u = Normalize(Cross(s.w, other));
        s.v = Cross(s.w, s.u);
        samples.push_back(s);
    }
    return samples;
}

// Each sample's neighbours within radius that face its way, in its frame. Cells of the radius
// hold the samples whose ball reaches them, so each point is tested against those only.
std::vector<std::vector<Local>> GatherNeighbours(const std::vector<Vec3>& points, const std::vector<Vec3>& normals,
                                                 const std::vector<NoiseSample>& samples, float radius) {
    auto cellOf = [radius](Vec3 p, int64_t k[3]) {
        for (int a = 0; a < 3; ++a) k[a] = static_cast<int64_t>(std::floor((&p.x)[a] / radius));
    };
    auto key = [](const int64_t k[3]) {
        return (static_cast<uint64_t>(k[0]) & 0x1FFFFF) | (static_cast<uint64_t>(k[1]) & 0x1FFFFF) << 21 |
               (static_cast<uint64_t>(k[2]) & 0x1FFFFF) << 42;
    };
    std::unordered_map<uint64_t, std::vector<uint32_t>> near;
    for (uint32_t s = 0; s < samples.size(); ++s) {
        int64_t k[3];
        cellOf(samples[s].centre, k);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dz = -1; dz <= 1; ++dz) {
                    const int64_t c[3] = {k[0] + dx, k[1] + dy, k[2] + dz};
                    near[key(c)].push_back(s);
                }
    }
    std::vector<std::vector<Local>> out(samples.size());
    const float r2 = radius * radius;
    const float cosine = std::cos(kNoiseNormalAngle);
    for (size_t i = 0; i < points.size(); ++i) {
        const Vec3 p = points[i];
        if (!IsFinite(p)) continue;
        int64_t k[3];
        cellOf(p, k);
        const auto found = near.find(key(k));
        if (found == near.end()) continue;
        for (uint32_t s : found->second) {
            const NoiseSample& sample = samples[s];
            const Vec3 d = p - sample.centre;
            if (Dot(d, d) > r2) continue;
            if (sample.gated && !(Dot(normals[i], sample.w) >= cosine * Length(normals[i]))) continue;
            out[s].push_back({Dot(d, sample.u) / radius, Dot(d, sample.v) / radius, Dot(d, sample.w) / radius});
        }
    }
    return out;
}

// The least-squares quadric h = f(u, v) over the basis (u^2, uv, v^2, u, v, 1) of the chosen
// points, and every point's residual from it. False when the fit is not determined.
constexpr int kTerms = 6;
bool FitQuadric(const std::vector<Local>& local, const std::vector<uint8_t>& chosen, std::vector<double>& residuals) {
    Eigen::Matrix<double, kTerms, kTerms> m = Eigen::Matrix<double, kTerms, kTerms>::Zero();
    Eigen::Matrix<double, kTerms, 1> g = Eigen::Matrix<double, kTerms, 1>::Zero();
    auto basis = [](const Local& p) {
        Eigen::Matrix<double, kTerms, 1> b;
        b << p.u * p.u, p.u * p.v, p.v * p.v, p.u, p.v, 1.0;
        return b;
    };
    for (size_t i = 0; i < local.size(); ++i) {
        if (!chosen[i]) continue;
        const Eigen::Matrix<double, kTerms, 1> b = basis(local[i]);
        m += b * b.transpose();
        g += b * local[i].h;
    }
    const Eigen::Matrix<double, kTerms, 1> x = m.ldlt().solve(g);
    if (!x.allFinite()) return false;
    residuals.resize(local.size());
    for (size_t i = 0; i < local.size(); ++i) residuals[i] = local[i].h - basis(local[i]).dot(x);
    return true;
}

// The share of a normal spread's variance that its central `fraction` of values holds, per value.
double CentralShare(double fraction) {
    if (!(fraction < 1)) return 1.0;
    // z with P(|x| < z) = fraction, by bisection.
    double lo = 0, hi = 10;
    for (int i = 0; i < 60; ++i) {
        const double z = (lo + hi) / 2;
        (std::erf(z / std::sqrt(2.0)) < fraction ? lo : hi) = z;
    }
    const double z = (lo + hi) / 2, density = std::exp(-z * z / 2) / std::sqrt(2 * M_PI);
    return 1 - 2 * z * density / fraction;
}

// The spread of one sample's neighbours about a surface (in units of the radius), from the
// `closest` of them closest to it, or a negative number where too few of them lie on one surface
// to tell. The first fit is of every neighbour, or where `ownHeight`, the sample's own tangent
// plane (its height 0).
double SpreadOfClosest(const std::vector<Local>& local, size_t closest, bool ownHeight) {
    const size_t n = local.size();
    if (n < kFewestNoisePoints) return -1;
    std::vector<uint8_t> chosen(n, 1);
    std::vector<double> residuals, squares(n);
    if (ownHeight) {
        residuals.resize(n);
        for (size_t i = 0; i < n; ++i) residuals[i] = local[i].h;
    } else if (!FitQuadric(local, chosen, residuals)) {
        return -1;
    }
    // The closest ones, refitted until they hold.
    const size_t half = std::clamp(closest, kFewestNoisePoints, n);
    double sum = 0;
    for (int step = 0; step < kHalfSteps; ++step) {
        for (size_t i = 0; i < n; ++i) squares[i] = residuals[i] * residuals[i];
        std::vector<double> sorted = squares;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(half - 1), sorted.end());
        const double cut = sorted[half - 1];
        size_t kept = 0;
        sum = 0;
        for (size_t i = 0; i < n; ++i) {
            chosen[i] = squares[i] <= cut && kept < half;
            if (chosen[i]) ++kept, sum += squares[i];
        }
        if (!FitQuadric(local, chosen, residuals)) return -1;
    }
    const double halfShare = CentralShare(static_cast<double>(half) / static_cast<double>(n));
    double spread = std::sqrt(sum / static_cast<double>(half - kTerms) / halfShare);
    // The points within reach of the spread, fitted again until the spread they tell holds.
    const double reachShare = CentralShare(std::erf(kReachSpreads / std::sqrt(2.0)));
    // From a few of the points, the spread may start well below the surface's: the steps go on
    // until it holds.
    const int steps = ownHeight ? kReachStepsFromFew : kReachSteps;
    for (int step = 0; step < steps; ++step) {
        const double before = spread;
        size_t kept = 0;
        for (size_t i = 0; i < n; ++i) {
            chosen[i] = std::fabs(residuals[i]) <= kReachSpreads * spread;
            kept += chosen[i];
        }
        if (kept < kFewestNoisePoints || !FitQuadric(local, chosen, residuals)) return -1;
        sum = 0;
        for (size_t i = 0; i < n; ++i)
            if (chosen[i]) sum += residuals[i] * residuals[i];
        spread = std::sqrt(sum / static_cast<double>(kept - kTerms) / reachShare);
        if (step >= kReachSteps && std::fabs(spread - before) <= kReachSettled * spread) break;
    }
    return spread;
}

// The spread of one sample's neighbours about its own surface (in units of the radius), or a
// negative number where too few of them lie on one surface to tell. Where half of them lie on one
// surface, the closest half tells its spread. On a coarse scan of a pocketed part, a ball a few
// spacings wide holds floors, tops and ledges facing the same way a few millimetres apart, none of
// them half of its points: their fit through all would read the heights between them as noise.
// So the fewest points that tell a spread are also taken from the sample's own tangent plane, and
// the points within reach of their spread grow that to its surface's; two surfaces give the
// smaller spread, one gives its own spread either way.
double SpreadOnOwnSurface(const std::vector<Local>& local) {
    const double half = SpreadOfClosest(local, (local.size() + 1) / 2, false);
    const double own = SpreadOfClosest(local, kFewestNoisePoints, true);
    if (own < 0) return half;
    return half < 0 ? own : std::min(half, own);
}

// The median spread of the samples' neighbourhoods within radius (0: none tells).
float SpreadWithin(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float radius) {
    if (points.empty() || !(radius > 0) || !std::isfinite(radius)) return 0.0f;
    const std::vector<NoiseSample> samples = PickSamples(points, normals);
    const std::vector<std::vector<Local>> neighbours = GatherNeighbours(points, normals, samples, radius);
    std::vector<double> spreads;
    for (const std::vector<Local>& local : neighbours) {
        const double spread = SpreadOnOwnSurface(local);
        if (spread >= 0) spreads.push_back(radius * spread);
    }
    if (spreads.empty()) return 0.0f;
    const auto middle = spreads.begin() + static_cast<std::ptrdiff_t>(spreads.size() / 2);
    std::nth_element(spreads.begin(), middle, spreads.end());
    return static_cast<float>(*middle);
}

}  // namespace

float MeasureSurfaceNoise(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float spacing,
                          float largestRadius) {
    if (!(spacing > 0) || !std::isfinite(spacing)) return 0.0f;
    // A ball a few spreads wide holds the noise across the surface; a narrower one cuts it off and
    // reads a smaller spread. From a few spacings, the ball widens until it holds the spread read.
    float radius = std::min(kNoiseRadiusSpacings * spacing, largestRadius);
    float spread = SpreadWithin(points, normals, radius);
    for (int i = 0; i < kNoiseWidenings; ++i) {
        const float wanted = std::min(kNoiseRadiusSpreads * spread, largestRadius);
        if (!(wanted > kNoiseWidenStep * radius)) break;
        radius = wanted;
        spread = SpreadWithin(points, normals, radius);
    }
    return spread;
}

}  // namespace LMX
