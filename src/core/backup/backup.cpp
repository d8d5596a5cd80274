/*
 * Packs a database and its attachments into one zip with a JSON manifest of sizes and SHA-256
 * digests, and unpacks such an archive while checking it against that manifest. Pack hashes the
 * sources first, builds the zip under a temporary name, syncs it and renames it onto the
 * destination. Unpack identifies the archive, validates the manifest's names and sizes, compares
 * the total with the free disk space, and only then writes and hashes the members. Failures come
 * back as values, and those of Unpack also say whether the file is no backup, is damaged or met an
 * I/O error.
 */
#include "backup/backup.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrova::backup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kNotBackup = "所选文件不是本软件的数据备份";
constexpr const char* kDamaged = "备份文件已损坏或不完整";
constexpr size_t kChunk = 1 << 20;
// Bounds the memory Unpack allocates for the manifest text: 64 MiB.
constexpr zip_uint64_t kMaxManifestBytes = 64u << 20;

struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Good for one digest: hex() finalises the context, so no update may follow it and it is called
// once.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const void* data, size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
  std::string hex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), md, &len);
    std::string out;
    for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx_;
};

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Turns backslashes into forward slashes, so a\b.jpg is stored as a/b.jpg below the attachments
// folder. Unpack refuses attachment names that still hold a backslash.
std::string archiveName(const std::string& rel) {
  std::string name = std::string(kAttachmentsFolder) + "/";
  for (char c : rel) name += c == '\\' ? '/' : c;
  return name;
}

// Durability before the rename: a crash right after it must not leave a name over lost data.
std::expected<void, std::string> syncPath(const fs::path& p, bool directory) {
  int fd = ::open(p.c_str(), directory ? O_RDONLY | O_DIRECTORY : O_RDONLY);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  int rc = ::fsync(fd);
  // Saved at once because close may overwrite errno.
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(std::string(std::strerror(err)));
  return {};
}

// Whether path, every link on the way resolved, stays below root: a folder link inside the
// attachments must not bring a file from elsewhere into the archive.
bool staysInside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  auto base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  auto full = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // For a root /d/files, a path that resolves to /d/x.jpg gives ../x.jpg and is refused by its
  // first part; the root itself gives a single dot and is refused too.
  auto rel = full.lexically_relative(base);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// The keys must stay in step with those parseManifest reads.
json manifestJson(const Manifest& m) {
  json members = json::array();
  for (const auto& mem : m.members) members.push_back({{"name", mem.name}, {"size", mem.size}, {"sha256", mem.sha256}});
  return {{"format", m.format},
          {"product", m.product},
          {"version", m.version},
          {"schemaLevel", m.schemaLevel},
          {"createdAt", m.createdAt},
          {"counts",
           {{"customers", m.counts.customers},
            {"follows", m.counts.follows},
            {"orders", m.counts.orders},
            {"attachments", m.counts.attachments}}},
          {"members", members},
          {"missing", m.missing}};
}

