// Alignment: the poses a step tries (ICP from each start, the global registration's poses, turns
// of the reference's principal frame and about its round axes), each judged and compared.
#include "analysis/auto_align.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "analysis/align_internal.h"
#include "analysis/global_registration.h"
#include "framework/kdtree.h"
#include "framework/mesh_parallel.h"

namespace LMX {

using namespace align_detail;

namespace {

// The turn (radians) from one pose to another, and the largest move between them of one of the
// points (how far it moves the set).
void MoveAndTurn(const std::vector<Vec3>& points, const Mat4& from, const Mat4& to, float& move, float& turn) {
    Quat q;
    Mat4ToQuat(q, Relative(to, from));
    turn = QuatAngle(q);
    move = 0.0f;
    for (const Vec3& p : points)
        if (IsFinite(p)) move = std::max(move, Length(Mat4TransformPoint(to, p) - Mat4TransformPoint(from, p)));
}

}  // namespace

std::vector<Mat4> AlignEngine::ReferenceTurns() const {
    const std::vector<Vec3>& points = mFixed->Vertices();
    if (points.size() < kFewestFramePoints) return {};
    // The spread about the centroid, in world space (the rotation part of the placement turns the
    // points, the centroid takes the translation's place).
    const Mat4 placement = mFixed->GetMatrix();
    const Vec3 c = Centroid(points, placement);
    Vec3 e[3];
    ScatterFrame(points, Mat4UpperLeft(placement), c - Mat4TransformPoint(placement, {0, 0, 0}), e);
    // The signed permutations of the three axes with determinant +1, the identity left out; each
    // maps axis j to sign[j] x axis perm[j].
    std::vector<Mat4> turns;
    const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    const int parity[6] = {1, -1, -1, 1, 1, -1};
    for (int k = 0; k < 6; ++k)
        for (int signs = 0; signs < 8; ++signs) {
            const int sign[3] = {signs & 1 ? -1 : 1, signs & 2 ? -1 : 1, signs & 4 ? -1 : 1};
            if (parity[k] * sign[0] * sign[1] * sign[2] != 1 || (k == 0 && signs == 0)) continue;
            // R = sum_j sign[j] e[perm[j]] e[j]^T.
            Mat3 r;
            for (int col = 0; col < 3; ++col)
                for (int row = 0; row < 3; ++row) {
                    float v = 0;
                    for (int j = 0; j < 3; ++j) v += sign[j] * (&e[perms[k][j]].x)[row] * (&e[j].x)[col];
                    r.m[row + 3 * col] = v;
                }
            turns.push_back(Mat4FromRotationTranslation(r, c - Mat3TransformVector(r, c)));
        }
    return turns;
}

std::vector<AlignEngine::RoundAxis> AlignEngine::RoundAxes(const std::vector<Vec3>& placed, float band) const {
    const std::vector<Vec3>& points = mFixed->Vertices();
    if (points.size() < kFewestFramePoints) return {};
    const Mat4 placement = mFixed->GetMatrix();
    const Vec3 c = Centroid(points, placement);
    Vec3 e[3];
    double moments[3];
    ScatterFrame(points, Mat4UpperLeft(placement), c - Mat4TransformPoint(placement, {0, 0, 0}), e, moments);
    std::vector<RoundAxis> axes;
    for (int k = 0; k < 3; ++k) {
        const double a = moments[(k + 1) % 3], b = moments[(k + 2) % 3];
        if (!(std::min(a, b) >= kRoundMoments * std::max(a, b))) continue;
        // The farthest point's distance from the axis.
        double farthest = 0;
        for (const Vec3& p : placed) {
            const Vec3 d = p - c;
            farthest = std::max(farthest, static_cast<double>(Length(d - e[k] * Dot(d, e[k]))));
        }
        const double step = farthest > 0 && band > 0 ? band / farthest : 2 * M_PI;
        const int steps = static_cast<int>(std::min<double>(kMostRoundTurns, std::ceil(2 * M_PI / step)));
        axes.push_back({c, e[k], std::max(1, steps)});
    }
    return axes;
}

Mat4 AlignEngine::RoundAxis::Turn(int j) const {
    const float half = static_cast<float>(M_PI * j / steps);
    const Quat q{axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half), std::cos(half)};
    Mat3 r;
    QuatToMat3(r, q);
    return Mat4FromRotationTranslation(r, centre - Mat3TransformVector(r, centre));
}

std::vector<Mat4> AlignEngine::PrincipalPoses() const {
    const std::vector<Vec3>& fixed = mFixed->Vertices();
    const std::vector<Vec3>& moving = mMoving->Vertices();
    if (fixed.size() < kFewestFramePoints || moving.size() < kFewestFramePoints) return {};
    const Mat4 placement = mFixed->GetMatrix();
    const Mat3 turn = Mat4UpperLeft(placement), none = Mat3Identity();
    const Vec3 cf = Centroid(fixed, placement), cm = Centroid(moving, Mat4Identity());
    const Vec3 origin = Mat4TransformPoint(placement, {0, 0, 0});
    Vec3 spreadF[3], spreadM[3], facingF[3], facingM[3];
    ScatterFrame(fixed, turn, cf - origin, spreadF);
    ScatterFrame(moving, none, cm, spreadM);
    ScatterFrame(mFixed->Normals(), turn, {0, 0, 0}, facingF);
    ScatterFrame(mMoving->Normals(), none, {0, 0, 0}, facingM);
    std::vector<Mat4> poses;
    for (auto [f, m] : {std::pair{spreadF, spreadM}, std::pair{facingF, facingM}}) {
        // p -> cf + F M^T (p - cm)
        const Mat3 mr = FrameRotation(m);
        Mat3 mT, r;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) mT.m[i + 3 * j] = mr.m[j + 3 * i];
        Mat3Multiply(FrameRotation(f), r, mT);
        poses.push_back(Mat4FromRotationTranslation(r, cf - Mat3TransformVector(r, cm)));
    }
    return poses;
}

bool AlignEngine::RefineFrom(const Mat4& start, bool limited, Candidate& out) {
    if (params.judgeOnMatching) mMatchStarts.push_back(start);
    mMoving->SetMatrix(start);
    float r = -1.0f;
    if (!mBackend->RunICP(r, *mMoving, *mFixed, params.icpDistanceFactor * params.voxelSize)) return false;
    // A negative or NaN residual: the registration could not run. ICP's residual is taken on points
    // averaged over the pass's cells (icpDistanceFactor voxel sizes): it is held to a limit at that
    // scale, and the pose is then judged on the mesh's own points.
    if (r >= 0) leastIcpExcess = std::min(leastIcpExcess, r / (MatchLimit() * params.icpDistanceFactor));
    if (!(r >= 0 && r < MatchLimit() * params.icpDistanceFactor)) return false;
    out.pose = mMoving->GetMatrix();
    out.icpResidual = r;
    if (limited && (params.rotationLimit > 0 || params.translationLimit > 0)) {
        const Mat4 correction = Relative(out.pose, start);
        if (params.rotationLimit > 0) {
            Quat q;
            Mat4ToQuat(q, correction);
            if (!(QuatAngle(q) <= params.rotationLimit)) return false;
        }
        if (params.translationLimit > 0 && !(TranslationLength(correction) <= params.translationLimit)) return false;
    }
    // The fine pass ends on the surfaces themselves, not on its cells.
    if (!params.judgeOnMatching) out.pose = OntoSurfaces(out.pose);
    // The pose is judged by where the mesh's own points lie.
    Judge(out);
    return true;
}

bool AlignEngine::FoundNowhere() {
    if (!(mSource && SourcePoints().size() > kSparsePoints && leastIcpExcess >= kNowhereExcess &&
          leastIcpExcess < FLT_MAX && fit.measured > 0 && fit.overlap < kMinOverlap))
        return false;
    // ICP pairs the reference's cells with the scan's as well as the scan's with the reference's:
    // matched against a reference larger than itself (the part around a boss's scan), the part's
    // points beyond the scan draw it off however right its start (a boss's scan a fifth of the
    // part's size, started 1.7 degrees off, ended 24 mm away, 8 times the limit). What its runs end
    // with then tells nothing: each start they took is converged onto the faces by the scan's own
    // points alone, from the coarse reach down to the band, and a scan that one of them lays on the
    // part as the fine pass accepts a fit (half its points within the band, their RMS within the
    // limit) is left to the fine pass.
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !meter->HasFaces()) return true;
    const std::vector<Vec3>& points = SourcePoints();
    const float reach = std::max(MatchBand(), kCoarseFactor * params.voxelSize);
    const float band = FitBand();
    for (const Mat4& start : mMatchStarts) {
        Mat4 pose = start;
        for (float within = reach; within > band; within /= 2)
            pose = meter->Converge(points, pose, within, kConvergePrecision * within, kPlacementSamples);
        pose = meter->Converge(points, pose, band, kConvergePrecision * params.maxResidual, kPlacementSamples);
        const SurfaceFit f = meter->Measure(points, pose, band, kTurnSamples);
        if (f.overlap >= kMinOverlap && f.rms >= 0 && f.rms < params.maxResidual + mFitAllowance) return false;
    }
    return true;
}

bool AlignEngine::ConvergesOnFaces() {
    const SurfaceFitMeter* meter = Meter();
    return !params.judgeOnMatching && meter && meter->HasFaces() && mSource;
}

Mat4 AlignEngine::ReachedOntoSurfaces(const Mat4& pose, size_t samples) {
    Mat4 reached = pose;
    for (float reach : {4.0f, 2.0f, 1.0f}) reached = OntoSurfaces(reached, samples, reach * JudgeBand());
    return reached;
}

Mat4 AlignEngine::OntoSurfaces(const Mat4& pose, size_t samples, float band, bool facing, float limit, bool rounds) {
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !mSource) return pose;
    const std::vector<Vec3>& points = SourcePoints();
    return meter->Converge(points, pose, band > 0 ? band : JudgeBand(), kConvergePrecision * (limit > 0 ? limit : params.maxResidual),
                           samples, facing && ProbedNormals() ? &mSource->normals : nullptr,
                           std::cos(kOtherSurfaceAngle), rounds || mOnRounds);
}

