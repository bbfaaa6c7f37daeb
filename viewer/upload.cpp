/*
 * Packs meshes and a thumbnail into one byte buffer, hands it to the upload hook, and supplies the
 * checks a form needs beforehand. Send drives the upload: WritePayload builds the buffer, its real
 * size is tested, and only then is RequestUpload called. The address checks and the size estimate
 * are separate from that path, so a caller that wants them must run them before Send. The estimate
 * flows from EstimateMeshBytes through ComputeUploadSizes to FormatUploadSize.
 */
#include "viewer/upload.h"

#include <regex>
#include <sstream>

#include "formats/image_file.h"
#include "formats/lxb_file.h"
#include "framework/hooks.h"
#include "framework/image.h"
#include "framework/mesh.h"
#include "framework/stream_holder.h"
#include "framework/text.h"
#include "viewer/project.h"

namespace LMX {

namespace {

constexpr uint64_t kMiB = 1048576ull;
constexpr const char* kCheckGlyph = "\xEF\x81\x98";  // U+F058 check-circle
constexpr const char* kCrossGlyph = "\xEF\x81\x97";  // U+F057 times-circle

// The bytes written into a memory stream.
bool TakeBytes(StreamHolder& holder, std::string& out) {
    auto* memory = dynamic_cast<std::stringstream*>(holder.mStream.get());
    // The cast yields null for a holder with no stream or another kind of stream. The state test
    // rejects a stream on which a write has failed, so partial bytes are not taken as complete.
    if (memory == nullptr || !*memory) return false;
    out = memory->str();
    return true;
}

}  // namespace

void UploadData::Clear() {
    uploading = readOnly = false;
    projectBytes = imageBytes = 0;
    payload.clear();
    // clear() alone keeps the capacity; this asks for the memory back, which matters for a buffer
    // that can approach 1 GiB.
    payload.shrink_to_fit();
    recipients.clear();
    link.clear();
    message.clear();
}

bool UploadData::WritePayload(const std::vector<LMXMeshExt*>& meshes, const LMXImage& thumbnail,
                              const std::string& extraText) {
    payload.clear();
    projectBytes = imageBytes = 0;
    std::string project, image;
    StreamHolder projectStream, imageStream;
    // The chain stops at the first failing step. The result is kept in a flag so that both streams
    // are closed before any return.
    const bool written = projectStream.OpenMemory() && WriteLXBFile(&projectStream, meshes, extraText) &&
                         TakeBytes(projectStream, project) && imageStream.OpenMemory() &&
                         WriteImage(".png", &imageStream, &thumbnail) && TakeBytes(imageStream, image);
    projectStream.Close();
    imageStream.Close();
    if (!written) return false;
    payload.resize(project.size() + image.size());
    std::copy(project.begin(), project.end(), payload.begin());
    // projectBytes marks the boundary: with 1000 project bytes and 200 image bytes, the PNG
    // occupies offsets 1000 to 1199.
    std::copy(image.begin(), image.end(), payload.begin() + std::ptrdiff_t(project.size()));
    projectBytes = project.size();
    imageBytes = image.size();
    return true;
}

int UploadData::Send(const std::vector<LMXMeshExt*>& meshes, const LMXImage& thumbnail,
                     const std::string& recipientText, const std::string& extraText) {
    if (meshes.empty()) return eUploadNothing;
    recipients = recipientText;
    name = meshes.front() != nullptr ? meshes.front()->name : std::string();
    // A packing failure also returns eUploadRefused, so that result alone does not prove the hook
    // was reached.
    if (!WritePayload(meshes, thumbnail, extraText)) {
        message = "The project could not be packed for upload.";
        return eUploadRefused;
    }
    // A payload of exactly the limit still passes.
    if (payload.size() > kUploadSizeLimit) {
        payload.clear();
        payload.shrink_to_fit();
        message = "The project is larger than the upload limit of 1024 MB.";
        return eUploadTooLarge;
    }
    // The hook receives this object itself, so it has to outlive the hook's use of it.
    return RequestUpload(this) ? eUploadAccepted : eUploadRefused;
}

std::string TrimChars(const std::string& text, const std::string& set) {
    const size_t last = text.find_last_not_of(set);
    // npos means the text is empty or made only of `set` characters; past this point the search
    // for the first character must succeed. For "  ab " and a blank, last is 3 and first is 2,
    // giving length 2.
    if (last == std::string::npos) return {};
    const size_t first = text.find_first_not_of(set);
    return text.substr(first, last - first + 1);
}

bool IsValidEmail(std::string text) {
    text = TrimChars(text, " \t\n\r\f\v");
    if (text.size() > kMaxEmailBytes) return false;
    // Static, so the pattern is compiled once. The length test above runs first because std::regex
    // can recurse deeply on long input.
    static const std::regex pattern("[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}", std::regex::ECMAScript);
    return std::regex_match(text, pattern);
}

bool ValidateRecipientList(const std::string& text, int max) {
    if (text.size() > kMaxRecipientTextBytes) return false;
    std::vector<std::string> pieces;
    SplitString(text, ";", pieces);
    // A negative max means no limit. With max 5 and 7 pieces, the last two are dropped unchecked
    // and cannot make the result false.
    if (max >= 0 && pieces.size() > size_t(max)) pieces.resize(size_t(max));
    for (const std::string& piece : pieces)
        if (!IsValidEmail(piece)) return false;
    return true;
}

uint64_t EstimateMeshBytes(const LMXMeshExt& mesh) {
    // Counts 4-byte values: three per vertex, face and normal, two per texture coordinate, one per
    // colour. With 3 vertices, 1 face, 3 normals, 3 texture coordinates and 3 colours that is 21 +
    // 6 + 3 = 30 values, or 120 bytes before the texture.
    const uint64_t arrays = 3 * (uint64_t(mesh.vertices.size()) + mesh.faces.size() + mesh.normals.size()) +
                            2 * uint64_t(mesh.texcoords.size()) + mesh.colours.size();
    const uint64_t texture =
        uint64_t(mesh.texture.BytesPerPixel()) * uint64_t(mesh.texture.width) * uint64_t(mesh.texture.height);
    return 4 * arrays + texture;
}

void ComputeUploadSizes(uint64_t& all, uint64_t& selected) {
    all = selected = 0;
    for (const LMXEntity* e : LMXProject::Global().GetEntities()) {
        const uint64_t bytes = EstimateMeshBytes(e->mesh);
        all += bytes;
        if (e->IsSelected()) selected += bytes;
    }
}

void FormatUploadSize(int scope, uint64_t& shown, uint64_t all, uint64_t selected, std::string& text, bool& ok) {
    // The limit holds for what this scope sends, not for whichever scope happens to fit.
    shown = scope == 1 ? selected : all;
    // Zero bytes fail only for the selected scope; an empty project passes under the other.
    ok = shown <= kUploadSizeLimit && (scope != 1 || selected != 0);
    // The division rounds down, so one byte over the limit still reads 1024MB but gets the cross;
    // `ok` is decided on bytes, not on the displayed number.
    text = "Upload Size: " + std::to_string(shown / kMiB) + "MB " + (ok ? kCheckGlyph : kCrossGlyph);
}

}  // namespace LMX
