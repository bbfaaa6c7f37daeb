/*
 * Moves the selected points and curves of the active sketch onto the document's section profiles,
 * fits them to these, or projects them onto mesh vertices. RunSketchTool reads the selection and
 * passes each entity to the handler for its kind, which copies the host's points into plain
 * vectors, has the geometry functions work on them and writes back on success. In a 2D sketch the
 * profile segments are first mapped into sketch coordinates by SketchTransform; in a 3D sketch
 * they are used as collected. The snap functions change their argument only when they return true,
 * which lets a handler give up without having touched the sketch.
 */
#include "pages/sketch_tools.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "addin/document.h"
#include "addin/globals.h"
#include "addin/host_geometry.h"
#include "addin/host_queries.h"
#include "addin/notification.h"
#include "analysis/fitting.h"
#include "analysis/geometry_distance.h"
#include "framework/kdtree.h"
#include "framework/spatial.h"
#include "kits/geomkit/geomkit.h"
#include "platform/com/variant.h"
#include "viewer/entity.h"

namespace KLV {

using LMX::Vec2;
using LMX::Vec3;

namespace {

constexpr const char* kToolTitle = "Move Sketch Entity";
constexpr float kFitLineBand = 0.04f;    // fraction of the line's length
constexpr float kFitCircleBand = 0.1f;   // fraction of the radius
constexpr int kFitCircleIterations = 1000;

// Gate before results are accepted: a NaN or infinite coordinate must not reach the host's sketch.
bool Finite(const std::vector<Vec3>& points) {
    for (const Vec3& p : points)
        if (!IsFinite(p)) return false;
    return true;
}

// The point of segment a-b nearest to q; the common point when the ends coincide.
Vec3 ClosestOnSegment(Vec3 q, Vec3 a, Vec3 b) {
    // Starts at `a`, so the result has a defined value even for a segment without length.
    Vec3 out = a;
    LMX::ClosestPointOnSegment(out, q, a, b);
    return out;
}

// Squared, which spares the root where distances are merely compared. NearestSegment hands out
// this squared value through `best`.
float Distance2(Vec3 a, Vec3 b) {
    const Vec3 d = a - b;
    return LMX::Dot(d, d);
}

// The index of the segment whose nearer end is closest to p (first of equals); -1 without any.
long NearestSegment(Vec3 p, const std::vector<SectionSegment>& segments, float* best = nullptr) {
    float nearest = FLT_MAX;
    long chosen = -1;
    for (size_t i = 0; i < segments.size(); ++i) {
        // The ends decide, not the stretch between them: for p (5, 1) the segment (0, 0)-(10, 0)
        // scores 26, from 5² + 1², and not 1.
        const float d = std::min(Distance2(p, segments[i].a), Distance2(p, segments[i].b));
        // A NaN distance fails this comparison, so a segment with unusable ends is passed over; if
        // that holds for all of them the result stays -1. Equal distances keep the earlier
        // segment.
        if (d < nearest) {
            nearest = d;
            chosen = long(i);
        }
    }
    if (best) *best = nearest;
    return chosen;
}

// Narrows the host's doubles to float. A null point throws, which ends the whole command rather
// than one entity.
Vec3 ReadPoint(host::ISketchPoint* p) {
    if (!p) com::ThrowComError(com::E_POINTER, "the host gave no sketch point");
    return {float(p->X()), float(p->Y()), float(p->Z())};
}

void WritePoint(host::ISketchPoint* p, Vec3 v) {
    if (!p) com::ThrowComError(com::E_POINTER, "the host gave no sketch point");
    p->SetX(double(v.x));
    p->SetY(double(v.y));
    p->SetZ(double(v.z));
}

// For an interface the entity must have, given the type the host reported; its absence is an error
// and not a case to skip.
template <class I>
com::ComPtr<I> Require(com::IUnknown* from) {
    auto typed = com::ComPtr<I>::QueryFrom(from);
    if (!typed) com::ThrowComError(com::E_POINTER, "the host's sketch entity lacks an interface");
    return typed;
}

// The host sketch manager in its bulk-edit state for the scope's life.
class BulkEditScope {
public:
    // Keeps a plain pointer, so the caller's reference to the manager has to outlive the scope.
    explicit BulkEditScope(host::ISketchManager* manager) : manager_(manager) {
        manager_->SetAddToDB(true);
        manager_->SetDisplayWhenAdded(false);
    }
    // Runs also when a handler's exception passes through the scope. It sets fixed values, adding
    // to the database off and display on, and does not bring back whatever was set before.
    ~BulkEditScope() {
        manager_->SetAddToDB(false);
        manager_->SetDisplayWhenAdded(true);
    }
    BulkEditScope(const BulkEditScope&) = delete;
    BulkEditScope& operator=(const BulkEditScope&) = delete;

private:
    host::ISketchManager* manager_;
};

// A planar arc's middle: on the bisector of the chord, or for a half circle (chord through the
// centre) the perpendicular point nearer to the section data.
bool PlanarArcMiddle(const ArcFitRecord& arc, const std::vector<SectionSegment>& segments, Vec3& middle) {
    // Points from the centre to the middle of the chord. With centre (0, 0), radius 5 and ends (4,
    // 3) and (4, -3) it is (4, 0), and scaling it to the radius gives the middle (5, 0).
    const Vec3 towards = (arc.start + arc.end) * 0.5f - arc.centre;
    const float length = LMX::Length(towards);
    // The limit scales with the radius, so the test works alike for small and large arcs; the tiny
    // floor keeps it above 0 for a radius of 0.
    if (length > 1e-6f * std::max(arc.radius, 1e-30f)) {
        middle = arc.centre + towards * (arc.radius / length);
        return true;
    }
    const Vec3 chord = LMX::Normalize(arc.end - arc.start);
    // Coinciding ends give no chord direction and so no perpendicular.
    if (LMX::Length(chord) == 0) return false;
    // The chord turned by a quarter within the sketch plane: (1, 0) becomes (0, -1). The two
    // candidates lie a radius away on either side of the centre.
    const Vec3 side{chord.y, -chord.x, 0};
    const Vec3 a = arc.centre + side * arc.radius, b = arc.centre - side * arc.radius;
    float da = FLT_MAX, db = FLT_MAX;
    NearestSegment(a, segments, &da);
    NearestSegment(b, segments, &db);
    // On a tie the first candidate is taken.
    middle = db < da ? b : a;
    return true;
}

}  // namespace

// ---- geometry --------------------------------------------------------------------------------

Vec3 SketchTransform::Map(Vec3 p) const {
    // The matrix is stored by columns, with the translation in m[12] and m[13], and w is divided
    // out. The depth is dropped, so distances are then measured within the sketch plane.
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    return {(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12]) / w, (m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13]) / w, 0};
}

