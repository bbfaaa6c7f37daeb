/*
 * Keeps one orbit view as three parts (target moved to the origin, rotation, push back by the
 * distance) and derives the view matrix and its inverse from them in UpdateView, which has to
 * follow a change to a part. LookAtBox and LookAtPoint set objectSize and then aim through
 * LMXCameraState::LookAt; clip planes and zoom steps scale with that size. The projection is built
 * on request from the current GL viewport, or read from GL with the view when host matrices are
 * used, so projecting and unprojecting need a current GL context.
 */
#include "viewer/camera.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/ground.h"
#include "framework/mesh_parallel.h"
#include "framework/spatial.h"

namespace LMX {

namespace {

bool IsZero(Vec3 v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// Column-major layout: elements 12 to 14 are the fourth column. Nothing else is written, so this
// counts on a default Mat4 being the identity.
Mat4 Translation(Vec3 t) {
    Mat4 m;
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
    return m;
}

Mat4 RotationMatrix(const Quat& q) {
    Mat3 r;
    QuatToMat3(r, q);
    return Mat4FromRotationTranslation(r, {0, 0, 0});
}

Mat4 ReadGLMatrix(GLenum which) {
    Mat4 m;
    glGetFloatv(which, m.m);
    return m;
}

}  // namespace

// ---- LMXCameraState ----

void LMXCameraState::LookAt(Vec3 eye, Vec3 target, Vec3 up) {
    // Reset's call gives f = (0, 0, 1), s = f x up = (1, 0, 0) and u = s x f = (0, -1, 0), so
    // world -Y points up on the screen.
    const Vec3 f = Normalize(target - eye);
    Vec3 s = Normalize(Cross(f, up));
    if (IsZero(s) || HasNaN(s)) {
        // Looking along the up vector: any up across the view direction gives a valid frame.
        const Vec3 alternative = std::fabs(f.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
        // With |f.z| at 0.9 or more, |f.x| is at most about 0.44, so the X axis is far enough from
        // f for a stable cross product.
        s = Normalize(Cross(f, alternative));
    }
    const Vec3 u = Cross(s, f);
    Mat3 r;  // rows s, u, -f
    r.m[0] = s.x, r.m[3] = s.y, r.m[6] = s.z;
    r.m[1] = u.x, r.m[4] = u.y, r.m[7] = u.z;
    r.m[2] = -f.x, r.m[5] = -f.y, r.m[8] = -f.z;
    Quat q;
    Mat3ToQuat(q, r);
    // The quaternion is rescaled to unit length so that it stays a pure rotation; a zero or NaN
    // norm fails the test below and gives the identity.
    const float norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    rotation = norm > 0 ? Quat{q.x / norm, q.y / norm, q.z / norm, q.w / norm} : Quat{0, 0, 0, 1};
    centerTranslation = Translation(-target);
    translation = Translation({0, 0, -Length(target - eye)});
    UpdateView();
}

// The product is translation * rotation * centerTranslation: the target goes to the origin first,
// the scene turns about it, and only then moves away from the eye. In another order the rotation
// would no longer orbit the target. Mat4Multiply takes its output as the middle argument.
void LMXCameraState::UpdateView() {
    Mat4 rc;
    Mat4Multiply(RotationMatrix(rotation), rc, centerTranslation);
    Mat4Multiply(translation, viewMatrix, rc);
    Mat4Inverse(viewMatrix, inverseViewMatrix);
}

void LMXCameraState::Set(const Mat4& center, const Mat4& trans, const Quat& rot, float size) {
    centerTranslation = center;
    translation = trans;
    rotation = rot;
    objectSize = size;
    UpdateView();
}

// Adds d to the eye-space Z offset: from distance 3 the offset is -3, and d = 1 makes it -2, so a
// positive d moves closer.
void LMXCameraState::Dolly(float d) {
    Mat4 moved;
    Mat4Multiply(Translation({0, 0, d}), moved, translation);
    translation = moved;
    UpdateView();
}

// ---- LMXCamera ----

LMXCamera& LMXCamera::Instance() {
    static LMXCamera camera;
    return camera;
}

LMXCamera::LMXCamera() : state(new LMXCameraState) { Reset(); }

LMXCamera::~LMXCamera() {
    delete state;
    state = nullptr;
}

// Also clears the lock and both matrix modes, and ends with SaveState, so a later RestoreState
// comes back to this view and not to one saved before the reset.
void LMXCamera::Reset() {
    projectionMode = 0;
    locked = false;
    useHostMatrices = false;
    *state = LMXCameraState{};
    state->LookAt({0, 0, -3}, {0, 0, 0}, {0, -1, 0});
    SaveState();
}

// With host matrices the view comes from GL's own stack, and the orbit state is kept but has no
// effect on it.
Mat4 LMXCamera::GetViewMatrix() const {
    return useHostMatrices ? ReadGLMatrix(GL_MODELVIEW_MATRIX) : state->viewMatrix;
}

Mat4 LMXCamera::GetProjectionMatrix() const {
    if (useHostMatrices) return ReadGLMatrix(GL_PROJECTION_MATRIX);
    const auto vp = GetViewport();
    const float a = float(vp[2]) / float(vp[3]);
    // The clip planes follow the object size: size 10 gives near 0.5 and far 200, while LookAtBox
    // with a unit direction puts the eye at 20, well between them.
    const float s = state->objectSize, n = 0.05f * s, f = 20.0f * s;
    Mat4 p;
    if (projectionMode == 1) {
        // The orthographic volume reaches objectSize above and below the target and a times that
        // to each side.
        p[0] = 1.0f / (a * s);
        p[5] = 1.0f / s;
        p[10] = -2.0f / (f - n);
        p[14] = -(f + n) / (f - n);
        p[15] = 1.0f;
    } else {
        // Half of a 45 degree vertical field of view; t is about 0.414, so p[5] is about 2.414.
        const float t = std::tan(22.5f * 3.14159265358979f / 180.0f);
        p[0] = 1.0f / (t * a);
        p[5] = 1.0f / t;
        p[10] = -(f + n) / (f - n);
        // Puts -z of eye space into clip w, which makes the later division a perspective one.
        // p[15] must then be 0, or a constant would be added to w.
        p[11] = -1.0f;
        p[14] = -2.0f * f * n / (f - n);
        p[15] = 0.0f;
    }
    return p;
}

Mat4 LMXCamera::GetViewProjection() const {
    Mat4 vp;
    Mat4Multiply(GetProjectionMatrix(), vp, GetViewMatrix());
    return vp;
}

std::array<int32_t, 4> LMXCamera::GetViewport() const {
    GLint v[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, v);
    return {v[0], v[1], v[2], v[3]};
}

void LMXCamera::SetState(const Mat4& center, const Mat4& trans, const Quat& rot, float size) {
    state->Set(center, trans, rot, size);
}

void LMXCamera::GetState(Mat4& center, Mat4& trans, Quat& rot, float& size) const {
    center = state->centerTranslation;
    trans = state->translation;
    rot = state->rotation;
    size = state->objectSize;
}

// There is one saved slot, overwritten by each call. It holds the orbit parts and the size, but
// not the lock, the projection mode or the view matrix, which RestoreState recomputes.
void LMXCamera::SaveState() {
    state->savedCenterTranslation = state->centerTranslation;
    state->savedTranslation = state->translation;
    state->savedRotation = state->rotation;
    state->savedObjectSize = state->objectSize;
}

void LMXCamera::RestoreState() {
    state->centerTranslation = state->savedCenterTranslation;
    state->translation = state->savedTranslation;
    state->rotation = state->savedRotation;
    state->objectSize = state->savedObjectSize;
    state->UpdateView();
}

// The box is checked before the lock, so a NaN or zero-sized box fails even on a locked camera,
// while a good one reports success without moving it. direction points from the target to the eye
// and is not normalised here, so its length scales the distance: a box diagonal of 5 and a unit
// direction put the eye 10 away.
bool LMXCamera::LookAtBox(Vec3 min, Vec3 max, Vec3 direction, Vec3 up) {
    if (HasNaN(min) || HasNaN(max)) return false;
    const float d = Length(max - min);
    if (d == 0) return false;
    if (locked) return true;
    if (HasNaN(direction) || IsZero(direction)) return false;
    const Vec3 centre = (min + max) * 0.5f;
    state->objectSize = d;
    state->LookAt(centre + direction * (2.0f * d), centre, up);
    return true;
}

bool LMXCamera::LookAtPoint(Vec3 center, float size, Vec3 direction, Vec3 up) {
    if (locked) return true;
    if (HasNaN(direction) || IsZero(direction)) return false;
    state->objectSize = size;
    state->LookAt(center + direction * (2.0f * size), center, up);
    return true;
}

bool LMXCamera::FitToMesh(const LMXMeshExt* mesh) {
    if (mesh == nullptr || mesh->vertices.empty()) return false;
    const Mat4 model = mesh->GetModelMatrix();
    // After a rotation these need not be the smallest and largest corner, but LookAtBox uses only
    // their midpoint and distance, which do not depend on the order.
    const Vec3 a = Mat4TransformPoint(model, mesh->boxMin), b = Mat4TransformPoint(model, mesh->boxMax);
    Vec3 direction{0, 0, -1};
    if (!mesh->normals.empty()) {
        double sx = 0, sy = 0, sz = 0;
        // Summed in double, since a float total would lose small terms on a large mesh. The eye
        // goes to the side the normals face; if they cancel out to zero, the view from -Z stays.
        for (const Vec3& n : mesh->normals) sx += n.x, sy += n.y, sz += n.z;
        const double count = double(mesh->normals.size());
        const Vec3 mean{float(sx / count), float(sy / count), float(sz / count)};
        const Vec3 rotated = Normalize(Mat3TransformVector(Mat4UpperLeft(model), mean));
        if (!HasNaN(rotated) && !IsZero(rotated)) direction = rotated;
    }
    return LookAtBox(a, b, direction, {0, -1, 0});
}

// factor is a share of the object size: 0.5 at size 10 moves 5 units closer.
void LMXCamera::Zoom(float factor) {
    if (locked) return;
    state->Dolly(factor * state->objectSize);
}

// In an 800 x 600 viewport, NDC (0, 0) gives (400, 300) and NDC (-1, 1) gives (0, 0), because y is
// flipped to count from the top. The viewport's origin is not added.
Vec3 LMXCamera::ToWindow(const Mat4& viewProjection, Vec3 p, const std::array<int32_t, 4>& vp) const {
    const Vec4 clip{viewProjection[0] * p.x + viewProjection[4] * p.y + viewProjection[8] * p.z + viewProjection[12],
                    viewProjection[1] * p.x + viewProjection[5] * p.y + viewProjection[9] * p.z + viewProjection[13],
                    viewProjection[2] * p.x + viewProjection[6] * p.y + viewProjection[10] * p.z + viewProjection[14],
                    viewProjection[3] * p.x + viewProjection[7] * p.y + viewProjection[11] * p.z + viewProjection[15]};
    const float nx = clip.x / clip.w, ny = clip.y / clip.w, nz = clip.z / clip.w;
    return {(nx / 2 + 0.5f) * float(vp[2]), float(vp[3]) * (1.0f - (ny / 2 + 0.5f)), nz / 2 + 0.5f};
}

Vec3 LMXCamera::WorldToScreen(Vec3 point) const { return ToWindow(GetViewProjection(), point, GetViewport()); }

bool LMXCamera::ProjectPoints(std::vector<Vec3>& out, const std::vector<Vec3>& points, const Mat4& model) const {
    if (points.empty()) return false;
    Mat4 mvp;
    Mat4Multiply(GetViewProjection(), mvp, model);
    // The matrices and viewport are read before the parallel loop, as a GL context is current only
    // on the calling thread.
    const auto vp = GetViewport();
    out.resize(points.size());
    const size_t n = points.size();
    const Vec3* p = points.data();
    Vec3* o = out.data();
#pragma omp parallel for schedule(static) if (n > detail::kParallelMin) num_threads(detail::ThreadCount())
    for (size_t i = 0; i < n; ++i) o[i] = ToWindow(mvp, p[i], vp);
    return true;
}

WindowUnprojector LMXCamera::MakeUnprojector() const {
    const auto vp = GetViewport();
    WindowUnprojector u;
    Mat4Inverse(GetViewProjection(), u.inverse);
    u.width = float(vp[2]);
    u.height = float(vp[3]);
    return u;
}

// Window coordinates count from the top-left corner of the viewport, as WorldToScreen gives them,
// so a point goes to the screen and back whatever the viewport's origin.
Vec3 WindowUnprojector::operator()(float x, float y, float depth) const {
    // Undoes ToWindow's mapping: with height 600, y = 0 becomes ny = 1, the top edge. Dividing by
    // rw below undoes the perspective.
    const float nx = x / width * 2 - 1, ny = (height - y) / height * 2 - 1, nz = depth * 2 - 1;
    const float rx = inverse[0] * nx + inverse[4] * ny + inverse[8] * nz + inverse[12];
    const float ry = inverse[1] * nx + inverse[5] * ny + inverse[9] * nz + inverse[13];
    const float rz = inverse[2] * nx + inverse[6] * ny + inverse[10] * nz + inverse[14];
    const float rw = inverse[3] * nx + inverse[7] * ny + inverse[11] * nz + inverse[15];
    return {rx / rw, ry / rw, rz / rw};
}

Vec3 LMXCamera::Unproject(float x, float y, float depth) const { return MakeUnprojector()(x, y, depth); }

// Pixel (x, y), row 0 at the top of the viewport, is framebuffer pixel (vx + x, vy + h - 1 - y);
// the point returned lies under the pixel's centre.
bool LMXCamera::UnprojectPixel(int32_t x, int32_t y, Vec3& out) const {
    const auto vp = GetViewport();
    if (x < 0 || y < 0 || x >= vp[2] || y >= vp[3]) return false;
    float depth = 1.0f;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(vp[0] + x, vp[1] + vp[3] - 1 - y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    float range[2] = {0, 1};
    glGetFloatv(GL_DEPTH_RANGE, range);
    // A depth at the far end of the range is taken as background with nothing drawn there, and out
    // is left as it was.
    if (depth == range[1]) return false;
    out = Unproject(float(x) + 0.5f, float(y) + 0.5f, depth);
    return true;
}

void FitCameraToMeshes(const std::vector<LMXMeshExt*>& meshes) {
    Vec3 min, max;
    const bool hasBox = ComputeMeshesBoundingBox(min, max, meshes);
    // The ground is refitted even when the camera is locked, since only LookAtBox looks at the
    // lock.
    if (LMXGround::Instance().renderGround) {
        if (!hasBox) return;
        LMXGround::Instance().FitToBox(min, max);
    }
    if (meshes.empty() || !hasBox) return;
    Vec3 direction;
    if (!ComputeAverageNormal(direction, meshes)) direction = {0, 0, -1};
    LMXCamera::Instance().LookAtBox(min, max, direction, {0, -1, 0});
}

}  // namespace LMX
