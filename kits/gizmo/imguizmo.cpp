/*
 * Draws translate and rotate handles over a 3D view and turns mouse drags on them into changes of
 * an object's matrix. Manipulate drives it all: it derives a Frame from the camera and object,
 * then either looks for a handle under the mouse and starts a drag, or advances the running drag,
 * and finally draws. Dragging works by cutting the mouse ray with a plane fixed at the press and
 * comparing the hit with the first one. The drag, the rect and the draw list live in the single
 * gContext between calls, so one drag runs at a time. BeginFrame has to come first in a frame to
 * supply the overlay's draw list.
 */
#include "kits/gizmo/imguizmo.h"

#include <cmath>

#include <imgui.h>

namespace ImGuizmo {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Handle sizes in pixels: arrow length as a share of the rect height, grab distance, ring scale.
constexpr float kGizmoHeightShare = 0.12f;
constexpr float kGrabDistance = 8.0f;
constexpr float kScreenRingScale = 1.25f;
// The axis rings are drawn and hit-tested with the same points, so what can be grabbed is what is
// seen.
constexpr int kRingSegments = 64;

// The gizmo computes in double precision: mouse rays come from the inverse of the whole
// projection, which loses too much in single precision for a drag to land where the mouse is.
struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Len(V3 a) { return std::sqrt(Dot(a, a)); }
// A zero vector stays zero instead of becoming NaN; callers test Len(...) == 0 to detect a missing
// direction.
V3 Unit(V3 a) {
    const double l = Len(a);
    return l > 0 ? a * (1.0 / l) : V3{};
}

// Column-major: row r of column c is m[r + 4 * c]. A default M4 is the identity, which Rotation
// and the delta in Manipulate build on by setting only the elements they change.
struct M4 {
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
M4 Load(const float* p) {
    M4 r;
    for (int i = 0; i < 16; ++i) r.m[i] = p[i];
    return r;
}
// The product applies b first, then a, so Mul(projection, view) takes world points to clip space.
M4 Mul(const M4& a, const M4& b) {
    M4 r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[row + 4 * k] * b.m[k + 4 * c];
            r.m[row + 4 * c] = s;
        }
    return r;
}
// General inverse by cofactors; false for a singular (or non-finite) matrix.
bool Inverse(const M4& a, M4& out) {
    const double* m = a.m;
    double inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands the determinant with the cofactors already computed. The negated comparison below
    // also rejects NaN, and out is written only after that test, so a failed call leaves it
    // untouched.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
    for (int i = 0; i < 16; ++i) out.m[i] = inv[i] / det;
    return true;
}
// (x, y, z, w) = m * (p, w).
void Transform(const M4& a, V3 p, double w, double out[4]) {
    for (int r = 0; r < 4; ++r) out[r] = a.m[r] * p.x + a.m[r + 4] * p.y + a.m[r + 8] * p.z + a.m[r + 12] * w;
}
V3 Column(const M4& a, int c) { return {a.m[4 * c], a.m[4 * c + 1], a.m[4 * c + 2]}; }
// Rotation by angle (radians) about a unit axis.
M4 Rotation(V3 n, double angle) {
    // Rodrigues' formula; n must have length 1 or the result also scales. For n = (0, 0, 1) and 90
    // degrees the first column becomes (0, 1, 0): x turns to y, counterclockwise seen from the tip
    // of the axis.
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    M4 r;
    r.m[0] = t * n.x * n.x + c, r.m[1] = t * n.x * n.y + s * n.z, r.m[2] = t * n.x * n.z - s * n.y;
    r.m[4] = t * n.x * n.y - s * n.z, r.m[5] = t * n.y * n.y + c, r.m[6] = t * n.y * n.z + s * n.x;
    r.m[8] = t * n.x * n.z + s * n.y, r.m[9] = t * n.y * n.z - s * n.x, r.m[10] = t * n.z * n.z + c;
    return r;
}

float SegmentDistance(ImVec2 p, ImVec2 a, ImVec2 b) {
    const float ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
    // Projects p onto the line and clamps to the segment; a segment of no length counts as its
    // point a. For a = (0, 0), b = (10, 0), p = (13, 4), t = 1.3 is clamped to 1 and the distance
    // is 5.
    float t = len2 > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / len2 : 0.0f;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const float dx = a.x + t * ex - p.x, dy = a.y + t * ey - p.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Handles: the operation bit of each.
constexpr OPERATION kAxisTranslate[3] = {TRANSLATE_X, TRANSLATE_Y, TRANSLATE_Z};
constexpr OPERATION kAxisRotate[3] = {ROTATE_X, ROTATE_Y, ROTATE_Z};
constexpr ImU32 kAxisColour[3] = {IM_COL32(220, 40, 40, 255), IM_COL32(40, 180, 40, 255), IM_COL32(40, 80, 230, 255)};
constexpr ImU32 kScreenColour = IM_COL32(200, 200, 200, 255);
constexpr ImU32 kActiveColour = IM_COL32(255, 200, 0, 255);

// State kept between calls. The drag fields are filled by StartDrag and mean something only while
// active is nonzero.
struct Context {
    bool orthographic = false;
    float x = 0, y = 0, width = 0, height = 0;
    ImDrawList* drawList = nullptr;
    int frame = -1;  // ImGui frame of the last BeginFrame
    bool over = false;
    // The drag in progress: its handle, the plane the mouse ray is cut with, where it started.
    int active = 0;
    // The axis is the unit direction to slide along or to turn about. It stays as it was at the
    // press, even when the object's own axes turn during the drag.
    V3 planeOrigin, planeNormal, axis;
    V3 startHit, startTranslation, startDirection;
    // Angle from startDirection that has already been applied to the matrix; DragStep applies only
    // the difference from it.
    double lastAngle = 0;
};
Context gContext;

// What Manipulate needs of this frame's camera and object.
struct Frame {
    M4 viewProjection, inverseViewProjection;
    V3 origin;
    V3 axes[3];
    V3 viewDirection;  // from the eye towards the object (world)
    double length = 1;  // world length of an arrow
    float ringPixels = 1;
};

// Projects a world point to ImGui pixels. Points outside the rect still succeed; false means w is
// not positive, as behind a perspective eye, or the pixel is not finite.
bool ToScreen(const Frame& f, V3 p, ImVec2& out) {
    double c[4];
    Transform(f.viewProjection, p, 1, c);
    if (!(c[3] > 0)) return false;
    const double nx = c[0] / c[3], ny = c[1] / c[3];
    // Normalized y points up and ImGui's y points down, hence the sign change. In an 800 x 600
    // rect at (0, 0), normalized (0.5, 0.5) lands on pixel (600, 150).
    out = {float(gContext.x + (nx * 0.5 + 0.5) * gContext.width), float(gContext.y + (0.5 - ny * 0.5) * gContext.height)};
    return std::isfinite(out.x) && std::isfinite(out.y);
}

// The mouse ray in world space; false when it cannot be formed.
bool MouseRay(const Frame& f, V3& origin, V3& direction) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    // Undoes the mapping of ToScreen: in the same 800-pixel rect, x = 600 gives 600 / 800 * 2 - 1
    // = 0.5.
    const double nx = (double(m.x) - gContext.x) / gContext.width * 2 - 1;
    const double ny = 1 - (double(m.y) - gContext.y) / gContext.height * 2;
    double n[4], r[4];
    // Unprojects the pixel at depths -1 and 1, the ends of OpenGL's clip range. Taking the ray
    // from two points rather than from the eye serves both projections: in an orthographic view
    // the mouse shifts the origin and the direction stays constant.
    Transform(f.inverseViewProjection, {nx, ny, -1}, 1, n);
    Transform(f.inverseViewProjection, {nx, ny, 1}, 1, r);
    if (n[3] == 0 || r[3] == 0) return false;
    origin = {n[0] / n[3], n[1] / n[3], n[2] / n[3]};
    direction = Unit(V3{r[0] / r[3], r[1] / r[3], r[2] / r[3]} - origin);
    return Len(direction) > 0 && std::isfinite(origin.x + origin.y + origin.z);
}

bool RayPlane(const Frame& f, V3 planeOrigin, V3 normal, V3& hit) {
    V3 o, d;
    if (!MouseRay(f, o, d)) return false;
    const double denom = Dot(normal, d);
    // Both vectors have unit length, so denom is the cosine between them; near zero the ray runs
    // along the plane and has no usable intersection.
    if (std::fabs(denom) < 1e-9) return false;
    const double t = Dot(normal, planeOrigin - o) / denom;
    hit = o + d * t;
    return std::isfinite(hit.x + hit.y + hit.z);
}

// Samples a circle of radius f.length in the plane of the two other axes. A single point that
// cannot be projected hides the whole ring, since the closed outline would otherwise use an unset
// point.
void RingPoints(const Frame& f, int axis, ImVec2* points, bool& visible) {
    const V3 u = f.axes[(axis + 1) % 3], v = f.axes[(axis + 2) % 3];
    visible = true;
    for (int i = 0; i < kRingSegments; ++i) {
        const double t = 2 * kPi * i / kRingSegments;
        if (!ToScreen(f, f.origin + (u * std::cos(t) + v * std::sin(t)) * f.length, points[i])) visible = false;
    }
}

// Built directly in pixels around the projected centre, so this ring stays a circle whatever the
// perspective.
void ScreenRingPoints(const Frame& f, ImVec2 centre, ImVec2* points) {
    for (int i = 0; i < kRingSegments; ++i) {
        const double t = 2 * kPi * i / kRingSegments;
        points[i] = {float(centre.x + std::cos(t) * f.ringPixels), float(centre.y + std::sin(t) * f.ringPixels)};
    }
}

float ClosedPolylineDistance(ImVec2 p, const ImVec2* points, int n) {
    float best = INFINITY;
    // The modulo joins the last point back to the first, closing the outline.
    for (int i = 0; i < n; ++i) best = std::fmin(best, SegmentDistance(p, points[i], points[(i + 1) % n]));
    return best;
}

// The handle under the mouse (its operation bit), or 0.
int HoveredHandle(const Frame& f, OPERATION operation) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    ImVec2 centre;
    if (!ToScreen(f, f.origin, centre)) return 0;
    int best = 0;
    // Starting from the grab distance makes anything farther than 8 pixels lose. Because the tests
    // use <=, a handle tested later wins a tie, and the screen ring is tested last.
    float bestDistance = kGrabDistance;
    for (int i = 0; i < 3; ++i) {
        if (operation & kAxisTranslate[i]) {
            ImVec2 a, b;
            // The inner 15% of an arrow cannot be hit, which keeps the centre, where the three
            // arrows meet, from favouring one of them. An arrow 120 pixels long on screen starts
            // to count about 18 pixels out.
            if (ToScreen(f, f.origin + f.axes[i] * (0.15 * f.length), a) &&
                ToScreen(f, f.origin + f.axes[i] * f.length, b)) {
                const float d = SegmentDistance(m, a, b);
                if (d <= bestDistance) best = kAxisTranslate[i], bestDistance = d;
            }
        }
        if (operation & kAxisRotate[i]) {
            ImVec2 ring[kRingSegments];
            bool visible = false;
            RingPoints(f, i, ring, visible);
            if (visible) {
                const float d = ClosedPolylineDistance(m, ring, kRingSegments);
                if (d <= bestDistance) best = kAxisRotate[i], bestDistance = d;
            }
        }
    }
    if (operation & ROTATE_SCREEN) {
        ImVec2 ring[kRingSegments];
        ScreenRingPoints(f, centre, ring);
        const float d = ClosedPolylineDistance(m, ring, kRingSegments);
        if (d <= bestDistance) best = ROTATE_SCREEN;
    }
    return best;
}

