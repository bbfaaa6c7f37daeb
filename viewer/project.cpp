/*
 * Owns the viewer's entities and keeps their selection, draw mode and shader mode. The base class
 * holds the main list and the selection anchor, the iterator from which range selection starts;
 * LMXProject adds a system and a process list, and puts new entities into one of the three through
 * AddEntity. Removing an entity deletes it, so pointers handed out by the getters last only as
 * long as the entity stays in its project. Modes set on the project reach the main list's current
 * entities and are kept for later ones.
 */
#include "viewer/project.h"

#include <algorithm>

#include "framework/entity_colors.h"
#include "framework/settings.h"
#include "framework/settings_sections.h"
#include "viewer/gpu_pool.h"

namespace LMX {

// ---- LMXProjectBase_I ----

namespace {

// The vector is allocated once and never freed, so a project destroyed during static destruction
// can still walk it.
std::vector<ProjectDestroyedListener>& ProjectListeners() {
    static auto* listeners = new std::vector<ProjectDestroyedListener>;
    return *listeners;
}

}  // namespace

void AddProjectDestroyedListener(ProjectDestroyedListener listener) {
    auto& listeners = ProjectListeners();
    // Null and already registered listeners are dropped, so each one is called once per destroyed
    // project.
    if (listener != nullptr && std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

LMXProjectBase_I::~LMXProjectBase_I() {
    // Listeners run before the deletions, while the main list and its entities still exist.
    for (ProjectDestroyedListener listener : ProjectListeners()) listener(this);
    for (LMXEntityBase* e : entities) delete e;
    entities.clear();
}

void LMXProjectBase_I::RemoveEntities(const std::vector<LMXEntityBase*>& list) {
    for (LMXEntityBase* e : list) RemoveEntity(e);
}

LMXProjectBase_I::EntityList::iterator LMXProjectBase_I::Find(const LMXEntityBase* entity) {
    return std::find(entities.begin(), entities.end(), entity);
}

// The anchor is reset before the removal, because removing the element it points to would leave it
// dangling. An entity that is not in the list is not deleted, as this project does not own it.
void LMXProjectBase_I::RemoveEntity(LMXEntityBase* entity) {
    if (entity == nullptr) return;
    if (anchor != entities.end() && *anchor == entity) anchor = entities.end();
    const auto before = entities.size();
    entities.remove(entity);
    if (entities.size() != before) delete entity;
}

void LMXProjectBase_I::DeleteAll(EntityList& list) {
    for (LMXEntityBase* e : list) delete e;
    list.clear();
    if (&list == &entities) anchor = entities.end();
}

void LMXProjectBase_I::Clear() { DeleteAll(entities); }

// Gives every entity between the anchor and the clicked one the anchor's selected state and
// deselects the rest. With five entities, the anchor at 1 and a click at 3, entities 1 to 3 take
// the state of 1, while 0 and 4 are cleared. Without an anchor the clicked entity becomes it. The
// anchor stays put, so the next range starts from the same place.
void LMXProjectBase_I::SelectRange(EntityList::iterator clicked) {
    if (clicked == entities.end()) return;
    if (anchor == entities.end()) anchor = clicked;
    // The anchor is left out here because its state is read just below and spread over the range.
    for (LMXEntityBase* e : entities)
        if (e != *anchor) e->SetSelected(false);
    const bool s = (*anchor)->IsSelected();
    const auto a = std::distance(entities.begin(), anchor), c = std::distance(entities.begin(), clicked);
    const auto lo = std::min(a, c), hi = std::max(a, c);
    std::ptrdiff_t i = 0;
    for (LMXEntityBase* e : entities) {
        if (i >= lo && i <= hi) e->SetSelected(s);
        ++i;
    }
}

// Deselects all but the clicked entity, whose own state is left as the caller set it; it becomes
// the anchor only if it is selected. A click on nothing, passed as end(), clears both selection
// and anchor.
void LMXProjectBase_I::SelectOnly(EntityList::iterator clicked) {
    if (clicked == entities.end()) {
        anchor = entities.end();
        SetSelectedAllExcept(false, nullptr);
        return;
    }
    anchor = (*clicked)->IsSelected() ? clicked : entities.end();
    for (LMXEntityBase* e : entities)
        if (e != *clicked) e->SetSelected(false);
}

// A null except matches no entity, so the state then goes to the whole list.
void LMXProjectBase_I::SetSelectedAllExcept(bool selected, const LMXEntityBase* except) {
    for (LMXEntityBase* e : entities)
        if (e != except) e->SetSelected(selected);
}

std::vector<LMXEntityBase*> LMXProjectBase_I::GetEntities() const { return {entities.begin(), entities.end()}; }

std::vector<LMXEntityBase*> LMXProjectBase_I::GetEntitiesBySelected(bool selected) const {
    std::vector<LMXEntityBase*> out;
    for (LMXEntityBase* e : entities)
        if (e->IsSelected() == selected) out.push_back(e);
    out.shrink_to_fit();
    return out;
}

// ---- LMXProject ----

const void*& LMXProject::DisplayOwner() {
    // Handed out by reference so that callers can set it; AddEntity copies the current value into
    // entities added to the global project.
    static const void* owner = nullptr;
    return owner;
}

LMXProject& LMXProject::Global() {
    GpuPool::Instance();  // built first so that it outlives the project's entities
    static LMXProject project;
    return project;
}

LMXProject::LMXProject() {
    RegisterSettingsSection("A1_LMXProject", [this] { return LoadSettings(); }, nullptr);
}

// Runs ahead of the base destructor, so when the destroyed listeners are called the system and
// process entities are already gone, while the main list is still intact.
LMXProject::~LMXProject() {
    for (LMXEntity* e : systemEntities) delete e;
    for (LMXEntity* e : processEntities) delete e;
    systemEntities.clear();
    processEntities.clear();
}

// Looks through the process and system lists first and leaves the main list, with its anchor
// handling, to the base class. The entry is erased before the delete, so the list does not hold a
// dead pointer while the entity's destructor runs.
void LMXProject::RemoveEntity(LMXEntityBase* entity) {
    if (entity == nullptr) return;
    for (auto* list : {&processEntities, &systemEntities}) {
        auto it = std::find_if(list->begin(), list->end(), [entity](LMXEntity* e) { return e == entity; });
        if (it != list->end()) {
            LMXEntity* found = *it;
            list->erase(it);
            delete found;
            return;
        }
    }
    LMXProjectBase_I::RemoveEntity(entity);
}

// Any list value other than system or process means the main list. Only main entities take the
// project's modes and a colour from stream 0, which restarts when the main list is empty.
LMXEntity* LMXProject::AddEntity(ProjectList list, const LMXMesh* mesh) {
    const bool main = list != eSystemList && list != eProcessList;
    if (main && entities.empty()) ResetEntityColorStream(0);
    auto* entity = new LMXEntity;
    if (list == eSystemList)
        systemEntities.push_back(entity);
    else if (list == eProcessList)
        processEntities.push_back(entity);
    else
        entities.push_back(entity);
    entity->project = this;
    if (this == &Global()) entity->shownWith = DisplayOwner();
    entity->SetMesh(mesh);
    if (main) {
        // Tested after SetMesh because it reads the entity's own mesh. A cloud is drawn as points,
        // yet its drawMode field is then set to the project's mode, for use should it gain faces.
        const bool cloud = !entity->mesh.vertices.empty() && entity->mesh.faces.empty();
        entity->SetDrawMode(cloud ? eDrawPoints : drawMode);
        entity->drawMode = drawMode;
        entity->SetShaderMode(shaderMode);
        entity->color = NextEntityColor(0);
    }
    entity->type = list == eSystemList ? eSystem : list == eProcessList ? eProcess : ePrimary;
    return entity;
}

// Compares names exactly and returns the first match in list order, or null when there is none.
LMXEntity* LMXProject::FindEntityByName(const std::string& entityName, ProjectList list) const {
    auto match = [&](LMXEntity* e) { return e != nullptr && e->GetName() == entityName; };
    if (list == eSystemList) {
        for (LMXEntity* e : systemEntities)
            if (match(e)) return e;
    } else if (list == eProcessList) {
        for (LMXEntity* e : processEntities)
            if (match(e)) return e;
    } else {
        for (LMXEntityBase* e : entities)
            if (match(static_cast<LMXEntity*>(e))) return static_cast<LMXEntity*>(e);
    }
    return nullptr;
}

void LMXProject::SetDrawAllExcept(bool value, const LMXEntity* except) {
    for (LMXEntityBase* e : entities)
        if (e != except) e->draw = value;
}

void LMXProject::SetSelectedAllExcept(bool value, const LMXEntity* except) {
    LMXProjectBase_I::SetSelectedAllExcept(value, except);
}

void LMXProject::SetShaderMode(int mode) {
    shaderMode = mode;
    for (LMXEntityBase* e : entities) static_cast<LMXEntity*>(e)->SetShaderMode(mode);
}

void LMXProject::SetDrawMode(int mode) {
    drawMode = mode;
    for (LMXEntityBase* e : entities) {
        // The cast is unchecked: it relies on the main list holding LMXEntity objects, which is
        // what AddEntity puts there.
        auto* entity = static_cast<LMXEntity*>(e);
        entity->SetDrawMode(entity->mesh.faces.empty() ? eDrawPoints : mode);
        entity->drawMode = mode;  // faces it gets back are drawn in the project's mode
    }
}

std::vector<LMXEntity*> LMXProject::GetLastEntities(size_t count) const {
    // Clamped so that the step back from the end cannot pass the beginning: with five entities, a
    // count of 2 starts at index 3 and a count of 10 returns all five, in list order.
    const size_t n = std::min(count, entities.size());
    std::vector<LMXEntity*> out;
    out.reserve(n);
    auto it = entities.end();
    std::advance(it, -static_cast<std::ptrdiff_t>(n));
    for (; it != entities.end(); ++it) out.push_back(static_cast<LMXEntity*>(*it));
    return out;
}

bool LMXProject::LoadSettings() {
    SettingsStore::Instance().Bind(shaderMode, "Render_ShaderMode");
    SettingsStore::Instance().Bind(drawMode, "Render_DrawMode");
    for (int stream = 0; stream < 3; ++stream) ResetEntityColorStream(stream);
    return true;
}

std::vector<LMXMeshExt*> ToMeshExtList(const std::vector<LMXEntity*>& list) {
    std::vector<LMXMeshExt*> out;
    out.reserve(list.size());
    // A null entity stays as a null mesh, so positions match the input list. The pointers lead
    // into the entities and are valid only while those live.
    for (LMXEntity* e : list) out.push_back(e != nullptr ? &e->mesh : nullptr);
    return out;
}

}  // namespace LMX
