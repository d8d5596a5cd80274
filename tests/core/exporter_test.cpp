/*
 * Writes tables to xlsx files with exporter::Write, reads them back as JSON through readWorkbook
 * and cellOf, and compares cells, styles and print setup. wideTable supplies a table with data
 * rows, totals and a note to the layout and page setup tests; the other tables are built in place.
 * Further tests cover how a given path becomes a file name, what a failed write leaves behind, and
 * the lettering of columns. Each test that writes has its own TempDir, so no workbook reaches the
 * next one.
 */
#include "exporter/exporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "xlsx_reader.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using exporter::Cell;
using exporter::Row;
using exporter::Table;

// Fourteen headed columns, A to N, over three rows of fifteen cells, so that the last cell of a
// row lies beyond the headers. Cell indexes count from 0 while moneyCols and pctCols count from 1:
// r[6] is column 7, or G, and r[7] is column 8, or H.
Table wideTable() {
  Table t;
  t.sheet = "成交订单";
  for (int i = 1; i <= 14; ++i) t.headers.push_back("列" + std::to_string(i));
  for (int i = 0; i < 3; ++i) {
    Row r;
    for (int c = 1; c <= 14; ++c) r.push_back(Cell(std::string("r") + std::to_string(i) + "c" + std::to_string(c)));
    r[6] = Cell(123.5);
    r[7] = Cell(0.25);
    r[1] = Cell(int64_t(42));
    r.push_back(Cell(std::string("第十五格")));
    t.rows.push_back(r);
  }
  t.widths = {16, 12, 14};
  t.moneyCols = {7};
  t.pctCols = {8};
  t.footer = {Cell(std::string("合计")), Cell(std::string("3 台"))};
  // Pads the two totals cells to the fourteen columns; index 6 exists only after this. The 370.5
  // put there is the sum of G, 3 × 123.5.
  t.footer.resize(14, Cell(std::string()));
  t.footer[6] = Cell(370.5);
  t.note = "导出时间：2026-03-07 14:05";
  return t;
}

TEST(Exporter, LayoutAndStylesReadBack) {
  TempDir dir;
  std::string path = (dir.path() / "orders.xlsx").string();
  ASSERT_TRUE(exporter::Write(path, wideTable()));
  Json wb = readWorkbook(path);

  EXPECT_EQ(wb["sheets"], Json::array({"成交订单"}));
  EXPECT_EQ(wb["freeze"], "A2");
  EXPECT_EQ(wb["filter"], "A1:N1");
  // Header in row 1, data in 2 to 4, totals in 5, an empty row 6, then the note in row 7, merged
  // over the headed columns only.
  EXPECT_EQ(wb["merged"], Json::array({"A7:N7"}));
  EXPECT_EQ(wb["gridLines"], false);
  EXPECT_EQ(wb["heights"]["1"], 26);
  EXPECT_EQ(wb["heights"]["7"], 22);
  // The file stores Excel's padded form of a width (16 characters → 16.71).
  EXPECT_EQ(int(wb["widths"]["A"].get<double>()), 16);
  // The cast drops the padding: at 7 px a character plus 5 px, 14 characters are 103 px, stored as
  // 14.71.
  EXPECT_EQ(int(wb["widths"]["C"].get<double>()), 14);
  EXPECT_EQ(wb["maxRow"], 7);

  Json head = cellOf(wb, "A1");
  EXPECT_EQ(head["value"], "列1");
  EXPECT_TRUE(head["bold"]);
  EXPECT_EQ(head["fill"], "FF2563EB");
  EXPECT_EQ(head["fontColor"], "FFFFFFFF");
  EXPECT_EQ(head["horizontal"], "center");
  EXPECT_TRUE(cellOf(wb, "N1")["bold"]);

  // Data rows 2-4: body text, numbers stay numbers, money and percentage formats.
  EXPECT_EQ(cellOf(wb, "A2")["type"], "s");
  EXPECT_TRUE(cellOf(wb, "A2")["wrap"]);
  EXPECT_EQ(cellOf(wb, "A2")["bottom"], "thin");
  EXPECT_EQ(cellOf(wb, "B3")["type"], "n");
  EXPECT_EQ(cellOf(wb, "B3")["value"], 42);
  for (std::string row : {"2", "3", "4"}) {
    // 4 and 10 are Excel's built-in formats for two decimals with thousands separators and for
    // percentages with two decimals; 0 is General. Column F is checked too, because reading
    // moneyCols one place too low would format it instead of G.
    EXPECT_EQ(cellOf(wb, "G" + row)["numFmtId"], 4) << row;
    EXPECT_EQ(cellOf(wb, "G" + row)["value"], 123.5);
    EXPECT_EQ(cellOf(wb, "G" + row)["horizontal"], "right");
    EXPECT_EQ(cellOf(wb, "H" + row)["numFmtId"], 10) << row;
    EXPECT_EQ(cellOf(wb, "F" + row)["numFmtId"], 0);
  }
  // The 15th cell is written but carries no table style.
  EXPECT_EQ(cellOf(wb, "O2")["value"], "第十五格");
  EXPECT_EQ(cellOf(wb, "O2")["bottom"], nullptr);

  // Totals row 5: footer style everywhere, its money cell shows as a plain number.
  Json total = cellOf(wb, "G5");
  EXPECT_EQ(total["value"], 370.5);
  EXPECT_EQ(total["numFmtId"], 0);
  EXPECT_EQ(total["fill"], "FFF1F5F9");
  EXPECT_TRUE(total["bold"]);
  EXPECT_EQ(cellOf(wb, "A5")["value"], "合计");
  EXPECT_EQ(cellOf(wb, "N5")["top"], "thin");

  EXPECT_TRUE(cellOf(wb, "A6").is_null() || cellOf(wb, "A6")["value"].is_null());
  Json note = cellOf(wb, "A7");
  EXPECT_EQ(note["value"], "导出时间：2026-03-07 14:05");
  EXPECT_EQ(note["size"], 9);
  EXPECT_EQ(note["fontColor"], "FF64748B");
}