// Walks the document's tree anew on each call and returns the segments in sketch coordinates, the
// space in which a 2D sketch's points are given.
std::vector<SectionSegment> SketchTransform::MappedSegments() const {
    std::vector<SectionSegment> segments;
    CollectSectionSegments(segments);
    for (SectionSegment& s : segments) s = {Map(s.a), Map(s.b)};
    return segments;
}

bool SnapPointsToSegmentList(std::vector<Vec3>& points, const std::vector<SectionSegment>& segments) {
    if (segments.empty()) return false;
    // Works on a copy, so that either all points move or none: a single non-finite result refuses
    // the whole list.
    std::vector<Vec3> moved = points;
    for (Vec3& p : moved) {
        const long i = NearestSegment(p, segments);
        if (i >= 0) p = ClosestOnSegment(p, segments[size_t(i)].a, segments[size_t(i)].b);
    }
    if (!Finite(moved)) return false;
    points = moved;
    return true;
}

// Keeps the radius and shifts the centre along the line to the nearest segment point until the
// circle passes through that point.
bool SnapCircleToSegments(CircleFitRecord& circle, const std::vector<SectionSegment>& segments) {
    if (segments.empty()) return false;
    float best = FLT_MAX;
    Vec3 nearest{NAN, NAN, NAN};
    for (const SectionSegment& s : segments) {
        const Vec3 q = ClosestOnSegment(circle.centre, s.a, s.b);
        const float d = LMX::Length(q - circle.centre);
        if (d < best) {
            best = d;
            nearest = q;
        }
    }
    // The nearest point at the centre (within rounding): no direction to move along.
    const float still = 1e-5f * std::max(circle.radius, LMX::Length(circle.centre));
    // Written as a negated comparison so that a NaN distance is refused as well.
    if (best == FLT_MAX || !IsFinite(nearest) || !(best > still)) return false;
    // With radius 5 and the nearest point 8 away the factor is (8 - 5) / 8 = 0.375: the centre
    // moves 3 towards the point and ends 5 from it. With the point 2 away the factor is -1.5 and
    // the centre backs off by 3, again ending 5 from it.
    const Vec3 centre = circle.centre + (nearest - circle.centre) * ((best - circle.radius) / best);
    if (!IsFinite(centre)) return false;
    circle.centre = centre;
    return true;
}

