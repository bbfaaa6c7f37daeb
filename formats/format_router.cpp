#include "formats/format_router.h"

#include <algorithm>
#include <exception>
#include <istream>
#include <string_view>

#include "formats/ascii_points.h"
#include "formats/format_registry.h"
#include "formats/gltf.h"
#include "formats/lxb_file.h"
#include "formats/lxs.h"
#include "formats/mesh_write_check.h"
#include "formats/obj.h"
#include "formats/ply.h"
#include "formats/stl.h"
#include "framework/atomic_file.h"
#include "framework/file_values.h"
#include "framework/import_state.h"
#include "framework/log.h"
#include "framework/paths.h"
#include "framework/stream_holder.h"
#include "framework/text.h"

namespace LMX {

namespace {

// A stream whose count fits its bytes as binary STL lays them out is binary (its header may start
// with "solid"); else text STL when it starts as one, refused with the text reader's reason; else
// binary, refused with the binary reader's.
bool ReadStl(const MeshReadCall& c) {
    if (IsBinarySTLLayout(c.holder)) return ReadSTLBinary(c.holder, c.mesh, c.path);
    std::string why;
    if (ReadSTLAscii(c.holder, c.mesh, &why, c.path)) return true;
    if (!why.empty()) {
        LogError(ReadingSource("STL", c.path) + ": " + why);
        return false;
    }
    std::istream* in = c.holder.InputStream();
    in->clear();
    in->seekg(0);
    return ReadSTLBinary(c.holder, c.mesh, c.path);
}

bool ReadLxb(const MeshReadCall& c) {
    std::string name;
    Mat4 transform;
    return ReadLXBMesh(&c.holder, &c.mesh, nullptr, &name, &transform);
}

// An exported mesh needs a vertex; project files (WriteLXBMesh's other caller) may hold empty ones.
bool WriteLxb(const MeshWriteCall& c) {
    return CanWriteMesh(c.mesh, "LXB") && WriteLXBMesh(&c.holder, &c.mesh, nullptr, std::string(), Mat4{});
}

// ASC and TXT values are separated by blanks, tabs or commas; CSV values by commas only.
constexpr const char* kAscSeparators = " \t,";

// The built-in formats. Rows marked listed appear in the built-in extension list in table order:
// stl, ply, lxb, obj, lxs, asc, csv, pts, glb. Readable-only extensions (txt, obc) and path-only
// ones (gltf) are not listed.
const std::vector<MeshFormatRow> kRows = {
    {"stl", true, ReadStl, [](const MeshWriteCall& c) { return WriteSTLBinary(c.holder, c.mesh); }, nullptr},
    {"ply", true, [](const MeshReadCall& c) { return ReadPLY(c.holder, c.mesh, c.path); },
     [](const MeshWriteCall& c) { return WritePLY(c.holder, c.mesh); }, nullptr},
    {"lxb", true, ReadLxb, WriteLxb, nullptr},
    {"obj", true, [](const MeshReadCall& c) { return ReadOBJ(c.holder, c.mesh, c.path); },
     [](const MeshWriteCall& c) { return WriteOBJ(c.holder, c.mesh); }, nullptr},
    {"lxs", true, [](const MeshReadCall& c) { return ReadLXS(c.holder, c.mesh, c.path); },
     [](const MeshWriteCall& c) { return WriteLXS(c.holder, c.mesh); }, nullptr},
    {"asc", true, [](const MeshReadCall& c) { return ReadAsciiPoints(c.holder, c.mesh, kAscSeparators, c.path); },
     [](const MeshWriteCall& c) { return WriteAsciiPoints(c.holder, c.mesh, ","); }, nullptr},
    {"txt", false, [](const MeshReadCall& c) { return ReadAsciiPoints(c.holder, c.mesh, kAscSeparators, c.path); }, nullptr, nullptr},
    {"obc", false, [](const MeshReadCall& c) { return ReadOBC(c.holder, c.mesh, false, 2, c.path); }, nullptr, nullptr},
    {"csv", true, [](const MeshReadCall& c) { return ReadAsciiPoints(c.holder, c.mesh, ",", c.path); },
     [](const MeshWriteCall& c) { return WriteAsciiPoints(c.holder, c.mesh, ","); }, nullptr},
    {"pts", true, [](const MeshReadCall& c) { return ReadPTS(c.holder, c.mesh, c.path); },
     [](const MeshWriteCall& c) { return WritePTS(c.holder, c.mesh); }, nullptr},
    // glTF text is read and written by path (its buffers and images may lie beside it).
    {"gltf", false, [](const MeshReadCall& c) { return ReadGltfFile(c.path, c.mesh, c.extra, false); }, nullptr,
     [](const std::string& path, const LMXMesh& mesh) { return SaveGltfFile(path, mesh, false); }},
    {"glb", true, [](const MeshReadCall& c) { return ReadGltfStream(c.holder, c.mesh, c.extra, true, std::string(), c.path); },
     [](const MeshWriteCall& c) { return WriteGltfStream(c.holder, c.mesh, true); }, nullptr},
};

const MeshFormatRow* FindRow(const std::string& extension) {
    for (const MeshFormatRow& row : kRows)
        if (EqualsNoCase(extension, row.extension)) return &row;
    return nullptr;
}

}  // namespace

const std::vector<MeshFormatRow>& BuiltinFormatRows() { return kRows; }

const std::vector<std::string>& GetBuiltinExtensions() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> l;
        for (const MeshFormatRow& row : kRows)
            if (row.listed) l.emplace_back(row.extension);
        return l;
    }();
    return list;
}

