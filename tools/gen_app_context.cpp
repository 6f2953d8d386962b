// gen_app_context: turns config/ into app_context_data.cpp, the definition of
// lumivane::shell::build_app_context. Every value of the record becomes a C++
// literal, so the program parses no configuration when it starts; the two
// values with a grammar (version, development server address) and the icon
// are checked here, and any fault in config/ fails the build.
//
//   gen_app_context --config FILE --capabilities DIR --permissions DIR
//                   --icon PNG --out FILE [--expect-version X.Y.Z]

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "build_values.h"
#include "cpp_emit.h"
#include "json_fields.h"
#include "permission_grant.h"
#include "window_icon.h"

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;

namespace lumivane::tools {
namespace {

constexpr std::uint32_t kIconSide = 32;

struct Options {
  fs::path config;
  fs::path capabilities;
  fs::path permissions;
  fs::path icon;
  fs::path out;
  std::optional<std::string> expect_version;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--config")
      options.config = value;
    else if (flag == "--capabilities")
      options.capabilities = value;
    else if (flag == "--permissions")
      options.permissions = value;
    else if (flag == "--icon")
      options.icon = value;
    else if (flag == "--out")
      options.out = value;
    else if (flag == "--expect-version")
      options.expect_version = value;
    else
      return std::nullopt;
  }
  if (argc % 2 == 0 || options.config.empty() || options.capabilities.empty() ||
      options.permissions.empty() || options.icon.empty() || options.out.empty()) {
    return std::nullopt;
  }
  return options;
}

template <typename Json>
Json parse_file(const fs::path& path) {
  auto text = read_file(path);
  if (!text) fail(text.error());
  try {
    return Json::parse(*text);
  } catch (const nlohmann::json::parse_error& error) {
    fail(path.string() + ": " + error.what());
  }
}

// The JSON files of a directory, in file-name order, so the output does not
// depend on the order the file system lists them in.
std::vector<fs::path> json_files(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      files.push_back(entry.path());
  }
  if (ec) fail("cannot list " + dir.string() + ": " + ec.message());
  std::sort(files.begin(), files.end());
  return files;
}

// A literal for a std::string: the text may not hold a NUL, which the
// const char* constructor would cut at.
std::string text(std::string_view value) {
  if (value.find('\0') != std::string_view::npos)
    fail("a configuration text holds a NUL character");
  return string_literal(value);
}

std::string text_list(const std::vector<std::string>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + text(values[i]);
  return out + "}";
}

// A policy token may not hold what separates tokens and directives.
void check_csp_token(const std::string& token, std::string_view what) {
  const bool bad = token.empty() || std::any_of(token.begin(), token.end(), [](unsigned char c) {
                     return c <= 0x20 || c >= 0x7f || c == ';' || c == ',';
                   });
  if (bad)
    fail("security.csp: the " + std::string(what) + " \"" + token +
         "\" is empty or holds a blank, ';' or ','");
}

class Writer {
 public:
  void line(std::string_view indent, std::string_view text_line) {
    out_.append(indent);
    out_.append(text_line);
    out_.push_back('\n');
  }
  void raw(std::string_view text_block) { out_.append(text_block); }
  [[nodiscard]] const std::string& str() const { return out_; }

  // Declares a variable holding `value` and returns its name.
  std::string json_value(const ordered_json& value, std::string_view indent) {
    const std::string name = "j" + std::to_string(next_++);
    const std::string decl = "nlohmann::ordered_json " + name;
    switch (value.type()) {
      case ordered_json::value_t::object:
        line(indent, decl + " = nlohmann::ordered_json::object();");
        for (const auto& [key, item] : value.items()) {
          const std::string child = json_value(item, indent);
          line(indent, name + "[std::string(" + string_literal(key) + ", " +
                           std::to_string(key.size()) + ")] = std::move(" + child + ");");
        }
        break;
      case ordered_json::value_t::array:
        line(indent, decl + " = nlohmann::ordered_json::array();");
        for (const auto& item : value) {
          const std::string child = json_value(item, indent);
          line(indent, name + ".push_back(std::move(" + child + "));");
        }
        break;
      case ordered_json::value_t::string: {
        const auto& s = value.get_ref<const std::string&>();
        line(indent,
             decl + " = std::string(" + string_literal(s) + ", " + std::to_string(s.size()) + ");");
        break;
      }
      case ordered_json::value_t::boolean:
        line(indent, decl + " = " + (value.get<bool>() ? "true;" : "false;"));
        break;
      case ordered_json::value_t::number_unsigned:
        line(indent,
             decl + " = std::uint64_t{" + std::to_string(value.get<std::uint64_t>()) + "u};");
        break;
      case ordered_json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        // Written as -(n - 1) - 1 so even the smallest value is a valid literal.
        line(indent, decl + " = " +
                         (v < 0 ? "-std::int64_t{" + std::to_string(-(v + 1)) + "} - 1;"
                                : "std::int64_t{" + std::to_string(v) + "};"));
        break;
      }
      case ordered_json::value_t::number_float:
        line(indent, decl + " = " + double_literal(value.get<double>()) + ";");
        break;
      default:
        line(indent, decl + " = nullptr;");
        break;
    }
    return name;
  }

 private:
  std::string out_;
  int next_ = 0;
};

