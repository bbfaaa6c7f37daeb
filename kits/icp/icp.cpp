#include "kits/icp/icp.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Dense>

namespace icpkit {

namespace {

using Mat4d = Eigen::Matrix4d;
using Vec3d = Eigen::Vector3d;

// Normals of a pair may differ by at most 60 degrees.
constexpr double kNormalDotMin = 0.5;
// Pairs farther apart than this many median pair distances are dropped; the median is taken among
// the pairs whose normals point the same way (kBinsPerSide x kBinsPerSide bins on each face of a
// cube of directions, none wider than 45 degrees), so that the few pairs of a small face that alone
// holds the pose along one direction (the end face of a long shaft) are not dropped as outliers
// among the many of the faces beside it.
constexpr double kMedianMultiple = 3.0;
constexpr int kBinsPerSide = 3;
constexpr int kNormalBins = 6 * kBinsPerSide * kBinsPerSide;
// Samples per side: kStartSamples until the pose settles or kCoarseIterations have run; then every
// point up to kMaxSamples for at most kFinalIterations. Steps are measured in radians and in
// lengths relative to the pairs' spread. A pose has settled when its step falls below kCoarseStep
// (kFinalStep while polishing), or, while the samples change from one iteration to the next, below
// the jitter that the change of samples alone causes: the pose of n pairs whose point-to-plane
// distances scatter by r is known to about r / (spread x sqrt(n)), and two independent samplings
// differ by kJitterMultiple of that. Steps below it only wander with the samples; the final
// iterations on every point then polish the pose.
constexpr size_t kStartSamples = 2048;
constexpr double kCoarseStep = 1e-4;
constexpr double kFinalStep = 1e-5;
constexpr double kJitterMultiple = 6.0;
constexpr int kCoarseIterations = 40;
constexpr int kFinalIterations = 6;
// Weights of the polishing iterations: w = 1 / (1 + (dn / scale)^2), the scale being this many
// robust deviations (1.4826 median |dn|) of the kept pairs. Pairs far off the common surface, such
// as points averaged across an edge, then pull little on the final pose.
constexpr double kRobustScale = 2.0;
// Pairs per block of the sums (fixed, so that the totals do not depend on the threads).
constexpr size_t kBlock = 4096;
// Eigenvalues below this fraction of the largest leave their direction of motion unchanged
// (a plane cannot fix a slide along itself).
constexpr double kEigenFloor = 1e-6;
// The golden ratio's fraction: offsets of successive even samplings.
constexpr double kGolden = 0.6180339887498949;

struct Pair {
    float p[3];  // moving point, in the fixed set's frame
    float q[3];  // fixed point
    float n[3];  // sum of the two normals
    float d2;    // squared distance; NaN when the pair is not used
    float dn;    // distance along the unit normal sum
    float w;     // weight in the solve
};

Vec3d Load(const float* a) { return {a[0], a[1], a[2]}; }
void Store(const Vec3d& v, float* out) {
    out[0] = static_cast<float>(v.x());
    out[1] = static_cast<float>(v.y());
    out[2] = static_cast<float>(v.z());
}

bool Finite(const double m[16]) {
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i])) return false;
    return true;
}

bool Check(const PointSet& s, const char* which, std::string& error) {
    if (s.count < kMinPoints) {
        error = std::string("the ") + which + " set has fewer than 3 points";
        return false;
    }
    if (!s.points || !s.normals || !s.search) {
        error = std::string("the ") + which + " set lacks its points, normals or search";
        return false;
    }
    return true;
}

// The bin of a direction (NaN or zero: bin 0).
inline int NormalBin(const float n[3]) {
    const float a[3] = {std::fabs(n[0]), std::fabs(n[1]), std::fabs(n[2])};
    const int axis = a[0] >= a[1] && a[0] >= a[2] ? 0 : a[1] >= a[2] ? 1 : 2;
    if (!(a[axis] > 0)) return 0;
    const int face = 2 * axis + (n[axis] < 0);
    int cell[2];
    for (int k = 0; k < 2; ++k) {
        const float t = n[(axis + 1 + k) % 3] / a[axis];  // in [-1, 1]
        cell[k] = std::clamp(static_cast<int>((t + 1) * 0.5f * kBinsPerSide), 0, kBinsPerSide - 1);
    }
    return (face * kBinsPerSide + cell[0]) * kBinsPerSide + cell[1];
}

// Index of sample k of `count` evenly spread samples of n points, shifted by offset in [0, 1).
inline size_t SampleIndex(size_t k, size_t count, size_t n, double offset) {
    if (count >= n) return k;
    const size_t i = static_cast<size_t>((static_cast<double>(k) + offset) * static_cast<double>(n) /
                                         static_cast<double>(count));
    return std::min(i, n - 1);
}

