// One node of a document's component tree: the root shows the document's own meshes; a component
// node is a copy of the component document's root with the component's name and placement.
// Nodes refer to their project weakly: the owning document keeps the project alive.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "framework/math.h"

namespace LMX {
class LMXProject;
class LMXEntity;
}  // namespace LMX

namespace KLV {

struct DocumentNode {
    bool visible = true;
    LMX::Mat4 placement = LMX::Mat4Identity();  // column-major
    std::string name;
    std::list<DocumentNode*> children;           // owned, in insertion order
    std::weak_ptr<LMX::LMXProject> project;
    int drawMode = 0;
    int shaderMode = 0;

    DocumentNode() = default;
    // Deep copy: visible, placement, name, draw mode, project reference and every child.
    DocumentNode(const DocumentNode& other);
    DocumentNode& operator=(const DocumentNode&) = delete;
    ~DocumentNode();

    // Path operations: "/" separates component names; each step takes the first direct child of
    // that name. True when the target was found.
    bool SetPlacementByPath(const std::string& path, const float placement[16]);
    bool SetVisibleByPath(const std::string& path, bool value);
    bool SetVisibleByPath2(const std::string& path, bool a, bool b);
    bool FindNodeByPath(const std::string& path, DocumentNode** out);
    bool HasNodeByPath(const std::string& path);
    // The entity named by the last component, in the main list of the project of the node that
    // holds it (not a child's).
    bool SetEntityDrawByPath(const std::string& path, bool value);
    bool SetEntityDrawByPath2(const std::string& path, bool a, bool b);

    // Stores the draw mode (0 mesh, 1 points, 3 wireframe) and applies it to the node's project
    // when that still exists, then to every child, depth first.
    void SetDrawMode(int mode);
    // The same for the shader mode (LMXProject::SetShaderMode gives every entity the mode).
    void SetShaderMode(int mode);
    // True when no node of the subtree holds an entity in its project's main list (or, with
    // allLists, in its system or process list). A hidden node counts as empty with skipHidden.
    bool IsEmpty(bool allLists, bool skipHidden) const;
    // The picking draw: every ePrimary entity of the tree drawn at its placement (not forced).
    // Callers bracket it with LMXRender::BeginDraw and EndDraw. Always true.
    bool DrawPrimaryEntities(bool allLists, bool skipHidden);
    // Profiles (kind eProfile) of the selected nodes and lists get shader mode 6 back. Always true.
    bool RestoreProfileShaders(bool allLists, bool skipHidden);
    // Uploads every entity of the selected nodes and lists again, at its placement. Always true.
    bool ReuploadMeshes(bool allLists, bool skipHidden);

    // Removes the first direct child of that name (destroying it); false when there is none.
    bool RemoveChild(const std::string& name);
    // Destroys every child.
    void ClearChildren();
};

// A root node: visible, identity placement, the given name and project.
DocumentNode* MakeRootNode(const std::string& name, const std::shared_ptr<LMX::LMXProject>& project);

}  // namespace KLV
