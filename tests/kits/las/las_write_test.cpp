// Our writer's files read back with the values written, compressed or not; damaged files fail
// cleanly.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "kits/las/las.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

using kelvane::test::SharedFixturePath;

namespace {

std::vector<uint8_t> Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Spit(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Cloud {
    std::vector<int32_t> xyz;
    std::vector<uint16_t> rgb;
    std::vector<uint8_t> cls;
    std::vector<uint16_t> intensity;
};

// A scan-like walk with jumps, repeated points and the extremes of every field.
Cloud MakeCloud(size_t n, uint32_t seed)
{
    Cloud c;
    std::mt19937 rng(seed);
    int32_t x = 0, y = 0, z = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t r = rng();
        if (i % 997 == 5) {
            x = INT32_MAX;
            y = INT32_MIN;
            z = (i & 1) ? INT32_MIN : INT32_MAX;
        } else if (r % 50 == 0) {
            x = static_cast<int32_t>(rng());
            y = static_cast<int32_t>(rng());
            z = static_cast<int32_t>(rng());
        } else if (r % 7 != 0) {
            // wrapping steps: the walk may run past the extremes
            auto step = [&](int32_t v, uint32_t span) {
                return static_cast<int32_t>(static_cast<uint32_t>(v) + rng() % span - span / 2);
            };
            x = step(x, 2001);
            y = step(y, 201);
            z = step(z, 51);
        }
        c.xyz.insert(c.xyz.end(), {x, y, z});
        const uint16_t grey = static_cast<uint16_t>(rng());
        if (r % 3 == 0) c.rgb.insert(c.rgb.end(), {grey, grey, grey});
        else c.rgb.insert(c.rgb.end(), {static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng() & 0xFF00), 65535});
        c.cls.push_back(static_cast<uint8_t>(r % 5 == 0 ? rng() % 32 : 2));
        c.intensity.push_back(static_cast<uint16_t>(r % 4 == 0 ? rng() : 300));
    }
    return c;
}

}  // namespace

class LasWrite : public kelvane::test::TempDirTest {};

TEST_F(LasWrite, RoundTripsOfBothFormatsCompressedOrNot)
{
    const Cloud cloud = MakeCloud(23456, 7);
    for (int format : {0, 2}) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "format " << format << (compressed ? " laz" : " las"));
            laskit::WriteSpec request;
            request.pointFormat = format;
            request.compressed = compressed;
            request.scale = {0.01, 0.001, 0.0001};
            request.offset = {1000, -2000, 0};
            request.min = {-1, -2, -3};
            request.max = {4, 5, 6};
            request.chunkSize = 5000;  // several chunks, the last one short
            request.threads = 3;
            laskit::WritePoints wp;
            wp.count = cloud.cls.size();
            wp.xyz = cloud.xyz.data();
            wp.rgb = cloud.rgb.data();
            wp.classification = cloud.cls.data();
            wp.intensity = cloud.intensity.data();
            const std::string path = tempFile(compressed ? "out.laz" : "out.las");
            std::string error;
            ASSERT_TRUE(laskit::WriteFile(path, request, wp, error)) << error;

            laskit::HeaderInfo h;
            laskit::Points p;
            ASSERT_TRUE(laskit::ReadFile(path, h, p, error)) << error;
            EXPECT_EQ(h.versionMajor, 1);
            EXPECT_EQ(h.versionMinor, 2);
            EXPECT_EQ(h.headerSize, 227u);
            EXPECT_EQ(h.pointDataOffset, compressed ? 227u + 54 + 34 + 6 * (format == 2 ? 2 : 1) : 227u);
            EXPECT_EQ(h.pointFormat, format);
            EXPECT_EQ(h.recordLength, format == 2 ? 26u : 20u);
            EXPECT_EQ(h.compressed, compressed);
            EXPECT_EQ(h.scale, request.scale);
            EXPECT_EQ(h.offset, request.offset);
            EXPECT_EQ(h.min, request.min);
            EXPECT_EQ(h.max, request.max);
            ASSERT_EQ(p.count, wp.count);
            for (size_t i = 0; i < p.count; ++i) {
                for (int a = 0; a < 3; ++a)
                    ASSERT_EQ(p.xyz[3 * i + a], cloud.xyz[3 * i + a] * request.scale[a] + request.offset[a]) << i;
                ASSERT_EQ(p.classification[i], cloud.cls[i]) << i;
                ASSERT_EQ(p.intensity[i], cloud.intensity[i]) << i;
                ASSERT_EQ(p.returnNumber[i], 1);
                ASSERT_EQ(p.numberOfReturns[i], 1);
            }
            if (format == 2) EXPECT_TRUE(std::equal(p.rgb.begin(), p.rgb.end(), cloud.rgb.begin(), cloud.rgb.end()));
            else EXPECT_TRUE(p.rgb.empty());
        }
    }
}

