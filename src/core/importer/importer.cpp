/*
 * Turns the bytes of a spreadsheet or text table into a Book of sheets, rows and typed cells,
 * choosing the reader by the leading signature first and the file extension second. An xlsx
 * package is checked with libzip, rewritten in memory where it uses forms orcus does not read, and
 * parsed by orcus, which calls back into Factory and its SheetSink objects. CSV text is converted
 * to UTF-8, given uniform line ends and a guessed delimiter, and passed through orcus' CSV parser
 * into CsvSink. Both readers apply the row and column limits of ReadOptions and drop trailing
 * blanks at the end. serialToDateTime stands apart and turns a date serial number into text.
 */
#include "importer/importer.h"

#include <iconv.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include <orcus/exception.hpp>

#include <orcus/csv_parser.hpp>
#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>

namespace kestrova::importer {

namespace {

namespace ss = orcus::spreadsheet;

// 512 MiB, held against the sum of the sizes that the zip entries declare; exactly that much is
// still accepted.
constexpr zip_uint64_t kMaxUnpacked = 512ull << 20;
namespace iface = orcus::spreadsheet::iface;

bool startsWith(const std::string& s, std::string_view p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }

// Takes what follows the last dot: "Report.XLSX" gives "xlsx", "a.tar.gz" gives "gz", and a name
// without a dot gives an empty string.
std::string lowerExt(const std::string& name) {
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string e = name.substr(dot + 1);
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Stream names in a compound file are stored as UTF-16LE, so "Book" is searched as B, 0, o, 0, o,
// 0, k, 0. The whole file is searched, not just its directory.
bool containsUtf16(const std::string& bytes, std::string_view ascii) {
  std::string wide;
  for (char c : ascii) {
    wide += c;
    wide += '\0';
  }
  return bytes.find(wide) != std::string::npos;
}

// ---- xlsx through orcus: a factory that keeps plain cells only ----

class Strings : public iface::import_shared_strings {
 public:
  // A cell names its text by position in this list, so entries must stay in file order and
  // duplicates must not be merged.
  std::vector<std::string> list;
  size_t append(std::string_view s) override {
    list.emplace_back(s);
    return list.size() - 1;
  }
  size_t add(std::string_view s) override { return append(s); }
  void set_segment_font(size_t) override {}
  void set_segment_bold(bool) override {}
  void set_segment_italic(bool) override {}
  void set_segment_font_name(std::string_view) override {}
  void set_segment_font_size(double) override {}
  void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
  // Rich text arrives in runs; they are joined here without their formatting and become one entry
  // in commit_segments.
  void append_segment(std::string_view s) override { segments.append(s); }
  size_t commit_segments() override {
    size_t i = append(segments);
    segments.clear();
    return i;
  }

 private:
  std::string segments;
};

// Formula and SheetSink refer to each other, so Formula::commit is defined only after SheetSink is
// complete.
class SheetSink;

// A formula cell counts by the value its program last computed and stored.
class Formula : public iface::import_formula {
 public:
  explicit Formula(SheetSink& sink) : sink_(sink) {}
  // One Formula object serves all formula cells of a sheet. Clearing the cell here keeps a formula
  // without a stored result from inheriting the result of the one before.
  void set_position(ss::row_t row, ss::col_t col) override {
    row_ = row;
    col_ = col;
    cell_ = Cell{};
  }
  void set_formula(ss::formula_grammar_t, std::string_view) override {}
  void set_shared_formula_index(size_t) override {}
  void set_result_string(std::string_view v) override { cell_ = Cell{Cell::Kind::Text, std::string(v), 0}; }
  void set_result_value(double v) override { cell_ = Cell{Cell::Kind::Number, "", v}; }
  void set_result_bool(bool v) override { cell_ = Cell{Cell::Kind::Bool, v ? "TRUE" : "FALSE", v ? 1.0 : 0.0}; }
  void set_result_empty() override { cell_ = Cell{}; }
  void commit() override;

 private:
  SheetSink& sink_;
  ss::row_t row_ = 0;
  ss::col_t col_ = 0;
  Cell cell_;
};

class Properties : public iface::import_sheet_properties {
 public:
  std::vector<ss::range_t> merges;
  void set_column_width(ss::col_t, double, orcus::length_unit_t) override {}
  void set_column_hidden(ss::col_t, bool) override {}
  void set_row_height(ss::row_t, double, orcus::length_unit_t) override {}
  void set_row_hidden(ss::row_t, bool) override {}
  void set_merge_cell_range(const ss::range_t& r) override { merges.push_back(r); }
};

class SheetSink : public iface::import_sheet {
 public:
  // formula_ keeps a reference to this object, so it must stay at one address; the unique_ptr in
  // Factory sees to that. The strings and options are references too and must outlive the sheet.
  SheetSink(std::string name, const Strings& strings, const ReadOptions& opt)
      : formula_(*this), strings_(strings), opt_(opt) {
    sheet.name = std::move(name);
  }
  Sheet sheet;
  Properties props;

  // Every cell of the sheet is stored through here. Columns past the limit are dropped silently,
  // while a row past it sets tooManyRows, even for an empty cell. With maxRows 100, indexes 0 to
  // 99 are kept and index 100 sets the flag.
  void put(ss::row_t row, ss::col_t col, Cell c) {
    if (row < 0 || col < 0 || size_t(col) >= opt_.maxColumns) return;
    if (size_t(row) >= opt_.maxRows) {
      sheet.tooManyRows = true;
      return;
    }
    if (c.empty()) return;
    auto& rows = sheet.rows;
    // Rows and cells grow only as far as needed: the first value at row 4, column 2 makes five
    // rows, four of them empty, and three cells in the last. Indexes therefore remain sheet
    // positions.
    if (rows.size() <= size_t(row)) rows.resize(size_t(row) + 1);
    Row& r = rows[size_t(row)];
    if (r.size() <= size_t(col)) r.resize(size_t(col) + 1);
    r[size_t(col)] = std::move(c);
  }

  iface::import_sheet_properties* get_sheet_properties() override { return &props; }
  iface::import_formula* get_formula() override { return &formula_; }
  void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override {
    put(row, col, Cell{Cell::Kind::Text, std::string(s), 0});
  }
  // An id beyond the list leaves the cell empty.
  void set_string(ss::row_t row, ss::col_t col, ss::string_id_t id) override {
    if (id < strings_.list.size()) put(row, col, Cell{Cell::Kind::Text, strings_.list[id], 0});
  }
  void set_value(ss::row_t row, ss::col_t col, double v) override { put(row, col, Cell{Cell::Kind::Number, "", v}); }
  void set_bool(ss::row_t row, ss::col_t col, bool v) override {
    put(row, col, Cell{Cell::Kind::Bool, v ? "TRUE" : "FALSE", v ? 1.0 : 0.0});
  }
  // Fractions of a second are cut off, not rounded: 59.9 is written as 59.
  void set_date_time(ss::row_t row, ss::col_t col, int y, int mo, int d, int h, int mi, double s) override {
    put(row, col, Cell{Cell::Kind::DateTime,
                       fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", y, mo, d, h, mi, int(s)), 0});
  }
  void set_format(ss::row_t, ss::col_t, size_t) override {}
  void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, size_t) override {}
  void fill_down_cells(ss::row_t row, ss::col_t col, ss::row_t n) override {
    if (row < 0 || size_t(row) >= sheet.rows.size() || col < 0 || size_t(col) >= sheet.rows[size_t(row)].size()) return;
    // This must be a copy: put may resize the rows, which would invalidate a reference. With row 2
    // and n 3 the value goes to rows 3, 4 and 5.
    Cell c = sheet.rows[size_t(row)][size_t(col)];
    for (ss::row_t i = 1; i <= n; ++i) put(row + i, col, c);
  }
  // The full xlsx grid, whatever the limits in the options; put applies those.
  ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }

  // A merged range shows its first cell's value in all of its cells; so does a reader.
  void spreadMerges() {
    // A range whose first cell was never stored, or is empty, has nothing to spread and is
    // skipped.
    for (const auto& m : props.merges) {
      auto r0 = m.first.row, c0 = m.first.column;
      if (r0 < 0 || size_t(r0) >= sheet.rows.size() || c0 < 0 || size_t(c0) >= sheet.rows[size_t(r0)].size()) continue;
      Cell v = sheet.rows[size_t(r0)][size_t(c0)];
      if (v.empty()) continue;
      // Cutting the range at the limits spares a loop over a million rows for a merged whole
      // column. It also keeps put from setting tooManyRows for rows that hold nothing but the
      // merge.
      ss::row_t lastRow = std::min<ss::row_t>(m.last.row, ss::row_t(opt_.maxRows) - 1);
      ss::col_t lastCol = std::min<ss::col_t>(m.last.column, ss::col_t(opt_.maxColumns) - 1);
      for (ss::row_t r = r0; r <= lastRow; ++r)
        for (ss::col_t c = c0; c <= lastCol; ++c)
          if (r != r0 || c != c0) put(r, c, v);
    }
  }

 private:
  Formula formula_;
  const Strings& strings_;
  const ReadOptions& opt_;
};

void Formula::commit() { sink_.put(row_, col_, cell_); }

class Settings : public iface::import_global_settings {
 public:
  bool date1904 = false;
  // Only the year decides. The flag ends up in Book::date1904, and serialToDateTime needs the same
  // choice to count from the right day.
  void set_origin_date(int year, int, int) override { date1904 = year == 1904; }
  void set_default_formula_grammar(ss::formula_grammar_t g) override { grammar_ = g; }
  ss::formula_grammar_t get_default_formula_grammar() const override { return grammar_; }
  void set_character_set(orcus::character_set_t) override {}

 private:
  ss::formula_grammar_t grammar_ = ss::formula_grammar_t::xlsx;
};

// A1 references (with or without "$", ranges with ":") as orcus hands them over.
class Resolver : public iface::import_reference_resolver {
 public:
  // Reads the letters as a number in base 26 with A as 1, then the digits, and returns both
  // counted from 0. "$B$12" gives column 1 and row 11; "AA10" gives 1 * 26 + 1 = 27, so column 26.
  ss::src_address_t resolve_address(std::string_view a) override {
    ss::src_address_t out{0, 0, 0};
    size_t i = 0;
    int col = 0, row = 0;
    // A sheet name in front of "!" is cut off, and the sheet in the result stays 0.
    if (auto bang = a.rfind('!'); bang != std::string_view::npos) a = a.substr(bang + 1);
    if (i < a.size() && a[i] == '$') ++i;
    while (i < a.size() && std::isalpha(static_cast<unsigned char>(a[i])))
      col = col * 26 + (std::toupper(static_cast<unsigned char>(a[i++])) - 'A' + 1);
    if (i < a.size() && a[i] == '$') ++i;
    while (i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]))) row = row * 10 + (a[i++] - '0');
    // Both parts must be there with nothing after them: "B", "12", "B0" and "B2x" all throw.
    if (col == 0 || row == 0 || i != a.size()) throw orcus::general_error("invalid cell reference");
    out.column = col - 1;
    out.row = row - 1;
    return out;
  }
  ss::src_range_t resolve_range(std::string_view r) override {
    auto colon = r.find(':');
    ss::src_range_t out;
    out.first = resolve_address(r.substr(0, colon));
    // A single address is a range of one cell, with first and last equal.
    out.last = colon == std::string_view::npos ? out.first : resolve_address(r.substr(colon + 1));
    return out;
  }
};