std::vector<Mat4> AlignEngine::LaddersOntoSurfaces(const Mat4& pose, float reach, bool facing) {
    const float band = JudgeBand();
    const SurfaceFitMeter* meter = Meter();
    // A wide reach only brings the set within the next one: it is converged to a share of itself.
    // Held: a rung is kept only where it lays the points no worse within the next one's reach, so
    // that a start already near (a move voted onto a small key's faces) is not carried off by the
    // pairs a wide reach makes with the faces beside their own. Where that held a rung back, the
    // ladder that takes every rung is climbed as well: from far off, a rung that lays the points
    // worse within the next reach may still bring them within the one after.
    // A ladder from `at` at reach `from`; where it holds rungs back, the first rung it held back and
    // the pose it was to be taken from (the ladder that takes every rung is the same until there).
    struct Fork {
        bool held = false;
        float reach = 0.0f;
        Mat4 pose;
    };
    const auto climb = [&](Mat4 at, float from, Fork* fork) {
        for (float r = from; r > band; r /= 2) {
            const Mat4 rung = OntoSurfaces(at, r > 2 * band ? kLadderPoints : 0, r, facing, std::max(r, params.maxResidual));
            const float next = std::max(r / 2, band);
            if (fork && meter &&
                meter->Measure(SourcePoints(), rung, next, 0, false, nullptr, 0, 0.0f, true).CappedSquares() >
                    meter->Measure(SourcePoints(), at, next, 0, false, nullptr, 0, 0.0f, true).CappedSquares()) {
                if (!fork->held) *fork = Fork{true, r, at};
                continue;
            }
            at = rung;
        }
        return OntoSurfaces(at, 0, band, facing);
    };
    Fork fork;
    std::vector<Mat4> poses{climb(pose, reach, &fork)};
    if (fork.held) poses.push_back(climb(fork.pose, fork.reach, nullptr));
    return poses;
}

void AlignEngine::ConsiderSparse(const Mat4& pose, std::optional<Candidate>& best) {
    Candidate c;
    c.pose = pose;
    Judge(c);
    mSparseSeen.push_back(c);
    Consider(c, best);
}

bool AlignEngine::ProbedNormals() const {
    if (!mSource || SourcePoints().size() > kSparsePoints || !mSource->selection.empty() ||
        mSource->normals.size() != SourcePoints().size())
        return false;
    // A zero or non-finite normal is none: a set with such a point is not probed with normals.
    return std::all_of(mSource->normals.begin(), mSource->normals.end(), UsableNormal);
}

bool AlignEngine::ConsiderConverged(const Mat4& start, std::optional<Candidate>& best) {
    if (!ConvergesOnFaces()) return false;
    Candidate c;
    c.pose = OntoSurfaces(start);
    Judge(c);
    Consider(c, best);
    return true;
}

std::optional<std::vector<Mat4>> AlignEngine::TakeGlobalPoses(const LMXMeshExt* mesh) {
    const auto known = mGlobalPoses.find(mesh);
    if (known == mGlobalPoses.end()) return std::nullopt;
    std::optional<std::vector<Mat4>> poses(std::move(known->second));
    mGlobalPoses.erase(known);
    return poses;
}

void AlignEngine::KeepGlobalPoses(const LMXMeshExt* mesh, std::optional<std::vector<Mat4>> poses) {
    if (poses) mGlobalPoses[mesh] = std::move(*poses);
    else mGlobalPoses.erase(mesh);
}

const std::vector<Mat4>& AlignEngine::GlobalPoses() {
    static const std::vector<Mat4> kNone;
    if (!mSource || mFixed->IsEmpty() || mMoving->IsEmpty()) return kNone;
    const auto known = mGlobalPoses.find(mSource);
    if (known != mGlobalPoses.end()) return known->second;
    std::vector<Mat4>& poses = mGlobalPoses[mSource];
    // The registration chooses its own voxel size and ranks its poses as a step judges them: the
    // mesh's own points, placed in world space, against the fixed surfaces. Its poses are rough and
    // ICP refines them, so the band is that of the coarse ICP's reach where that is wider.
    const Mat4 fixedPlacement = mFixed->GetMatrix();
    RegistrationJudge judge;
    if (Meter()) {
        const float band = std::max(MatchBand(), kCoarseFactor * params.voxelSize);
        judge = [this, fixedPlacement, band](const Mat4& movingToFixed) {
            Mat4 placed;
            Mat4Multiply(fixedPlacement, placed, movingToFixed);
            return MeasureFit(placed, band, true);
        };
    }
    RegistrationCandidate best;
    std::vector<RegistrationCandidate> ranked;
    GlobalRegistration(best, mMoving->Vertices(), mMoving->Normals(), mFixed->Vertices(), mFixed->Normals(),
                       std::numeric_limits<float>::quiet_NaN(), judge, &ranked);
    for (size_t i = 0; i < ranked.size() && i < kGlobalPoses; ++i) {
        Mat4 placed;
        Mat4Multiply(fixedPlacement, placed, ranked[i].transform);
        poses.push_back(placed);
    }
    return poses;
}

Mat4 AlignEngine::OntoReference(const Mat4& pose, const ReferencePoints& reference) const {
    // Translation-only ICP with unbounded pairs: the scan's points move by the mean offset to their
    // nearest reference points, a few times over, so that its centroid lies on the region it faces.
    const std::vector<Vec3>& points = mMoving->Vertices();
    Mat4 placed = pose;
    if (points.empty() || reference.points.empty()) return placed;
    const size_t stride = std::max<size_t>(1, points.size() / kPlacementSamples);
    for (int iteration = 0; iteration < kPlacementIterations; ++iteration) {
        double sum[3] = {0, 0, 0};
        uint64_t count = 0;
        for (size_t i = 0; i < points.size(); i += stride) {
            const Vec3 q = Mat4TransformPoint(placed, points[i]);
            uint32_t index = 0;
            float squared = 0;
            if (!reference.tree->Nearest(q, index, squared)) continue;
            const Vec3 d = reference.points[index] - q;
            sum[0] += d.x, sum[1] += d.y, sum[2] += d.z;
            ++count;
        }
        if (count == 0) break;
        placed[12] += static_cast<float>(sum[0] / count);
        placed[13] += static_cast<float>(sum[1] / count);
        placed[14] += static_cast<float>(sum[2] / count);
    }
    return placed;
}

std::vector<Mat4> AlignEngine::SymmetriesOf(const Mat4& pose, const std::vector<Mat4>& turns) {
    // A turn is a symmetry of the reference as the mesh sees it when the pose turned by it fits the
    // mesh's points as well as the pose itself: neither is Better, point by point on the same
    // sample, within the matching's band.
    std::vector<Mat4> symmetries{Mat4Identity()};
    Candidate at, turned;
    at.pose = pose;
    at.flagBand = turned.flagBand = MatchBand();
    at.fit = MeasureFit(pose, at.flagBand, false, kTurnSamples, &at.within);
    for (const Mat4& turn : turns) {
        Mat4Multiply(turn, turned.pose, pose);
        turned.fit = MeasureFit(turned.pose, turned.flagBand, false, kTurnSamples, &turned.within);
        if (!Better(at, turned) && !Better(turned, at)) symmetries.push_back(turn);
    }
    return symmetries;
}

bool AlignEngine::SamePoseUpTo(const Mat4& a, const Mat4& b, const std::vector<Mat4>& symmetries, Vec3 lo,
                               Vec3 hi) const {
    // Two poses are the same when they put the corners of the moving mesh's box within ICP's coarse
    // reach of each other, after one of the symmetries.
    const float reach = kCoarseFactor * params.voxelSize;
    for (const Mat4& symmetry : symmetries) {
        Mat4 turned;
        Mat4Multiply(symmetry, turned, b);
        float worst = 0;
        for (int c = 0; c < 8; ++c) {
            const Vec3 corner{c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z};
            worst = std::max(worst, Length(Mat4TransformPoint(a, corner) - Mat4TransformPoint(turned, corner)));
        }
        if (worst <= reach) return true;
    }
    return false;
}

void AlignEngine::RefineTurnedPoses(std::optional<Candidate>& best) {
    // A nearly symmetric part lies almost as well in the poses that turn it onto itself, and neither
    // ICP nor the feature matching tells them apart: the best pose, and the poses of matching
    // principal axes, are turned by the reference's turns onto itself (about its principal axes),
    // each moved so that the mesh lies on the region it faces, and the few that fit best are
    // refined by ICP. Starts that are one pose up to a symmetry of the reference count once.
    const std::vector<Mat4> turns = ReferenceTurns();
    if (turns.empty()) return;
    const ReferencePoints reference(*mFixed);
    const std::vector<Mat4> symmetries = SymmetriesOf(best->pose, turns);
    std::vector<Mat4> bases{best->pose};
    for (const Mat4& pose : PrincipalPoses()) bases.push_back(pose);
    // Ranked twice before ICP, on the matching's scale: within its band (turns of a pose that
    // already lies on the surfaces) and within the coarse reach (poses of the principal axes, which
    // lie near).
    const float reach = std::max(MatchBand(), kCoarseFactor * params.voxelSize);
    std::vector<Candidate> inBand, inReach;
    for (size_t b = 0; b < bases.size(); ++b)
        for (size_t t = 0; t <= turns.size(); ++t) {
            const bool turned = t < turns.size();
            if (b == 0 && !turned) continue;  // the best pose itself was refined already
            Candidate start;
            start.pose = bases[b];
            if (turned) Mat4Multiply(turns[t], start.pose, bases[b]);
            start.pose = OntoReference(start.pose, reference);
            start.fit = MeasureFit(start.pose, MatchBand(), false, kTurnSamples);
            inBand.push_back(start);
            start.fit = MeasureFit(start.pose, reach, false, kTurnSamples);
            inReach.push_back(start);
        }
    const auto byShare = [](const Candidate& x, const Candidate& y) {
        if (x.fit.overlap != y.fit.overlap) return x.fit.overlap > y.fit.overlap;
        return x.fit.rms < y.fit.rms;
    };
    std::stable_sort(inBand.begin(), inBand.end(), byShare);
    std::stable_sort(inReach.begin(), inReach.end(), byShare);
    std::vector<Mat4> tried{best->pose};
    // The moving mesh's box, once: the fine pass's alignment mesh may hold every point of the scan.
    const std::vector<Vec3>& points = mMoving->Vertices();
    Vec3 lo{0, 0, 0}, hi{0, 0, 0};
    if (!points.empty()) detail::PointsBox(points.data(), points.size(), lo, hi);
    Candidate c;
    for (const std::vector<Candidate>* ranked : {&inBand, &inReach}) {
        size_t refined = 0;
        for (const Candidate& start : *ranked) {
            if (refined == kGlobalPoses) break;
            const bool known = !points.empty() && std::any_of(tried.begin(), tried.end(), [&](const Mat4& pose) {
                return SamePoseUpTo(start.pose, pose, symmetries, lo, hi);
            });
            if (known) continue;
            tried.push_back(start.pose);
            ++refined;
            if (RefineFrom(start.pose, false, c)) Consider(c, best);
        }
    }
}

