// The upload payload of "Share This Project": meshes packed as one LXB file followed by a PNG
// thumbnail, handed to the embedding application's upload hook with up to five e-mail recipients,
// and the checks the share form makes before it sends (addresses, estimated size).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace LMX {

struct LMXImage;
struct LMXMeshExt;

// Largest upload: 1 GiB. It bounds the estimate the form shows and the payload actually built.
constexpr uint64_t kUploadSizeLimit = 1073741824ull;
constexpr int kMaxShareRecipients = 5;
// Longest recipient text and address looked at; longer ones are refused before any pattern runs.
constexpr size_t kMaxRecipientTextBytes = 2048;
constexpr size_t kMaxEmailBytes = 254;
// The thumbnail sent with the payload.
constexpr int32_t kShareThumbnailWidth = 400;
constexpr int32_t kShareThumbnailHeight = 300;

// Results of UploadData::Send.
enum eUploadResult : int {
    eUploadNothing = 0,   // no meshes: nothing done
    eUploadTooLarge = 1,  // the payload exceeds the limit: nothing handed over, `message` says so
    eUploadRefused = 2,   // the upload hook refused it (or none is installed)
    eUploadAccepted = 3,
};

// What the uploader receives. It sets `uploading` while it works, then fills `link` or `message`.
struct UploadData {
    bool uploading = false;
    bool readOnly = false;       // "Read Only Project"
    uint64_t projectBytes = 0;   // LXB part of the payload
    uint64_t imageBytes = 0;     // PNG part
    std::vector<uint8_t> payload;  // the LXB file immediately followed by the PNG
    std::string recipients;
    std::string link;            // the share link, from the uploader
    std::string message;         // an error text to show; outside text, never a format
    std::string name;            // project name: the first mesh's name

    // Flags, counts, payload, recipients, link and message back to empty; the name stays.
    void Clear();
    // Packs the meshes (and extraText, when not empty) and the thumbnail and hands them to the
    // upload hook. eUploadNothing for no meshes; eUploadTooLarge when the packed bytes exceed the
    // limit.
    int Send(const std::vector<LMXMeshExt*>& meshes, const LMXImage& thumbnail, const std::string& recipientText,
             const std::string& extraText);
    // payload := LXB file of the meshes (+ text) then the thumbnail as PNG; false when either
    // could not be written (the payload is then empty).
    bool WritePayload(const std::vector<LMXMeshExt*>& meshes, const LMXImage& thumbnail, const std::string& extraText);
};

// The text without its trailing, then its leading, characters of `set`.
std::string TrimChars(const std::string& text, const std::string& set);
// A whole-text match of name@domain.tld (the last part two letters or more), white space around
// it ignored. False for text longer than an address can be.
bool IsValidEmail(std::string text);
// ";"-separated addresses, empty pieces skipped, only the first `max` looked at; true when each of
// those is valid (no pieces: true). False for a text longer than kMaxRecipientTextBytes.
bool ValidateRecipientList(const std::string& text, int max);

// Bytes of the mesh's arrays and texture pixels.
uint64_t EstimateMeshBytes(const LMXMeshExt& mesh);
// The estimate over every entity of the main project, and over its selected ones.
void ComputeUploadSizes(uint64_t& all, uint64_t& selected);
// shown := the estimate of the scope (1 selected, else all); ok when that estimate is not over
// the limit (and, for "Selected", not zero); text = "Upload Size: <MiB>MB " + check or cross glyph.
void FormatUploadSize(int scope, uint64_t& shown, uint64_t all, uint64_t selected, std::string& text, bool& ok);

}  // namespace LMX