class Registration {
public:
    Registration(const PointSet& fixed, const PointSet& moving, const Options& options)
        : mFixed(fixed), mMoving(moving), mMax2(options.maxDistance * options.maxDistance),
          mThreads(std::max(1, options.threads)) {}

    // Pairs of the current pose with `samples` samples per side (at most each side's size).
    void Gather(const Mat4d& a, size_t samples, double offset) {
        const size_t km = std::min(samples, mMoving.count), kf = std::min(samples, mFixed.count);
        mPairs.resize(km + kf);
        const Eigen::Matrix3d r = a.topLeftCorner<3, 3>();
        const Vec3d t = a.topRightCorner<3, 1>();
        const Eigen::Matrix3d rt = r.transpose();
        const long long total = static_cast<long long>(km + kf);
        Pair* out = mPairs.data();
#pragma omp parallel for schedule(dynamic, 1024) num_threads(mThreads) if (total > 4096)
        for (long long s = 0; s < total; ++s) {
            Pair& pair = out[s];
            pair.d2 = std::numeric_limits<float>::quiet_NaN();
            uint32_t found = 0;
            float d2 = 0;
            Vec3d p, np, q, nq;
            if (static_cast<size_t>(s) < km) {
                const size_t i = SampleIndex(static_cast<size_t>(s), km, mMoving.count, offset);
                p = r * Load(mMoving.points + 3 * i) + t;
                float query[3];
                Store(p, query);
                if (!mFixed.search->Nearest(query, mMax2, found, d2) || found >= mFixed.count) continue;
                np = r * Load(mMoving.normals + 3 * i);
                q = Load(mFixed.points + 3 * size_t{found});
                nq = Load(mFixed.normals + 3 * size_t{found});
            } else {
                const size_t j = SampleIndex(static_cast<size_t>(s) - km, kf, mFixed.count, offset);
                q = Load(mFixed.points + 3 * j);
                float query[3];
                Store(rt * (q - t), query);
                if (!mMoving.search->Nearest(query, mMax2, found, d2) || found >= mMoving.count) continue;
                p = r * Load(mMoving.points + 3 * size_t{found}) + t;
                np = r * Load(mMoving.normals + 3 * size_t{found});
                nq = Load(mFixed.normals + 3 * j);
            }
            if (!(np.dot(nq) >= kNormalDotMin)) continue;
            Store(p, pair.p);
            Store(q, pair.q);
            const Vec3d sum = np + nq;
            Store(sum, pair.n);
            pair.d2 = static_cast<float>((p - q).squaredNorm());
            const double len = sum.norm();
            pair.dn = static_cast<float>(len > 0 ? (p - q).dot(sum) / len : 0.0);
            pair.w = 1.0f;
        }
    }

    // Drops the pairs beyond the cut-off (their d2 becomes NaN); with `weigh`, gives the kept pairs
    // their robust weights. False when fewer than kMinPairs pairs remain.
    bool Select(bool weigh) {
        mScratch.clear();
        for (auto& bin : mBinned) bin.clear();
        for (const Pair& pair : mPairs)
            if (!std::isnan(pair.d2)) {
                mScratch.push_back(pair.d2);
                mBinned[NormalBin(pair.n)].push_back(pair.d2);
            }
        if (mScratch.size() < kMinPairs) return false;
        // The cut-off of every pair, and of each bin that holds enough pairs to tell its own.
        const auto cutOf = [this](std::vector<float>& d2) {
            auto mid = d2.begin() + static_cast<std::ptrdiff_t>(d2.size() / 2);
            std::nth_element(d2.begin(), mid, d2.end());
            return std::min(mMax2, kMedianMultiple * kMedianMultiple * static_cast<double>(*mid));
        };
        const double cut2 = cutOf(mScratch);
        std::array<double, kNormalBins> cuts;
        for (int b = 0; b < kNormalBins; ++b) cuts[b] = mBinned[b].size() >= kMinPairs ? cutOf(mBinned[b]) : cut2;
        size_t kept = 0;
        for (Pair& pair : mPairs) {
            if (std::isnan(pair.d2)) continue;
            if (pair.d2 <= cuts[NormalBin(pair.n)]) ++kept;
            else pair.d2 = std::numeric_limits<float>::quiet_NaN();
        }
        if (kept < kMinPairs) return false;
        if (weigh) Weigh();
        return true;
    }

    void Weigh() {
        mScratch.clear();
        for (const Pair& pair : mPairs)
            if (!std::isnan(pair.d2)) mScratch.push_back(std::fabs(pair.dn));
        auto mid = mScratch.begin() + static_cast<std::ptrdiff_t>(mScratch.size() / 2);
        std::nth_element(mScratch.begin(), mid, mScratch.end());
        const double scale = kRobustScale * 1.4826 * static_cast<double>(*mid);
        if (!(scale > 0)) return;
        for (Pair& pair : mPairs) {
            const double r = static_cast<double>(pair.dn) / scale;
            pair.w = static_cast<float>(1.0 / (1.0 + r * r));
        }
    }