// Takes p1 as the origin and solves the two equations that put the centre equally far from p1, p2
// and p3. For (0, 0), (2, 0) and (0, 2), det is 4, ra and rb are 2, and the centre comes out at
// (1, 1) with radius √2.
bool CircleThroughThreePoints2D(Vec2 p1, Vec2 p2, Vec2 p3, Vec2& centre, float& radius) {
    const double ax = double(p2.x) - p1.x, ay = double(p2.y) - p1.y;
    const double bx = double(p3.x) - p1.x, by = double(p3.y) - p1.y;
    const double det = ax * by - ay * bx;
    // Zero means that the points lie on one line or coincide, so no circle passes through them.
    // Nearly straight points get past this and are caught below only if the result overflows a
    // float.
    if (det == 0) return false;
    const double ra = 0.5 * (ax * ax + ay * ay), rb = 0.5 * (bx * bx + by * by);
    const double x = (ra * by - ay * rb) / det, y = (ax * rb - ra * bx) / det;
    centre = {float(p1.x + x), float(p1.y + y)};
    radius = float(std::sqrt(x * x + y * y));
    return std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(radius);
}

// The same task in space, relative to p3. The offset to the centre is (|a|² b - |b|² a) x (a x b)
// / (2 |a x b|²), which lies in the plane of the points. For p3 at the origin, p1 (2, 0, 0) and p2
// (0, 2, 0) it is (32, 32, 0) / 32 = (1, 1, 0).
bool CircleThroughThreePoints3D(Vec3 p1, Vec3 p2, Vec3 p3, Vec3& centre, float& radius) {
    const geomkit::Vec3 a{double(p1.x) - p3.x, double(p1.y) - p3.y, double(p1.z) - p3.z};
    const geomkit::Vec3 b{double(p2.x) - p3.x, double(p2.y) - p3.y, double(p2.z) - p3.z};
    const geomkit::Vec3 axb = geomkit::Cross(a, b);
    const double n2 = geomkit::Dot(axb, axb);
    if (n2 == 0) return false;
    const geomkit::Vec3 u = geomkit::Dot(a, a) * b - geomkit::Dot(b, b) * a;
    const geomkit::Vec3 offset = geomkit::Cross(u, axb) * (1.0 / (2.0 * n2));
    centre = {float(p3.x + offset.x), float(p3.y + offset.y), float(p3.z + offset.z)};
    radius = float(geomkit::Length(offset));
    return IsFinite(centre) && std::isfinite(radius);
}