// Records where the drag begins and the plane that later mouse rays are cut with. The handle
// becomes active only at the end, so a failed start leaves no drag running.
bool StartDrag(const Frame& f, int handle) {
    Context& c = gContext;
    c.planeOrigin = f.origin;
    c.startTranslation = f.origin;
    for (int i = 0; i < 3; ++i) {
        if (handle == kAxisTranslate[i]) {
            c.axis = f.axes[i];
            // The plane through the axis that faces the camera most.
            c.planeNormal = Unit(f.viewDirection - c.axis * Dot(f.viewDirection, c.axis));
        }
        // A ring turns in the plane perpendicular to its axis, so the axis is also the plane's
        // normal.
        if (handle == kAxisRotate[i]) c.axis = c.planeNormal = f.axes[i];
    }
    // The axis points from the object back to the viewer, so positive angles run counterclockwise
    // on screen.
    if (handle == ROTATE_SCREEN) c.axis = c.planeNormal = f.viewDirection * -1.0;
    // The normal is zero when an arrow points exactly along the view: no plane through it faces
    // the camera, and the drag is refused.
    if (Len(c.planeNormal) == 0 || !RayPlane(f, c.planeOrigin, c.planeNormal, c.startHit)) return false;
    c.startDirection = c.startHit - f.origin;
    c.lastAngle = 0;
    c.active = handle;
    return true;
}

