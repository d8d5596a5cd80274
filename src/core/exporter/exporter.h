#pragma once
// The workbook writer: one Table becomes a one-sheet XLSX file in the house style of all exports.
// It knows nothing about the application's records.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace kestrova::exporter {

// A cell keeps its type in the file: texts become text cells, numbers numeric cells.
using Cell = std::variant<std::string, int64_t, double>;
using Row = std::vector<Cell>;

struct Table {
  std::string sheet;                 // "数据" when empty
  std::vector<std::string> headers;  // their number fixes the last styled column
  std::vector<Row> rows;
  std::vector<double> widths;        // column 1, 2, 3 … in character units
  std::vector<int> moneyCols;        // 1-based
  std::vector<int> pctCols;          // 1-based
  Row footer;                        // totals row; none when empty
  std::string note;                  // note line; none when empty
  // Printed at the right of every page's header, beside the sheet's name (the export time, for
  // example); no cell shows it.
  std::string pageHeader;
};

// Besides the cells, the workbook carries its page setup: A4, landscape when the columns are wider
// than a portrait page, one page wide, the header row on every page, the sheet's name and
// `pageHeader` above each page, "第 N 页，共 M 页" below it, the table as the print area.
// Creates or replaces the file; ".xlsx" is appended when the path does not end with it
// (compared without case). The error is the writer library's text.
std::expected<void, std::string> Write(const std::string& path, const Table& table);

// Column letters of a 1-based column number (1 → A, 27 → AA); empty outside 1..16384.
std::string columnLetters(int col);

}  // namespace kestrova::exporter
