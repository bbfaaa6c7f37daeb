/*
 * Reads one scan from the stream's input position into the caller's blocks and image lists.
 * ReadScanLXB goes by the kind of the first container: a data container must be followed by an
 * image container, while an image container alone goes straight to ReadScanImageSets. Containers
 * and nested images share one holder, so each step starts where the one before it left the stream.
 * A data block that does not read ends the whole read, whereas a damaged image list costs only
 * images.
 */
#include "formats/lxb_scan.h"

#include <istream>
#include <string>

#include "formats/lxb_container.h"
#include "formats/lxb_file.h"
#include "framework/log.h"
#include "framework/stream_holder.h"

namespace LMX {

namespace {

// ReadScanImageSets tests ids as the range kClip to kTexture, so these values must stay
// contiguous; a chunk with another id is skipped.
enum ScanImageChunk : int32_t { kClip = 2, kBinary = 3, kPhase = 4, kTexture = 5 };

// The smallest nested image container: its 8-byte header.
constexpr uint64_t kMinImageBytes = 8;

// Reads `n` nested image containers one after another into images[first...]; false at the first
// that does not read (the rest stay empty).
bool ReadImages(StreamHolder* holder, std::vector<LMXImage*> targets) {
    for (LMXImage* image : targets) {
        if (!ReadLXBImage(holder, image)) return false;
    }
    return true;
}

}  // namespace

bool ReadScanDataBlock(LXBChunkFile& file, ScanDataBlock& block) {
    ScanDataBlock read;
    const bool ok = file.SeekChunk() && file.ReadCounted(read.mBytes) && file.ReadBytes(&read.mInt, 4) &&
                    file.ReadBytes(&read.mFloat, 4);
    // Runs after a failed read too, so the file moves on to the next chunk either way; `block`
    // changes only when all three parts were read.
    file.NextChunk();
    if (ok) block = std::move(read);
    return ok;
}

bool ReadScanDataBlocks(LXBChunkFile& file, ScanDataBlock& block1, ScanDataBlock& block2, uint32_t count) {
    if (count == 0) return true;
    if (!ReadScanDataBlock(file, block1)) return false;
    return count < 2 || ReadScanDataBlock(file, block2);
}

bool ReadScanImageSets(LXBChunkFile& file, StreamHolder* holder, ScanImageStorage& storage, uint32_t count) {
    if (storage.imageSets.size() < 2) storage.imageSets.resize(2);
    // Every `continue` below still runs NextChunk, which keeps the current chunk in step with
    // index i.
    for (uint32_t i = 0; i < count; ++i, file.NextChunk()) {
        LXBChunkEntry entry;
        if (!file.GetEntry(static_cast<int>(i), entry) || !file.SeekChunk()) continue;
        if (entry.id < kClip || entry.id > kTexture) continue;
        uint64_t n = 0;
        if (!file.ReadUInt64(n)) continue;
        // Every image takes at least its header inside the chunk: the count is bounded by that.
        const uint64_t perItem = entry.id == kTexture ? kMinImageBytes : 2 * kMinImageBytes;
        // Checked before the lists are sized, so a damaged count cannot ask for a huge allocation.
        // With 40 bytes left, a texture list may hold 5 images (40 / 8), a clip list 2 per set (40
        // / 16).
        if (n > static_cast<uint64_t>(file.ChunkRemaining()) / perItem) {
            LogError("Scan file is damaged: an image list is longer than its chunk");
            continue;
        }
        std::vector<LMXImage*> targets;
        if (entry.id == kTexture) {
            storage.textureImages.assign(n, LMXImage{});
            for (LMXImage& image : storage.textureImages) targets.push_back(&image);
        } else {
            auto list = entry.id == kClip ? &ScanImageSet::clipImages
                                          : (entry.id == kBinary ? &ScanImageSet::binaryImages : &ScanImageSet::phaseImages);
            std::vector<LMXImage>& set0 = storage.imageSets[0].*list;
            std::vector<LMXImage>& set1 = storage.imageSets[1].*list;
            set0.assign(n, LMXImage{});
            set1.assign(n, LMXImage{});
            // The file alternates the sets: image 0 of set 0, image 0 of set 1, then image 1 of
            // each. The pointers hold because both lists already have their final size.
            for (uint64_t j = 0; j < n; ++j) {
                targets.push_back(&set0[j]);
                targets.push_back(&set1[j]);
            }
        }
        if (!ReadImages(holder, std::move(targets))) LogError("Scan file is damaged: an image does not read");
    }
    file.SeekEnd();
    return true;
}

bool ReadScanLXB(StreamHolder* holder, ScanImageStorage& storage, ScanDataBlock* block1, ScanDataBlock* block2) {
    if (!holder || !holder->IsOpen()) return false;
    std::istream* in = holder->InputStream();
    if (in->peek() == std::char_traits<char>::eof()) return false;
    in->clear();

    LXBChunkFile first(holder);
    uint32_t count = 0;
    uint8_t kind = 0, version = 0;
    if (!first.ReadHeader(count, kind, version)) return false;
    if (kind == static_cast<uint8_t>(LXBKind::eScanData)) {
        // A block the caller does not want is still read, into a scratch one, because the image
        // container comes after it in the stream.
        ScanDataBlock scratch1, scratch2;
        if (!ReadScanDataBlocks(first, block1 ? *block1 : scratch1, block2 ? *block2 : scratch2, count)) {
            LogError("Scan file is damaged: a data block does not read");
            return false;
        }
        LXBChunkFile images(holder);
        if (!images.ReadHeader(count, kind, version)) return false;
        if (kind != static_cast<uint8_t>(LXBKind::eScanImages)) return false;
        return ReadScanImageSets(images, holder, storage, count);
    }
    if (kind != static_cast<uint8_t>(LXBKind::eScanImages)) return false;
    return ReadScanImageSets(first, holder, storage, count);
}

}  // namespace LMX