// This frame's change of the drag: the new matrix and the delta. False when nothing moved.
bool DragStep(const Frame& f, M4& model, M4& delta) {
    Context& c = gContext;
    V3 hit;
    // A ray that misses the plane skips this frame's change but keeps the drag, which resumes from
    // the same start values.
    if (!RayPlane(f, c.planeOrigin, c.planeNormal, hit)) return false;
    if (c.active & TRANSLATE) {
        // Compared as the matrix will hold it (in single precision), so that a mouse at rest
        // moves nothing.
        const V3 target = c.startTranslation + c.axis * Dot(hit - c.startHit, c.axis);
        const float t[3] = {float(target.x), float(target.y), float(target.z)};
        const float o[3] = {float(f.origin.x), float(f.origin.y), float(f.origin.z)};
        if (t[0] == o[0] && t[1] == o[1] && t[2] == o[2]) return false;
        // The position is computed from the start of the drag, so rounding does not build up. With
        // a start at 1 and the hit moved from 2 to 5 along x, the target is 4; if the object now
        // sits at 3.5, delta holds 0.5. That delta is the difference of the rounded floats,
        // matching what the caller's matrix really does.
        for (int i = 0; i < 3; ++i) {
            model.m[12 + i] = t[i];
            delta.m[12 + i] = double(t[i]) - double(o[i]);
        }
        return true;
    }
    const V3 now = hit - f.origin;
    // A hit exactly on the centre has no direction, hence no angle.
    if (Len(now) == 0 || Len(c.startDirection) == 0) return false;
    // Signed angle about the axis from the first direction to the current one: the cross product
    // gives the sine part and the dot product the cosine part, both scaled by the same lengths,
    // which atan2 cancels.
    const double angle = std::atan2(Dot(Cross(c.startDirection, now), c.axis), Dot(c.startDirection, now));
    double step = angle - c.lastAngle;
    // atan2 jumps by a full turn when the mouse crosses the side opposite the start. Going from
    // 3.0 to -3.1 gives a step of -6.1, which becomes about 0.18, the small turn really made.
    if (step > kPi) step -= 2 * kPi;
    if (step < -kPi) step += 2 * kPi;
    if (step == 0 || !std::isfinite(step)) return false;
    c.lastAngle = angle;
    // Unlike a translation, a rotation is applied as an increment to the matrix passed in this
    // frame, so the caller must feed back the matrix it received.
    delta = Rotation(c.axis, step);
    // The rotation turns the object about its own origin: the translation stays.
    M4 turned = Mul(delta, model);
    turned.m[12] = model.m[12], turned.m[13] = model.m[13], turned.m[14] = model.m[14];
    model = turned;
    return true;
}

