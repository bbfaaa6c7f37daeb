// The project text that travels with a project file's meshes: the project's display settings
// ("ProjectExtra": shader and draw modes and per-entity type, line width, point size, colour and
// shader mode), and the hooks through which the geometry and deviation modules write and read
// their own members of the same text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace LMX {

class LMXEntity;
class LMXProject;

// False for a null project; otherwise sets root["ProjectExtra"]: the project's modes and the records
// of the given entities (a file's text names only the meshes it holds), or of the project's main
// list when none are given.
bool WriteProjectExtraJson(nlohmann::json& root, const LMXProject* project,
                           const std::vector<LMXEntity*>* entities = nullptr);
// The "entities" object: one member per named entity (a later entity of the same name replaces an
// earlier one). Sets out and answers true only when at least one entity was written.
bool WriteEntitiesJson(nlohmann::json& out, const std::vector<LMXEntity*>& entities);
// Applies "ProjectExtra" of a project text; true when anything was applied. A text that does not
// parse gives false; a wrongly typed member inside an entity record throws the JSON library's
// type_error, with whatever came before it applied.
bool ReadProjectExtraJson(const std::string& text, LMXProject* project);
// Applies an "entities" object, given as text, to the project's main-list entities by name; true
// when at least one member named an entity.
bool ReadEntitiesJson(const std::string& text, LMXProject* project);
// The display record of the entity `name` in a project text ("ProjectExtra", "entities"), as JSON
// text; empty when the text does not parse or has none.
std::string EntityRecordJson(const std::string& text, const std::string& name);
// Puts a record that EntityRecordJson gave back under `name` in root's "ProjectExtra" "entities"
// (made when missing); a record root holds for that name already stays, and so does root when the
// record does not parse.
void KeepEntityRecordJson(nlohmann::json& root, const std::string& name, const std::string& record);

// A member of the project text owned by a module above the framework. An empty callable writes
// nothing and reads nothing (false). A read while GPU uploads are suspended may leave display
// buffers to build: `uploadsResumed` builds them once uploads run again (UploadSuspension).
// `describes` tells whether the member, written now, describes a file that holds exactly the given
// meshes (empty: any file); a member that does not is left out of that file.
struct ProjectJsonMember {
    std::function<bool(nlohmann::json& root)> write;
    std::function<bool(const std::vector<LMXEntity*>& meshes)> describes;
    std::function<bool(const std::string& text)> read;
    std::function<void()> uploadsResumed;
};
// "Geometry", installed by the geometry module.
ProjectJsonMember& GeometryJsonHook();
// "Deviation", installed by the deviation module.
ProjectJsonMember& DeviationJsonHook();

}  // namespace LMX