// Only format, product and members, with each member's three fields, are required. A missing one
// throws inside and ends as nullopt, as does a value of the wrong type; the other keys fall back
// to empty or zero when absent.
std::optional<Manifest> parseManifest(const std::string& text) {
  try {
    json j = json::parse(text);
    Manifest m;
    m.format = j.at("format").get<int>();
    m.product = j.at("product").get<std::string>();
    m.version = j.value("version", "");
    m.schemaLevel = j.value("schemaLevel", 0);
    m.createdAt = j.value("createdAt", "");
    if (auto c = j.find("counts"); c != j.end()) {
      m.counts.customers = c->value("customers", int64_t{0});
      m.counts.follows = c->value("follows", int64_t{0});
      m.counts.orders = c->value("orders", int64_t{0});
      m.counts.attachments = c->value("attachments", int64_t{0});
    }
    for (const auto& mem : j.at("members")) {
      m.members.push_back({mem.at("name").get<std::string>(), mem.at("size").get<int64_t>(),
                           mem.at("sha256").get<std::string>()});
    }
    if (auto miss = j.find("missing"); miss != j.end()) m.missing = miss->get<std::vector<std::string>>();
    return m;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

Failure damaged(const std::string& detail) { return {Problem::Damaged, fmt::format("{}：{}", kDamaged, detail)}; }

// zip_discard drops an archive without writing its pending changes, so an early return in Pack
// produces no zip. After a successful zip_close the handle must be released, or it would be freed
// twice.
struct ZipCloser {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

struct ZipFileCloser {
  void operator()(zip_file_t* f) const {
    if (f) zip_fclose(f);
  }
};

// Tells a broken zip from another kind of file once libzip has refused it. PK 3 4 starts a local
// file header; PK 5 6 starts the end record, which comes first in an empty archive.
bool looksLikeZip(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  unsigned char magic[4] = {};
  if (std::fread(magic, 1, 4, f.get()) != 4) return false;
  return magic[0] == 'P' && magic[1] == 'K' && (magic[2] == 3 || magic[2] == 5) && (magic[3] == 4 || magic[3] == 6);
}

// Reads one member through, hashing it and writing it to out when given.
std::expected<std::string, Failure> readMember(zip_t* za, zip_int64_t idx, const Member& m, std::FILE* out) {
  std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za, zip_uint64_t(idx), 0));
  if (!zf) return std::unexpected(damaged(fmt::format("{} 无法读取（{}）", m.name, zip_strerror(za))));
  Sha256 sha;
  std::vector<char> buf(kChunk);
  int64_t total = 0;
  // One byte past the declared size is enough to know it lies: a member that inflates beyond it
  // is never written out.
  for (;;) {
    // With a declared size of 10, the first request is for 11 bytes; an honest member returns 10,
    // and the next request, for 1 byte, returns 0 and ends the loop.
    int64_t want = std::min<int64_t>(int64_t(buf.size()), m.size + 1 - total);
    zip_int64_t n = zip_fread(zf.get(), buf.data(), zip_uint64_t(want));
    if (n < 0) return std::unexpected(damaged(fmt::format("{} 读取出错（{}）", m.name, zip_file_strerror(zf.get()))));
    if (n == 0) break;
    total += n;
    if (total > m.size) return std::unexpected(damaged(fmt::format("{} 大小不符", m.name)));
    sha.update(buf.data(), size_t(n));
    if (out && std::fwrite(buf.data(), 1, size_t(n), out) != size_t(n)) {
      return std::unexpected(Failure{Problem::Io, "解开备份失败：" + std::string(std::strerror(errno))});
    }
  }
  // A member that ends early leaves the loop without an error, so the total has to be compared
  // here as well.
  if (total != m.size) return std::unexpected(damaged(fmt::format("{} 大小不符", m.name)));
  return sha.hex();
}

}  // namespace

// Each part between separators of either kind must be a real name: a/b.jpg passes, while a//b,
// ../b and C:\x fail, the last for its colon.
bool safeRelativePath(const std::string& rel) {
  if (rel.empty() || rel.front() == '/' || rel.front() == '\\' || rel.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // The <= gives a trailing separator one more round: for a/ start becomes 2, equal to the size,
  // and the empty last part is refused.
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) return false;
    start = end + 1;
  }
  return true;
}

std::expected<std::string, std::string> sha256File(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::unexpected(std::string(std::strerror(errno)));
  Sha256 sha;
  std::vector<char> buf(kChunk);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0) sha.update(buf.data(), n);
  // fread returns 0 at the end of the file and on an error alike; without this check a partial
  // read would give a plausible digest.
  if (std::ferror(f.get())) return std::unexpected(std::string(std::strerror(errno)));
  return sha.hex();
}

