// kelvane-host: runs a script on the simulated CAD host.
//   kelvane-host [-q] script.json
#include <cstdio>
#include <cstring>
#include <iostream>

#include "hostsim/script.h"

// Exits with 2 for a missing script name or a help request, 1 when the run or the closing fails,
// and 0 otherwise.
int main(int argc, char** argv) {
  bool quiet = false;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-q")) quiet = true;
    else if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) file = nullptr, argc = 0;
    else file = argv[i];
  }
  // A help flag sets argc to 0, which ends the loop with file null, so help shares this path with
  // a missing name.
  if (!file) {
    std::cerr << "usage: kelvane-host [-q] script.json\nactions:";
    for (auto& a : hostsim::ScriptRunner::Actions()) std::cerr << ' ' << a;
    std::cerr << '\n';
    return 2;
  }
  hostsim::Application* app = hostsim::Application::Create();
  // This reference is given back by the Release at the end.
  app->AddRef();
  int status = 0;
  try {
    std::filesystem::path script = file;
    // For a bare name such as a.json parent_path is empty, so the runner gets the current
    // directory instead.
    hostsim::ScriptRunner runner(*app, script.parent_path().empty() ? std::filesystem::current_path() : script.parent_path());
    if (!quiet) runner.onStep = [](int i, const std::string& what) { std::cout << "step " << i << ": " << what << '\n'; };
    runner.RunFile(script);
  } catch (const std::exception& e) {
    std::cerr << "kelvane-host: " << e.what() << '\n';
    status = 1;
  }
  // A failed step still closes the session: the add-in unloads and every document closes.
  try {
    app->UnloadAddin();
    app->CloseAll();
  } catch (const std::exception& e) {
    std::cerr << "kelvane-host: " << e.what() << '\n';
    status = 1;
  }
  app->Release();
  return status;
}
