#pragma once
// The backup archive: one zip holding a database copy, the attachment files under their recorded
// relative paths and a manifest with a SHA-256 for each member. It knows nothing of the
// application: the caller hands in the copy, the counts and the paths, and checks the database.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kestrova::backup {

inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kDatabaseName = "kestrova.db";
inline constexpr const char* kAttachmentsFolder = "attachments";
inline constexpr int kFormat = 1;

struct Counts {
  int64_t customers = 0;
  int64_t follows = 0;
  int64_t orders = 0;
  int64_t attachments = 0;
};

struct Member {
  std::string name;  // path inside the archive, "/" separated
  int64_t size = 0;
  std::string sha256;  // lower-case hex
};

struct Manifest {
  int format = kFormat;
  std::string product;  // product code: an archive of another program is no backup
  std::string version;
  int schemaLevel = 0;
  std::string createdAt;
  Counts counts;
  std::vector<Member> members;
  std::vector<std::string> missing;  // recorded attachments whose file was not on disk
};

struct PackInput {
  std::string database;  // a closed, consistent copy of the database file
  std::string attachmentsDir;
  std::vector<std::string> attachments;  // relative to attachmentsDir, as the database records them
  std::string dest;                      // final name; nothing appears under it until complete
  std::string product;
  std::string version;
  std::string createdAt;
  int schemaLevel = 0;
  Counts counts;
  std::function<bool()> cancelled;  // optional; checked between members
};

// Writes the archive to a temporary name beside dest, syncs it and renames it into place.
std::expected<Manifest, std::string> Pack(const PackInput& in);

enum class Problem {
  NotBackup,  // not a zip, or a zip without our manifest
  Damaged,    // truncated, a member missing or not matching its checksum
  Io,         // reading the archive or writing the work folder failed
};

struct Failure {
  Problem problem;
  std::string message;  // shown to the user as it stands
};

struct Unpacked {
  Manifest manifest;
  std::string database;        // the extracted database file
  std::string attachmentsDir;  // the extracted attachments (an empty folder when there were none)
};

// Checks every member against the manifest while extracting into workDir (created; the caller
// removes it). Without withAttachments the attachment files are checked but not written. An
// attachment member above maxAttachmentBytes (0: no bound) is refused, and so is an archive whose
// declared sizes exceed the free space, before anything is written; no member is read more than
// one byte past its declared size.
std::expected<Unpacked, Failure> Unpack(const std::string& archive, const std::string& workDir,
                                        const std::string& product, bool withAttachments = true,
                                        int64_t maxAttachmentBytes = 0);

// A relative path that stays inside its folder: no root, no empty, "." or ".." element.
bool safeRelativePath(const std::string& rel);

std::expected<std::string, std::string> sha256File(const std::string& path);

}  // namespace kestrova::backup
