// The backup archive on its own: plain files in, one zip out, and every way a file can fail to be one.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/backup.h"
#include "fixtures.h"

using namespace kestrova;
using namespace kestrova::test;
namespace fs = std::filesystem;

namespace {

// Creates the missing parent folders first, so callers can name nested paths. The stream is a
// temporary: it truncates an existing file and is closed at the end of the statement, so the bytes
// can be read back at once.
void writeFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A data folder with a "database" and three attachment files, one of them recorded but gone.
struct Source {
  // Must stay the first member: the initialisers of db and att call dir.path(), and members are
  // built in order of declaration.
  TempDir dir;
  fs::path db = dir.path() / "copy.db";
  fs::path att = dir.path() / "attachments";
  Source() {
    writeFile(db, std::string(300000, 'd') + "end");
    writeFile(att / "7" / "1700_报价单.pdf", "pdf bytes");
    // The length is given because the bytes hold a NUL. Built from the literal alone, the string
    // would end after the 4 bytes before it instead of holding 7.
    writeFile(att / "9" / "1800_photo.png", std::string("\x89PNG\0\1\2", 7));
  }
  backup::PackInput input(const fs::path& dest) const {
    backup::PackInput in;
    in.database = db.string();
    in.attachmentsDir = att.string();
    // Only the first two exist. The third was never written and the fourth steps out of the
    // folder, so Pack has to report both as missing instead of failing.
    in.attachments = {"7/1700_报价单.pdf", "9/1800_photo.png", "9/gone.txt", "../outside.txt"};
    in.dest = dest.string();
    in.product = "kestrova";
    in.version = "1.0.0";
    in.createdAt = "2026-03-07 14:05:09";
    in.schemaLevel = 2;
    in.counts = {12, 30, 4, 4};
    return in;
  }
};

// Rewrites one member of an archive (or adds it) as given.
void replaceMember(const fs::path& archive, const std::string& name, const std::string& bytes) {
  int err = 0;
  // Flag 0 opens an existing archive only, so the caller has to write it first.
  zip_t* za = zip_open(archive.c_str(), 0, &err);
  ASSERT_NE(za, nullptr);
  // The last 0 leaves the buffer with the caller. libzip reads it only in zip_close, so bytes has
  // to live until then.
  zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  ASSERT_GE(zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(za), 0);
}

}  // namespace

TEST(BackupArchive, PackThenUnpackGivesBackEveryFileAndTheManifest) {
  Source s;
  fs::path dest = s.dir.path() / "out" / "备份.zip";
  fs::create_directories(dest.parent_path());
  auto packed = backup::Pack(s.input(dest));
  ASSERT_TRUE(packed) << packed.error();
  EXPECT_TRUE(fs::exists(dest));
  // The archive is written under a ".part" name; after a success only the final name may be left.
  EXPECT_FALSE(fs::exists(fs::path(dest.string() + ".part")));
  EXPECT_EQ(packed->missing, (std::vector<std::string>{"9/gone.txt", "../outside.txt"}));
  // The database and the two files that exist. The database comes first and under a fixed member
  // name, although its source is called copy.db.
  ASSERT_EQ(packed->members.size(), 3u);
  EXPECT_EQ(packed->members[0].name, "kestrova.db");
  EXPECT_EQ(packed->members[0].sha256, *backup::sha256File(s.db.string()));

  fs::path work = s.dir.path() / "work";
  auto un = backup::Unpack(dest.string(), work.string(), "kestrova");
  ASSERT_TRUE(un) << un.error().message;
  EXPECT_EQ(un->manifest.schemaLevel, 2);
  EXPECT_EQ(un->manifest.counts.customers, 12);
  EXPECT_EQ(un->manifest.createdAt, "2026-03-07 14:05:09");
  EXPECT_EQ(readFile(un->database), readFile(s.db));
  EXPECT_EQ(readFile(fs::path(un->attachmentsDir) / "7" / "1700_报价单.pdf"), "pdf bytes");
  EXPECT_EQ(readFile(fs::path(un->attachmentsDir) / "9" / "1800_photo.png"), std::string("\x89PNG\0\1\2", 7));
  EXPECT_FALSE(fs::exists(s.dir.path() / "outside.txt"));

  // Checking alone writes the database but no attachment.
  fs::path check = s.dir.path() / "check";
  ASSERT_TRUE(backup::Unpack(dest.string(), check.string(), "kestrova", false));
  EXPECT_TRUE(fs::exists(check / "kestrova.db"));
  EXPECT_FALSE(fs::exists(check / "attachments" / "7"));
}

