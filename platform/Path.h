#pragma once
// Path strings, component by component, as the file-system services' callers use them.
// Trailing slashes never make an empty last component: "/a/b/" is "/a/b".

#include <string>
#include <string_view>

namespace platform {

// "/a/b.otf" -> "b.otf"; "b.otf" -> "b.otf"; "/" -> "/"; "" -> "".
std::string lastPathComponent(std::string_view path);
// "/a/b.otf" -> "/a"; "/a" -> "/"; "b.otf" -> "." (the current folder); "/" -> "/".
std::string deletingLastPathComponent(std::string_view path);
// "b.otf" -> "b"; "b" -> "b"; ".hidden" -> ".hidden" (a leading dot starts no extension).
std::string deletingPathExtension(std::string_view name);

}  // namespace platform