// Owns all that orcus fills during one read. Each SheetSink refers to the strings member, so the
// factory must stay in place while its sheets are in use.
class Factory : public iface::import_factory {
 public:
  explicit Factory(const ReadOptions& opt) : opt_(opt) {}
  std::vector<std::unique_ptr<SheetSink>> sheets;
  Strings strings;
  Settings settings;
  Resolver resolver;

  iface::import_global_settings* get_global_settings() override { return &settings; }
  iface::import_shared_strings* get_shared_strings() override { return &strings; }
  iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override { return &resolver; }
  iface::import_sheet* append_sheet(ss::sheet_t, std::string_view name) override {
    sheets.push_back(std::make_unique<SheetSink>(std::string(name), strings, opt_));
    return sheets.back().get();
  }
  iface::import_sheet* get_sheet(std::string_view name) override {
    for (auto& s : sheets)
      if (s->sheet.name == name) return s.get();
    return nullptr;
  }
  iface::import_sheet* get_sheet(ss::sheet_t i) override {
    return i >= 0 && size_t(i) < sheets.size() ? sheets[size_t(i)].get() : nullptr;
  }
  void finalize() override {}

 private:
  const ReadOptions& opt_;
};

// Rows are shortened first, so that a row of nothing but empty cells becomes empty and can be
// dropped from the end. Empty rows in between stay, which keeps row indexes equal to sheet
// positions.
void trimRows(Sheet& s) {
  for (Row& r : s.rows)
    while (!r.empty() && r.back().empty()) r.pop_back();
  while (!s.rows.empty() && s.rows.back().empty()) s.rows.pop_back();
}