TEST(BackupArchive, EveryBrokenOrForeignFileIsRefusedWithItsReason) {
  Source s;
  fs::path good = s.dir.path() / "good.zip";
  ASSERT_TRUE(backup::Pack(s.input(good)));
  std::string bytes = readFile(good);

  // The good archive with one member replaced.
  auto withMember = [&](std::string name, std::string content) {
    // name and content are captured by value because they are parameters that end with this call,
    // while the closure runs later from the case table. bytes outlives the table, so a reference
    // is enough.
    return [&bytes, name, content](const fs::path& p) {
      writeFile(p, bytes);
      replaceMember(p, name, content);
    };
  };
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> make;
    backup::Problem problem;
    std::string text;
  };
  // NotBackup stands for files that are not this product's or are of a newer format, Damaged for
  // its own archives that fail a check. "pdf bytez" has the same 9 bytes of length as the
  // original, so only the checksum can tell them apart.
  std::vector<Case> cases = {
      {"a text file", [](const fs::path& p) { writeFile(p, "just some notes\n"); }, backup::Problem::NotBackup,
       "所选文件不是本软件的数据备份"},
      {"an empty file", [](const fs::path& p) { writeFile(p, ""); }, backup::Problem::NotBackup,
       "所选文件不是本软件的数据备份"},
      {"a zip of something else",
       [](const fs::path& p) {
         writeFile(p, "");
         fs::remove(p);
         int err = 0;
         zip_t* za = zip_open(p.c_str(), ZIP_CREATE, &err);
         // Has to outlive zip_close, which is when libzip reads the buffer.
         std::string hi = "hello";
         zip_file_add(za, "readme.txt", zip_source_buffer(za, hi.data(), hi.size(), 0), 0);
         zip_close(za);
       },
       backup::Problem::NotBackup, "所选文件不是本软件的数据备份"},
      {"another product's manifest",
       withMember("manifest.json", R"({"format":1,"product":"other","members":[]})"),
       backup::Problem::NotBackup, "所选文件不是本软件的数据备份"},
      {"a truncated archive", [&](const fs::path& p) { writeFile(p, bytes.substr(0, bytes.size() * 2 / 3)); },
       backup::Problem::Damaged, "备份文件已损坏或不完整："},
      {"a flipped byte inside the database member",
       [&](const fs::path& p) {
         // A copy is changed, because the other cases build on the same bytes. XOR with a value
         // other than zero is certain to alter the byte.
         std::string b = bytes;
         b[200] ^= 0x5A;  // well inside the first member's compressed data
         writeFile(p, b);
       },
       backup::Problem::Damaged, "备份文件已损坏或不完整："},
      {"a member swapped for other bytes",
       withMember("attachments/7/1700_报价单.pdf", "pdf bytez"),
       backup::Problem::Damaged, "备份文件已损坏或不完整：attachments/7/1700_报价单.pdf 校验不符"},
      {"a manifest naming a path outside",
       withMember("manifest.json",
                       R"({"format":1,"product":"kestrova","members":[{"name":"kestrova.db","size":1,"sha256":""},)"
                       R"({"name":"attachments/../../evil","size":1,"sha256":""}]})"),
       backup::Problem::Damaged, "备份文件已损坏或不完整：备份清单无效"},
      {"a newer archive format",
       withMember("manifest.json", R"({"format":9,"product":"kestrova","members":[]})"),
       backup::Problem::NotBackup, "该备份由更新版本的软件生成，请先升级软件再恢复"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The position in the vector, from the distance to its first element, gives each case a file
    // of its own.
    fs::path p = s.dir.path() / ("case-" + std::to_string(&c - cases.data()) + ".zip");
    c.make(p);
    auto un = backup::Unpack(p.string(), (s.dir.path() / "w").string(), "kestrova");
    ASSERT_FALSE(un);
    EXPECT_EQ(un.error().problem, c.problem);
    EXPECT_TRUE(un.error().message.starts_with(c.text)) << un.error().message;
    // The cases share the folder "w", so what one leaves there must not reach the next.
    fs::remove_all(s.dir.path() / "w");
  }
}

TEST(BackupArchive, AFailedOrCancelledPackLeavesNothingUnderTheFinalName) {
  Source s;
  // The parent folder does not exist and Pack does not create it, so the failure comes from
  // writing.
  auto in = s.input(s.dir.path() / "no-such-folder" / "b.zip");
  auto r = backup::Pack(in);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写入备份失败：")) << r.error();

  in.dest = (s.dir.path() / "c.zip").string();
  in.cancelled = [] { return true; };
  EXPECT_FALSE(backup::Pack(in));
  EXPECT_FALSE(fs::exists(in.dest));
  EXPECT_FALSE(fs::exists(in.dest + ".part"));

  in.database = (s.dir.path() / "missing.db").string();
  // Clears the cancel callback, so that this failure is due to the absent database alone.
  in.cancelled = nullptr;
  EXPECT_FALSE(backup::Pack(in));
  EXPECT_FALSE(fs::exists(in.dest));
}

TEST(BackupArchive, SafeRelativePaths) {
  // A backslash counts as a separator: "12\\1700_a.png" passes, while "\\x" is refused like an
  // absolute path. Empty, "." and ".." segments, a drive prefix and a trailing slash are refused
  // too.
  struct Case {
    std::string rel;
    bool safe;
  };
  for (const auto& c : std::vector<Case>{{"7/1700_a.png", true},
                                         {"12\\1700_a.png", true},
                                         {"", false},
                                         {"/etc/passwd", false},
                                         {"\\x", false},
                                         {"7/../../x", false},
                                         {"..", false},
                                         {"7//x", false},
                                         {"./x", false},
                                         {"C:/x", false},
                                         {"7/", false}}) {
    EXPECT_EQ(backup::safeRelativePath(c.rel), c.safe) << c.rel;
  }
}
