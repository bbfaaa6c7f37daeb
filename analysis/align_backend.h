// Alignment back-ends: the alignment run reaches point sets and ICP only through AlignABI, which
// makes, fills and registers alignment meshes behind AlignMeshABI.
//
// AlignInterfaceTM keeps each mesh as sampled points with normals and a KD-tree and registers
// them with the ICP kit (kits/icp: symmetric point-to-plane, rigid; its header says what the
// residual measures). AlignInterfaceML keeps each mesh as handles inside the Faceweld
// mesh-processing library, loaded at run time from the folder of the module that holds this code
// (the add-in); nothing in the add-in selects it.
//
// Matrices are column-major 4x4 floats that place a mesh in world space. Back-ends hold no state
// of their own; one run uses one back-end on one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/math.h"
#include "framework/mesh.h"

namespace LMX {

class AlignMeshABI {
public:
    virtual Mat4 GetMatrix() const = 0;
    virtual void SetMatrix(const Mat4& m) = 0;
    // Frees the geometry (a points mesh also returns to the identity matrix).
    virtual void Release() = 0;
    virtual const std::vector<Vec3>& Vertices() const = 0;
    virtual const std::vector<Vec3>& Normals() const = 0;
    virtual size_t VertexCount() const = 0;
    virtual size_t NormalCount() const = 0;
    // Centre of the local box, placed by the matrix unless the matrix is exactly the identity.
    virtual Vec3 Center() const = 0;
    virtual bool IsEmpty() const = 0;
    // Hands geometry and matrix to a mesh of the same class (whose own geometry is freed first) and
    // leaves this one empty; a mesh of another class is left alone.
    virtual void MoveTo(AlignMeshABI& target) = 0;

protected:
    // Meshes are deleted through the back-end that made them (AlignABI::DeleteMesh).
    ~AlignMeshABI() = default;
};

class AlignABI {
public:
    virtual ~AlignABI() = default;
    // A new empty mesh with the identity matrix, owned by the caller until DeleteMesh.
    virtual AlignMeshABI* NewMesh() = 0;
    // Frees the mesh and everything it holds; null does nothing.
    virtual void DeleteMesh(AlignMeshABI* mesh) = 0;
    // Fills the mesh from the source (its selected vertices only, when it has a selection),
    // averaged on a voxel grid of cell size s when s > 0, and gives it the source's model matrix.
    // False, the mesh left empty, when the source cannot be used (no vertices, or not one normal
    // per vertex) or the mesh belongs to another back-end.
    virtual bool BuildMesh(const LMXMeshExt& source, AlignMeshABI& mesh, float s) = 0;
    // Replaces the target's arrays with the mesh's points and normals (in the mesh's local frame).
    virtual bool CopyToMesh(const AlignMeshABI& mesh, LMXMesh& target) = 0;
    // Registers moving onto fixed by changing moving's matrix; pairs are searched up to
    // 100 x threshold apart. residual: the back-end's fit measure, or -1 when the registration
    // could not run (too few points, no pairs). Points back-end: always true, the caller judges
    // the residual; library back-end: true when the library reported a fit.
    virtual bool RunICP(float& residual, AlignMeshABI& moving, AlignMeshABI& fixed, float threshold) = 0;

    // Iterations of the last RunICP where the back-end counts them (0 otherwise); benchmarks read it.
    int lastIterations = 0;
};

// The points back-end over the ICP kit.
std::unique_ptr<AlignABI> MakeAlignInterfaceTM();
// The Faceweld library back-end.
std::unique_ptr<AlignABI> MakeAlignInterfaceML();

// The Faceweld library: its file name, looked for only beside the module that holds this code.
#if defined(_WIN32)
inline constexpr const char* kMeshLibraryFile = "Faceweld.dll";
#else
inline constexpr const char* kMeshLibraryFile = "libFaceweld.so";
#endif

// Loads the library from the folder of this module on first use. Every entry point the back-end
// knows must be present, or the library is unloaded and the load fails (with one log line); a
// failed load is tried again at the next call; a loaded library stays for the life of the process.
bool LoadMeshLibrary();
// The same from an explicit file, which must be an absolute path (a bare or relative name is
// refused, never searched for).
bool LoadMeshLibraryFrom(const std::filesystem::path& file);
bool IsMeshLibraryLoaded();
// Back to the state at library load, nothing loaded (tests). Every mesh of the library back-end
// must be gone first.
void UnloadMeshLibraryForTesting();

}  // namespace LMX
