#pragma once
// A file system that logs every call of the update and makes chosen calls fail with a chosen
// errno, without performing them: the k-th call only (Once), or the k-th and every later
// call (From). It also answers a fixed private temporary folder and refuses deletion of
// chosen paths, for what root in CI would otherwise always be allowed, or every hard link.

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "tests/support/DelegatingFileSystem.h"

namespace update_test {

struct Call {
  std::string op;
  std::string path;
};

class FaultyFileSystem : public test_support::DelegatingFileSystem {
 public:
  enum class Mode { None, Once, From };

  FaultyFileSystem(platform::FileSystem& inner, std::string tempDir)
      : DelegatingFileSystem(inner), m_real(inner), m_tempDir(std::move(tempDir)) {}

  void failAt(Mode mode, size_t call, int err) {
    m_mode = mode;
    m_failCall = call;
    m_err = err;
  }
  void refuseDeletion(const std::string& path) { m_undeletable.insert(path); }
  // Every hard link is refused with this errno (as vfat does, or protected hard links).
  void refuseLinks(int err) { m_linkErr = err; }
  const std::vector<Call>& calls() const { return m_calls; }

  int lastError() const override { return m_injected ? m_injectedErr : m_real.lastError(); }

  std::optional<std::vector<uint8_t>> readFile(const std::string& path) override {
    if (fault("readFile", path)) return std::nullopt;
    return inner().readFile(path);
  }
  bool writeFile(const std::string& path, std::span<const uint8_t> data, platform::WriteMode mode) override {
    return !fault("writeFile", path) && inner().writeFile(path, data, mode);
  }
  std::optional<platform::FileAttributes> attributesOfItemAtPath(const std::string& path) override {
    if (fault("attributesOfItemAtPath", path)) return std::nullopt;
    return inner().attributesOfItemAtPath(path);
  }
  bool setPosixPermissions(const std::string& path, uint32_t permissions) override {
    return !fault("setPosixPermissions", path) && inner().setPosixPermissions(path, permissions);
  }
  bool setTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator) override {
    return !fault("setTypeAndCreator", path) && inner().setTypeAndCreator(path, type, creator);
  }
  bool isDeletableFileAtPath(const std::string& path) override {
    if (fault("isDeletableFileAtPath", path)) return false;
    if (m_undeletable.count(path) != 0) {
      m_injected = true;
      m_injectedErr = EACCES;
      return false;
    }
    return inner().isDeletableFileAtPath(path);
  }
  bool removeItemAtPath(const std::string& path) override {
    return !fault("removeItemAtPath", path) && inner().removeItemAtPath(path);
  }
  bool copyItemAtPath(const std::string& source, const std::string& destination) override {
    return !fault("copyItemAtPath", destination) && inner().copyItemAtPath(source, destination);
  }
  bool linkItemAtPath(const std::string& existing, const std::string& newPath) override {
    if (fault("linkItemAtPath", newPath)) return false;
    if (m_linkErr != 0) {
      m_injected = true;
      m_injectedErr = m_linkErr;
      return false;
    }
    return inner().linkItemAtPath(existing, newPath);
  }
  bool moveItemAtPath(const std::string& from, const std::string& to) override {
    return !fault("moveItemAtPath", from + " -> " + to) && inner().moveItemAtPath(from, to);
  }
  bool syncFile(const std::string& path) override { return !fault("syncFile", path) && inner().syncFile(path); }
  bool syncDirectory(const std::string& path) override {
    return !fault("syncDirectory", path) && inner().syncDirectory(path);
  }
  std::optional<std::string> temporaryDirectory() override {
    if (fault("temporaryDirectory", m_tempDir)) return std::nullopt;
    return m_tempDir;
  }

 private:
  // Logs the call; true when it is to fail (and is then not performed).
  bool fault(const char* op, const std::string& path) {
    const size_t index = m_calls.size();
    m_calls.push_back({op, path});
    m_injected = (m_mode == Mode::Once && index == m_failCall) || (m_mode == Mode::From && index >= m_failCall);
    m_injectedErr = m_err;
    return m_injected;
  }

  platform::FileSystem& m_real;
  std::string m_tempDir;
  std::vector<Call> m_calls;
  std::set<std::string> m_undeletable;
  int m_linkErr = 0;
  Mode m_mode = Mode::None;
  size_t m_failCall = 0;
  int m_err = EIO;
  bool m_injected = false;
  int m_injectedErr = 0;
};

}  // namespace update_test
