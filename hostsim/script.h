// Scripts for the simulated host: a JSON file {"steps": [ {"do": "<action>", ...}, ... ]} run in
// order. Relative paths are taken from the script's folder. A step that is unknown, malformed or
// fails stops the script with an error naming its position (1-based) and action.
//
// Actions and their members ("document" names an open document by title; the active one when
// left out):
//   load_addin {path, register?}        unload_addin
//   new {type: part|assembly|drawing, title?}   open {path}   save {path?}   close   activate
//   add_body {name, solids: [{kind: box|cylinder|sphere, center, size | radius, height, axis}]}
//   add_component {part, name?, parent?, translation?, rotation?}   move_component {name, ...}
//   hide_component {name, hidden?}   select {feature, append?} ("Component/Feature" in assemblies)
//   select_face {body, face, append?}   clear_selection   delete_feature {name}
//   rename_feature {name, to}   suppress_feature {name, suppressed?}   rebuild   edit_feature {name}
//   answer_message_box {answer: yes|no|ok|cancel}   answer_file_dialog {path | paths}
//   answer_color {rgb}   command {name} (fails when its items are disabled, as a greyed-out
//   button cannot be pressed)   expect_state {name, state}
//   set_check {control, value}   set_number {control, value}   select_item {control, item}
//   press {control}   tab {caption}   accept   cancel   help   (controls by caption or "#id")
//   mouse_move {x, y}   click {button?, x, y}   mouse_button {button?, down, x, y}
//   key {vk, down?}   char {code}   frame {count?}   idle (frames for the redraws asked for)
//   write_png {path}   set_units {unit}   set_preference {id, value}   section_view {planes}
//   resize_view {width, height}   new_view   expect_feature {name, present?}   expect_page {title?}
//   expect_no_page   expect_notification {title}   expect_file {path}
//   sketch {plane} (a new 2D sketch on a reference plane, edited)   exit_sketch
//   sketch_point {at}   sketch_line {from, to}   sketch_arc {center, start, end}
//   sketch_circle {center, radius}   sketch_spline {points}   (edited sketch's coordinates)
//   select_sketch {point | segment, append?}   expect_sketch_point {segment?, point, at, tolerance?}
//   sketch_info (describes the edited sketch: its segments and the points on none)
//   ref_plane {name, origin, normal, x_axis?, size?}
//   expect_ref_plane {name, normal?, through?, tolerance?} (through: a point the plane holds)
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
