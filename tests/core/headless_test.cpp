/*
 * Drives the real host program as a child process in two ways. runHost pipes a prepared request
 * file through a shell command and reads the answers once the process has ended, which suits tests
 * of whole sessions. The Host class keeps the process open, so a test can choose its next call
 * from the last answer. Either way the test's temporary folder serves as APPDATA and the host
 * keeps its data in the `Kestrova` folder below it. Tests that need a customer call
 * signedInWithCustomer first, because the later calls use the id it returns.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "host.h"

using namespace kestrova;
using namespace kestrova::test;

namespace {
struct HostRun {
  // Stays -1 when the shell did not exit normally, so a crash can't pass for exit code 0.
  int exitCode = -1;
  std::vector<Json> responses;  // in output order
};

// `prefix` is shell text put before the command (variables, limits).
HostRun runHost(const TempDir& dir, const std::vector<std::string>& lines, const std::string& prefix = "") {
  // Both files stay in the test's folder after the run, so a test can read the raw answers again.
  auto in = dir.path() / "requests.jsonl";
  auto out = dir.path() / "responses.jsonl";
  {
    // The inner scope closes the stream, which puts the requests on disk before the shell opens
    // the file.
    std::ofstream f(in);
    for (const auto& l : lines) f << l << "\n";
  }
  std::string server = serverFor(dir.path());
  if (!server.empty()) server = " KESTROVA_DATABASE='" + server + "'";
  // The prefix is joined with just a space: a variable assignment then applies to the host command
  // itself, while a separate command such as ulimit must bring its own semicolon.
  std::string cmd = prefix + " APPDATA='" + dir.path().string() + "'" + server + " '" KESTROVA_HEADLESS_BIN "' < '" + in.string() +
                    "' > '" + out.string() + "'";
  HostRun run;
  int status = std::system(cmd.c_str());
  // system() returns a wait status, not an exit code: on Linux an exit with 3 arrives as 768.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream f(out);
  std::string line;
  while (std::getline(f, line)) run.responses.push_back(Json::parse(line));
  return run;
}

// Answers with a null id are left out because the key is an int, and a repeated id keeps its last
// answer. Looking up an id that never came through operator[] yields a null value, so the contains
// checks in the tests fail cleanly instead of throwing.
std::map<int, Json> byId(const HostRun& run) {
  std::map<int, Json> m;
  for (const auto& r : run.responses) {
    if (r["id"].is_number()) m[r["id"].get<int>()] = r;
  }
  return m;
}

// Looks the name up in the binding table linked into the test, so a test can skip itself when a
// method it needs isn't there.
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
  // Only the line that isn't JSON has no id to give back; the wrong args type and the absent
  // method are still answered under ids 2 and 3.
  int nullIds = 0;
  for (const auto& r : run.responses) nullIds += r["id"].is_null();
  EXPECT_EQ(nullIds, 1);
  auto m = byId(run);
  EXPECT_TRUE(m[1].contains("error"));
  EXPECT_TRUE(m[2].contains("error"));
  EXPECT_TRUE(m[3].contains("error"));
  // The valid call comes last in the input, so its result shows that the four bad lines before it
  // did not stop the host.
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
  // 41 lines need 41 answers: ids 1 to 40 and 99. Input ends right after the last request, so a
  // host that quit at end of input would lose whatever was still being worked on.
  ASSERT_EQ(run.responses.size(), lines.size());
  EXPECT_NE(run.responses.front()["id"], 1) << "responses came strictly in order";
  auto m = byId(run);
  EXPECT_TRUE(m[1]["result"]["ok"].get<bool>()) << m[1].dump();
  // The sign-in names an unknown user, so only the presence of an answer is checked, not its
  // success.
  EXPECT_TRUE(m.count(99));
  // The database was closed: SQLite folds the write-ahead log back and removes it on the last close.
  if (!serverStore()) EXPECT_FALSE(std::filesystem::exists(dir.path() / "Kestrova" / "kestrova.db-wal"));
}

// ulimit -v counts in units of 1024 bytes, so 4194304 means 4 GiB. With the usual 8 MiB of stack
// reserved for each thread, about 512 unreleased threads would fill it, far fewer than the 3000
// requests sent here.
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
    // The script writes to both output streams before it touches the marker. Once the marker
    // exists, any text that could leak into the answers has already been written.
    f << "#!/bin/sh\necho not-an-answer\necho noise >&2\ntouch '" << marker.string() << "'\n";
  }
  // A file made by ofstream has no execute permission, and without it the script could not be
  // launched.
  std::filesystem::permissions(bin / "gio", std::filesystem::perms::owner_all);
  // runHost reads the answers as JSON, so a stray line from the child fails the parse.
  auto run = runHost(dir, {R"({"id":1,"method":"OpenDataDir","args":[]})"}, "PATH='" + bin.string() + "':\"$PATH\"");
  // The launched program may run on after the host has ended, so the marker is polled 200 times at
  // 10 ms, about two seconds at most.
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(marker)) << "the file manager was not started";
  // The file is read a second time because runHost may have read it before the script wrote its
  // noise.
  std::ifstream f(dir.path() / "responses.jsonl");
  std::vector<std::string> out;
  std::string all;
  for (std::string line; std::getline(f, line);) out.push_back(line), all += line + "\n";
  ASSERT_EQ(out.size(), 1u) << all;
  auto r = Json::parse(out[0]);
  EXPECT_TRUE(r["result"]["ok"].get<bool>()) << out[0];
  EXPECT_EQ(r["result"]["message"], "已打开数据目录");
}

namespace {

// The mask keeps the set-id and sticky bits along with the nine permission bits, so an unexpected
// special bit also breaks a comparison with, say, 0750.
int modeOf(const std::filesystem::path& p) {
  return int(std::filesystem::status(p).permissions() & std::filesystem::perms::mask);
}

// A fresh host with a signed-in first administrator and one customer; answers the customer id.
int64_t signedInWithCustomer(Host& host) {
  // Failures throw because the ASSERT macros return without a value and can't be used in a
  // function that answers an id.
  if (!okOf(host.call("CreateFirstAdmin", {"admin", "管理员", "secret1"}))) throw std::runtime_error("first admin");
  if (!okOf(host.call("Login", {"admin", "secret1"}))) throw std::runtime_error("login");
  // The outer braces make the argument array and the next pair the single object in it, since the
  // JSON library reads a list of string-keyed pairs as an object.
  auto c = host.call("SaveCustomer", {{{"name", "张三"}, {"phone", "13800000001"}, {"model", "汉 DM-i"}, {"source", "到店"}}});
  if (!okOf(c)) throw std::runtime_error(c.dump());
  return c["result"]["id"].get<int64_t>();
}

}  // namespace

TEST(HeadlessHost, CreatedFoldersAndFilesFollowTheUmask) {
  SQLITE_STORE_ONLY();  // the modes of the database file
  struct Case {
    int umask, folder, file;
  };
  // The expected modes are 0777 for folders and 0666 for files with the umask bits removed: 027
  // leaves 0750 and 0640.
  for (const Case& c : {Case{077, 0700, 0600}, Case{022, 0755, 0644}, Case{027, 0750, 0640}}) {
    TempDir dir;
    Host host(dir.path(), {.umask = c.umask});
    int64_t customer = signedInWithCustomer(host);
    auto up = host.call("UploadAttachment", {customer, "合同.txt", "YWJj"});
    ASSERT_TRUE(okOf(up)) << up.dump();
    // The host is ended before the modes are read, so the files are seen in the state it leaves
    // behind.
    ASSERT_EQ(host.finish(), 0);
    auto data = dir.path() / "Kestrova";
    for (const auto& folder : {data, data / "attachments", data / "attachments" / std::to_string(customer)})
      EXPECT_EQ(modeOf(folder), c.folder) << folder << " umask " << c.umask;
    for (const auto& e : std::filesystem::directory_iterator(data / "attachments" / std::to_string(customer)))
      EXPECT_EQ(modeOf(e.path()), c.file) << e.path() << " umask " << c.umask;
    EXPECT_EQ(modeOf(data / "kestrova.db"), c.file) << "umask " << c.umask;
  }
}

TEST(HeadlessHost, PricesBeyondAnyCarAreRefusedAndSumsThatOverflowAreErrors) {
  TempDir dir;
  Host host(dir.path());
  int64_t customer = signedInWithCustomer(host);
  auto order = [&](int64_t price, int64_t deposit) {
    return host.call("SaveOrder", {{{"customerId", customer}, {"model", "汉 DM-i"}, {"priceCents", price},
                                    {"depositCents", deposit}}});
  };
  struct Case {
    int64_t price, deposit;
    const char* message;
  };
  // The cases are the largest 64-bit price, a price one cent above the bound of 100'000'000'000,
  // and a valid price with a larger deposit.
  for (const Case& c : {Case{INT64_MAX, 0, "请输入有效的成交价格"}, Case{100'000'000'001, 0, "请输入有效的成交价格"},
                        Case{100'000'000, INT64_MAX, "定金不能大于成交价"}})
    EXPECT_EQ(messageOf(order(c.price, c.deposit)), c.message) << c.price;
  // The bound itself is allowed, and so is a deposit equal to the price.
  auto top = order(100'000'000'000, 100'000'000'000);
  ASSERT_TRUE(okOf(top)) << top.dump();
  // The total equals the one accepted order, so the three refused ones left no row behind.
  EXPECT_EQ(host.call("ListOrders", Json::array({Json::object()}))["result"]["amount"], 100'000'000'000);

  // Rows written before the bound existed still sum beyond 64 bits: every figure says so.
  auto db = openStoreOf(dir.path());
  // The single order gets the largest 64-bit price and is then copied with a price of 1000, so the
  // sum passes the limit by 1000. Writing straight to the table goes around the price check of
  // SaveOrder.
  execScript(db.get(),
             "UPDATE sale_order SET price_cents=9223372036854775807;"
             "INSERT INTO sale_order(code, customer_id, model, price_cents, deal_date, seller_id, seller_name, status,"
             " created_at, updated_at) SELECT 'DD-OLD-1', customer_id, model, 1000, deal_date, seller_id, seller_name,"
             " '正常', created_at, updated_at FROM sale_order");
  // Closes this second connection before the host reads the changed rows.
  db.reset();
  for (const auto& [method, args] : std::vector<std::pair<std::string, Json>>{
           {"ListOrders", Json::array({Json::object()})}, {"Dashboard", Json::array()}, {"Report", {"", "", 0}}}) {
    auto a = host.call(method, args);
    // The overflow must arrive as the `error` of the call, not as a figure that wrapped around,
    // and the host must live on to answer the next method.
    EXPECT_EQ(a.value("error", ""), "integer overflow") << method << a.dump();
  }
}

TEST(HeadlessHost, DeepAndHugeRequestsAreRefusedBrieflyAndTheHostGoesOn) {
  TempDir dir;
  Host host(dir.path());
  int64_t customer = signedInWithCustomer(host);
  std::string deep = std::string(50000, '[') + std::string(50000, ']');
  std::string deepObject;
  for (int i = 0; i < 50000; ++i) deepObject += "{\"a\":";
  deepObject += "1" + std::string(50000, '}');
  std::string huge(100 * 1024 * 1024, 'x');
  struct Case {
    std::string line, error;
  };
  // The second case nests inside `id`, so the depth bound covers the whole request and not just
  // its arguments. In the last case `n` could still begin `null`, which makes the `o` at byte 2
  // the first wrong one; the megabyte after it must not show up in the message.
  std::vector<Case> cases = {
      {R"({"id":1,"method":"GetAppInfo","args":)" + deep + "}", "请求嵌套层数过多：最多 32 层"},
      {R"({"id":)" + deepObject + R"(,"method":"GetAppInfo"})", "请求嵌套层数过多：最多 32 层"},
      {R"({"id":2,"method":"GetAppInfo","args":[")" + huge + R"("]})", "请求过大：一次调用不能超过 16 MB"},
      {"not json " + std::string(1 << 20, 'y'), "请求不是有效的 JSON（第 2 个字节处）"},
  };
  for (const auto& c : cases) {
    auto answers = host.raw(c.line + "\n", 1);
    ASSERT_EQ(answers.size(), 1u) << "the host ended";
    // The id is null even where the line names one before the oversized part. The whole object is
    // compared, so no extra key can slip in.
    EXPECT_EQ(answers[0], (Json{{"id", nullptr}, {"error", c.error}})) << answers[0].dump().substr(0, 200);
  }
  // Nesting within the bound is an ordinary call.
  std::string fine = std::string(30, '[') + std::string(30, ']');
  // Thirty arrays inside the argument array inside the request object make 32 levels, exactly the
  // bound.
  EXPECT_TRUE(host.raw(R"({"id":3,"method":"GetAppInfo","args":[)" + fine + "]}\n", 1)[0].contains("result"));

  // The largest attachment still fits, with a long name beside it.
  std::string bytes(10 * 1024 * 1024, '\x7f'), base64;
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Each three bytes become four characters. 10,485,760 bytes leave one over after the last full
  // group, so the text ends in two `=` and has 13,981,016 characters, which fits in a 16 MB
  // request.
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to uint8_t comes before the widening, otherwise a byte of 0x80 or more could be
    // sign-extended and spill into the other bits.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    base64 += kAlphabet[(n >> 18) & 63];
    base64 += kAlphabet[(n >> 12) & 63];
    base64 += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    base64 += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  auto up = host.call("UploadAttachment", {customer, std::string(120, 'n') + ".bin", "data:application/octet-stream;base64," + base64});
  EXPECT_TRUE(okOf(up)) << up.dump().substr(0, 300);
  // The host must have ended here: getrusage counts only children that have been waited for.
  EXPECT_EQ(host.finish(), 0);

  // The 100 MB line was skipped, never held.
  rusage usage{};
  // ru_maxrss is the peak of the largest child so far, in kilobytes on Linux. Hosts of earlier
  // tests in the same process count too, so the limit of 400 MiB holds for them as well.
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 400 * 1024) << "kB";
}

TEST(HeadlessHost, SavePathsAreRefusedClearlyOrWrittenUnderTheirEvidentName) {
  namespace fs = std::filesystem;
  TempDir dir;
  Host host(dir.path());
  signedInWithCustomer(host);
  fs::path out = dir.path() / "out";
  // `sub` is a real folder, so the two cases that choose it hit an existing directory with and
  // without the trailing slash.
  fs::create_directories(out / "sub");
  struct Case {
    std::string chosen, message, written;  // written: the one file the export leaves in out/, or ""
  };
  std::string longName(300, 'n');
  // The explicit length 9 keeps the zero byte inside the first string. The last cases sit on
  // either side of the name limit: 251 characters plus `.xlsx` make 256 bytes and are refused,
  // while 250 make exactly 255 and are written.
  std::vector<Case> cases = {
      {std::string("nul\0.xlsx", 9), "导出失败：文件路径含有无效字符", ""},
      {"sub/", "导出失败：所选路径是文件夹，请填写文件名", ""},
      {"sub", "导出失败：所选路径是文件夹，请填写文件名", ""},
      {"  trail.xlsx \t", "导出成功：" + (out / "trail.xlsx").string(), "trail.xlsx"},
      {"plain", "导出成功：" + (out / "plain.xlsx").string(), "plain.xlsx"},
      {longName, "导出失败：文件名过长，最多 255 个字节", ""},
      {std::string(251, 'n'), "导出失败：文件名过长，最多 255 个字节", ""},
      {std::string(250, 'n'), "导出成功：" + (out / (std::string(250, 'n') + ".xlsx")).string(), std::string(250, 'n') + ".xlsx"},
  };
  for (const auto& c : cases) {
    std::string chosen = c.chosen;
    size_t lead = chosen.find_first_not_of(" \t");
    // The folder goes in after any leading blanks, so `  trail.xlsx` becomes two blanks followed
    // by the full path and the host still has to trim it. Joining with an empty name gives the
    // folder its trailing separator.
    chosen.insert(lead == std::string::npos ? 0 : lead, (out / "").string());
    auto a = host.call("Export", {{{"kind", "accounts"}}}, chosen);
    EXPECT_EQ(messageOf(a), c.message) << a.dump();
    std::vector<std::string> files;
    // The search is recursive, so a file wrongly written into `sub` is found too.
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, c.written.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.written}) << a.dump();
    // Leaves the folder empty for the next case, which compares the complete list of files.
    for (const auto& f : files) fs::remove(out / f);
  }
}

TEST(HeadlessHost, AStartUpThatFindsTheDatabaseLockedWaitsAndThenWorks) {
  SQLITE_STORE_ONLY();  // another program holding the file
  TempDir dir;
  {
    // This host creates the database and its user, then ends with the scope, so the lock taken
    // below meets no other connection of the test.
    Host first(dir.path());
    ASSERT_TRUE(okOf(first.call("CreateFirstAdmin", {"admin", "管理员", "secret1"})));
  }
  // Another program holds the write lock for longer than the busy timeout.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((dir.path() / "Kestrova" / "kestrova.db").c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would wait until the first write.
  execScript(other, "BEGIN IMMEDIATE");
  Host host(dir.path());
  // A call sent meanwhile waits for the lock, and is answered once it is free.
  host.send({{"Login", {"admin", "secret1"}}});
  std::this_thread::sleep_for(std::chrono::milliseconds(6500));
  execScript(other, "COMMIT");
  sqlite3_close(other);

  // Sends nothing and just collects the pending answer. It has to come before the next call,
  // because round drops answers with older ids.
  auto login = host.raw("", 1);
  ASSERT_EQ(login.size(), 1u);
  EXPECT_TRUE(okOf(login[0])) << login[0].dump();
  auto info = host.call("GetAppInfo");
  // An empty start-up error together with existing users shows that the host opened the old
  // database after its wait, rather than giving up or starting a new one.
  EXPECT_EQ(info["result"]["startupError"], "") << info.dump();
  EXPECT_TRUE(info["result"]["hasUsers"].get<bool>());
  EXPECT_EQ(host.finish(), 0);
}