// Paints rings first, then arrows, then the centre dot, so later shapes cover earlier ones.
// Without a draw list from this frame it falls back to ImGui's foreground list.
void Draw(const Frame& f, OPERATION operation, int hovered) {
    ImDrawList* dl = gContext.drawList ? gContext.drawList : ImGui::GetForegroundDrawList();
    ImVec2 centre;
    if (!ToScreen(f, f.origin, centre)) return;
    // During a drag its own handle stays highlighted, wherever the mouse has gone.
    const int highlight = gContext.active ? gContext.active : hovered;
    for (int i = 0; i < 3; ++i) {
        if (operation & kAxisRotate[i]) {
            ImVec2 ring[kRingSegments];
            bool visible = false;
            RingPoints(f, i, ring, visible);
            if (visible)
                dl->AddPolyline(ring, kRingSegments, highlight == kAxisRotate[i] ? kActiveColour : kAxisColour[i],
                                ImDrawFlags_Closed, 2.5f);
        }
    }
    if (operation & ROTATE_SCREEN)
        dl->AddCircle(centre, f.ringPixels, highlight == ROTATE_SCREEN ? kActiveColour : kScreenColour, kRingSegments,
                      2.0f);
    for (int i = 0; i < 3; ++i) {
        if (!(operation & kAxisTranslate[i])) continue;
        ImVec2 tip;
        if (!ToScreen(f, f.origin + f.axes[i] * f.length, tip)) continue;
        const ImU32 colour = highlight == kAxisTranslate[i] ? kActiveColour : kAxisColour[i];
        dl->AddLine(centre, tip, colour, 3.0f);
        const float dx = tip.x - centre.x, dy = tip.y - centre.y, l = std::sqrt(dx * dx + dy * dy);
        // An arrow seen end-on has no reliable screen direction, so it gets no head.
        if (l < 1) continue;
        const float ux = dx / l, uy = dy / l, s = 7.0f;
        // The head's base is centred on the projected tip and its point lies 14 pixels beyond. For
        // an arrow to the right, the corners are 14 pixels right of the tip and 7 pixels above and
        // below it.
        dl->AddTriangleFilled({tip.x + ux * 2 * s, tip.y + uy * 2 * s}, {tip.x - uy * s, tip.y + ux * s},
                              {tip.x + uy * s, tip.y - ux * s}, colour);
    }
    dl->AddCircleFilled(centre, 3.0f, IM_COL32(255, 255, 255, 255));
}

}  // namespace

