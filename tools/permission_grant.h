#pragma once
// The shell modules' permission manifests and the window grants, as written
// in config/, and their resolution into the list of allowed module commands.
//
// A manifest names a module's commands; each command c has the permissions
// "allow-c" and "deny-c" (underscores written as hyphens). Permission sets
// group permissions of their own module ("allow-close") or of another
// ("window:default"); one set is the module's default. A grant lists
// references "<module>:<permission or set>"; "<module>:default" is that
// module's default set. Resolution follows sets down to permissions and
// collects their commands; a denial wins over any allowance.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace lumivane::tools {

struct ManifestPermission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct ManifestSet {
  std::string identifier;
  std::vector<std::string> permissions;  // references, as written
};

struct Manifest {
  std::string module;
  std::vector<std::string> commands;            // every command of the module
  std::vector<ManifestPermission> permissions;  // derived from `commands`
  std::vector<ManifestSet> sets;
  std::string default_set;
};

struct Grant {
  std::string identifier;
  std::string window_pattern;
  std::vector<std::string> permissions;
};

struct ResolvedGrant {
  // "plugin:<module>|<command>", sorted, each with the grant's window pattern.
  std::vector<std::pair<std::string, std::string>> allowed;
  std::vector<std::string> denied;  // sorted
};

// "set_focus" → "set-focus".
std::string hyphenated(std::string command);

std::expected<Manifest, std::string> read_manifest(const nlohmann::json& document);
std::expected<Grant, std::string> read_grant(const nlohmann::json& document);

// Resolves every grant against the manifests. Fails on a reference to an
// unknown module, set or permission, on a cycle of sets, and on one command
// granted to two different window patterns.
std::expected<ResolvedGrant, std::string> resolve(const std::vector<Manifest>& manifests,
                                                  const std::vector<Grant>& grants);

}  // namespace lumivane::tools