void AlignEngine::SearchSparse(const std::vector<Mat4>& given, std::optional<Candidate>& best) {
    // ICP matches on cells, which a few points a face cannot fill, and its coarse poses of so few
    // points land on other faces: every start is converged on the faces themselves instead, with
    // every point in every step, which for so few costs little. The reach of the pairs begins at
    // the set's own size (a principal frame's start may lie a few degrees and millimetres off) and
    // halves down to the band poses are judged in.
    if (!ConvergesOnFaces()) return;
    const std::vector<Vec3>& points = SourcePoints();
    if (points.size() > kSparsePoints || points.size() < kFewestFramePoints) return;
    Vec3 lo, hi;
    detail::PointsBox(points.data(), points.size(), lo, hi);
    const float band = JudgeBand(), size = Length(hi - lo) / 2;
    if (!(band > 0) || !std::isfinite(size)) return;
    std::vector<Mat4> bases = given;
    if (best) bases.push_back(best->pose);
    for (const Mat4& pose : PrincipalPoses()) bases.push_back(pose);
    std::vector<Mat4> turns{Mat4Identity()};
    for (const Mat4& turn : ReferenceTurns()) turns.push_back(turn);
    // About a round axis, the turns alone leave a base whose axis stands upside down (a set's own
    // principal axes have no sign to match the part's) turned only as the principal frame's half
    // turns happen to: each turn is also taken after a half turn across the axis.
    for (RoundAxis axis : RoundAxes({}, 0.0f)) {
        axis.steps = kAlikeTurns;
        const Mat4 over = RoundAxis{axis.centre, Perpendicular(axis.axis), 2}.Turn(1);
        for (int j = 1; j < kAlikeTurns; ++j) turns.push_back(axis.Turn(j));
        for (int j = 1; j < kAlikeTurns; ++j) {
            Mat4 turn;
            Mat4Multiply(axis.Turn(j), turn, over);
            turns.push_back(turn);
        }
    }
    std::vector<Mat4> starts;
    const auto converge = [&](const Mat4& start) {
        for (const Mat4& pose : LaddersOntoSurfaces(start, size)) ConsiderSparse(pose, best);
    };
    for (const Mat4& base : bases)
        for (const Mat4& turn : turns) {
            Mat4 pose;
            Mat4Multiply(turn, pose, base);
            starts.push_back(pose);
            converge(pose);
        }
    // Where none of those lays the set on the part within its noise, each start's turn is kept and
    // the set moved where its points meet faces that face their way.
    const auto laid = [&] { return best && FitAccepted(best->fit) && JudgeOnPart(best->pose).Holds(); };
    if (!laid()) MoveSparseOntoFaces(starts, best);
    // Where none lays it still, the turns its own faces' directions tell, whatever its principal
    // frame: each with the set's centroid on the part's, converged the same way, and moved where
    // its points meet faces that face their way.
    if (laid()) return;
    std::vector<Mat4> faced = FacePairTurns();
    if (faced.empty()) return;
    std::vector<Vec3> finite;
    for (const Vec3& p : points)
        if (IsFinite(p)) finite.push_back(p);
    const Vec3 cf = Centroid(mFixed->Vertices(), mFixed->GetMatrix()), cm = Centroid(finite, Mat4Identity());
    for (Mat4& pose : faced) {
        const Vec3 t = cf - Mat3TransformVector(Mat4UpperLeft(pose), cm);
        pose[12] = t.x, pose[13] = t.y, pose[14] = t.z;
        converge(pose);
    }
    MoveSparseOntoFaces(faced, best);
}

std::vector<Mat4> AlignEngine::FacePairTurns() {
    // Directions within this of a group's first gather in it (a face probed a few times, a flat of
    // the part's tessellation); pairs of groups at angles within kPairAngle of each other match.
    const float kGather = std::cos(10.0f * float(M_PI) / 180.0f);
    const float kPairAngle = 8.0f * float(M_PI) / 180.0f;
    // Pairs nearer parallel than this tell no turn about their common line.
    const float kLeastPairSine = std::sin(20.0f * float(M_PI) / 180.0f);
    // Groups taken: the set's with two points at least, the part's with a share of its area.
    constexpr size_t kSetGroups = 8, kPartGroups = 12;
    constexpr double kLeastPartShare = 0.01;
    // Turns kept at most, and two closer than this are one.
    constexpr size_t kMostTurns = 160;
    const float kSameTurn = 5.0f * float(M_PI) / 180.0f;
    std::vector<Mat4> out;
    if (!mSource || !mSource->selection.empty() ||
        mSource->normals.size() != SourcePoints().size())
        return out;
    // Directions gathered with their weights (a point each, a face's area), the heaviest first.
    struct Group {
        Vec3 first, sum;
        double weight = 0;
    };
    const auto gather = [&](const std::vector<Vec3>& ways, const std::vector<float>& weights, size_t most, double least) {
        std::vector<Group> groups;
        for (size_t k = 0; k < ways.size() && k < weights.size(); ++k) {
            const Vec3 w = ways[k];
            if (!UsableNormal(w) || !(weights[k] > 0)) continue;
            auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return Dot(g.first, w) >= kGather; });
            if (it == groups.end()) groups.push_back(Group{w, w * weights[k], double(weights[k])});
            else it->sum = it->sum + w * weights[k], it->weight += double(weights[k]);
        }
        std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.weight > b.weight; });
        std::vector<std::pair<Vec3, double>> kept;
        for (const Group& g : groups)
            if (kept.size() < most && g.weight >= least && Dot(g.sum, g.sum) > 0) kept.emplace_back(Normalize(g.sum), g.weight);
        return kept;
    };
    std::vector<Vec3> own;
    for (const Vec3& n : mSource->normals)
        if (UsableNormal(n)) own.push_back(Normalize(n));
    const SurfaceFitMeter* meter = Meter();
    if (!meter) return out;
    const std::vector<Vec3>& facings = meter->FaceFacings();
    const std::vector<float>& areas = meter->FaceAreas();
    double total = 0;
    for (size_t k = 0; k < facings.size() && k < areas.size(); ++k) total += UsableNormal(facings[k]) ? double(areas[k]) : 0.0;
    const auto setGroups = gather(own, std::vector<float>(own.size(), 1.0f), kSetGroups, 2.0);
    const auto partGroups = gather(facings, areas, kPartGroups, kLeastPartShare * total);
    // The frame of two directions: the first, the normal of their plane, and the third.
    const auto frame = [](Vec3 a, Vec3 b) {
        const Vec3 e2 = Normalize(Cross(a, b));
        const Vec3 e[3] = {a, e2, Cross(a, e2)};
        return FrameRotation(e);
    };
    struct Weighted {
        Mat3 turn;
        double weight;
    };
    std::vector<Weighted> turns;
    for (size_t i = 0; i < setGroups.size(); ++i)
        for (size_t j = i + 1; j < setGroups.size(); ++j) {
            const Vec3 a = setGroups[i].first, b = setGroups[j].first;
            if (Length(Cross(a, b)) < kLeastPairSine) continue;
            const float angle = std::acos(std::clamp(Dot(a, b), -1.0f, 1.0f));
            const Mat3 from = frame(a, b);
            for (size_t k = 0; k < partGroups.size(); ++k)
                for (size_t l = 0; l < partGroups.size(); ++l) {
                    if (k == l) continue;
                    const Vec3 p = partGroups[k].first, q = partGroups[l].first;
                    if (std::fabs(std::acos(std::clamp(Dot(p, q), -1.0f, 1.0f)) - angle) > kPairAngle) continue;
                    // The turn R with R from = to: R = to from^T.
                    const Mat3 to = frame(p, q);
                    Mat3 fromT, turn;
                    Mat3Inverse(from, fromT);
                    Mat3Multiply(to, turn, fromT);
                    turns.push_back({turn, (setGroups[i].second + setGroups[j].second) *
                                               (partGroups[k].second + partGroups[l].second)});
                }
        }
    std::stable_sort(turns.begin(), turns.end(), [](const Weighted& a, const Weighted& b) { return a.weight > b.weight; });
    std::vector<Mat3> kept;
    for (const Weighted& w : turns) {
        if (kept.size() == kMostTurns) break;
        const bool known = std::any_of(kept.begin(), kept.end(), [&](const Mat3& k) {
            // The angle of k^T w.
            double trace = 0;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) trace += double(k[r * 3 + c]) * double(w.turn[r * 3 + c]);
            return std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) < kSameTurn;
        });
        if (!known) kept.push_back(w.turn);
    }
    for (const Mat3& r : kept) out.push_back(Mat4FromRotationTranslation(r, Vec3{0, 0, 0}));
    return out;
}

