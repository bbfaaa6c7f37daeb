// Safe replacement of user files: the new content goes to a temporary file in the target's folder,
// which replaces the target only when everything was written. A failure leaves the old file whole
// and is reported as a failure: one log line "Writing <target> failed: <reason>", the reason being
// the system's own where the system refused ("No space left on device").
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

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
    // permissions). False, with the temporary file removed and the reason logged, when any step
    // fails.
    bool Commit();
    void Discard();
    // Logs why writing the target failed (as WriteFailed does outside an atomic write), removes the
    // temporary file; false.
    bool Fail(const std::string& reason);

private:
    std::filesystem::path mTarget;
    std::filesystem::path mTemp;
    bool mDone = false;
};

// Opens a holder on a temporary sibling of the UTF-8 path, lets `write` fill it and replaces the
// target when `write` answered true and the stream reports no error. No file is created or changed
// otherwise. The reason of a failure is logged under the target's name: the file's refusal of the
// data, a reason `write` gave through WriteFailed, or an exception's text. A `write` that answers
// false for a reason of its own (a refused mesh) logs that itself.
bool WriteFileAtomically(const std::string& path, const std::function<bool(StreamHolder&)>& write);
// For writers that open the file themselves: `write` gets the temporary path (same folder, same
// extension) as UTF-8 text, and says why it failed through WriteFailed.
bool WritePathAtomically(const std::string& path, const std::function<bool(const std::string&)>& write);
// Writes the file at the UTF-8 path in place through a holder (for a writer given a temporary path
// by WritePathAtomically): true when `write` answered true and the file took every byte. The
// file's refusal of the data, or an exception's text, goes to WriteFailed; a `write` that answers
// false for a reason of its own logs that itself.
bool WriteFileThroughHolder(const std::string& path, const std::function<bool(StreamHolder&)>& write);

// The one way a writer says why writing `path` failed. Inside WriteFileAtomically or
// WritePathAtomically on this thread the reason goes to that write, which logs it under its target's
// name (`path` is then its temporary file); elsewhere "Writing <path> failed: <reason>" is logged.
// False, so that a writer can return it.
bool WriteFailed(const std::string& path, const std::string& reason);
// The file a writer's messages name for `path`: the target of the atomic write running on this
// thread when `path` is its temporary file (what the user chose), else `path` itself.
std::string WrittenFileName(const std::string& path);
// The system's text for a refused file operation ("No space left on device"); `otherwise` when the
// system gave no reason.
std::string SystemReason(const std::error_code& error, const std::string& otherwise);

namespace detail {
void HearWriteFailure(const std::string& reason);
}

// While it lives, holds the reason of the first write on this thread that failed (as logged), for a
// command that tells the user; empty when none failed or a writer refused without one. Notes nest:
// the innermost hears.
class WriteFailureNote {
public:
    WriteFailureNote();
    ~WriteFailureNote();
    WriteFailureNote(const WriteFailureNote&) = delete;
    WriteFailureNote& operator=(const WriteFailureNote&) = delete;
    const std::string& Reason() const { return mReason; }

private:
    friend void detail::HearWriteFailure(const std::string& reason);
    std::string mReason;
    WriteFailureNote* mOuter;
};

}  // namespace LMX
