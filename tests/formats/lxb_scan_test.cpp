/*
 * Builds scan files in memory, reads them back through ReadScanLXB and checks what reached the
 * image storage and the two data blocks. ScanWriter appends containers to one stream in the order
 * of its calls, so a scan is an optional Data followed by Images. Rewound then sets the read
 * position to the start, and each successful ReadScanLXB call consumes one scan from there on.
 * Pixel values are computed from chunk id and item number, which lets a test tell where an image
 * ended up.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/lxb_container.h"
#include "formats/lxb_file.h"
#include "formats/lxb_scan.h"
#include "framework/stream_holder.h"

using namespace LMX;

namespace {

LMXImage Image(uint8_t value) {
    LMXImage image;
    image.width = 1;
    image.height = 1;
    image.format = 0;
    image.pixels = {value};
    return image;
}

// Writes scan containers the way the scanner software lays them out.
struct ScanWriter {
    StreamHolder holder;
    ScanWriter() { holder.OpenMemory(); }

    void Data(const std::vector<std::string>& blocks) {
        LXBChunkFile file(&holder);
        file.WriteHeader(static_cast<uint32_t>(blocks.size()), LXBKind::eScanData);
        int32_t i = 0;
        for (const std::string& bytes : blocks) {
            file.BeginChunk();
            file.WriteCounted(bytes.data(), bytes.size(), 1);
            // Values differ per block: the first gets 100 and 0.5, the second 101 and 1.5. They
            // are taken before EndChunk(++i) raises i, which also makes the chunk ids start at 1.
            const int32_t value = 100 + i;
            const float f = 0.5f + i;
            file.WriteBytes(&value, 4);
            file.WriteBytes(&f, 4);
            file.EndChunk(++i);
        }
    }
    // Chunks of (id, number of items); items of ids 2 to 4 are pairs (set 0, set 1).
    void Images(const std::vector<std::pair<int32_t, uint64_t>>& chunks, uint64_t claimed = 0) {
        LXBChunkFile file(&holder);
        file.WriteHeader(static_cast<uint32_t>(chunks.size()), LXBKind::eScanImages);
        for (const auto& [id, n] : chunks) {
            file.BeginChunk();
            // A nonzero claim replaces the true count in the file while the loop below still
            // writes n items, so the count and the data disagree.
            const uint64_t count = claimed ? claimed : n;
            file.WriteBytes(&count, 8);
            const bool pairs = id >= 2 && id <= 4;
            for (uint64_t j = 0; j < n; ++j) {
                // Chunk 2, item 2 gives 24 and its partner 25; the step of 2 also applies to
                // unpaired ids, so chunk 5, item 1 gives 52.
                LMXImage first = Image(static_cast<uint8_t>(10 * id + 2 * j));
                WriteLXBImage(&holder, &first);
                if (pairs) {
                    LMXImage second = Image(static_cast<uint8_t>(10 * id + 2 * j + 1));
                    WriteLXBImage(&holder, &second);
                }
            }
            file.EndChunk(id);
        }
    }
    StreamHolder& Rewound() {
        holder.InputStream()->seekg(0);
        return holder;
    }
};

TEST(ScanLXB, ImagesOnlyThenEndOfFile) {
    ScanWriter w;
    w.Images({{2, 3}, {1, 0}, {5, 2}, {7, 0}});
    StreamHolder& h = w.Rewound();
    ScanImageStorage storage;
    ScanDataBlock b1, b2;
    b1.mInt = 42;
    ASSERT_TRUE(ReadScanLXB(&h, storage, &b1, &b2));
    EXPECT_EQ(b1.mInt, 42);  // no data container: untouched
    ASSERT_EQ(storage.imageSets[0].clipImages.size(), 3u);
    ASSERT_EQ(storage.imageSets[1].clipImages.size(), 3u);
    // For each j: set 0 then set 1.
    EXPECT_EQ(storage.imageSets[0].clipImages[2].pixels[0], 24);
    EXPECT_EQ(storage.imageSets[1].clipImages[2].pixels[0], 25);
    ASSERT_EQ(storage.textureImages.size(), 2u);
    EXPECT_EQ(storage.textureImages[1].pixels[0], 52);
    EXPECT_EQ(storage.imageSets[1].index, 1);
    EXPECT_FALSE(ReadScanLXB(&h, storage, &b1, &b2));  // end of file
}

TEST(ScanLXB, DataBlocksAndSeveralScans) {
    ScanWriter w;
    w.Data({"abc"});
    w.Images({{3, 1}});
    w.Data({"first", "second"});
    w.Images({{4, 1}});
    StreamHolder& h = w.Rewound();
    ScanImageStorage storage;
    ScanDataBlock b1, b2;
    b2.mBytes = {9};
    ASSERT_TRUE(ReadScanLXB(&h, storage, &b1, &b2));
    EXPECT_EQ(std::string(b1.mBytes.begin(), b1.mBytes.end()), "abc");
    EXPECT_EQ(b1.mInt, 100);
    EXPECT_EQ(b1.mFloat, 0.5f);
    EXPECT_EQ(b2.mBytes, std::vector<uint8_t>{9});  // one chunk: the second block keeps its contents
    EXPECT_EQ(storage.imageSets[0].binaryImages.size(), 1u);

    ScanImageStorage second;
    // The read goes on behind the first scan. A null block drops the first chunk's contents, yet
    // the second chunk still goes to b2.
    ASSERT_TRUE(ReadScanLXB(&h, second, nullptr, &b2));
    EXPECT_EQ(std::string(b2.mBytes.begin(), b2.mBytes.end()), "second");
    EXPECT_EQ(b2.mFloat, 1.5f);
    EXPECT_EQ(second.imageSets[1].phaseImages[0].pixels[0], 41);
    EXPECT_FALSE(ReadScanLXB(&h, second, nullptr, nullptr));
}

TEST(ScanLXB, DamagedScans) {
    ScanImageStorage storage;
    StreamHolder h;
    h.OpenMemory();
    h.OutputStream()->write("not a container at all", 22);
    h.InputStream()->seekg(0);
    EXPECT_FALSE(ReadScanLXB(&h, storage, nullptr, nullptr));
    StreamHolder closed;
    EXPECT_FALSE(ReadScanLXB(&closed, storage, nullptr, nullptr));

    // A data container that no image container follows.
    ScanWriter lone;
    lone.Data({"x"});
    ScanDataBlock b1;
    // The data is read before the missing image container fails the call, so a failed call can
    // already have changed the caller's blocks.
    EXPECT_FALSE(ReadScanLXB(&lone.Rewound(), storage, &b1, nullptr));
    EXPECT_EQ(b1.mBytes.size(), 1u);  // filled already

    // A list count far beyond the chunk sizes nothing.
    ScanWriter huge;
    huge.Images({{2, 1}}, 1ull << 60);
    ScanImageStorage s2;
    // The call succeeds although the list is dropped: true does not mean that every announced
    // image arrived.
    EXPECT_TRUE(ReadScanLXB(&huge.Rewound(), s2, nullptr, nullptr));
    EXPECT_TRUE(s2.imageSets[0].clipImages.empty());
}

}  // namespace