    // Block sums of f(pair, acc) over the pairs in use, added block by block in order.
    template <size_t N, class F>
    std::array<double, N> Sum(F f) const {
        const size_t blocks = (mPairs.size() + kBlock - 1) / kBlock;
        std::vector<std::array<double, N>> partial(blocks);
        const Pair* pairs = mPairs.data();
        const size_t n = mPairs.size();
#pragma omp parallel for schedule(dynamic, 1) num_threads(mThreads) if (blocks > 1)
        for (size_t b = 0; b < blocks; ++b) {
            std::array<double, N> acc{};
            const size_t end = std::min(n, (b + 1) * kBlock);
            for (size_t i = b * kBlock; i < end; ++i)
                if (!std::isnan(pairs[i].d2)) f(pairs[i], acc);
            partial[b] = acc;
        }
        std::array<double, N> total{};
        for (const auto& acc : partial)
            for (size_t k = 0; k < N; ++k) total[k] += acc[k];
        return total;
    }

    // The step that best closes the kept pairs, applied to moving points in the fixed frame; false
    // when fewer than kMinPairs pairs are kept or the system has no finite solution. `size`
    // receives the spread of the pairs about their centroid.
    bool Solve(Mat4d& step, double& size) const {
        const auto centre = Sum<4>([](const Pair& pr, std::array<double, 4>& acc) {
            for (int k = 0; k < 3; ++k) acc[k] += double(pr.w) * (double(pr.p[k]) + double(pr.q[k]));
            acc[3] += double(pr.w);
        });
        if (!(centre[3] > 0)) return false;
        const Vec3d c(centre[0] / (2 * centre[3]), centre[1] / (2 * centre[3]), centre[2] / (2 * centre[3]));
        // 21 entries of the upper triangle of J^T J, 6 of J^T b, then the spread.
        const auto sums = Sum<28>([&c](const Pair& pr, std::array<double, 28>& acc) {
            const Vec3d p = Load(pr.p) - c, q = Load(pr.q) - c, n = Load(pr.n);
            const Vec3d rot = (p + q).cross(n);
            const double row[6] = {rot.x(), rot.y(), rot.z(), n.x(), n.y(), n.z()};
            const double b = -(p - q).dot(n);
            const double w = pr.w;
            int k = 0;
            for (int i = 0; i < 6; ++i)
                for (int j = i; j < 6; ++j) acc[k++] += w * row[i] * row[j];
            for (int i = 0; i < 6; ++i) acc[21 + i] += w * row[i] * b;
            acc[27] += w * (p.squaredNorm() + q.squaredNorm());
        });
        size = std::sqrt(sums[27] / (2 * centre[3]));
        if (!(size > 0) || !std::isfinite(size)) return false;
        // Rotation columns in units of the spread, so that both halves of the system compare.
        Eigen::Matrix<double, 6, 6> m;
        Eigen::Matrix<double, 6, 1> g;
        const double scale[6] = {1 / size, 1 / size, 1 / size, 1, 1, 1};
        int k = 0;
        for (int i = 0; i < 6; ++i)
            for (int j = i; j < 6; ++j) m(i, j) = m(j, i) = sums[k++] * scale[i] * scale[j];
        for (int i = 0; i < 6; ++i) g(i) = sums[21 + i] * scale[i] / size;
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> eig(m);
        if (eig.info() != Eigen::Success) return false;
        const double largest = eig.eigenvalues().maxCoeff();
        if (!(largest > 0)) return false;
        Eigen::Matrix<double, 6, 1> y = Eigen::Matrix<double, 6, 1>::Zero();
        for (int i = 0; i < 6; ++i) {
            const double lambda = eig.eigenvalues()(i);
            if (lambda > kEigenFloor * largest)
                y += eig.eigenvectors().col(i) * (eig.eigenvectors().col(i).dot(g) / lambda);
        }
        // y holds the tangent of the half rotation times its axis, and the translation over size.
        const Vec3d axisTan(y(0), y(1), y(2));
        const double tanHalf = axisTan.norm();
        const double angle = std::atan(tanHalf);
        Eigen::Matrix3d half = Eigen::Matrix3d::Identity();
        if (tanHalf > 0) half = Eigen::AngleAxisd(angle, axisTan / tanHalf).toRotationMatrix();
        const Vec3d t = Vec3d(y(3), y(4), y(5)) * size * std::cos(angle);
        // x -> c + R (R (x - c) + t).
        step.setIdentity();
        step.topLeftCorner<3, 3>() = half * half;
        step.topRightCorner<3, 1>() = c + half * t - half * half * c;
        return step.allFinite();
    }

