// Saved camera views: named camera positions the user can return to, carried in the project text
// under "Cameras". Each document keeps its own views (the add-in gives every document a view
// project); the process-wide project holds the default view's settings, and the views of the
// viewer when no document is there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/math.h"
#include "viewer/document_scope.h"
#include "viewer/project.h"

namespace LMX {

class LMXViewEntity : public LMXEntityBase {
public:
    std::string name;
    Mat4 centerTranslation;
    Mat4 translation;
    Quat rotation;
    float objectSize = 0.0f;

    LMXViewEntity();
    const std::string GetName() const override { return name; }
    void SetName(const std::string& value) override { name = value; }
    // Moves the camera to this view.
    void Activate() override;
};

class LMXProjectView : public LMXProjectBase<LMXViewEntity> {
public:
    // The process-wide project, which alone registers the settings section "A1_ProjectView".
    static LMXProjectView& Global();

    uint64_t viewCounter = 0;
    bool exists = false;
    // Carried from one settings file to the next; not in the list.
    LMXViewEntity defaultView;

    LMXProjectView();
    bool LoadSettings();
    // Appends a view named "Camera <viewCounter>" holding the camera's current state.
    LMXViewEntity* AddView();
    // Tests: no views, counter 0, default view cleared.
    void ResetForTesting();
};

// The views a project file is read into or written from, and the view list shows: those of the
// innermost DocumentViewsScope, else those the hook gives (the add-in: the active document's),
// else the process-wide project's.
LMXProjectView& DocumentViews();
std::function<LMXProjectView*()>& DocumentViewsHook();
using DocumentViewsScope = DocumentScope<LMXProjectView>;

// Whether two saved views are stored alike: the same name, placement and object size.
bool SameStoredView(const LMXViewEntity& a, const LMXViewEntity& b);
// Writes root["Cameras"] from `views`; false (nothing written) when it holds no saved view.
bool WriteCameraViewsJson(nlohmann::json& root, const LMXProjectView& views = DocumentViews());
// Appends the views of a project text to `views`, whose counter becomes the text's; false for an
// empty text or one without "Cameras". A text that does not parse or a wrongly typed member throws
// the JSON library's exception, with the views read so far kept. The camera does not move.
bool ReadCameraViewsJson(const std::string& text, LMXProjectView& views = DocumentViews());

}  // namespace LMX
