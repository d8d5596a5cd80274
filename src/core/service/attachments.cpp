#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "service/bindings.h"
#include "service/shared.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// Most file systems here allow 255 bytes per name element.
constexpr size_t kMaxStoredNameBytes = 255;

// Answers 0 to 63, or -1 for anything else. '=' also gives -1, so padding in a wrong place is
// refused by the caller.
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet with padding; blanks, line breaks and any other character are refused.
std::optional<std::string> decodeBase64(std::string_view text) {
  // Empty text passes this test and decodes to an empty string, not to a failure.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = text[i + k];
      // Padding counts only as the third or fourth character of the last group. It adds zero bits,
      // and pad later tells how many bytes to leave out.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = base64Value(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4 and 0, so n is 0x4D6100; with one pad
    // the bytes 0x4D and 0x61 come out, which is "Ma".
    uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out.push_back(char(n >> 16));
    if (pad < 2) out.push_back(char((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(char(n & 0xFF));
  }
  return out;
}

// Cuts at a code-point boundary so that the cut never splits a character.
std::string cutBytes(const std::string& s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  // s is longer than maxBytes here, so s[end] exists. For "a" plus a three-byte character and a
  // limit of 2, end moves from 2 back to 1 and "a" remains.
  size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string cutRunes(const std::string& s, size_t maxRunes) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only bytes that start a character raise n. With a limit of 2, "abc" reaches n == 2 at 'c'
    // and is cut before it, giving "ab".
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && n++ == maxRunes) return s.substr(0, i);
  }
  return s;
}

// The file is written under a temporary name of its own (which start-up clears after a kill) and
// linked to its final name only when whole; the link takes only a free name, so two uploads in
// the same instant never share a file.
std::expected<fs::path, std::string> writeNew(const fs::path& folder, int64_t stamp, const std::string& name,
                                              const std::string& bytes) {
  // The leading dot and the suffix are what clearUploadLeftovers looks for, so change the pattern
  // in both places.
  fs::path temp = folder / fmt::format(".{}_{}{}", stamp, name, kUploadPartSuffix);
  // O_EXCL refuses an existing temporary file instead of writing into another upload's data.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // The error number is passed in by value because close and unlink may overwrite errno before the
  // text is made.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  };
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // write may take only part of the data, hence the loop. A result of 0 sets no errno, so EIO
    // stands in to avoid looping forever.
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += size_t(n);
  }
  // Some file systems report a failed write only at close. The descriptor must not be closed again
  // after that, so this branch does not use fail.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(std::string(std::strerror(err)));
  }
  // A taken name moves the stamp on by one: if 100_a.pdf exists, 101_a.pdf is tried, up to 1000
  // names.
  for (int attempt = 0; attempt < 1000; ++attempt, ++stamp) {
    fs::path target = folder / fmt::format("{}_{}", stamp, name);
    if (::link(temp.c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) continue;
      if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
        // A file system without links: the name is taken first, then the whole file moved onto it.
        int placeholder = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (placeholder < 0 && errno == EEXIST) continue;
        if (placeholder >= 0) {
          ::close(placeholder);
          // rename replaces its target, so it is used only over the empty placeholder this call
          // has just created. It also removes the temporary name, so nothing is left to unlink.
          if (::rename(temp.c_str(), target.c_str()) == 0) return target;
          ::unlink(target.c_str());
        }
      }
      int err = errno;
      ::unlink(temp.c_str());
      return std::unexpected(std::string(std::strerror(err)));
    }
    ::unlink(temp.c_str());
    return target;
  }
  ::unlink(temp.c_str());
  return std::unexpected(std::string("文件名已被占用"));
}

// A recorded path is trusted only when it stays below the attachments folder, links resolved: a
// folder link inside it must not lead anywhere else.
std::optional<fs::path> insideAttachments(const fs::path& root, const std::string& relPath) {
  // Normalizing first folds inner steps: "5/../7/a" becomes "7/a", while "5/../../a" becomes
  // "../a" and is refused below.
  fs::path rel = fs::path(relPath).lexically_normal();
  if (rel.empty() || rel.is_absolute() || rel.has_root_name()) return std::nullopt;
  for (const auto& part : rel) {
    if (part == "..") return std::nullopt;
  }
  // The tests above look only at the text of the path; links show up only when it is resolved on
  // disk.
  if (!resolvesInside(root, root / rel)) return std::nullopt;
  return root / rel;
}

// The private copies of opened attachments, one folder per running process: "<pid>-XXXXXX".
constexpr const char* kOpenedFolder = ".opened";

// The extension the desktop's opener chooses a program by: letters and digits only, so that the
// stored name can never steer where the copy goes or what its name means.
std::string safeExtension(const std::string& name) {
  auto dot = name.find_last_of('.');
  if (dot == std::string::npos || dot + 1 >= name.size() || name.size() - dot - 1 > 16) return {};
  std::string ext = name.substr(dot + 1);
  for (char c : ext)
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  return "." + ext;
}