// With neither rows nor totals the note still keeps one empty row above it: header 1, gap 2, note
// 3.
TEST(Exporter, EmptyTableWithNoteAndDefaultSheetName) {
  TempDir dir;
  Table t;
  t.headers = {"字典类型", "选项内容", "状态"};
  t.note = "只有备注";
  std::string path = (dir.path() / "d.xlsx").string();
  ASSERT_TRUE(exporter::Write(path, t));
  Json wb = readWorkbook(path);
  EXPECT_EQ(wb["sheets"], Json::array({"数据"}));
  EXPECT_EQ(wb["merged"], Json::array({"A3:C3"}));
  EXPECT_EQ(cellOf(wb, "A3")["value"], "只有备注");
  EXPECT_EQ(wb["filter"], "A1:C1");
  EXPECT_EQ(wb["maxRow"], 3);
}

TEST(Exporter, PageSetupPrintsTheTableWithItsHeaderOnEveryPage) {
  TempDir dir;
  Table wide = wideTable();
  wide.pageHeader = "导出时间：2026-03-07 14:05";
  std::string widePath = (dir.path() / "wide.xlsx").string();
  ASSERT_TRUE(exporter::Write(widePath, wide));
  Json p = readWorkbook(widePath)["print"];
  EXPECT_EQ(p["titleRows"], "$1:$1");
  EXPECT_EQ(p["area"], "$A$1:$N$7");  // headers to note, without the 15th cell
  EXPECT_EQ(p["orientation"], "landscape");
  EXPECT_EQ(p["paperSize"], 9);  // A4
  EXPECT_TRUE(p["fitToPage"]);
  EXPECT_EQ(p["fitToWidth"], 1);
  // Zero leaves the number of pages downwards open: the table is fitted to one page across and
  // runs on for as many pages as its rows need.
  EXPECT_EQ(p["fitToHeight"], 0);
  EXPECT_EQ(p["header"], Json({{"left", "成交订单"}, {"right", "导出时间：2026-03-07 14:05"}}));
  EXPECT_EQ(p["footer"], Json({{"center", "第 &P 页，共 &N 页"}}));

  // Columns that fit a portrait page keep it; without a note or totals the area ends at the
  // last data row; an "&" of the name is doubled, so that it prints as itself.
  Table narrow;
  narrow.sheet = "R&D";
  narrow.headers = {"字典类型", "选项内容", "状态"};
  narrow.widths = {14, 30, 10};
  narrow.rows = {{Cell(std::string("车型")), Cell(std::string("星驰 S7")), Cell(std::string("启用"))},
                 {Cell(std::string("车型")), Cell(std::string("星驰 S9")), Cell(std::string("停用"))}};
  std::string narrowPath = (dir.path() / "narrow.xlsx").string();
  ASSERT_TRUE(exporter::Write(narrowPath, narrow));
  p = readWorkbook(narrowPath)["print"];
  EXPECT_EQ(p["orientation"], "portrait");
  EXPECT_EQ(p["area"], "$A$1:$C$3");
  EXPECT_EQ(p["fitToWidth"], 1);
  EXPECT_EQ(p["header"], Json({{"left", "R&&D"}}));

  // The widest table a portrait page still holds, and one character more.
  Table edge;
  edge.headers = {"A", "B"};
  edge.widths = {46, 46};  // 2 × 327 px of the 659 a portrait A4 page prints
  ASSERT_TRUE(exporter::Write(narrowPath, edge));
  EXPECT_EQ(readWorkbook(narrowPath)["print"]["orientation"], "portrait");
  // 47 characters take 47 × 7 + 5 = 334 px; with the 327 of the other column that makes 661, over
  // the 659 that fit.
  edge.widths = {46, 47};
  ASSERT_TRUE(exporter::Write(narrowPath, edge));
  EXPECT_EQ(readWorkbook(narrowPath)["print"]["orientation"], "landscape");
}

