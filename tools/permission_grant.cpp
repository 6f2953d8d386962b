/*
 * Reads module permission manifests and window grants from JSON and resolves the grants into
 * allowed and denied command names. manifest_from and grant_from validate with the json_fields
 * helpers, which throw InputError. The three public functions catch it and return the message as
 * an unexpected value. resolve builds one Resolver over all manifests, feeds it every reference of
 * every grant in turn and then calls finish. Because allowances and denials pile up across grants,
 * a command reached from two grants must carry one window pattern.
 */
#include "permission_grant.h"

#include <algorithm>
#include <map>
#include <set>

#include "json_fields.h"

namespace lumivane::tools {

namespace {

using nlohmann::json;

// Taking the vector by value means sorting leaves the caller's order alone. For example,
// {"b","a","b"} sorts to {"a","b","b"}, and adjacent_find then finds the pair.
template <typename T>
bool has_duplicates(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) != values.end();
}

Manifest manifest_from(const json& document) {
  only_keys(document, {"module", "commands", "sets", "default"}, "manifest");
  Manifest manifest;
  manifest.module = string_member(document, "module", "manifest");
  const std::string where = "manifest \"" + manifest.module + "\"";
  // Both characters are rejected because references split on ':' and resolved names take the form
  // "plugin:<module>|<command>".
  if (manifest.module.empty() || manifest.module.find_first_of(":|") != std::string::npos) {
    fail(where + ": a module name is not empty and holds neither ':' nor '|'");
  }
  manifest.commands = strings_member(document, "commands", where);
  if (has_duplicates(manifest.commands)) fail(where + ": a command is listed twice");
  for (const auto& command : manifest.commands) {
    // "set_focus" gives "allow-set-focus", allowing set_focus, and then "deny-set-focus", denying
    // it; the command itself keeps its underscores.
    manifest.permissions.push_back({"allow-" + hyphenated(command), {command}, {}});
    manifest.permissions.push_back({"deny-" + hyphenated(command), {}, {command}});
  }

  const auto& sets = member(document, "sets", where);
  if (!sets.is_array()) fail(where + ".sets: expected a list");
  // Derived permission names and set names are checked together, so a set named "allow-close"
  // beside a command "close" fails.
  std::vector<std::string> names;
  for (const auto& permission : manifest.permissions) names.push_back(permission.identifier);
  for (const auto& item : sets) {
    only_keys(item, {"identifier", "description", "permissions"}, where + ".sets[]");
    // "description" is accepted here but not stored.
    ManifestSet set{string_member(item, "identifier", where + ".sets[]"), {}};
    // Set entries are not checked here; they are looked up only when a grant's resolution reaches
    // them.
    set.permissions = strings_member(item, "permissions", where + ".sets." + set.identifier);
    names.push_back(set.identifier);
    manifest.sets.push_back(std::move(set));
  }
  if (has_duplicates(names)) fail(where + ": two permissions or sets share one identifier");

  // Without "default", default_set stays empty, and "<module>:default" is then looked up as a set
  // or permission literally named "default".
  if (document.contains("default")) {
    manifest.default_set = string_member(document, "default", where);
    const bool known =
        std::any_of(manifest.sets.begin(), manifest.sets.end(),
                    [&](const ManifestSet& set) { return set.identifier == manifest.default_set; });
    if (!known)
      fail(where + ": the default set \"" + manifest.default_set + "\" is not one of its sets");
  }
  return manifest;
}

Grant grant_from(const json& document) {
  only_keys(document, {"identifier", "description", "windows", "local", "permissions"}, "grant");
  Grant grant;
  grant.identifier = string_member(document, "identifier", "grant");
  const std::string where = "grant \"" + grant.identifier + "\"";
  const auto windows = strings_member(document, "windows", where);
  // Each resolved command carries one window pattern.
  if (windows.size() != 1 || windows.front().empty())
    fail(where + ": expected exactly one window pattern");
  grant.window_pattern = windows.front();
  // Only the program's own pages are ever granted module commands.
  if (!bool_member(document, "local", where)) fail(where + ": only local grants are supported");
  grant.permissions = strings_member(document, "permissions", where);
  return grant;
}

// Maps module names to manifests that must outlive it. Across all add_reference calls it gathers
// allowed commands with their window pattern and denied commands. stack_ holds the qualified sets
// under expansion.
class Resolver {
 public:
  explicit Resolver(const std::vector<Manifest>& manifests) {
    for (const auto& manifest : manifests) {
      // A second manifest for an already-seen module fails.
      if (!by_module_.emplace(manifest.module, &manifest).second) {
        fail("two manifests for module \"" + manifest.module + "\"");
      }
    }
  }