// Snaps the arc's ends and a middle point separately, then takes centre and radius from the circle
// through the three moved points. The ends are the snapped points themselves.
bool SnapArcToSegments(ArcFitRecord& arc, const std::vector<SectionSegment>& segments, bool planar) {
    if (segments.empty()) return false;
    Vec3 middle;
    if (planar) {
        if (!PlanarArcMiddle(arc, segments, middle)) return false;
    } else {
        const Vec3 towards = (arc.start + arc.end) * 0.5f - arc.centre;
        const float length = LMX::Length(towards);
        if (!(length > 0)) return false;  // a half circle in space has no known side
        middle = arc.centre + towards * (arc.radius / length);
    }
    // The order is start, end, middle; the circle calls below rely on it when they pass index 2
    // between 0 and 1.
    std::vector<Vec3> three = {arc.start, arc.end, middle};
    if (!SnapPointsToSegmentList(three, segments)) return false;
    // Results are gathered in a copy, and `arc` is replaced after the final check.
    ArcFitRecord result = arc;
    result.start = three[0];
    result.end = three[1];
    if (planar) {
        Vec2 c;
        float r = 0;
        if (CircleThroughThreePoints2D({three[0].x, three[0].y}, {three[2].x, three[2].y}, {three[1].x, three[1].y}, c,
                                       r)) {
            result.centre = {c.x, c.y, 0};
            result.radius = r;
        }
    } else {
        Vec3 c;
        float r = 0;
        if (CircleThroughThreePoints3D(three[0], three[2], three[1], c, r)) {
            result.centre = c;
            result.radius = r;
        }
    }
    if (!Finite({result.centre, result.start, result.end}) || !std::isfinite(result.radius)) return false;
    arc = result;
    return true;
}

// Least-squares circle by repeated steps. Each step averages the distances from the current centre
// into a radius, then sets the centre to the points' mean plus that radius times the mean
// direction from the points back to the centre.
bool FitCircleByLengths(const std::vector<Vec2>& points, int maxIterations, float tolerance, Vec2& centre,
                        float& radius) {
    if (points.empty()) return false;
    const double n = double(points.size());
    double mx = 0, my = 0;
    for (const Vec2& p : points) {
        mx += p.x;
        my += p.y;
    }
    mx /= n;
    my /= n;
    // Begins at the mean. For (2, 0), (-2, 0), (0, 2) and (0, -2) that is the answer at once: the
    // directions cancel, r is 2 and the loop ends after one pass.
    double cx = mx, cy = my, r = 0;
    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        double lengths = 0, dx = 0, dy = 0;
        for (const Vec2& p : points) {
            const double ux = p.x - cx, uy = p.y - cy, l = std::sqrt(ux * ux + uy * uy);
            // A point lying on the current centre has no direction, and dividing by its length
            // would give NaN. It adds nothing to the sums but still counts in n.
            if (l > 0) {
                lengths += l;
                dx -= ux / l;
                dy -= uy / l;
            }
        }
        r = lengths / n;
        const double nx = mx + dx / n * r, ny = my + dy / n * r;
        const double moved = (nx - cx) * (nx - cx) + (ny - cy) * (ny - cy);
        cx = nx;
        cy = ny;
        // With a tolerance of 0 the loop ends once the computed movement is exactly 0, or at
        // maxIterations.
        if (moved <= double(tolerance) * double(tolerance)) break;
    }
    centre = {float(cx), float(cy)};
    radius = float(r);
    return std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(radius);
}

bool SketchTransform::SnapPoints2D(std::vector<Vec3>& points) const {
    return SnapPointsToSegmentList(points, MappedSegments());
}

bool SketchTransform::SnapCircle2D(CircleFitRecord& circle) const {
    return SnapCircleToSegments(circle, MappedSegments());
}

bool SketchTransform::SnapArc2D(ArcFitRecord& arc) const { return SnapArcToSegments(arc, MappedSegments(), true); }

