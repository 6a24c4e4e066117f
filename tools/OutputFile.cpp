/*
 * Replaces a file by writing a temporary one in the same folder and renaming it over the target.
 * The order matters: the data is flushed and the descriptor closed before the rename, so the final
 * name is not given to a half-written file. Once the temporary file exists, each failure return
 * unlinks it first.
 */
#include "tools/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tools {

namespace {

std::string reason(int err) { return std::strerror(err); }

}  // namespace

bool acceptableOutputPath(const std::string& path, std::string* error) {
  struct stat st {};
  // lstat looks at a symbolic link itself, so a link is refused even when it points to a regular
  // file or to nothing.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *error = path + ": " + reason(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  *error = path + ": exists and is not a regular file; refused (it would be replaced)";
  return false;
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string* error) {
  if (!acceptableOutputPath(path, error)) return false;
  std::string tmpl = path + ".XXXXXX";
  // mkstemp overwrites the six X's in place and so needs a writable, NUL-terminated buffer.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = path + ": cannot create a temporary file beside it: " + reason(errno);
    return false;
  }
  const std::string tmpPath(name.data());
  // `err` is passed by value because close and unlink may change errno before the message is
  // built.
  auto fail = [&](const std::string& what, int err) {
    close(fd);
    unlink(tmpPath.c_str());
    *error = path + ": " + what + ": " + reason(err);
    return false;
  };
  // mkstemp makes the file 0600; give it the mode a plain new file would have.
  mode_t mask = umask(0);
  // The mask can only be read by setting it, so the old value is put back at once. A mask of 022
  // gives the file mode 0644.
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) return fail("cannot set the permissions", errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write", errno);
    }
    // write may take fewer bytes than asked; the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail("cannot flush to disk", errno);
  // This does not go through `fail`, which would close the descriptor a second time.
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmpPath.c_str());
    *error = path + ": cannot write: " + reason(err);
    return false;
  }
  // Asked again: the path may have become something else while the file was written.
  if (!acceptableOutputPath(path, error)) {
    unlink(tmpPath.c_str());
    return false;
  }
  if (rename(tmpPath.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmpPath.c_str());
    *error = path + ": cannot move the written file into place: " + reason(err);
    return false;
  }
  return true;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  // Inode numbers are unique only within one device, so both values must agree.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tools