void AlignEngine::MoveSparseOntoFaces(const std::vector<Mat4>& starts, std::optional<Candidate>& best) {
    // Points and reference samples a turn's moves are counted on at most, and the moves converged.
    // A small feature's faces hold a few samples each, so the move that lays its points on them
    // draws its votes over a few neighbouring cells, where one onto a large face (a key's tops onto
    // the hub's top) draws every vote of the points facing it into each: the right move may rank
    // well below the first few, and a set this sparse converges in little time.
    constexpr size_t kVotingPoints = 100;
    constexpr size_t kVotingSamples = 2000;
    constexpr size_t kMovesConverged = 32;
    constexpr size_t kCellsJudged = 3;
    const std::vector<Vec3>& points = SourcePoints();
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !mSource || !mSource->selection.empty() || mSource->normals.size() != points.size()) return;
    Vec3 lo, hi;
    detail::PointsBox(points.data(), points.size(), lo, hi);
    const float band = JudgeBand(), size = Length(hi - lo) / 2;
    // A move is counted in cells of twice the reference's spacing: a point lies within a spacing
    // of a sample of its face.
    const float cell = 2 * cellSize;
    if (!(cell > 0) || !(band > 0) || !std::isfinite(size)) return;
    std::vector<size_t> voters;
    for (size_t i = 0; i < points.size(); i += SampleStride(points.size(), kVotingPoints))
        if (IsFinite(points[i]) && IsFinite(mSource->normals[i])) voters.push_back(i);
    // The reference's samples: an even sample of its faces by area (a face's vertices alone leave
    // a large flat face with none inside it), else its own points.
    std::vector<Vec3> samples, facings;
    const std::vector<Vec3>* faceSamples = nullptr;
    const std::vector<Vec3>* faceWays = nullptr;
    meter->FaceSamples(faceSamples, faceWays);
    if (!faceSamples->empty()) {
        for (size_t k = 0; k < faceSamples->size(); k += SampleStride(faceSamples->size(), kVotingSamples)) {
            samples.push_back((*faceSamples)[k]);
            facings.push_back((*faceWays)[k]);
        }
    } else {
        const Mat4 placement = mFixed->GetMatrix();
        const Mat3 fixedTurn = Mat4UpperLeft(placement);
        const std::vector<Vec3>& all = mFixed->Vertices();
        const std::vector<Vec3>& allNormals = mFixed->Normals();
        for (size_t k = 0; k < all.size() && k < allNormals.size(); k += SampleStride(all.size(), kVotingSamples)) {
            samples.push_back(Mat4TransformPoint(placement, all[k]));
            facings.push_back(Normalize(Mat3TransformVector(fixedTurn, allNormals[k])));
        }
    }
    if (voters.size() < kFewestFramePoints || samples.empty()) return;
    const float facing = std::cos(kOtherSurfaceAngle);
    struct Move {
        uint32_t votes = 0;  // points within a cell of the faces
        double squares = std::numeric_limits<double>::infinity();  // theirs, one beyond a cell's counted at it
        Mat4 pose;
    };
    // The starts' turns about a round axis are a twelfth of a turn apart: each is also tried a
    // third of that either side.
    std::vector<Mat4> between;
    for (RoundAxis axis : RoundAxes({}, 0.0f)) {
        axis.steps = 3 * kAlikeTurns;
        between.push_back(axis.Turn(1));
        between.push_back(axis.Turn(axis.steps - 1));
    }
    std::vector<Mat4> turned;
    for (const Mat4& start : starts) {
        turned.push_back(start);
        for (const Mat4& turn : between) {
            Mat4 pose;
            Mat4Multiply(turn, pose, start);
            turned.push_back(pose);
        }
    }
    struct Cell {
        uint32_t votes = 0, last = 0;  // distinct voters, the last one's index + 1
        Vec3 sum{0, 0, 0};             // of the moves voted
        uint32_t count = 0;
    };
    // Each turn's moves in slots of their own, in the turns' order whatever the number of threads.
    std::vector<Move> moves(turned.size() * kCellsJudged);
#pragma omp parallel for schedule(dynamic, 1) num_threads(detail::ThreadCount())
    for (size_t s = 0; s < turned.size(); ++s) {
        const Mat4& start = turned[s];
        const Mat3 turn = Mat4UpperLeft(start);
        std::unordered_map<uint64_t, Cell> cells;
        for (size_t v = 0; v < voters.size(); ++v) {
            const size_t i = voters[v];
            const Vec3 q = Mat3TransformVector(turn, points[i]);
            const Vec3 n = Normalize(Mat3TransformVector(turn, mSource->normals[i]));
            for (size_t k = 0; k < samples.size(); ++k) {
                if (!(Dot(n, facings[k]) >= facing)) continue;
                const Vec3 t = samples[k] - q;
                const uint64_t key =
                    (static_cast<uint64_t>(static_cast<int64_t>(std::floor(t.x / cell)) & 0x1fffff) << 42) |
                    (static_cast<uint64_t>(static_cast<int64_t>(std::floor(t.y / cell)) & 0x1fffff) << 21) |
                    (static_cast<uint64_t>(static_cast<int64_t>(std::floor(t.z / cell)) & 0x1fffff));
                Cell& c = cells[key];
                c.sum = c.sum + t;
                ++c.count;
                if (c.last == v + 1) continue;
                c.last = static_cast<uint32_t>(v + 1);
                ++c.votes;
            }
        }
        // The cells most points vote for (ties: the first in key order), each judged by the points
        // its mean move lays within a cell of the faces.
        using Entry = std::pair<uint64_t, const Cell*>;
        const auto before = [](const Entry& x, const Entry& y) {
            return x.second->votes != y.second->votes ? x.second->votes > y.second->votes : x.first < y.first;
        };
        std::vector<Entry> top;
        for (const auto& [key, c] : cells) {
            const Entry entry{key, &c};
            if (top.size() < kCellsJudged) {
                top.push_back(entry);
                std::sort(top.begin(), top.end(), before);
            } else if (before(entry, top.back())) {
                top.back() = entry;
                std::sort(top.begin(), top.end(), before);
            }
        }
        for (size_t j = 0; j < top.size(); ++j) {
            Move& m = moves[s * kCellsJudged + j];
            m.pose = start;
            const Vec3 t = top[j].second->sum / static_cast<float>(top[j].second->count);
            m.pose[12] = t.x, m.pose[13] = t.y, m.pose[14] = t.z;
            const SurfaceFit fit = meter->Measure(points, m.pose, cell);
            m.votes = static_cast<uint32_t>(fit.inliers);
            m.squares = fit.CappedSquares();
        }
    }
    // Ranked by how near the faces they lay the points: a count within a cell ties the many moves
    // that lay every point within one.
    std::stable_sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) { return a.squares < b.squares; });
    std::vector<Mat4> tried;
    for (const Move& m : moves) {
        if (tried.size() == kMovesConverged || m.votes == 0) break;
        const bool known = std::any_of(tried.begin(), tried.end(), [&](const Mat4& pose) {
            return SamePoseUpTo(m.pose, pose, {Mat4Identity()}, lo, hi);
        });
        if (known) continue;
        tried.push_back(m.pose);
        // Converged as it was moved: each point paired only with faces that face its way (the
        // nearest face of a point a few degrees off is often the other one at an edge).
        for (const Mat4& pose : LaddersOntoSurfaces(m.pose, std::min(size, 2 * cell), true)) ConsiderSparse(pose, best);
    }
}

void AlignEngine::LayOffPointsOn(std::optional<Candidate>& best) {
    // Off points tried at most (each costs a measure of the set per reference sample), and the
    // moves converged per point at most.
    constexpr size_t kOffPointsTried = 8;
    constexpr size_t kMovesPerPoint = 4;
    const SurfaceFitMeter* meter = Meter();
    if (!best || !meter || !ConvergesOnFaces()) return;
    const std::vector<Vec3>& points = SourcePoints();
    if (points.size() > kSparsePoints || best->within.size() != points.size()) return;
    const bool normals = mSource->selection.empty() && mSource->normals.size() == points.size();
    const Mat4 from = best->pose;
    const Mat3 turn = Mat4UpperLeft(from);
    std::vector<size_t> off;
    for (size_t i = 0; i < points.size() && off.size() < kOffPointsTried; ++i)
        if (!best->within[i] && IsFinite(points[i])) off.push_back(i);
    if (off.empty()) return;
    // The reference's points (world) with their normals, evenly sampled.
    const Mat4 placement = mFixed->GetMatrix();
    const Mat3 fixedTurn = Mat4UpperLeft(placement);
    const std::vector<Vec3>& all = mFixed->Vertices();
    const std::vector<Vec3>& allNormals = mFixed->Normals();
    const size_t stride = SampleStride(all.size(), kTurnSamples);
    Vec3 lo, hi;
    detail::PointsBox(points.data(), points.size(), lo, hi);
    const float band = JudgeBand(), size = Length(hi - lo) / 2;
    // The answer's points on the part within the reach a move's start is measured in: a start laid
    // from a reference sample lies up to the samples' spacing off along the faces.
    const float reach = 2 * band;
    const uint64_t kept = meter->Measure(points, from, reach).inliers;
    const float facing = std::cos(kOtherSurfaceAngle);
    std::vector<Mat4> tried;
    for (size_t i : off) {
        const Vec3 q = Mat4TransformPoint(from, points[i]);
        const Vec3 n = normals ? Mat3TransformVector(turn, mSource->normals[i]) : Vec3{0, 0, 0};
        std::vector<std::pair<uint64_t, Mat4>> moves;
        for (size_t k = 0; k < all.size(); k += stride) {
            if (normals && k < allNormals.size()) {
                const Vec3 m = Mat3TransformVector(fixedTurn, allNormals[k]);
                if (!(Dot(n, m) >= facing * Length(n) * Length(m))) continue;
            }
            const Vec3 t = Mat4TransformPoint(placement, all[k]) - q;
            Mat4 moved = from;
            moved[12] += t.x, moved[13] += t.y, moved[14] += t.z;
            const uint64_t on = meter->Measure(points, moved, reach).inliers;
            if (on > kept) moves.push_back({on, moved});
        }
        std::stable_sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        size_t converged = 0;
        for (const auto& [on, moved] : moves) {
            if (converged == kMovesPerPoint) break;
            const Vec3 at = Mat4TransformPoint(moved, points[i]);
            const bool known = std::any_of(tried.begin(), tried.end(), [&](const Mat4& pose) {
                return Length(Mat4TransformPoint(pose, points[i]) - at) <= reach;
            });
            if (known) continue;
            tried.push_back(moved);
            ++converged;
            for (const Mat4& pose : LaddersOntoSurfaces(moved, std::min(size, 4 * band))) ConsiderSparse(pose, best);
        }
    }
}

