#include "exporter/exporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace kestrova::exporter {

namespace {

constexpr int kMaxCols = 16384;

bool endsWithXlsx(const std::string& p) {
  if (p.size() < 5) return false;
  std::string tail = p.substr(p.size() - 5);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".xlsx";
}

struct Styles {
  lxw_format* header;
  lxw_format* body;
  lxw_format* money;
  lxw_format* pct;
  lxw_format* footer;
};

lxw_format* bodyLike(lxw_workbook* wb) {
  lxw_format* f = workbook_add_format(wb);
  format_set_font_size(f, 10.5);
  format_set_font_color(f, 0x1F2937);
  format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
  format_set_bottom(f, LXW_BORDER_THIN);
  format_set_bottom_color(f, 0xE5E7EB);
  return f;
}

Styles makeStyles(lxw_workbook* wb) {
  Styles s{};
  s.header = workbook_add_format(wb);
  format_set_bold(s.header);
  format_set_font_size(s.header, 10.5);
  format_set_font_color(s.header, 0xFFFFFF);
  format_set_pattern(s.header, LXW_PATTERN_SOLID);
  format_set_bg_color(s.header, 0x2563EB);
  format_set_align(s.header, LXW_ALIGN_CENTER);
  format_set_align(s.header, LXW_ALIGN_VERTICAL_CENTER);
  format_set_text_wrap(s.header);
  format_set_bottom(s.header, LXW_BORDER_THIN);
  format_set_bottom_color(s.header, 0x1D4ED8);

  s.body = bodyLike(wb);
  format_set_text_wrap(s.body);

  s.money = bodyLike(wb);
  format_set_align(s.money, LXW_ALIGN_RIGHT);
  format_set_num_format_index(s.money, 4);

  s.pct = bodyLike(wb);
  format_set_align(s.pct, LXW_ALIGN_RIGHT);
  format_set_num_format_index(s.pct, 10);

  s.footer = workbook_add_format(wb);
  format_set_bold(s.footer);
  format_set_font_size(s.footer, 10.5);
  format_set_font_color(s.footer, 0x111827);
  format_set_pattern(s.footer, LXW_PATTERN_SOLID);
  format_set_bg_color(s.footer, 0xF1F5F9);
  format_set_align(s.footer, LXW_ALIGN_VERTICAL_CENTER);
  format_set_top(s.footer, LXW_BORDER_THIN);
  format_set_top_color(s.footer, 0xCBD5E1);
  return s;
}

lxw_error putCell(lxw_worksheet* ws, lxw_row_t r, lxw_col_t c, const Cell* v, lxw_format* f) {
  if (!v) return f ? worksheet_write_blank(ws, r, c, f) : LXW_NO_ERROR;
  if (const auto* s = std::get_if<std::string>(v)) return worksheet_write_string(ws, r, c, s->c_str(), f);
  if (const auto* i = std::get_if<int64_t>(v)) return worksheet_write_number(ws, r, c, double(*i), f);
  return worksheet_write_number(ws, r, c, std::get<double>(*v), f);
}

// Writes one row; formats[c] styles column c (null: unstyled), cells beyond the values stay
// blank but keep their style, as a range style would.
lxw_error putRow(lxw_worksheet* ws, lxw_row_t r, const Row& cells, const std::vector<lxw_format*>& formats) {
  size_t n = std::max(cells.size(), formats.size());
  for (size_t c = 0; c < n; ++c) {
    lxw_format* f = c < formats.size() ? formats[c] : nullptr;
    const Cell* v = c < cells.size() ? &cells[c] : nullptr;
    if (lxw_error e = putCell(ws, r, lxw_col_t(c), v, f); e != LXW_NO_ERROR) return e;
  }
  return LXW_NO_ERROR;
}

std::string errorText(lxw_error e) { return lxw_strerror(e); }

constexpr double kDefaultColumnChars = 8.43;
constexpr uint8_t kPaperA4 = 9;
// A4 portrait less the default side margins (0.7 in each), at 96 px per inch.
constexpr double kPortraitPixels = (8.27 - 2 * 0.7) * 96;

// The pixels a column of that many characters takes in the default font (7-px digits plus
// 5 px of padding), which is what a printer scales.
double columnPixels(double chars) {
  if (!(chars > 0)) return 0;
  return chars < 1 ? std::floor(chars * 12 + 0.5) : std::floor(chars * 7 + 0.5) + 5;
}

bool widerThanPortrait(const Table& t, int lastCol) {
  double px = 0;
  for (int c = 0; c < lastCol; ++c)
    px += columnPixels(size_t(c) < t.widths.size() ? t.widths[size_t(c)] : kDefaultColumnChars);
  return px > kPortraitPixels;
}

// "&" starts a code in page headers and footers; a literal one is doubled.
std::string literalHeaderText(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

// How the sheet prints; the cells are not touched. lastRow is the table's last row (0-based).
void setUpPages(lxw_worksheet* ws, const Table& t, const std::string& sheetName, int lastCol, lxw_row_t lastRow) {
  worksheet_set_paper(ws, kPaperA4);
  if (widerThanPortrait(t, lastCol)) worksheet_set_landscape(ws);
  worksheet_fit_to_pages(ws, 1, 0);  // one page wide, as many pages tall as the rows need
  worksheet_repeat_rows(ws, 0, 0);
  if (lastCol > 0) worksheet_print_area(ws, 0, 0, lastRow, lxw_col_t(lastCol - 1));
  std::string title = "&L&\"-,Bold\"" + literalHeaderText(sheetName);
  std::string header = t.pageHeader.empty() ? title : title + "&R" + literalHeaderText(t.pageHeader);
  // A header past the format's length limit is refused whole; the name alone still fits.
  if (worksheet_set_header(ws, header.c_str()) != LXW_NO_ERROR) worksheet_set_header(ws, title.c_str());
  worksheet_set_footer(ws, "&C第 &P 页，共 &N 页");
}

// Writes into a fresh file beside the target and renames it into place, so that a failed
// save never leaves a truncated workbook where an older one was.
class AtomicTarget {
 public:
  explicit AtomicTarget(const std::string& target) : target_(target) {
    std::filesystem::path p(target);
    // Created 0644 and narrowed by the umask like every other file; reading the umask would mean
    // setting it, for every thread of the process at once.
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string suffix;
      for (int i = 0; i < 6; ++i) suffix += kLetters[rd() % (sizeof kLetters - 1)];
      std::string name = (p.parent_path() / ("." + p.filename().string() + "." + suffix)).string();
      int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        close(fd);
        tmp_ = name;
        return;
      }
      if (errno != EEXIST) return;
    }
  }
  ~AtomicTarget() {
    if (!tmp_.empty()) unlink(tmp_.c_str());
  }
  // Where the library writes: the temporary file, or the target when none could be made
  // (the library then reports why the folder cannot be written).
  const std::string& writePath() const { return tmp_.empty() ? target_ : tmp_; }
  std::expected<void, std::string> commit() {
    if (tmp_.empty()) return {};
    if (rename(tmp_.c_str(), target_.c_str()) != 0) return std::unexpected(std::string(std::strerror(errno)));
    tmp_.clear();
    return {};
  }