// Collects the section segments near the sketch line, fits a straight line through them and drops
// the old ends onto it, so the line keeps roughly its place and length. Both ends change together
// or not at all.
bool SketchTransform::FitLine2D(Vec3& start, Vec3& end) const {
    const std::vector<SectionSegment> segments = MappedSegments();
    if (segments.empty()) return false;
    std::vector<float> xyz;
    // A line without length has no direction to fit; nothing is collected and the size check below
    // refuses it.
    if (!(start == end)) {
        // The band grows with the line: a length of 50 accepts segments nearer than 2.
        const float tolerance = kFitLineBand * LMX::Length(end - start);
        for (const SectionSegment& s : segments)
            if (LMX::DistanceSegmentSegment(start, end, s.a, s.b) < tolerance) {
                // Each accepted segment counts with three points, its ends and its middle,
                // whatever its length.
                const Vec3 mid = (s.a + s.b) * 0.5f;
                for (Vec3 p : {s.a, s.b, mid}) xyz.insert(xyz.end(), {p.x, p.y, 0.0f});
            }
    }
    // Nine floats are three points, so one accepted segment is enough.
    if (xyz.size() < 9) return false;
    geomkit::Line3 line;
    if (!geomkit::FitLineOrthogonal(xyz.data(), xyz.size() / 3, line)) return false;
    // Uses t without dividing by the direction's length, so it relies on the fit returning a unit
    // direction.
    auto project = [&](Vec3 p) {
        const double t = (p.x - line.origin.x) * line.direction.x + (p.y - line.origin.y) * line.direction.y;
        return Vec3{float(line.origin.x + t * line.direction.x), float(line.origin.y + t * line.direction.y), 0};
    };
    const Vec3 s = project(start), e = project(end);
    if (!IsFinite(s) || !IsFinite(e)) return false;
    start = s;
    end = e;
    return true;
}

bool SketchTransform::FitCircle2D(CircleFitRecord& circle) const {
    const std::vector<SectionSegment> segments = MappedSegments();
    if (segments.empty()) return false;
    std::vector<Vec2> kept;
    for (const SectionSegment& s : segments) {
        // Tests the first end of each segment. For a radius of 20 the band is 2, so points at
        // distances between 18 and 22 from the centre are kept.
        const float d = std::hypot(s.a.x - circle.centre.x, s.a.y - circle.centre.y);
        if (std::fabs(d - circle.radius) < kFitCircleBand * circle.radius) kept.push_back({s.a.x, s.a.y});
    }
    // Fewer than three points do not determine a circle.
    if (kept.size() < 3) return false;
    Vec2 c;
    float r = 0;
    if (!FitCircleByLengths(kept, kFitCircleIterations, 0, c, r)) return false;
    circle.centre = {c.x, c.y, 0};
    circle.radius = r;
    return true;
}

// ---- the document's data ---------------------------------------------------------------------

void AppendProfileSegments(std::vector<SectionSegment>& out, const LMX::LMXEntity& entity) {
    const std::vector<Vec3>& v = entity.mesh.vertices;
    if (entity.type != LMX::eProfile || v.size() < 2) return;
    const LMX::Mat4 model = entity.mesh.GetModelMatrix();
    auto at = [&](size_t i) { return LMX::Mat4TransformPoint(model, v[i]); };
    // The selection acts here as a list of vertex indices into the profile; when it is empty the
    // whole profile is used.
    const std::vector<uint32_t>& listed = entity.mesh.selection;
    if (entity.lineWidth > 0) {
        if (listed.empty()) {
            // Vertices are taken in pairs that stand on their own: four of them give 0-1 and 2-3,
            // with no segment 1-2. A last unpaired vertex is left out.
            for (size_t i = 0; i + 1 < v.size(); i += 2) out.push_back({at(i), at(i + 1)});
        } else if (listed.size() >= 2) {
            // The index list is paired in the same way, and a pair with an index past the vertices
            // is skipped.
            for (size_t i = 0; i + 1 < listed.size(); i += 2)
                if (listed[i] < v.size() && listed[i + 1] < v.size()) out.push_back({at(listed[i]), at(listed[i + 1])});
        }
        return;
    }
    if (listed.empty()) {
        // A profile drawn without line width is a set of points. Each becomes a segment with equal
        // ends, so the snapping code needs no separate case for points.
        for (size_t i = 0; i < v.size(); ++i) out.push_back({at(i), at(i)});
    } else {
        for (uint32_t i : listed)
            if (i < v.size()) out.push_back({at(i), at(i)});
    }
}

