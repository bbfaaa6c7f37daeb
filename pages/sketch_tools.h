// The Snap, Fit and Project commands: move the selected entities of the active host sketch onto
// the scan data of the active document. Snap and Fit work against the document's section profiles
// (entities of kind eProfile: the slices the Slice page stores, drawn as line pieces or as points);
// Project against the vertices of every entity of the document. Everything runs inside the
// command, on the host's thread; no OpenGL is needed and nothing is kept between commands.
//
// Coordinates: a 3D sketch's points are model coordinates; a 2D sketch's are its plane's, and the
// section data is mapped into them with the sketch's model-to-sketch transform (z dropped).
// Nothing that is not finite is ever written back: an operation whose result is not finite fails,
// and the entity is then left as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/math.h"
#include "platform/host/host.h"

namespace LMX {
class LMXEntity;
}

namespace KLV {

enum SketchToolMode : int32_t { eSketchSnap = 0, eSketchFit = 1, eSketchProject = 2 };

// A piece of a section in model space; a profile drawn as points gives pieces whose ends coincide.
struct SectionSegment {
    LMX::Vec3 a, b;
};

struct CircleFitRecord {
    LMX::Vec3 centre;
    float radius = 0;
};

struct ArcFitRecord {
    LMX::Vec3 centre, start, end;
    float radius = 0;
};

// The host sketch's model-to-sketch transform (column-major): a point maps to
// ((m0 x + m4 y + m8 z + m12) / w, (m1 x + m5 y + m9 z + m13) / w, 0).
struct SketchTransform {
    LMX::Mat4 m = LMX::Mat4Identity();

    LMX::Vec3 Map(LMX::Vec3 p) const;
    // The document's section segments mapped into the sketch plane.
    std::vector<SectionSegment> MappedSegments() const;

    // The 2D operations: the document's section mapped into the sketch; false without section data
    // or when the operation has no result (then nothing changes).
    bool SnapPoints2D(std::vector<LMX::Vec3>& points) const;
    bool SnapCircle2D(CircleFitRecord& circle) const;
    bool SnapArc2D(ArcFitRecord& arc) const;
    // Fits a line through the section pieces within 4% of the line's length and moves both ends
    // onto it; false for a zero-length line or fewer than three collected points.
    bool FitLine2D(LMX::Vec3& start, LMX::Vec3& end) const;
    // Fits a circle to the section points within 10% of the radius from the circle; false with
    // fewer than three such points.
    bool FitCircle2D(CircleFitRecord& circle) const;
};

// The command body (mode 0 snap, 1 fit, 2 project).
void RunSketchTool(int32_t mode);

// Entity handlers: whether the entity was handled (its operation succeeded and its new coordinates
// were written back).
bool SnapSketchPoint(host::ISketchPoint* point, int32_t mode, bool is3D, const SketchTransform& transform);
bool SnapSketchLine(host::ISketchSegment* segment, int32_t mode, bool is3D, const SketchTransform& transform);
bool SnapSketchArc(host::ISketchSegment* segment, int32_t mode, bool is3D, const SketchTransform& transform);
bool SnapSketchSpline(host::ISketchSegment* segment, int32_t mode, bool is3D, const SketchTransform& transform);

// Geometry on explicit segment lists (the pieces in the coordinates of the points).
// Moves each point onto the segment whose nearer end is closest to it (the first of equally close
// segments wins). False without segments.
bool SnapPointsToSegmentList(std::vector<LMX::Vec3>& points, const std::vector<SectionSegment>& segments);
// Moves the centre so that the circle passes through the nearest section point (radius kept).
// False without segments or when the nearest point is the centre itself (within rounding:
// 1e-5 of the larger of the radius and the centre's distance from the origin).
bool SnapCircleToSegments(CircleFitRecord& circle, const std::vector<SectionSegment>& segments);
// Snaps start, end and the arc's middle, then puts the arc through the three: in the sketch
// plane (z = 0) when planar, else in the plane of the three points. The middle of a half circle
// is found on the chord's perpendicular (planar arcs only; a 3D half circle fails).
bool SnapArcToSegments(ArcFitRecord& arc, const std::vector<SectionSegment>& segments, bool planar);
// The circle through three points of the x-y plane; false when they are collinear.
bool CircleThroughThreePoints2D(LMX::Vec2 p1, LMX::Vec2 p2, LMX::Vec2 p3, LMX::Vec2& centre, float& radius);
// The circle through three points in space; false when they are collinear.
bool CircleThroughThreePoints3D(LMX::Vec3 p1, LMX::Vec3 p2, LMX::Vec3 p3, LMX::Vec3& centre, float& radius);
// The circle fit by lengths: from the mean, each step moves the centre to the mean of the points
// plus the mean direction towards the centre times the mean distance; stops when the centre moves
// no more than tolerance, or after maxIterations. False without points.
bool FitCircleByLengths(const std::vector<LMX::Vec2>& points, int maxIterations, float tolerance, LMX::Vec2& centre,
                        float& radius);

// The document's section data and mesh vertices.
// Model-space: the active document's section segments, and the 3D operations over them.
void CollectSectionSegments(std::vector<SectionSegment>& out);
bool SnapPointsToSegments(std::vector<LMX::Vec3>& points);
// Every segment of a profile entity (its model matrix applied), appended; others add nothing.
void AppendProfileSegments(std::vector<SectionSegment>& out, const LMX::LMXEntity& entity);
// Moves every point to the nearest vertex of any entity of the active document (hidden nodes
// left out); false without a document tree.
bool ProjectPointsToMeshVertices(std::vector<LMX::Vec3>& points);

}  // namespace KLV
