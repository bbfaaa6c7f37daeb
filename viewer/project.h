// Projects: owning, ordered lists of entities with the selection behaviour of a list panel
// (click, shift-click) and typed queries.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "viewer/entity.h"

namespace LMX {

class LMXProjectBase_I {
public:
    using EntityList = std::list<LMXEntityBase*>;

    std::string name;
    EntityList entities;
    EntityList::iterator anchor = entities.end();  // the end position: no anchor

    LMXProjectBase_I() = default;
    LMXProjectBase_I(const LMXProjectBase_I&) = delete;
    LMXProjectBase_I& operator=(const LMXProjectBase_I&) = delete;
    virtual ~LMXProjectBase_I();

    virtual void RemoveEntities(const std::vector<LMXEntityBase*>& list);
    // Unlinks and deletes an entity of the main list; an entity that is not there is left alone.
    virtual void RemoveEntity(LMXEntityBase* entity);
    virtual void DeleteAll(EntityList& list);
    virtual void Clear();

    void SelectRange(EntityList::iterator clicked);
    void SelectOnly(EntityList::iterator clicked);
    void SetSelectedAllExcept(bool selected, const LMXEntityBase* except);
    std::vector<LMXEntityBase*> GetEntities() const;
    std::vector<LMXEntityBase*> GetEntitiesBySelected(bool selected) const;
    bool HasAnchor() const { return anchor != entities.end(); }
    // The position of an entity in the main list (the end position when absent).
    EntityList::iterator Find(const LMXEntityBase* entity);
};

// Panels that keep a project pointer from one frame to the next (a pending delete confirmation)
// register a listener, which every project's destructor calls with itself, so that they drop the
// pointer before it dangles (a part's projects go when the part closes). Registered once.
using ProjectDestroyedListener = void (*)(const LMXProjectBase_I* project);
void AddProjectDestroyedListener(ProjectDestroyedListener listener);

template <typename T>
class LMXProjectBase : public LMXProjectBase_I {
public:
    std::vector<T*> GetEntities() const { return Collect([](const T*) { return true; }); }
    std::vector<T*> GetEntitiesByDraw(bool draw) const {
        return Collect([draw](const T* e) { return e->draw == draw; });
    }
    std::vector<T*> GetEntitiesByDrawAndSelected(bool draw, bool selected) const {
        return Collect([=](const T* e) { return e->draw == draw && e->IsSelected() == selected; });
    }
    std::vector<T*> GetEntitiesBySelected(bool selected) const {
        return Collect([selected](const T* e) { return e->IsSelected() == selected; });
    }

protected:
    template <typename Pred>
    std::vector<T*> Collect(Pred pred) const {
        std::vector<T*> out;
        for (LMXEntityBase* e : entities) {
            T* typed = static_cast<T*>(e);
            if (typed != nullptr && pred(typed)) out.push_back(typed);
        }
        return out;
    }
};

// Which list of an LMXProject an operation works on.
enum ProjectList : int { eMainList = 0, eSystemList = 1, eProcessList = 2 };

// How the main project draws, as it stands at library load.
struct LMXProjectDisplay {
    int32_t shaderMode = 0;
    int32_t drawMode = 0;
    bool visible = true;
};

class LMXProject : public LMXProjectBase<LMXEntity>, public LMXProjectDisplay {
public:
    // The process-wide main project.
    static LMXProject& Global();

    std::list<LMXEntity*> systemEntities;
    std::list<LMXEntity*> processEntities;

    LMXProject();
    // Deletes the entities of all three lists.
    ~LMXProject() override;

    void RemoveEntity(LMXEntityBase* entity) override;
    // A new entity of the list; one of the process-wide project is shown with DisplayOwner().
    virtual LMXEntity* AddEntity(ProjectList list, const LMXMesh* mesh);
    // The key of the document the process-wide project's new entities are made for (see
    // LMXEntity::shownWith): set while the add-in works for one document, else null.
    static const void*& DisplayOwner();

    LMXEntity* FindEntityByName(const std::string& name, ProjectList list) const;
    void SetDrawAllExcept(bool draw, const LMXEntity* except);
    void SetSelectedAllExcept(bool selected, const LMXEntity* except);
    void SetShaderMode(int mode);
    void SetDrawMode(int mode);
    std::vector<LMXEntity*> GetLastEntities(size_t count) const;
    bool LoadSettings();
    // The display settings back to their value at library load (tests).
    void ResetDisplayForTesting() { static_cast<LMXProjectDisplay&>(*this) = LMXProjectDisplay{}; }
};

std::vector<LMXMeshExt*> ToMeshExtList(const std::vector<LMXEntity*>& entities);

}  // namespace LMX