void CollectSectionSegments(std::vector<SectionSegment>& out) {
    // Cleared before the document is looked up, so without one the list is empty and snapping to
    // it reports failure instead of using old data.
    out.clear();
    CSwDocument* tracked = GetActiveTrackedDocument();
    if (!tracked || !tracked->root) return;
    VisitPlacedEntities(*tracked->root, false, true, [&](LMX::LMXEntity& e) {
        AppendProfileSegments(out, e);
        return true;
    });
}

bool SnapPointsToSegments(std::vector<Vec3>& points) {
    std::vector<SectionSegment> segments;
    CollectSectionSegments(segments);
    return SnapPointsToSegmentList(points, segments);
}

// Moves each point to the closest vertex found over all visited entities. The tree search runs per
// entity, and `best` carries the smallest distance from one to the next.
bool ProjectPointsToMeshVertices(std::vector<Vec3>& points) {
    std::vector<float> best(points.size(), FLT_MAX);
    std::vector<Vec3> result(points.size(), Vec3{0, 0, 0});
    std::vector<bool> found(points.size(), false);
    CSwDocument* tracked = GetActiveTrackedDocument();
    if (!tracked || !tracked->root) return false;
    LMX::LMXMesh query;
    // The search takes its query as a mesh, so the points are wrapped in one; result i belongs to
    // point i.
    query.vertices = points;
    VisitPlacedEntities(*tracked->root, false, true, [&](LMX::LMXEntity& e) {
        if (e.mesh.vertices.empty()) return true;
        // The vertices are brought out of the entity's own space first, since distances in a
        // scaled or moved space could not be compared between entities.
        std::vector<Vec3> world = e.mesh.vertices;
        const LMX::Mat4 model = e.mesh.GetModelMatrix();
        for (Vec3& p : world) p = LMX::Mat4TransformPoint(model, p);
        const LMX::PointKdTree tree(world);
        std::vector<int32_t> indices;
        std::vector<float> distances;
        LMX::FindNearestPoints(tree, query, indices, distances);
        for (size_t i = 0; i < points.size() && i < indices.size(); ++i)
            if (indices[i] >= 0 && distances[i] < best[i] && IsFinite(world[size_t(indices[i])])) {
                best[i] = distances[i];
                result[i] = world[size_t(indices[i])];
                found[i] = true;
            }
        return true;
    });
    // Written back after the visit, so the searches all start from the original positions. A point
    // without a match stays where it is.
    for (size_t i = 0; i < points.size(); ++i)
        if (found[i]) points[i] = result[i];
    return true;
}

// ---- entity handlers -------------------------------------------------------------------------

bool SnapSketchPoint(host::ISketchPoint* point, int32_t mode, bool is3D, const SketchTransform& transform) {
    // A list of one, because the snapping functions take lists. Projecting needs a 3D sketch; any
    // other mode snaps, so a fit on a single point snaps it too.
    std::vector<Vec3> p = {ReadPoint(point)};
    bool ok = false;
    if (mode == eSketchProject)
        ok = is3D && ProjectPointsToMeshVertices(p);
    else
        ok = is3D ? SnapPointsToSegments(p) : transform.SnapPoints2D(p);
    if (!ok || !Finite(p)) return false;
    WritePoint(point, p[0]);
    return true;
}

