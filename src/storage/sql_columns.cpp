#include "storage/sql_columns.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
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

std::expected<std::int32_t, std::string> read_int32(const SQLite::Statement& statement, int index) {
  auto value = read_int64(statement, index);
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value < std::numeric_limits<std::int32_t>::min() ||
      *value > std::numeric_limits<std::int32_t>::max()) {
    return std::unexpected(fmt::format("Integer {} out of range at index {}", *value, index));
  }
  return static_cast<std::int32_t>(*value);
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

}  // namespace lumivane::storage::sql