void emit_window(Writer& w, const ordered_json& window, std::vector<std::string>& labels) {
  static constexpr const char* kNumbers[][2] = {{"width", "width"},
                                                {"height", "height"},
                                                {"minWidth", "min_width"},
                                                {"minHeight", "min_height"}};
  static constexpr const char* kFlags[][2] = {
      {"center", "center"},           {"devtools", "devtools"},
      {"visible", "visible"},         {"focus", "focus"},
      {"resizable", "resizable"},     {"maximizable", "maximizable"},
      {"minimizable", "minimizable"}, {"closable", "closable"},
      {"decorations", "decorations"}};
  only_keys(
      window,
      {"label", "url", "title", "width", "height", "minWidth", "minHeight", "center", "devtools",
       "visible", "focus", "resizable", "maximizable", "minimizable", "closable", "decorations"},
      "windows[]");
  const std::string label = string_member(window, "label", "windows[]");
  const std::string where = "window \"" + label + "\"";
  if (label.empty() || std::find(labels.begin(), labels.end(), label) != labels.end()) {
    fail(where + ": a window label is not empty and names one window only");
  }
  labels.push_back(label);

  const char* in = "    ";
  w.line("  ", "{");
  w.line(in, "WindowConfig window;");
  w.line(in, "window.label = " + text(label) + ";");
  w.line(in, "window.url = " + text(string_member(window, "url", where)) + ";");
  if (window.contains("title"))
    w.line(in, "window.title = " + text(string_member(window, "title", where)) + ";");
  for (const auto& [key, field] : kNumbers) {
    if (!window.contains(key)) continue;
    const double value = number_member(window, key, where);
    if (!(value >= 0)) fail(where + "." + key + ": expected a size of zero or more");
    w.line(in, std::string("window.") + field + " = " + double_literal(value) + ";");
  }
  for (const auto& [key, field] : kFlags) {
    if (!window.contains(key)) continue;
    w.line(in, std::string("window.") + field + " = " +
                   (bool_member(window, key, where) ? "true" : "false") + ";");
  }
  w.line(in, "config.windows.push_back(std::move(window));");
  w.line("  ", "}");
}

void emit_configuration(Writer& w, const ordered_json& config, const std::string& version) {
  w.raw("AppConfig configuration() {\n  AppConfig config;\n");
  w.line("  ",
         "config.product_name = " + text(string_member(config, "productName", "config")) + ";");
  w.line("  ", "config.version = " + text(version) + ";");
  w.line("  ", "config.identifier = " + text(string_member(config, "identifier", "config")) + ";");

  const auto& windows = member(config, "windows", "config");
  if (!windows.is_array() || windows.empty())
    fail("config.windows: expected a list of at least one window");
  std::vector<std::string> labels;
  for (const auto& window : windows) emit_window(w, window, labels);

  const auto& security = member(config, "security", "config");
  only_keys(security, {"csp"}, "security");
  const auto& csp = member(security, "csp", "security");
  if (!csp.is_array()) fail("security.csp: expected a list of directives");
  w.line("  ", "config.csp = {");
  for (const auto& directive : csp) {
    only_keys(directive, {"directive", "sources"}, "security.csp[]");
    const std::string name = string_member(directive, "directive", "security.csp[]");
    check_csp_token(name, "directive");
    const auto sources = strings_member(directive, "sources", "security.csp." + name);
    for (const auto& source : sources) check_csp_token(source, "source");
    w.line("      ", "{" + text(name) + ", " + text_list(sources) + "},");
  }
  w.line("  ", "};");

  const auto& build = member(config, "build", "config");
  only_keys(build, {"frontendDist", "devUrl"}, "build");
  auto dev_url = normalise_dev_url(string_member(build, "devUrl", "build"));
  if (!dev_url) fail(dev_url.error());
  w.line("  ",
         "config.frontend_dist = " + text(string_member(build, "frontendDist", "build")) + ";");
  w.line("  ", "config.dev_url = " + text(*dev_url) + ";");

  const auto& bundle = member(config, "bundle", "config");
  only_keys(bundle, {"icons"}, "bundle");
  w.line("  ",
         "config.bundle_icons = " + text_list(strings_member(bundle, "icons", "bundle")) + ";");

  // module_settings() stands before configuration() in the file.
  w.line("  ", "config.plugins = module_settings();");
  w.raw("  return config;\n}\n\n");
}

