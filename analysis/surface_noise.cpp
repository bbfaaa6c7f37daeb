#include "analysis/surface_noise.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include <Eigen/Dense>

#include "framework/kdtree.h"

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
// The median share of a ball's points whose normals face within kNoiseNormalAngle of its sample's
// where the normals follow the surfaces: on a face most of them do (its edges blend a few), where
// normals that point anywhere leave about one in seven.
constexpr double kNormalsAgree = 0.5;
// The spread, in spacings, from which the normals are tested.
constexpr float kNormalsTestedFrom = 0.5f;
// The trimmed fit: steps that keep the closest half (each fit of them is no worse than the one
// before); then steps that keep the points within kReachSpreads of the spread read. The spreads
// are scaled back by the share of a normal spread's variance that the points kept hold.
constexpr int kHalfSteps = 4;
constexpr double kReachSpreads = 2.5;
constexpr int kReachSteps = 3;
// A sample's own level: the plane through it and two of its kLevelNeighbours nearest neighbours
// (their directions from it at least kLevelLeastSine apart) whose kLevelOrder-th closest of its
// kLevelScored nearest lies closest; its points end where their distances from it jump by a
// factor of kLevelGap at least (a normal spread's points, past the first few, lie far closer
// together), fitted again at most kLevelSteps times. The fewest points that tell a plane's
// spread: two for each of its terms.
constexpr size_t kLevelNeighbours = 10;
// A level's spread under this share of the closest half's is no level's: a plane through one of a
// scanner's rows (see SpreadOnOwnLevel).
constexpr double kLevelLeastShare = 1e-3;
constexpr size_t kLevelScored = 24;
constexpr size_t kLevelOrder = 3;
constexpr double kLevelLeastSine = 0.25;
constexpr int kLevelSteps = 5;
constexpr double kLevelGap = 4.0;
constexpr size_t kPlaneTerms = 3;
constexpr size_t kFewestLevelPoints = 2 * kPlaneTerms;
// The samples of one normal spread read spreads within this factor of each other, nearly all of
// them (of kFewestNoisePoints points, all but one in twenty-five lie within 0.7 and 1.4 times
// their median: the root of a chi-square, by Wilson and Hilferty; samples of more points read
// closer to it).
constexpr double kClusterWidth = 2.0;

// A sample's frame: its point and axes u, v, w (w along its normal, or z).
struct NoiseSample {
    Vec3 centre, u, v, w;
    bool gated = false;  // neighbours must face the way its normal does
};

// Neighbours in a sample's frame, in units of the ball's radius: (u, v) and the height h.
struct Local {
    double u, v, h;
};

// Up to kNoiseSamples finite points spread evenly over the set, with their frames. Where at least
// a quarter of the points have a normal, only those are sampled: a point without one (a file's
// zero normal) cannot tell its face's neighbours from those across an edge, and a coarse scan's
// ball reaches across edges, reading the heights between faces as noise.
std::vector<NoiseSample> PickSamples(const std::vector<Vec3>& points, const std::vector<Vec3>& normals) {
    const size_t n = points.size();
    size_t ways = 0;
    if (normals.size() == n)
        for (size_t i = 0; i < n; ++i) ways += IsFinite(points[i]) && UsableNormal(normals[i]);
    const bool gated = normals.size() == n && 4 * ways >= n;
    std::vector<NoiseSample> samples;
    const size_t stride = std::max<size_t>(1, (gated ? ways : n) / kNoiseSamples);
    for (size_t i = 0, seen = 0; i < n && samples.size() < kNoiseSamples; ++i) {
        if (!IsFinite(points[i]) || (gated && !UsableNormal(normals[i]))) continue;
        if (seen++ % stride != 0) continue;
        NoiseSample s;
        s.centre = points[i];
        s.w = {0, 0, 1};
        if (gated) {
            s.w = Normalize(normals[i]);
            s.gated = true;
        }
        s.u = Perpendicular(s.w);
        s.v = Cross(s.w, s.u);
        samples.push_back(s);
    }
    return samples;
}

// Calls visit(sample, point) for each point within radius of a sample. Cells of the radius hold
// the samples whose ball reaches them, so each point is tested against those only.
template <class Visit>
void ForEachNeighbour(const std::vector<Vec3>& points, const std::vector<NoiseSample>& samples, float radius, Visit visit) {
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
    const float r2 = radius * radius;
    for (size_t i = 0; i < points.size(); ++i) {
        const Vec3 p = points[i];
        if (!IsFinite(p)) continue;
        int64_t k[3];
        cellOf(p, k);
        const auto found = near.find(key(k));
        if (found == near.end()) continue;
        for (uint32_t s : found->second) {
            const Vec3 d = p - samples[s].centre;
            if (Dot(d, d) <= r2) visit(s, i, d);
        }
    }
}

