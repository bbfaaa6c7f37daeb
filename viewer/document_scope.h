// Which of a kind of project (saved views, geometry) a file read or written, a list shown or a view
// drawn acts on, where each document keeps its own: the project of the innermost scope, else the
// one the hook gives (the add-in: the active document's), else a process-wide fallback.
#pragma once

#include <functional>

namespace LMX {

template <class Project>
class DocumentScope {
public:
    // While it lives, Current answers `project` (null changes nothing). Scopes nest; each restores
    // the one before.
    explicit DocumentScope(Project* project) : previous_(Scoped()) {
        if (project) Scoped() = project;
    }
    ~DocumentScope() { Scoped() = previous_; }
    DocumentScope(const DocumentScope&) = delete;
    DocumentScope& operator=(const DocumentScope&) = delete;

    // The document's project when no scope gives one; null: the fallback.
    static std::function<Project*()>& Hook() {
        static std::function<Project*()> hook;
        return hook;
    }
    static Project& Current(Project& fallback) {
        if (Project* scoped = Scoped()) return *scoped;
        if (const auto& hook = Hook())
            if (Project* project = hook()) return *project;
        return fallback;
    }

private:
    static Project*& Scoped() {
        static Project* scoped = nullptr;
        return scoped;
    }
    Project* previous_ = nullptr;
};

}  // namespace LMX
