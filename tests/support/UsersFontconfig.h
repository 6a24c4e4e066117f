#pragma once
// What a root run is handed when sudo -E keeps a user's HOME: a scratch folder with a system
// fonts.conf (one font folder with one font, the user's include before the system's cache
// folder, as in Debian's) and a home folder of nobody's whose fonts.conf, written as nobody,
// names as its cache folder a link of theirs to a folder of root's. Root only; while it lives,
// FONTCONFIG_FILE and HOME name these (XDG_CONFIG_HOME and XDG_CACHE_HOME unset).

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/Fixtures.h"
#include "tests/support/TempDir.h"

namespace test_support {

class UsersFontconfig {
 public:
  static constexpr uid_t kNobody = 65534;
  static constexpr const char* kVariables[] = {"FONTCONFIG_FILE", "HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};

  UsersFontconfig() {
    for (const char* name : kVariables) {
      const char* value = std::getenv(name);
      m_saved.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    m_ok = make();
    ::setenv("FONTCONFIG_FILE", m_dir.at("fonts.conf").c_str(), 1);
    ::setenv("HOME", m_dir.at("home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CACHE_HOME");
  }
  ~UsersFontconfig() {
    for (size_t i = 0; i < m_saved.size(); ++i) {
      if (m_saved[i]) {
        ::setenv(kVariables[i], m_saved[i]->c_str(), 1);
      } else {
        ::unsetenv(kVariables[i]);
      }
    }
  }
  UsersFontconfig(const UsersFontconfig&) = delete;
  UsersFontconfig& operator=(const UsersFontconfig&) = delete;

  bool ok() const { return m_ok; }
  std::string fonts() const { return m_dir.at("fonts"); }
  // Whether root wrote into the folder of root's that the user's link leads to.
  bool rootWroteThroughTheUsersLink() const { return !std::filesystem::is_empty(m_dir.at("elsewhere")); }
  bool systemCacheWritten() const { return !std::filesystem::is_empty(m_dir.at("cache")); }

 private:
  bool make() {
    const std::string system = "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + fonts() +
                               "</dir>\n  <include ignore_missing=\"yes\" prefix=\"xdg\">fontconfig/fonts.conf</include>\n"
                               "  <cachedir>" + m_dir.at("cache") + "</cachedir>\n</fontconfig>\n";
    const std::string users = "<?xml version=\"1.0\"?>\n<fontconfig>\n  <cachedir>" + m_dir.at("home/cache") +
                              "</cachedir>\n</fontconfig>\n";
    if (!m_dir.makeDirectory("fonts") || !m_dir.makeDirectory("cache") || !m_dir.makeDirectory("elsewhere") ||
        !m_dir.makeDirectory("home") || !m_dir.writeFile("fonts.conf", system) ||
        !fixtures::writeFile(m_dir.at("fonts/") + fixtures::fontFileName("Reg"), *fixtures::readFile(fixtures::oldFont())) ||
        ::chmod(m_dir.path().c_str(), 0711) != 0 || ::chown(m_dir.at("home").c_str(), kNobody, kNobody) != 0) {
      return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      const bool planted = ::mkdir(m_dir.at("home/.config").c_str(), 0755) == 0 &&
                           ::mkdir(m_dir.at("home/.config/fontconfig").c_str(), 0755) == 0 &&
                           m_dir.writeFile("home/.config/fontconfig/fonts.conf", users) &&
                           ::symlink(m_dir.at("elsewhere").c_str(), m_dir.at("home/cache").c_str()) == 0;
      ::_exit(planted ? 0 : 1);
    }
    int status = -1;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  TempDir m_dir;
  std::vector<std::optional<std::string>> m_saved;
  bool m_ok = false;
};

}  // namespace test_support
