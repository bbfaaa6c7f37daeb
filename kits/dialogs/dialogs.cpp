/*
 * Routes each dialog call to the installed provider and tidies what comes back. The free functions
 * build a Request, copy the provider pointer under a global lock and call the provider after
 * releasing it, so a blocking dialog does not hold up SetProvider. ScriptedProvider sends its
 * three dialogs through Next, which has its own lock.
 */
#include "kits/dialogs/dialogs.h"

#include <algorithm>
#include <utility>

namespace dialogs {

namespace {

std::mutex gProviderMutex;

// Built on first use, so it also works during static initialisation. Callers hold gProviderMutex
// while they use the reference.
std::shared_ptr<Provider>& Installed() {
    static std::shared_ptr<Provider> provider = std::make_shared<CancellingProvider>();
    return provider;
}

}  // namespace

void ScriptedProvider::QueueAnswer(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAnswers.push_back(std::move(paths));
}

size_t ScriptedProvider::PendingAnswers() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAnswers.size();
}

std::vector<Request> ScriptedProvider::Requests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

std::vector<std::string> ScriptedProvider::Next(const Request& request) {
    std::lock_guard<std::mutex> lock(mMutex);
    // Recorded even when no answer is queued; one lock covers recording and popping, so requests
    // and answers keep the same order.
    mRequests.push_back(request);
    if (mAnswers.empty()) return {};
    std::vector<std::string> answer = std::move(mAnswers.front());
    mAnswers.pop_front();
    return answer;
}

std::vector<std::string> ScriptedProvider::Open(const Request& request) { return Next(request); }

std::string ScriptedProvider::Save(const Request& request) {
    std::vector<std::string> answer = Next(request);
    // The rest of the answer is discarded: after queueing {a, b}, Save returns a and the next
    // dialog does not see b.
    return answer.empty() ? std::string() : answer.front();
}

std::string ScriptedProvider::SelectFolder(const Request& request) { return Save(request); }

void SetProvider(std::shared_ptr<Provider> provider) {
    std::lock_guard<std::mutex> lock(gProviderMutex);
    Installed() = provider ? std::move(provider) : std::make_shared<CancellingProvider>();
}

std::shared_ptr<Provider> GetProvider() {
    std::lock_guard<std::mutex> lock(gProviderMutex);
    // Returned by value, so a dialog in progress keeps its provider alive even if SetProvider
    // replaces it.
    return Installed();
}

std::vector<std::string> OpenFile(const std::string& title, const std::string& defaultPath,
                                  const std::vector<std::string>& filters, bool multiSelect) {
    const Request request{Kind::Open, title, defaultPath, filters, multiSelect};
    std::vector<std::string> paths;
    try {
        paths = GetProvider()->Open(request);
    } catch (...) {
        return {};
    }
    // Empty paths go before the cut to one: {"", "a", "b"} must give "a" for a single-select
    // dialog, not an empty path.
    paths.erase(std::remove(paths.begin(), paths.end(), std::string()), paths.end());
    if (!multiSelect && paths.size() > 1) paths.resize(1);
    return paths;
}

std::string SaveFile(const std::string& title, const std::string& defaultPath,
                     const std::vector<std::string>& filters) {
    try {
        return GetProvider()->Save(Request{Kind::Save, title, defaultPath, filters, false});
    } catch (...) {
        return {};
    }
}

std::string SelectFolder(const std::string& title, const std::string& defaultPath) {
    try {
        return GetProvider()->SelectFolder(Request{Kind::Folder, title, defaultPath, {}, false});
    } catch (...) {
        return {};
    }
}

}  // namespace dialogs
