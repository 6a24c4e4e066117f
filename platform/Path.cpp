/*
 * Splits paths purely as text, without asking the file system; both component functions trim
 * trailing slashes first, so they cut at the same slash.
 */
#include "platform/Path.h"

namespace platform {

namespace {

std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
  path = withoutTrailingSlashes(path);
  const size_t slash = path.rfind('/');
  // The size test keeps "/" whole; cutting after its slash would leave nothing.
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

std::string deletingLastPathComponent(std::string_view path) {
  path = withoutTrailingSlashes(path);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string deletingPathExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // Only the last dot counts: "a.tar.gz" gives "a.tar".
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace platform
