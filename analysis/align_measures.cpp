// Alignment: how a pose fits (the bands, the measures of the scan's points against the fixed
// surfaces) and the one comparison that decides between any two poses.
#include "analysis/auto_align.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

#include "analysis/align_internal.h"

namespace LMX {

using namespace align_detail;

void ChangedSides(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint64_t& inA, uint64_t& inB) {
    inA = inB = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        inA += a[i] && !b[i];
        inB += b[i] && !a[i];
    }
}

bool FitsBetter(const SurfaceFit& a, const SurfaceFit& b, uint64_t onlyA, uint64_t onlyB) {
    if (a.measured == 0 || b.measured == 0) return a.measured > 0 && b.measured == 0;
    // Points that changed sides at random would split evenly: the difference of the two counts
    // has a standard error of sqrt(onlyA + onlyB); one point more or less is noise as well.
    const double changed = static_cast<double>(onlyA) + static_cast<double>(onlyB);
    const double gained = static_cast<double>(onlyA) - static_cast<double>(onlyB);
    const double tie = kTieErrors * std::sqrt(changed) + 1;
    if (gained > tie) return true;
    if (-gained > tie) return false;
    const bool aRms = a.rms >= 0, bRms = b.rms >= 0;
    if (!aRms || !bRms) return aRms && !bRms;
    // An RMS of m values has a relative standard error of about 1 / sqrt(2 m).
    const double m = static_cast<double>(std::max<uint64_t>(1, std::min(a.inliers, b.inliers)));
    // (None smaller than that is told apart from so few.)
    const double smaller = std::max(0.0, 1 - kTieErrors / std::sqrt(2 * m));
    if (a.measured == b.measured && a.limit == b.limit && a.limit > 0) {
        // Every measured point counts, one beyond the band as one at its edge: a point that one
        // pose leaves off and the other puts on the part (a key's point laid on the top beside it)
        // weighs what it lies off, where the inliers' RMS would leave it out and one point's side
        // is within the noise; a point off in both adds as much to both. With as many inliers on
        // both sides this is the inliers' RMS compared.
        return a.CappedSquares() < b.CappedSquares() - b.sumSquares * (1 - smaller * smaller);
    }
    return a.rms < b.rms * smaller;
}

const SurfaceFitMeter* AlignEngine::Meter() {
    if (!mMeter && !mFitSurfaces.empty()) {
        mMeter = std::make_unique<SurfaceFitMeter>(mFitSurfaces);
        // Points of a surface without faces lie up to about their spacing from where the surface
        // passes between them: that much more is allowed.
        mFitAllowance = 0.0f;
        for (const LMXMeshExt* mesh : mFitSurfaces)
            if (!mesh->HasFaces()) {
                const float spacing = mesh->GetAveragePointDistance(kSpacingSamples);
                if (std::isfinite(spacing)) mFitAllowance = std::max(mFitAllowance, spacing);
            }
    }
    return mMeter && !mMeter->Empty() ? mMeter.get() : nullptr;
}

float AlignEngine::FitBand() const { return kFitBand * params.maxResidual + mFitAllowance; }

float AlignEngine::MatchLimit() const { return std::max(params.maxResidual, kResidualVoxels * params.voxelSize); }

float AlignEngine::MatchBand() const { return kFitBand * MatchLimit() + mFitAllowance; }

float AlignEngine::JudgeBand() const { return params.judgeOnMatching ? MatchBand() : FitBand(); }

SurfaceFit AlignEngine::MeasureFit(const Mat4& placement, float band, bool whole, size_t samples,
                                   std::vector<uint8_t>* within, float flagBand) {
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !mSource) return {};
    const std::vector<Vec3>& points = SourcePoints();
    return meter->Measure(points, placement, band, samples, whole, within, mSourceFinite, flagBand, mOnRounds);
}

void AlignEngine::Judge(Candidate& c, size_t samples) {
    c.flagBand = TellBand();
    c.fit = MeasureFit(c.pose, JudgeBand(), false, samples, &c.within, c.flagBand);
}

