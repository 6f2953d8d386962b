#pragma once
// Typed reads of result columns, strict about SQLite's storage classes, the
// lenient text read for values that are shown whatever they hold, and the
// guard that turns SQLiteCpp's exceptions into error values.
//
// A column whose value has another storage class than the one asked for is an
// error ("Invalid column type Integer at index: 0, name: key"), never a silent
// conversion. The readers decide per value what such an error means; none of
// them ends a whole read over one value.

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

namespace lumivane::storage::sql {

// TEXT only, and well-formed UTF-8 (the text goes on into JSON).
std::expected<std::string, std::string> read_text(const SQLite::Statement& statement, int index);
// INTEGER only.
std::expected<std::int64_t, std::string> read_int64(const SQLite::Statement& statement, int index);
// INTEGER or REAL, rounded to the nearest 32-bit float.
std::expected<float, std::string> read_f32(const SQLite::Statement& statement, int index);
// Any value as well-formed UTF-8 for showing: TEXT as it is, ill-formed
// UTF-8 (in TEXT or in a BLOB's bytes) with U+FFFD for each ill-formed
// sequence, a number in SQLite's own text form, NULL as the empty text.
std::string readable_text(const SQLite::Statement& statement, int index);

// Runs `body` (which returns std::expected<T, std::string>) and turns a thrown
// SQLite::Exception into its message, SQLite's own error text.
template <class Body>
auto guarded(Body&& body) -> decltype(std::forward<Body>(body)()) {
  using Result = decltype(std::forward<Body>(body)());
  try {
    return std::forward<Body>(body)();
  } catch (const SQLite::Exception& error) {
    return Result(std::unexpect, error.what());
  }
}

}  // namespace lumivane::storage::sql
