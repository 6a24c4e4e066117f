#pragma once
// A file system on which opening or reading the items named `name` fails with `error` (say,
// descriptors running out: EMFILE), and the last error stays that once it has.

#include <string>
#include <utility>

#include "tests/support/DelegatingFileSystem.h"

namespace test_support {

class RefusingFileSystem : public DelegatingFileSystem {
 public:
  RefusingFileSystem(platform::FileSystem& inner, std::string name, int error)
      : DelegatingFileSystem(inner), m_name(std::move(name)), m_error(error) {}

  std::optional<platform::FileHandle> openFolderAt(const platform::FileHandle& folder,
                                                   const std::string& name) override {
    return name == m_name ? refused() : inner().openFolderAt(folder, name);
  }
  std::optional<platform::FileHandle> openFileAt(const platform::FileHandle& folder,
                                                 const std::string& name) override {
    return name == m_name ? refused() : inner().openFileAt(folder, name);
  }
  std::optional<std::vector<uint8_t>> readFile(const std::string& path) override {
    if (!path.ends_with("/" + m_name)) return inner().readFile(path);
    refused();
    return std::nullopt;
  }
  std::optional<platform::FileHandle> openRegularFile(const std::string& path) override {
    return path.ends_with("/" + m_name) ? refused() : inner().openRegularFile(path);
  }
  int lastError() const override { return m_refused ? m_error : DelegatingFileSystem::lastError(); }

 private:
  std::optional<platform::FileHandle> refused() {
    m_refused = true;
    return std::nullopt;
  }

  std::string m_name;
  int m_error;
  bool m_refused = false;
};

}  // namespace test_support
