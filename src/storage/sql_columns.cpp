#include "storage/sql_columns.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <string_view>

#include "support/text.h"

namespace lumivane::storage::sql {
namespace {

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::string invalid_type(const SQLite::Column& column, int type, int index) {
  return fmt::format("Invalid column type {} at index: {}, name: {}", storage_class_name(type),
                     index, column.getName());
}

}  // namespace

std::expected<std::string, std::string> read_text(const SQLite::Statement& statement, int index) {
  const SQLite::Column column = statement.getColumn(index);
  const int type = column.getType();
  if (type != SQLITE_TEXT) return std::unexpected(invalid_type(column, type, index));
  // getString() keeps the full length, embedded NULs included.
  std::string text = column.getString();
  if (!is_valid_utf8(text)) {
    return std::unexpected(
        fmt::format("Invalid UTF-8 text at index: {}, name: {}", index, column.getName()));
  }
  return text;
}

std::expected<std::int64_t, std::string> read_int64(const SQLite::Statement& statement, int index) {
  const SQLite::Column column = statement.getColumn(index);
  const int type = column.getType();
  if (type != SQLITE_INTEGER) return std::unexpected(invalid_type(column, type, index));
  return column.getInt64();
}

std::expected<float, std::string> read_f32(const SQLite::Statement& statement, int index) {
  const SQLite::Column column = statement.getColumn(index);
  const int type = column.getType();
  // Both conversions round to nearest; a double beyond the float range becomes
  // an infinity (IEC 60559 conversion, which g++ on this platform follows).
  if (type == SQLITE_INTEGER) return static_cast<float>(column.getInt64());
  if (type == SQLITE_FLOAT) return static_cast<float>(column.getDouble());
  return std::unexpected(invalid_type(column, type, index));
}

std::string readable_text(const SQLite::Statement& statement, int index) {
  const SQLite::Column column = statement.getColumn(index);
  if (column.getType() == SQLITE_NULL) return {};
  // getString() takes the bytes with their full length: a BLOB's own, a
  // number's text form as SQLite writes it.
  std::string bytes = column.getString();
  return is_valid_utf8(bytes) ? bytes : utf8_lossy(bytes);
}

}  // namespace lumivane::storage::sql
