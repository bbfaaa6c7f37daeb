// Small helpers shared by the format tests: in-memory holders and files of given bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/log.h"
#include "framework/mesh.h"
#include "framework/stream_holder.h"
#include "support/file_size_limit.h"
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

// Every array of `got` equals that of `expected`.
inline void ExpectSameArrays(const LMX::LMXMesh& got, const LMX::LMXMesh& expected) {
    EXPECT_EQ(got.vertices, expected.vertices);
    EXPECT_EQ(got.faces, expected.faces);
    EXPECT_EQ(got.normals, expected.normals);
    EXPECT_EQ(got.colours, expected.colours);
    EXPECT_EQ(got.texcoords, expected.texcoords);
}

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << bytes;
}

// The log of this test (its own per-user folder) written since the mark, which moves to its end.
inline std::string LogSince(size_t& mark) {
    std::string log;
    std::error_code none;
    for (const auto& entry : std::filesystem::directory_iterator(LMX::LogFile::Instance().GetLogDirectory(), none))
        log += ReadFileBytes(entry.path().string());
    const std::string since = log.substr(std::min(mark, log.size()));
    mark = log.size();
    return since;
}

// A test with its own folders and its own log, which it reads as it goes.
class LoggedTest : public kelvane::test::TempDirTest {
protected:
    void SetUp() override {
        kelvane::test::TempDirTest::SetUp();
        LMX::LogFile::Instance().Reset();
    }
    void TearDown() override {
        LMX::LogFile::Instance().Reset();
        kelvane::test::TempDirTest::TearDown();
    }
    // The log written since the last call.
    std::string LogSince() { return formats_test::LogSince(mMark); }

private:
    size_t mMark = 0;
};

template <typename T>
std::string Bytes(const T& value) {
    std::string s(sizeof(T), '\0');
    std::memcpy(s.data(), &value, sizeof(T));
    return s;
}

// A square grid of n x n vertices in two triangles a cell, with normals and colours.
inline LMX::LMXMesh Grid(int n) {
    LMX::LMXMesh m;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            m.vertices.push_back({x * 0.25f, y * 0.5f, float((x * y) % 7)});
            m.normals.push_back({0, 0, 1});
            m.colours.push_back({255, uint8_t(x), uint8_t(y), 200});
        }
    for (uint32_t y = 0; y + 1 < uint32_t(n); ++y)
        for (uint32_t x = 0; x + 1 < uint32_t(n); ++x) {
            const uint32_t i = y * n + x;
            m.faces.push_back({i, i + 1, i + n});
            m.faces.push_back({i + 1, i + n + 1, i + n});
        }
    return m;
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
