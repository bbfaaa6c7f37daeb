#include "analysis/auto_align.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "analysis/align_internal.h"
#include "framework/hooks.h"
#include "framework/log.h"
#include "framework/text.h"

namespace LMX {

using namespace align_detail;

// ---- AlignEngine ----

AlignEngine::AlignEngine(std::unique_ptr<AlignABI> backend) : mBackend(std::move(backend)) {
    if (!mBackend) return;
    mFixed = mBackend->NewMesh();
    mLastAccepted = mBackend->NewMesh();
    mMoving = mBackend->NewMesh();
}

AlignEngine::~AlignEngine() {
    if (!mBackend) return;
    for (AlignMeshABI* m : {mFixed, mLastAccepted, mMoving}) {
        if (m) m->Release();
        mBackend->DeleteMesh(m);
    }
}

bool AlignEngine::Place(const PlaceOptions& options, Mat4& matrix, float& residual) {
    if (!mBackend || mMoving->IsEmpty()) return false;
    fit = SurfaceFit{};
    partFit = PartFit{};
    mOnRounds = false;
    mAlikeTurns.clear();
    mSparseSeen.clear();
    mMatchStarts.clear();
    leastIcpExcess = FLT_MAX;
    if (GridCellCount() == 0) {
        // Nothing to align to yet: the mesh is accepted where it is and becomes the reference; but
        // where there are surfaces to judge it against, only if it already lies on them.
        matrix = mMoving->GetMatrix();
        residual = 0.0f;
        if (Meter()) {
            fit = MeasureFit(matrix, FitBand(), true);
            residual = fit.rmsAll;
            if (!FitAccepted(params.judgeOnMatching ? MeasureFit(matrix, JudgeBand()) : fit)) return false;
        }
        JoinReference(matrix);
        return true;
    }
    const Mat4 start = mMoving->GetMatrix();
    const bool measured = Meter() != nullptr;
    // A refusal tells the best pose tried, where the mesh stands and where the user placed it
    // included: never a pose worse than those (an ICP run that carried the points away from the
    // part, where no pose puts any on it). Poses alike under the one comparison are told by every
    // point's distance.
    Mat4 toldPose = start;  // the pose the last refusal told
    const auto tellRefusal = [&](std::optional<Candidate> told) {
        if (told) fit = MeasureFit(told->pose, FitBand(), true);
        for (const std::optional<Mat4>& stood : {std::optional<Mat4>(start), options.userStart}) {
            if (!stood) continue;
            Candidate there{*stood, {}, 0.0f, {}};
            Judge(there);
            const SurfaceFit whole = MeasureFit(*stood, FitBand(), true);
            if (!told || Better(there, *told) || (!Better(*told, there) && whole.rmsAll < fit.rmsAll)) {
                told = std::move(there);
                fit = whole;
            }
        }
        residual = fit.rmsAll;
        if (told) partFit = JudgeOnPart(told->pose);
        toldPose = told ? told->pose : start;
        // What a pose that is refused for how it lies leaves free is not why.
        partFit.freeSlide = partFit.freeTurn = Vec3{0, 0, 0};
        return false;
    };
    // A probed set whose own normals leave a slide free (none of its points lies on a face that
    // faces along it) cannot fix its pose, wherever a search would leave it along the slide: it is
    // refused, naming the slide as the part lies in the pose told (the best the search finds, its
    // turn fixed where the slide is not), as a scan's free motion is named. But its file's normals
    // may be wrong (a probe's export that writes 0 0 1 for every point): they are taken only where,
    // in that pose, most of its points on the part lie on faces whose line they follow.
    Vec3 ownSlide{0, 0, 0};  // as the set stands (world)
    // A sparse set is judged by the list of poses the search converges (DecideProbed).
    const bool probed = measured && options.global && ConvergesOnFaces() && mFitAllowance == 0 &&
                        SourcePoints().size() <= kSparsePoints;
    if (measured && !params.judgeOnMatching && ProbedNormals() && !probed) {
        std::vector<Vec3> at, normals;
        const Mat3 turn = Mat4UpperLeft(start);
        const std::vector<Vec3>& points = SourcePoints();
        for (size_t i = 0; i < points.size(); ++i) {
            const Vec3 n = Mat3TransformVector(turn, mSource->normals[i]);
            if (!IsFinite(points[i]) || !UsableNormal(n)) continue;
            at.push_back(Mat4TransformPoint(start, points[i]));
            normals.push_back(Normalize(n));
        }
        PartFit own;
        FindFreeMotion(at, normals, false, own);
        ownSlide = own.freeSlide;
    }
    const auto refuseSlide = [&](const std::optional<Candidate>& told) {
        tellRefusal(told);
        // Turned from where the set stands to the pose told.
        partFit.freeSlide = Normalize(Mat3TransformVector(Mat4UpperLeft(Relative(toldPose, start)), ownSlide));
        return false;
    };
    // Its pose told is the sparse search's best alone: where the set slides, no other start tells
    // more of how it turns.
    if (Dot(ownSlide, ownSlide) > 0) {
        std::optional<Candidate> best;
        ConsiderConverged(start, best);
        if (options.global) {
            std::vector<Mat4> given{start};
            if (options.userStart) given.push_back(*options.userStart);
            SearchSparse(given, best);
        }
        mMoving->SetMatrix(start);
        if (best && NormalsFollowFaces(best->pose)) return refuseSlide(FitAccepted(best->fit) ? best : std::nullopt);
    }
    // Every start gives at most one pose; the first is kept among poses that fit alike. Without
    // surfaces to judge against, the first pose ICP reaches is taken.
    std::optional<Candidate> best;
    Candidate c;
    if (RefineFrom(start, true, c)) Consider(c, best);
    if (options.refineOnly) {
        if (measured) {
            // The pose as it stands (converged onto the faces, where there are faces).
            if (!ConsiderConverged(start, best)) {
                Candidate stands{start, {}, 0.0f, {}};
                Judge(stands);
                Consider(stands, best);
            }
            // The pose the user gave, refined as well: a near start never ends worse than that.
            if (options.userStart) ConsiderConverged(*options.userStart, best);
            // A pose that leaves points off the surfaces beyond the scan's noise may be a turn of
            // the right one that the coarse cells could not tell apart (a disk upside down, only
            // its boss off): the turns are tried as well.
            if (options.global && best && LeavesPointsOff(*best)) RefineTurnedPoses(best);
        }
    } else {
        ConsiderConverged(start, best);
        if (options.fromLastAccepted && !mLastAccepted->IsEmpty() && (measured || !best) &&
            RefineFrom(mLastAccepted->GetMatrix(), true, c))
            Consider(c, best);
        if (options.global && (measured || !best))
            for (const Mat4& pose : GlobalPoses())
                if (RefineFrom(pose, false, c)) Consider(c, best);
        if (options.global && measured && best) RefineTurnedPoses(best);
    }
    if (options.global && measured) {
        std::vector<Mat4> given{start};
        if (options.userStart) given.push_back(*options.userStart);
        SearchSparse(given, best);
        LayOffPointsOn(best);
    }
    mMoving->SetMatrix(start);
    if (probed && !best) return DecideProbed(start, options.userStart, best, matrix, residual);
    if (!best) {
        // No pose to judge: what is told is how the mesh lies where it stands.
        if (measured) return tellRefusal(std::nullopt);
        return false;
    }
    if (measured) {
        // The search's answer is measured, converged and compared from here on against the rounds
        // the faces stand for (a point on a round lies on the round, not on the facet below it).
        if (ConvergesOnFaces()) {
            mOnRounds = true;
            Judge(*best);
        }
        // The pose chosen converges on every point of the mesh, as far as its noise allows: an even
        // sample leaves a pose as far off as the sample's own spread.
        // It replaces the sampled pose unless that fits better, point by point as candidates are
        // compared.
        // The answer is then compared with the turns about each round axis and the near-symmetric
        // poses taken from it (CompareNearSymmetries); where one of them beats it, that pose is the
        // answer, converged and compared in turn: aligning again from the answer gives the answer.
        const bool compare = options.global && !params.judgeOnMatching;
        for (int round = 0;; ++round) {
            if (ConvergesOnFaces()) {
                Candidate whole = *best;
                whole.pose = OntoSurfaces(best->pose, 0);
                Judge(whole);
                // Where points lie beyond the band a right pose's points lie in but within the one
                // it is judged in (a fixture's a little below the part), only the points within the
                // former pull then, so that those no longer draw it off its place.
                const bool drawn = whole.fit.flagLimit > 0 && whole.fit.inliers > whole.fit.flagged;
                if (drawn) {
                    whole.pose = OntoSurfaces(whole.pose, 0, TellBand());
                    Judge(whole);
                }
                bool take = !Better(*best, whole);
                // Where the pose it came from fits better, the two are compared within that band
                // as well: there, a point beyond it weighs as one at its edge in both, so that the
                // points a pose draws nearer from beyond it (the fixture's, within the wider band)
                // do not buy that pose against the part's own.
                if (!take && drawn) {
                    Candidate from = *best, held = whole;
                    for (Candidate* c : {&from, &held})
                        c->fit = MeasureFit(c->pose, TellBand(), false, kFitSamples, &c->within, c->flagBand);
                    take = !Better(from, held);
                }
                if (take) best = std::move(whole);
            }
            // An answer a round changed to is compared again only where it can be told as a fit:
            // another part's scan, which no pose lays on the part, would find a pose a few points
            // better in every round.
            if (!compare || round == kAnswerRounds || (round > 0 && !FitAccepted(best->fit))) break;
            const Mat4 answer = best->pose;
            CompareNearSymmetries(best);
            if (std::memcmp(&answer, &best->pose, sizeof(Mat4)) == 0) break;
        }
        // A sparse set's verdict is taken over the list of poses, the answer so refined among them.
        if (probed) return DecideProbed(start, options.userStart, best, matrix, residual);
        // A fit is told only where the points the pose puts on the part lie on it within their
        // noise, beyond what the faces may bow from the surfaces they stand for: a few probed
        // points laid on faces they do not belong to lie within the tolerance, yet far beyond it.
        if (!FitAccepted(best->fit)) return tellRefusal(best);
        partFit = JudgeOnPart(best->pose);
        // Where they do not, the comparison took the answer within the wider band it judges in (a
        // few probed points laid on faces they do not belong to): where the mesh stood and where
        // the user placed it, converged onto the faces, are the answer where their points lie on
        // the part within the noise.
        for (const std::optional<Mat4>& stood : {std::optional<Mat4>(start), options.userStart}) {
            if (partFit.Holds() || !stood || !ConvergesOnFaces()) break;
            // First within the band its own points on the part tell where it stands (their noise
            // and the faces' tolerance), so that points off the part (a table's beside it) never
            // pull a pose that already lies on the part; then from a few times the search's band
            // in, as a start a few degrees off needs, then within it.
            const PartFit own = JudgeOnPart(*stood);
            for (int from = own.points > 0 && own.noise > 0 && own.limit > 0 ? 0 : 1; from < 2 && !partFit.Holds(); ++from) {
                Candidate there;
                there.pose = *stood;
                if (from == 0) {
                    const float band = kFitBand * own.limit + std::max(0.0f, params.surfaceTolerance);
                    there.pose = OntoSurfaces(there.pose, 0, band, false, own.limit);
                } else {
                    there.pose = ReachedOntoSurfaces(there.pose, 0);
                }
                Judge(there);
                if (!FitAccepted(there.fit)) continue;
                const PartFit lies = JudgeOnPart(there.pose);
                if (!lies.Holds()) continue;
                best = std::move(there);
                partFit = lies;
            }
        }
        // A set whose noise its points cannot tell, and which leaves a motion free (points on a
        // round feature alone turn about its axis), is told the motion: more points on the faces
        // around it fix both.
        if (!partFit.Holds() && !(partFit.noise > 0) && partFit.LeavesFree() && !params.judgeOnMatching) {
            const PartFit answer = partFit;
            tellRefusal(best);
            partFit = answer;
            return false;
        }
        if (!partFit.Holds()) return tellRefusal(best);
        // A probed set's answer converged as far as its points' own noise tells: the search
        // converges to a share of the scan's limit, which for a probed set (its own reading over
        // balls that span its faces) can be far wider than the noise read about its faces.
        if (ConvergesOnFaces() && SourcePoints().size() <= kSparsePoints && 2 * partFit.limit < params.maxResidual) {
            Candidate fine = *best;
            fine.pose = OntoSurfaces(best->pose, 0, 0.0f, false, partFit.limit);
            Judge(fine);
            if (!Better(*best, fine)) {
                const PartFit lies = JudgeOnPart(fine.pose);
                if (lies.Holds() && lies.rms <= partFit.rms) {
                    best = std::move(fine);
                    partFit = lies;
                }
            }
        }
        // Near an edge a probed point's nearest face may be the other one (a key's side point near
        // its top, once the set tilts a little): such pairs can hold a pose turned a little where
        // they balance, its points all within their noise. The answer converged with each point
        // paired only with faces that face its way replaces it where it lays the points nearer the
        // part, every point counted, and they lie on it within their noise.
        if (compare && ProbedNormals()) {
            Candidate faced = *best;
            faced.pose = OntoSurfaces(best->pose, 0, 0.0f, true);
            Judge(faced);
            if (faced.fit.measured == best->fit.measured && faced.fit.limit == best->fit.limit &&
                faced.fit.CappedSquares() < best->fit.CappedSquares() && FitAccepted(faced.fit)) {
                const PartFit lies = JudgeOnPart(faced.pose);
                if (lies.Holds()) {
                    best = std::move(faced);
                    partFit = lies;
                }
            }
        }
        // Nor where its points leave a motion of the pose free: along it, they fit as well.
        if (!params.judgeOnMatching && partFit.LeavesFree()) {
            const PartFit answer = partFit;
            tellRefusal(best);
            partFit = answer;
            return false;
        }
        // Nor where a sparse set's answer leaves off points that another pose lays on the part
        // (every point of such a set counts), nor where parts of a scan lie on the part in
        // different poses.
        if (compare) {
            uint64_t leaves = 0;
            float move = 0.0f, turn = 0.0f;
            uint64_t elsewhere = OffPointsPlacedElsewhere(*best, partFit, move, turn);
            if (elsewhere == 0) elsewhere = PartsPlacedApart(*best, leaves, move, turn);
            if (elsewhere > 0) {
                const PartFit answer = partFit;
                tellRefusal(best);
                partFit = answer;
                partFit.placedElsewhere = elsewhere;
                partFit.elsewhereLeaves = leaves;
                partFit.elsewhereMove = move;
                partFit.elsewhereTurn = turn;
                return false;
            }
        }
        // Nor where the points fit another pose of the part as well (turned, or moved by a
        // repeated feature's pitch), nor where they leave a turn about a round axis of the part
        // free but for how weakly they hold it.
        if (compare) {
            const PartFit answer = partFit;
            float move = 0.0f;
            Vec3 along, freeTurn, freeTurnPoint;
            const float turn = AlikePoseTurn(*best, answer, move, along, freeTurn, freeTurnPoint);
            if (turn > 0 || move > 0 || Dot(freeTurn, freeTurn) > 0) {
                tellRefusal(best);
                partFit = answer;
                partFit.alikeTurn = turn;
                partFit.alikeMove = move;
                partFit.alikeAlong = along;
                partFit.freeTurn = freeTurn;
                partFit.freeTurnPoint = freeTurnPoint;
                return false;
            }
        }
        // Nor where points lie inside the part.
        if (compare) {
            if (const uint64_t inside = PointsInside(best->pose); inside > 0) {
                const PartFit answer = partFit;
                tellRefusal(best);
                partFit = answer;
                partFit.inside = inside;
                return false;
            }
        }
        // What the user is told: every point's distance in the best pose, with the band's share.
        fit = MeasureFit(best->pose, FitBand(), true);
        residual = fit.rmsAll;
    } else {
        residual = best->icpResidual;
    }
    matrix = best->pose;
    mMoving->SetMatrix(best->pose);
    JoinReference(best->pose);
    return true;
}

void AlignEngine::AcceptMoving() {
    if (!mBackend) return;
    mMoving->MoveTo(*mLastAccepted);
    mMoving->Release();
}

// ---- LMXAutoAlign ----

LMXAutoAlign::LMXAutoAlign(std::unique_ptr<AlignABI> backend, bool firstPass)
    : firstPass(firstPass), engine(backend ? std::make_unique<AlignEngine>(std::move(backend)) : nullptr) {}

LMXAutoAlign::~LMXAutoAlign() = default;

void LMXAutoAlign::Reset() {
    pending.clear();
    finished = true;
}

bool LMXAutoAlign::AddScans(const std::vector<LMXMeshExt*>& moving, const std::vector<LMXMeshExt*>& fixed) {
    if (moving.empty() || fixed.empty() || !engine) return false;
    finished = false;
    pending.clear();
    // The run's voxel size comes from the first mesh that has usable points and a finite,
    // positive diagonal and spacing; meshes without such points cannot be aligned and are left out.
    const ScanMeasure* first = nullptr;
    // Where the fixed meshes lie fixes the precision of their coordinates: each scan is judged
    // against it by its own limit.
    if (!mCoordinateStep) mCoordinateStep = CoordinateStep(fixed);
    const float step = *mCoordinateStep;
    for (LMXMeshExt* mesh : moving) {
        if (!mesh) continue;
        auto known = measures.find(mesh);
        if (known == measures.end()) {
            known = measures.emplace(mesh, MeasureScan(*mesh)).first;
            startPoses.emplace(mesh, mesh->GetModelMatrix());
        }
        const ScanMeasure& measure = known->second;
        if (!measure.usable) {
            LogInfo("Auto-align: '" + mesh->name + "' has no usable points (none, all coincident or not finite); " +
                    "it is not aligned.");
            continue;
        }
        const float ratio = RatioToFixed(measure.diagonal, fixed);
        if (!SizesComparable(ratio)) {
            LogInfo("Auto-align: '" + mesh->name + "' is " + SizeRatioText(ratio) +
                    " the reference; it is not aligned.");
            continue;
        }
        if (ReferenceTooCoarse(step, ResidualLimit(measure, engine->params.surfaceTolerance))) {
            LogInfo("Auto-align: the reference lies so far from the origin that its coordinates are " +
                    FormatSignificant(step, 3) + " apart, coarser than '" + mesh->name +
                    "' is measured to; it is not aligned.");
            if (std::find(tooFar.begin(), tooFar.end(), mesh) == tooFar.end()) tooFar.push_back(mesh);
            referenceStep = step;
            continue;
        }
        if (pending.empty()) first = &measure;
        pending.push_back(mesh);
    }
    if (pending.empty()) return false;
    if (!mSized) {
        mSized = true;
        engine->params.maxResidual = ResidualLimit(*first, engine->params.surfaceTolerance);
    }
    // The reference (empty here: a new run, or a new pass after ResetMeshes) is laid on the cells
    // of the scan the next step matches at.
    engine->MatchAt(MatchVoxel(*first), kGatherPerDiagonal * first->diagonal);
    const bool built = engine->BuildReferenceGrid(fixed);
    if (!built && pending.size() < 2) {
        pending.clear();
        return false;
    }
    ProgressDone.exchange(0.0f);
    ProgressTotal.exchange(1.0f);
    return true;
}

bool LMXAutoAlign::Step() {
    if (pending.empty() || !engine) return false;
    steps.emplace_back();
    AlignStep& step = steps.back();
    step.stepNumber = static_cast<int32_t>(steps.size());
    step.mesh = pending.front();
    pending.pop_front();
    step.initialMatrix = step.mesh->GetModelMatrix();
    // Tried already on this reference from this pose: the search would find the same again (a
    // refused scan is queued again in every cycle, and once more after a cycle that accepted
    // nothing).
    const uint64_t revision = engine->ReferenceRevision();
    const auto tried = mTried.find(step.mesh);
    if (tried != mTried.end() && tried->second.revision == revision &&
        std::memcmp(&tried->second.record.initialMatrix, &step.initialMatrix, sizeof(Mat4)) == 0) {
        const int32_t number = step.stepNumber;
        step = tried->second.record;
        step.stepNumber = number;
        return true;
    }
    // Each scan is judged by its own noise.
    const auto known = measures.find(step.mesh);
    const ScanMeasure measure = known != measures.end() ? known->second : MeasureScan(*step.mesh);
    step.noise = measure.noise;
    engine->params.maxResidual = ResidualLimit(measure, engine->params.surfaceTolerance);
    engine->params.noise = measure.noise;
    engine->params.noiseSpansPoints = measure.noiseSpansPoints;
    engine->params.normalsFollowSurfaces = measure.normalsFollowSurfaces || !measure.usable;
    engine->params.residualFloor = kResidualFloor * measure.diagonal;
    // And matched on cells of its own sampling.
    if (measure.usable) engine->MatchAt(MatchVoxel(measure), kGatherPerDiagonal * measure.diagonal);
    engine->PrepareStep(*step.mesh, measure.finite);
    PlaceOptions options;
    options.fromLastAccepted = retryFromLastAccepted;
    options.global = useGlobalRegistration;
    options.refineOnly = placed.count(step.mesh) > 0;
    const auto given = startPoses.find(step.mesh);
    if (options.refineOnly && given != startPoses.end()) options.userStart = given->second;
    bool ok = engine->Place(options, step.resultMatrix, step.residual);
    step.accepted = ok;
    step.fit = engine->fit;
    step.partFit = engine->partFit;
    bool nowhere = !ok && engine->FoundNowhere();
    // A file's normals may all face inward, which neither the matching nor the faces' pairing can
    // tell from a scan of another part: where the scan is placed nowhere against the fixed faces,
    // or where its pose leaves more than a stray share of a scan off the part (not of a probed
    // set, whose table points lie off it), it is tried again with every normal turned round; its
    // normals, and the global registration's poses kept for it, are given back as they were.
    // That try is told where it places the scan and, where the first did too, lays clearly more
    // of its points on the part (beyond what chance moves); else what is told is the first try's.
    std::vector<Vec3>& normals = step.mesh->normals;
    const bool offPart = ok && measure.finite > kSparsePoints && step.fit.measured > 0 &&
                         static_cast<double>(step.fit.inliers) < (1 - kStrayShare) * static_cast<double>(step.fit.measured);
    if ((offPart || (!ok && engine->JudgesOnFaces())) && measure.usable && !options.refineOnly &&
        normals.size() == step.mesh->vertices.size()) {
        const AlignStep first = step;
        {
            // Given back however the try ends.
            struct TurnedRound {
                std::vector<Vec3>& normals;
                AlignEngine& engine;
                const LMXMeshExt* mesh;
                std::optional<std::vector<Mat4>> kept;
                TurnedRound(std::vector<Vec3>& n, AlignEngine& e, const LMXMeshExt* m)
                    : normals(n), engine(e), mesh(m), kept(e.TakeGlobalPoses(m)) {
                    Turn();
                }
                ~TurnedRound() {
                    Turn();
                    engine.KeepGlobalPoses(mesh, std::move(kept));
                }
                void Turn() {
                    for (Vec3& n : normals) n = n * -1.0f;
                }
            } turned(normals, *engine, step.mesh);
            engine->PrepareStep(*step.mesh, measure.finite);
            ok = engine->Place(options, step.resultMatrix, step.residual);
        }
        const double gained = static_cast<double>(engine->fit.inliers) - static_cast<double>(first.fit.inliers);
        if (ok && first.accepted &&
            !(engine->fit.measured == first.fit.measured &&
              gained > kTieErrors * std::sqrt(static_cast<double>(engine->fit.inliers + first.fit.inliers)) + 1))
            ok = false;
        // Nor does it place a scan the first try refused where the first try's pose lays as many of
        // its points within a band no wider (refused for a motion its points leave free, say): points
        // far off, a table's, weigh no more there than one at the band's edge.
        if (ok && !first.accepted && first.fit.measured == engine->fit.measured && first.fit.inliers > 0 &&
            first.fit.inliers >= engine->fit.inliers && first.fit.limit <= engine->fit.limit)
            ok = false;
        if (ok) {
            step.accepted = true;
            step.fit = engine->fit;
            step.partFit = engine->partFit;
            nowhere = false;
            engine->PrepareStep(*step.mesh, measure.finite);
        } else {
            step = first;
            ok = first.accepted;
            if (ok) engine->PrepareStep(*step.mesh, measure.finite);
        }
    }
    step.correctionLength = TranslationLength(Relative(step.resultMatrix, step.initialMatrix));
    if (ok) {
        engine->AcceptMoving();
        step.mesh->SetModelMatrix(step.resultMatrix);
    }
    mTried[step.mesh] = {revision, step, firstPass && nowhere};
    return true;
}

// ---- LMXAlignAlgorithm ----

LMXAlignAlgorithm::LMXAlignAlgorithm(BackendFactory factory, bool firstPass)
    : mFactory(factory), mFirstPass(firstPass), mBackend(factory ? factory() : nullptr) {}

LMXAlignAlgorithm::~LMXAlignAlgorithm() = default;

void LMXAlignAlgorithm::CreateAutoAlign(std::optional<LMXAutoAlign>& storage) const {
    storage.emplace(mFactory ? mFactory() : nullptr, mFirstPass);
}

bool LMXAutoAlign::EndCycle(const std::vector<LMXMeshExt*>& fixed) {
    std::vector<AlignStep> accepted;
    std::vector<LMXMeshExt*> others;
    for (const AlignStep& s : steps) {
        if (s.accepted) accepted.push_back(s);
        else others.push_back(s.mesh);
    }
    if (previousCycleCount != currentCycleCount) {
        // Progress was made: the accepted records stay, the others are queued again.
        steps = accepted;
        for (LMXMeshExt* m : others) pending.push_back(m);
        previousCycleCount = currentCycleCount;
        currentCycleCount = static_cast<int64_t>(pending.size());
        return true;
    }
    // The cycle before the one just ended accepted nothing.
    if (!firstPass) {
        Reset();
        return false;
    }
    // The fine pass, on a new reference of the fixed meshes: first the meshes placed so far, each
    // refined from its pose (and joining the reference), then the others once more. Its records
    // replace the coarse pass's: a placed mesh the fine pass refuses goes back where it was.
    engine->ResetMeshes();
    firstPass = false;
    engine->params.icpDistanceFactor = kFineFactor;
    engine->params.judgeOnMatching = false;
    coarseAccepted = accepted;
    steps.clear();
    const std::unordered_set<const LMXMeshExt*> inFixed(fixed.begin(), fixed.end());
    std::vector<LMXMeshExt*> queue;
    for (const AlignStep& s : accepted)
        if (!inFixed.count(s.mesh)) {
            queue.push_back(s.mesh);
            placed.insert(s.mesh);
        }
    // A mesh the coarse pass found nowhere near the part (no ICP run came near its limit, and where
    // it was told, fewer than half its points lie on the part) is not searched again: its record
    // stays its result.
    coarseNowhere.clear();
    for (LMXMeshExt* m : others) {
        if (inFixed.count(m)) continue;
        const auto tried = mTried.find(m);
        if (tried != mTried.end() && tried->second.nowhere) coarseNowhere.push_back(tried->second.record);
        else queue.push_back(m);
    }
    previousCycleCount = currentCycleCount;
    if (!AddScans(queue, fixed)) {
        Reset();
        return false;
    }
    currentCycleCount = static_cast<int64_t>(pending.size());
    return true;
}

namespace {

// A mesh's pose, to put it back.
using Pose = std::pair<Vec3, Quat>;

void PutBack(LMXMeshExt& mesh, const Pose& pose) {
    mesh.translation = pose.first;
    mesh.rotation = pose.second;
}

// The record of a mesh the run refused for where the fixed meshes lie.
AlignStep TooFarRecord(LMXMeshExt* mesh, float referenceStep, size_t number) {
    AlignStep step;
    step.stepNumber = static_cast<int32_t>(number);
    step.mesh = mesh;
    step.initialMatrix = mesh->GetModelMatrix();
    step.referenceStep = referenceStep;
    return step;
}

}  // namespace

bool LMXAlignAlgorithm::Run(std::vector<AlignStep>& results, const std::vector<LMXMeshExt*>& moving,
                            const std::vector<LMXMeshExt*>& fixed,
                            const std::function<void(AlignStep*)>& onStep, float surfaceTolerance) const {
    std::optional<LMXAutoAlign> storage;
    CreateAutoAlign(storage);
    LMXAutoAlign& align = *storage;
    ResetProgress();
    align.Reset();
    if (moving.empty() || !align.engine) return false;
    // Poses before the run, put back when the run is cancelled.
    std::unordered_map<LMXMeshExt*, Pose> before;
    for (LMXMeshExt* m : moving)
        if (m) before.emplace(m, Pose{m->translation, m->rotation});
    AlignEngineParams& params = align.engine->params;
    params.icpDistanceFactor = align.firstPass ? kCoarseFactor : kFineFactor;
    params.surfaceTolerance = surfaceTolerance;
    params.judgeOnMatching = align.firstPass;
    const bool queued = align.AddScans(moving, fixed);
    if (!queued && !(align.referenceStep > 0)) return false;
    // The first cycle is as long as what was queued; cycles run until the run is over.
    align.currentCycleCount = static_cast<int64_t>(align.pending.size());
    while (queued) {
        if (ProgressCancelRequested.exchange(false)) {
            for (auto& [mesh, pose] : before) PutBack(*mesh, pose);
            results.clear();
            return false;
        }
        if (align.pending.empty()) {
            if (!align.EndCycle(fixed)) break;
            continue;
        }
        ProgressTotal.exchange(static_cast<float>(align.steps.size() + align.pending.size()));
        ProgressDone.exchange(static_cast<float>(align.steps.size()));
        align.Step();
        if (onStep) onStep(&align.steps.back());
    }
    // Results in the order of the moving list: each mesh's first accepted record of the fine pass,
    // else its first record there. The coarse pass's record counts only where there was no fine
    // pass; a mesh the coarse pass placed and the fine one refused (its pose does not lie on the
    // surfaces within the scan's noise) goes back where it was. A mesh refused for where the fixed
    // meshes lie gets a record that says so.
    const std::vector<AlignStep>& done = align.steps;
    const bool fine = !align.placed.empty() || !done.empty();
    for (LMXMeshExt* m : moving) {
        const AlignStep* chosen = nullptr;
        for (const AlignStep& s : done)
            if (s.mesh == m && s.accepted && !chosen) chosen = &s;
        for (const AlignStep& s : done)
            if (s.mesh == m && !chosen) chosen = &s;
        if (!fine)
            for (const AlignStep& s : align.coarseAccepted)
                if (s.mesh == m && s.accepted && !chosen) chosen = &s;
        for (const AlignStep& s : align.coarseNowhere)
            if (s.mesh == m && !chosen) chosen = &s;
        if (!chosen) {
            if (m && std::find(align.tooFar.begin(), align.tooFar.end(), m) != align.tooFar.end())
                results.push_back(TooFarRecord(m, align.referenceStep, results.size() + 1));
            continue;
        }
        if (!chosen->accepted && align.placed.count(m)) {
            const auto pose = before.find(m);
            if (pose != before.end()) PutBack(*m, pose->second);
        }
        results.push_back(*chosen);
    }
    ProgressDone.exchange(ProgressTotal.load());
    return true;
}

const LMXAlignAlgorithm& LMXAlignTM() {
    static const LMXAlignAlgorithm algorithm(&MakeAlignInterfaceTM, true);
    return algorithm;
}

const LMXAlignAlgorithm& LMXAlignML() {
    static const LMXAlignAlgorithm algorithm(&MakeAlignInterfaceML, false);
    return algorithm;
}

}  // namespace LMX