// Whether the zip holds a workbook part; a zip that cannot be opened is damaged.
std::expected<bool, std::string> zipHasWorkbook(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 means that libzip neither copies nor frees the buffer, so bytes must outlive the archive
  // handle.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return std::unexpected(std::string(zip_error_strerror(&err)));
  // ZIP_CHECKCONS adds consistency checks on opening, so an archive that contradicts itself is
  // refused here.
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) {
    std::string text = zip_error_strerror(&err);
    // After a failed open the source still belongs to the caller; after a successful one the
    // archive releases it.
    zip_source_free(src);
    zip_error_fini(&err);
    return std::unexpected(text);
  }
  // zip_name_locate returns an index, of which 0 is valid, or -1. A sound zip without these two
  // parts yields false, not an error.
  bool has = zip_name_locate(z, "xl/workbook.xml", 0) >= 0 && zip_name_locate(z, "[Content_Types].xml", 0) >= 0;
  zip_discard(z);
  zip_error_fini(&err);
  return has;
}

// A relationship target written from the package root ("/xl/worksheets/sheet1.xml", as openpyxl
// and some exporters write them) made relative to the part that names it, as orcus reads them.
std::string relativeTarget(const std::string& relsName, const std::string& target) {
  // "xl/_rels/workbook.xml.rels" belongs to "xl/workbook.xml": targets are relative to "xl/".
  std::string base = relsName.substr(0, relsName.rfind("_rels/"));
  // From "xl/_rels/workbook.xml.rels", "/xl/styles.xml" becomes "styles.xml". From
  // "xl/worksheets/_rels/sheet1.xml.rels", "/xl/drawings/drawing1.xml" lies outside the base
  // "xl/worksheets/", so it gets one "../" for each folder and becomes
  // "../../xl/drawings/drawing1.xml". The target must begin with a slash, which is cut off here.
  std::string t = target.substr(1);
  if (t.compare(0, base.size(), base) == 0) return t.substr(base.size());
  std::string up;
  for (char c : base)
    if (c == '/') up += "../";
  return up + t;
}

