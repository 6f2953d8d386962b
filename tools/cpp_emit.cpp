/*
 * Produces C++ source text from raw bytes and numbers for the generators, and moves whole files to
 * and from disk. The literal builders share append_escaped, so a byte is spelled the same way in a
 * single literal as in a split one. write_file and read_file return their failures as message
 * strings.
 */
#include "cpp_emit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

namespace lumivane::tools {

namespace {

void append_escaped(std::string& out, unsigned char c) {
  const bool plain = c >= 0x20 && c <= 0x7e && c != '"' && c != '\\' && c != '?';
  if (plain) {
    out.push_back(static_cast<char>(c));
    return;
  }
  out.push_back('\\');
  // The three octal digits take the byte's top two bits, then the next three, then the low three:
  // '\n' (10) becomes \012 and 0xff becomes \377.
  out.push_back(static_cast<char>('0' + ((c >> 6) & 7)));
  out.push_back(static_cast<char>('0' + ((c >> 3) & 7)));
  out.push_back(static_cast<char>('0' + (c & 7)));
}

}  // namespace

std::string string_literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out.push_back('"');
  for (char c : bytes) append_escaped(out, static_cast<unsigned char>(c));
  out.push_back('"');
  return out;
}

std::string string_literal_lines(std::span<const std::uint8_t> bytes, std::size_t per_line,
                                 std::string_view indent) {
  std::string out;
  // Reserves for the worst case: four characters per escaped byte, plus the indent, two quotes and
  // a newline for each line.
  out.reserve(bytes.size() * 4 + (bytes.size() / per_line + 1) * (indent.size() + 3));
  for (std::size_t at = 0; at < bytes.size(); at += per_line) {
    out.append(indent);
    out.push_back('"');
    const std::size_t end = std::min(bytes.size(), at + per_line);
    for (std::size_t i = at; i < end; ++i) append_escaped(out, bytes[i]);
    out.append("\"\n");
  }
  // Empty input still yields one empty literal, so the result stays a valid expression.
  if (bytes.empty()) {
    out.append(indent);
    out.append("\"\"\n");
  }
  return out;
}

std::string byte_list_lines(std::span<const std::uint8_t> bytes, std::size_t per_line,
                            std::string_view indent) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += per_line) {
    out.append(indent);
    const std::size_t end = std::min(bytes.size(), at + per_line);
    for (std::size_t i = at; i < end; ++i) {
      out.append(std::to_string(bytes[i]));
      out.push_back(',');
      // Every number keeps its comma, including the very last, which a brace initializer accepts.
      // Three bytes at two per line give "1, 2," and "3,".
      if (i + 1 < end) out.push_back(' ');
    }
    out.push_back('\n');
  }
  return out;
}

std::string double_literal(double value) {
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), ec == std::errc{} ? end : buffer.data());
  // Shortest form of a whole number has no point; keep it a double literal.
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view text) {
  std::error_code ec;
  // A failure to create the directory is not reported here; it shows up when the temporary file
  // cannot be written.
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the check makes a failed flush count as a write error.
    out.close();
    if (!out) return std::unexpected("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path, ec);
  if (ec)
    return std::unexpected("cannot rename " + temp.string() + " to " + path.string() + ": " +
                           ec.message());
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return std::move(bytes).str();
}

}  // namespace lumivane::tools
