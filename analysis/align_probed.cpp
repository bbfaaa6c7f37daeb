// Alignment: the verdict on a probed set (a few points a face). Every pose the search found, where
// the set stood and where the user placed it among them, is converged onto the part's true
// surfaces (a round as the round) and measured by the one distance; the pose told is the best of
// that list by one score, and any other pose or motion that lays the points within their noise
// refuses the set, naming it.
#include "analysis/auto_align.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/align_internal.h"
#include "analysis/surface_noise.h"

namespace LMX {

using namespace align_detail;

namespace {

// Points within this many times the noise of a face lie on it (a normal spread leaves about one
// point in 16,000 beyond).
constexpr double kOnBand = 4.0;
// The spread of a normal sample from its median distance (1 / the median of |N(0, 1)|).
constexpr double kMedianToSpread = 1.4826;
// Degrees of freedom a pose takes from the points' distances.
constexpr int kPoseFreedoms = 6;
// Fewest distances left over the pose's freedoms that tell the points' noise (fewer tell it only to
// within a factor of two).
constexpr int kFewestNoiseFreedoms = 4;
// Poses converged within the points' band at the end, at most (the best by the score first).
constexpr size_t kFinalPoses = 8;
// Two poses of the same points are the same pose where they move them less than this many times
// their noise from each other (RMS).
constexpr double kSamePoseNoises = 10.0;
// A pose's RMS distance over its points on the part ties with the best's up to this factor (the
// spread of the ratio of two such RMS of a few dozen points each, beyond chance).
constexpr double kTieRms = 1.6;
// The points' RMS distance may reach this many times the noise read about the faces' planes
// (their own reading, whatever the part) before they stray from the part.
constexpr double kStrayNoises = 3.0;
// The least noise told apart from single-precision coordinates, per unit of the points' diagonal.
constexpr double kLeastNoisePerDiagonal = 1e-6;

struct Scored {
    Mat4 pose;
    std::vector<float> distances;  // one per point (infinity beyond the bound or not finite)
    uint64_t on = 0;               // within the band
    double squares = 0;            // of those, the squared distances
    double capped = 0;             // every point's squared distance, one beyond the band counting as the band's
};

void Score(Scored& s, double band) {
    s.on = 0, s.squares = 0, s.capped = 0;
    for (float d : s.distances) {
        if (d <= band) {
            ++s.on;
            s.squares += double(d) * d;
            s.capped += double(d) * d;
        } else {
            s.capped += band * band;
        }
    }
}

// The one score: more points on the part, then the smaller spread of every point (capped).
bool Ahead(const Scored& a, const Scored& b) {
    if (a.on != b.on) return a.on > b.on;
    return a.capped < b.capped;
}

double RobustSpread(std::vector<float> d) {
    if (d.empty()) return std::numeric_limits<double>::infinity();
    const size_t mid = d.size() / 2;
    std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(mid), d.end());
    return kMedianToSpread * d[mid];
}

// The RMS distance between the points placed by two poses.
double Apart(const std::vector<Vec3>& points, const Mat4& a, const Mat4& b) {
    double sum = 0;
    size_t n = 0;
    for (const Vec3& p : points) {
        if (!IsFinite(p)) continue;
        const Vec3 d = Mat4TransformPoint(a, p) - Mat4TransformPoint(b, p);
        sum += double(Dot(d, d));
        ++n;
    }
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

}  // namespace

bool AlignEngine::DecideProbed(const Mat4& start, const std::optional<Mat4>& userStart, const std::optional<Candidate>& found,
                               Mat4& matrix, float& residual) {
    const SurfaceFitMeter* meter = Meter();
    const std::vector<Vec3>& points = SourcePoints();
    mOnRounds = true;
    const float reach = JudgeBand();
    // Wide enough to measure every point a pose could still bring on: beyond it a point is off.
    const float bound = 4 * reach;
    std::vector<SurfaceFitMeter::PointDistance> hits;
    const auto measure = [&](Scored& s) {
        meter->Distances(points, s.pose, bound, 0, hits, true);
        s.distances.resize(hits.size());
        for (size_t i = 0; i < hits.size(); ++i) s.distances[i] = hits[i].distance;
    };
    const auto converge = [&](const Mat4& pose, float band, float precision) {
        return meter->Converge(points, pose, band, precision, 0, nullptr, 0.0f, true);
    };
    std::vector<Vec3> finite;
    for (const Vec3& p : points)
        if (IsFinite(p)) finite.push_back(p);
    const double floorNoise = std::max(kLeastNoisePerDiagonal * PrincipalDiagonal(finite), 1e-30);

    // The list of poses: where the set stood and where the user placed it, as they are and
    // converged; the search's answer and every pose it converged.
    std::vector<Scored> list;
    const auto add = [&](const Mat4& pose) {
        Scored s;
        s.pose = pose;
        measure(s);
        list.push_back(std::move(s));
    };
    const float coarse = kConvergePrecision * params.maxResidual;
    for (const std::optional<Mat4>& stood : {std::optional<Mat4>(start), userStart}) {
        if (!stood) continue;
        add(*stood);
        add(converge(*stood, reach, coarse));
    }
    if (found) add(converge(found->pose, reach, coarse));
    for (const Candidate& c : mSparseSeen) add(converge(c.pose, reach, coarse));

    // The noise: the least robust spread any pose leaves (a pose cannot lay points nearer than
    // their noise), then read again about the best pose's points on the part.
    double noise = std::numeric_limits<double>::infinity();
    for (const Scored& s : list) noise = std::min(noise, RobustSpread(s.distances));
    noise = std::max(noise, floorNoise);
    if (!std::isfinite(noise)) return RefuseProbed(start, residual);
    size_t best = 0;
    const auto rank = [&]() {
        const double band = kOnBand * noise;
        for (Scored& s : list) Score(s, band);
        best = 0;
        for (size_t i = 1; i < list.size(); ++i)
            if (Ahead(list[i], list[best])) best = i;
    };
    for (int round = 0; round < 3; ++round) {
        rank();
        // The leading poses converged with only the points within the band pulling: points off
        // the part (a table's beside it) never draw a pose that lays the part's points on it.
        std::vector<size_t> order(list.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Ahead(list[a], list[b]); });
        const float band = static_cast<float>(kOnBand * noise);
        for (size_t k = 0; k < order.size() && k < kFinalPoses; ++k) {
            Scored s;
            s.pose = converge(list[order[k]].pose, band, static_cast<float>(0.01 * noise));
            measure(s);
            list.push_back(std::move(s));
        }
        rank();
        const Scored& b = list[best];
        const double freedoms = double(b.on) - kPoseFreedoms;
        if (!(freedoms > 0)) break;
        const double read = std::max(std::sqrt(b.squares / freedoms), floorNoise);
        if (std::fabs(read - noise) <= 0.05 * noise) {
            noise = read;
            break;
        }
        noise = read;
    }
    rank();
    Scored answer = list[best];
    const double band = kOnBand * noise;

