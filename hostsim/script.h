// Scripts for the simulated host: a JSON file {"steps": [ {"do": "<action>", ...}, ... ]} run in
// order. Relative paths are taken from the script's folder. A step that is unknown, malformed or
// fails stops the script with an error naming its position (1-based) and action.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "hostsim/application.h"

namespace hostsim {

class ScriptError : public std::runtime_error {
 public:
  ScriptError(int step, const std::string& action, const std::string& message);
  int Step() const { return step_; }

 private:
  int step_;
};

class ScriptRunner {
 public:
  ScriptRunner(Application& app, std::filesystem::path baseFolder);
  // Runs every step; throws ScriptError.
  void Run(const nlohmann::json& script);
  void RunFile(const std::filesystem::path& file);
  // Called after each step with its position and a one-line description.
  std::function<void(int, const std::string&)> onStep;
  // The names of every action, for the usage text.
  static std::vector<std::string> Actions();

 private:
  std::string Step(const nlohmann::json& step);
  std::filesystem::path PathOf(const nlohmann::json& step, const char* key) const;
  Document* DocOf(const nlohmann::json& step) const;
  Application& app_;
  std::filesystem::path base_;
  std::vector<int> boxAnswers_;
};

}  // namespace hostsim
