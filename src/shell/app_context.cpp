/*
 * Supplies the hand-written parts of the read-only start-up record: exact-path lookup in the
 * sorted asset table, joining policy directives into one text, command permission checks with '*'
 * window-label patterns, and copying the generator's flat permission tables into manifests.
 * run_on_startup_thread runs a body on a new pthread with a chosen stack size and joins it at
 * once. run_job catches anything the body throws and sets a flag, which the caller turns into
 * build_failed after the join.
 */
#include "shell/app_context.h"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace lumivane::shell {

namespace {

// Whether `text` matches `pattern`, where '*' stands for any run of
// characters (also none) and every other character for itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Example, pattern "ma*n" on "main": 'm' and 'a' match, '*' is recorded at text position 2, 'n'
  // fails against 'i', so the star takes 'i' and 'n' then matches at position 3.
  std::size_t p = 0;
  std::size_t t = 0;
  // The last '*' seen and the text position it was tried at: on a mismatch
  // the star takes one more character and matching resumes after it.
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Destroys the attribute object only when pthread_attr_init succeeded.
class ThreadAttributes {
 public:
  ThreadAttributes() { ok_ = pthread_attr_init(&attr_) == 0; }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  ~ThreadAttributes() {
    if (ok_) pthread_attr_destroy(&attr_);
  }
  [[nodiscard]] bool ok() const { return ok_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_{};
  bool ok_ = false;
};

// Lives on the creating thread's stack; the join before return keeps it and `body` valid for the
// new thread, and `failed` is read only after that join.
struct ThreadJob {
  const std::function<void()>* body;
  bool failed = false;
};

void* run_job(void* raw) {
  auto* job = static_cast<ThreadJob*>(raw);
  try {
    (*job->body)();
  } catch (...) {
    // Nothing may unwind out of a thread's start routine; the waiting
    // start-up code reports the failure instead.
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  // Binary search, so `files` must be sorted by path with the same ordering; gives nullptr when no
  // entry has exactly this path.
  const auto it = std::lower_bound(
      files.begin(), files.end(), path,
      [](const EmbeddedAsset& asset, std::string_view p) { return asset.path < p; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

std::string AppConfig::csp_text() const { return shell::csp_text(csp); }

std::string csp_text(std::span<const CspDirective> directives) {
  std::string text;
  for (const auto& directive : directives) {
    // Example: "default-src" with "'self'", then "img-src" with "'self'" and "data:", gives
    // "default-src 'self'; img-src 'self' data:"; a directive without sources gives its name
    // alone.
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

bool Permissions::allows(std::string_view full_name, std::string_view window_label,
                         bool local_origin) const {
  // A denial wins over any allowance, and a command absent from `allowed` is refused; the window
  // label is checked last.
  if (std::find(denied.begin(), denied.end(), full_name) != denied.end()) return false;
  const auto entry = allowed.find(full_name);
  if (entry == allowed.end()) return false;
  if (entry->second.local_origin_only && !local_origin) return false;
  return glob_match(entry->second.window_pattern, window_label);
}

Permissions permissions_from_tables(const PermissionTables& tables) {
  Permissions permissions;
  permissions.manifests.reserve(tables.manifests.size());
  for (const ManifestRow& row : tables.manifests) {
    PermissionManifest manifest;
    manifest.module = std::string(row.module);
    for (std::size_t i = row.permissions_begin; i < row.permissions_end; ++i) {
      const PermissionRow& entry = tables.permissions[i];
      Permission permission{std::string(entry.identifier), {}, {}};
      (entry.allow ? permission.allow : permission.deny).emplace_back(entry.command);
      manifest.permissions.push_back(std::move(permission));
    }
    // A set's entries are consecutive; an entry without a permission stands
    // for a set that holds none.
    for (std::size_t i = row.set_entries_begin; i < row.set_entries_end; ++i) {
      const SetEntryRow& entry = tables.set_entries[i];
      if (manifest.sets.empty() || manifest.sets.back().identifier != entry.set) {
        manifest.sets.push_back(PermissionSet{std::string(entry.set), {}});
      }
      if (!entry.permission.empty())
        manifest.sets.back().permissions.emplace_back(entry.permission);
    }
    manifest.default_set = std::string(row.default_set);
    permissions.manifests.push_back(std::move(manifest));
  }
  for (const AllowedRow& row : tables.allowed) {
    // Each allowed entry is marked local-origin-only; the tables cannot relax that.
    permissions.allowed.emplace(std::string(row.command),
                                ResolvedCommand{std::string(row.window_pattern), true});
  }
  for (std::string_view command : tables.denied) permissions.denied.emplace_back(command);
  return permissions;
}

std::expected<void, StartupThreadError> run_on_startup_thread(std::size_t stack_bytes,
                                                              const std::function<void()>& body) {
  ThreadAttributes attributes;
  // A stack size the system rejects makes pthread_attr_setstacksize fail, reported like a failed
  // creation.
  if (!attributes.ok() || pthread_attr_setstacksize(attributes.get(), stack_bytes) != 0) {
    return std::unexpected(StartupThreadError::cannot_create);
  }
  ThreadJob job{&body};
  pthread_t thread{};
  if (pthread_create(&thread, attributes.get(), run_job, &job) != 0) {
    return std::unexpected(StartupThreadError::cannot_create);
  }
  // The main thread does nothing else until the record is there.
  pthread_join(thread, nullptr);
  if (job.failed) return std::unexpected(StartupThreadError::build_failed);
  return {};
}

}  // namespace lumivane::shell