TEST_F(LasWrite, EmptySmallAndRefusedWrites)
{
    std::string error;
    laskit::WriteSpec request;
    request.compressed = true;
    for (size_t n : {0u, 1u, 2u}) {
        const Cloud cloud = MakeCloud(n, 3);
        laskit::WritePoints wp;
        wp.count = n;
        wp.xyz = cloud.xyz.data();
        ASSERT_TRUE(laskit::WriteFile(tempFile("small.laz"), request, wp, error)) << error;
        laskit::HeaderInfo h;
        laskit::Points p;
        ASSERT_TRUE(laskit::ReadFile(tempFile("small.laz"), h, p, error)) << error;
        ASSERT_EQ(p.count, n);
        for (size_t i = 0; i < 3 * n; ++i) EXPECT_DOUBLE_EQ(p.xyz[i], cloud.xyz[i] * 0.001);
    }
    // Classes above 31 do not fit a 1.2 point; a folder that does not exist cannot take a file.
    const Cloud cloud = MakeCloud(3, 3);
    const uint8_t classes[3] = {2, 40, 2};
    laskit::WritePoints wp;
    wp.count = 3;
    wp.xyz = cloud.xyz.data();
    wp.classification = classes;
    EXPECT_FALSE(laskit::WriteFile(tempFile("bad.las"), request, wp, error));
    EXPECT_FALSE(std::filesystem::exists(tempFile("bad.las")));
    wp.classification = nullptr;
    // The system's reason is given; the caller names the file.
    EXPECT_FALSE(laskit::WriteFile(tempFile("missing/x.las"), request, wp, error));
    EXPECT_EQ(error, "cannot create the file: " + std::string(std::strerror(ENOENT)));
    request.pointFormat = 3;
    EXPECT_FALSE(laskit::WriteFile(tempFile("f3.las"), request, wp, error));
    // Refused writes leave no file and no temporary behind.
    for (const auto& e : std::filesystem::directory_iterator(tempDir()))
        EXPECT_TRUE(e.path().filename() == "small.laz" || e.is_directory()) << e.path();
}

// A file that stops growing midway (a full disk; here a file size limit) fails the write with the
// system's reason and leaves the old file whole.
TEST_F(LasWrite, AFileThatStopsGrowingGivesTheSystemsReason)
{
    const Cloud cloud = MakeCloud(5000, 9);
    laskit::WritePoints wp;
    wp.count = 5000;
    wp.xyz = cloud.xyz.data();
    const std::string path = tempFile("old.las");
    Spit(path, {1, 2, 3});
    const std::string reason = "writing the file failed: " + std::string(std::strerror(EFBIG));
    EXPECT_EQ(kelvane::test::WriteUnderFileSizeLimit(4096, [&] {
                  std::string error;
                  // True (status 0) only for a write that does not fail with that reason.
                  return laskit::WriteFile(path, laskit::WriteSpec{}, wp, error) || error != reason;
              }),
              1);
    EXPECT_EQ(Slurp(path), (std::vector<uint8_t>{1, 2, 3}));
}

// A LAS 1.4 file of point format 6 written byte by byte: classes of 32 and above stay as they are.
TEST_F(LasWrite, EightBitClassesOfTheNewFormatsAreKept)
{
    std::vector<uint8_t> f(375 + 3 * 30, 0);
    std::memcpy(f.data(), "LASF", 4);
    f[24] = 1;
    f[25] = 4;
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    auto put64 = [&](size_t at, uint64_t v) { std::memcpy(&f[at], &v, 8); };
    auto putd = [&](size_t at, double v) { std::memcpy(&f[at], &v, 8); };
    put16(94, 375);
    put32(96, 375);
    f[104] = 6;
    put16(105, 30);
    put64(247, 3);
    for (int a = 0; a < 3; ++a) putd(131 + 8 * a, 0.5);
    const uint8_t classes[3] = {2, 40, 255};
    for (int i = 0; i < 3; ++i) {
        const size_t p = 375 + 30 * i;
        put32(p, static_cast<uint32_t>(i * 10));
        f[p + 14] = 0x21;  // return 1 of 2
        f[p + 15] = 0x13;  // synthetic, key-point, channel 1
        f[p + 16] = classes[i];
        put16(p + 18, static_cast<uint16_t>(-5000));
    }
    Spit(tempFile("classes.las"), f);
    laskit::HeaderInfo h;
    laskit::Points p;
    std::string error;
    ASSERT_TRUE(laskit::ReadFile(tempFile("classes.las"), h, p, error)) << error;
    ASSERT_EQ(p.count, 3u);
    EXPECT_EQ(std::vector<uint8_t>(p.classification.begin(), p.classification.end()), (std::vector<uint8_t>{2, 40, 255}));
    EXPECT_EQ(p.xyz[3], 5.0);
    EXPECT_EQ(p.numberOfReturns[0], 2);
    EXPECT_EQ(p.flags[0], 3);
    EXPECT_FLOAT_EQ(p.scanAngle[0], -30.0f);
}

