#include "viewer/render.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "framework/entity_colors.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "viewer/camera.h"
#include "viewer/gpu_pool.h"
#include "viewer/ground.h"
#include "viewer/project.h"

namespace LMX {

LMXRender& LMXRender::Instance() {
    static LMXRender render;
    return render;
}

LMXRender::LMXRender() {
    RegisterSettingsSection("A1_LMXRender", [this] { return LoadSettings(); }, nullptr);
}

bool LMXRender::LoadSettings() {
    // The stored colour is the RGB part: the first three floats of backgroundColor.
    SettingsStore::Instance().Bind(static_cast<void*>(&backgroundColor), kSettingVec3, "Render_BGColor");
    SettingsStore::Instance().Bind(selectColor, "Render_SelectColor");
    SettingsStore::Instance().Bind(pointSize, "Render_PointSize");
    SettingsStore::Instance().Bind(renderSkip, "Render_RenderSkip");
    SettingsStore::Instance().Bind(showMeshColor, "Render_ShowMeshColor");
    SettingsStore::Instance().Bind(adaptiveRendering, "Render_AdaptiveRendering");
    SettingsStore::Instance().Bind(onlyRenderSelected, "Render_OnlyRenderSelected");
    return true;
}

bool LMXRender::Init() {
    programs.assign(eShaderModeCount, ShaderProgram{});
    for (int mode : {eShaderFlat, eShaderStandard, eShaderColor, eShaderFlatColor, eShaderColorA, eShaderTexture,
                     eShaderNormal, eShaderHeightMap, eShaderRadialMap, eShaderIndex})
        programs[size_t(mode)] = CompileShaderProgram(ShaderVertexSource(mode), ShaderFragmentSource(mode));
    glEnable(GL_MULTISAMPLE);
    LMXGround::Instance().Build({0, 0, 0}, 1.0f);
    computePrograms.assign(2, 0);
    computePrograms[0] = CompileComputeProgram(kPointSlabComputeSource);
    computePrograms[1] = CompileComputeProgram(kTriangleSectionComputeSource);
    return true;
}

uint32_t LMXRender::ProgramOf(int mode) const {
    return mode >= 0 && size_t(mode) < programs.size() ? programs[size_t(mode)].program : 0;
}

void LMXRender::BeginDraw() {
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_CLAMP);
    glPointSize(pointSize);
}

void LMXRender::EndDraw() { glEnable(GL_CULL_FACE); }

