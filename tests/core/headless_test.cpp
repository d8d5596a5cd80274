#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fixtures.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {
struct HostRun {
  int exitCode = -1;
  std::vector<Json> responses;  // in output order
};

// `prefix` is shell text put before the command (variables, limits).
HostRun runHost(const TempDir& dir, const std::vector<std::string>& lines, const std::string& prefix = "") {
  auto in = dir.path() / "requests.jsonl";
  auto out = dir.path() / "responses.jsonl";
  {
    std::ofstream f(in);
    for (const auto& l : lines) f << l << "\n";
  }
  std::string cmd = prefix + " APPDATA='" + dir.path().string() + "' '" KESTROVA_HEADLESS_BIN "' < '" + in.string() +
                    "' > '" + out.string() + "'";
  HostRun run;
  int status = std::system(cmd.c_str());
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line)) run.responses.push_back(Json::parse(line));
  return run;
}

std::map<int, Json> byId(const HostRun& run) {
  std::map<int, Json> m;
  for (const auto& r : run.responses) {
    if (r["id"].is_number()) m[r["id"].get<int>()] = r;
  }
  return m;
}

bool bound(const std::string& name) {
  auto names = boundMethodNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace

TEST(HeadlessHost, BadLinesGetErrorsAndTheHostGoesOn) {
  TempDir dir;
  auto run = runHost(dir, {
                              "this is not json",
                              R"({"id":1,"method":"NoSuchMethod","args":[]})",
                              R"({"id":2,"method":"GetAppInfo","args":{"x":1}})",
                              R"({"id":3})",
                              R"({"id":4,"method":"GetAppInfo","args":[]})",
                          });
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.responses.size(), 5u);
  int nullIds = 0;
  for (const auto& r : run.responses) nullIds += r["id"].is_null();
  EXPECT_EQ(nullIds, 1);
  auto m = byId(run);
  EXPECT_TRUE(m[1].contains("error"));
  EXPECT_TRUE(m[2].contains("error"));
  EXPECT_TRUE(m[3].contains("error"));
  EXPECT_EQ(m[4]["result"]["productName"], "Lumaret Kestrova");
  EXPECT_EQ(m[4]["result"]["dataDir"], (dir.path() / "Kestrova").string());
}

TEST(HeadlessHost, ConcurrentRequestsAnswerOutOfOrderAndEndOfInputWaits) {
  if (!bound("CreateFirstAdmin") || !bound("Login")) GTEST_SKIP() << "sign-in not bound yet";
  TempDir dir;
  std::vector<std::string> lines;
  // A password hash takes tens of milliseconds; the cheap calls behind it must not wait for it.
  lines.push_back(R"({"id":1,"method":"CreateFirstAdmin","args":["admin","管理员","secret123"]})");
  for (int i = 2; i <= 40; ++i) lines.push_back(R"({"id":)" + std::to_string(i) + R"(,"method":"GetAppInfo","args":[]})");
  // The last request is slow too: the host must finish it before exiting.
  lines.push_back(R"({"id":99,"method":"Login","args":["nobody-here","wrong-password"]})");
  auto run = runHost(dir, lines);
  EXPECT_EQ(run.exitCode, 0);
  ASSERT_EQ(run.responses.size(), lines.size());
  EXPECT_NE(run.responses.front()["id"], 1) << "responses came strictly in order";
  auto m = byId(run);
  EXPECT_TRUE(m[1]["result"]["ok"].get<bool>()) << m[1].dump();
  EXPECT_TRUE(m.count(99));
  // The database was closed: SQLite folds the write-ahead log back and removes it on the last close.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "Kestrova" / "kestrova.db-wal"));
}

TEST(HeadlessHost, LongSessionsReuseTheirThreads) {
  TempDir dir;
  std::vector<std::string> lines;
  for (int i = 1; i <= 3000; ++i) lines.push_back(R"({"id":)" + std::to_string(i) + R"(,"method":"CurrentUser","args":[]})");
  // Under this address-space limit a host that kept one finished thread per request runs out
  // after a few hundred; a fixed set of workers never comes near it.
  auto run = runHost(dir, lines, "ulimit -v 4194304;");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.responses.size(), lines.size());
}

TEST(HeadlessHost, LaunchedFileManagerDoesNotWriteIntoTheAnswers) {
  TempDir dir;
  auto bin = dir.path() / "bin";
  auto marker = dir.path() / "launched";
  std::filesystem::create_directories(bin);
  {
    std::ofstream f(bin / "gio");
    f << "#!/bin/sh\necho not-an-answer\necho noise >&2\ntouch '" << marker.string() << "'\n";
  }
  std::filesystem::permissions(bin / "gio", std::filesystem::perms::owner_all);
  // runHost reads the answers as JSON, so a stray line from the child fails the parse.
  auto run = runHost(dir, {R"({"id":1,"method":"OpenDataDir","args":[]})"}, "PATH='" + bin.string() + "':\"$PATH\"");
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the file manager was not started";
  std::ifstream f(dir.path() / "responses.jsonl");
  std::vector<std::string> out;
  std::string all;
  for (std::string line; std::getline(f, line);) out.push_back(line), all += line + "\n";
  ASSERT_EQ(out.size(), 1u) << all;
  auto r = Json::parse(out[0]);
  EXPECT_TRUE(r["result"]["ok"].get<bool>()) << out[0];
  EXPECT_EQ(r["result"]["message"], "已打开数据目录");
}