TEST_F(LasWrite, DamagedFilesFailCleanly)
{
    SKIP_WITHOUT_SHARED_FIXTURES();
    std::string error;
    laskit::HeaderInfo h;
    laskit::Points p;
    EXPECT_FALSE(laskit::ReadFile(tempFile("none.las"), h, p, error));
    Spit(tempFile("empty.las"), {});
    EXPECT_FALSE(laskit::ReadFile(tempFile("empty.las"), h, p, error));
    Spit(tempFile("short.las"), {'L', 'A', 'S', 'F', 1, 2});
    EXPECT_FALSE(laskit::ReadFile(tempFile("short.las"), h, p, error));

    struct Edit {
        const char* name;
        const char* source;
        std::function<void(std::vector<uint8_t>&)> edit;
    };
    const Edit edits[] = {
        {"signature", "simple.las", [](auto& b) { b[0] = 'X'; }},
        {"version 2.0", "simple.las", [](auto& b) { b[24] = 2; }},
        {"point format 11", "simple.las", [](auto& b) { b[104] = 11; }},
        {"record too short", "simple.las", [](auto& b) { b[105] = 10; b[106] = 0; }},
        {"offset past the end", "simple.las", [](auto& b) { b[99] = 0x7F; }},
        {"huge count", "simple.las", [](auto& b) { b[110] = 0xFF; }},
        {"truncated points", "simple.las", [](auto& b) { b.resize(b.size() / 2); }},
        {"zero scale", "simple.las", [](auto& b) { std::memset(&b[131], 0, 8); }},
        {"truncated laz", "simple.laz", [](auto& b) { b.resize(b.size() - 2000); }},
        {"laz without its record", "simple.laz", [](auto& b) { b[227 + 2] = 'X'; }},
        {"laz huge count", "simple.laz", [](auto& b) { b[110] = 0x7F; }},
        {"laz chunk table offset", "simple.laz", [](auto& b) { b[333] ^= 0x55; }},
        {"layered truncated", "1_4_w_evlr.laz", [](auto& b) { b.resize(5000); }},
        {"layered unknown item", "1_4_w_evlr.laz", [](auto& b) { b[2399 - 6] = 99; }},
        {"layered huge 64-bit count", "1_4_w_evlr.laz", [](auto& b) { b[254] = 0x01; }},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        std::vector<uint8_t> bytes = Slurp(SharedFixturePath(std::string("las/") + e.source));
        ASSERT_FALSE(bytes.empty());
        e.edit(bytes);
        Spit(tempFile("damaged.laz"), bytes);
        error.clear();
        EXPECT_FALSE(laskit::ReadFile(tempFile("damaged.laz"), h, p, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(p.count, 0u);
    }
}

// Random damage inside the compressed points: the reader may decode nonsense but never crashes,
// reads outside the file or reports a count it did not fill.
TEST_F(LasWrite, RandomDamageNeverCrashes)
{
    SKIP_WITHOUT_SHARED_FIXTURES();
    std::mt19937 rng(11);
    for (const char* source : {"simple.laz", "1_4_w_evlr.laz", "extra.laz", "simple.copc.laz"}) {
        const std::vector<uint8_t> original = Slurp(SharedFixturePath(std::string("las/") + source));
        laskit::HeaderInfo h0;
        std::string error;
        ASSERT_TRUE(laskit::ReadHeader(SharedFixturePath(std::string("las/") + source), h0, error));
        for (int round = 0; round < 60; ++round) {
            std::vector<uint8_t> bytes = original;
            const size_t span = bytes.size() - h0.pointDataOffset;
            for (int k = 0; k < 1 + round % 8; ++k)
                bytes[h0.pointDataOffset + rng() % span] = static_cast<uint8_t>(rng());
            Spit(tempFile("fuzz.laz"), bytes);
            laskit::HeaderInfo h;
            laskit::Points p;
            if (laskit::ReadFile(tempFile("fuzz.laz"), h, p, error)) {
                EXPECT_EQ(p.count, h.pointCount);
                EXPECT_EQ(p.xyz.size(), 3 * p.count);
            } else {
                EXPECT_FALSE(error.empty());
            }
        }
    }
}
