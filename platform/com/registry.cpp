/*
 * Keeps a registry in one JSON file and runs registration scripts against it. Each key or value
 * operation loads the whole file, walks to a node and, if it changes something, writes the whole
 * file back, so nothing is cached between calls. Scripts are parsed into a tree of ScriptKey,
 * which Register or Unregister then walks using those same operations. Names are stored
 * lower-cased with the given spelling beside them, so lookups ignore case.
 */
#include "platform/com/registry.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace com {

using nlohmann::json;

namespace {

std::string Lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

const char* RootName(RegRoot r) {
  switch (r) {
    case RegRoot::ClassesRoot: return "HKCR";
    case RegRoot::LocalMachine: return "HKLM";
    default: return "HKCU";
  }
}

std::vector<std::string> SplitKey(std::string_view key) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : key) {
    if (c == '\\' || c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// The file holds {"HKCR": node, ...}; a node is {"name": original name, "values": {lower: {...}},
// "keys": {lower: node}}; a value is {"name":..., "type": "s"|"d", "data": ...}.
json Load() {
  std::ifstream in(Registry::FilePath());
  // A missing file, broken JSON or a top level that is not an object counts as an empty registry.
  if (!in) return json::object();
  try {
    json j = json::parse(in);
    return j.is_object() ? j : json::object();
  } catch (...) {
    return json::object();
  }
}

bool Save(const json& j) {
  auto path = Registry::FilePath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The data goes to a side file that is renamed over the real one last, so a failed write leaves
  // the previous file in place. The inner block closes the stream before the rename.
  auto tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << j.dump(2);
    if (!out.flush()) return false;
  }
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

// Walks down one path part at a time; an empty key answers the root's own node. With create set,
// missing levels are added in memory only, and the caller must Save them; without it, the first
// missing level gives null. The pointer refers into root and must not outlive it.
json* Find(json& root, RegRoot r, std::string_view key, bool create) {
  const char* rn = RootName(r);
  if (!root.contains(rn)) {
    if (!create) return nullptr;
    root[rn] = json{{"name", rn}, {"values", json::object()}, {"keys", json::object()}};
  }
  json* node = &root[rn];
  for (auto& part : SplitKey(key)) {
    json& keys = (*node)["keys"];
    std::string lk = Lower(part);
    if (!keys.contains(lk)) {
      if (!create) return nullptr;
      keys[lk] = json{{"name", part}, {"values", json::object()}, {"keys", json::object()}};
    }
    node = &keys[lk];
  }
  return node;
}

}  // namespace

std::optional<RegRoot> ParseRegRoot(std::string_view name) {
  std::string n = Lower(name);
  if (n == "hkcr" || n == "hkey_classes_root") return RegRoot::ClassesRoot;
  if (n == "hklm" || n == "hkey_local_machine") return RegRoot::LocalMachine;
  if (n == "hkcu" || n == "hkey_current_user") return RegRoot::CurrentUser;
  return std::nullopt;
}

std::filesystem::path Registry::FilePath() {
  std::filesystem::path dir;
  // SDL allocates the returned string, so it is given back through SDL_free.
  if (char* p = SDL_GetPrefPath("Kelvane", "Platform")) {
    dir = p;
    SDL_free(p);
  } else {
    dir = std::filesystem::temp_directory_path() / "kelvane-platform";
  }
  return dir / "registry.json";
}

bool Registry::CreateKey(RegRoot root, std::string_view key) {
  json j = Load();
  Find(j, root, key, true);
  return Save(j);
}

bool Registry::KeyExists(RegRoot root, std::string_view key) {
  json j = Load();
  return Find(j, root, key, false) != nullptr;
}

// Erases the last path part from its parent's node, which takes the whole subtree with it. An
// empty key is refused, so a root itself cannot be deleted.
bool Registry::DeleteKey(RegRoot root, std::string_view key) {
  auto parts = SplitKey(key);
  if (parts.empty()) return false;
  json j = Load();
  std::string last = Lower(parts.back());
  parts.pop_back();
  std::string parent;
  for (auto& p : parts) parent += p + "\\";
  json* node = Find(j, root, parent, false);
  if (!node || !(*node)["keys"].contains(last)) return false;
  (*node)["keys"].erase(last);
  return Save(j);
}

std::vector<std::string> Registry::SubKeys(RegRoot root, std::string_view key) {
  json j = Load();
  std::vector<std::string> r;
  // Lists direct children only, ordered by their lower-cased names.
  if (json* node = Find(j, root, key, false))
    for (auto& [k, v] : (*node)["keys"].items()) r.push_back(v.value("name", k));
  return r;
}

bool Registry::SetString(RegRoot root, std::string_view key, std::string_view name, std::string_view value) {
  json j = Load();
  json* node = Find(j, root, key, true);
  (*node)["values"][Lower(name)] = json{{"name", std::string(name)}, {"type", "s"}, {"data", std::string(value)}};
  return Save(j);
}

bool Registry::SetDword(RegRoot root, std::string_view key, std::string_view name, std::uint32_t value) {
  json j = Load();
  json* node = Find(j, root, key, true);
  (*node)["values"][Lower(name)] = json{{"name", std::string(name)}, {"type", "d"}, {"data", value}};
  return Save(j);
}

bool Registry::DeleteValue(RegRoot root, std::string_view key, std::string_view name) {
  json j = Load();
  json* node = Find(j, root, key, false);
  if (!node || !(*node)["values"].contains(Lower(name))) return false;
  (*node)["values"].erase(Lower(name));
  return Save(j);
}

std::optional<std::string> Registry::GetString(RegRoot root, std::string_view key, std::string_view name) {
  json j = Load();
  json* node = Find(j, root, key, false);
  if (!node) return std::nullopt;
  auto& values = (*node)["values"];
  auto it = values.find(Lower(name));
  // A value of the other type counts as absent; nothing is converted.
  if (it == values.end() || (*it).value("type", "") != "s") return std::nullopt;
  return (*it)["data"].get<std::string>();
}

std::optional<std::uint32_t> Registry::GetDword(RegRoot root, std::string_view key, std::string_view name) {
  json j = Load();
  json* node = Find(j, root, key, false);
  if (!node) return std::nullopt;
  auto& values = (*node)["values"];
  auto it = values.find(Lower(name));
  if (it == values.end() || (*it).value("type", "") != "d") return std::nullopt;
  return (*it)["data"].get<std::uint32_t>();
}

// ---- registry scripts ----
namespace {

struct ScriptValue {
  std::string name;  // empty: default value
  char type = 's';
  std::string data;
};

struct ScriptKey {
  std::string name;
  bool noRemove = false;
  bool forceRemove = false;
  std::vector<ScriptValue> values;
  std::vector<ScriptKey> children;
};

// Recursive-descent parser over the script text. It borrows the text and the replacement map, so
// both must outlive it.
class ScriptParser {
 public:
  ScriptParser(std::string_view s, const std::map<std::string, std::string>& repl) : s_(s), repl_(repl) {}

  bool ParseRoots(std::vector<std::pair<RegRoot, std::vector<ScriptKey>>>& out) {
    while (true) {
      std::string tok;
      // Without a further token the script is accepted only if the input is used up; an empty
      // script succeeds with no roots.
      if (!Token(tok)) return AtEnd();
      auto root = ParseRegRoot(tok);
      if (!root || !Expect('{')) return false;
      std::vector<ScriptKey> keys;
      if (!ParseBody(keys, nullptr)) return false;
      out.emplace_back(*root, std::move(keys));
    }
  }

 private:
  void Skip() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool AtEnd() { Skip(); return i_ >= s_.size(); }
  bool Expect(char c) {
    Skip();
    if (i_ < s_.size() && s_[i_] == c) { ++i_; return true; }
    return false;
  }
  bool Peek(char c) { Skip(); return i_ < s_.size() && s_[i_] == c; }
  // A word, a {guid} or a quoted 'text' (quotes removed, '' for a quote, %NAME% replaced).
  bool Token(std::string& out) {
    Skip();
    out.clear();
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '\'') {
      ++i_;
      while (i_ < s_.size()) {
        if (s_[i_] == '\'') {
          // A doubled quote stands for one inside the text: 'it''s' gives it's.
          if (i_ + 1 < s_.size() && s_[i_ + 1] == '\'') { out.push_back('\''); i_ += 2; continue; }
          ++i_;
          return Replace(out);
        }
        out.push_back(s_[i_++]);
      }
      return false;
    }
    // A '{' directly followed by a hex digit or '%' starts a GUID token, which keeps its braces.
    // Block braces are taken by Expect.
    if (s_[i_] == '{' && i_ + 1 < s_.size() && (std::isxdigit(static_cast<unsigned char>(s_[i_ + 1])) || s_[i_ + 1] == '%')) {
      std::size_t end = s_.find('}', i_);
      if (end == std::string_view::npos) return false;
      out = std::string(s_.substr(i_, end - i_ + 1));
      i_ = end + 1;
      return Replace(out);
    }
    while (i_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[i_])) && s_[i_] != '{' && s_[i_] != '}' &&
           s_[i_] != '=')
      out.push_back(s_[i_++]);
    return !out.empty() && Replace(out);
  }
  bool Replace(std::string& t) {
    std::string r;
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (t[k] == '%') {
        std::size_t e = t.find('%', k + 1);
        if (e == std::string::npos) return false;
        // Two percent signs give one: 100%% becomes 100%. An unknown name or an unpaired sign
        // fails the parse, and inserted text is not scanned again.
        if (e == k + 1) { r.push_back('%'); k = e; continue; }
        auto it = repl_.find(t.substr(k + 1, e - k - 1));
        if (it == repl_.end()) return false;
        r += it->second;
        k = e;
      } else {
        r.push_back(t[k]);
      }
    }
    t = r;
    return true;
  }
  bool ParseValue(ScriptValue& v) {
    std::string type, data;
    if (!Token(type) || (type != "s" && type != "d") || !Token(data)) return false;
    v.type = type[0];
    if (v.type == 'd') {
      char* end = nullptr;
      // Base 0 lets the prefix choose the radix: 0x10 is 16 and 010 is 8. This conversion only
      // checks for trailing characters; Register converts the kept text again.
      std::strtoul(data.c_str(), &end, 0);
      if (data.empty() || *end) return false;
    }
    v.data = data;
    return true;
  }
  // Parses entries until the closing brace.
  bool ParseBody(std::vector<ScriptKey>& keys, ScriptKey* owner) {
    while (true) {
      // The caller has already consumed the opening brace. If the text ends before '}', Token
      // fails and the script is rejected.
      if (Expect('}')) return true;
      std::string tok;
      if (!Token(tok)) return false;
      if (tok == "val") {
        ScriptValue v;
        // A val entry belongs to the enclosing key; directly under a root there is no owner, so it
        // is an error there.
        if (!Token(v.name) || !Expect('=') || !ParseValue(v) || !owner) return false;
        owner->values.push_back(v);
        continue;
      }
      ScriptKey key;
      // Modifiers can be stacked before the name, and Delete sets the same flag as ForceRemove.
      while (tok == "NoRemove" || tok == "ForceRemove" || tok == "Delete") {
        if (tok == "NoRemove") key.noRemove = true;
        else key.forceRemove = true;
        if (!Token(tok)) return false;
      }
      key.name = tok;
      // A value right after the key name keeps an empty name, which makes it the key's default
      // value.
      if (Expect('=')) {
        ScriptValue v;
        if (!ParseValue(v)) return false;
        key.values.push_back(v);
      }
      if (Expect('{') && !ParseBody(key.children, &key)) return false;
      keys.push_back(std::move(key));
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  const std::map<std::string, std::string>& repl_;
};

void Register(RegRoot root, const std::string& parent, const ScriptKey& k) {
  std::string path = parent.empty() ? k.name : parent + "\\" + k.name;
  // The old subtree must go before CreateKey, so that entries from an earlier registration do not
  // survive.
  if (k.forceRemove) Registry::DeleteKey(root, path);
  Registry::CreateKey(root, path);
  for (auto& v : k.values) {
    if (v.type == 'd') Registry::SetDword(root, path, v.name, static_cast<std::uint32_t>(std::strtoul(v.data.c_str(), nullptr, 0)));
    else Registry::SetString(root, path, v.name, v.data);
  }
  for (auto& c : k.children) Register(root, path, c);
}

// Works from the leaves up, because a parent can only turn out empty once its children are gone.
// ForceRemove wins over NoRemove and drops the whole subtree, including entries the script does
// not mention.
void Unregister(RegRoot root, const std::string& parent, const ScriptKey& k) {
  std::string path = parent.empty() ? k.name : parent + "\\" + k.name;
  if (k.forceRemove) {
    Registry::DeleteKey(root, path);
    return;
  }
  for (auto& c : k.children) Unregister(root, path, c);
  // A NoRemove key keeps its own values too; its children have already been handled.
  if (k.noRemove) return;
  for (auto& v : k.values) Registry::DeleteValue(root, path, v.name);
  // A key that holds nothing more is removed.
  if (Registry::SubKeys(root, path).empty()) {
    // Loaded afresh, since the calls above changed the file through their own copies. A value the
    // script does not name keeps the key alive.
    json j = Load();
    json* node = Find(j, root, path, false);
    if (node && (*node)["values"].empty()) Registry::DeleteKey(root, path);
  }
}

}  // namespace

HRESULT RunRegistryScript(std::string_view script, const std::map<std::string, std::string>& replacements,
                          bool registering) {
  std::vector<std::pair<RegRoot, std::vector<ScriptKey>>> roots;
  ScriptParser parser(script, replacements);
  // The whole script is parsed before anything is applied, so a syntax error leaves the registry
  // untouched.
  if (!parser.ParseRoots(roots)) return E_INVALIDARG;
  for (auto& [root, keys] : roots)
    for (auto& k : keys) {
      if (registering) Register(root, "", k);
      else Unregister(root, "", k);
    }
  return S_OK;
}

}  // namespace com