uint64_t AlignEngine::OffPointsPlacedElsewhere(const Candidate& answer, const PartFit& part, float& move, float& turn) {
    move = turn = 0.0f;
    const size_t n = answer.within.size();
    if (n == 0 || n > kSparsePoints) return 0;
    // A point off the part in both poses (a table's, a stray) tells nothing; one the other pose puts
    // on, where that pose keeps the answer's others on but for what their noise explains, is no
    // stray: the answer leaves off a point that belongs on the part.
    const double noise = OffByNoise(n, answer.flagBand > 0 ? answer.flagBand : TellBand());
    uint64_t most = 0;
    for (const Candidate& c : mSparseSeen) {
        if (c.within.size() != n) continue;
        uint64_t gained = 0, lost = 0;
        ChangedSides(c.within, answer.within, gained, lost);
        if (gained == 0 || static_cast<double>(lost) + 1 > noise || gained <= most) continue;
        // Every point it puts on the part, whichever way it faces there, held to the answer's
        // noise once converged as precisely as that noise tells.
        if (part.points > 0 && part.limit > 0) {
            const std::vector<uint8_t> all(n, 1);
            const Mat4 there = OntoSurfaces(c.pose, 0, TellBand(), false, part.limit);
            // (Where the answer's noise could not be read, its limit stands for it.)
            const float noise = part.noise > 0 ? part.noise : part.limit / kResidualNoise;
            if (!JudgeOnPart(there, noise, &all).Holds()) continue;
        }
        most = gained;
        MoveAndTurn(SourcePoints(), answer.pose, c.pose, move, turn);
    }
    return most;
}

uint64_t AlignEngine::PartsPlacedApart(const Candidate& answer, uint64_t& leaves, float& move, float& turn) {
    leaves = 0;
    move = turn = 0.0f;
    const SurfaceFitMeter* meter = Meter();
    const std::vector<Vec3>& points = SourcePoints();
    if (!meter || points.size() <= kSparsePoints || answer.within.empty()) return 0;
    // The answer's flags, with the sample's points they flag and their normals, where the scan's
    // normals follow its surfaces (else none).
    const bool normals = mSource->normals.size() == points.size() && params.normalsFollowSurfaces;
    const size_t stride = SampleStride(points.size(), kFitSamples);
    std::vector<Vec3> sample, ways;
    std::vector<uint8_t> off;
    for (size_t i = 0; i < answer.within.size() && i * stride < points.size(); ++i) {
        const size_t k = i * stride;
        if (!IsFinite(points[k])) continue;
        sample.push_back(points[k]);
        ways.push_back(normals && UsableNormal(mSource->normals[k]) ? Normalize(mSource->normals[k]) : Vec3{0, 0, 0});
        off.push_back(!answer.within[i]);
    }
    const uint64_t offCount = static_cast<uint64_t>(std::count(off.begin(), off.end(), 1));
    const double noise = OffByNoise(answer.within.size(), answer.flagBand > 0 ? answer.flagBand : TellBand());
    if (static_cast<double>(offCount) <= noise || offCount < kFewestFramePoints) return 0;
    // The part of the scan the points it leaves off belong to: they and their neighbours, which
    // tie them to the faces they lie on.
    const PointKdTree tree(sample);
    std::vector<uint8_t> near(sample.size(), 0);
    std::vector<uint32_t> found;
    for (size_t i = 0; i < sample.size(); ++i) {
        if (!off[i]) continue;
        found.clear();
        tree.Radius(sample[i], kApartReach * FitBand(), found);
        for (uint32_t j : found) near[j] = 1;
    }
    std::vector<Vec3> patch, patchWays;
    for (size_t i = 0; i < sample.size(); ++i)
        if (near[i]) patch.push_back(sample[i]), patchWays.push_back(ways[i]);
    // Converged alone from the answer, from its own size down, each point with the faces that face
    // its way (another set-up's part may lie further off than a face's thickness), its normals as
    // the file gives them and turned round (a file's normals may all face inward): the pose that
    // lays more of the scan on the part.
    Vec3 lo, hi;
    detail::PointsBox(patch.data(), patch.size(), lo, hi);
    const float band = JudgeBand(), facing = std::cos(kOtherSurfaceAngle);
    std::optional<Candidate> other;
    for (int side = 0; side < (normals ? 2 : 1); ++side) {
        if (side == 1)
            for (Vec3& w : patchWays) w = w * -1.0f;
        Candidate there{answer.pose, {}, 0.0f, {}};
        for (float r = Length(hi - lo) / 2; r > band; r /= 2)
            there.pose = meter->Converge(patch, there.pose, r, kConvergePrecision * std::max(r, params.maxResidual), 0,
                                         &patchWays, facing, mOnRounds);
        there.pose = meter->Converge(patch, there.pose, band, kConvergePrecision * params.maxResidual, 0, &patchWays,
                                     facing, mOnRounds);
        Judge(there);
        if (!other || there.fit.inliers > other->fit.inliers) other = std::move(there);
    }
    const Candidate& there = *other;
    if (there.within.size() != answer.within.size()) return 0;
    uint64_t lost = 0, gained = 0;
    ChangedSides(answer.within, there.within, lost, gained);
    float moved = 0.0f, turned = 0.0f;
    MoveAndTurn(sample, answer.pose, there.pose, moved, turned);
    // Each pose leaves off points the other lays on, beyond what noise explains and in like
    // numbers (within kApartRatio), the other pose lays on most of those the answer leaves off,
    // and nearly as many points in all: neither is the scan's. A pose that lays a table's or a
    // fixture's points on the part lays few of the part's; one a little off a right answer lays
    // few of the noisiest points it leaves off and leaves off many more.
    const bool apart = moved > TellBand() && static_cast<double>(lost) > noise && static_cast<double>(gained) > noise &&
                       2 * gained >= offCount && kApartRatio * gained >= lost &&
                       static_cast<double>(there.fit.inliers) >= (1 - kStrayShare) * static_cast<double>(answer.fit.inliers);
    if (!apart) return 0;
    turn = turned;
    move = moved;
    leaves = lost;
    return gained;
}

uint64_t AlignEngine::PointsInside(const Mat4& pose) {
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !mSource) return 0;
    std::vector<SurfaceFitMeter::PointDistance> hits;
    meter->Distances(SourcePoints(), pose, 0.0f, kFitSamples, hits, true);
    const float band = TellBand();
    uint64_t measured = 0, beyond = 0, inside = 0;
    for (const SurfaceFitMeter::PointDistance& d : hits) {
        if (!std::isfinite(d.distance)) continue;
        ++measured;
        if (d.distance <= band) continue;
        ++beyond;
        inside += d.under && d.distance > kInsideDepth * band;
    }
    const double count = static_cast<double>(inside);
    return inside >= kFewestInside && count > OffByNoise(measured, band) && count > kInsideShare * static_cast<double>(beyond)
               ? inside
               : 0;
}

