// Small helpers shared by the format tests: in-memory holders and files of given bytes.
#pragma once

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "framework/mesh.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

namespace formats_test {

// A holder whose in-memory stream holds `bytes`, positioned at the start.
inline void Fill(LMX::StreamHolder& holder, const std::string& bytes) {
    holder.OpenMemory();
    holder.OutputStream()->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    holder.InputStream()->seekg(0);
}

// The bytes written to a memory holder so far.
inline std::string Contents(LMX::StreamHolder& holder) {
    std::ostringstream copy;
    copy << holder.OutputStream()->rdbuf();
    return copy.str();
}

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << bytes;
}

template <typename T>
std::string Bytes(const T& value) {
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &value, sizeof(T));
    return s;
}

// A small mesh with every attribute: two triangles over four vertices.
inline LMX::LMXMesh FullQuad() {
    LMX::LMXMesh m;
    m.vertices = {{0, 0, 0}, {1.5f, 0, 0}, {1.5f, 2.25f, 0}, {0, 2.25f, -0.125f}};
    m.faces = {{0, 1, 2}, {0, 2, 3}};
    m.normals = {{0, 0, 1}, {0, 0.6f, 0.8f}, {0, 0, 1}, {1, 0, 0}};
    m.colours = {{255, 10, 20, 30}, {255, 40, 50, 60}, {255, 70, 80, 90}, {255, 255, 0, 128}};
    m.texcoords = {{0, 0}, {1, 0}, {1, 1}, {0.25f, 0.75f}};
    return m;
}

}  // namespace formats_test
