// Alignment: the verdict on a probed set (a few points a face). Every pose the search found, where
// the set stood and where the user placed it among them, is converged onto the part's true
// surfaces (a round as the round) and measured by the one distance; the pose told is the best of
// that list by one score, and any other pose or motion that lays the points within their noise
// refuses the set, naming it.
#include "analysis/auto_align.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <Eigen/Dense>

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
// ... or less than this share of their RMS radius about their centre (a pose that their weakest
// hold leaves a few tenths of a degree aside is the answer, not a second one).
constexpr double kSamePoseSpread = 0.01;
// How far a motion is tried where the points hold it the least, per unit of that radius (a slide;
// a turn is tried by a few degrees).
constexpr float kFreeTrySpread = 0.03f;
// A pose ties with the answer where every point the answer lays on the part lies within this many
// times the answer's band (1.5: six times the noise, where a normal spread leaves about one point in
// 500 million beyond) ...
constexpr double kTieBand = 1.5;
// ... and its RMS distance over its points on the part ties with the best's up to this factor (the
// spread of the ratio of two such RMS of a few dozen points each, beyond chance).
constexpr double kTieRms = 1.6;
// The points' RMS distance may reach this many times the noise read about the faces' planes
// (their own reading, whatever the part) before they stray from the part.
constexpr double kStrayNoises = 3.0;
// A motion is free where the poses along it add no more than this many times the noise squared to
// the squares of the points on the part (three standard deviations of one freedom's share).
constexpr double kFreeSquares = 9.0;
// A point's own normal faces the way of the face the pose lays it on within this (a cosine: 30
// degrees); the file's normals are taken to be the faces' where this share of them do.
constexpr float kSameFaceCos = 0.866f;
constexpr double kNormalsAgree = 0.75;
// Two round axes are one where they lie within this of parallel (a cosine: about a degree) and a
// step of the turns apart.
constexpr float kSameAxisCos = 0.9998f;
// A turn all the way round is measured in at most this many steps.
constexpr int kMostTurnSteps = 2000;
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