// Each sample's neighbours within radius that face its way, in its frame. A sample without a
// normal takes its frame from its neighbours: w along their least spread (the ball's plane, which
// a ball a few noises wide holds whichever way the surface faces).
std::vector<std::vector<Local>> GatherNeighbours(const std::vector<Vec3>& points, const std::vector<Vec3>& normals,
                                                 std::vector<NoiseSample>& samples, float radius) {
    std::vector<std::vector<Vec3>> offsets(samples.size());
    const float cosine = std::cos(kNoiseNormalAngle);
    ForEachNeighbour(points, samples, radius, [&](uint32_t s, size_t i, Vec3 d) {
        const NoiseSample& sample = samples[s];
        // (A neighbour without a normal may lie across an edge: it is left out.)
        if (sample.gated && !(UsableNormal(normals[i]) && Dot(normals[i], sample.w) >= cosine * Length(normals[i]))) return;
        offsets[s].push_back(d);
    });
    std::vector<std::vector<Local>> out(samples.size());
    for (size_t s = 0; s < samples.size(); ++s) {
        NoiseSample& sample = samples[s];
        if (!sample.gated && offsets[s].size() >= kPlaneTerms) {
            Eigen::Vector3d centre = Eigen::Vector3d::Zero();
            for (const Vec3& d : offsets[s]) centre += Eigen::Vector3d(d.x, d.y, d.z);
            centre /= static_cast<double>(offsets[s].size());
            Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
            for (const Vec3& d : offsets[s]) {
                const Eigen::Vector3d e = Eigen::Vector3d(d.x, d.y, d.z) - centre;
                scatter += e * e.transpose();
            }
            const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
            const Eigen::Vector3d w = solver.eigenvectors().col(0);
            if (w.allFinite() && w.norm() > 0) {
                sample.w = Normalize(Vec3{static_cast<float>(w.x()), static_cast<float>(w.y()), static_cast<float>(w.z())});
                sample.u = Perpendicular(sample.w);
                sample.v = Cross(sample.w, sample.u);
            }
        }
        out[s].reserve(offsets[s].size());
        for (const Vec3& d : offsets[s])
            out[s].push_back({Dot(d, sample.u) / radius, Dot(d, sample.v) / radius, Dot(d, sample.w) / radius});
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

// The spread of one sample's neighbours about a quadric (in units of the radius), from the half of
// them closest to it, or a negative number where too few of them lie on one surface to tell.
double SpreadOfClosestHalf(const std::vector<Local>& local) {
    const size_t n = local.size();
    if (n < kFewestNoisePoints) return -1;
    std::vector<uint8_t> chosen(n, 1);
    std::vector<double> residuals, squares(n);
    if (!FitQuadric(local, chosen, residuals)) return -1;
    // The closest half, refitted until it holds.
    const size_t half = std::max(kFewestNoisePoints, (n + 1) / 2);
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
    for (int step = 0; step < kReachSteps; ++step) {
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
    }
    return spread;
}

// The plane through the chosen points that lies closest to them (its normal the direction of their
// least spread), and every point's distance from it. False when fewer than three are chosen.
bool FitPlane(const std::vector<Local>& local, const std::vector<uint8_t>& chosen, std::vector<double>& residuals) {
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    size_t count = 0;
    for (size_t i = 0; i < local.size(); ++i)
        if (chosen[i]) centre += Eigen::Vector3d(local[i].u, local[i].v, local[i].h), ++count;
    if (count < 3) return false;
    centre /= static_cast<double>(count);
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (size_t i = 0; i < local.size(); ++i) {
        if (!chosen[i]) continue;
        const Eigen::Vector3d d = Eigen::Vector3d(local[i].u, local[i].v, local[i].h) - centre;
        scatter += d * d.transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(scatter);
    const Eigen::Vector3d normal = solver.eigenvectors().col(0);
    if (!normal.allFinite()) return false;
    residuals.resize(local.size());
    for (size_t i = 0; i < local.size(); ++i)
        residuals[i] = (Eigen::Vector3d(local[i].u, local[i].v, local[i].h) - centre).dot(normal);
    return true;
}

// The spread of one sample's neighbours about the plane of its own level (in units of the radius),
// or a negative number where too few of them lie on it to tell. On a coarse scan of a pocketed
// part, a ball a few spacings wide holds floors, tops and ledges facing the same way a few
// millimetres apart, each with a few of its points: a surface fitted through all reads the heights
// between them as noise, and the sample's normal, tilted by a degree, puts a neighbour a spacing
// away off its level by more than the noise. Its own level is the plane through the sample and two
// of its nearest neighbours that the next kLevelOrder closest points lie closest to (the smallest
// such distance, whatever the normal); its points are those before the widest jump in their
// distances from it, which other levels a few millimetres off leave. Where no such jump parts
// them, the level is not told apart (a curved surface, or one level alone: the closest half tells
// its spread). A scanner's noise along the line of sight keeps each row of its points in one plane
// (rays in a grid, noised along them or along the surface's normal: the plane of a row and the
// line of sight), which holds the row exactly and leaves the rows beside it a step off: such a
// plane, standing across the surface, reads no noise at all (rows of rays 0.1 mm apart, 0.1 mm
// noisy along the normal, read a millionth of it), and is no level (kLevelLeastShare).
double SpreadOnOwnLevel(const std::vector<Local>& local) {
    const size_t n = local.size();
    if (n < kFewestLevelPoints) return -1;
    // The nearest neighbours (the sample itself, at the centre, left out).
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    auto distance2 = [&](size_t i) { return local[i].u * local[i].u + local[i].v * local[i].v + local[i].h * local[i].h; };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return distance2(a) < distance2(b); });
    const size_t first = distance2(order[0]) == 0 ? 1 : 0;
    const size_t nearest = std::min(n, first + kLevelNeighbours);
    const size_t scored = std::min(n, first + kLevelScored);
    std::vector<double> distances;
    double best = INFINITY;
    Eigen::Vector3d bestNormal = Eigen::Vector3d::Zero();
    for (size_t a = first; a < nearest; ++a)
        for (size_t b = a + 1; b < nearest; ++b) {
            const Eigen::Vector3d pa(local[order[a]].u, local[order[a]].v, local[order[a]].h);
            const Eigen::Vector3d pb(local[order[b]].u, local[order[b]].v, local[order[b]].h);
            const Eigen::Vector3d normal = pa.cross(pb);
            // Three points nearly in a line tell no plane.
            if (!(normal.norm() >= kLevelLeastSine * pa.norm() * pb.norm())) continue;
            const Eigen::Vector3d unit = normal.normalized();
            distances.clear();
            for (size_t k = first; k < scored; ++k) {
                if (k == a || k == b) continue;
                distances.push_back(std::fabs(unit.dot(Eigen::Vector3d(local[order[k]].u, local[order[k]].v, local[order[k]].h))));
            }
            if (distances.size() < kLevelOrder) continue;
            std::nth_element(distances.begin(), distances.begin() + (kLevelOrder - 1), distances.end());
            if (distances[kLevelOrder - 1] < best) best = distances[kLevelOrder - 1], bestNormal = unit;
        }
    if (!std::isfinite(best)) return -1;
    // The level's points: those before the widest gap (by ratio) in their distances from the plane,
    // past the fewest that tell a spread, the plane fitted to them again until they hold.
    std::vector<uint8_t> chosen(n, 0);
    std::vector<double> residuals(n), sorted(n);
    for (size_t i = 0; i < n; ++i) residuals[i] = bestNormal.dot(Eigen::Vector3d(local[i].u, local[i].v, local[i].h));
    size_t kept = 0;
    for (int step = 0; step < kLevelSteps; ++step) {
        for (size_t i = 0; i < n; ++i) sorted[i] = std::fabs(residuals[i]);
        std::sort(sorted.begin(), sorted.end());
        double cut = -1, widest = kLevelGap;
        for (size_t i = kFewestLevelPoints - 1; i + 1 < n; ++i)
            if (sorted[i + 1] > widest * sorted[i]) widest = sorted[i + 1] / sorted[i], cut = sorted[i];
        if (cut < 0) return -1;
        size_t count = 0;
        bool same = true;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t in = std::fabs(residuals[i]) <= cut;
            same = same && in == chosen[i];
            chosen[i] = in, count += in;
        }
        if (same) break;
        kept = count;
        if (!FitPlane(local, chosen, residuals)) return -1;
    }
    if (kept < kFewestLevelPoints) return -1;
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        if (chosen[i]) sum += residuals[i] * residuals[i];
    // Scaled so that its median over samples is the noise: the median of a chi-square of
    // `freedom` degrees over those degrees (Wilson and Hilferty).
    const double freedom = static_cast<double>(kept - kPlaneTerms);
    const double median = std::pow(1 - 2 / (9 * freedom), 3);
    return std::sqrt(sum / freedom / median);
}

