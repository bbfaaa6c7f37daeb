// The geometry entities of a geometry project's main list inside the project text that project
// files carry with their meshes: root key "Geometry", an array whose element 0 holds the
// naming counters and whose further elements hold one entity each, in list order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace LMX {

class LMXGeometryEntity;
class LMXProjectGeometry;
// The document's geometry (analysis/geometry_entity.h).
LMXProjectGeometry& DocumentGeometry();

// Sets root["Geometry"] from the project's main list; false, nothing written, when the list is empty.
// An entity whose numbers are not all finite is left out (and logged) rather than written as null.
bool SaveGeometryJson(nlohmann::json& root, const LMXProjectGeometry& project = DocumentGeometry());

// The naming counters (PointNumber, LineNumber, ...) of a project, in the order its text holds them.
using GeometryCounters = std::array<int32_t, 7>;
GeometryCounters NamingCounters(const LMXProjectGeometry& project);
// Each naming counter of `project` at least `held`'s: a name given out is not given again.
void KeepHigherCounters(LMXProjectGeometry& project, const GeometryCounters& held);

// Whether two entities are stored alike: the same kind, name and numbers, a point's colour aside (a
// point restored from a project text takes the next automatic colour).
bool SameStoredGeometry(const LMXGeometryEntity& a, const LMXGeometryEntity& b);

// Recreates the entities of a project text's "Geometry" array at the end of the project's main list
// and reads its counters. False, nothing changed, for an empty text or a root without "Geometry". A
// text that is not JSON, or a "Geometry" that is not an array, throws the JSON library's error. An
// element that cannot be read (wrong types, a kind code outside 1..7, numbers that are not finite
// or beyond a float) is skipped with a log line; the others load. A counter outside 0..2^31-1 is
// held at the nearer end, with a log line. After loading, the last entity is the only selected one.
bool LoadGeometryJson(const std::string& text, LMXProjectGeometry& project = DocumentGeometry());

// Entities that LoadGeometryJson restored while GPU uploads were suspended have no display buffers
// yet: once uploads run again, this builds them (each entity as it was restored, in its colour).
// Nothing while uploads are still suspended; an entity deleted meanwhile is skipped.
void UploadRestoredGeometry();

}  // namespace LMX