// Snapping works in both kinds of sketch, fitting in 2D only and projecting in 3D only; an
// unsupported pairing returns false and leaves the line alone. Both ends are computed before
// either is written.
bool SnapSketchLine(host::ISketchSegment* segment, int32_t mode, bool is3D, const SketchTransform& transform) {
    auto line = Require<host::ISketchLine>(segment);
    com::ComPtr<host::ISketchPoint> start = line->GetStartPoint(), end = line->GetEndPoint();
    std::vector<Vec3> p = {ReadPoint(start.Get()), ReadPoint(end.Get())};
    bool ok = false;
    if (mode == eSketchSnap)
        ok = is3D ? SnapPointsToSegments(p) : transform.SnapPoints2D(p);
    else if (mode == eSketchFit)
        ok = !is3D && transform.FitLine2D(p[0], p[1]);
    else
        ok = is3D && ProjectPointsToMeshVertices(p);
    if (!ok || !Finite(p)) return false;
    WritePoint(start.Get(), p[0]);
    WritePoint(end.Get(), p[1]);
    return true;
}

bool SnapSketchArc(host::ISketchSegment* segment, int32_t mode, bool is3D, const SketchTransform& transform) {
    auto arc = Require<host::ISketchArc>(segment);
    if (mode == eSketchProject) return false;
    com::ComPtr<host::ISketchPoint> centre = arc->GetCenterPoint();
    // A full circle has no ends to snap: it is moved as a whole or fitted, and just its centre and
    // radius are written.
    if (arc->IsCircle() == 1) {
        CircleFitRecord circle{ReadPoint(centre.Get()), float(arc->GetRadius())};
        bool ok = false;
        if (mode == eSketchSnap) {
            if (is3D) {
                std::vector<SectionSegment> segments;
                CollectSectionSegments(segments);
                ok = SnapCircleToSegments(circle, segments);
            } else {
                ok = transform.SnapCircle2D(circle);
            }
        } else {
            ok = !is3D && transform.FitCircle2D(circle);
        }
        // The radius test is negated so that NaN fails along with zero and negative values.
        if (!ok || !IsFinite(circle.centre) || !(circle.radius > 0) || !std::isfinite(circle.radius)) return false;
        WritePoint(centre.Get(), circle.centre);
        arc->SetRadius(double(circle.radius));
        return true;
    }
    com::ComPtr<host::ISketchPoint> start = arc->GetStartPoint(), end = arc->GetEndPoint();
    ArcFitRecord record{ReadPoint(centre.Get()), ReadPoint(start.Get()), ReadPoint(end.Get()), float(arc->GetRadius())};
    bool ok = false;
    // In a 2D sketch an open arc is handled the same way for snap and fit. In a 3D sketch it is
    // handled for snap alone, with its middle found in space.
    if (!is3D) {
        ok = transform.SnapArc2D(record);
    } else if (mode == eSketchSnap) {
        std::vector<SectionSegment> segments;
        CollectSectionSegments(segments);
        ok = SnapArcToSegments(record, segments, false);
    }
    if (!ok || !(record.radius > 0)) return false;
    WritePoint(centre.Get(), record.centre);
    arc->SetRadius(double(record.radius));
    WritePoint(start.Get(), record.start);
    WritePoint(end.Get(), record.end);
    return true;
}