// The spread of one sample's neighbours about its own surface (in units of the radius), or a
// negative number where too few of them lie on one surface to tell: the smaller of the closest
// half's about a quadric (a curved surface) and its own level's about a plane (a level among
// others facing the same way); one surface gives its own spread either way.
double SpreadOnOwnSurface(const std::vector<Local>& local, double spacing) {
    const double half = SpreadOfClosestHalf(local);
    // Levels a spacing apart are told from the noise only where it is narrower than that: where the
    // points spread about their surface farther than they lie apart (a dense noisy scan), no jump
    // between heights parts a level from the next.
    if (half >= spacing) return half;
    const double own = SpreadOnOwnLevel(local);
    if (own < 0) return half;
    if (half < 0) return own;
    return own < kLevelLeastShare * half ? half : std::min(half, own);
}

// The spread of the samples' neighbourhoods within radius (0: none tells): their median, unless a
// share of them read across levels they could not part (on a coarse scan of a pocketed part, a
// post's top holds one point among floors and ribs facing its way), which scatter far from the
// rest: the median then lies outside the most samples whose spreads agree (within kClusterWidth),
// and their median tells the spread. Only where that lies well within the spacing
// (kNormalsTestedFrom), as levels are told apart there: on a dense scan noisier than its spacing no
// level stands apart.
float SpreadWithin(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float spacing, float radius) {
    if (points.empty() || !(radius > 0) || !std::isfinite(radius)) return 0.0f;
    std::vector<NoiseSample> samples = PickSamples(points, normals);
    const std::vector<std::vector<Local>> neighbours = GatherNeighbours(points, normals, samples, radius);
    std::vector<double> spreads;
    for (size_t s = 0; s < samples.size(); ++s) {
        const double spread = SpreadOnOwnSurface(neighbours[s], spacing / radius);
        if (spread >= 0) spreads.push_back(radius * spread);
    }
    if (spreads.empty()) return 0.0f;
    std::sort(spreads.begin(), spreads.end());
    const size_t middle = spreads.size() / 2;
    // The most samples whose spreads lie within a factor kClusterWidth of each other (a spread of
    // zero, a noiseless plane's, agrees with no factor of anything: it starts no cluster).
    size_t first = 0, last = 0;  // the cluster: [first, last)
    for (size_t i = 0, j = 0; i < spreads.size(); ++i) {
        if (!(spreads[i] > 0)) continue;
        j = std::max(j, i);
        while (j < spreads.size() && spreads[j] <= kClusterWidth * spreads[i]) ++j;
        if (j - i > last - first) first = i, last = j;
    }
    const double clustered = spreads[(first + last) / 2];
    const bool mixed = last > first && (middle < first || middle >= last) && clustered < kNormalsTestedFrom * spacing;
    return static_cast<float>(mixed ? clustered : spreads[middle]);
}