PartFit AlignEngine::JudgeOnPart(const Mat4& pose, float noise, const std::vector<uint8_t>* asPart,
                                 std::vector<uint8_t>* flags) {
    PartFit part;
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !ConvergesOnFaces() || mFitAllowance > 0) return part;
    const std::vector<Vec3>& points = SourcePoints();
    const bool normals = mSource->selection.empty() && mSource->normals.size() == points.size();
    const bool probed = points.size() <= kSparsePoints;
    // A scan's normals tell which surface its points lie on only where they follow its surfaces.
    const bool telling = normals && (probed || params.normalsFollowSurfaces);
    const Mat3 turn = Mat4UpperLeft(pose);
    const float band = TellBand();
    std::vector<SurfaceFitMeter::PointDistance> distances;
    meter->Distances(points, pose, band, kFitSamples, distances, mOnRounds);
    const float tolerance = std::isfinite(params.surfaceTolerance) ? std::max(0.0f, params.surfaceTolerance) : 0.0f;
    const size_t stride = SampleStride(points.size(), kFitSamples);
    const float facing = std::cos(kOtherSurfaceAngle);
    std::vector<Vec3> onPoints, onNormals;
    // The points on the part that lie over a face's inside, placed, with that face's normal: how a
    // motion of the pose moves each off its face.
    std::vector<Vec3> heldAt, heldBy;
    size_t onRounds = 0;  // of them, over faces that stand for rounds
    double sum = 0;
    std::vector<float> beyonds;  // of a scan's points on the part
    if (flags) flags->assign(distances.size(), 0);
    for (size_t i = 0; i < distances.size(); ++i) {
        const Vec3 p = points[i * stride];
        if (!IsFinite(p)) continue;
        ++part.measured;
        const SurfaceFitMeter::PointDistance d = distances[i];
        if (!(d.distance <= band)) continue;
        // A point within the band whose surface faces another way than the face it lies nearest
        // lies on another surface: a table beside a side face (turned a quarter), under an
        // underside (a half), a fixture's patch. It is not the part's, however near. A probed
        // point, touched on the part, is so only beside the face, beyond its edge: over a face's
        // inside it tells a pose that lays it on a face it does not belong to (a key's side point
        // on its top), which the few others need not. Only the line of a normal tells: its sign is
        // as the file's tool left it (inward, toward one scanner, at random).
        const double beyond = std::max(0.0f, d.distance - std::min(d.bow, tolerance));
        // (Within what its face may bow it adds nothing: a point of a round cap's rim lies beyond
        // the polygon that stands for the cap, nearest the side's facets, yet on the part.)
        const bool counted = (asPart && i < asPart->size() && (*asPart)[i]) || !(beyond > 0);
        if (!counted && telling && Dot(d.facing, d.facing) > 0 && !(probed && d.inside)) {
            const Vec3 n = Mat3TransformVector(turn, mSource->normals[i * stride]);
            const float length = Length(n);
            if (length > 0 && std::isfinite(length) && !(std::fabs(Dot(n, d.facing)) >= facing * length)) {
                ++part.other;
                continue;
            }
        }
        sum += beyond * beyond;
        if (!probed) beyonds.push_back(static_cast<float>(beyond));
        ++part.points;
        if (flags) (*flags)[i] = 1;
        if (d.inside && Dot(d.facing, d.facing) > 0) {
            heldAt.push_back(Mat4TransformPoint(pose, p));
            heldBy.push_back(Normalize(d.facing));
            onRounds += d.round;
        }
        onPoints.push_back(p);
        if (normals) onNormals.push_back(mSource->normals[i * stride]);
    }
    if (part.points == 0) return part;
    part.heldOnRounds = onRounds > 0 && 4 * onRounds >= heldAt.size();
    part.rms = static_cast<float>(std::sqrt(sum / static_cast<double>(part.points)));
    // A scan's few noisier points (its edges, a glint) tell nothing of its pose: its spread is that
    // of its nearest points, as the RMS of all of them would read at that noise. A probed set's
    // every point is one its pose must lay.
    if (!probed) part.rms = TrimmedSpread(beyonds);
    // The least limit follows the size of what lies on the part: points off it (a table's beside
    // it) widen the scan, not the precision its points on the part can tell.
    const float floor = std::min(params.residualFloor, kResidualFloor * PrincipalDiagonal(onPoints));
    // The noise. Where it is known already (another pose of the same points), that is what they are
    // held to.
    if (noise > 0 && std::isfinite(noise)) {
        part.noise = noise;
        part.limit = std::max(kResidualNoise * part.noise, floor);
        FindFreeMotion(heldAt, heldBy, probed, part);
        return part;
    }
    // Else, a scan's noise is its own (ScanMeasure), the same whatever the pose: what the points a
    // pose puts on the part spread read would change with the pose, and on a scan in rows or with
    // normals estimated over fewer neighbours than its noise spans, each error only low.
    // A set probed a few points a face reads it about each face's plane where enough of its points
    // share faces (a fit of a ball's surface through so few follows their noise and reads it low).
    // Else, as a scan's: its own, and read on the points on the part alone where points lie off it
    // or on another surface (a table's beside it), and between neighbours on one face: each errs
    // only high where it cannot tell, so the least of those that tell.
    // A probed set's noise is its points' own, whatever the pose: where the points this pose puts on
    // the part do not give it (laid on faces they do not belong to, too few share a face), it is
    // read on all of them, as the right pose reads it, before the scan's own reading is taken: its
    // balls span faces at a few points a face. Where they are as wide as the set itself (about one
    // point a face), that reading tells how the points spread over the part, not their noise (30
    // points on the housing, probed at 0.01 mm, read 1.6 mm: within that, a pose turned half round
    // and shifted 2 mm to lay two of the table's points beside it on the flange held), and neither
    // it nor one over balls on the points this pose puts on the part is taken.
    if (!probed) {
        part.noise = params.noise;
    } else {
        const bool own = normals;
        const bool spread = own && params.noiseSpansPoints;
        float faces = MeasureFaceNoise(onPoints, onNormals);
        if (own && !(faces > 0)) faces = MeasureFaceNoise(points, mSource->normals);
        part.noise = faces > 0 ? faces : spread ? 0.0f : params.noise;
        const auto least = [&](float other) {
            if (other > 0 && std::isfinite(other) && (!(part.noise > 0) || other < part.noise)) part.noise = other;
        };
        if (!(faces > 0)) {
            least(MeasurePairNoise(onPoints, onNormals));
            if (own) least(MeasurePairNoise(points, mSource->normals));
            if (!spread && static_cast<double>(part.measured - part.points) > OffByNoise(part.measured, band)) {
                LMXMeshExt on;
                on.vertices = std::move(onPoints);
                on.UpdateBoundingBox();
                const float spacing = on.GetAveragePointDistance(kSpacingSamples);
                if (spacing > 0 && std::isfinite(spacing))
                    least(MeasureSurfaceNoise(on.vertices, onNormals, spacing,
                                              kNoiseRadiusVoxels * std::max(params.voxelSize, spacing)));
            }
        }
    }
    part.limit = std::max(kResidualNoise * part.noise, floor);
    FindFreeMotion(heldAt, heldBy, probed, part);
    return part;
}