// The setting persists across frames. It changes how Manipulate finds the view direction; the rays
// themselves come from the projection matrix.
void SetOrthographic(bool orthographic) { gContext.orthographic = orthographic; }

void BeginFrame() {
    if (!ImGui::GetCurrentContext()) return;
    const ImGuiIO& io = ImGui::GetIO();
    // A window over the whole display that draws no background and takes no input, so that the
    // mouse still reaches the view and the panels above it.
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                   ImGuiWindowFlags_NoNav;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##GizmoKitOverlay", nullptr, flags);
    // The list is kept after End so that Manipulate can add shapes to it later in the same frame.
    // The frame number stored below tells Manipulate whether this pointer is still current.
    gContext.drawList = ImGui::GetWindowDrawList();
    ImGui::End();
    ImGui::PopStyleVar();
    gContext.frame = ImGui::GetFrameCount();
    // Falls back to the whole display only while no usable rect is set. A rect of positive size
    // stays in force until the next SetRect.
    if (gContext.width <= 0 || gContext.height <= 0) SetRect(0, 0, io.DisplaySize.x, io.DisplaySize.y);
}

void SetRect(float x, float y, float width, float height) {
    gContext.x = x;
    gContext.y = y;
    gContext.width = width;
    gContext.height = height;
}

bool Manipulate(const float* view, const float* projection, OPERATION operation, MODE mode, float* matrix,
                float* deltaMatrix, const float*, const float*, const float*) {
    M4 delta;
    // The identity is written before any early return, so callers can apply deltaMatrix whatever
    // the outcome.
    if (deltaMatrix)
        for (int i = 0; i < 16; ++i) deltaMatrix[i] = float(delta.m[i]);
    Context& c = gContext;
    c.over = false;
    if (!ImGui::GetCurrentContext() || !view || !projection || !matrix || !(c.width > 0 && c.height > 0)) return false;
    if (c.frame != ImGui::GetFrameCount()) c.drawList = nullptr;  // BeginFrame was not called this frame

    Frame f;
    const M4 v = Load(view), p = Load(projection);
    f.viewProjection = Mul(p, v);
    M4 model = Load(matrix), inverseView;
    // Without these inverses there is no mouse ray and no eye position, so a running drag is
    // dropped as well.
    if (!Inverse(f.viewProjection, f.inverseViewProjection) || !Inverse(v, inverseView)) {
        c.active = 0;
        return false;
    }
    f.origin = Column(model, 3);
    for (int i = 0; i < 3; ++i) {
        V3 world{};
        (&world.x)[i] = 1;
        // Normalizing removes the object's scale from the handles; a column of zero length falls
        // back to the world axis.
        f.axes[i] = mode == LOCAL ? Unit(Column(model, i)) : world;
        if (Len(f.axes[i]) == 0) f.axes[i] = world;
    }
    const V3 eye = Column(inverseView, 3);
    // In a perspective view the direction runs from the eye to the object; in an orthographic one
    // it is the same everywhere, the camera's negative z axis. The line below uses that axis too
    // when the object sits exactly at the eye.
    f.viewDirection = c.orthographic ? Unit(Column(inverseView, 2) * -1.0) : Unit(f.origin - eye);
    if (Len(f.viewDirection) == 0) f.viewDirection = Unit(Column(inverseView, 2) * -1.0);

    // The arrow length: a share of the rect's height at the object's distance.
    ImVec2 o, r;
    // One world unit along the camera's right is parallel to the screen, so its projected length
    // gives the pixels per unit at the object's depth.
    const V3 right = Unit(Column(inverseView, 0));
    if (!ToScreen(f, f.origin, o) || !ToScreen(f, f.origin + right, r)) {
        c.active = 0;
        return false;
    }
    const float pixelsPerUnit = std::sqrt((r.x - o.x) * (r.x - o.x) + (r.y - o.y) * (r.y - o.y));
    if (!(pixelsPerUnit > 0) || !std::isfinite(pixelsPerUnit)) return false;
    const float pixels = kGizmoHeightShare * c.height;
    // Keeps the handles the same size on screen at any distance. In a rect 1000 pixels high an
    // arrow is 120 pixels; where one unit covers 60 pixels, it is 2 units long.
    f.length = double(pixels) / pixelsPerUnit;
    f.ringPixels = kScreenRingScale * pixels;

    bool changed = false;
    int hovered = 0;
    // If the caller no longer offers the dragged handle, the drag ends here, and the same call
    // goes on to test for hovering.
    if (c.active && !(c.active & operation)) c.active = 0;
    if (c.active) {
        // The button is checked before stepping, so the frame of the release moves nothing more.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            c.active = 0;
        } else if (DragStep(f, model, delta)) {
            for (int i = 0; i < 16; ++i) matrix[i] = float(model.m[i]);
            if (deltaMatrix)
                for (int i = 0; i < 16; ++i) deltaMatrix[i] = float(delta.m[i]);
            changed = true;
        }
    } else {
        hovered = HoveredHandle(f, operation);
        c.over = hovered != 0;
        // A drag starts only in the frame of the press, so sliding onto a handle with the button
        // held does nothing. A press that ImGui's own widgets are using is left to them.
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsAnyItemHovered() &&
            !ImGui::IsAnyItemActive())
            StartDrag(f, hovered);
    }
    // IsOver therefore stays true through a drag, even when the mouse strays from the handle, and
    // in the frame that starts one.
    if (c.active) c.over = true;
    // Drawn after the step so that the handles sit on the moved object.
    if (changed) {
        // Only the origin and, in LOCAL mode, the axes are refreshed; the arrow length is
        // recomputed in the next call.
        f.origin = Column(model, 3);
        if (mode == LOCAL)
            for (int i = 0; i < 3; ++i)
                if (Len(Column(model, i)) > 0) f.axes[i] = Unit(Column(model, i));
    }
    Draw(f, operation, hovered);
    return changed;
}

bool IsUsing() { return gContext.active != 0; }
bool IsOver() { return gContext.over; }

}  // namespace ImGuizmo