// The spread read over balls from a few spacings, widened until they hold it (and the radius they
// ended at): a ball a few spreads wide holds the noise across the surface; a narrower one cuts it
// off, and the surface fitted through it follows the noise, reading a smaller spread.
float WidenedSpread(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float spacing,
                    float largestRadius, float& radius) {
    radius = std::min(kNoiseRadiusSpacings * spacing, largestRadius);
    float spread = SpreadWithin(points, normals, spacing, radius);
    for (int i = 0; i < kNoiseWidenings; ++i) {
        const float wanted = std::min(kNoiseRadiusSpreads * spread, largestRadius);
        if (!(wanted > kNoiseWidenStep * radius)) break;
        radius = wanted;
        spread = SpreadWithin(points, normals, spacing, radius);
    }
    return spread;
}

// Whether the points' normals are their surfaces' (unit or not, one per point): within balls of
// radius about the samples, the median share of the points whose normals lie within
// kNoiseNormalAngle of the sample's is kNormalsAgree at least. Normals estimated over fewer
// neighbours than the noise spans point anywhere: a ball a few noises wide holds as many facing
// one way as another.
bool NormalsFollowSurfaces(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float radius) {
    if (normals.size() != points.size() || !(radius > 0) || !std::isfinite(radius)) return false;
    const std::vector<NoiseSample> samples = PickSamples(points, normals);
    std::vector<uint32_t> all(samples.size(), 0), agree(samples.size(), 0);
    const float cosine = std::cos(kNoiseNormalAngle);
    ForEachNeighbour(points, samples, radius, [&](uint32_t s, size_t i, Vec3) {
        if (!samples[s].gated) return;
        ++all[s];
        agree[s] += Dot(normals[i], samples[s].w) >= cosine * Length(normals[i]);
    });
    std::vector<double> shares;
    for (size_t s = 0; s < samples.size(); ++s)
        if (all[s] > 1) shares.push_back(static_cast<double>(agree[s]) / static_cast<double>(all[s]));
    if (shares.empty()) return false;
    const auto middle = shares.begin() + static_cast<std::ptrdiff_t>(shares.size() / 2);
    std::nth_element(shares.begin(), middle, shares.end());
    return *middle >= kNormalsAgree;
}

}  // namespace