float align_detail::TrimmedSpread(std::vector<float> beyonds) {
    if (beyonds.empty()) return 0.0f;
    const size_t kept = std::max<size_t>(1, static_cast<size_t>(std::ceil((1 - kStrayShare) * double(beyonds.size()))));
    std::nth_element(beyonds.begin(), beyonds.begin() + (kept - 1), beyonds.end());
    double sum = 0;
    for (size_t i = 0; i < kept; ++i) sum += double(beyonds[i]) * double(beyonds[i]);
    return static_cast<float>(std::sqrt(sum / double(kept)) / kTrimmedRms);
}

bool AlignEngine::NormalsFollowFaces(const Mat4& pose) {
    const SurfaceFitMeter* meter = Meter();
    const std::vector<Vec3>& points = SourcePoints();
    if (!meter || !mSource || mSource->normals.size() != points.size()) return false;
    std::vector<SurfaceFitMeter::PointDistance> distances;
    const float facing = std::cos(kOtherSurfaceAngle), band = TellBand();
    meter->Distances(points, pose, band, kFitSamples, distances);
    const size_t stride = SampleStride(points.size(), kFitSamples);
    const Mat3 turn = Mat4UpperLeft(pose);
    uint64_t follow = 0, cross = 0;
    for (size_t i = 0; i < distances.size(); ++i) {
        const SurfaceFitMeter::PointDistance d = distances[i];
        const Vec3 n = Mat3TransformVector(turn, mSource->normals[i * stride]);
        if (!(d.distance <= band) || !d.inside || !(Dot(d.facing, d.facing) > 0) || !UsableNormal(n)) continue;
        if (std::fabs(Dot(Normalize(n), Normalize(d.facing))) >= facing) ++follow;
        else ++cross;
    }
    return follow > cross;
}

