// Contents of the LXB containers: images, meshes and the project text, and the project file, a
// run of mesh containers followed by at most one text container.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/image.h"
#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

class StreamHolder;

bool WriteLXBImage(StreamHolder* holder, const LMXImage* image);
// False for a container that is not an image, is damaged, or whose pixel bytes are fewer than its
// size needs (the image is then unchanged).
bool ReadLXBImage(StreamHolder* holder, LMXImage* image);

// One mesh container. False (nothing written) for a mesh whose faces refer to missing vertices or
// whose attribute arrays do not match its vertex count, since such a file could not be read back.
bool WriteLXBMesh(StreamHolder* holder, const LMXMesh* mesh, const LMXImage* texture, const std::string& name,
                  const Mat4& transform);
// Reads one mesh container. Arrays, name and transform whose chunks are absent keep what they
// held. On failure (damaged container, face index out of range, attribute array of the wrong
// length) nothing is changed. A damaged texture is dropped with a log line; the mesh is kept.
bool ReadLXBMesh(StreamHolder* holder, LMXMesh* mesh, LMXImage* texture, std::string* name, Mat4* transform);

// Project file: one mesh container per non-null pointer (texture only when it has pixel bytes),
// then a text container when the text is not empty.
bool WriteLXBFile(StreamHolder* holder, const std::vector<LMXMeshExt*>& meshes, const std::string& text);
// Writes the project file through a temporary file that replaces the target only on success.
bool SaveLXBFile(const std::string& path, const std::vector<LMXMeshExt*>& meshes, const std::string& text);

// Creates the record a mesh read from a project file goes into (for example a new entity's mesh).
using LXBMeshFactory = std::function<LMXMeshExt*()>;
// Reads the containers of a project file: each mesh read whole is moved into a record from the
// factory and appended to `meshes`; a damaged mesh, and one whose values every reader refuses
// (AcceptPlacedMeshValues: a coordinate or its placement not a finite number, a point beyond any
// survey), is skipped with a log line and never reaches the factory; attributes that are not
// finite are left out with a line. The lines name `path` (the file read) and the mesh. The last
// text container replaces `text`. True when a mesh or a text was read.
bool ReadLXBFile(StreamHolder* holder, const LXBMeshFactory& factory, std::vector<LMXMeshExt*>& meshes,
                 std::string& text, const std::string& path = std::string());

}  // namespace LMX