// Moves the spline by its points, one by one, and writes them back in the order in which the host
// listed them.
bool SnapSketchSpline(host::ISketchSegment* segment, int32_t mode, bool is3D, const SketchTransform& transform) {
    auto spline = Require<host::ISketchSpline>(segment);
    if (spline->GetPointCount() <= 0) return false;
    const com::Variant array = spline->GetPoints();
    std::vector<com::IDispatch*> raw;
    if (!com::ReadDispatchArray(array, raw)) return false;
    std::vector<com::ComPtr<com::IDispatch>> objects(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) objects[i].Attach(raw[i]);  // the references the reader added
    if (objects.empty()) return false;
    std::vector<com::ComPtr<host::ISketchPoint>> handles;
    std::vector<Vec3> p;
    for (auto& o : objects) {
        handles.push_back(com::ComPtr<host::ISketchPoint>::QueryFrom(o.Get()));
        // A listed object that is not a sketch point gives a null handle, and ReadPoint throws
        // here, before any point has been written.
        p.push_back(ReadPoint(handles.back().Get()));
    }
    bool ok = false;
    if (mode == eSketchProject)
        ok = is3D && ProjectPointsToMeshVertices(p);
    else
        ok = is3D ? SnapPointsToSegments(p) : transform.SnapPoints2D(p);
    // A spline that nothing moved is not handled, and nothing is written to it.
    if (!ok || !Finite(p)) return false;
    for (size_t i = 0; i < handles.size(); ++i) WritePoint(handles[i].Get(), p[i]);
    return true;
}

// ---- the command -----------------------------------------------------------------------------

void RunSketchTool(int32_t mode) {
    com::ComPtr<host::ISelectionMgr> selection;
    com::ComPtr<host::ISketchManager> sketches;
    try {
        GetActiveSelectionManager(selection);
        GetActiveSketchManager(sketches);
    } catch (const com::ComError&) {
        return;  // no document: nothing to move
    }
    if (!selection || !sketches) return;
    const int count = selection->GetSelectedObjectCount(-1);
    // An empty selection ends the command silently, while a missing sketch below is reported to
    // the user.
    if (count == 0) return;
    com::ComPtr<host::ISketch> sketch = sketches->ActiveSketch();
    if (!sketch) {
        Notify(kToolTitle, "No active sketch found.", kSeverityError);
        return;
    }
    SketchTransform transform;
    // Goes from model to sketch coordinates, the direction needed to bring the section data to the
    // sketch's points. The handlers use it for 2D sketches.
    transform.m = HostTransformToMatrix(sketch->ModelToSketchTransform().Get());
    const bool is3D = sketch->Is3D();

    bool handled = false;
    {
        // The inner block ends the bulk edit before the notification and the redraw, so both
        // happen with the sketch manager's display switched on again.
        BulkEditScope bulk(sketches.Get());
        // The host counts selected objects from 1.
        for (int i = 1; i <= count; ++i) {
            const int type = selection->GetSelectedObjectType(i, -1);
            com::ComPtr<com::IDispatch> object = selection->GetSelectedObject(i, -1);
            if (type == host::kSelSketchPoints) {
                if (auto point = com::ComPtr<host::ISketchPoint>::QueryFrom(object.Get()))
                    handled = SnapSketchPoint(point.Get(), mode, is3D, transform) || handled;
            } else if (type == host::kSelSketchSegments) {
                auto segment = com::ComPtr<host::ISketchSegment>::QueryFrom(object.Get());
                if (!segment) continue;
                switch (segment->GetType()) {
                // The handler stands to the left of `||`; the other way round, one success would
                // stop the remaining entities from being moved.
                case host::kSegmentLine: handled = SnapSketchLine(segment.Get(), mode, is3D, transform) || handled; break;
                case host::kSegmentArc: handled = SnapSketchArc(segment.Get(), mode, is3D, transform) || handled; break;
                case host::kSegmentSpline:
                    handled = SnapSketchSpline(segment.Get(), mode, is3D, transform) || handled;
                    break;
                // Other kinds of segment are left as they are and do not count as handled.
                default: break;
                }
            }
        }
    }
    // The warning appears when not one entity was moved; a partly handled selection passes without
    // a message.
    if (!handled) Notify(kToolTitle, "No suitable entity found for moving.", kSeverityWarning);
    RedrawActiveDocument();
}

}  // namespace KLV