    // How the answer's points lie: those on the part, placed, with the true surface's normal there.
    PartFit part;
    std::vector<Vec3> onPlaced, onNormals;
    meter->Distances(points, answer.pose, bound, 0, hits, true);
    const Mat3 turn = Mat4UpperLeft(answer.pose);
    (void)turn;
    size_t onRounds = 0;
    for (size_t i = 0; i < hits.size(); ++i) {
        if (!IsFinite(points[i])) continue;
        ++part.measured;
        if (!(hits[i].distance <= band)) continue;
        ++part.points;
        if (Dot(hits[i].facing, hits[i].facing) > 0) {
            onPlaced.push_back(Mat4TransformPoint(answer.pose, points[i]));
            onNormals.push_back(Normalize(hits[i].facing));
            onRounds += hits[i].round;
        }
    }
    part.rms = part.points ? static_cast<float>(std::sqrt(answer.squares / double(part.points))) : 0.0f;
    part.heldOnRounds = onRounds > 0 && 4 * onRounds >= onNormals.size();
    part.noise = static_cast<float>(noise);
    part.limit = static_cast<float>(kResidualNoise * noise);

    // The fit told: every point within the band of the answer's noise.
    const float told = static_cast<float>(kFitBand * kResidualNoise * noise);
    const auto tell = [&](const Mat4& pose) {
        fit = meter->Measure(points, pose, told, 0, true, nullptr, 0, 0.0f, true);
        residual = fit.rmsAll;
    };
    const auto refuse = [&]() {
        tell(answer.pose);
        partFit = part;
        return false;
    };

