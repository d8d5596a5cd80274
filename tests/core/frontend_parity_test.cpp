// The interface's call table and the service's binding table must name the same methods: a name
// only the interface knows rejects as "not ready" at run time, a name only the service binds is
// unreachable from the pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "fixtures.h"
#include "model/imports.h"
#include "model/storage.h"
#include "rules.h"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

const fs::path kFrontend = fs::path(KESTROVA_SOURCE_DIR) / "frontend" / "src";

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Method names passed to callBackend, per source file below the interface's source folder.
std::map<fs::path, std::set<std::string>> calledNames() {
  static const std::regex call(R"(callBackend\s*(?:<[^>()]*>)?\s*\(\s*['"`]([A-Za-z0-9_]+)['"`])");
  std::map<fs::path, std::set<std::string>> out;
  for (const auto& entry : fs::recursive_directory_iterator(kFrontend)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".ts" && ext != ".vue")) continue;
    const std::string text = slurp(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator(); ++it) {
      out[fs::relative(entry.path(), kFrontend)].insert((*it)[1].str());
    }
  }
  return out;
}

}  // namespace

TEST(FrontendParity, CallTableAndBindingsNameTheSameMethods) {
  ASSERT_TRUE(fs::is_directory(kFrontend)) << kFrontend;
  std::set<std::string> table;
  for (const auto& [file, names] : calledNames()) {
    // Pages reach the service only through the area modules of the call table.
    EXPECT_EQ(*file.begin(), "api") << file << " calls the service directly";
    table.insert(names.begin(), names.end());
  }
  const auto boundList = boundMethodNames();
  const std::set<std::string> bound(boundList.begin(), boundList.end());
  ASSERT_GT(table.size(), 30u) << "the call table was not found";

  for (const auto& name : table) EXPECT_TRUE(bound.count(name)) << name << " is called by the interface but not bound";
  for (const auto& name : bound) EXPECT_TRUE(table.count(name)) << name << " is bound but missing from the call table";
}

namespace {

// The names a TypeScript `export const NAME = ['a', 'b'] as const` lists.
std::vector<std::string> constList(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("export const " + name + R"(\s*=\s*\[([^\]]*)\])"))) return {};
  std::vector<std::string> out;
  static const std::regex item(R"(['"]([^'"]+)['"])");
  const std::string body = m[1].str();
  for (auto it = std::sregex_iterator(body.begin(), body.end(), item); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// The field names of a TypeScript `export interface NAME { … }`, in order.
std::vector<std::string> interfaceFields(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("export interface " + name + R"(\s*\{([^}]*)\})"))) return {};
  std::vector<std::string> out;
  static const std::regex field(R"((?:^|\n)\s*([A-Za-z0-9_]+)\??\s*:)");
  const std::string body = m[1].str();
  for (auto it = std::sregex_iterator(body.begin(), body.end(), field); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str());
  }
  return out;
}

// The text of a TypeScript `export const NAME = 'text'` (a type annotation allowed).
std::string constText(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("export const " + name + R"((?:\s*:\s*\w+)?\s*=\s*'([^']*)')"))) return "<missing>";
  return m[1].str();
}

std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [key, _] : j.items()) out.push_back(key);
  return out;
}

}  // namespace

// Pages decide on an answer's kind: both sides must spell the same kinds and the same keys.
TEST(FrontendParity, AnswerKindsAndKeysMatch) {
  const std::string types = slurp(kFrontend / "api" / "types.ts");
  std::vector<std::string> kinds;
  for (ResultKind k : {ResultKind::Done, ResultKind::Refused, ResultKind::Cancelled, ResultKind::Failed}) {
    kinds.push_back(Json(k).get<std::string>());
  }
  EXPECT_EQ(constList(types, "RESULT_KINDS"), kinds);
  EXPECT_EQ(interfaceFields(types, "Result"), keysOf(Json(Result{})));
  EXPECT_EQ(interfaceFields(slurp(kFrontend / "api" / "logs.ts"), "LogItem"), keysOf(Json(LogItem{})));
  EXPECT_EQ(interfaceFields(slurp(kFrontend / "api" / "imports.ts"), "ImportPreview"), keysOf(Json(ImportPreview{})));
  const std::string storage = slurp(kFrontend / "api" / "storage.ts");
  EXPECT_EQ(interfaceFields(storage, "StoreSetting"), keysOf(Json(StoreSetting{})));
  EXPECT_EQ(interfaceFields(storage, "ServerInput"), keysOf(Json(ServerInput{})));
  EXPECT_EQ(constList(storage, "STORE_MODES"), (std::vector<std::string>{storeMode::kLocal, storeMode::kServer}));
}

// The pages compare statuses, roles and states with the words the service writes.
TEST(FrontendParity, VocabularyMatches) {
  const std::string types = slurp(kFrontend / "api" / "types.ts");
  EXPECT_EQ(constList(types, "CUSTOMER_STATUSES"),
            (std::vector<std::string>{status::kNewLead, status::kFollowing, status::kInvited, status::kDriven,
                                      status::kDealt, status::kLost}));
  struct Word {
    const char* name;
    std::string expected;
  } words[] = {
      {"DEALT", status::kDealt},           {"LOST", status::kLost},
      {"ADMIN", roles::kAdmin},            {"ACCOUNT_ENABLED", accountStatus::kEnabled},
      {"ORDER_ACTIVE", orderStatus::kNormal}, {"ACTIVITY_FOLLOW", activity::kFollow},
      {"ACTIVITY_DRIVE", activity::kDrive},
  };
  for (const auto& w : words) EXPECT_EQ(constText(types, w.name), w.expected) << w.name;
}