void AlignEngine::RefineRoundTurns(const Candidate& from, std::optional<Candidate>& best) {
    // Turned about a round axis, a part lies on itself but for its small features: the points the
    // pose leaves off the surfaces tell which turns lay them onto a feature. They are measured in
    // every turn about each round axis, all the way round; a turn that brings on none of them
    // (strays above the part, a table beside it) starts nothing.
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !mSource || from.within.empty()) return;
    const std::vector<Vec3>& points = SourcePoints();
    // from.within flags the points of the sample Judge took.
    const size_t stride = SampleStride(points.size(), kFitSamples);
    std::vector<Vec3> off;
    for (size_t i = 0; i < from.within.size() && i * stride < points.size(); ++i)
        if (!from.within[i] && IsFinite(points[i * stride])) off.push_back(points[i * stride]);
    if (off.empty()) return;
    // An even sample of them is enough to tell the turn (a table beside the part leaves many off).
    if (off.size() > kRoundTurnSamples) {
        const size_t step = (off.size() + kRoundTurnSamples - 1) / kRoundTurnSamples;
        size_t kept = 0;
        for (size_t i = 0; i < off.size(); i += step) off[kept++] = off[i];
        off.resize(kept);
    }
    const float band = TellBand();
    std::vector<Vec3> placed;
    for (const Vec3& p : off) placed.push_back(Mat4TransformPoint(from.pose, p));
    // Each axis's turns form a ring (turn 0, the pose itself, next to the last): a run of
    // neighbouring turns that bring on as many as the most, within the noise of that count, is one
    // start, wherever it lies on the ring. A run's turns that bring on its most are those where the
    // feature's points lie on it, their edges where they just reach it: the start is the middle of
    // the longest stretch of them, where every point of the feature lies within the band.
    struct Start {
        uint64_t on;
        size_t axis;
        int turn;
    };
    const std::vector<RoundAxis> axes = RoundAxes(placed, band);
    // A point that lies on the part in most turns about an axis tells no turn about it (a point of
    // the flat top that the pose puts where a key stands, a stray just beyond the band): counted, it
    // would join the runs of every feature into one. Such points are left out of that axis's counts
    // where others remain.
    std::vector<std::vector<uint64_t>> on(axes.size());
    std::vector<std::vector<uint8_t>> laid;  // per turn: the off points it lays on the part
    uint64_t most = 0;
    for (size_t k = 0; k < axes.size(); ++k) {
        const int n = axes[k].steps;
        laid.assign(n, {});
        std::vector<int> turnsOn(off.size(), 0);
        for (int j = 1; j < n; ++j) {
            Mat4 pose;
            Mat4Multiply(axes[k].Turn(j), pose, from.pose);
            meter->Measure(off, pose, band, 0, false, &laid[j]);
            for (size_t i = 0; i < off.size() && i < laid[j].size(); ++i) turnsOn[i] += laid[j][i];
        }
        const bool telling = std::any_of(turnsOn.begin(), turnsOn.end(), [&](int t) { return t > 0 && 2 * t <= n; });
        on[k].assign(n, 0);
        for (int j = 1; j < n; ++j) {
            for (size_t i = 0; i < off.size() && i < laid[j].size(); ++i)
                on[k][j] += laid[j][i] && (!telling || 2 * turnsOn[i] <= n);
            most = std::max(most, on[k][j]);
        }
    }
    if (most == 0) return;
    const double tie = kTieErrors * std::sqrt(static_cast<double>(most)) + 1;
    const auto tied = [&](uint64_t count) { return count > 0 && static_cast<double>(count) + tie >= static_cast<double>(most); };
    std::vector<Start> starts;
    for (size_t k = 0; k < axes.size(); ++k) {
        const int n = axes[k].steps;
        // Begin the walk after a turn outside every run (turn 0 brings none on).
        int first = 0;
        for (int j = 0; j < n; ++j)
            if (!tied(on[k][j])) first = j;
        // The run being walked: its most, and the longest stretch of turns that bring that many on
        // (walk positions).
        uint64_t runMost = 0;
        int stretchFrom = 0, stretch = 0, bestFrom = 0, bestLength = 0;
        const auto close = [&]() {
            if (bestLength > 0) starts.push_back({runMost, k, (first + bestFrom + (bestLength - 1) / 2) % n});
            runMost = 0, stretch = bestLength = 0;
        };
        for (int i = 1; i <= n; ++i) {
            const uint64_t count = on[k][(first + i) % n];
            if (!tied(count)) {
                close();
                continue;
            }
            if (count > runMost) runMost = count, bestLength = 0, stretch = 0;
            if (count == runMost) {
                if (stretch == 0) stretchFrom = i;
                ++stretch;
                if (stretch > bestLength) bestFrom = stretchFrom, bestLength = stretch;
            } else {
                stretch = 0;
            }
        }
        close();
    }
    std::stable_sort(starts.begin(), starts.end(), [](const Start& x, const Start& y) { return x.on > y.on; });
    // Every run's start (the run that lays the most first) is compared as CompareSymmetricPoses
    // compares turns: converged on a few points and judged on a larger sample, where the best pose
    // so far is judged as well. One that the best clearly beats there (a round part flipped end
    // for end, whose every turn lays a point or two on the part) costs no more; the others are
    // converged on the faces as they stand (where the search laid the feature's points), then
    // refined from the cells as well: among poses alike, the first is kept.
    Candidate sampledBest;
    size_t converged = 0;
    for (const Start& start : starts) {
        // The runs that lay the most are converged first: past a few, the runs left lay a point or
        // two of another part's scan here and there, each as poor a fit as the answer.
        if (converged == kRoundTurnStarts) break;
        Mat4 pose;
        Mat4Multiply(axes[start.axis].Turn(start.turn), pose, from.pose);
        if (best) {
            if (sampledBest.within.empty() || std::memcmp(&sampledBest.pose, &best->pose, sizeof(Mat4)) != 0) {
                sampledBest = Candidate{best->pose, {}, 0.0f, {}};
                Judge(sampledBest, kTurnSamples);
            }
            Candidate sampled;
            sampled.pose = OntoSurfaces(pose, kPlacementSamples);
            Judge(sampled, kTurnSamples);
            if (Better(sampledBest, sampled)) continue;
        }
        ++converged;
        ConsiderConverged(pose, best);
        Candidate c;
        if (RefineFrom(pose, false, c)) Consider(c, best);
    }
}

void AlignEngine::RefineClosestRoundTurn(const Candidate& from, std::optional<Candidate>& best) {
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !ConvergesOnFaces()) return;
    const std::vector<Vec3> sample = EvenSample(SourcePoints(), kRoundTurnSamples);
    if (sample.empty()) return;
    const float band = TellBand();
    std::vector<Vec3> placed;
    for (const Vec3& p : sample) placed.push_back(Mat4TransformPoint(from.pose, p));
    std::optional<Candidate> sampledFrom;
    std::vector<uint8_t> flags;
    for (const RoundAxis& axis : RoundAxes(placed, band)) {
        const auto turned = [&](int j) {
            Mat4 pose;
            Mat4Multiply(axis.Turn(j), pose, from.pose);
            return pose;
        };
        // Two turns are tried: the one that lays all the points closest, and the one that lays the
        // features' points closest. Points on the part in most turns (on the round faces, or on
        // the top beside the features) are not the features': summed, they can outweigh the
        // features' few, as the axis passes through the reference's centroid, which the features
        // move off the round faces' own axis (a tenth of a millimetre on a hub 60 mm across), so
        // that a large turn moves the round faces off by up to twice that. Yet where the features'
        // points lie on them turned a little (a key's top is wider than the turn moves it), only
        // the points on the part in most turns (the key's sides, beside the round faces) tell.
        std::vector<int> turnsOn(sample.size(), 0);
        int closestAll = 0;
        double leastAll = 0;
        for (int j = 0; j < axis.steps; ++j) {
            const double s = meter->Measure(sample, turned(j), band, 0, false, &flags).CappedSquares();
            if (j == 0 || s < leastAll) leastAll = s, closestAll = j;
            for (size_t i = 0; i < sample.size() && i < flags.size(); ++i) turnsOn[i] += flags[i];
        }
        std::vector<Vec3> telling;
        for (size_t i = 0; i < sample.size(); ++i)
            if (2 * turnsOn[i] <= axis.steps) telling.push_back(sample[i]);
        int closest = 0;
        if (!telling.empty()) {
            double least = meter->Measure(telling, from.pose, band).CappedSquares();
            for (int j = 1; j < axis.steps; ++j) {
                const double s = meter->Measure(telling, turned(j), band).CappedSquares();
                if (s < least) least = s, closest = j;
            }
        }
        for (int j : {closest, closestAll == closest ? 0 : closestAll}) {
            if (j == 0) continue;
            // Compared as CompareSymmetricPoses compares turns: converged on a few points, judged
            // on a larger sample; only a turn that fits clearly better is converged on all of them.
            if (!sampledFrom) {
                sampledFrom = Candidate{from.pose, {}, 0.0f, {}};
                Judge(*sampledFrom, kTurnSamples);
            }
            Candidate closer;
            closer.pose = OntoSurfaces(turned(j), kPlacementSamples);
            Judge(closer, kTurnSamples);
            if (!Better(closer, *sampledFrom)) continue;
            ConsiderConverged(closer.pose, best);
            Candidate c;
            if (RefineFrom(closer.pose, false, c)) Consider(c, best);
        }
    }
}

void AlignEngine::CompareSymmetricPoses(std::optional<Candidate>& best) {
    if (!best || !ConvergesOnFaces()) return;
    // Each turn of the best pose is converged on the faces with a small even sample of the points
    // (the turn is about the reference's principal axes, which a part's few features tilt: only
    // converged does the turned pose lie where it belongs) and measured on a larger one; the turns
    // that the best pose does not clearly beat there are near-symmetries, converged on the full
    // sample and compared. A turn that swaps the ends of a round axis is compared whatever its
    // fit, and turned about that axis where that lays its features onto the part's.
    const Candidate from = *best;
    Candidate sampled;
    sampled.pose = from.pose;
    Judge(sampled, kTurnSamples);
    const std::vector<RoundAxis> round = RoundAxes({}, 0.0f);
    std::vector<Vec3> flipped;  // the round axes whose ends a turn has swapped
    mAlikeTurns.clear();
    for (const Mat4& turn : ReferenceTurns()) {
        Candidate turned;
        Mat4Multiply(turn, turned.pose, from.pose);
        const Mat4 start = turned.pose;
        turned.pose = OntoSurfaces(start, kPlacementSamples);
        Judge(turned, kTurnSamples);
        const bool alike = !Better(sampled, turned);
        if (alike) mAlikeTurns.push_back(turned.pose);
        bool flip = false;
        for (const RoundAxis& axis : round) {
            const Vec3 to = Mat3TransformVector(Mat4UpperLeft(turn), axis.axis);
            const bool swapped = Dot(to, axis.axis) < -0.5f;
            const bool known = std::any_of(flipped.begin(), flipped.end(), [&](Vec3 a) { return Dot(a, axis.axis) > 0.5f; });
            if (swapped && !known) {
                flip = true;
                flipped.push_back(axis.axis);
            }
        }
        if (flip) {
            Candidate whole;
            whole.pose = OntoSurfaces(turned.pose);
            Judge(whole);
            Consider(whole, best);
            RefineRoundTurns(whole, best);
        } else if (!alike && sampled.fit.overlap >= kMinOverlap && turned.fit.overlap >= kMinOverlap) {
            // A coarse scan's turn about axes a few features tilt can lie a few millimetres off
            // the pose it stands for, where its points, far apart, fall into the pockets and
            // ledges beside their own, laying most of them on the part yet fewer than the answer
            // (which lays most of them as well: another part's scan lays few in any pose):
            // converged from a few times the band in, it is compared where it then beats the
            // answer (the plate's half turn, not a tie of it).
            Candidate reached;
            reached.pose = ReachedOntoSurfaces(start, kPlacementSamples);
            Judge(reached, kTurnSamples);
            if (Better(reached, sampled)) ConsiderConverged(reached.pose, best);
        } else if (alike) {
            // Where neither the pose nor the turn lays half the points on the part, even converged
            // on a few (a scan that fits nowhere: every turn of it fits as badly), neither can be
            // told as a fit: the turn is compared as it stands, and converged on every point only
            // should it become the answer (the next round's first step).
            if (sampled.fit.overlap < kMinOverlap && turned.fit.overlap < kMinOverlap) {
                Judge(turned);
                Consider(turned, best);
            } else {
                ConsiderConverged(turned.pose, best);
            }
        }
    }
}