  // Adds what the reference "<module>:<name>" allows and denies.
  void add_reference(const std::string& reference, const std::string& window_pattern,
                     const std::string& where) {
    const auto colon = reference.find(':');
    // The reference needs exactly one colon: "close" and "a:b:c" both fail.
    if (colon == std::string::npos || reference.find(':', colon + 1) != std::string::npos) {
      fail(where + ": \"" + reference + "\" is not of the form <module>:<permission>");
    }
    // The pointer is read only by the expand call that follows, while the caller's string is still
    // alive.
    pattern_ = &window_pattern;
    expand(reference.substr(0, colon), reference.substr(colon + 1), where);
  }

  // allowed_ and denied_ are ordered, so both lists come out sorted. A denial from any grant
  // removes the command from the allowed list: if grant A allows "plugin:window|close" and grant B
  // denies it, it appears only in denied.
  ResolvedGrant finish() const {
    ResolvedGrant out;
    for (const auto& [name, pattern] : allowed_) {
      if (!denied_.contains(name)) out.allowed.emplace_back(name, pattern);
    }
    out.denied.assign(denied_.begin(), denied_.end());
    return out;
  }

 private:
  void expand(const std::string& module, const std::string& name, const std::string& where) {
    const auto found = by_module_.find(module);
    if (found == by_module_.end()) fail(where + ": no manifest for module \"" + module + "\"");
    const Manifest& manifest = *found->second;
    const std::string qualified = module + ":" + name;
    // "<module>:default" names the module's default set, whatever it is called.
    const std::string& set_name =
        (name == "default" && !manifest.default_set.empty()) ? manifest.default_set : name;

    // Identifiers are unique across a manifest's sets and permissions, so at most one lookup below
    // can match.
    const auto set = std::find_if(manifest.sets.begin(), manifest.sets.end(),
                                  [&](const ManifestSet& s) { return s.identifier == set_name; });
    if (set != manifest.sets.end()) {
      // Finding this set already on the stack means a cycle, such as set a listing b while b lists
      // a. Because each set is popped after its entries, reaching the same set along two branches
      // is allowed.
      if (std::find(stack_.begin(), stack_.end(), qualified) != stack_.end()) {
        fail(where + ": the set \"" + qualified + "\" contains itself");
      }
      stack_.push_back(qualified);
      for (const auto& entry : set->permissions) {
        const auto colon = entry.find(':');
        // An entry without a colon names something in the same module. One with a colon is split
        // at its first colon into module and name.
        if (colon == std::string::npos) {
          expand(module, entry, where + " → " + qualified);
        } else {
          expand(entry.substr(0, colon), entry.substr(colon + 1), where + " → " + qualified);
        }
      }
      stack_.pop_back();
      return;
    }

    const auto permission =
        std::find_if(manifest.permissions.begin(), manifest.permissions.end(),
                     [&](const ManifestPermission& p) { return p.identifier == name; });
    if (permission == manifest.permissions.end())
      fail(where + ": unknown permission \"" + qualified + "\"");
    for (const auto& command : permission->allow) {
      const std::string full = "plugin:" + module + "|" + command;
      // emplace keeps the first pattern. A repeat with the same pattern is accepted; a different
      // pattern fails.
      const auto [it, inserted] = allowed_.emplace(full, *pattern_);
      if (!inserted && it->second != *pattern_) {
        fail(full + " is granted to two window patterns, \"" + it->second + "\" and \"" +
             *pattern_ + "\"");
      }
    }
    // Denials carry no pattern and simply collect.
    for (const auto& command : permission->deny) denied_.insert("plugin:" + module + "|" + command);
  }

  std::map<std::string, const Manifest*> by_module_;
  std::map<std::string, std::string> allowed_;
  std::set<std::string> denied_;
  std::vector<std::string> stack_;
  // Points at the current grant's pattern while its reference is expanded.
  const std::string* pattern_ = nullptr;
};

}  // namespace

std::string hyphenated(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

std::expected<Manifest, std::string> read_manifest(const nlohmann::json& document) {
  try {
    return manifest_from(document);
  } catch (const InputError& error) {
    return std::unexpected(error.message);
  }
}

std::expected<Grant, std::string> read_grant(const nlohmann::json& document) {
  try {
    return grant_from(document);
  } catch (const InputError& error) {
    return std::unexpected(error.message);
  }
}

// One Resolver spans all grants, so the two-pattern check and the denial rule apply across grants.
// With no grants, both lists come back empty.
std::expected<ResolvedGrant, std::string> resolve(const std::vector<Manifest>& manifests,
                                                  const std::vector<Grant>& grants) {
  try {
    Resolver resolver(manifests);
    for (const auto& grant : grants) {
      for (const auto& reference : grant.permissions) {
        resolver.add_reference(reference, grant.window_pattern,
                               "grant \"" + grant.identifier + "\"");
      }
    }
    return resolver.finish();
  } catch (const InputError& error) {
    return std::unexpected(error.message);
  }
}

}  // namespace lumivane::tools
