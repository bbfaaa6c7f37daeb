// Formats added at run time (E57, LAS): a display name, extensions, and callables that read a
// file into a mesh and write a mesh to a file, each given the file's path. The format router asks
// the registry before its built-in formats whenever it works from a path.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/mesh.h"

namespace LMX {

struct MeshFormat {
    std::string name;                     // an entry with an empty name is never found
    std::vector<std::string> extensions;  // without the dot, compared without case
    std::function<bool(const std::string& path, LMXMesh& mesh)> reader;
    std::function<bool(const std::string& path, const LMXMesh& mesh)> writer;
    std::function<void()> release;        // called whenever an object holding it is destroyed

    MeshFormat() = default;
    MeshFormat(const MeshFormat&) = default;
    MeshFormat& operator=(const MeshFormat&) = default;
    ~MeshFormat();

    // Each extension preceded by prefix, joined with separator.
    std::string BuildFilter(const std::string& prefix, const std::string& separator) const;
};

class MeshFormatRegistry {
public:
    // False (nothing added) without extensions, with an empty first extension, or when any
    // extension is already registered.
    static bool Register(const MeshFormat& format);
    // The first format with the path's extension; the bool is false when none has it (the format
    // is then the empty one) or the path is too short or has no '.'.
    static std::pair<bool, const MeshFormat*> Find(const std::string& path);
    static bool HasExtension(const std::string& extension);
    static bool Read(const std::string& path, LMXMesh& mesh);
    static bool Write(const std::string& path, const LMXMesh& mesh);
    static std::string BuildFilter(bool writersOnly, const std::string& prefix, const std::string& separator);
    static const std::vector<MeshFormat>& Formats();
    // Tests only: forgets every registered format.
    static void ResetForTesting();
};

// The format that lookups return when nothing matches.
const MeshFormat& EmptyMeshFormat();

}  // namespace LMX
