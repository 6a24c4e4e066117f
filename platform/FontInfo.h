#pragma once
// A small string-keyed record describing one font file: an update source or a target.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

class FontInfo {
 public:
  // Keys used by the discovery and the update.
  static constexpr const char* kFullPath = "fullpath";
  static constexpr const char* kFontFile = "fontfile";
  static constexpr const char* kFontName = "fontname";
  static constexpr const char* kVersion = "version";
  // The file a target's "fullpath" reaches on disk, symbolic links resolved.
  static constexpr const char* kRealPath = "realpath";
  // "device:inode" of the folder the scan found a target's real file in: the update revises
  // the file only in that folder, not in whatever is at its path by then (a folder renamed
  // in its place, a file system mounted over it).
  static constexpr const char* kFolderId = "folderid";

  // The kFolderId text of a folder.
  static std::string folderId(uint64_t device, uint64_t inode) {
    return std::to_string(device) + ":" + std::to_string(inode);
  }

  void setString(const std::string& key, std::string value) { m_values[key] = std::move(value); }
  void setNumber(const std::string& key, uint32_t value) { m_values[key] = value; }

  std::optional<std::string> getString(const std::string& key) const {
    auto it = m_values.find(key);
    if (it == m_values.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
    return std::get<std::string>(it->second);
  }
  std::optional<uint32_t> getNumber(const std::string& key) const {
    auto it = m_values.find(key);
    if (it == m_values.end() || !std::holds_alternative<uint32_t>(it->second)) return std::nullopt;
    return std::get<uint32_t>(it->second);
  }
  bool has(const std::string& key) const { return m_values.count(key) != 0; }
  bool operator==(const FontInfo&) const = default;

 private:
  std::map<std::string, std::variant<std::string, uint32_t>> m_values;
};
