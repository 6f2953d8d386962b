/*
 * Finds the script elements of an HTML string in one forward scan. script_elements jumps from one
 * '<' to the next and skips whole comments. At each "<script" start tag it hands off to
 * read_attributes, which fills the element's attribute map and returns where the body begins. The
 * body runs to the next "</script" in any case, or to the end of the input, and scanning resumes
 * after that closing tag's '>'. Elements are appended in document order and nothing is kept
 * between calls.
 */
#include "page_scripts.h"

#include <algorithm>
#include <cctype>

namespace lumivane::tools {

namespace {

// The cast through unsigned char matters because std::tolower is undefined for negative char
// values, which bytes above 0x7F give.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Position of `needle` in `haystack` from `from`, ignoring ASCII case.
std::size_t find_nocase(std::string_view haystack, std::string_view needle, std::size_t from) {
  // Clamping `from` to the size keeps the start iterator inside the view, so a start at or past
  // the end yields npos.
  const auto it =
      std::search(haystack.begin() + static_cast<std::ptrdiff_t>(std::min(from, haystack.size())),
                  haystack.end(), needle.begin(), needle.end(),
                  [](char a, char b) { return lower(a) == lower(b); });
  return it == haystack.end() ? std::string_view::npos
                              : static_cast<std::size_t>(it - haystack.begin());
}

// Reads the attributes of a start tag from `at` up to its '>'; returns the
// position after it.
std::size_t read_attributes(std::string_view html, std::size_t at, ScriptElement& element) {
  while (at < html.size()) {
    while (at < html.size() && (blank(html[at]) || html[at] == '/')) ++at;
    // If the input ends inside the tag, this can return past the end; script_elements clamps that
    // with std::min.
    if (at >= html.size() || html[at] == '>') return at + 1;
    const std::size_t name_start = at;
    // For `<script type=module src="/a.js">`, this loop reads the name "type" and then "src", with
    // the values "module" and "/a.js".
    while (at < html.size() && !blank(html[at]) && html[at] != '=' && html[at] != '>' &&
           html[at] != '/')
      ++at;
    // Names are lowercased so that attribute("type") also matches TYPE.
    std::string name(html.substr(name_start, at - name_start));
    std::transform(name.begin(), name.end(), name.begin(), lower);
    while (at < html.size() && blank(html[at])) ++at;
    std::string value;
    if (at < html.size() && html[at] == '=') {
      ++at;
      while (at < html.size() && blank(html[at])) ++at;
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        const char quote = html[at++];
        // An unclosed quote takes the rest of the input as the value, and `at` lands one past the
        // end, which ends the outer loop.
        const std::size_t end = std::min(html.find(quote, at), html.size());
        value = html.substr(at, end - at);
        at = end + 1;
      } else {
        // A bare value stops only at a blank or '>', so a '/' as in src=/a.js stays in the value.
        const std::size_t value_start = at;
        while (at < html.size() && !blank(html[at]) && html[at] != '>') ++at;
        value = html.substr(value_start, at - value_start);
      }
    }
    // map::emplace keeps the first of two attributes with the same name. A name with no '=' gets
    // "".
    element.attributes.emplace(std::move(name), std::move(value));
  }
  return at;
}

}  // namespace

std::vector<ScriptElement> script_elements(std::string_view html) {
  std::vector<ScriptElement> scripts;
  std::size_t at = 0;
  while (at < html.size()) {
    const std::size_t tag = html.find('<', at);
    if (tag == std::string_view::npos) break;
    // A script tag inside a comment is never taken, and an unclosed comment ends the scan.
    if (html.substr(tag, 4) == "<!--") {
      const std::size_t end = html.find("-->", tag + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    // The character after "<script" must be a blank or '>', so a longer tag name beginning
    // "<script" is not matched.
    const bool is_script = find_nocase(html.substr(tag, 7), "<script", 0) == 0 &&
                           tag + 7 < html.size() && (blank(html[tag + 7]) || html[tag + 7] == '>');
    if (!is_script) {
      // Moving one past this '<' makes the next find start beyond it.
      at = tag + 1;
      continue;
    }
    ScriptElement element;
    const std::size_t body = read_attributes(html, tag + 7, element);
    const std::size_t close = find_nocase(html, "</script", body);
    const std::size_t body_end = close == std::string_view::npos ? html.size() : close;
    // `body` can lie past the end. Both std::min calls keep the substr start in range and the
    // length non-negative, so an unterminated tag yields empty text.
    element.text =
        std::string(html.substr(std::min(body, html.size()), body_end - std::min(body, body_end)));
    scripts.push_back(std::move(element));
    // A closing tag with no '>' ends the scan.
    const std::size_t after = close == std::string_view::npos ? html.size() : html.find('>', close);
    at = after == std::string_view::npos ? html.size() : after + 1;
  }
  return scripts;
}

}  // namespace lumivane::tools