// A folder of ours only: made 0700 when missing; one that exists must be a real folder of this
// user (never a link), and is narrowed to 0700.
std::expected<void, std::string> privateFolder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
  struct stat s{};
  if (::lstat(dir.c_str(), &s) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISDIR(s.st_mode) || s.st_uid != ::geteuid()) return std::unexpected(std::string("临时目录不安全"));
  if ((s.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

std::expected<void, std::string> writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string(std::strerror(n < 0 ? errno : EIO)));
    done += size_t(n);
  }
  return {};
}

}  // namespace

Expected<std::string> App::privateCopy(int64_t id, const std::string& fileName, const std::string& bytes) {
  std::lock_guard lk(openedMu);
  if (openedDir.empty()) {
    fs::path base = fs::path(dataDir) / kOpenedFolder;
    if (auto made = privateFolder(base); !made) return std::unexpected(Error(made.error(), ErrorKind::Io));
    std::string pattern = (base / fmt::format("{}-XXXXXX", ::getpid())).string();
    if (!::mkdtemp(pattern.data())) return std::unexpected(Error(std::strerror(errno), ErrorKind::Io));
    openedDir = pattern;
  }
  fs::path dir(openedDir);
  fs::path target = dir / fmt::format("attachment-{}{}", id, safeExtension(fileName));
  // Written whole under a name of its own and renamed onto the copy: a program still showing an
  // earlier copy keeps reading that one.
  std::string part = (dir / ".part-XXXXXX").string();
  int fd = ::mkstemp(part.data());
  if (fd < 0) return std::unexpected(Error(std::strerror(errno), ErrorKind::Io));
  auto fail = [&](const std::string& why) {
    ::close(fd);
    ::unlink(part.c_str());
    return std::unexpected(Error(why, ErrorKind::Io));
  };
  if (::fchmod(fd, 0600) != 0) return fail(std::strerror(errno));
  if (auto w = writeAll(fd, bytes); !w) return fail(w.error());
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(part.c_str());
    return std::unexpected(Error(std::strerror(err), ErrorKind::Io));
  }
  if (::rename(part.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(part.c_str());
    return std::unexpected(Error(std::strerror(err), ErrorKind::Io));
  }
  return target.string();
}