void LMXRender::ClearBuffers(Vec4 rgba) {
    glClearColor(rgba.x, rgba.y, rgba.z, rgba.w);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

bool LMXRender::IsEntityVisible(const LMXEntity* entity, float& minDepth) const {
    const LMXMeshExt& mesh = entity->mesh;
    if (mesh.boxMin == mesh.boxMax) return true;
    LMXMesh box;
    box.MakeBoxLines(mesh.boxMin, mesh.boxMax);
    std::vector<Vec3> projected;
    const LMXCamera& camera = LMXCamera::Instance();
    camera.ProjectPoints(projected, box.vertices, mesh.GetModelMatrix());
    float depth = 1.0f;
    Vec2 lo{projected[0].x, projected[0].y}, hi = lo;
    for (const Vec3& p : projected) {
        depth = std::min(depth, p.z);
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    minDepth = depth;
    if (!(depth < 1.0f)) return false;
    // Closed intervals: a box that projects to a line (points or lines along a screen axis) is
    // still seen when the line crosses the view.
    const auto vp = camera.GetViewport();
    return lo.x <= float(vp[2]) && hi.x >= 0.0f && lo.y <= float(vp[3]) && hi.y >= 0.0f;
}

void LMXRender::DrawEntity(LMXEntity* entity, bool force) {
    if (entity == nullptr || entity->gpu[eSlotMesh] == nullptr) return;
    if (!entity->draw && !force) return;
    float minDepth = 1.0f;
    if (!IsEntityVisible(entity, minDepth)) return;
    const LMXMeshExt& mesh = entity->mesh;
    const Mat4 M = mesh.GetModelMatrix();
    if (entity->onTop) glDepthRange(0.0, 0.0);

    Vec3 c;
    if (entity->shaderMode == eShaderHeightMap) {
        c = {mesh.boxMin.y, 0.0f, mesh.boxMax.y};
    } else if (entity->shaderMode == eShaderRadialMap) {
        const float rx = std::max(std::fabs(mesh.boxMin.x), std::fabs(mesh.boxMax.x));
        const float rz = std::max(std::fabs(mesh.boxMin.z), std::fabs(mesh.boxMax.z));
        c = {mesh.boxMin.y, std::sqrt(rx * rx + rz * rz), mesh.boxMax.y};
    } else if (entity->IsSelected()) {
        c = selectColor;
    } else if (!showMeshColor) {
        c = entity->color;
    } else {
        c = entity->locked ? Vec3{0.5f, 0.5f, 0.5f} : Vec3{0.75f, 0.75f, 0.75f};
    }

    GpuMeshBuffer* selection = entity->gpu[eSlotSelection];
    const bool hasSelection = selection != nullptr && selection->vertexCount > 0;
    if (onlyRenderSelected && hasSelection) {
        selection->Draw(M, c, selection->program);
    } else {
        GpuMeshBuffer* main = entity->gpu[eSlotMesh];
        GpuMeshBuffer* coarse = entity->gpu[eSlotCoarse];
        if (main->drawMode == eDrawLines) glLineWidth(entity->lineWidth);
        const bool far = minDepth > 0.963f && !hasSelection && adaptiveRendering;
        if (far && coarse != nullptr && coarse->vertexCount > 0) {
            glPointSize(std::max(float(entity->decimationStep) * 0.5f, 1.0f) + pointSize + entity->pointSize);
            coarse->Draw(M, c, coarse->program);
        } else {
            glPointSize(entity->pointSize + pointSize);
            main->Draw(M, c, main->program);
        }
        glLineWidth(1.0f);
        glPointSize(pointSize);
        if (GpuMeshBuffer* lines = entity->gpu[eSlotLines]) {
            glLineWidth(entity->lineWidth);
            lines->program = ProgramOf(eShaderFlat);
            lines->drawMode = eDrawLines;
            lines->Draw(M, c, lines->program);
            glLineWidth(1.0f);
        }
        if (GpuMeshBuffer* axis = entity->gpu[eSlotAxis]) {
            axis->program = ProgramOf(eShaderColorA);
            axis->drawMode = eDrawLines;
            axis->Draw(M, {0.7f, 0.7f, 0.7f}, axis->program);
        }
        if (hasSelection) {
            // The overlay lies exactly on what it marks: pulled forward and passing equal depths.
            GLint depthFunc = GL_LESS;
            glGetIntegerv(GL_DEPTH_FUNC, &depthFunc);
            glDepthMask(GL_FALSE);
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            glEnable(GL_POLYGON_OFFSET_FILL);
            glPolygonOffset(-0.2f, -0.2f);
            glPointSize(entity->pointSize + pointSize + 5.0f);
            selection->Draw(M, {0.1f, 0.8f, 0.1f}, ProgramOf(eShaderFlat));
            glDisable(GL_POLYGON_OFFSET_FILL);
            glDepthFunc(static_cast<GLenum>(depthFunc));
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_TRUE);
            glPointSize(pointSize);
        }
    }
    if (entity->onTop) glDepthRange(0.0, 1.0);
}

namespace {
template <typename List>
void DrawAll(LMXRender& render, const List& list) {
    for (auto* e : list) render.DrawEntity(dynamic_cast<LMXEntity*>(e), false);
}
}  // namespace

void LMXRender::DrawEntities(const std::list<LMXEntityBase*>& list) { DrawAll(*this, list); }
void LMXRender::DrawEntities(const std::list<LMXEntity*>& list) { DrawAll(*this, list); }
void LMXRender::DrawEntities(const std::vector<LMXEntity*>& list) { DrawAll(*this, list); }

void LMXRender::DrawScene() {
    LMXProject& project = LMXProject::Global();
    if (project.visible) DrawEntities(project.entities);
    DrawEntities(project.systemEntities);
    DrawEntities(project.processEntities);
}

void LMXRender::DrawEntityIds(const std::vector<LMXEntity*>& list) {
    const uint32_t program = ProgramOf(eShaderFlat);
    for (size_t i = 0; i < list.size(); ++i) {
        LMXEntity* e = list[i];
        if (e == nullptr || e->gpu[eSlotMesh] == nullptr || !e->draw) continue;
        const Vec3 id{float((i >> 16) & 255) / 255.0f, float((i >> 8) & 255) / 255.0f, float(i & 255) / 255.0f};
        e->gpu[eSlotMesh]->Draw(e->mesh.GetModelMatrix(), id, program);
    }
}

bool LMXRender::SetClipPlane(int index, Vec3 point, Vec3 normal) {
    if (index < 0 || index >= int(clipPlanes.size())) return false;
    if (std::isnan(point.x) || std::isnan(point.y) || std::isnan(point.z) || std::isnan(normal.x) ||
        std::isnan(normal.y) || std::isnan(normal.z))
        return false;
    const float length = Length(normal);
    if (!(std::fabs(length - 1.0f) <= 1e-4f)) return false;
    const Vec3 n = normal / length;
    clipPlanes[size_t(index)] = {n.x, n.y, n.z, -Dot(n, point)};
    return true;
}

bool LMXRender::SetClipPlaneFromMatrix(int index, const Mat4& frame) {
    if (index < 0 || index >= int(clipPlanes.size())) return false;
    const Vec3 axis{frame[8], frame[9], frame[10]}, origin{frame[12], frame[13], frame[14]};
    const float length = Length(axis);
    if (length == 0 || std::isnan(length) || std::isnan(origin.x) || std::isnan(origin.y) || std::isnan(origin.z))
        return false;
    const Vec3 n = axis / length;
    clipPlanes[size_t(index)] = {n.x, n.y, n.z, -Dot(n, origin)};
    return true;
}

void BuildViewerSingletons() {
    GpuPool::Instance();
    LMXProject::Global();
    LMXRender::Instance();
    LMXCamera::Instance();
    LMXGround::Instance();
}

}  // namespace LMX
