#pragma once
#include <map>

#include "model/common.h"
#include "model/customers.h"

namespace kestrova {

// What the import dialog sends. A token of an earlier preview checks that file again (with
// another sheet, encoding or mapping) without asking for the file once more.
struct ImportOptions {
  std::string token;
  std::string sheet;        // the customers' sheet; "" is the first
  std::string followSheet;  // "" finds a follow-up sheet by its headers; "-" reads none
  std::string encoding;     // CSV: "" detects, else "UTF-8" or "GB18030"
  std::map<std::string, int> mapping;        // field key -> 0-based column, -1 not imported; empty: by headers
  std::map<std::string, int> followMapping;  // the same for the follow-up sheet
  int64_t ownerId = 0;      // administrators: owner of rows that name none; 0 is the administrator
  bool addDicts = false;    // administrators: add the unknown models and sources when committing
};
KESTROVA_JSON(ImportOptions, token, sheet, followSheet, encoding, mapping, followMapping, ownerId, addDicts)

struct ImportField {
  std::string key;
  std::string label;
  bool required = false;
};
KESTROVA_JSON(ImportField, key, label, required)

struct ImportColumn {
  int index = 0;        // 0-based
  std::string letter;   // A, B, …
  std::string header;   // as in the file
  std::string field;    // field key, "" when not imported
};
KESTROVA_JSON(ImportColumn, index, letter, header, field)

// One finding of the check. kind: "error" (the row is not imported), "duplicate" (skipped),
// "warning" (imported as shown).
struct ImportProblem {
  std::string sheet;  // "customers" or "follows"
  int row = 0;        // the row number the spreadsheet shows
  std::string field;  // the field's label, "" for the whole row
  std::string value;
  std::string reason;
  std::string kind;
};
KESTROVA_JSON(ImportProblem, sheet, row, field, value, reason, kind)

struct ImportFigures {
  int rows = 0;        // data rows read (empty rows not counted)
  int create = 0;      // customers that the commit creates
  int duplicates = 0;  // rows skipped as duplicates
  int errors = 0;      // rows refused
  int follows = 0;     // follow-ups that the commit records
  int followSkipped = 0;
  int followErrors = 0;
};
KESTROVA_JSON(ImportFigures, rows, create, duplicates, errors, follows, followSkipped, followErrors)

struct ImportPreview {
  bool ok = false;
  std::string message;
  ResultKind kind = ResultKind::Refused;
  std::string token;  // for CommitImport; valid once
  std::string fileName;
  std::string format;    // "xlsx" or "csv"
  std::string encoding;  // CSV only
  std::vector<std::string> sheets;
  std::string sheet;
  std::string followSheet;
  int headerRow = 0;        // 1-based
  int followHeaderRow = 0;  // 1-based, 0 when no follow-up sheet
  std::vector<ImportField> fields;
  std::vector<ImportField> followFields;
  std::vector<ImportColumn> columns;
  std::vector<ImportColumn> followColumns;
  ImportFigures figures;
  std::vector<ImportProblem> problems;  // the first 500
  int problemsTotal = 0;
  std::vector<std::string> unknownModels;
  std::vector<std::string> unknownSources;
  bool canAddDicts = false;
  int64_t ownerId = 0;
  std::string ownerName;
};
KESTROVA_JSON(ImportPreview, ok, message, kind, token, fileName, format, encoding, sheets, sheet, followSheet, headerRow,
              followHeaderRow, fields, followFields, columns, followColumns, figures, problems, problemsTotal,
              unknownModels, unknownSources, canAddDicts, ownerId, ownerName)

struct ImportCommit {
  bool ok = false;
  std::string message;
  int64_t id = 0;  // the import's id, for UndoImport
  int created = 0;
  int follows = 0;
  int skipped = 0;
  std::string firstCode;
  std::string lastCode;
};
KESTROVA_JSON(ImportCommit, ok, message, id, created, follows, skipped, firstCode, lastCode)

// A customer an undo left in place, and why.
struct ImportKept {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string reason;
};
KESTROVA_JSON(ImportKept, id, code, name, reason)

struct ImportBatch {
  int64_t id = 0;
  int64_t userId = 0;
  std::string userName;
  std::string fileName;
  std::string createdAt;
  int created = 0;
  int follows = 0;
  int duplicates = 0;
  int errors = 0;
  bool undone = false;
  std::string undoneAt;
  std::string undoneBy;
  int removed = 0;
  std::vector<ImportKept> kept;
};
KESTROVA_JSON(ImportBatch, id, userId, userName, fileName, createdAt, created, follows, duplicates, errors, undone,
              undoneAt, undoneBy, removed, kept)

struct ImportUndo {
  bool ok = false;
  std::string message;
  int64_t id = 0;
  int removed = 0;
  int removedFollows = 0;
  std::vector<ImportKept> kept;
};
KESTROVA_JSON(ImportUndo, ok, message, id, removed, removedFollows, kept)

// What a checked file commits: the store's input, no JSON.
struct PlannedFollow {
  std::string followAt, way, content, feedback, nextAt;
};
struct PlannedCustomer {
  CustomerInput in;       // normalised as SaveCustomer would store it
  std::string createdAt;  // YYYY-MM-DD HH:MM:SS; empty means now
  std::vector<PlannedFollow> follows;  // oldest first
};
struct ImportPlan {
  std::string fileName;
  int64_t userId = 0;
  std::string userName;
  int duplicates = 0, errors = 0;
  std::vector<PlannedCustomer> customers;  // in file order
  std::vector<std::pair<std::string, std::string>> newDicts;  // type, value
};
struct ImportDone {
  int64_t id = 0;
  int created = 0, follows = 0;
  std::string firstCode, lastCode;
};

}  // namespace kestrova