std::string module_settings_function(const ordered_json& plugins) {
  Writer w;
  w.raw("nlohmann::ordered_json module_settings() {\n");
  const std::string name = w.json_value(plugins, "  ");
  w.line("  ", "return " + name + ";");
  w.raw("}\n\n");
  return w.str();
}

std::string package_function(const ordered_json& config, const std::string& version,
                             const VersionParts& parts) {
  const auto& package = member(config, "package", "config");
  only_keys(package, {"name", "description", "packageName"}, "package");
  Writer w;
  w.raw("PackageInfo package_info() {\n  PackageInfo package;\n");
  w.line("  ", "package.name = " + text(string_member(package, "name", "package")) + ";");
  w.line("  ", "// " + version + " (checked when the program was built)");
  w.line("  ", "package.version = SemVer{" + std::to_string(parts.major) + ", " +
                   std::to_string(parts.minor) + ", " + std::to_string(parts.patch) + "};");
  w.line("  ",
         "package.description = " + text(string_member(package, "description", "package")) + ";");
  w.line("  ",
         "package.crate_name = " + text(string_member(package, "packageName", "package")) + ";");
  w.raw("  return package;\n}\n\n");
  return w.str();
}

// The permission data as the constant tables of shell/app_context.h, which
// permissions_from_tables copies into the record. Every permission of our
// manifests names one command.
std::string permissions_function(const std::vector<Manifest>& manifests,
                                 const ResolvedGrant& resolved) {
  Writer w;
  std::string permission_rows;
  std::string set_rows;
  std::string manifest_rows;
  std::size_t permission_count = 0;
  std::size_t set_entry_count = 0;
  for (const auto& manifest : manifests) {
    const std::size_t permissions_begin = permission_count;
    const std::size_t set_entries_begin = set_entry_count;
    for (const auto& p : manifest.permissions) {
      const bool allow = p.deny.empty();
      const auto& commands = allow ? p.allow : p.deny;
      if (commands.size() != 1 || (!p.allow.empty() && !p.deny.empty())) {
        fail("permission " + manifest.module + ":" + p.identifier +
             " does not name exactly one command");
      }
      permission_rows += "    {" + text(p.identifier) + ", " + text(commands.front()) + ", " +
                         (allow ? "true" : "false") + "},\n";
      ++permission_count;
    }
    for (const auto& set : manifest.sets) {
      if (set.permissions.empty()) {
        set_rows += "    {" + text(set.identifier) + ", \"\"},\n";
        ++set_entry_count;
      }
      for (const auto& reference : set.permissions) {
        if (reference.empty())
          fail("set " + manifest.module + ":" + set.identifier + " holds an empty reference");
        set_rows += "    {" + text(set.identifier) + ", " + text(reference) + "},\n";
        ++set_entry_count;
      }
    }
    manifest_rows += "    {" + text(manifest.module) + ", " + std::to_string(permissions_begin) +
                     ", " + std::to_string(permission_count) + ", " +
                     std::to_string(set_entries_begin) + ", " + std::to_string(set_entry_count) +
                     ", " + text(manifest.default_set) + "},\n";
  }
  const auto table = [&](std::string_view type, std::string_view name, std::size_t size,
                         const std::string& rows) {
    w.raw("constexpr std::array<" + std::string(type) + ", " + std::to_string(size) + "> " +
          std::string(name) + "{{\n" + rows + "}};\n\n");
  };
  table("PermissionRow", "kPermissions", permission_count, permission_rows);
  table("SetEntryRow", "kSetEntries", set_entry_count, set_rows);
  table("ManifestRow", "kManifests", manifests.size(), manifest_rows);

  std::string allowed_rows;
  for (const auto& [command, pattern] : resolved.allowed) {
    allowed_rows += "    {" + text(command) + ", " + text(pattern) + "},\n";
  }
  w.raw("// The resolved grant: module commands for the program's own page only.\n");
  table("AllowedRow", "kAllowed", resolved.allowed.size(), allowed_rows);
  std::string denied_rows;
  for (const auto& command : resolved.denied) denied_rows += "    " + text(command) + ",\n";
  table("std::string_view", "kDenied", resolved.denied.size(), denied_rows);

  w.raw(
      "Permissions permission_data() {\n"
      "  return permissions_from_tables({kManifests, kPermissions, kSetEntries, kAllowed, "
      "kDenied});\n"
      "}\n\n");
  return w.str();
}

