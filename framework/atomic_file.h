// Safe replacement of user files: the new content goes to a temporary file in the target's folder,
// which replaces the target only when everything was written. A failure leaves the old file whole
// and is reported as a failure.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace LMX {

class StreamHolder;

class AtomicFile {
public:
    // keepExtension: the temporary name ends with the target's extension (for writers that choose
    // their encoding by extension).
    explicit AtomicFile(const std::filesystem::path& target, bool keepExtension = false);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::filesystem::path& Target() const { return mTarget; }
    const std::filesystem::path& TempPath() const { return mTemp; }
    // Flushes the temporary file to disk and renames it over the target (keeping the old file's
    // permissions). False, with the temporary file removed, when any step fails.
    bool Commit();
    void Discard();

private:
    std::filesystem::path mTarget;
    std::filesystem::path mTemp;
    bool mDone = false;
};

// Opens a holder on a temporary sibling of the UTF-8 path, lets `write` fill it and replaces the
// target when `write` answered true and the stream reports no error. No file is created or changed
// otherwise; exceptions from `write` are logged and give false.
bool WriteFileAtomically(const std::string& path, const std::function<bool(StreamHolder&)>& write);
// For writers that open the file themselves: `write` gets the temporary path (same folder, same
// extension) as UTF-8 text.
bool WritePathAtomically(const std::string& path, const std::function<bool(const std::string&)>& write);

}  // namespace LMX