SurfaceNoise ReadSurfaceNoise(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float spacing,
                              float largestRadius) {
    SurfaceNoise read;
    if (!(spacing > 0) || !std::isfinite(spacing)) return read;
    // Read as the normals tell first: neighbours facing another way lie on another face (across an
    // edge), and are left out. Normals estimated from a few neighbours follow the surface where the
    // noise is well within the spacing (a coarse scan, its normals blended across its edges: its
    // own reading). Where the spread read reaches half the spacing, they may not: normals estimated
    // over fewer neighbours than the noise spans point anywhere, and leaving out neighbours by them
    // keeps those nearest the sample's own height (its normal is theirs, estimated over nearly the
    // same points): a dense scan 0.2 mm noisy, 0.05 mm apart, its normals from 30 neighbours, read
    // half its noise. There the scan is read without them, and the balls that reading ends at, a
    // few noises wide, tell whether the normals follow the surfaces; where they do not, that
    // reading is the noise, and the normals tell no surface.
    float radius = 0.0f;
    read.noise = WidenedSpread(points, normals, spacing, largestRadius, radius);
    read.normalsFollowSurfaces = normals.size() == points.size();
    if (!read.normalsFollowSurfaces || !(read.noise >= kNormalsTestedFrom * spacing)) return read;
    const float loose = WidenedSpread(points, {}, spacing, largestRadius, radius);
    read.normalsFollowSurfaces = NormalsFollowSurfaces(points, normals, radius);
    if (!read.normalsFollowSurfaces) read.noise = loose;
    return read;
}

float MeasureSurfaceNoise(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float spacing,
                          float largestRadius) {
    return ReadSurfaceNoise(points, normals, spacing, largestRadius).noise;
}

bool NoiseBallsSpanThePoints(float spacing, float diagonal) {
    return spacing > 0 && diagonal > 0 && 2 * kNoiseRadiusSpacings * spacing >= diagonal;
}

float MeasurePairNoise(const std::vector<Vec3>& points, const std::vector<Vec3>& normals) {
    // Neighbours searched, the largest turn between two normals of one face (radians), the fewest
    // pairs that tell, and the median of |x| for a unit normal spread.
    constexpr size_t kPairNeighbours = 16;
    constexpr float kPairAngle = 0.0872665f;
    constexpr size_t kFewestPairs = 6;
    constexpr double kHalfNormal = 0.6744897501960817;
    const size_t n = points.size();
    if (normals.size() != n || n < 2) return 0.0f;
    std::vector<Vec3> finite, unit;
    for (size_t i = 0; i < n; ++i) {
        const float length = Length(normals[i]);
        if (!IsFinite(points[i]) || !(length > 0) || !std::isfinite(length)) continue;
        finite.push_back(points[i]);
        unit.push_back(normals[i] * (1.0f / length));
    }
    if (finite.size() < 2) return 0.0f;
    const PointKdTree tree(finite);
    const float cosine = std::cos(kPairAngle);
    std::vector<double> distances;
    uint32_t index[kPairNeighbours];
    float d2[kPairNeighbours];
    for (size_t i = 0; i < finite.size(); ++i) {
        const size_t found = tree.Knn(finite[i], kPairNeighbours, index, d2);
        for (size_t k = 0; k < found; ++k) {
            const uint32_t j = index[k];
            if (j == i || !(Dot(unit[i], unit[j]) >= cosine)) continue;
            distances.push_back(std::fabs(Dot(finite[i] - finite[j], unit[j])));
            break;
        }
    }
    // Pairs on one face lie closer together than those across levels by far: the pairs before the
    // widest jump in their distances (a factor kLevelGap at least, past the fewest that tell and
    // past half of them: most points of a set probed a few times a face have a neighbour on their
    // face, and a few points on a surface of their own, such as a table's, tell nothing of the
    // rest) are those on one face. Without such a jump, they cannot be told from pairs across
    // levels (every pair on one face, as in a dense scan, or few), and the pairs tell nothing.
    if (distances.size() < kFewestPairs) return 0.0f;
    std::sort(distances.begin(), distances.end());
    size_t count = 0;
    double widest = kLevelGap;
    for (size_t i = std::max(kFewestPairs, (distances.size() + 1) / 2) - 1; i + 1 < distances.size(); ++i)
        if (distances[i + 1] > widest * distances[i]) widest = distances[i + 1] / distances[i], count = i + 1;
    if (count == 0) return 0.0f;
    return static_cast<float>(distances[count / 2] / (kHalfNormal * std::sqrt(2.0)));
}