std::vector<Vec3> AlignEngine::PartCorners() const {
    std::vector<Vec3> corners;
    for (const LMXMeshExt* mesh : mFitSurfaces) {
        const Mat4 m = mesh->GetModelMatrix();
        for (const Vec3& v : EvenSample(mesh->vertices, kTurnSamples)) corners.push_back(Mat4TransformPoint(m, v));
    }
    return corners;
}

bool AlignEngine::LaysPartOnItself(const std::vector<Vec3>& corners, const Mat4& turn, float band) {
    const SurfaceFitMeter* meter = Meter();
    if (!meter) return false;
    // The corners of a round's facets, turned about its axis, lie on the round.
    const SurfaceFit f = meter->Measure(corners, turn, band, 0, false, nullptr, 0, 0.0f, true);
    return f.measured > 0 && f.inliers == f.measured;
}

std::vector<Mat4> AlignEngine::RepeatMoves(const Candidate& answer) {
    // Points that vote (one bit each), samples of the part's faces (about), and moves judged and
    // converged at most: a repeated feature within the part gives a move or two each way.
    constexpr size_t kVoters = 64;
    constexpr double kRepeatSamples = 4000;
    constexpr size_t kMovesJudged = 256;
    constexpr size_t kMovesConverged = 6;
    std::vector<Mat4> moved;
    const SurfaceFitMeter* meter = Meter();
    if (!meter || !ConvergesOnFaces()) return moved;
    const std::vector<Vec3>& points = SourcePoints();
    const float band = TellBand();
    // The voters: the points the answer lays on the part, each with the way its face faces there
    // (the part's own face, whatever the file's normals say), evenly spread.
    std::vector<SurfaceFitMeter::PointDistance> lying;
    meter->Distances(points, answer.pose, band, 4 * kVoters, lying);
    const size_t stride = SampleStride(points.size(), 4 * kVoters);
    std::vector<Vec3> at, facing;
    for (size_t i = 0; i < lying.size(); ++i)
        if (lying[i].distance <= band && Dot(lying[i].facing, lying[i].facing) > 0) {
            at.push_back(Mat4TransformPoint(answer.pose, points[i * stride]));
            facing.push_back(lying[i].facing);
        }
    if (at.size() < kFewestFramePoints) return moved;
    if (at.size() > kVoters) {
        const size_t step = (at.size() + kVoters - 1) / kVoters;
        size_t kept = 0;
        for (size_t i = 0; i < at.size(); i += step, ++kept) at[kept] = at[i], facing[kept] = facing[i];
        at.resize(kept);
        facing.resize(kept);
    }
    // The part's faces sampled evenly (world), with the way each faces: a point's move onto a face
    // is counted in cells of the samples' spacing, so that every face it can meet leaves a vote in
    // or beside each cell its moves cross, and a cell's voters are those of it and of its
    // neighbours.
    double area = 0;
    for (const LMXMeshExt* mesh : mFitSurfaces)
        for (const Face& f : mesh->faces) {
            const size_t n = mesh->vertices.size();
            if (f[0] >= n || f[1] >= n || f[2] >= n) continue;
            const Vec3 a = mesh->vertices[f[0]], b = mesh->vertices[f[1]], c = mesh->vertices[f[2]];
            const double half = 0.5 * Length(Cross(b - a, c - a));
            if (std::isfinite(half)) area += half;
        }
    const float cell = static_cast<float>(std::sqrt(area / kRepeatSamples));
    if (!(cell > 0) || !std::isfinite(cell)) return moved;
    // Each face gets samples as its area asks (the rest carried to the next face), spread over it
    // by a low-discrepancy sequence, and its corners.
    std::vector<Vec3> all, allNormals;
    double carried = 0;
    for (const LMXMeshExt* mesh : mFitSurfaces) {
        if (mesh->normals.size() != mesh->vertices.size()) continue;
        const Mat4 placement = mesh->GetModelMatrix();
        const Mat3 turn = Mat4UpperLeft(placement);
        const size_t n = mesh->vertices.size();
        const auto add = [&](Vec3 p, Vec3 normal) {
            all.push_back(Mat4TransformPoint(placement, p));
            allNormals.push_back(Mat3TransformVector(turn, normal));
        };
        for (size_t k = 0; k < n; ++k) add(mesh->vertices[k], mesh->normals[k]);
        for (const Face& f : mesh->faces) {
            if (f[0] >= n || f[1] >= n || f[2] >= n) continue;
            const Vec3 a = mesh->vertices[f[0]], b = mesh->vertices[f[1]], c = mesh->vertices[f[2]];
            const double wanted = 0.5 * Length(Cross(b - a, c - a)) / (static_cast<double>(cell) * cell) + carried;
            if (!std::isfinite(wanted)) continue;
            const double count = std::floor(wanted);
            carried = wanted - count;
            const Vec3 na = mesh->normals[f[0]], nb = mesh->normals[f[1]], nc = mesh->normals[f[2]];
            for (double i = 1; i <= count; ++i) {
                double u = 0.5 + 0.7548776662466927 * i, v = 0.5 + 0.5698402909980532 * i;
                u -= std::floor(u), v -= std::floor(v);
                if (u + v > 1) u = 1 - u, v = 1 - v;
                const float fu = static_cast<float>(u), fv = static_cast<float>(v), fw = 1 - fu - fv;
                add(a * fw + b * fu + c * fv, na * fw + nb * fu + nc * fv);
            }
        }
    }
    const auto key = [](int64_t x, int64_t y, int64_t z) {
        return (static_cast<uint64_t>(x & 0x1fffff) << 42) | (static_cast<uint64_t>(y & 0x1fffff) << 21) |
               static_cast<uint64_t>(z & 0x1fffff);
    };
    struct Cell {
        uint64_t voters = 0;
        Vec3 sum{0, 0, 0};  // of the moves counted
        uint32_t count = 0;
        int64_t index[3] = {0, 0, 0};
    };
    std::unordered_map<uint64_t, Cell> cells;
    const float faces = std::cos(kOtherSurfaceAngle);
    for (size_t k = 0; k < all.size(); ++k) {
        const Vec3 sample = all[k], n = allNormals[k];
        const float length = Length(n);
        if (!IsFinite(sample) || !(length > 0)) continue;
        for (size_t v = 0; v < at.size(); ++v) {
            if (!(Dot(n, facing[v]) >= faces * length)) continue;
            const Vec3 t = sample - at[v];
            const int64_t ix = static_cast<int64_t>(std::floor(t.x / cell)), iy = static_cast<int64_t>(std::floor(t.y / cell)),
                          iz = static_cast<int64_t>(std::floor(t.z / cell));
            Cell& c = cells[key(ix, iy, iz)];
            c.voters |= uint64_t{1} << v;
            c.sum = c.sum + t;
            ++c.count;
            c.index[0] = ix, c.index[1] = iy, c.index[2] = iz;
        }
    }
    // Each cell's voters with its neighbours', and the mean of their moves.
    struct Near {
        uint64_t voters = 0;
        Vec3 sum{0, 0, 0};
        uint32_t count = 0;
        int64_t index[3] = {0, 0, 0};
    };
    std::unordered_map<uint64_t, Near> near;
    near.reserve(cells.size() * 4);
    for (const auto& [k, c] : cells)
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    Near& n = near[key(c.index[0] + dx, c.index[1] + dy, c.index[2] + dz)];
                    n.voters |= c.voters;
                    n.sum = n.sum + c.sum;
                    n.count += c.count;
                    n.index[0] = c.index[0] + dx, n.index[1] = c.index[1] + dy, n.index[2] = c.index[2] + dz;
                }
    // The cells that nearly every voter reaches (a few may miss where the samples are thin), but
    // those about no move at all (the answer), each at the mean of its own moves, judged by how near
    // the faces that move lays the points (within a cell); the nearest converged, not two beside
    // each other.
    const int need = static_cast<int>(at.size() - std::max<size_t>(1, at.size() / 16));
    struct Ranked {
        int votes;
        uint64_t on = 0;
        double squares = 0;
        Vec3 move;
        const int64_t* index;
    };
    std::vector<Ranked> ranked;
    for (const auto& [k, n] : near) {
        const int votes = std::popcount(n.voters);
        const auto own = cells.find(k);
        if (votes < need || own == cells.end()) continue;
        bool answerCell = true;
        for (int a = 0; a < 3; ++a) answerCell = answerCell && std::fabs(static_cast<double>(n.index[a]) + 0.5) <= 2.5;
        if (answerCell) continue;
        ranked.push_back({votes, 0, 0.0, own->second.sum / static_cast<float>(own->second.count), n.index});
    }
    const auto byIndex = [](const Ranked& a, const Ranked& b) {
        return std::lexicographical_compare(a.index, a.index + 3, b.index, b.index + 3);
    };
    std::sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
        return a.votes != b.votes ? a.votes > b.votes : byIndex(a, b);
    });
    if (ranked.size() > kMovesJudged) ranked.resize(kMovesJudged);
    for (Ranked& r : ranked) {
        Mat4 pose = answer.pose;
        pose[12] += r.move.x, pose[13] += r.move.y, pose[14] += r.move.z;
        const SurfaceFit f = meter->Measure(points, pose, cell, kPlacementSamples);
        r.on = f.inliers;
        r.squares = f.CappedSquares();
    }
    std::sort(ranked.begin(), ranked.end(), [&](const Ranked& a, const Ranked& b) {
        if (a.on != b.on) return a.on > b.on;
        return a.squares != b.squares ? a.squares < b.squares : byIndex(a, b);
    });
    Vec3 lo, hi;
    detail::PointsBox(points.data(), points.size(), lo, hi);
    const float size = Length(hi - lo) / 2;
    std::vector<const int64_t*> taken;
    for (const Ranked& r : ranked) {
        if (taken.size() == kMovesConverged || r.on == 0) break;
        const bool beside = std::any_of(taken.begin(), taken.end(), [&](const int64_t* index) {
            for (int a = 0; a < 3; ++a)
                if (std::llabs(index[a] - r.index[a]) > 2) return false;
            return true;
        });
        if (beside) continue;
        taken.push_back(r.index);
        // Converged as the sparse search's moves are (on a few hundred of a scan's points): each
        // point paired with faces that face its way, from a few cells in down to the band.
        Mat4 pose = answer.pose;
        pose[12] += r.move.x, pose[13] += r.move.y, pose[14] += r.move.z;
        for (float reach = std::min(size, 2 * cell); reach > band; reach /= 2)
            pose = OntoSurfaces(pose, kPlacementSamples, reach, true);
        moved.push_back(OntoSurfaces(pose, kPlacementSamples, band, true));
    }
    return moved;
}

