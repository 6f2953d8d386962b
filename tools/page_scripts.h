#pragma once
// The script elements of an HTML page, found by a small scanner: enough for
// the pages the web UI's build writes (no script inside a comment is taken,
// attribute values may be quoted or bare), not a general HTML parser.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumivane::tools {

struct ScriptElement {
  // Attribute names in lower case; an attribute without a value maps to "".
  std::map<std::string, std::string> attributes;
  // The text between the tags, for a script without a source.
  std::string text;

  [[nodiscard]] const std::string* attribute(const std::string& name) const {
    const auto it = attributes.find(name);
    return it == attributes.end() ? nullptr : &it->second;
  }
};

std::vector<ScriptElement> script_elements(std::string_view html);

}  // namespace lumivane::tools
