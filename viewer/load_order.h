// The process-wide objects of the framework are built while the library loads, in one fixed
// order, by one explicit sequence rather than by the unordered initialisers of many files: the
// log first (it outlives everything that logs), the settings store before any module binds or
// registers sections, the framework's modules next, and the embedding application last, so that
// the application's settings file name replaces the framework's before anything is loaded,
// whatever order the linker gave the files. Destruction runs in the reverse order at unload.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace LMX {

// Builds the framework's objects in their fixed order. The first call does the work (safe for
// concurrent first calls); later calls return at once. Objects not built here are built on first use.
void BuildFrameworkAtLoad();

// The embedding application's load-time step, called from its one load-time initialiser: builds the
// framework first when that has not happened yet, then makes settingsFileName the settings
// store's file name and runs step (registering the application's settings sections and the like).
void BuildApplicationAtLoad(const std::string& settingsFileName, const std::function<void()>& step = {});

// The names of the steps in the order they ran, the application's last (tests and diagnostics).
const std::vector<std::string>& LoadTimeOrder();

}  // namespace LMX