float AlignEngine::AlikePoseTurn(const Candidate& answer, const PartFit& part, float& move, Vec3& along,
                                 Vec3& freeTurn, Vec3& freeTurnPoint) {
    move = 0.0f;
    along = freeTurn = freeTurnPoint = Vec3{0, 0, 0};
    const SurfaceFitMeter* meter = Meter();
    if (part.points == 0 || !meter || !ConvergesOnFaces()) return 0.0f;
    const float band = TellBand();
    const std::vector<Vec3> corners = PartCorners();
    const bool probed = SourcePoints().size() <= kSparsePoints;
    // Whether a turn (world) lays the part onto itself: a symmetry of the part, under which either
    // pose is right. Within the band a right pose's points lie in; a probed set's, within the
    // faces' tolerance and the noise read about its faces: the band it is searched in follows how
    // so few points spread over the part, and may be wider than the feature that tells two poses
    // apart (a slot 8 mm wide).
    const float tolerance = std::isfinite(params.surfaceTolerance) ? std::max(0.0f, params.surfaceTolerance) : 0.0f;
    const float itself = probed ? std::min(band, tolerance + kFitBand * part.limit) : band;
    const auto onItself = [&](const Mat4& turn) { return LaysPartOnItself(corners, turn, itself); };
    // The turned poses; those about a round axis (which) still to be converged (a plain round part
    // lies on itself under every one of them, which tells at once); the moves onto a repeated
    // feature.
    struct Start {
        Mat4 pose;
        bool converged;
        int axis;    // the round axis it is turned about (-1: none)
        bool moved;  // moved, not turned
    };
    std::vector<Start> starts;
    for (const Mat4& pose : mAlikeTurns) starts.push_back({pose, true, -1, false});
    const std::vector<RoundAxis> round = RoundAxes({}, 0.0f);
    for (size_t k = 0; k < round.size(); ++k) {
        RoundAxis axis = round[k];
        axis.steps = kAlikeTurns;
        for (int j = 1; j < kAlikeTurns; ++j) {
            if (onItself(axis.Turn(j))) continue;
            Mat4 pose;
            Mat4Multiply(axis.Turn(j), pose, answer.pose);
            starts.push_back({pose, false, static_cast<int>(k), false});
        }
    }
    for (const Mat4& pose : RepeatMoves(answer)) starts.push_back({pose, true, -1, true});
    if (starts.empty()) return 0.0f;
    // A probed set's poses are compared within that band too: a point that lies off the part in
    // both beyond their noise (a table's, nearer the part in one pose than in the other) tells
    // nothing of which is right, however much nearer, within the search's wide band, it lies.
    const auto judge = [&](Candidate& c) {
        if (!probed) return Judge(c, kTurnSamples);
        c.flagBand = itself;
        c.fit = MeasureFit(c.pose, itself, false, kTurnSamples, &c.within, itself);
    };
    Candidate sampled;
    sampled.pose = answer.pose;
    judge(sampled);
    const std::vector<Vec3> points = EvenSample(SourcePoints(), kTurnSamples);
    // Their centre where the answer puts them (world), in double until averaged.
    double sum[3] = {0, 0, 0};
    size_t counted = 0;
    for (const Vec3& p : points) {
        const Vec3 q = Mat4TransformPoint(answer.pose, p);
        if (!IsFinite(q)) continue;
        for (int k = 0; k < 3; ++k) sum[k] += (&q.x)[k];
        ++counted;
    }
    const Vec3 centre = counted ? Vec3{static_cast<float>(sum[0] / counted), static_cast<float>(sum[1] / counted),
                                       static_cast<float>(sum[2] / counted)}
                                : Vec3{0, 0, 0};
    // Of the poses that tie, the one whose points lie closest: the turn told is the real one (a
    // half turn, not a start 30 degrees beside it converged nearly as close).
    float tieTurn = 0.0f, tieRms = 0.0f;
    bool tied = false, tieMoved = false;
    // The poses that tie reached from each round axis's even turns: where several lie apart from
    // each other, the points hold no turn about that axis but weakly.
    std::vector<std::vector<Mat4>> roundTies(round.size());
    // Every point within the band counts as the part's in the other poses, whichever way it faces
    // there (a key's points that a turn lays on the top beside it face another way, yet belong to
    // the part): the other pose is held to all it lays on the part.
    const std::vector<uint8_t> own(SampleStride(SourcePoints().size(), kFitSamples) > 0 ? kFitSamples : 0, 1);
    const auto apartBy = [&](const Mat4& relative) {
        return std::any_of(points.begin(), points.end(), [&](Vec3 p) {
            const Vec3 q = Mat4TransformPoint(answer.pose, p);
            return Length(Mat4TransformPoint(relative, q) - q) > band;
        });
    };
    for (const Start& start : starts) {
        Candidate c;
        c.pose = start.converged ? start.pose : OntoSurfaces(start.pose, kPlacementSamples);
        if (onItself(Relative(c.pose, answer.pose))) continue;
        // A probed set's pose converged as precisely as the answer's noise tells, as the answer
        // was, before the two are compared within it.
        if (probed && part.limit > 0) c.pose = OntoSurfaces(c.pose, 0, band, false, part.limit);
        judge(c);
        if (Better(sampled, c)) continue;  // the points tell it from the answer
        if (!probed || !(part.limit > 0)) c.pose = OntoSurfaces(c.pose);
        // A probed set is held to the answer's noise (the same points, whatever the pose: a few off
        // the part in both, a table's, must not change it); a scan's is read as the answer's was.
        const PartFit other = JudgeOnPart(c.pose, probed ? part.noise : 0.0f, &own);
        // Counted alike: every point within the band, on the part or on a surface beside it.
        if (!other.Holds() || static_cast<double>(other.points + other.other) + OffByNoise(part.measured, band) <
                                  static_cast<double>(part.points + part.other))
            continue;
        // Apart from the answer (some point lies elsewhere, beyond the band), by a turn that does
        // not lay the part onto itself.
        const Mat4 relative = Relative(c.pose, answer.pose);
        if (!apartBy(relative) || onItself(relative)) continue;
        if (start.axis >= 0) {
            std::vector<Mat4>& ties = roundTies[start.axis];
            const bool known = std::any_of(ties.begin(), ties.end(), [&](const Mat4& pose) {
                return !apartBy(Relative(c.pose, pose));
            });
            if (!known) ties.push_back(c.pose);
        }
        // Of moves by a repeated feature's pitch, the shortest is told (one pitch, not two).
        const Vec3 shift = Mat4TransformPoint(relative, centre) - centre;
        if (tied && start.moved && tieMoved) {
            if (!(Length(shift) < move - band)) continue;
        } else if (tied && !(other.rms < tieRms)) {
            continue;
        }
        // A tie that moves without turning (a start converged beside the answer along a slide the
        // points hold too weakly, or moved by a repeated feature's pitch: its turn moves no point
        // beyond the band) is told by its move, where it takes the points' centre: the relative
        // pose's own translation is that of the world's origin, which may lie far off.
        Quat q;
        Mat4ToQuat(q, relative);
        const float angle = QuatAngle(q);
        bool turns = angle >= kLeastTieTurn;
        if (turns && start.moved) {
            // Its turn alone, about the points' centre, moves none of them beyond the band.
            const Mat3 r = Mat4UpperLeft(relative);
            turns = std::any_of(points.begin(), points.end(), [&](Vec3 p) {
                const Vec3 d = Mat4TransformPoint(answer.pose, p) - centre;
                return Length(Mat3TransformVector(r, d) - d) > band;
            });
        }
        tied = true;
        tieMoved = start.moved && !turns;
        tieTurn = turns ? angle : 0.0f;
        move = turns ? 0.0f : Length(shift);
        along = turns || !(move > 0) ? Vec3{0, 0, 0} : shift / move;
        tieRms = other.rms;
    }
    // Turns about a round axis that tie at several of its even turns, apart from each other: the
    // points leave that turn free (a flange probed everywhere but on its key), whichever tie was
    // found closest. Named about the axis through the points of it nearest their centre.
    constexpr size_t kFreeTurnTies = 3;
    for (size_t k = 0; k < round.size(); ++k) {
        if (roundTies[k].size() < kFreeTurnTies) continue;
        freeTurn = round[k].axis;
        freeTurnPoint = round[k].centre + round[k].axis * Dot(centre - round[k].centre, round[k].axis);
        move = 0.0f;
        along = Vec3{0, 0, 0};
        return 0.0f;
    }
    return tieTurn;
}

void AlignEngine::CompareNearSymmetries(std::optional<Candidate>& best) {
    if (!best) return;
    const Candidate answer = *best;
    RefineRoundTurns(answer, best);
    RefineClosestRoundTurn(answer, best);
    CompareSymmetricPoses(best);
}

}  // namespace LMX
