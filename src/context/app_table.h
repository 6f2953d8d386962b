#pragma once
// Built-in knowledge of application names: which process names stand for
// which kind of activity. Names are exact text ("cursor" and "Cursor" are
// two entries).

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "context/context_types.h"

namespace lumivane::context {

struct AppEntry {
  std::string_view name;
  ContextType type;
};

// The table in its fixed order: eight lists (Coding, Writing, Creative,
// Communication, Meeting, Relaxation, Gaming, Music), each name once.
// Callers that need a deterministic answer across names walk it in this
// order instead of walking the (unordered) map.
std::span<const AppEntry> app_name_table();

// The lookup map filled from the table, list by list.
std::unordered_map<std::string, ContextType> build_app_map();

}  // namespace lumivane::context
