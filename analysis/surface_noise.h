// The noise of a scan: the spread of its points about the surface they sample, told apart from the
// surface's own shape (its curvature, its edges) however coarsely the scan samples it.
#pragma once

#include <vector>

#include "framework/math.h"

namespace LMX {

// At up to 200 points spread evenly over the set, the spread of the points within a ball about
// their least-squares quadric, and the median of those over the samples (of those that agree where
// most of the rest scatter far from them: they read across levels they could not part). Where the
// normals follow the surfaces (one per point; where the spread so read reaches half the spacing,
// most within 30 degrees of each sample's in a ball a few noises wide), only neighbours that face
// the same way count, in the sample's normal's frame; else (normals estimated over fewer neighbours
// than the noise spans point anywhere) every neighbour counts, in the frame of the ball's own
// plane. Of those only the ones on the sample's own surface count: the fit is trimmed to the half
// of the points that lie closest to it, then to those within its reach of the noise that half tells
// (points across an edge, whose normals a scanner's software blends there, fall away), or about the
// plane of its own level where others facing the same way lie a jump off (a pocket's floor and its
// top), whichever is less; levels only where the surface's spread is narrower than the spacing (on
// a dense noisy scan no jump between heights parts them), and never one whose spread is a
// thousandth of the closest half's (a plane across the surface through one of a scanner's rows,
// which noise along the line of sight leaves in one plane). Samples with fewer than eighteen points
// on their surface tell nothing and are left out; 0 when none is left (or spacing is not a positive
// number). The ball starts at four spacings and widens to four spreads (at most to largestRadius),
// so that sampling does not change the answer and noise does.
struct SurfaceNoise {
    float noise = 0.0f;
    bool normalsFollowSurfaces = false;  // the normals tell which surface a point lies on
};
SurfaceNoise ReadSurfaceNoise(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float spacing,
                              float largestRadius);
// The noise alone.
float MeasureSurfaceNoise(const std::vector<Vec3>& points, const std::vector<Vec3>& normals, float spacing,
                          float largestRadius);

// Whether the balls MeasureSurfaceNoise starts from are as wide as the points themselves (eight
// spacings across, at least the points' diagonal): points so few and far apart (about one a face)
// that a ball holds points of every face, so that its reading tells how they spread over the part,
// not their noise.
bool NoiseBallsSpanThePoints(float spacing, float diagonal);

// The noise of points that sample faces a few points to a face (a probe's touches): each point's
// distance from the tangent plane of its nearest neighbour facing the same way (normals within 5
// degrees, among its 16 nearest). Pairs on one face are the distances before the widest jump (a
// factor of four at least) past the sixth and past half of them; their median is that of the
// difference of two normal spreads. 0 where no such jump parts pairs on one face from pairs across faces (a dense scan's
// neighbours all share a face; a set of one point a face has no pair on one), without one normal
// per point, or with fewer than six pairs.
float MeasurePairNoise(const std::vector<Vec3>& points, const std::vector<Vec3>& normals);

// The noise of points that sample faces a few points to a face, about the plane of each face's
// points: points whose normals lie within 5 degrees of each other, parted into levels where their
// heights along that normal jump by more than four times the spread of the points either side (a
// pocket's floor and its top, coplanar faces kept as one), each level of four points or more
// fitted with its plane; the squares left pooled over the levels' degrees of freedom (a level of
// k points has k - 3). 0 with fewer than eighteen degrees of freedom in all (as a ball's fit
// needs: fewer tell the spread only to a third of itself), or without one normal per point. Its work grows with the square of the count: for sets of a few hundred points.
float MeasureFaceNoise(const std::vector<Vec3>& points, const std::vector<Vec3>& normals);

}  // namespace LMX
