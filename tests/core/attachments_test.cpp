/*
 * Drives the upload, opening, deletion and backup of customer attachments through the app, then
 * checks the returned message, the database rows and the files left on disk. Several tests run
 * against either store: one keeps the bytes as files below the data folder, the other in the
 * server database, and `bytesOf` hides the difference. Each test starts from a fresh fixture with
 * one customer and its salesperson signed in. The clock moves when a test advances it, so stored
 * paths and times can be compared exactly.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backup/backup.h"
#include "fixtures.h"
#include "product.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// A 1x1 PNG image.
const std::string kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

// Base64 of n zero bytes.
std::string zeros(size_t n) {
  // Three zero bytes encode to "AAAA", so whole groups give n / 3 * 4 letters and the remainder
  // adds one padded group. For 10485760 the remainder is 1, which gives 13981012 letters and then
  // "AA==".
  std::string s(n / 3 * 4, 'A');
  if (n % 3 == 1) s += "AA==";
  if (n % 3 == 2) s += "AAA=";
  return s;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned mode(const fs::path& p) {
  // Zero-initialised because the result of `stat` is ignored: for a path that can't be read the
  // mode comes out as 0, which matches no expected value.
  struct stat s{};
  ::stat(p.c_str(), &s);
  return s.st_mode & 0777;
}

// The members initialise in the order they are declared, and that order matters: the users need
// `fx`, and the customer needs the id of `s1`, its owner. Moving `cust` above `s1` would pass an
// uninitialised id.
class Attachments : public ::testing::Test {
 protected:
  AppFixture fx{"2026-03-07 14:05:09"};
  int64_t admin = fx.addUser("admin", "管理员", "admin");
  int64_t s1 = fx.addUser("s1", "张三");
  int64_t cust = fx.addCustomer("甲", s1);

  void SetUp() override { fx.signIn(s1); }
  fs::path folder() const { return fx.dataDir() / "attachments" / std::to_string(cust); }
  fs::path fileOf(int64_t id) {
    // Reads the path from the row, so it works only while the row exists; `at(0)` throws once the
    // attachment is deleted. Tests that look at the file afterwards take the path first.
    return fx.dataDir() / "attachments" /
           fx.column("SELECT rel_path FROM attachment WHERE id=" + std::to_string(id)).at(0);
  }
  // The stored bytes, wherever the store keeps them.
  std::string bytesOf(int64_t id) {
    if (!serverStore()) return readFile(fileOf(id));
    auto b = fx.store().AttachmentBytes(id);
    // Throws because the gtest ASSERT macros return void and can't be used in a function with a
    // result; gtest reports the exception as a failure of the test.
    if (!b) throw std::runtime_error(b.error());
    return *b;
  }
  std::vector<fs::path> filesUnder(const fs::path& root) {
    std::vector<fs::path> out;
    // The iterator throws when `root` doesn't exist, so an empty result means the folder is there
    // and holds no files, not that it is absent.
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(Attachments, DataUrlAndBareBase64StoreTheSameBytes) {
  auto a = fx.app().UploadAttachment(cust, "头像.png", "data:image/png;base64," + kPng);
  ASSERT_TRUE(a.ok) << a.message;
  EXPECT_EQ(a.message, "附件上传成功");
  // One second apart, the two uploads of the same name get different stamps in their paths, and
  // the path of the first can be worked out below.
  fx.clock().advance(std::chrono::seconds(1));
  auto b = fx.app().UploadAttachment(cust, "头像.png", kPng);
  ASSERT_TRUE(b.ok) << b.message;

  std::string bytes = bytesOf(a.id);
  // The 96 base64 characters stand for 72 bytes, less 2 for the padding.
  EXPECT_EQ(bytes.size(), 70u);
  EXPECT_EQ(bytes.substr(0, 4), "\x89PNG");
  EXPECT_EQ(bytesOf(b.id), bytes);
  if (serverStore()) {
    EXPECT_FALSE(fs::exists(folder()));  // nothing on this PC
  } else {
    EXPECT_EQ(mode(fileOf(a.id)), 0644u);
    EXPECT_EQ(mode(folder()), 0755u);
  }

  // The stamp in the path is the upload time in nanoseconds. The clock has moved on one second
  // since the first upload, so that second is taken off again.
  auto stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(fx.clock().now().time_since_epoch()).count() -
               1000000000LL;
  EXPECT_EQ(fx.column("SELECT rel_path FROM attachment WHERE id=" + std::to_string(a.id)).at(0),
            std::to_string(cust) + "/" + std::to_string(stamp) + "_头像.png");
  auto list = fx.store().ListAttachments(cust);
  ASSERT_EQ(list->size(), 2u);
  // The older upload comes first in the list, and its time is cut to the minute: 14:05:09 is shown
  // as 14:05.
  EXPECT_EQ(Json((*list)[0]).dump(),
            Json({{"id", a.id}, {"customerId", cust}, {"name", "头像.png"}, {"size", 70}, {"createdAt", "2026-03-07 14:05"}})
                .dump());
  EXPECT_EQ(fx.column("SELECT action||'|'||target FROM op_log WHERE action='上传附件'"),
            (std::vector<std::string>{"上传附件|头像.png", "上传附件|头像.png"}));
}

TEST_F(Attachments, FoldersThatExistKeepTheirModes) {
  SQLITE_STORE_ONLY();
  fs::create_directories(folder());
  // Set explicitly, since the modes `create_directories` gives depend on the umask. 0700 differs
  // from the 0755 of a folder the upload makes itself, so a change by the upload would show.
  fs::permissions(fx.dataDir() / "attachments", fs::perms::owner_all);
  fs::permissions(folder(), fs::perms::owner_all);
  ASSERT_TRUE(fx.app().UploadAttachment(cust, "a.txt", "YQ==").ok);
  EXPECT_EQ(mode(fx.dataDir() / "attachments"), 0700u);
  EXPECT_EQ(mode(folder()), 0700u);

  // A second customer needs a new folder inside the existing root: the new one gets 0755 while the
  // root keeps 0700.
  int64_t other = fx.addCustomer("乙", s1);
  ASSERT_TRUE(fx.app().UploadAttachment(other, "b.txt", "Yg==").ok);
  EXPECT_EQ(mode(fx.dataDir() / "attachments" / std::to_string(other)), 0755u);
  EXPECT_EQ(mode(fx.dataDir() / "attachments"), 0700u);
}

TEST_F(Attachments, DecodingIsStrict) {
  // Each string breaks one rule: a foreign character, a space, a newline, missing padding, padding
  // in the middle, too much padding, data after padding, a bad body behind a data URL prefix, the
  // URL alphabet with - and _, and padding at the start.
  for (const std::string data : {"iVBO!w0K", "iVBORw0K Ggo=", "iVBORw0K\nGgo=", "iVBORw0KGgo", "ab=c", "a===",
                                 "AA==AA==", "data:image/png;base64,****", "Zm9v-_8=", "=AAA"}) {
    auto r = fx.app().UploadAttachment(cust, "a.txt", data);
    EXPECT_EQ(r.message, "附件数据解析失败，请重新选择文件") << data;
  }
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM attachment"), 0);
  // Decoding comes before any write, so a refused upload leaves neither a row nor an empty
  // customer folder.
  EXPECT_FALSE(fs::exists(folder()));
  auto ok = fx.app().UploadAttachment(cust, "foo.txt", "data:text/plain;base64,Zm9vYg==");
  ASSERT_TRUE(ok.ok);
  // Zm9v decodes to "foo" and Yg== to "b".
  EXPECT_EQ(bytesOf(ok.id), "foob");
}

TEST_F(Attachments, SizeLimitIsTenMebibytes) {
  // One byte over 10 * 1024 * 1024. The limit counts decoded bytes, not base64 text: the accepted
  // upload below is about 14 million characters long. The refused one has to go first, because the
  // folder exists once an upload succeeds.
  auto big = fx.app().UploadAttachment(cust, "big.bin", zeros(10485761));
  EXPECT_EQ(big.message, "单个附件不能超过 10MB");
  EXPECT_FALSE(fs::exists(folder()));
  auto exact = fx.app().UploadAttachment(cust, "exact.bin", zeros(10485760));
  ASSERT_TRUE(exact.ok) << exact.message;
  EXPECT_EQ(bytesOf(exact.id), std::string(10485760, '\0'));
  EXPECT_EQ(fx.count("SELECT size FROM attachment"), 10485760);
}

TEST_F(Attachments, NameCleaning) {
  std::string han130, han120;
  // The first 120 characters go to `han120` and the last 10 to `han130`, which the next line puts
  // together to the full 130.
  for (int i = 0; i < 130; ++i) (i < 120 ? han120 : han130) += "档";
  han130 = han120 + han130;
  struct Case {
    std::string in, out;
  };
  // Either slash separates folders and the last part is kept, even with a slash behind it. Outer
  // blanks are trimmed, and characters such as : ? * and NUL each become an underscore. A result
  // of "." or ".." turns into the empty name, while "..." stays. The NUL case passes its length,
  // because a plain literal would end at "a".
  for (const auto& c : std::vector<Case>{{"购车 合同v2.pdf", "购车 合同v2.pdf"},
                                         {"  报价.xlsx  ", "报价.xlsx"},
                                         {"C:\\Users\\王\\合同.pdf", "合同.pdf"},
                                         {"/tmp/a/b.txt", "b.txt"},
                                         {"dir/sub/", "sub"},
                                         {"a:b?.txt", "a_b_.txt"},
                                         {"a\"<>|*.txt", "a_____.txt"},
                                         {"C:x", "C_x"},
                                         {"../../x", "x"},
                                         {"a/../../b", "b"},
                                         {"C:\\x", "x"},
                                         {"...", "..."},
                                         {"   ", ""},
                                         {".", ""},
                                         {" .. ", ""},
                                         {"a/..", ""},
                                         {"/", ""},
                                         {std::string("a\0b", 3), "a_b"},
                                         {han130, han120}}) {
    // The cut is made by characters, not bytes: 120 of these take 360 bytes in UTF-8.
    EXPECT_EQ(App::sanitizeFileName(c.in), c.out) << c.in;
  }
  EXPECT_EQ(fx.app().UploadAttachment(cust, "  ", kPng).message, "附件名称无效");
}

TEST_F(Attachments, HostileNamesStayInTheCustomerFolder) {
  SQLITE_STORE_ONLY();
  std::string han130;
  for (int i = 0; i < 130; ++i) han130 += "档";
  for (const std::string& name :
       std::vector<std::string>{"../../x", "a/../../b", "C:\\x", "..\\..\\y", "...", " . .", "/etc/passwd", han130}) {
    auto r = fx.app().UploadAttachment(cust, name, kPng);
    ASSERT_TRUE(r.ok) << name << ": " << r.message;
    fs::path file = fileOf(r.id);
    // `canonical` resolves links and ".." parts, so this compares where the file really lies and
    // not how its path is spelled.
    EXPECT_EQ(fs::canonical(file).parent_path(), fs::canonical(folder())) << name;
    EXPECT_EQ(readFile(file).size(), 70u) << name;
    // Two of the names, "../../x" and "C:\x", both clean to "x"; moving the clock gives each
    // upload a stamp of its own.
    fx.clock().advance(std::chrono::seconds(1));
  }
  for (const std::string name : {"..", " .. ", "a/..", "."}) {
    EXPECT_EQ(fx.app().UploadAttachment(cust, name, kPng).message, "附件名称无效") << name;
  }
  // Eight accepted names give eight files; the four refused ones add nothing.
  EXPECT_EQ(filesUnder(fx.dataDir() / "attachments").size(), 8u);
  for (const auto& f : filesUnder(fx.appData())) {
    bool stored = f.parent_path() == folder();
    // Matched by prefix, because SQLite may keep journal files beside the database under the same
    // name with a suffix.
    bool database = f.parent_path() == fx.dataDir() && f.filename().string().starts_with("kestrova.db");
    EXPECT_TRUE(stored || database) << f;
  }
  // The long name keeps 120 characters in the record even where the disk name must be shorter.
  auto names = fx.column("SELECT file_name FROM attachment ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(runeCount(names.at(0)), 120u);
}

TEST_F(Attachments, SameNameTwiceInOneInstantKeepsBothFiles) {
  auto a = fx.app().UploadAttachment(cust, "同名.txt", "YQ==");
  auto b = fx.app().UploadAttachment(cust, "同名.txt", "Yg==");  // the clock has not moved
  ASSERT_TRUE(a.ok && b.ok);
  // Two paths, so that a backup holds both files.
  auto paths = fx.column("SELECT rel_path FROM attachment ORDER BY id");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_EQ(bytesOf(a.id), "a");
  EXPECT_EQ(bytesOf(b.id), "b");
  EXPECT_EQ(fx.column("SELECT file_name FROM attachment ORDER BY id"),
            (std::vector<std::string>{"同名.txt", "同名.txt"}));
  // Deleting one of the twins must leave the bytes of the other alone, which would fail if both
  // rows shared a path.
  ASSERT_TRUE(fx.app().DeleteAttachment(a.id).ok);
  EXPECT_EQ(bytesOf(b.id), "b");
}

TEST_F(Attachments, FailedRecordRemovesTheWrittenFile) {
  // The trigger rejects the attachment row, so the upload fails at the point of recording and has
  // to take back what it stored: no file, no log entry and, on the server store, no row of bytes.
  fx.failWrites("block", "BEFORE INSERT ON attachment", "blocked");
  auto r = fx.app().UploadAttachment(cust, "a.png", kPng);
  EXPECT_EQ(r.message, "记录附件失败：blocked");
  EXPECT_EQ(r.id, 0);
  EXPECT_TRUE(filesUnder(fx.dataDir() / "attachments").empty());
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM op_log WHERE action='上传附件'"), 0);
  if (serverStore()) {
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM attachment_file"), 0);
  }
}

TEST_F(Attachments, OpenAndDelete) {
  SQLITE_STORE_ONLY();
  auto up = fx.app().UploadAttachment(cust, "合同.pdf", kPng);
  ASSERT_TRUE(up.ok);
  fs::path file = fileOf(up.id);

  auto opened = fx.app().OpenAttachment(up.id);
  EXPECT_EQ(opened.message, "已打开附件");
  EXPECT_EQ(fx.opened().file, file.string());
  fx.opened().fail = "no handler";
  EXPECT_EQ(fx.app().OpenAttachment(up.id).message, "无法打开附件：no handler");
  fx.opened().fail = "";
  EXPECT_EQ(fx.app().OpenAttachment(4242).message, "附件不存在");
  EXPECT_EQ(fx.app().DeleteAttachment(4242).message, "附件不存在");

  // With the file gone, opening fails but the row stays listed, and deletion still succeeds.
  // Otherwise such an entry could not be removed from the list.
  fs::remove(file);
  EXPECT_EQ(fx.app().OpenAttachment(up.id).message, "附件文件不存在，可能已被移动或删除");
  EXPECT_EQ(fx.store().ListAttachments(cust)->size(), 1u);  // still listed
  EXPECT_EQ(fx.app().DeleteAttachment(up.id).message, "附件已删除");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM attachment"), 0);

  auto second = fx.app().UploadAttachment(cust, "照片.jpg", kPng);
  ASSERT_TRUE(fx.app().DeleteAttachment(second.id).ok);
  EXPECT_TRUE(filesUnder(fx.dataDir() / "attachments").empty());
  EXPECT_EQ(fx.column("SELECT target FROM op_log WHERE action='删除附件' ORDER BY id"),
            (std::vector<std::string>{"合同.pdf", "照片.jpg"}));

  // A recorded path that points outside is never opened or removed.
  fs::path outside = fx.appData() / "outside.txt";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // row below refers to it. From the attachments folder, the two ".." steps lead to the parent of
  // the data folder.
  std::ofstream(outside) << "keep";
  fx.exec("INSERT INTO attachment(customer_id, file_name, rel_path, size, created_at) VALUES(" +
          std::to_string(cust) + ", 'x', '../../outside.txt', 4, 't')");
  int64_t bad = fx.count("SELECT MAX(id) FROM attachment");
  EXPECT_EQ(fx.app().OpenAttachment(bad).message, "附件文件不存在，可能已被移动或删除");
  // The row is deleted even though its path is refused; the file outside remains.
  EXPECT_TRUE(fx.app().DeleteAttachment(bad).ok);
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(Attachments, CustomerDeletionKeepsFilesOnThePc) {
  auto up = fx.app().UploadAttachment(cust, "留.txt", "YQ==");
  ASSERT_TRUE(up.ok);
  // Taken now because the row holding the path goes with the customer. On the server store there
  // is no file, and the empty path is not used.
  fs::path file = serverStore() ? fs::path() : fileOf(up.id);
  fx.signIn(admin);
  ASSERT_TRUE(fx.app().DeleteCustomer(cust).ok);
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM attachment"), 0);
  // A file on disk stays; the bytes of a row in the database go with it, no one can reach them.
  if (serverStore()) {
    EXPECT_EQ(fx.count("SELECT COUNT(*) FROM attachment_file"), 0);
  } else {
    EXPECT_TRUE(fs::exists(file));
  }
}

// --- attachments in the server database ---

class ServerAttachments : public Attachments {
 protected:
  void SetUp() override {
    // The skip macro returns from `SetUp`, and gtest then leaves out the test body, so nothing
    // below runs against the other store.
    if (!serverStore()) GTEST_SKIP() << "server store only";
    Attachments::SetUp();
  }
  fs::path openedRoot() const { return fx.dataDir() / ".opened"; }
};

TEST_F(ServerAttachments, OpenWritesAPrivateCopyNamedByTheId) {
  struct Case {
    std::string name, suffix;
  };
  // The copy takes its name from the id, and only a plain, short suffix after the last dot is
  // carried over: "a.tar.gz" gives ".gz". A suffix with other characters, one of 17 letters or an
  // empty one is dropped.
  for (const auto& c : std::vector<Case>{{"合同.pdf", ".pdf"},
                                         {"../../x.sh", ".sh"},
                                         {"a.tar.gz", ".gz"},
                                         {"无后缀", ""},
                                         {"报价.x;rm -rf", ""},
                                         {"长.abcdefghijklmnopq", ""},
                                         {"照片.", ""}}) {
    auto up = fx.app().UploadAttachment(cust, c.name, kPng);
    ASSERT_TRUE(up.ok) << c.name << ": " << up.message;
    auto opened = fx.app().OpenAttachment(up.id);
    ASSERT_EQ(opened.message, "已打开附件") << c.name;
    fs::path copy = fx.opened().file;
    EXPECT_EQ(copy.filename().string(), "attachment-" + std::to_string(up.id) + c.suffix) << c.name;
    // One folder lies between the root and the copy; copies opened in the same run share it.
    EXPECT_EQ(copy.parent_path().parent_path(), openedRoot()) << c.name;
    EXPECT_EQ(readFile(copy), bytesOf(up.id)) << c.name;
    EXPECT_EQ(mode(copy), 0600u) << c.name;
    EXPECT_EQ(mode(copy.parent_path()), 0700u);
    EXPECT_EQ(mode(openedRoot()), 0700u);
  }
  // Opened again: the same place, written anew whole.
  auto up = fx.app().UploadAttachment(cust, "再.txt", "YQ==");
  ASSERT_TRUE(fx.app().OpenAttachment(up.id).ok);
  fs::path first = fx.opened().file;
  std::ofstream(first) << "changed by a viewer";
  ASSERT_TRUE(fx.app().OpenAttachment(up.id).ok);
  EXPECT_EQ(fx.opened().file, first.string());
  EXPECT_EQ(readFile(first), "a");
  // Seven copies from the loop and this one; the second opening replaced its file and added none.
  EXPECT_EQ(filesUnder(first.parent_path()).size(), 8u);  // no half-written file beside them

  fx.opened().fail = "no handler";
  EXPECT_EQ(fx.app().OpenAttachment(up.id).message, "无法打开附件：no handler");
}

TEST_F(ServerAttachments, CopiesAreClearedAtExitAndAfterAProcessThatDied) {
  auto up = fx.app().UploadAttachment(cust, "a.txt", "YQ==");
  ASSERT_TRUE(fx.app().OpenAttachment(up.id).ok);
  fs::path mine = fs::path(fx.opened().file).parent_path();
  // The leading number stands for a process id, so this folder looks like one left behind by a
  // process that has ended. "stray" carries no number, and is cleared as well.
  fs::path dead = openedRoot() / "2147483646-abcdef";  // no such process
  fs::path stray = openedRoot() / "stray";
  fs::create_directories(dead);
  fs::create_directories(stray);
  std::ofstream(dead / "attachment-1.pdf") << "x";
  fx.restart();
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(stray));
  // A folder the copies would go to that is a link elsewhere is never written through.
  fs::remove_all(openedRoot());
  fs::create_directories(fx.appData() / "elsewhere");
  // The link takes the place of the root, which is why the real folder is removed first. Opening
  // must fail, and the link's target must stay empty.
  fs::create_directory_symlink(fx.appData() / "elsewhere", openedRoot());
  fx.signIn(s1);
  auto refused = fx.app().OpenAttachment(up.id);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(fs::is_empty(fx.appData() / "elsewhere"));
}

TEST_F(ServerAttachments, AnotherPcOpensAndDeletesWhatOneUploaded) {
  auto up = fx.app().UploadAttachment(cust, "合同.pdf", kPng);
  ASSERT_TRUE(up.ok);
  AppFixture pc2("2026-03-07 14:06:00", false);
  // Points the second fixture at the first one's database. It has to be set before `startup`, and
  // it makes the ids of `s1`, `cust` and the attachment valid on both.
  setenv("KESTROVA_DATABASE", serverFor(fx.appData()).c_str(), 1);
  pc2.app().startup();
  pc2.signIn(s1);
  auto list = pc2.store().ListAttachments(cust);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  ASSERT_EQ(pc2.app().OpenAttachment(up.id).message, "已打开附件");
  // The copy goes to the data folder of the PC that opens it, not of the one that uploaded.
  EXPECT_TRUE(fs::path(pc2.opened().file).string().starts_with(pc2.dataDir().string()));
  EXPECT_EQ(readFile(pc2.opened().file), bytesOf(up.id));

  ASSERT_EQ(pc2.app().DeleteAttachment(up.id).message, "附件已删除");
  EXPECT_EQ(fx.app().OpenAttachment(up.id).message, "附件不存在");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM attachment_file"), 0);
}

TEST_F(ServerAttachments, ARowWithoutItsBytesIsListedButNotOpened) {
  auto up = fx.app().UploadAttachment(cust, "a.txt", "YQ==");
  // Removes the bytes and leaves the attachment row, the server counterpart of a file missing from
  // disk.
  fx.exec("DELETE FROM attachment_file");
  EXPECT_EQ(fx.app().OpenAttachment(up.id).message, "附件文件不存在，可能已被移动或删除");
  EXPECT_EQ(fx.store().ListAttachments(cust)->size(), 1u);
  EXPECT_EQ(fx.app().DeleteAttachment(up.id).message, "附件已删除");
  EXPECT_EQ(fx.count("SELECT COUNT(*) FROM attachment"), 0);
}

// A backup of either store holds the bytes under the recorded paths, as files.
TEST_F(Attachments, ABackupHoldsTheFilesUnderTheirPaths) {
  auto a = fx.app().UploadAttachment(cust, "合同.pdf", kPng);
  // Decodes to the five bytes 0, 1, 0, 2, 0. Code that treated the content as a C string would
  // lose all of it at the first byte.
  auto b = fx.app().UploadAttachment(cust, "零.bin", "AAEAAgA=");  // NUL bytes among them
  ASSERT_TRUE(a.ok && b.ok);
  fx.signIn(admin);
  auto backup = fx.app().BackupNow();
  ASSERT_TRUE(backup.ok) << backup.message;
  TempDir out;
  auto un = backup::Unpack(backup.path, (out.path() / "u").string(), product::kCode);
  ASSERT_TRUE(un) << un.error().message;
  EXPECT_EQ(un->manifest.counts.attachments, 2);
  EXPECT_TRUE(un->manifest.missing.empty());
  for (int64_t id : {a.id, b.id}) {
    auto rel = fx.column("SELECT rel_path FROM attachment WHERE id=" + std::to_string(id)).at(0);
    // The unpacked folder uses the same relative paths as the rows, whichever store the bytes came
    // from.
    EXPECT_EQ(readFile(fs::path(un->attachmentsDir) / rel), bytesOf(id)) << rel;
  }
  // The length is given because the literal starts with NUL and would otherwise make an empty
  // string.
  EXPECT_EQ(bytesOf(b.id), std::string("\0\1\0\2\0", 5));
}

}  // namespace
}  // namespace kestrova::test
