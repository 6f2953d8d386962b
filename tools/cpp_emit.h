#pragma once
// Writing C++ source text for the build-time generators: literals that hold
// arbitrary bytes exactly, and the output file itself.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace lumivane::tools {

// One C++ string literal whose characters are exactly `bytes`. Printable
// ASCII stays as it is; everything else becomes a three-digit octal escape, so
// a following digit can never be read as part of the escape. '?' is escaped
// too, so no "??x" sequence is taken for a trigraph.
std::string string_literal(std::string_view bytes);

// The same bytes as adjacent literals of at most `per_line` bytes each, one
// per line, each line starting with `indent`. The compiler joins them.
std::string string_literal_lines(std::span<const std::uint8_t> bytes, std::size_t per_line,
                                 std::string_view indent);

// The bytes as a comma-separated list of decimal numbers, `per_line` a line.
std::string byte_list_lines(std::span<const std::uint8_t> bytes, std::size_t per_line,
                            std::string_view indent);

// A double as C++ literal text that reads back as the same value ("420.0").
std::string double_literal(double value);

// Writes `text` to `path` whole: into a file beside it, renamed over it, so a
// failed run never leaves half a source file that a later build would compile.
std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                            std::string_view text);

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace lumivane::tools