// The points' RMS distance from their centroid.
double Spread(const std::vector<Vec3>& points) {
    if (points.empty()) return 0.0;
    Vec3 centre{0, 0, 0};
    for (const Vec3& p : points) centre = centre + p;
    centre = centre / static_cast<float>(points.size());
    double sum = 0;
    for (const Vec3& p : points) sum += double(Dot(p - centre, p - centre));
    return std::sqrt(sum / double(points.size()));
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

// The turn of a motion (radians), its axis (unit) and the point of the axis nearest `near`: the
// motion moves its axis along itself only, (I - R) x = t less its part along the axis.
float ScrewAxis(const Mat4& motion, Vec3 near, Vec3& axis, Vec3& point) {
    Quat q;
    Mat4ToQuat(q, motion);
    const float angle = QuatAngle(q);
    axis = Vec3{q.x, q.y, q.z} * (q.w < 0 ? -1.0f : 1.0f);
    if (!(Dot(axis, axis) > 0)) return 0.0f;
    axis = Normalize(axis);
    Eigen::Matrix3d r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r(i, j) = motion[j * 4 + i];
    const Eigen::Vector3d t(motion[12], motion[13], motion[14]);
    const Eigen::Vector3d a(axis.x, axis.y, axis.z);
    const Eigen::Matrix3d lhs = Eigen::Matrix3d::Identity() - r + a * a.transpose();
    Eigen::Vector3d through = lhs.colPivHouseholderQr().solve(t - a * a.dot(t));
    through += a * a.dot(Eigen::Vector3d(near.x, near.y, near.z) - through);
    point = Vec3{static_cast<float>(through.x()), static_cast<float>(through.y()), static_cast<float>(through.z())};
    return angle;
}

// The share of a motion along its screw: that share of its turn about its axis, and of its move
// along it.
Mat4 ShareOf(const Mat4& motion, float share, Vec3 near) {
    Vec3 axis, point;
    const float angle = ScrewAxis(motion, near, axis, point);
    if (!(angle > kLeastTieTurn)) {
        Mat4 out = motion;
        for (int i = 0; i < 12; ++i) out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        for (int i = 12; i < 15; ++i) out[i] = motion[i] * share;
        return out;
    }
    const float along = Dot(Mat4TransformPoint(motion, point) - point, axis);
    const float half = angle * share / 2;
    const Quat q{axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half), std::cos(half)};
    Mat3 r;
    QuatToMat3(r, q);
    return Mat4FromRotationTranslation(r, point - Mat3TransformVector(r, point) + axis * (along * share));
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
    // Where the file's normals are the faces' (as found below), a point lies on the part only on a
    // face it does not face away from: a table's points turned under the part's bottom face are not
    // on it (a normal blended over an edge or a small feature still faces its face's way).
    bool byFacing = false;
    const float sameWay = 0.0f;
    const auto distances = [&](const Mat4& pose) {
        meter->Distances(points, pose, bound, 0, hits, true, byFacing ? &mSource->normals : nullptr, sameWay);
    };
    const auto measure = [&](Scored& s) {
        distances(s.pose);
        s.distances.resize(hits.size());
        for (size_t i = 0; i < hits.size(); ++i) s.distances[i] = hits[i].distance;
    };
    // faced: each point pairs only with faces that face the way its own normal does.
    const auto converge = [&](const Mat4& pose, float band, float precision, bool faced = false) {
        return meter->Converge(points, pose, band, precision, 0, faced ? &mSource->normals : nullptr,
                               faced ? std::cos(kOtherSurfaceAngle) : 0.0f, true);
    };
    // From the search's reach down to the points' own band, halving: a point that a pose a little
    // off lays on the face beside its own stops pulling once the band no longer reaches that face.
    const auto Settle = [&](const Mat4& pose, float from, double spread, bool faced = false) {
        const float last = static_cast<float>(kOnBand * spread), precision = static_cast<float>(0.01 * spread);
        Mat4 settled = pose;
        for (float b = from; b > last; b /= 2) settled = converge(settled, b, precision, faced);
        return converge(settled, last, precision, faced);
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
    // Before any pose is measured, the noise is guessed at a share of the search's band.
    const double noiseGuess = reach / (kFitBand * kResidualNoise * 8);
    for (const std::optional<Mat4>& stood : {std::optional<Mat4>(start), userStart}) {
        if (!stood) continue;
        add(*stood);
        add(converge(*stood, reach, coarse));
        // A start a few millimetres off settles within a few times that of its place, before
        // points off the part (a table's) come within the reach.
        for (float from : {reach / 4, reach / 16}) add(Settle(*stood, from, std::max(noiseGuess, floorNoise)));
    }
    if (found) add(converge(found->pose, reach, coarse));
    for (const Candidate& c : mSparseSeen) add(converge(c.pose, reach, coarse));

    // The file's normals are the faces' where, in a pose that lays the points about as near the
    // part as the nearest does (a tie's RMS), every point on it lies as near on a face it does not
    // face away from (a probe's export that writes 0 0 1 for every point, or normals turned inward,
    // are not; a table's points turned under the part's bottom face do not tell).
    if (ProbedNormals() && !list.empty()) {
        double least = std::numeric_limits<double>::infinity();
        for (const Scored& s : list) least = std::min(least, RobustSpread(s.distances));
        least = std::max(least, floorNoise);
        for (const Scored& s : list) {
            const double spread = RobustSpread(s.distances);
            if (byFacing || !std::isfinite(spread) || !(spread <= kTieRms * least)) continue;
            const double within = kOnBand * std::max(spread, floorNoise);
            byFacing = true;
            distances(s.pose);
            size_t on = 0, agree = 0;
            for (size_t i = 0; i < hits.size(); ++i) {
                if (!(s.distances[i] <= within)) continue;
                ++on;
                agree += hits[i].distance <= within;
            }
            byFacing = on > 0 && agree == on;
        }
        if (byFacing)
            for (Scored& s : list) measure(s);
    }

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
    // The leading poses settled with only the points within the band pulling at the end: points
    // off the part (a table's beside it) never draw a pose that lays the part's points on it.
    const auto settleLeading = [&](size_t count) {
        for (int round = 0; round < 3; ++round) {
            rank();
            std::vector<size_t> order(list.size());
            for (size_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return Ahead(list[x], list[y]); });
            order.resize(std::min(order.size(), count));
            for (size_t k : order) {
                Scored s;
                s.pose = Settle(list[k].pose, reach, noise);
                measure(s);
                list.push_back(std::move(s));
            }
            rank();
            const Scored& b = list[best];
            const double freedoms = double(b.on) - kPoseFreedoms;
            if (!(freedoms > 0)) break;
            const double read = std::max(std::sqrt(b.squares / freedoms), floorNoise);
            const bool settled = std::fabs(read - noise) <= 0.05 * noise;
            noise = read;
            if (settled) break;
        }
        rank();
    };
    // The set's own noise, whatever the part: read about the planes of the faces its points share
    // (by the part's normals where the answer lays them, and by the file's), else between
    // neighbours on one face.
    const std::vector<Vec3>* given = mSource->normals.size() == points.size() ? &mSource->normals : nullptr;
    const auto ownNoise = [&](const std::vector<Vec3>& placed, const std::vector<Vec3>& normals) {
        // Each reading errs only high where it cannot tell (points of two faces taken for one):
        // the least of those that read.
        float read = 0.0f;
        const auto least = [&](float other) {
            if (other > 0 && std::isfinite(other) && (!(read > 0) || other < read)) read = other;
        };
        least(MeasureFaceNoise(placed, normals));
        if (given) least(MeasureFaceNoise(points, *given));
        least(MeasurePairNoise(placed, normals));
        if (given) least(MeasurePairNoise(points, *given));
        return read;
    };

    // How the answer's points lie: those on the part, placed, with the true surface's normal there.
    Scored answer;
    double band = 0;
    PartFit part;
    std::vector<Vec3> onPlaced, onNormals, heldBy;  // heldBy: the normals of the faces that hold each
    float own = 0.0f;
    const auto lies = [&]() {
        answer = list[best];
        band = kOnBand * noise;
        part = PartFit{};
        onPlaced.clear(), onNormals.clear();
        distances(answer.pose);
        size_t onRounds = 0;
        const Mat3 turn = Mat4UpperLeft(answer.pose);
        std::vector<Vec3> probedWay;  // the file's normal, placed, where it has one (else zero)
        for (size_t i = 0; i < hits.size(); ++i) {
            if (!IsFinite(points[i])) continue;
            ++part.measured;
            if (!(hits[i].distance <= band)) continue;
            ++part.points;
            if (Dot(hits[i].facing, hits[i].facing) > 0) {
                onPlaced.push_back(Mat4TransformPoint(answer.pose, points[i]));
                onNormals.push_back(Normalize(hits[i].facing));
                onRounds += hits[i].round;
                const Vec3 way = given ? Mat3TransformVector(turn, (*given)[i]) : Vec3{0, 0, 0};
                probedWay.push_back(IsFinite(way) && Dot(way, way) > 0 ? Normalize(way) : Vec3{0, 0, 0});
            }
        }
        // A point the pose lays on an edge lies on both faces; the face it was probed on is the one
        // its own normal gives, where the file's normals agree with the faces the pose lays the
        // points on nearly everywhere else (a free motion slides a point up to a face's edge).
        size_t agree = 0;
        for (size_t i = 0; i < onNormals.size(); ++i) agree += std::fabs(Dot(probedWay[i], onNormals[i])) >= kSameFaceCos;
        heldBy = onNormals;
        if (agree < onNormals.size() && double(agree) >= kNormalsAgree * double(onNormals.size()))
            for (size_t i = 0; i < onNormals.size(); ++i)
                if (Dot(probedWay[i], probedWay[i]) > 0 && std::fabs(Dot(probedWay[i], onNormals[i])) < kSameFaceCos)
                    heldBy[i] = probedWay[i];
        part.rms = part.points ? static_cast<float>(std::sqrt(answer.squares / double(part.points))) : 0.0f;
        part.heldOnRounds = onRounds > 0 && 4 * onRounds >= onNormals.size();
        part.noise = static_cast<float>(noise);
        part.limit = static_cast<float>(kResidualNoise * noise);
        own = ownNoise(onPlaced, onNormals);
    };
    // Whether the answer's points stray from the part beyond their own noise: laid on it only as
    // far as the pose bends them there.
    const auto strays = [&]() { return own > 0 && part.rms > kStrayNoises * std::max(double(own), floorNoise); };
    // Every pose of the list settled once, down to the band of the noise read so far or of a
    // share of the search's band, whichever is finer (a list no pose of which lays the points near
    // the part reads a noise as wide as their spread); the leading ones then settle on.
    {
        const double finest = std::min(noise, std::max(noiseGuess, floorNoise));
        const size_t initial = list.size();
        for (size_t i = 0; i < initial; ++i) add(Settle(list[i].pose, reach, finest));
    }
    settleLeading(kFinalPoses);
    lies();
    // Where the leading poses leave points off the part, or do not lay them within their own noise,
    // every pose of the list is settled: a pose the search reached only roughly may lay them all.
    if (strays() || part.points < part.measured) {
        settleLeading(list.size());
        lies();
    }
    // Near an edge a point's nearest face may be the one beside its own (a key's side point near
    // its top, once the pose tilts a little): such pairs can hold a pose turned a little where they
    // balance, every point within their noise. The answer settled with each point paired only with
    // faces that face its way joins the list, where the file's normals are the faces'.
    if (ProbedNormals()) {
        add(Settle(list[best].pose, reach, noise, true));
        rank();
        lies();
    }

    // The poses the part's near-symmetries make of the answer and its repeated features' pitches
    // join the list, settled; and the best few of its turns about each round axis, and where it
    // leaves points off, of its moves along the motion its points on the part leave free (or
    // nearly): that motion may carry them onto the part (a slide brings the two points on a pad's
    // side that stop it within reach; a turn about a boss, a pin's). Those are measured in steps
    // that move the farthest point by the step below, scored within two steps (a few points on a
    // key tell the turn only there), turns all the way round and slides as far as the bound either
    // way. The answer is the best of them all, and is explored in turn.
    const double leastHold = 1.0 / (double(kResidualNoise) * kFreeReach * double(kResidualNoise) * kFreeReach);
    // The step: half the search's reach, but no more than the points' band or a hundredth of their
    // radius, whichever is more (a reach read from a probed set as a scan's can span its features).
    float step = reach / 2;
    const auto farthestFrom = [&](Vec3 point, Vec3 axis) {
        double arm = 0;
        for (const Vec3& p : onPlaced) {
            const Vec3 d = p - point;
            arm = std::max(arm, double(Length(d - axis * Dot(d, axis))));
        }
        return arm;
    };
    const auto roundSteps = [&](double arm) {
        return static_cast<int>(std::clamp(2 * M_PI * arm / double(step), double(kAlikeTurns), double(kMostTurnSteps)));
    };
    for (int round = 0; round < 3; ++round) {
        const Mat4 from = list[best].pose;
        step = std::min(reach / 2, static_cast<float>(std::max(band, kSamePoseSpread * double(Spread(onPlaced)))));
        std::vector<Mat4> others;
        for (const Mat4& t : ReferenceTurns()) {
            Mat4 p;
            Mat4Multiply(t, p, from);
            others.push_back(p);
        }
        Candidate judged{from, {}, 0.0f, {}};
        Judge(judged);
        for (const Mat4& p : RepeatMoves(judged)) others.push_back(p);
        std::vector<Mat4> motions;
        std::vector<RoundAxis> axes = RoundAxes({}, 0.0f);
        // The axes of the part's cylinders that a few of the answer's points lie on (a boss, a
        // shaft, a bore), each once.
        for (const RoundSurface& r : meter->RoundSurfaces()) {
            if (r.kind != RoundSurface::Cylinder) continue;
            const Vec3 centre{float(r.centre[0]), float(r.centre[1]), float(r.centre[2])};
            const Vec3 axis = Normalize(Vec3{float(r.axis[0]), float(r.axis[1]), float(r.axis[2])});
            size_t on = 0;
            for (const Vec3& p : onPlaced) {
                const Vec3 d = p - centre;
                on += std::fabs(Length(d - axis * Dot(d, axis)) - std::fabs(r.radius)) <= band;
            }
            const bool known = std::any_of(axes.begin(), axes.end(), [&](const RoundAxis& a) {
                const Vec3 d = a.centre - centre;
                return std::fabs(Dot(a.axis, axis)) >= kSameAxisCos && Length(d - axis * Dot(d, axis)) <= step;
            });
            if (on >= 3 && !known) axes.push_back(RoundAxis{centre, axis, 1});
        }
        for (RoundAxis axis : axes) {
            axis.steps = roundSteps(farthestFrom(axis.centre, axis.axis));
            for (int j = 1; j < axis.steps; ++j) motions.push_back(axis.Turn(j));
        }
        if (part.points < part.measured) {
            const WeakMotions loose = WeakestMotions(onPlaced, heldBy);
            if (loose.valid && loose.slideHold < leastHold)
                for (int k = 1; k <= static_cast<int>(bound / step); ++k)
                    for (float sign : {1.0f, -1.0f})
                        motions.push_back(Mat4FromRotationTranslation(Mat3{}, loose.slide * (sign * float(k) * step)));
            if (loose.valid && loose.turnHold < leastHold && Dot(loose.turnAxis, loose.turnAxis) > 0) {
                const RoundAxis axis{loose.turnPoint, loose.turnAxis, roundSteps(farthestFrom(loose.turnPoint, loose.turnAxis))};
                for (int j = 1; j < axis.steps; ++j) motions.push_back(axis.Turn(j));
            }
        }
        std::vector<Scored> moved(motions.size());
        for (size_t k = 0; k < motions.size(); ++k) {
            Mat4Multiply(motions[k], moved[k].pose, from);
            measure(moved[k]);
            Score(moved[k], 2 * step);
        }
        std::stable_sort(moved.begin(), moved.end(), [](const Scored& x, const Scored& y) { return Ahead(x, y); });
        for (const Mat4& p : others) add(Settle(p, reach, noise));
        for (size_t k = 0; k < moved.size() && k < kFinalPoses; ++k) add(Settle(moved[k].pose, 2 * step, noise));
        rank();
        lies();
        if (std::memcmp(&from, &list[best].pose, sizeof(Mat4)) == 0) break;
    }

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
    if (strays()) {
        part.noise = own;
        part.limit = static_cast<float>(kStrayNoises * own);
        return refuse();
    }
    const std::vector<Vec3> corners = PartCorners();
    const float selfBand = static_cast<float>(std::max(band, 0.25 * std::max(0.0f, params.surfaceTolerance)));
    std::vector<uint8_t> onAnswer(answer.distances.size(), 0);
    std::vector<Vec3> answerPoints;
    for (size_t i = 0; i < answer.distances.size(); ++i)
        if (answer.distances[i] <= band) onAnswer[i] = 1, answerPoints.push_back(points[i]);
    const double answerRms = answer.on ? std::sqrt(answer.squares / double(answer.on)) : 0.0;
    // Whether a pose lays every point the answer lays on the part within their noise, about as near.
    // A tie is held to a band a half wider: a pose the points cannot tell from the answer, converged
    // on its own, may leave one of them just beyond the band the answer's noise sets.
    const auto laysAsWell = [&](const Scored& s, double within) {
        double squares = 0;
        for (size_t i = 0; i < onAnswer.size(); ++i) {
            if (!onAnswer[i]) continue;
            if (!(s.distances[i] <= within)) return false;
            squares += double(s.distances[i]) * s.distances[i];
        }
        return std::sqrt(squares / double(std::max<uint64_t>(answer.on, 1))) <= kTieRms * std::max(answerRms, floorNoise);
    };
    // Whether a pose reached along a motion lays them as well as the answer does, to within what a
    // single freedom of the pose takes from their squares by chance (a motion the points hold,
    // however weakly, adds more the farther it goes).
    const auto laysAlike = [&](const Scored& s) {
        if (!laysAsWell(s, band)) return false;
        double squares = 0;
        for (size_t i = 0; i < onAnswer.size(); ++i)
            if (onAnswer[i]) squares += double(s.distances[i]) * s.distances[i];
        return squares - answer.squares <= kFreeSquares * noise * noise;
    };
    // Poses as far apart as this are two (a tie, a motion left free); nearer, the same pose as far
    // as the points' noise and the weakest hold of their faces place it.
    const WeakMotions weak = WeakestMotions(onPlaced, heldBy);
    const double samePose = std::max(kSamePoseNoises * noise, kSamePoseSpread * double(weak.radius));
    // A motion its points leave free: along it, they lie on their faces as well. The motion its
    // points on the part hold the least (by the true surfaces' normals where they lie) is free
    // where moving the pose along it by kFreeReach times the limit moves them off their faces by
    // less than their noise, in squares; else it is taken there, either way, and where the pose
    // stays there (settled again, or as it is) with every point as near, it is free as well (a
    // point held by nothing pulls it back; a free motion may bring a point up to a face's edge,
    // beyond which it cannot go on).
    // Every pose on the way from the answer along a motion (a quarter, half and three quarters of
    // it, and shares at the golden section, which no whole number of a repeated feature's pitches
    // falls on) lays the points as well: the two poses are one free motion apart, not two poses.
    const Vec3 answerCentre = Centroid(answerPoints, answer.pose);
    const auto joined = [&](const Mat4& motion) {
        for (float share : {0.5f, 0.25f, 0.75f, 0.382f, 0.618f}) {
            Scored s;
            Mat4Multiply(ShareOf(motion, share, answerCentre), s.pose, answer.pose);
            measure(s);
            if (!laysAlike(s)) return false;
        }
        return true;
    };
    Mat4 settledMotion;  // the last motion staysMoved settled
    const auto staysMoved = [&](const Mat4& motion) {
        Mat4 p;
        Mat4Multiply(motion, p, answer.pose);
        Scored s;
        s.pose = Settle(p, reach, noise);
        measure(s);
        settledMotion = Relative(s.pose, answer.pose);
        return laysAlike(s) && Apart(answerPoints, s.pose, answer.pose) > samePose &&
               !LaysPartOnItself(corners, settledMotion, selfBand) && joined(settledMotion);
    };
    // Moved by twice that along a motion, without settling again, the points stay on the part
    // within their noise: the pose is not fixed along it (a motion held so weakly that a pose that
    // far off lays them as well, or not at all).
    const auto movedLaysAsWell = [&](const Mat4& motion) {
        Scored s;
        Mat4Multiply(motion, s.pose, answer.pose);
        measure(s);
        return laysAlike(s);
    };
    // The RMS distance of the points on the part from an axis.
    const auto armAbout = [&](Vec3 axis, Vec3 point) {
        double sum = 0;
        for (const Vec3& p : onPlaced) {
            const Vec3 d = p - point;
            const Vec3 across = d - axis * Dot(d, axis);
            sum += double(Dot(across, across));
        }
        return onPlaced.empty() ? 0.0 : std::sqrt(sum / double(onPlaced.size()));
    };
    const auto turnsWithin = [&](Vec3 axis, Vec3 point) {
        const double arm = armAbout(axis, point);
        if (!(arm > 0)) return false;
        const int steps = static_cast<int>(std::clamp(2 * M_PI * arm / (2 * samePose), 4.0, 1e6));
        return movedLaysAsWell(RoundAxis{point, axis, steps}.Turn(1)) || movedLaysAsWell(RoundAxis{point, axis, steps}.Turn(-1));
    };
    // Turned a little about the axis one way or the other (by about 2 or 3 degrees, or 7 or 11: a
    // turn free where the points lie may bring one onto a feature farther round), the points stay
    // on the part.
    const auto turnsFreely = [&](Vec3 axis, Vec3 point) {
        for (int steps : {180, 50})
            if (staysMoved(RoundAxis{point, axis, steps}.Turn(1)) || staysMoved(RoundAxis{point, axis, steps * 2 / 3}.Turn(-1)))
                return true;
        return false;
    };
    // Moved a little along a direction one way or the other (by twice the same pose's reach, as it
    // is, or by a few hundredths of the points' radius, settled again), the points stay on the part.
    const auto slidesFreely = [&](Vec3 way, float radius) {
        const Vec3 within = way * static_cast<float>(2 * samePose), farther = way * (kFreeTrySpread * radius);
        for (const Vec3& by : {within, within * -1.0f})
            if (movedLaysAsWell(Mat4FromRotationTranslation(Mat3{}, by))) return true;
        for (const Vec3& by : {farther, farther * -0.6f})
            if (staysMoved(Mat4FromRotationTranslation(Mat3{}, by))) return true;
        return false;
    };
    {
        if (weak.valid) {
            // A motion its faces leave free to first order is named before one found free only
            // by moving along it: a settled pose may have turned along the free turn as well.
            const bool turnable = Dot(weak.turnAxis, weak.turnAxis) > 0 &&
                                  !LaysPartOnItself(corners, RoundAxis{weak.turnPoint, weak.turnAxis, kAlikeTurns}.Turn(1), selfBand);
            const bool slideHeld = !(weak.slideHold < leastHold), turnHeld = !(turnable && weak.turnHold < leastHold);
            if (!slideHeld || (turnHeld && slidesFreely(weak.slide, weak.radius))) {
                part.freeSlide = weak.slide;
                return refuse();
            }
            if (turnable) {
                const bool held = turnHeld;
                const bool within = held && turnsWithin(weak.turnAxis, weak.turnPoint);
                settledMotion = Mat4Identity();
                const bool freely = held && turnsFreely(weak.turnAxis, weak.turnPoint);
                if (!held || within || freely) {
                    // Named by the turn the faces themselves left free (the settled motion),
                    // where they were settled.
                    Vec3 axis, point;
                    const bool screw = freely && ScrewAxis(settledMotion, weak.turnPoint, axis, point) > 0;
                    part.freeTurn = screw ? (Dot(axis, weak.turnAxis) < 0 ? axis * -1.0f : axis) : weak.turnAxis;
                    part.freeTurnPoint = screw ? point : weak.turnPoint;
                    return refuse();
                }
            }
        }
    }

    // Another pose of the list that lays as many points on the part within their noise, as near,
    // away from the answer (not where the part lies on itself): the points cannot tell the two.
    const Scored* tie = nullptr;
    double tieApart = 0;
    // A pose apart from the answer that lays its points nearly as well is settled once more within
    // the band a tie is held to: settled within the answer's band, a point of the noise's tail
    // that it lays just beyond stops pulling, and the pose stays a little off where the rest hold
    // it.
    for (size_t k = 0, count = list.size(); k < count; ++k) {
        const Mat4 pose = list[k].pose;
        bool near = true;
        for (size_t i = 0; i < onAnswer.size() && near; ++i) near = !onAnswer[i] || list[k].distances[i] <= 2 * kTieBand * band;
        if (!near || laysAsWell(list[k], kTieBand * band) || Apart(answerPoints, pose, answer.pose) <= samePose) continue;
        add(converge(pose, static_cast<float>(kTieBand * band), static_cast<float>(0.01 * noise)));
    }
    for (const Scored& s : list) {
        if (!laysAsWell(s, kTieBand * band)) continue;
        const double apart = Apart(answerPoints, s.pose, answer.pose);
        if (apart <= samePose || (tie && apart >= tieApart)) continue;
        if (LaysPartOnItself(corners, Relative(s.pose, answer.pose), selfBand)) continue;
        tie = &s;
        tieApart = apart;
    }
    if (tie) {
        const Mat4 between = Relative(tie->pose, answer.pose);
        Vec3 axis, point;
        const float angle = ScrewAxis(between, Centroid(answerPoints, answer.pose), axis, point);
        if (angle > kLeastTieTurn) {
            // Turned a little about that axis, the points lie on the part as well: the turn is free.
            const bool free = joined(between) || turnsWithin(axis, point) || turnsFreely(axis, point);
            if (free) {
                part.freeTurn = axis;
                part.freeTurnPoint = point;
                return refuse();
            }
            part.alikeTurn = angle;
        } else {
            const Vec3 c = Centroid(answerPoints, answer.pose);
            const Vec3 moved = Mat4TransformPoint(between, c) - c;
            // Moved a little that way, the points lie on the part as well: the slide is free.
            if (joined(between) || slidesFreely(Normalize(moved), weak.radius)) {
                part.freeSlide = Normalize(moved);
                return refuse();
            }
            part.alikeMove = Length(moved);
            part.alikeAlong = Normalize(moved);
        }
        return refuse();
    }

    // Placed, where the points' noise is told by more than the pose itself: their own reading, a
    // spread of its points on the part below that of any other pose of the list (not the part's
    // own turn of it) by more than a tie's (RMS over the same points), or the set's noise read as
    // a scan's, which they lie within. A pose the search reached off its
    // place lays a few dozen points within a noise it makes up (their spread about faces they do
    // not belong to), a few times below that of other such poses.
    const auto spread = [&](const Scored& s) {
        double squares = 0;
        for (size_t i = 0; i < onAnswer.size(); ++i) {
            const double d = std::min(double(s.distances[i]), double(bound));
            if (onAnswer[i]) squares += d * d;
        }
        return std::sqrt(squares / double(std::max<uint64_t>(answer.on, 1)));
    };
    double runnerUp = std::numeric_limits<double>::infinity();
    if (!(own > 0))
        for (const Scored& s : list)
            if (Apart(answerPoints, s.pose, answer.pose) > samePose &&
                !LaysPartOnItself(corners, Relative(s.pose, answer.pose), selfBand))
                runnerUp = std::min(runnerUp, spread(s));
    const bool readAsScan = params.noise > 0 && part.rms <= kStrayNoises * params.noise;
    if (!(own > 0) && !(runnerUp > kTieRms * spread(answer)) && !readAsScan) {
        part.noise = 0.0f;
        part.limit = 0.0f;
        part.rms = std::max(part.rms, static_cast<float>(floorNoise));
        return refuse();
    }
    if (const uint64_t inside = PointsInside(answer.pose); inside > 0) {
        part.inside = inside;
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