align_detail::WeakMotions align_detail::WeakestMotions(const std::vector<Vec3>& at, const std::vector<Vec3>& normals) {
    WeakMotions weak;
    if (at.size() < 2 || normals.size() != at.size()) return weak;
    // A small motion (a turn w about the points' centre c, a move t) moves a point p off its face
    // by n . (t + w x (p - c)) = [n, (p - c) x n] . [t, w]: the squares over the points sum to
    // x' M x with M the sum of the rows' outer products. The turn is scaled by the points' RMS
    // radius, so that either part of x moves a point about as far.
    Eigen::Vector3d centre = Eigen::Vector3d::Zero();
    for (const Vec3& p : at) centre += Eigen::Vector3d(p.x, p.y, p.z);
    centre /= static_cast<double>(at.size());
    double radius = 0;
    for (const Vec3& p : at) radius += (Eigen::Vector3d(p.x, p.y, p.z) - centre).squaredNorm();
    radius = std::sqrt(radius / static_cast<double>(at.size()));
    if (!(radius > 0) || !std::isfinite(radius)) return weak;
    Eigen::Matrix<double, 6, 6> m = Eigen::Matrix<double, 6, 6>::Zero();
    for (size_t i = 0; i < at.size(); ++i) {
        const Eigen::Vector3d n(normals[i].x, normals[i].y, normals[i].z);
        const Eigen::Vector3d arm = (Eigen::Vector3d(at[i].x, at[i].y, at[i].z) - centre) / radius;
        Eigen::Matrix<double, 6, 1> row;
        row << n, arm.cross(n);
        m += row * row.transpose();
    }
    const auto toVec3 = [](const Eigen::Vector3d& v) {
        return Vec3{static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())};
    };
    weak.radius = static_cast<float>(radius);
    // A slide, whatever the turns do.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> slides(m.topLeftCorner<3, 3>());
    if (slides.info() != Eigen::Success) return weak;
    weak.slide = Normalize(toVec3(slides.eigenvectors().col(0)));
    weak.slideHold = slides.eigenvalues()(0);
    // A turn, with the move that goes with it.
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix<double, 6, 6>> all(m);
    if (all.info() != Eigen::Success) return weak;
    const Eigen::Matrix<double, 6, 1> x = all.eigenvectors().col(0);
    const Eigen::Vector3d move = x.head<3>(), turn = x.tail<3>() / radius;
    weak.valid = true;
    if (!(turn.norm() > 0)) return weak;
    // The screw's axis: the points it moves along itself only.
    weak.turnAxis = Normalize(toVec3(turn));
    weak.turnPoint = toVec3(centre + turn.cross(move) / turn.squaredNorm());
    // A turn about an axis far from the points' centre moves the farthest of them much farther
    // than their RMS radius: its hold is per unit that point moves, as a pose told off by the
    // motion is off by its farthest point.
    double farthest = 0;
    for (const Vec3& p : at)
        farthest = std::max(farthest, (move + turn.cross(Eigen::Vector3d(p.x, p.y, p.z) - centre)).squaredNorm());
    weak.turnHold = all.eigenvalues()(0) / std::max(farthest, 1.0);
    return weak;
}

void AlignEngine::FindFreeMotion(const std::vector<Vec3>& at, const std::vector<Vec3>& normals, bool turns, PartFit& part) {
    // Moved by kFreeReach times the limit along a unit motion (as far as a pose told off its place
    // by that much would lie), the points leave their faces by (kFreeReach limit)^2 times its hold
    // in squares: where that stays below one point's noise squared, nothing tells that motion from
    // the noise, and the pose is not fixed along it (a plate probed on its top, bottom and long
    // sides slides along its length). A motion the points hold more weakly than others, yet hold,
    // is fixed to within that reach: 30 points on a hub, few of them far from a level axis across
    // its rim, hold the turn about it to a few times their noise.
    const WeakMotions weak = WeakestMotions(at, normals);
    if (!weak.valid) return;
    // Where the noise is not read, the limit is held to be kResidualNoise times it.
    const double ratio = (part.noise > 0 && part.limit > 0 ? static_cast<double>(part.noise) / part.limit : 1.0 / kResidualNoise) /
                         kFreeReach;
    const double least = ratio * ratio;
    if (weak.slideHold < least) {
        part.freeSlide = weak.slide;
        return;
    }
    // A turn: where the part is round about its axis, every pose along it is the part's own, and
    // nothing is free. Only a set probed a few points a face is held to its turns: a scan of a boss
    // alone turns freely about the boss's axis, yet lies where it belongs.
    if (!turns || !(weak.turnHold < least) || !(Dot(weak.turnAxis, weak.turnAxis) > 0)) return;
    // The turn by a step of those a round axis is searched in, as the part would be turned.
    const RoundAxis round{weak.turnPoint, weak.turnAxis, kAlikeTurns};
    if (LaysPartOnItself(PartCorners(), round.Turn(1), TellBand())) return;
    part.freeTurn = weak.turnAxis;
    part.freeTurnPoint = weak.turnPoint;
}