bool IsBuiltinExtension(const std::string& text) {
    const std::string extension = TrimToExtension(text);
    for (const std::string& e : GetBuiltinExtensions())
        if (EqualsNoCase(extension, e)) return true;
    return false;
}

bool IsSupportedFile(const std::string& path) {
    const std::string extension = GetExtension(path);
    if (IsBuiltinExtension(extension)) return true;
    if (MeshFormatRegistry::HasExtension(extension)) return true;
    const MeshFormatRow* row = FindRow(extension);
    return row && row->writeFile;
}

bool WriterAddsOffset(const std::string& path) {
    const std::string extension = GetExtension(path);
    for (const char* e : {"ply", "las", "laz", "e57", "lxs", "asc", "csv", "pts", "obj"})
        if (EqualsNoCase(extension, e)) return true;
    return false;
}

bool ReadMesh(const std::string& path, StreamHolder* holder, LMXMesh& mesh, uint64_t extra) {
    return holder ? ReadMeshStream(path, holder, mesh, extra) : ReadMeshFile(path, mesh, extra);
}

bool WriteMesh(const std::string& path, StreamHolder* holder, const LMXMesh& mesh) {
    return holder ? WriteMeshStream(path, holder, mesh) : WriteMeshFile(path, mesh);
}

bool ReadMeshFile(const std::string& path, LMXMesh& mesh, uint64_t extra) {
    const std::string extension = GetExtension(path);
    if (MeshFormatRegistry::HasExtension(extension)) {
        try {
            return MeshFormatRegistry::Read(path, mesh) && AcceptFileValues(path, mesh);
        } catch (const std::exception& e) {
            LogError("Reading " + path + " failed: " + e.what());
            return false;
        }
    }
    StreamHolder holder;
    holder.Open(path, StreamHolder::kRead);
    return ReadMeshStream(path, &holder, mesh, extra);
}

bool ReadMeshStream(const std::string& path, StreamHolder* holder, LMXMesh& mesh, uint64_t extra) {
    if (!holder || !holder->IsOpen()) {
        LogError("Reading " + path + " failed: the file could not be opened");
        return false;
    }
    const MeshFormatRow* row = FindRow(GetExtension(path));
    if (!row || !row->read) {
        LogError("Reading " + path + " failed: no reader reads files of this extension");
        return false;
    }
    try {
        if (row->read(MeshReadCall{path, *holder, mesh, extra})) return AcceptFileValues(path, mesh);
        // The reader's own line, when it wrote one, gave the detail.
        LogError("Reading " + path + " failed: it is not a readable " + std::string(row->extension) + " file");
    } catch (const std::exception& e) {
        LogError("Reading " + path + " failed: " + e.what());
    }
    return false;
}

namespace {
// The log line of a path that no writer takes; false.
bool NoWriterFor(const std::string& path) {
    LogError("Writing " + path + " refused: no writer writes files of this extension");
    return false;
}
}  // namespace

bool WriteMeshStream(const std::string& path, StreamHolder* holder, const LMXMesh& mesh) {
    const MeshFormatRow* row = FindRow(GetExtension(path));
    if (!row || !row->write) return NoWriterFor(path);
    StreamHolder empty;
    StreamHolder& target = holder ? *holder : empty;
    try {
        if (!row->write(MeshWriteCall{path, target, mesh})) {
            // A writer that refused the mesh said why; a file that refused the data is said here.
            if (target.FileError()) WriteFailed(path, target.FileError().message());
            return false;
        }
    } catch (const std::exception& e) {
        return WriteFailed(path, e.what());
    }
    // A stream that refused the data (a full disk) is a failed write.
    std::iostream* out = target.OutputStream();
    if (out && !out->flush().fail()) return true;
    return WriteFailed(path, SystemReason(target.FileError(), "the data could not be stored"));
}

bool WriteMeshFile(const std::string& path, const LMXMesh& mesh) {
    const std::string extension = GetExtension(path);
    if (MeshFormatRegistry::HasExtension(extension))
        return WritePathAtomically(path, [&](const std::string& temp) {
            // The registered writer is chosen by the real path; it writes the temporary file.
            const auto [found, format] = MeshFormatRegistry::Find(path);
            return found && format->writer && format->writer(temp, mesh);
        });
    const MeshFormatRow* row = FindRow(extension);
    if (row && row->writeFile)
        return WritePathAtomically(path, [&](const std::string& temp) { return row->writeFile(temp, mesh); });
    if (!IsBuiltinExtension(extension) || !row || !row->write) return NoWriterFor(path);
    return WriteFileAtomically(path, [&](StreamHolder& holder) { return WriteMeshStream(path, &holder, mesh); });
}

}  // namespace LMX
