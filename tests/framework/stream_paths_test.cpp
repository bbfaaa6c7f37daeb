/*
 * Checks a holder that owns one file or memory stream at a time, and helpers that handle
 * extensions purely as text. Opening replaces whatever was open, even when the new open fails, and
 * the reported size is what remains after the read position, not the file's length. Paths are
 * UTF-8 strings, and malformed ones are refused before the disk is touched.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "framework/paths.h"
#include "framework/stream_holder.h"
#include "support/temp_dir.h"

namespace LMX {
namespace {

using StreamHolderTest = kelvane::test::TempDirTest;

void WriteFile(const std::string& path, const std::string& bytes) {
    // u8path makes the bytes name the same file on platforms whose narrow strings are not UTF-8,
    // and binary mode prevents line-end translation. The temporary stream closes at the end of the
    // statement, so the file is complete on return.
    std::ofstream(std::filesystem::u8path(path), std::ios::binary) << bytes;
}

TEST_F(StreamHolderTest, OpenReadSizeAndClose) {
    StreamHolder h;
    EXPECT_FALSE(h.Open(tempFile("missing.stl"), StreamHolder::kRead));
    EXPECT_FALSE(h.IsOpen());
    // Closing with nothing open succeeds, and may be repeated.
    EXPECT_TRUE(h.Close());
    EXPECT_TRUE(h.Close());

    const std::string path = tempFile("ten.bin");
    WriteFile(path, "0123456789");
    ASSERT_TRUE(h.Open(path, StreamHolder::kRead));
    EXPECT_EQ(h.Size(), 10u);
    char buf[3];
    h.InputStream()->read(buf, 3);
    EXPECT_EQ(h.Size(), 7u);
    h.InputStream()->read(buf, 1);
    EXPECT_EQ(buf[0], '3');  // Size keeps the read position

    // A failed open closes the previous file too.
    EXPECT_FALSE(h.Open(tempFile("nope"), StreamHolder::kRead));
    EXPECT_FALSE(h.IsOpen());
}

TEST_F(StreamHolderTest, MemoryStream) {
    StreamHolder h;
    ASSERT_TRUE(h.OpenMemory());
    h.OutputStream()->write("abcde", 5);
    h.InputStream()->seekg(0);
    EXPECT_EQ(h.Size(), 5u);
}

TEST_F(StreamHolderTest, Utf8PathsAndInvalidText) {
    const std::string path = tempFile("Scan \xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC.stl");  // é and CJK characters
    StreamHolder h;
    ASSERT_TRUE(h.Open(path, StreamHolder::kWrite));
    h.OutputStream()->write("x", 1);
    h.Close();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));

    // Not UTF-8: refused, nothing created.
    EXPECT_FALSE(h.Open(tempFile("bad\xFF\xFE.stl"), StreamHolder::kWrite));
    // C0 AF is an overlong form of the slash, which UTF-8 forbids.
    EXPECT_FALSE(h.Open(tempFile("overlong\xC0\xAF.stl"), StreamHolder::kWrite));
    size_t count = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(tempDir())) ++count;
    EXPECT_EQ(count, 2u);  // the UTF-8 file and the settings folder
}

TEST(Paths, ExtensionFunctions) {
    EXPECT_EQ(GetExtension("scan"), "");
    // Without a dot the whole text comes back, where GetExtension gives an empty string.
    EXPECT_EQ(TrimToExtension("scan"), "scan");
    EXPECT_EQ(GetExtension("a.b.stl"), "stl");
    EXPECT_EQ(TrimToExtension("a.b.stl"), "stl");
    EXPECT_EQ(GetExtension("/data/v1.2/scan"), "2/scan");  // the dot is searched in the whole path
    EXPECT_EQ(EnsureExtension("part", "ply"), "part.ply");
    // The wanted extension may start with a dot, case is ignored, and the path keeps its own
    // spelling.
    EXPECT_EQ(EnsureExtension("part.PLY", ".ply"), "part.PLY");
    EXPECT_EQ(EnsureExtension("part.stl", "ply"), "part.stl.ply");
    EXPECT_TRUE(HasSameExtension("A.STL", "stl"));
    EXPECT_FALSE(HasSameExtension("a.st", "stl"));
    EXPECT_TRUE(EqualsNoCase("LaZ", "lAz"));
    EXPECT_FALSE(EqualsNoCase("las", "lass"));
}

}  // namespace
}  // namespace LMX