std::string generate(const Options& options) {
  const auto config = parse_file<ordered_json>(options.config);
  only_keys(config,
            {"productName", "version", "identifier", "package", "build", "windows", "security",
             "bundle", "plugins"},
            "config");

  const std::string version = string_member(config, "version", "config");
  const auto parts = parse_version(version);
  if (!parts) fail("config.version: " + parts.error());
  if (options.expect_version && *options.expect_version != version) {
    fail("config.version is " + version + " but the build's version is " + *options.expect_version);
  }

  std::vector<Manifest> manifests;
  for (const auto& file : json_files(options.permissions)) {
    auto manifest = read_manifest(parse_file<json>(file));
    if (!manifest) fail(file.string() + ": " + manifest.error());
    manifests.push_back(std::move(*manifest));
  }
  std::vector<Grant> grants;
  for (const auto& file : json_files(options.capabilities)) {
    auto grant = read_grant(parse_file<json>(file));
    if (!grant) fail(file.string() + ": " + grant.error());
    grants.push_back(std::move(*grant));
  }
  if (grants.empty()) fail("no grant in " + options.capabilities.string());
  auto resolved = resolve(manifests, grants);
  if (!resolved) fail(resolved.error());

  auto icon = read_rgba_png(options.icon, kIconSide, kIconSide);
  if (!icon) fail(icon.error());

  Writer configuration;
  emit_configuration(configuration, config, version);

  std::string out =
      "// Generated by gen_app_context from config/: the constants of the application record.\n"
      "// Do not edit; change config/ instead.\n\n"
      "#include <array>\n#include <cstddef>\n#include <cstdint>\n#include <span>\n#include "
      "<string>\n"
      "#include <string_view>\n#include <utility>\n\n"
      "#include \"shell/app_context.h\"\n\n"
      "namespace lumivane::shell {\n\nnamespace {\n\n";
  out += "// " + options.icon.filename().string() + ", decoded: " + std::to_string(kIconSide) +
         " x " + std::to_string(kIconSide) + " RGBA, rows top to bottom.\n";
  out += "constexpr std::uint8_t kDefaultWindowIcon[" + std::to_string(icon->pixels.size()) +
         "] = {\n";
  out += byte_list_lines(icon->pixels, 32, "    ");
  out += "};\n\n";
  out += module_settings_function(object_at(member(config, "plugins", "config"), "plugins"));
  out += configuration.str();
  out += package_function(config, version, *parts);
  out += permissions_function(manifests, *resolved);
  out +=
      "}  // namespace\n\n"
      "AppContext build_app_context(AssetTable assets) {\n"
      "  AppContext context;\n"
      "  context.config = configuration();\n"
      "  context.assets = std::move(assets);\n"
      "  context.default_window_icon = WindowIcon{" +
      std::to_string(kIconSide) + ", " + std::to_string(kIconSide) +
      ", std::span<const std::uint8_t>(kDefaultWindowIcon)};\n"
      "  context.package = package_info();\n"
      "  context.permissions = permission_data();\n"
      "  return context;\n"
      "}\n\n"
      "}  // namespace lumivane::shell\n";
  return out;
}

}  // namespace
}  // namespace lumivane::tools

int main(int argc, char** argv) {
  using namespace lumivane::tools;
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs(
        "usage: gen_app_context --config FILE --capabilities DIR --permissions DIR --icon PNG "
        "--out FILE "
        "[--expect-version X.Y.Z]\n",
        stderr);
    return 2;
  }
  try {
    const std::string source = generate(*options);
    if (auto written = write_file(options->out, source); !written) fail(written.error());
  } catch (const InputError& error) {
    std::fprintf(stderr, "gen_app_context: %s\n", error.message.c_str());
    return 1;
  }
  return 0;
}
