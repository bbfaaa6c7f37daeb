// Saved camera views: named camera positions the user can return to, kept in one process-wide
// project and carried in the project text under "Cameras".
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/math.h"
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
    static LMXProjectView& Global();

    uint64_t viewCounter = 0;
    bool exists = false;
    // Carried from one settings file to the next; not in the list.
    LMXViewEntity defaultView;

    // Registers the settings section "A1_ProjectView".
    LMXProjectView();
    bool LoadSettings();
    // Appends a view named "Camera <viewCounter>" holding the camera's current state.
    LMXViewEntity* AddView();
    // Tests: no views, counter 0, default view cleared.
    void ResetForTesting();
};

// Writes root["Cameras"]; false (nothing written) when there is no saved view.
bool WriteCameraViewsJson(nlohmann::json& root);
// Appends the views of a project text to the global view project; false for an empty text or one
// without "Cameras". A text that does not parse or a wrongly typed member throws the JSON
// library's exception, with the views read so far kept. The camera does not move.
bool ReadCameraViewsJson(const std::string& text);

}  // namespace LMX
