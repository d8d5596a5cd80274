#pragma once
// The table reader: an .xlsx workbook or a CSV file becomes sheets of plain cells. It knows
// nothing about the application's records; what a column means is the caller's business.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kestrova::importer {

struct Cell {
  enum class Kind { Empty, Text, Number, Bool, DateTime };
  Kind kind = Kind::Empty;
  std::string text;   // Text; DateTime as YYYY-MM-DD HH:MM:SS
  double number = 0;  // Number (a date stored as a serial number stays a number)
  bool empty() const { return kind == Kind::Empty; }
};
using Row = std::vector<Cell>;

struct Sheet {
  std::string name;
  std::vector<Row> rows;  // row i is the sheet's row i+1; trailing empty cells dropped
  bool tooManyRows = false;  // rows past the reader's limit were not kept
};

struct Book {
  std::vector<Sheet> sheets;
  bool csv = false;
  std::string encoding;  // CSV only: "UTF-8" or "GB18030"
  bool date1904 = false;  // the workbook counts its serial dates from 1904
};

enum class Failure { NotWorkbook, Encrypted, OldFormat, Damaged, TooLarge, Encoding, Unreadable };
struct ReadError {
  Failure kind;
  std::string detail;  // the library's or system's text, for the damaged and unreadable cases
};

struct ReadOptions {
  std::string encoding;  // CSV: "" detects, else "UTF-8" or "GB18030"
  size_t maxBytes = 20u << 20;
  size_t maxRows = 50100;  // rows kept per sheet; beyond that the sheet says tooManyRows
  size_t maxColumns = 100;
};

// The file as read once: its bytes are what was parsed, so the caller can fingerprint them.
std::expected<Book, ReadError> readBytes(const std::string& bytes, const std::string& fileName,
                                         const ReadOptions& options = {});

// A serial date (days since 1899-12-30, or since 1904-01-01) as YYYY-MM-DD HH:MM:SS; empty
// when out of the years 1900..9999.
std::string serialToDateTime(double serial, bool date1904 = false);

}  // namespace kestrova::importer