TEST(Exporter, PathRules) {
  TempDir dir;
  struct Case {
    std::string given, written;
  } cases[] = {
      {"plain", "plain.xlsx"},
      {"CAPS.XLSX", "CAPS.XLSX"},
      {"sub//./twice.xlsx", "sub/twice.xlsx"},
      {"sub/../up", "up.xlsx"},
  };
  // The folder must exist beforehand, since a write into a missing one fails.
  fs::create_directories(dir.path() / "sub");
  Table t;
  t.headers = {"A"};
  for (const auto& c : cases) {
    auto r = exporter::Write((dir.path() / c.given).string(), t);
    ASSERT_TRUE(r) << c.given << ": " << r.error();
    EXPECT_TRUE(fs::exists(dir.path() / c.written)) << c.given;
  }
  // Only the workbooks: no temporary files are left beside them.
  int files = 0;
  for (auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file()) ++files;
  EXPECT_EQ(files, 4);
}

TEST(Exporter, FailuresReportTheWritersTextAndKeepTheOldFile) {
  TempDir dir;
  Table t;
  t.headers = {"A"};
  auto missing = exporter::Write((dir.path() / "no-such-folder" / "x.xlsx").string(), t);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());

  // Excel forbids square brackets in sheet names.
  t.sheet = "bad[name]";
  EXPECT_FALSE(exporter::Write((dir.path() / "bad.xlsx").string(), t));
  EXPECT_FALSE(fs::exists(dir.path() / "bad.xlsx"));

  // A failure after the file was started must not truncate an earlier workbook.
  std::string path = (dir.path() / "keep.xlsx").string();
  t.sheet = "";
  t.rows = {{Cell(std::string("first"))}};
  ASSERT_TRUE(exporter::Write(path, t));
  auto before = fs::file_size(path);
  t.rows = {{Cell(std::string(40000, 'x'))}};  // longer than a cell may hold
  // The sheet name is acceptable again and the folder exists, so the long cell is the one reason
  // left to fail; Excel stops at 32,767 characters.
  EXPECT_FALSE(exporter::Write(path, t));
  EXPECT_EQ(fs::file_size(path), before);
  EXPECT_EQ(cellOf(readWorkbook(path), "A2")["value"], "first");
}

// Letters work as a base 26 count without a zero: Z is 26, AA is 26 + 1 = 27, ZZ is 26 × 26 + 26 =
// 702. Excel's last column is 16384, XFD; the numbers just outside 1 to 16384 give an empty text.
TEST(Exporter, ColumnLetters) {
  std::pair<int, const char*> cases[] = {{1, "A"},    {14, "N"},    {26, "Z"}, {27, "AA"},
                                         {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, ""}, {16385, ""}};
  for (auto [n, s] : cases) EXPECT_EQ(exporter::columnLetters(n), s) << n;
}

}  // namespace
}  // namespace kestrova::test
