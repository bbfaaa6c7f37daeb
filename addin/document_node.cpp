/*
 * Resolves slash-separated component paths in a tree of nodes and runs changes, lookups and
 * recursive passes over it. The by-path methods go through WalkPath, which descends to the node
 * holding the last component; from there WithChild picks a child node and SetEntityDraw an entity
 * of the holder's project. Nodes own their children through raw pointers but refer to a project
 * weakly, so the code here locks it before use and treats an expired one as having no entities.
 * Copied nodes share the project, so an entity changed through one node is changed for the others
 * too.
 */
#include "addin/document_node.h"

#include <cstring>

#include "addin/host_queries.h"
#include "viewer/project.h"
#include "viewer/render.h"

namespace KLV {

// Children are cloned recursively and belong to the copy, while the project reference still names
// the same project: placement and visibility can then differ per copy, entities cannot.
DocumentNode::DocumentNode(const DocumentNode& other)
    : visible(other.visible),
      placement(other.placement),
      name(other.name),
      project(other.project),
      drawMode(other.drawMode),
      shaderMode(other.shaderMode) {
    for (const DocumentNode* child : other.children) children.push_back(new DocumentNode(*child));
}

DocumentNode::~DocumentNode() { ClearChildren(); }

// Pointers obtained earlier from FindNodeByPath into this subtree dangle after this call.
void DocumentNode::ClearChildren() {
    for (DocumentNode* child : children) delete child;
    children.clear();
}

bool DocumentNode::RemoveChild(const std::string& childName) {
    for (auto it = children.begin(); it != children.end(); ++it)
        if ((*it)->name == childName) {
            delete *it;
            children.erase(it);
            return true;
        }
    return false;
}

namespace {

DocumentNode* FirstChildNamed(DocumentNode& node, const std::string& name) {
    for (DocumentNode* child : node.children)
        if (child->name == name) return child;
    return nullptr;
}

// Walks the path down to the node that holds its last component, then runs `act` on that node
// with the last component. Each step takes the first child of its name, so equal names at one
// level hide each other.
template <class Act>
bool WalkPath(DocumentNode& node, const std::string& path, Act&& act) {
    // For "A/B/C" the loop steps to A, then to B, and calls act(B, "C"). A path without a slash
    // acts on the starting node itself, whose own name is never part of the path.
    DocumentNode* current = &node;
    std::string rest = path;
    for (;;) {
        const size_t slash = rest.find('/');
        if (slash == std::string::npos) return act(*current, rest);
        DocumentNode* child = FirstChildNamed(*current, rest.substr(0, slash));
        if (!child) return false;
        current = child;
        rest = rest.substr(slash + 1);
    }
}

template <class Act>
bool WithChild(DocumentNode& node, const std::string& path, Act&& act) {
    return WalkPath(node, path, [&](DocumentNode& holder, const std::string& last) {
        DocumentNode* target = FirstChildNamed(holder, last);
        if (!target) return false;
        act(*target);
        return true;
    });
}

bool SetEntityDraw(DocumentNode& node, const std::string& path, bool value) {
    return WalkPath(node, path, [&](DocumentNode& holder, const std::string& last) {
        // The locked pointer keeps the project alive while its entity is used. For "A/M" the
        // entity M is sought in A's project, and no child named M is needed.
        std::shared_ptr<LMX::LMXProject> project = holder.project.lock();
        if (!project) return false;
        LMX::LMXEntity* entity = project->FindEntityByName(last, LMX::eMainList);
        if (!entity) return false;
        entity->draw = value;
        return true;
    });
}

}  // namespace

bool DocumentNode::SetPlacementByPath(const std::string& path, const float values[16]) {
    return WithChild(*this, path, [&](DocumentNode& n) { std::memcpy(n.placement.m, values, sizeof(n.placement.m)); });
}
bool DocumentNode::SetVisibleByPath(const std::string& path, bool value) {
    return WithChild(*this, path, [&](DocumentNode& n) { n.visible = value; });
}
bool DocumentNode::SetVisibleByPath2(const std::string& path, bool a, bool b) {
    // Either flag hides the node: only a = false with b = false gives visible = true.
    return SetVisibleByPath(path, !(a || b));
}
bool DocumentNode::FindNodeByPath(const std::string& path, DocumentNode** out) {
    return WithChild(*this, path, [&](DocumentNode& n) {
        // When nothing is found, out keeps its former value. The node stays owned by the tree.
        if (out) *out = &n;
    });
}
bool DocumentNode::HasNodeByPath(const std::string& path) {
    return WithChild(*this, path, [](DocumentNode&) {});
}
bool DocumentNode::SetEntityDrawByPath(const std::string& path, bool value) { return SetEntityDraw(*this, path, value); }
bool DocumentNode::SetEntityDrawByPath2(const std::string& path, bool a, bool b) {
    return SetEntityDraw(*this, path, !(a || b));
}

void DocumentNode::SetDrawMode(int mode) {
    drawMode = mode;
    if (std::shared_ptr<LMX::LMXProject> p = project.lock()) p->SetDrawMode(mode);
    for (DocumentNode* child : children) child->SetDrawMode(mode);
}

void DocumentNode::SetShaderMode(int mode) {
    shaderMode = mode;
    if (std::shared_ptr<LMX::LMXProject> p = project.lock()) p->SetShaderMode(mode);
    for (DocumentNode* child : children) child->SetShaderMode(mode);
}

bool DocumentNode::IsEmpty(bool allLists, bool skipHidden) const {
    // This returns before the children are looked at, so a visible child under a hidden node does
    // not count either.
    if (skipHidden && !visible) return true;
    if (std::shared_ptr<LMX::LMXProject> p = project.lock()) {
        if (!p->entities.empty()) return false;
        if (allLists && (!p->systemEntities.empty() || !p->processEntities.empty())) return false;
    }
    for (const DocumentNode* child : children)
        if (!child->IsEmpty(allLists, skipHidden)) return false;
    return true;
}

bool DocumentNode::DrawPrimaryEntities(bool allLists, bool skipHidden) {
    LMX::LMXRender& render = LMX::LMXRender::Instance();
    VisitPlacedEntities(*this, allLists, skipHidden, [&](LMX::LMXEntity& e) {
        if (e.type == LMX::ePrimary) render.DrawEntity(&e);
        return true;
    });
    return true;
}

bool DocumentNode::RestoreProfileShaders(bool allLists, bool skipHidden) {
    VisitPlacedEntities(*this, allLists, skipHidden, [](LMX::LMXEntity& e) {
        // A tree-wide SetShaderMode overwrites the mode of profiles as well, so this has to run
        // after it. The nodes' stored shaderMode is left alone.
        if (e.type == LMX::eProfile) e.SetShaderMode(6);
        return true;
    });
    return true;
}

bool DocumentNode::ReuploadMeshes(bool allLists, bool skipHidden) {
    VisitPlacedEntities(*this, allLists, skipHidden, [](LMX::LMXEntity& e) {
        e.UploadMesh(e.mesh);
        return true;
    });
    return true;
}

// The caller owns the returned node and must keep the project alive elsewhere, since the node
// holds it only weakly.
DocumentNode* MakeRootNode(const std::string& name, const std::shared_ptr<LMX::LMXProject>& project) {
    auto* node = new DocumentNode();
    node->name = name;
    node->project = project;
    return node;
}

}  // namespace KLV