void App::clearOpenedCopies(bool own) {
  std::lock_guard lk(openedMu);
  fs::path base = fs::path(dataDir) / kOpenedFolder;
  std::error_code ec;
  if (own && !openedDir.empty()) {
    fs::remove_all(openedDir, ec);
    openedDir.clear();
  }
  if (own) return;
  struct stat s{};
  if (::lstat(base.c_str(), &s) != 0 || !S_ISDIR(s.st_mode)) return;
  for (auto it = fs::directory_iterator(base, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    int pid = 0;
    auto [end, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // A folder whose process still runs is in use (another program on this data folder).
    bool running = err == std::errc() && end != name.data() + name.size() && *end == '-' && pid > 0 &&
                   (::kill(pid, 0) == 0 || errno == EPERM);
    if (running || it->path() == fs::path(openedDir)) continue;
    std::error_code rec;
    fs::remove_all(it->path(), rec);
  }
}

// Both kinds of slash end a folder part, so "C:\docs\a?.pdf" becomes "a_.pdf". Replacing single
// bytes cannot damage UTF-8, because bytes of multi-byte characters are never ASCII.
std::string App::sanitizeFileName(const std::string& raw) {
  std::string name = trim(raw);
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  if (auto pos = name.find_last_of("/\\"); pos != std::string::npos) name = name.substr(pos + 1);
  // A name made only of slashes is empty by now. Turning it into "." lets the later test refuse it
  // together with "." and "..".
  if (name.empty()) name = ".";
  for (char& ch : name) {
    switch (ch) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      case '\r': case '\n': case '\0':
        ch = '_';
        break;
      default:
        break;
    }
  }
  if (name == "." || name == "..") return {};
  return cutRunes(name, 120);
}

Result App::UploadAttachment(int64_t customerId, const std::string& name, const std::string& data) {
  auto user = current();
  if (!user) return Result::fail(user.error());
  auto c = canAccessCustomer(*user, customerId);
  if (!c) return Result::fail(c.error());

  std::string_view payload = data;
  if (auto pos = payload.find("base64,"); pos != std::string_view::npos) payload.remove_prefix(pos + 7);
  auto bytes = decodeBase64(payload);
  if (!bytes) return Result::fail("附件数据解析失败，请重新选择文件");
  if (bytes->size() > kMaxAttachmentBytes) return Result::fail("单个附件不能超过 10MB");
  std::string clean = sanitizeFileName(name);
  if (clean.empty()) return Result::fail("附件名称无效");

  if (st->attachmentsInDatabase()) {
    // The same relative path as on a PC, so that a backup's members are named alike.
    // A path taken in the same instant moves on to the next stamp, as a file name on disk does.
    int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(st->clockNow().time_since_epoch()).count();
    Expected<int64_t> id = std::unexpected(Error(kAttachmentPathTaken, ErrorKind::Unique));
    for (int attempt = 0; attempt < 1000 && !id && id.error().is(ErrorKind::Unique); ++attempt, ++stamp) {
      id = st->AddAttachment(c->id, clean, fmt::format("{}/{}_{}", c->id, stamp, clean), int64_t(bytes->size()), &*bytes);
    }
    if (!id) return Result::fail("记录附件失败：" + id.error());
    log(*user, "上传附件", clean);
    return Result::success("附件上传成功", *id);
  }

  fs::path root = fs::path(dataDir) / "attachments";
  fs::path folder = root / std::to_string(c->id);
  if (auto made = makeFolders(folder); !made) return Result::fail("创建附件目录失败：" + made.error());
  if (!resolvesInside(root, folder)) return Result::fail("保存附件失败：附件目录指向数据目录之外");

  int64_t stamp = std::chrono::duration_cast<std::chrono::nanoseconds>(st->clockNow().time_since_epoch()).count();
  // The stamp, "_" and the longest decimal stamp must fit beside the name on disk.
  std::string diskName = cutBytes(clean, kMaxStoredNameBytes - 21 - 1 - std::strlen(kUploadPartSuffix));
  auto written = writeNew(folder, stamp, diskName, *bytes);
  if (!written) return Result::fail("保存附件失败：" + written.error());

  std::string relPath = (fs::path(std::to_string(c->id)) / written->filename()).string();
  auto id = st->AddAttachment(c->id, clean, relPath, int64_t(bytes->size()));
  if (!id) {
    std::error_code ec;
    fs::remove(*written, ec);  // no row points at it
    return Result::fail("记录附件失败：" + id.error());
  }
  log(*user, "上传附件", clean);
  return Result::success("附件上传成功", *id);
}

Result App::OpenAttachment(int64_t id) {
  auto user = current();
  if (!user) return Result::fail(user.error());
  auto ref = st->AttachmentPath(id);
  if (!ref) return Result::fail(ref.error());
  if (auto c = canAccessCustomer(*user, ref->customerId); !c) return Result::fail(c.error());

  std::string path;
  if (st->attachmentsInDatabase()) {
    auto bytes = st->AttachmentBytes(id);
    if (!bytes && bytes.error().is(ErrorKind::NoRow)) return Result::fail("附件文件不存在，可能已被移动或删除");
    if (!bytes) return Result::fail("读取附件失败：" + bytes.error());
    auto copy = privateCopy(id, ref->fileName, *bytes);
    if (!copy) return Result::fail("无法打开附件：" + copy.error(), ResultKind::Failed);
    path = *copy;
  } else {
    auto full = insideAttachments(fs::path(dataDir) / "attachments", ref->relPath);
    std::error_code ec;
    if (!full || !fs::is_regular_file(*full, ec)) return Result::fail("附件文件不存在，可能已被移动或删除");
    path = full->string();
  }
  std::string err = platform().openFile ? platform().openFile(path) : openWithDesktop(path);
  if (!err.empty()) return Result::fail("无法打开附件：" + err, ResultKind::Failed);
  return Result::success("已打开附件");
}

Result App::DeleteAttachment(int64_t id) {
  auto user = current();
  if (!user) return Result::fail(user.error());
  auto ref = st->AttachmentPath(id);
  if (!ref) return Result::fail(ref.error());
  if (auto c = canAccessCustomer(*user, ref->customerId); !c) return Result::fail(c.error());

  auto removed = st->DeleteAttachment(id);
  if (!removed) return Result::fail(removed.error());
  // On the server the bytes went with the row.
  if (!st->attachmentsInDatabase()) {
    if (auto full = insideAttachments(fs::path(dataDir) / "attachments", removed->relPath)) {
      std::error_code ec;
      fs::remove(*full, ec);  // a file already gone is no failure
    }
  }
  log(*user, "删除附件", removed->fileName);
  return Result::success("附件已删除");
}

// Must run before uploads are accepted, since the temporary file of a running upload matches too.
void App::clearUploadLeftovers() {
  fs::path root = fs::path(dataDir) / "attachments";
  std::error_code ec;
  // If the attachments folder cannot be read, for instance because it does not exist yet, ec is
  // set and the loop never starts.
  for (auto dir = fs::directory_iterator(root, ec); !ec && dir != fs::directory_iterator(); dir.increment(ec)) {
    std::error_code dec;
    // Linked folders are skipped, so nothing outside the attachments folder is deleted.
    if (!dir->is_directory(dec) || dir->is_symlink(dec)) continue;
    for (auto f = fs::directory_iterator(dir->path(), dec); !dec && f != fs::directory_iterator(); f.increment(dec)) {
      std::string name = f->path().filename().string();
      std::error_code fec;
      // Finished files begin with their stamp, not a dot, so they cannot match.
      if (name.starts_with(".") && name.ends_with(kUploadPartSuffix) && f->is_regular_file(fec) && !f->is_symlink(fec)) {
        fs::remove(f->path(), fec);
      }
    }
  }
}

// Only these three are callable by name; the name cleaning and the cleanup pass stay internal to
// the service.
void addAttachmentBindings(BindingTable& t) {
  t["UploadAttachment"] = bindMethod(&App::UploadAttachment);
  t["OpenAttachment"] = bindMethod(&App::OpenAttachment);
  t["DeleteAttachment"] = bindMethod(&App::DeleteAttachment);
}

}  // namespace kestrova
