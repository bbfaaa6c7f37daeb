/*
 * Lays out a line grid, a chessboard and coloured axes as meshes on entities of the global main
 * project. Build passes each through Ensure, which creates an entity once and then reuses it, and
 * Show, which sets how its buffers draw. Clear removes the entities again.
 */
#include "viewer/ground.h"

#include "framework/entity_colors.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "viewer/gpu_pool.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace LMX {

LMXGround& LMXGround::Instance() {
    static LMXGround ground;
    return ground;
}

LMXGround::LMXGround() {
    RegisterSettingsSection("A1_LMXGround", [this] { return LoadSettings(); }, nullptr);
}

bool LMXGround::LoadSettings() {
    SettingsStore::Instance().Bind(renderGround, "Render_RenderGround");
    return true;
}

namespace {
// Creates the entity on the global main project's system list the first time.
LMXEntity* Ensure(LMXEntity*& entity, const char* name) {
    if (entity == nullptr) {
        entity = LMXProject::Global().AddEntity(eSystemList, nullptr);
        entity->SetName(name);
    }
    return entity;
}

// The mesh goes into slot 0 and the coarse slot 1 alike, so both draw as given when far away.
void Show(LMXEntity* entity, const LMXMesh& mesh, int drawMode) {
    entity->SetMesh(&mesh);
    const uint32_t program = LMXRender::Instance().ProgramOf(eShaderColorA);
    for (int slot : {eSlotMesh, eSlotCoarse}) {
        if (entity->gpu[slot] == nullptr) continue;
        // Set after SetMesh, because uploading a mesh without faces switches its buffer to points.
        entity->gpu[slot]->drawMode = drawMode;
        entity->gpu[slot]->program = program;
    }
    entity->draw = false;
}
}  // namespace

void LMXGround::Build(Vec3 centre, float size) {
    const int n = 10;
    const float cell = size / 10.0f;
    LMXMesh grid;
    grid.MakeGridLines({centre.x, -0.0005f, centre.z}, n, cell, {119, 85, 85});
    Show(Ensure(gridEntity, "Ground Grid"), grid, eDrawLines);

    LMXMesh chess;
    // Lies 0.0001 below the grid so that lines and squares do not compete for the same depth;
    // centre.y is ignored for both.
    chess.MakeChessGrid({centre.x, -0.0006f, centre.z}, n, cell, {68, 68, 85}, {102, 102, 119});
    Show(Ensure(chessEntity, "Ground Chess"), chess, eDrawTriangles);

    LMXMesh axes;
    axes.MakeAxes(size * 0.25f, {200, 0, 0}, {0, 200, 0}, {0, 0, 200});
    Ensure(axisEntity, "Ground Axis")->mesh.ResetTransform();
    Show(axisEntity, axes, eDrawLines);
}

// A box from (0, 0, 0) to (3, 4, 12) gives centre (1.5, 2, 6), size 13 and so cells of 1.3.
void LMXGround::FitToBox(Vec3 min, Vec3 max) { Build((min + max) * 0.5f, Length(max - min)); }

void LMXGround::Clear() {
    LMXProject& project = LMXProject::Global();
    for (LMXEntity** e : {&gridEntity, &chessEntity, &axisEntity}) {
        // The pointer is nulled after removal so that the next Build creates a fresh entity.
        project.RemoveEntity(*e);
        *e = nullptr;
    }
}

}  // namespace LMX