// Works on the text and does not parse the XML: all but the matched targets is copied unchanged.
// Only double-quoted targets that begin with a slash match, so web addresses and relative paths
// stay as they are.
std::string relativeRels(const std::string& name, const std::string& xml) {
  std::string out;
  size_t pos = 0;
  const std::string key = "Target=\"/";
  for (size_t at; (at = xml.find(key, pos)) != std::string::npos;) {
    // The key ends with the slash, so start points at that slash: the copied text stops before it
    // and the target handed to relativeTarget includes it.
    size_t start = at + key.size() - 1, end = xml.find('"', start);
    // Without a closing quote the rest is copied as it stands.
    if (end == std::string::npos) break;
    out.append(xml, pos, start - pos);
    out += relativeTarget(name, xml.substr(start, end - start));
    pos = end;
  }
  out.append(xml, pos);
  return out;
}

// Inline strings (t="inlineStr", as openpyxl and streaming exporters write them) become shared
// strings, which is the form orcus reads; `strings` gets the texts, still XML-escaped.
bool sharedFromInline(std::string& sheet, std::vector<std::string>& strings, size_t base) {
  // A text scan that copies the sheet piece by piece and replaces it at the end. base is the
  // number of shared strings already in the package, so a new text gets the index base plus the
  // count of those added before it, also across sheets.
  const std::string attr = "t=\"inlineStr\"";
  if (sheet.find(attr) == std::string::npos) return false;
  std::string out;
  out.reserve(sheet.size());
  size_t pos = 0;
  for (size_t at; (at = sheet.find(attr, pos)) != std::string::npos;) {
    size_t tagEnd = sheet.find('>', at);
    if (tagEnd == std::string::npos) break;
    bool selfClosing = sheet[tagEnd - 1] == '/';
    size_t close = selfClosing ? std::string::npos : sheet.find("</c>", tagEnd);
    if (!selfClosing && close == std::string::npos) break;
    out.append(sheet, pos, at - pos);
    // A cell without content only loses its type attribute.
    if (selfClosing) {
      out.append(sheet, at + attr.size(), tagEnd + 1 - at - attr.size());
      pos = tagEnd + 1;
      continue;
    }
    std::string inner = sheet.substr(tagEnd + 1, close - tagEnd - 1);
    std::string text;
    // Rich text has several t elements in one cell; their contents are joined in order.
    for (size_t t = 0; (t = inner.find("<t", t)) != std::string::npos;) {
      size_t open = inner.find('>', t);
      if (open == std::string::npos) break;
      // Skips self-closing t elements and those whose names merely begin with a t.
      if (inner[open - 1] == '/' || (inner[t + 2] != '>' && inner[t + 2] != ' ')) {
        t = open;
        continue;
      }
      size_t end = inner.find("</t>", open);
      if (end == std::string::npos) break;
      text.append(inner, open + 1, end - open - 1);
      t = end;
    }
    pos = close + 4;
    if (text.empty()) {  // an empty cell, which orcus would fill with the string before it
      out.append(sheet, at + attr.size(), tagEnd + 1 - at - attr.size());
      out += "</c>";
      continue;
    }
    out += "t=\"s\"";
    out.append(sheet, at + attr.size(), tagEnd + 1 - at - attr.size());
    // With base 10 and two texts added so far, the cell gets type "s" and the value 12. The index
    // must be taken before the push below, which raises the count.
    out += "<v>" + std::to_string(base + strings.size()) + "</v></c>";
    strings.push_back(std::move(text));
  }
  out.append(sheet, pos);
  sheet = std::move(out);
  return true;
}

