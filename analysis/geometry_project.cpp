/*
 * Manages the geometry entities of a project: creating, deleting, hiding and selecting them, and
 * connecting them to the viewer. The first call to Global builds the shared project and installs
 * hooks, which look up the current document's project each time they run. Main and temporary
 * entities live in separate lists, while hiddenEntities merely points at members of the main list,
 * so its pointers must go before the entities are deleted.
 */
#include <algorithm>

#include "analysis/geometry_entity.h"
#include "analysis/geometry_json.h"
#include "framework/entity_colors.h"
#include "viewer/gpu_pool.h"
#include "viewer/offscreen.h"
#include "viewer/project_json.h"
#include "viewer/ui_state.h"

namespace LMX {

namespace {

// An entity without a display counts as not drawn.
bool Drawn(const LMXGeometryEntity* e) { return e->display != nullptr && e->display->draw; }

// Unlinks every node of the list that points at the entity; true when there was one.
template <typename List>
bool Unlink(List& list, const LMXGeometryEntity* entity) {
    const auto before = list.size();
    list.remove_if([entity](auto* e) { return e == entity; });
    return list.size() != before;
}

}  // namespace

std::function<LMXProjectGeometry*()>& DocumentGeometryHook() { return DocumentGeometryScope::Hook(); }

// Global() is evaluated as the argument, so the hooks are installed by the first call even when
// another project is current.
LMXProjectGeometry& DocumentGeometry() { return DocumentGeometryScope::Current(LMXProjectGeometry::Global()); }

// Runs while Global is still initialising a static, so DocumentGeometry may be called only inside
// the lambdas; calling it directly here would re-enter that initialisation.
void InstallGeometryHooks() {
    GeometryJsonHook().write = [](nlohmann::json& root) { return SaveGeometryJson(root); };
    GeometryJsonHook().read = [](const std::string& text) { return LoadGeometryJson(text); };
    GeometryJsonHook().uploadsResumed = [] { UploadRestoredGeometry(); };
    SetHideGeometryForPanelRestore([] { DocumentGeometry().HideAllAndRemember(); });
    // The viewer picks geometry through its display entity, then asks the entity where the ray hits.
    SetGeometryPickList([] {
        std::vector<PickableGeometry> list;
        // Built anew for each request. The entries hold plain entity pointers, so they must not be
        // used after an entity is deleted.
        for (LMXGeometryEntity* g : DocumentGeometry().GetEntities())
            list.push_back({g->display, [g](Vec3 origin, Vec3 direction, Vec3& normal) {
                                return g->IntersectRay(origin, direction, normal);
                            }});
        return list;
    });
}

LMXProjectGeometry& LMXProjectGeometry::Global() {
    // Function statics are destroyed in reverse order of construction, so both of these are
    // reached before `project` is built.
    GpuPool::Instance();
    LMXProject::Global();  // display entities live there: it must outlive this project
    static LMXProjectGeometry project;
    static const bool hooks = [] {
        InstallGeometryHooks();
        return true;
    }();
    (void)hooks;
    return project;
}

LMXProjectGeometry::~LMXProjectGeometry() {
    hiddenEntities.clear();
    for (LMXGeometryEntity* e : temporaryEntities) delete e;
    temporaryEntities.clear();
}

LMXGeometryEntity* LMXProjectGeometry::AddEntity(int32_t kind, LMXGeometryList list) {
    // Restarts the colours before the entity is created, so the first one already draws from the
    // fresh stream. Temporary entities do not count as content here.
    if (entities.empty() && hiddenEntities.empty()) ResetEntityColorStream(1);
    LMXGeometryEntity* entity = CreateGeometryEntity(kind);
    if (entity == nullptr) return nullptr;
    entity->draw = true;
    entity->owner = this;
    // Returns early so that a temporary entity leaves the main list's selection alone.
    if (list == eGeometryTemporaryList) {
        temporaryEntities.push_back(entity);
        return entity;
    }
    entities.push_back(entity);
    // Clears every order, the new entity's included, then makes it number 1 with the counter to
    // match.
    for (LMXEntityBase* e : entities) static_cast<LMXGeometryEntity*>(e)->selectionOrder = 0;
    selectionCounter = 1;
    entity->selectionOrder = 1;
    return entity;
}

void LMXProjectGeometry::RemoveEntity(LMXEntityBase* entity) {
    if (auto* geometry = dynamic_cast<LMXGeometryEntity*>(entity)) RemoveGeometryEntity(geometry);
}

void LMXProjectGeometry::RemoveGeometryEntity(LMXGeometryEntity* entity) {
    if (entity == nullptr) return;
    // Removing the node would invalidate an iterator to it, so the anchor is parked at the end
    // first.
    if (anchor != entities.end() && *anchor == entity) anchor = entities.end();
    // The temporary list is searched only when the main list had no match. An entity found in
    // neither is not this project's and is not deleted.
    if (!Unlink(entities, entity) && !Unlink(temporaryEntities, entity)) return;
    std::erase(hiddenEntities, entity);
    delete entity;
}

void LMXProjectGeometry::DeleteAll(EntityList& list) {
    // The list is recognised by its address; only main-list entities can be remembered as hidden.
    if (&list == &entities) hiddenEntities.clear();
    LMXProjectBase_I::DeleteAll(list);
}

void LMXProjectGeometry::Clear() {
    PointNumber = LineNumber = PlaneNumber = SphereNumber = CylinderNumber = AxisNumber = CircleNumber = 0;
    selectionCounter = 0;
    // Goes through the override above, so the remembered hidden entities are forgotten too.
    DeleteAll(entities);
    for (LMXGeometryEntity* e : temporaryEntities) delete e;
    temporaryEntities.clear();
}

void LMXProjectGeometry::HideAllAndRemember() {
    // A repeated call keeps the set remembered first.
    if (!hiddenEntities.empty()) return;
    for (LMXGeometryEntity* e : GetEntitiesByDraw(true)) {
        hiddenEntities.push_back(e);
        // No null test is needed, as GetEntitiesByDraw(true) returns only entities that have a
        // display.
        e->display->draw = false;
    }
}

void LMXProjectGeometry::SetDrawAllExcept(bool value, const LMXGeometryEntity* except) {
    for (LMXGeometryEntity* e : GetEntities())
        if (e != except && e->display != nullptr) e->display->draw = value;
}

void LMXProjectGeometry::SetSelectedAllExcept(bool select, const LMXGeometryEntity* except) {
    selectionCounter = 0;
    if (except != nullptr) {
        auto* kept = const_cast<LMXGeometryEntity*>(except);
        // The excepted entity keeps its state but is renumbered to 1 if selected. With A, B, C and
        // a selected B excepted, selecting gives B 1, A 2, C 3; with B unselected, A gets 1 and C
        // 2.
        if (kept->selectionOrder != 0) {
            selectionCounter = 1;
            kept->selectionOrder = 1;
        } else {
            kept->selectionOrder = 0;
        }
    }
    for (LMXGeometryEntity* e : GetEntities()) {
        if (e == except) continue;
        e->selectionOrder = select ? ++selectionCounter : 0;
    }
}

std::vector<LMXGeometryEntity*> LMXProjectGeometry::GetEntitiesByDraw(bool drawn) const {
    return Collect([drawn](const LMXGeometryEntity* e) { return Drawn(e) == drawn; });
}

std::vector<LMXGeometryEntity*> LMXProjectGeometry::GetEntitiesByDrawAndSelected(bool drawn, bool isSelected) const {
    return Collect([=](const LMXGeometryEntity* e) { return Drawn(e) == drawn && e->IsSelected() == isSelected; });
}

std::vector<LMXGeometryEntity*> LMXProjectGeometry::GetEntitiesBySelected(bool isSelected) const {
    return Collect([isSelected](const LMXGeometryEntity* e) { return e->IsSelected() == isSelected; });
}

}  // namespace LMX
