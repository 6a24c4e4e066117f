/*
 * Gathers the system font folders and decides whether a path lies under a given folder.
 * systemFontFolders starts from the built-in list and adds what fontsConfFolders finds in the
 * fontconfig file, leaving out folders in people's homes. The configuration is scanned as text,
 * not parsed as XML: comments are cut out first, then each dir element is taken in turn. Path
 * tests compare strings only, so links and ".." are not resolved here.
 */
#include "sysfonts/SystemFontFolders.h"

#include <pwd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

namespace sysfonts {

namespace {

// Account ids of people (and root), whose home folders count; system accounts' homes are
// folders such as /usr/sbin or /nonexistent.
constexpr uid_t kFirstUserId = 1000;
// Lies above kFirstUserId, so it needs an exclusion of its own.
constexpr uid_t kNobodyId = 65534;

bool isBelow(const std::string& path, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Root holds nothing by this test; otherwise an account whose home is "/" would make every path
  // a home path.
  if (folder.empty() || folder == "/") return false;
  // The slash after the prefix keeps /usr/share/fonts2 from counting as below /usr/share/fonts,
  // and at least one character must follow it.
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool isAtOrBelow(const std::string& path, const std::string& folder) {
  return path == folder || isBelow(path, folder);
}

// Works in a single pass and does not rescan its output, so "&amp;lt;" becomes "&lt;" and not "<".
// Unknown entities are copied as they stand.
std::string decodeEntities(std::string_view text) {
  static const std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out.push_back(c);
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

std::string_view trim(std::string_view text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The value of attribute `name` in the text of an element's start tag, or none.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    // The name must start the text or follow a blank, so a search for prefix passes over
    // "xprefix".
    if (at > 0 && tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n') continue;
    size_t p = at + name.size();
    while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
    if (p >= tag.size() || tag[p] != '=') continue;
    ++p;
    while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) continue;
    // The value ends at the same kind of quote that opened it, so it may hold the other kind.
    const size_t end = tag.find(tag[p], p + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return decodeEntities(tag.substr(p + 1, end - p - 1));
  }
  return std::nullopt;
}

}  // namespace

bool isBelowHomeFolder(const std::string& path) {
  // These parents count even when no account on this machine lists a home there.
  for (const char* home : {"/home", "/root", "/Users", "/var/home"})
    if (isAtOrBelow(path, home)) return true;
  bool below = false;
  ::setpwent();
  while (const passwd* account = ::getpwent()) {
    // Leaves root and ids from 1000 up, without kNobodyId.
    if (account->pw_dir == nullptr || (account->pw_uid != 0 && account->pw_uid < kFirstUserId) ||
        account->pw_uid == kNobodyId)
      continue;
    // Remembered rather than returned, so that endpwent still closes the account database.
    if (isAtOrBelow(path, account->pw_dir)) below = true;
  }
  ::endpwent();
  return below;
}

std::vector<std::string> fontsConfFolders(std::string_view xml) {
  // Comments may hold <dir> examples.
  std::string text;
  for (size_t i = 0; i < xml.size();) {
    const size_t open = xml.find("<!--", i);
    text.append(xml.substr(i, open == std::string_view::npos ? std::string_view::npos : open - i));
    if (open == std::string_view::npos) break;
    const size_t close = xml.find("-->", open + 4);
    // An unclosed comment swallows the rest of the text.
    if (close == std::string_view::npos) break;
    i = close + 3;
  }
  std::vector<std::string> folders;
  for (size_t at = text.find("<dir"); at != std::string::npos; at = text.find("<dir", at + 4)) {
    const size_t nameEnd = at + 4;
    // Skips longer element names that merely begin with dir.
    if (nameEnd >= text.size() || (text[nameEnd] != '>' && text[nameEnd] != ' ' && text[nameEnd] != '\t')) continue;
    const size_t tagEnd = text.find('>', nameEnd);
    if (tagEnd == std::string::npos) break;
    const std::string_view tag(text.data() + nameEnd, tagEnd - nameEnd);
    if (!tag.empty() && tag.back() == '/') continue;  // <dir/>
    const size_t close = text.find("</dir>", tagEnd);
    if (close == std::string::npos) break;
    const std::optional<std::string> prefix = attribute(tag, "prefix");
    const std::string dir = decodeEntities(trim(std::string_view(text).substr(tagEnd + 1, close - tagEnd - 1)));
    // Other prefixes, such as xdg, make the path relative to some other base, so the text alone
    // does not name the folder.
    if (prefix && *prefix != "default") continue;
    // The leading slash test also drops entries such as "~/.fonts".
    if (dir.empty() || dir[0] != '/' || isBelowHomeFolder(dir)) continue;
    if (std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.push_back(dir);
  }
  return folders;
}

std::vector<std::string> systemFontFolders() {
  std::vector<std::string> folders(std::begin(kBuiltInFolders), std::end(kBuiltInFolders));
  // If the file cannot be opened, the built-in folders alone are the answer.
  std::ifstream conf(kFontsConf);
  if (conf) {
    std::ostringstream text;
    text << conf.rdbuf();
    for (std::string& dir : fontsConfFolders(text.str())) {
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      // Compared again after the trailing slashes are gone: "/a" and "/a/" pass fontsConfFolders
      // as two entries but are one folder here.
      if (std::find(folders.begin(), folders.end(), dir) == folders.end()) folders.push_back(std::move(dir));
    }
  }
  return folders;
}

// A path equal to one of the folders is not below it, and an empty list gives false.
bool isBelowAnyFolder(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) { return isBelow(path, folder); });
}

}  // namespace sysfonts