std::expected<Manifest, std::string> Pack(const PackInput& in) {
  auto fail = [](const std::string& why) { return std::unexpected("写入备份失败：" + why); };
  auto isCancelled = [&] { return in.cancelled && in.cancelled(); };
  Manifest m;
  m.product = in.product;
  m.version = in.version;
  m.schemaLevel = in.schemaLevel;
  m.createdAt = in.createdAt;
  m.counts = in.counts;

  struct Source {
    std::string file;
    std::string name;
  };
  std::vector<Source> sources;
  auto addMember = [&](const std::string& file, const std::string& name) -> std::expected<void, std::string> {
    std::error_code ec;
    auto size = fs::file_size(file, ec);
    if (ec) return std::unexpected(ec.message());
    auto sha = sha256File(file);
    if (!sha) return std::unexpected(sha.error());
    m.members.push_back({name, int64_t(size), *sha});
    sources.push_back({file, name});
    return {};
  };
  if (auto r = addMember(in.database, kDatabaseName); !r) return fail(r.error());
  std::set<std::string> seen;
  for (const auto& rel : in.attachments) {
    if (isCancelled()) return fail("已中止");
    std::error_code ec;
    fs::path file = fs::path(in.attachmentsDir) / rel;
    // symlink_status doesn't follow a final link, so an attachment that is itself a link counts as
    // missing; staysInside deals with links among the folders above it. The name check comes
    // first, so a bad path is never looked up on disk.
    if (!safeRelativePath(rel) || !fs::is_regular_file(fs::symlink_status(file, ec)) ||
        !staysInside(in.attachmentsDir, file)) {
      m.missing.push_back(rel);
      continue;
    }
    std::string name = archiveName(rel);
    // An attachment listed twice becomes one member, because Unpack refuses a manifest that
    // repeats a name.
    if (!seen.insert(name).second) continue;
    if (auto r = addMember(file.string(), name); !r) return fail(rel + "：" + r.error());
  }

  fs::path dest(in.dest);
  fs::path part = dest;
  // Appended to the whole file name, so x.zip becomes x.zip.part in the same folder and the later
  // rename stays within one file system.
  part += ".part";
  std::error_code ec;
  fs::remove(part, ec);
  int zerr = 0;
  Zip za(zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr));
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string why = zip_error_strerror(&e);
    zip_error_fini(&e);
    return fail(why);
  }
  for (const auto& s : sources) {
    // Start 0 and length -1 take the whole file. Its data is read when zip_close runs, so the
    // sources must still be in place then.
    zip_source_t* src = zip_source_file_create(s.file.c_str(), 0, -1, nullptr);
    if (!src) return fail(s.name + "：" + zip_strerror(za.get()));
    zip_int64_t idx = zip_file_add(za.get(), s.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // A successful add passes the source to the archive; after a failed one it still has to be
    // freed here.
    if (idx < 0) {
      zip_source_free(src);
      return fail(s.name + "：" + zip_strerror(za.get()));
    }
    // The fastest level: the database shrinks to about a third, and photos hardly at all.
    zip_set_file_compression(za.get(), zip_uint64_t(idx), ZIP_CM_DEFLATE, 1);
  }
  std::string manifest = manifestJson(m).dump(2);
  // The final 0 leaves the buffer in our hands, so the manifest string must live until zip_close
  // has read it.
  zip_source_t* msrc = zip_source_buffer(za.get(), manifest.data(), manifest.size(), 0);
  if (!msrc || zip_file_add(za.get(), kManifestName, msrc, ZIP_FL_ENC_UTF_8) < 0) {
    if (msrc) zip_source_free(msrc);
    return fail(zip_strerror(za.get()));
  }
  if (in.cancelled) {
    // libzip polls this during zip_close, and a non-zero result makes the close fail. The state
    // pointer refers to the caller's function, which outlives the archive; the cast only fits it
    // to void*, and the lambda restores the const.
    zip_register_cancel_callback_with_state(
        za.get(), [](zip_t*, void* ud) { return (*static_cast<const std::function<bool()>*>(ud))() ? 1 : 0; },
        nullptr, const_cast<std::function<bool()>*>(&in.cancelled));
  }
  // The compressing and writing happen here. A failed close leaves the handle open, so its message
  // is copied before reset discards the archive, and the partial file goes last.
  if (zip_close(za.get()) != 0) {
    std::string why = zip_strerror(za.get());
    za.reset();
    fs::remove(part, ec);
    return fail(why);
  }
  (void)za.release();  // zip_close freed it
  if (auto s = syncPath(part, false); !s) {
    fs::remove(part, ec);
    return fail(s.error());
  }
  // The rename replaces an earlier backup in one step, so the destination never holds a
  // half-written archive.
  fs::rename(part, dest, ec);
  if (ec) {
    // Copied first because the remove below reuses ec.
    std::string why = ec.message();
    fs::remove(part, ec);
    return fail(why);
  }
  (void)syncPath(dest.parent_path().empty() ? fs::path(".") : dest.parent_path(), true);
  // A failed folder sync doesn't fail the backup, which is already complete under its final name.
  return m;
}

