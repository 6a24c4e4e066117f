#pragma once
// Writing the tool's results: a new file appears at its path whole or not at all.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tools {

// An output path may name nothing yet or a regular file, which is then replaced; anything
// else (a device such as /dev/null, a FIFO, a folder, a symbolic link) is refused, since
// replacing it would remove it. False with `error` naming the path and the reason.
bool acceptableOutputPath(const std::string& path, std::string* error);

// A file written whole and flushed to disk before it gets any name, so that a write cut
// short (a full disk, a signal) leaves nothing beside its path: it is made unnamed in the
// path's folder, or, where the file system has no unnamed files, under a temporary name
// beside the path. Whatever name it holds goes again unless it is committed.
class StagedFile {
 public:
  // nullopt with `error` (naming the path and the reason) on any failure or when the path
  // is not acceptable (above).
  static std::optional<StagedFile> stage(const std::string& path, std::span<const uint8_t> bytes,
                                         std::string* error);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();

  const std::string& path() const { return m_path; }
  // Whether the file, read back from the disk's cache, is exactly `expected`: as long, and
  // every byte the same.
  bool holds(std::span<const uint8_t> expected) const;
  // Gives the file its name: `path` is asked again (it may have become something else while
  // the file was written), then the file is renamed over it. False with `error`; `path` is
  // then as it was and the file is gone.
  bool commit(std::string* error);

 private:
  friend bool commitWithManifest(StagedFile& manifest, StagedFile& diff, std::string* error);
  StagedFile(std::string path, int fd, std::string tempName);
  // A fresh temporary name beside the path for an unnamed file (none needed for a named one).
  bool name(std::string* error);
  void discard();

  std::string m_path;
  int m_fd = -1;           // open while unnamed, so that it can be linked
  std::string m_tempName;  // its name beside the path until it is renamed over it
};

// Writes `bytes` to `path` through a StagedFile: false with `error` (naming the file and the
// reason) on any failure or when the path is not acceptable; whatever was at `path` is then
// left as it was.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string* error);

// Commits a diff and its manifest, the manifest first, so that a diff never stands beside a
// manifest of another. Should the diff fail to land, the manifest that stood before stands
// again (exchanged in and back where the file system can swap two names; elsewhere the new
// manifest is only removed again). False with `error`.
bool commitWithManifest(StagedFile& manifest, StagedFile& diff, std::string* error);

// True when both paths name the same existing file (same device and inode).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace tools