    // Root mean square point-to-plane distance of the pairs in use, and their count.
    void Residual(float& residual, size_t& count) const {
        const auto s = Sum<2>([](const Pair& pr, std::array<double, 2>& acc) {
            acc[0] += double(pr.dn) * double(pr.dn);
            acc[1] += 1;
        });
        count = static_cast<size_t>(s[1]);
        residual = count > 0 ? static_cast<float>(std::sqrt(s[0] / s[1])) : -1.0f;
    }

private:
    PointSet mFixed, mMoving;
    double mMax2;
    int mThreads;
    std::vector<Pair> mPairs;
    std::vector<float> mScratch;
    std::array<std::vector<float>, kNormalBins> mBinned;
};

// Rotation angle and translation of a rigid step, the translation relative to size.
double StepSize(const Mat4d& step, double size) {
    const double cosine = std::clamp((step.topLeftCorner<3, 3>().trace() - 1) / 2, -1.0, 1.0);
    return std::max(std::acos(cosine), step.topRightCorner<3, 1>().norm() / size);
}

// The step size below which a pose solved from `count` pairs scattering by `scatter` about their
// planes only follows its samples (in the units of StepSize).
double SamplingJitter(float scatter, size_t count, double size) {
    if (!(scatter > 0) || count == 0 || !(size > 0)) return 0.0;
    return kJitterMultiple * static_cast<double>(scatter) / (size * std::sqrt(static_cast<double>(count)));
}

}  // namespace

bool RegisterRigid(const PointSet& fixed, const double fixedXf[16], const PointSet& moving, double movingXf[16],
                   const Options& options, Result& result, std::string& error) {
    result = Result{};
    if (!Check(fixed, "fixed", error) || !Check(moving, "moving", error)) return false;
    if (!(options.maxDistance > 0) || !std::isfinite(options.maxDistance)) {
        error = "the maximum pair distance is not a positive number";
        return false;
    }
    if (!fixedXf || !movingXf || !Finite(fixedXf) || !Finite(movingXf)) {
        error = "a transform is missing or not finite";
        return false;
    }
    const Mat4d xfFixed = Eigen::Map<const Mat4d>(fixedXf);
    const Mat4d xfMoving = Eigen::Map<const Mat4d>(movingXf);
    // The moving set's placement in the fixed set's frame; all pairing happens in that frame.
    Mat4d a = xfFixed.inverse() * xfMoving;
    if (!a.allFinite()) {
        error = "the fixed transform cannot be inverted";
        return false;
    }

    Registration reg(fixed, moving, options);
    const size_t finalSamples = std::min(std::max(fixed.count, moving.count), kMaxSamples);
    size_t samples = std::min(kStartSamples, finalSamples);
    bool polishing = false;  // the final phase, on every point
    int phaseIterations = 0;
    for (int iter = 0; iter < std::max(1, options.maxIterations); ++iter) {
        const double offset = std::fmod(iter * kGolden, 1.0);
        reg.Gather(a, samples, offset);
        Mat4d step;
        double size = 0;
        result.iterations = iter + 1;
        if (!reg.Select(polishing) || !reg.Solve(step, size)) {
            error = "too few corresponding points";
            return false;
        }
        a = step * a;
        ++phaseIterations;
        const double moved = StepSize(step, size);
        // Samples that change between iterations (fewer than a set's points) make the steps jitter.
        double jitter = 0.0;
        if (samples < std::max(fixed.count, moving.count)) {
            float scatter = 0.0f;
            size_t count = 0;
            reg.Residual(scatter, count);
            jitter = SamplingJitter(scatter, count, size);
        }
        if (polishing) {
            if (moved < std::max(kFinalStep, jitter) || phaseIterations >= kFinalIterations) break;
        } else if (moved < std::max(kCoarseStep, jitter) || phaseIterations >= kCoarseIterations) {
            polishing = true;
            samples = finalSamples;
            phaseIterations = 0;
        }
    }

    // The residual of the final pose, over every point (evenly sampled beyond kMaxSamples).
    reg.Gather(a, finalSamples, 0.0);
    size_t count = 0;
    float residual = -1.0f;
    if (reg.Select(false)) reg.Residual(residual, count);
    if (count < kMinPairs || !(residual >= 0)) {
        error = "too few corresponding points in the final pose";
        return false;
    }
    const Mat4d placed = xfFixed * a;
    if (!placed.allFinite()) {
        error = "the registration diverged";
        return false;
    }
    Eigen::Map<Mat4d> out(movingXf);
    out = placed;
    result.residual = residual;
    result.pairs = count;
    return true;
}

}  // namespace icpkit