// Without withAttachments the attachments are still read and checked against their digests, but
// only the database is written. On failure, files already written stay in workDir.
std::expected<Unpacked, Failure> Unpack(const std::string& archive, const std::string& workDir,
                                        const std::string& product, bool withAttachments,
                                        int64_t maxAttachmentBytes) {
  std::error_code ec;
  if (!fs::is_regular_file(archive, ec)) {
    return std::unexpected(Failure{Problem::Io, "读取备份失败：" + std::string(std::strerror(ENOENT))});
  }
  int zerr = 0;
  // ZIP_CHECKCONS adds libzip's consistency checks on the archive's headers, so a mangled archive
  // can fail here before any member is read.
  Zip za(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &zerr));
  if (!za) {
    if (!looksLikeZip(archive)) return std::unexpected(Failure{Problem::NotBackup, kNotBackup});
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    Failure f = damaged(zip_error_strerror(&e));
    zip_error_fini(&e);
    return std::unexpected(f);
  }
  zip_int64_t midx = zip_name_locate(za.get(), kManifestName, 0);
  zip_stat_t st;
  zip_stat_init(&st);
  if (midx < 0 || zip_stat_index(za.get(), zip_uint64_t(midx), 0, &st) != 0 || st.size > kMaxManifestBytes) {
    return std::unexpected(Failure{Problem::NotBackup, kNotBackup});
  }
  std::string text(st.size, '\0');
  {
    std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za.get(), zip_uint64_t(midx), 0));
    if (!zf || zip_fread(zf.get(), text.data(), text.size()) != zip_int64_t(text.size())) {
      return std::unexpected(damaged(kManifestName));
    }
  }
  auto manifest = parseManifest(text);
  if (!manifest || manifest->product != product) return std::unexpected(Failure{Problem::NotBackup, kNotBackup});
  // Tested after the product, so another program's manifest doesn't lead to advice to upgrade.
  // Equal and lower formats are accepted.
  if (manifest->format > kFormat) {
    return std::unexpected(Failure{Problem::NotBackup, "该备份由更新版本的软件生成，请先升级软件再恢复"});
  }

  const std::string prefix = std::string(kAttachmentsFolder) + "/";
  std::set<std::string> names;
  bool hasDatabase = false;
  for (const auto& mem : manifest->members) {
    // These names become paths on disk, so only the database name or a plain relative path below
    // the attachments folder may pass.
    bool ok = mem.name == kDatabaseName ||
              (mem.name.starts_with(prefix) && safeRelativePath(mem.name.substr(prefix.size())) &&
               mem.name.find('\\') == std::string::npos);
    if (!ok || mem.size < 0 || !names.insert(mem.name).second) return std::unexpected(damaged("备份清单无效"));
    hasDatabase |= mem.name == kDatabaseName;
  }
  if (!hasDatabase) return std::unexpected(damaged(fmt::format("缺少 {}", kDatabaseName)));

  // Every size is known before the first byte is written: too large a file, or more than the
  // disk holds, is refused with nothing written.
  int64_t needed = 0;
  for (const auto& mem : manifest->members) {
    bool isDb = mem.name == kDatabaseName;
    // A limit of zero or less turns this check off. It applies even when the attachments won't be
    // written.
    if (!isDb && maxAttachmentBytes > 0 && mem.size > maxAttachmentBytes) {
      return std::unexpected(Failure{
          Problem::Damaged, fmt::format("备份中的附件 {} 超过单个附件 {}MB 的上限，不能恢复",
                                        mem.name.substr(prefix.size()), maxAttachmentBytes / (1024 * 1024))});
    }
    if (isDb || withAttachments) needed += mem.size;
  }
  fs::path work(workDir);
  // Free space can only be asked of a path that exists: if /data/new/work is not there yet, the
  // walk goes up to /data. A relative path may run out of parents, and then the current folder is
  // used.
  fs::path existing = work;
  while (!existing.empty() && !fs::exists(existing, ec)) existing = existing.parent_path();
  // If the free space can't be read, the check is skipped and a full disk shows up later as a
  // write error.
  if (auto space = fs::space(existing.empty() ? fs::path(".") : existing, ec); !ec) {
    // A margin for the file system's own blocks and the database's side files.
    int64_t margin = 16 << 20;
    // For 100 MiB of members, 116 MiB must be available.
    if (uintmax_t(needed + margin) > space.available) {
      return std::unexpected(Failure{Problem::Io, fmt::format("磁盘空间不足：解开备份需要约 {} MB，可用 {} MB",
                                                              (needed + margin) >> 20, space.available >> 20)});
    }
  }

  fs::path attachments = work / kAttachmentsFolder;
  // Creates workDir along the way. The folder is made even when no attachments are wanted, since
  // the result names it.
  fs::create_directories(attachments, ec);
  if (ec) return std::unexpected(Failure{Problem::Io, "解开备份失败：" + ec.message()});

  for (const auto& mem : manifest->members) {
    zip_int64_t idx = zip_name_locate(za.get(), mem.name.c_str(), 0);
    if (idx < 0) return std::unexpected(damaged(fmt::format("缺少 {}", mem.name)));
    bool isDb = mem.name == kDatabaseName;
    // Stays null for a skipped attachment, which makes readMember hash without writing.
    File out;
    fs::path target = isDb ? work / kDatabaseName : attachments / fs::path(mem.name.substr(prefix.size()));
    if (isDb || withAttachments) {
      fs::create_directories(target.parent_path(), ec);
      out.reset(std::fopen(target.c_str(), "wb"));
      if (!out) return std::unexpected(Failure{Problem::Io, "解开备份失败：" + std::string(std::strerror(errno))});
    }
    auto sha = readMember(za.get(), idx, mem, out.get());
    if (!sha) return std::unexpected(sha.error());
    if (*sha != mem.sha256) return std::unexpected(damaged(fmt::format("{} 校验不符", mem.name)));
    // release keeps the deleter from closing the file a second time. The result matters because
    // fclose flushes the last buffered bytes, and a full disk may only show then.
    if (out && std::fclose(out.release()) != 0) {
      return std::unexpected(Failure{Problem::Io, "解开备份失败：" + std::string(std::strerror(errno))});
    }
  }
  return Unpacked{*manifest, (work / kDatabaseName).string(), attachments.string()};
}

}  // namespace kestrova::backup