 private:
  std::string target_;
  std::string tmp_;
};

}  // namespace

std::string columnLetters(int col) {
  if (col < 1 || col > kMaxCols) return "";
  std::string s;
  while (col > 0) {
    int rem = (col - 1) % 26;
    s.insert(s.begin(), char('A' + rem));
    col = (col - 1) / 26;
  }
  return s;
}

std::expected<void, std::string> Write(const std::string& rawPath, const Table& t) {
  std::string path = rawPath;
  if (!endsWithXlsx(path)) path += ".xlsx";
  path = std::filesystem::path(path).lexically_normal().string();

  AtomicTarget target(path);
  lxw_workbook_options opts{};
  opts.constant_memory = LXW_TRUE;  // rows go to disk as written: flat memory for 10k-row exports
  lxw_workbook* wb = workbook_new_opt(target.writePath().c_str(), &opts);
  if (!wb) return std::unexpected(errorText(LXW_ERROR_MEMORY_MALLOC_FAILED));
  // The library has no way to drop a workbook unsaved; closing it is the only release.
  struct Closer {
    lxw_workbook* wb;
    bool closed = false;
    ~Closer() {
      if (!closed) workbook_close(wb);
    }
  } closer{wb};

  std::string sheetName = t.sheet.empty() ? "数据" : t.sheet;
  if (lxw_error e = workbook_validate_sheet_name(wb, sheetName.c_str()); e != LXW_NO_ERROR)
    return std::unexpected(errorText(e));
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheetName.c_str());
  if (!ws) return std::unexpected(errorText(LXW_ERROR_MEMORY_MALLOC_FAILED));
  worksheet_activate(ws);

  Styles st = makeStyles(wb);

  int lastCol = int(t.headers.size());
  if (lastCol > kMaxCols) lastCol = 0;

  std::vector<lxw_format*> headerFmt(size_t(lastCol), st.header);
  std::vector<lxw_format*> footerFmt(size_t(lastCol), st.footer);
  std::vector<lxw_format*> bodyFmt(size_t(lastCol), st.body);
  auto styleCol = [&](int col, lxw_format* f) {
    if (col < 1 || col > kMaxCols) return;
    if (size_t(col) > bodyFmt.size()) bodyFmt.resize(size_t(col), nullptr);
    bodyFmt[size_t(col - 1)] = f;
  };
  for (int c : t.moneyCols) styleCol(c, st.money);
  for (int c : t.pctCols) styleCol(c, st.pct);

  worksheet_set_row(ws, 0, 26, nullptr);
  Row headerRow(t.headers.begin(), t.headers.end());
  if (lxw_error e = putRow(ws, 0, headerRow, headerFmt); e != LXW_NO_ERROR) return std::unexpected(errorText(e));
  if (lastCol > 0) worksheet_autofilter(ws, 0, 0, 0, lxw_col_t(lastCol - 1));
  worksheet_freeze_panes(ws, 1, 0);

  lxw_row_t r = 1;
  for (const Row& row : t.rows) {
    if (lxw_error e = putRow(ws, r, row, bodyFmt); e != LXW_NO_ERROR) return std::unexpected(errorText(e));
    ++r;
  }
  if (!t.footer.empty()) {
    if (lxw_error e = putRow(ws, r, t.footer, footerFmt); e != LXW_NO_ERROR) return std::unexpected(errorText(e));
    ++r;
  }
  lxw_row_t lastRow = r - 1;
  if (!t.note.empty()) {
    lxw_row_t noteRow = r + 1;  // one empty row between the table and the note
    lastRow = noteRow;
    lxw_format* noteFmt = workbook_add_format(wb);
    format_set_font_size(noteFmt, 9);
    format_set_font_color(noteFmt, 0x64748B);
    format_set_align(noteFmt, LXW_ALIGN_VERTICAL_CENTER);
    worksheet_set_row(ws, noteRow, 22, nullptr);
    if (lastCol > 1)
      worksheet_merge_range(ws, noteRow, 0, noteRow, lxw_col_t(lastCol - 1), t.note.c_str(), noteFmt);
    else
      worksheet_write_string(ws, noteRow, 0, t.note.c_str(), noteFmt);
  }

  for (size_t j = 0; j < t.widths.size() && j < size_t(kMaxCols); ++j)
    worksheet_set_column(ws, lxw_col_t(j), lxw_col_t(j), t.widths[j], nullptr);
  worksheet_gridlines(ws, LXW_HIDE_ALL_GRIDLINES);
  setUpPages(ws, t, sheetName, lastCol, lastRow);

  closer.closed = true;
  if (lxw_error e = workbook_close(wb); e != LXW_NO_ERROR) return std::unexpected(errorText(e));
  return target.commit();
}

}  // namespace kestrova::exporter