bool AlignEngine::FitAccepted(const SurfaceFit& f) const {
    const float limit = params.judgeOnMatching ? MatchLimit() : params.maxResidual;
    return f.measured > 0 && f.overlap >= kMinOverlap && f.rms >= 0 && f.rms < limit + mFitAllowance;
}

float AlignEngine::TellBand() const {
    // A right pose's point lies within the faces' chord tolerance of them, plus its noise: the
    // acceptance band less one tolerance (still kFitBand times the noise beyond it).
    if (params.judgeOnMatching) return MatchBand();
    return FitBand() - std::max(0.0f, std::min(params.surfaceTolerance, kFitBand * params.maxResidual / 2));
}

double AlignEngine::OffByNoise(uint64_t measured, float band) const {
    // How far the band reaches beyond the surfaces' own tolerance: a right pose's point lies
    // beyond the band only where its noise alone carries it that far (either side).
    const double reach = static_cast<double>(band) - mFitAllowance - params.surfaceTolerance;
    double share = 0.0;
    if (!(reach > 0)) share = 1.0;
    else if (params.noise > 0) share = std::erfc(reach / (static_cast<double>(params.noise) * std::sqrt(2.0)));
    const double expected = share * static_cast<double>(measured);
    return expected + kTieErrors * std::sqrt(expected) + 1;
}

uint64_t AlignEngine::OffCount(const Candidate& c) {
    uint64_t off = 0;
    for (uint8_t in : c.within) off += !in;
    return off;
}

bool AlignEngine::LeavesPointsOff(const Candidate& c) const {
    return c.fit.measured > 0 && static_cast<double>(OffCount(c)) > OffByNoise(c.within.size(), c.flagBand > 0 ? c.flagBand : TellBand());
}

bool AlignEngine::Better(const Candidate& a, const Candidate& b) const {
    // Only the points that one pose puts on the part and the other does not decide (both measured
    // on the same sample): a point off the part in both (a stray: dust, a fixture, a mixed pixel)
    // tells nothing of which is right.
    uint64_t onlyA = 0, onlyB = 0;
    if (a.within.size() == b.within.size()) {
        ChangedSides(a.within, b.within, onlyA, onlyB);
    } else {
        onlyA = a.fit.inliers > b.fit.inliers ? a.fit.inliers - b.fit.inliers : 0;
        onlyB = b.fit.inliers > a.fit.inliers ? b.fit.inliers - a.fit.inliers : 0;
    }
    // A pose that leaves off more of the other's points than the scan's noise explains, where the
    // other leaves off no more of its points than that, is worse: the few points of a key count
    // however few (too few to tell apart from points that change sides at random, they are not
    // what the noise explains).
    if (!params.judgeOnMatching && onlyA != onlyB && a.within.size() == b.within.size()) {
        const double noise = OffByNoise(a.within.size(), a.flagBand > 0 ? a.flagBand : TellBand());
        const bool bLeaves = static_cast<double>(onlyA) > noise, aLeaves = static_cast<double>(onlyB) > noise;
        if (aLeaves != bLeaves) return bLeaves;
    }
    return FitsBetter(a.fit, b.fit, onlyA, onlyB);
}

void AlignEngine::Consider(const Candidate& c, std::optional<Candidate>& best) const {
    if (!best) best = c;
    else if (Better(c, *best)) best = c;
}

}  // namespace LMX