float MeasureFaceNoise(const std::vector<Vec3>& points, const std::vector<Vec3>& normals) {
    constexpr float kFaceAngle = 0.0872665f;  // 5 degrees, as between a pair's normals
    const size_t n = points.size();
    if (normals.size() != n || n < kPlaneTerms + 1) return 0.0f;
    std::vector<size_t> usable;
    std::vector<Vec3> unit(n);
    for (size_t i = 0; i < n; ++i) {
        const float length = Length(normals[i]);
        if (!IsFinite(points[i]) || !(length > 0) || !std::isfinite(length)) continue;
        unit[i] = normals[i] * (1.0f / length);
        usable.push_back(i);
    }
    const float cosine = std::cos(kFaceAngle);
    std::vector<uint8_t> grouped(n, 0);
    double squares = 0, freedom = 0;
    // Heights along the group's normal, then its levels (sorted runs between wide jumps).
    std::vector<std::pair<double, size_t>> heights;
    std::vector<double> gaps, sorted;
    std::vector<Local> level;
    std::vector<double> residuals;
    for (size_t seed : usable) {
        if (grouped[seed]) continue;
        heights.clear();
        for (size_t j : usable)
            if (!grouped[j] && Dot(unit[seed], unit[j]) >= cosine) {
                grouped[j] = 1;
                heights.push_back({Dot(points[j], unit[seed]), j});
            }
        if (heights.size() < kPlaneTerms + 1) continue;
        std::sort(heights.begin(), heights.end());
        // The jumps between levels are the widest of the gaps between consecutive heights, wider
        // by far (kLevelGap at least) than those within a level; a level holds more than one point
        // in most, so they are fewer than two thirds of the gaps. Without such a jump the group
        // cannot be told from one of a point a level, and tells nothing.
        gaps.clear();
        for (size_t k = 1; k < heights.size(); ++k) gaps.push_back(heights[k].first - heights[k - 1].first);
        sorted = gaps;
        std::sort(sorted.begin(), sorted.end());
        double widest = kLevelGap, jump = -1;
        for (size_t k = std::max<size_t>(1, sorted.size() / 3); k < sorted.size(); ++k)
            if (sorted[k - 1] > 0 && sorted[k] > widest * sorted[k - 1]) widest = sorted[k] / sorted[k - 1], jump = sorted[k];
        if (jump < 0) continue;
        std::vector<std::pair<size_t, size_t>> levels;
        size_t from = 0;
        for (size_t k = 0; k < gaps.size(); ++k)
            if (gaps[k] >= jump) levels.push_back({from, k + 1}), from = k + 1;
        levels.push_back({from, heights.size()});
        for (const auto& [from, to] : levels) {
            if (to - from < kPlaneTerms + 1) continue;
            level.clear();
            const Vec3 origin = points[heights[from].second];
            for (size_t k = from; k < to; ++k) {
                const Vec3 d = points[heights[k].second] - origin;
                level.push_back({d.x, d.y, d.z});
            }
            const std::vector<uint8_t> all(level.size(), 1);
            if (!FitPlane(level, all, residuals)) continue;
            for (double r : residuals) squares += r * r;
            freedom += static_cast<double>(level.size() - kPlaneTerms);
        }
    }
    if (freedom < kFewestNoisePoints) return 0.0f;
    return static_cast<float>(std::sqrt(squares / freedom));
}

}  // namespace LMX