// The package in the forms orcus reads (relative relationship targets, shared strings), or
// nothing when it is in them already.
std::expected<std::optional<std::string>, std::string> withRelativeTargets(const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  // The consistency check is not repeated, since readXlsx has already run zipHasWorkbook on the
  // same bytes.
  zip_t* in = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (!in) {
    if (src) zip_source_free(src);
    std::string text = zip_error_strerror(&err);
    zip_error_fini(&err);
    return std::unexpected(text);
  }
  std::vector<std::pair<std::string, std::string>> parts;
  bool changed = false;
  zip_int64_t n = zip_get_num_entries(in, 0);
  // A workbook of 20 MB unpacks to a few hundred at most; more is a zip bomb, not a sheet.
  zip_uint64_t unpacked = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    // The declared sizes are added up before any entry is read, so an oversized package is refused
    // without allocating room for its contents.
    if (zip_stat_index(in, zip_uint64_t(i), 0, &st) == 0) unpacked += st.size;
  }
  if (unpacked > kMaxUnpacked) {
    zip_discard(in);
    return std::unexpected(std::string("解压后超过 512 MB"));
  }
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(in, zip_uint64_t(i), 0, &st) != 0) continue;
    zip_file_t* f = zip_fopen_index(in, zip_uint64_t(i), 0);
    if (!f) {
      zip_discard(in);
      return std::unexpected(std::string(zip_strerror(in)));
    }
    std::string data(size_t(st.size), '\0');
    zip_int64_t got = zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    // The buffer was sized by the declared length, so a shorter read means a damaged entry.
    if (got != zip_int64_t(st.size)) {
      zip_discard(in);
      return std::unexpected(std::string("read error"));
    }
    std::string name = st.name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".rels") == 0 && data.find("Target=\"/") != std::string::npos) {
      data = relativeRels(name, data);
      changed = true;
    }
    parts.emplace_back(std::move(name), std::move(data));
  }
  zip_discard(in);

  // The pointer is good only until parts grows. The content types and relationships are therefore
  // looked up after the new strings part has been appended.
  auto part = [&](const std::string& name) -> std::string* {
    for (auto& [n, d] : parts)
      if (n == name) return &d;
    return nullptr;
  };
  std::string* sst = part("xl/sharedStrings.xml");
  size_t base = 0;
  if (sst) {
    // Counts the si elements themselves to find the first free index. The character after the name
    // is checked so that longer names beginning with "si" do not count.
    for (size_t at = 0; (at = sst->find("<si", at)) != std::string::npos; at += 3)
      base += (*sst)[at + 3] == '>' || (*sst)[at + 3] == ' ' || (*sst)[at + 3] == '/';
  }
  std::vector<std::string> added;
  for (auto& [name, data] : parts)
    if (name.starts_with("xl/worksheets/") && name.ends_with(".xml") && sharedFromInline(data, added, base)) changed = true;
  if (!added.empty()) {
    std::string items;
    // The texts were cut from XML and are still escaped, so they go in unchanged. The preserve
    // attribute keeps blanks at their ends.
    for (const auto& t : added) items += "<si><t xml:space=\"preserve\">" + t + "</t></si>";
    if (sst && sst->find("</sst>") != std::string::npos) {
      // New items go behind the existing ones, so the indexes that other cells already use keep
      // their meaning.
      sst->insert(sst->rfind("</sst>"), items);
    } else if (sst) {  // <sst .../>
      size_t close = sst->rfind("/>");
      if (close != std::string::npos) sst->replace(close, 2, ">" + items + "</sst>");
    } else {
      // A package without a strings part needs three additions: the part itself, its content type,
      // and the relationship through which the workbook names it.
      parts.emplace_back("xl/sharedStrings.xml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"http://schemas."
                         "openxmlformats.org/spreadsheetml/2006/main\">" + items + "</sst>");
      if (std::string* types = part("[Content_Types].xml"); types && types->rfind("</Types>") != std::string::npos)
        types->insert(types->rfind("</Types>"),
                      "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-"
                      "officedocument.spreadsheetml.sharedStrings+xml\"/>");
      if (std::string* rels = part("xl/_rels/workbook.xml.rels"); rels && rels->rfind("</Relationships>") != std::string::npos)
        rels->insert(rels->rfind("</Relationships>"),
                     "<Relationship Id=\"rIdKestrovaStrings\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                     "2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>");
    }
  }
  // The empty optional tells readXlsx to go on with the original bytes.
  if (!changed) return std::optional<std::string>();

  zip_source_t* outSrc = zip_source_buffer_create(nullptr, 0, 0, &err);
  // zip_close gives up the archive's reference to this source; the extra one keeps the finished
  // buffer alive so it can be read back below.
  zip_source_keep(outSrc);
  zip_t* out = zip_open_from_source(outSrc, ZIP_TRUNCATE, &err);
  for (auto& [name, data] : parts) {
    // The data is not copied, and libzip reads it only in zip_close, so parts must remain
    // unchanged until then.
    zip_source_t* part = zip_source_buffer(out, data.data(), data.size(), 0);
    zip_file_add(out, name.c_str(), part, ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(out) != 0) {
    zip_source_free(outSrc);
    return std::unexpected(std::string("rewrite failed"));
  }
  std::string rebuilt;
  zip_stat_t st;
  if (zip_source_stat(outSrc, &st) == 0 && zip_source_open(outSrc) == 0) {
    rebuilt.resize(size_t(st.size));
    zip_source_read(outSrc, rebuilt.data(), st.size);
    zip_source_close(outSrc);
  }
  zip_source_free(outSrc);
  zip_error_fini(&err);
  return std::optional<std::string>(std::move(rebuilt));
}

std::expected<Book, ReadError> readXlsx(const std::string& original, const ReadOptions& opt) {
  auto has = zipHasWorkbook(original);
  if (!has) return std::unexpected(ReadError{Failure::Damaged, has.error()});
  if (!*has) return std::unexpected(ReadError{Failure::NotWorkbook, ""});
  auto rebuilt = withRelativeTargets(original);
  if (!rebuilt) return std::unexpected(ReadError{Failure::Damaged, rebuilt.error()});
  // The outer star opens the expected, the inner one the optional. Both candidates live until the
  // function returns, so the reference holds throughout the parse.
  const std::string& bytes = *rebuilt ? **rebuilt : original;
  Factory factory(opt);
  try {
    orcus::orcus_xlsx reader(&factory);
    reader.read_stream(std::string_view(bytes));
  } catch (const std::exception& e) {
    // orcus reports broken content by exceptions; they end here as Damaged with their text.
    return std::unexpected(ReadError{Failure::Damaged, e.what()});
  }
  Book book;
  book.date1904 = factory.settings.date1904;
  for (auto& s : factory.sheets) {
    // Merges are spread only after the whole package has been read, because the merge list follows
    // the cell data in a sheet's XML.
    s->spreadMerges();
    trimRows(s->sheet);
    book.sheets.push_back(std::move(s->sheet));
  }
  if (book.sheets.empty()) return std::unexpected(ReadError{Failure::Damaged, "no sheet"});
  return book;
}

// ---- CSV: text in UTF-8 or GB18030, cells through orcus' parser ----

std::optional<std::string> convert(const std::string& in, const char* from) {
  // The conversion is strict: an invalid or cut-off sequence gives nullopt. readCsv relies on that
  // to tell UTF-8 from GB18030.
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == iconv_t(-1)) return std::nullopt;
  std::string out(in.size() * 2 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char* dst = out.data();
  size_t room = out.size();
  bool ok = true;
  while (left > 0) {
    if (iconv(cd, &src, &left, &dst, &room) == size_t(-1)) {
      if (errno == E2BIG) {
        // Room has run out, but src and left already stand behind what was converted, so the loop
        // can resume. The resize may move the buffer, so dst is recomputed from its offset: 100
        // input bytes start with 216 bytes of room and go to 432.
        size_t used = size_t(dst - out.data());
        out.resize(out.size() * 2);
        dst = out.data() + used;
        room = out.size() - used;
        continue;
      }
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(size_t(dst - out.data()));
  return out;
}

// The handler whose methods orcus' CSV parser calls for each row and cell. It fills the caller's
// sheet through a reference, and text is copied at once, so nothing depends on the parser's
// buffers.
struct CsvSink {
  Sheet& sheet;
  const ReadOptions& opt;
  Row row;
  void begin_parse() {}
  void end_parse() {}
  void begin_row() { row.clear(); }
  void end_row() {
    // Rows past the limit are dropped and flagged; cells past the column limit are dropped without
    // a flag.
    if (sheet.rows.size() >= opt.maxRows) {
      sheet.tooManyRows = true;
      return;
    }
    sheet.rows.push_back(std::move(row));
    row = Row{};
  }
  void cell(const char* p, size_t n, bool) {
    std::string s(p ? p : "", p ? n : 0);
    if (!s.empty() && s.back() == '\r') s.pop_back();
    if (row.size() >= opt.maxColumns) return;
    // An empty field still takes its place, so "a,,b" gives three cells and later columns do not
    // shift.
    row.push_back(s.empty() ? Cell{} : Cell{Cell::Kind::Text, std::move(s), 0});
  }
};

// The delimiter that the first lines use most, outside quotes.
char guessDelimiter(const std::string& text) {
  std::map<char, size_t> counts{{',', 0}, {'\t', 0}, {';', 0}};
  bool quoted = false;
  int lines = 0;
  for (char c : text) {
    // A doubled quote inside a quoted field flips the state twice and so changes nothing. Counting
    // ends at the eighth line end outside quotes. For "a;b;c" followed by "1,5;2;3" the semicolon
    // wins by 4 to 1.
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '\n' && ++lines >= 8) break;
    else if (!quoted && counts.count(c)) ++counts[c];
  }
  // Another delimiter must be strictly more frequent, so the comma wins a tie and is also the
  // answer when none occurs.
  char best = ',';
  for (auto [c, n] : counts)
    if (n > counts[best]) best = c;
  return best;
}

std::expected<Book, ReadError> readCsv(const std::string& bytes, const ReadOptions& opt) {
  Book book;
  book.csv = true;
  std::string text;
  std::string body = startsWith(bytes, "\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  // A zero byte would pass as valid UTF-8, so binary data has to be turned away before any
  // conversion. UTF-16 text has such bytes by nature and is let through by its byte order mark.
  if (bytes.find('\0') != std::string::npos && !startsWith(bytes, "\xFF\xFE") && !startsWith(bytes, "\xFE\xFF"))
    return std::unexpected(ReadError{Failure::NotWorkbook, ""});
  if (startsWith(bytes, "\xFF\xFE") || startsWith(bytes, "\xFE\xFF")) {
    // The mark is passed along, since iconv takes the byte order from it. It also outranks the
    // encoding asked for in the options.
    auto t = convert(bytes, "UTF-16");
    if (!t) return std::unexpected(ReadError{Failure::Encoding, "UTF-16"});
    text = std::move(*t);
    book.encoding = "UTF-16";
  } else if (opt.encoding == "UTF-8" || opt.encoding.empty()) {
    // UTF-8 goes first because its strict rules seldom accept text in another encoding, whereas
    // GB18030 accepts much more. Without a requested encoding a failure falls through to GB18030;
    // with UTF-8 requested it is an error.
    if (auto t = convert(body, "UTF-8")) {
      text = std::move(*t);
      book.encoding = "UTF-8";
    } else if (opt.encoding == "UTF-8") {
      return std::unexpected(ReadError{Failure::Encoding, "UTF-8"});
    }
  }
  if (book.encoding.empty()) {
    auto t = convert(body, "GB18030");
    if (!t) return std::unexpected(ReadError{Failure::Encoding, "GB18030"});
    text = std::move(*t);
    book.encoding = "GB18030";
  }
  // A mark left at the front would become part of the first cell's text.
  if (startsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  // Line ends as Windows and old Macs write them; the parser splits at LF only.
  std::string lf;
  lf.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "a", CR LF, "b", CR, "c" becomes three lines. Line breaks inside quoted cells are changed as
    // well.
    if (text[i] == '\r') {
      lf += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      lf += text[i];
    }
  }
  text = std::move(lf);
  Sheet sheet;
  sheet.name = "CSV";
  CsvSink sink{sheet, opt, {}};
  orcus::csv::parser_config config;
  // The guess has to follow the line-end conversion, because it counts lines by LF.
  config.delimiters = std::string(1, guessDelimiter(text));
  config.text_qualifier = '"';
  config.trim_cell_value = false;
  try {
    orcus::csv_parser<CsvSink> parser(text.data(), text.size(), sink, config);
    parser.parse();
  } catch (const std::exception& e) {
    return std::unexpected(ReadError{Failure::Damaged, e.what()});
  }
  trimRows(sheet);
  book.sheets.push_back(std::move(sheet));
  return book;
}

}  // namespace

std::expected<Book, ReadError> readBytes(const std::string& bytes, const std::string& fileName,
                                         const ReadOptions& opt) {
  // A file of exactly maxBytes is still read.
  if (bytes.size() > opt.maxBytes) return std::unexpected(ReadError{Failure::TooLarge, ""});
  std::string ext = lowerExt(fileName);
  // The content is tested before the extension, so an old .xls renamed to .xlsx is still reported
  // as OldFormat.
  if (startsWith(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
    // A compound file: an encrypted OOXML workbook keeps its EncryptionInfo stream there,
    // an old .xls its Workbook stream.
    if (containsUtf16(bytes, "EncryptionInfo") || containsUtf16(bytes, "EncryptedPackage"))
      return std::unexpected(ReadError{Failure::Encrypted, ""});
    if (containsUtf16(bytes, "Workbook") || containsUtf16(bytes, "Book"))
      return std::unexpected(ReadError{Failure::OldFormat, ""});
    return std::unexpected(ReadError{Failure::NotWorkbook, ""});
  }
  // A zip signature leads to the workbook reader whatever the name. The extensions are tested too,
  // so that a broken .xlsx is reported as Damaged and not as some other kind of file.
  if (startsWith(bytes, "PK\x03\x04") || ext == "xlsx" || ext == "xlsm") {
    if (!startsWith(bytes, "PK")) {
      return std::unexpected(ReadError{ext == "xlsx" || ext == "xlsm" ? Failure::Damaged : Failure::NotWorkbook,
                                       "not a zip archive"});
    }
    return readXlsx(bytes, opt);
  }
  if (ext == "csv" || ext == "txt") return readCsv(bytes, opt);
  return std::unexpected(ReadError{Failure::NotWorkbook, ""});
}

std::string serialToDateTime(double serial, bool date1904) {
  // A serial below 1 has a time but no date, so it gives an empty string, as do NaN and infinity.
  if (!std::isfinite(serial) || serial < 1) return "";
  // Whole seconds, rounded, so 0.999999 of a day does not show as 23:59:59.
  int64_t secs = std::llround(serial * 86400.0);
  // 45292.5 splits into 45292 days and 43200 seconds. With the 1900 origin that is day 19723 since
  // 1970, and the result is "2024-01-01 12:00:00".
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  // Days since 1970-01-01 of the civil calendar: 1899-12-30 is day -25569 (the 1900 leap-year
  // error of the format is what makes the origin the 30th), 1904-01-01 is day -24107.
  int64_t z = days + (date1904 ? -24107 : -25569) + 719468;
  // 719468 moves day 0 to 1 March of year 0, and an era is 400 years or 146097 days. Starting the
  // year in March puts the leap day at its end. For the example z is 739191, which gives era 5 and
  // day 8706 within it.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days so that a division by 365 gives the year within the era: (8706 - 5) /
  // 365 = 23, so March-based year 2023 and day 306 of it.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Five months from March on have 153 days, which lets one formula stand in for a table of month
  // lengths. Day 306 gives month index 10, which is January, and day 1.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so in the civil calendar they belong to the
  // next one: 2023 becomes 2024.
  if (m <= 2) ++y;
  if (y < 1900 || y > 9999) return "";
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", y, m, d, rem / 3600, rem % 3600 / 60, rem % 60);
}

}  // namespace kestrova::importer