    // Too few of its points on the part in any pose.
    if (double(part.points) < kMinOverlap * double(part.measured)) {
        fit = meter->Measure(points, answer.pose, FitBand(), 0, true, nullptr, 0, 0.0f, true);
        residual = fit.rmsAll;
        partFit = part;
        partFit.limit = 0.0f;
        return false;
    }
    // Too few to tell their noise: nothing tells a pose that lays them on the part from one that
    // bends them onto it.
    if (int64_t(part.points) - kPoseFreedoms < kFewestNoiseFreedoms) {
        part.noise = 0.0f;
        part.limit = 0.0f;
        part.rms = std::max(part.rms, static_cast<float>(floorNoise));
        return refuse();
    }
    // Their own reading about the faces' planes, whatever the part: points that lie on the part
    // only as far as the pose bends them there stray beyond it.
    const float faces = MeasureFaceNoise(onPlaced, onNormals);
    if (faces > 0 && std::isfinite(faces) && part.rms > kStrayNoises * std::max(double(faces), floorNoise)) {
        part.noise = faces;
        part.limit = static_cast<float>(kStrayNoises * faces);
        return refuse();
    }
    // A motion its points leave free: along it, they lie on their faces as well.
    FindFreeMotion(onPlaced, onNormals, true, part);
    if (part.LeavesFree()) return refuse();

    // Another pose of the list that lays as many points on the part within their noise, as near,
    // away from the answer (not where the part lies on itself): the points cannot tell the two.
    // The poses the part's near-symmetries make of the answer, and its repeated features' pitches,
    // join the list first.
    {
        const size_t before = list.size();
        std::vector<Mat4> others;
        for (const Mat4& t : ReferenceTurns()) {
            Mat4 p;
            Mat4Multiply(t, p, answer.pose);
            others.push_back(p);
        }
        for (RoundAxis axis : RoundAxes({}, 0.0f)) {
            axis.steps = kAlikeTurns;
            for (int j = 1; j < kAlikeTurns; ++j) {
                Mat4 p;
                Mat4Multiply(axis.Turn(j), p, answer.pose);
                others.push_back(p);
            }
        }
        Candidate from{answer.pose, {}, 0.0f, {}};
        Judge(from);
        for (const Mat4& p : RepeatMoves(from)) others.push_back(p);
        for (const Mat4& p : others) {
            Mat4 q = converge(p, reach, coarse);
            q = converge(q, static_cast<float>(band), static_cast<float>(0.01 * noise));
            add(q);
        }
        for (size_t i = before; i < list.size(); ++i) Score(list[i], band);
    }
    const std::vector<Vec3> corners = PartCorners();
    const float selfBand = static_cast<float>(std::max(band, 0.25 * std::max(0.0f, params.surfaceTolerance)));
    const double answerRms = answer.on ? std::sqrt(answer.squares / double(answer.on)) : 0.0;
    double tieApart = 0;
    const Scored* tie = nullptr;
    for (Scored& s : list) {
        Score(s, band);
        if (s.on < answer.on) continue;
        const double rms = s.on ? std::sqrt(s.squares / double(s.on)) : 0.0;
        if (rms > kTieRms * std::max(answerRms, floorNoise)) continue;
        const double apart = Apart(finite, s.pose, answer.pose);
        if (apart <= kSamePoseNoises * noise || (tie && apart <= tieApart)) continue;
        if (LaysPartOnItself(corners, Relative(s.pose, answer.pose), selfBand)) continue;
        tie = &s;
        tieApart = apart;
    }
    if (tie) {
        const Mat4 between = Relative(tie->pose, answer.pose);
        Quat q;
        Mat4ToQuat(q, between);
        const float angle = QuatAngle(q);
        if (angle > kLeastTieTurn) {
            part.alikeTurn = angle;
        } else {
            const Vec3 c = Centroid(finite, answer.pose);
            const Vec3 moved = Mat4TransformPoint(between, c) - c;
            part.alikeMove = Length(moved);
            part.alikeAlong = Normalize(moved);
        }
        return refuse();
    }

    // Placed.
    partFit = part;
    tell(answer.pose);
    matrix = answer.pose;
    mMoving->SetMatrix(answer.pose);
    JoinReference(answer.pose);
    return true;
}

bool AlignEngine::RefuseProbed(const Mat4& start, float& residual) {
    fit = MeasureFit(start, FitBand(), true);
    residual = fit.rmsAll;
    partFit = JudgeOnPart(start);
    return false;
}

}  // namespace LMX
