#include "formats/format_registry.h"

#include "framework/paths.h"

namespace LMX {

namespace {

std::vector<MeshFormat>& List() {
    static std::vector<MeshFormat> formats;
    return formats;
}

}  // namespace

MeshFormat::~MeshFormat() {
    if (release) release();
}

std::string MeshFormat::BuildFilter(const std::string& prefix, const std::string& separator) const {
    std::string text;
    for (size_t i = 0; i < extensions.size(); ++i) {
        if (i) text += separator;
        text += prefix + extensions[i];
    }
    return text;
}

const MeshFormat& EmptyMeshFormat() {
    static const MeshFormat empty;
    return empty;
}

bool MeshFormatRegistry::Register(const MeshFormat& format) {
    if (format.extensions.empty() || format.extensions.front().empty()) return false;
    for (const MeshFormat& known : List())
        for (const std::string& a : known.extensions)
            for (const std::string& b : format.extensions)
                if (EqualsNoCase(a, b)) return false;
    List().push_back(format);
    return true;
}

std::pair<bool, const MeshFormat*> MeshFormatRegistry::Find(const std::string& path) {
    if (path.size() <= 3) return {false, nullptr};
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {false, nullptr};
    const std::string extension = path.substr(dot + 1);
    for (const MeshFormat& format : List())
        for (const std::string& e : format.extensions)
            if (EqualsNoCase(e, extension)) return {!format.name.empty(), &format};
    return {false, &EmptyMeshFormat()};
}

bool MeshFormatRegistry::HasExtension(const std::string& extension) {
    for (const MeshFormat& format : List())
        for (const std::string& e : format.extensions)
            if (EqualsNoCase(e, extension)) return true;
    return false;
}

bool MeshFormatRegistry::Read(const std::string& path, LMXMesh& mesh) {
    const auto [found, format] = Find(path);
    if (!found || !format->reader) return false;
    return format->reader(path, mesh);
}

bool MeshFormatRegistry::Write(const std::string& path, const LMXMesh& mesh) {
    const auto [found, format] = Find(path);
    if (!found || !format->writer) return false;
    return format->writer(path, mesh);
}

std::string MeshFormatRegistry::BuildFilter(bool writersOnly, const std::string& prefix, const std::string& separator) {
    std::string text;
    bool first = true;
    for (const MeshFormat& format : List()) {
        if (writersOnly && !format.writer) continue;
        if (!first) text += separator;
        text += format.BuildFilter(prefix, separator);
        first = false;
    }
    return text;
}

const std::vector<MeshFormat>& MeshFormatRegistry::Formats() { return List(); }

void MeshFormatRegistry::ResetForTesting() { List().clear(); }

}  // namespace LMX
