#pragma once
// A file system that logs every call of the update and makes chosen calls fail with a chosen
// errno, without performing them: the k-th call only (Once), or the k-th and every later
// call (From). It also answers a fixed private temporary folder and refuses deletion of
// chosen paths, for what root in CI would otherwise always be allowed, every hard link, or
// every atomic exchange; and it runs a hook right before a chosen call, where an attacker's
// change lands at the exact step.

#include <cerrno>
#include <functional>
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
  using Handle = platform::FileHandle;

  FaultyFileSystem(platform::FileSystem& inner, std::string tempDir)
      : DelegatingFileSystem(inner), m_real(inner), m_tempDir(std::move(tempDir)) {}

  void failAt(Mode mode, size_t call, int err) {
    m_mode = mode;
    m_failCall = call;
    m_err = err;
  }
  void refuseDeletion(const std::string& path) { m_undeletable.insert(path); }
  // Every hard link of an existing name is refused with this errno (as vfat does, or
  // protected hard links).
  void refuseLinks(int err) { m_linkErr = err; }
  // Every atomic exchange is refused, as by a file system without RENAME_EXCHANGE.
  void refuseExchange() { m_refuseExchange = true; }
  // Every unnamed file is refused, as by a file system without O_TMPFILE.
  void refuseUnnamedFiles() { m_refuseUnnamed = true; }
  // Runs `hook` once, right before the `occurrence`-th call (from 1) of `op` whose path
  // contains `part`.
  void beforeCall(std::string op, std::string part, std::function<void()> hook, int occurrence = 1) {
    m_hookOp = std::move(op);
    m_hookPart = std::move(part);
    m_hook = std::move(hook);
    m_hookCountdown = occurrence;
  }
  // The logged call `index` throws std::bad_alloc, as memory running out inside it would.
  void runOutOfMemoryAt(size_t index) { m_noMemoryAt = index; }
  const std::vector<Call>& calls() const { return m_calls; }
  // While false, calls pass through unlogged and never fail (a test's own preparation).
  bool logging = true;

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
    if (refused(path)) return false;
    return inner().isDeletableFileAtPath(path);
  }
  bool removeItemAtPath(const std::string& path) override {
    return !fault("removeItemAtPath", path) && inner().removeItemAtPath(path);
  }
  std::optional<std::string> temporaryDirectory() override {
    if (fault("temporaryDirectory", m_tempDir)) return std::nullopt;
    return m_tempDir;
  }

  std::optional<Handle> openFolder(const std::string& path) override {
    if (fault("openFolder", path)) return std::nullopt;
    return inner().openFolder(path);
  }
  std::optional<std::vector<platform::DirEntry>> contentsOfFolder(const Handle& folder) override {
    if (fault("contentsOfFolder", folder.path())) return std::nullopt;
    return inner().contentsOfFolder(folder);
  }
  std::optional<Handle> openFileAt(const Handle& folder, const std::string& name) override {
    if (fault("openFileAt", at(folder, name))) return std::nullopt;
    return inner().openFileAt(folder, name);
  }
  std::optional<Handle> openRegularFile(const std::string& path) override {
    if (fault("openRegularFile", path)) return std::nullopt;
    return inner().openRegularFile(path);
  }
  std::optional<std::vector<uint8_t>> readAt(const Handle& file, uint64_t offset, size_t length) override {
    if (fault("readAt", file.path())) return std::nullopt;
    return inner().readAt(file, offset, length);
  }
  std::optional<std::vector<uint8_t>> readWhole(const Handle& file) override {
    if (fault("readWhole", file.path())) return std::nullopt;
    return inner().readWhole(file);
  }
  std::optional<platform::FileAttributes> attributesAt(const Handle& folder, const std::string& name) override {
    if (fault("attributesAt", at(folder, name))) return std::nullopt;
    return inner().attributesAt(folder, name);
  }
  bool isDeletableAt(const Handle& folder, const std::string& name) override {
    if (fault("isDeletableAt", at(folder, name))) return false;
    if (refused(at(folder, name))) return false;
    return inner().isDeletableAt(folder, name);
  }
  std::optional<Handle> createFileAt(const Handle& folder, const std::string& name) override {
    if (fault("createFileAt", at(folder, name))) return std::nullopt;
    if (name.empty() && m_refuseUnnamed) {
      inject(EOPNOTSUPP);
      return std::nullopt;
    }
    return inner().createFileAt(folder, name);
  }
  bool linkFileAt(const Handle& file, const Handle& folder, const std::string& name) override {
    return !fault("linkFileAt", at(folder, name)) && inner().linkFileAt(file, folder, name);
  }
  bool linkAt(const Handle& folder, const std::string& existing, const std::string& name) override {
    if (fault("linkAt", at(folder, name))) return false;
    if (m_linkErr != 0) return inject(m_linkErr);
    return inner().linkAt(folder, existing, name);
  }
  bool renameAt(const Handle& folder, const std::string& from, const std::string& to, bool exchange) override {
    if (fault(exchange ? "exchangeAt" : "renameAt", at(folder, from) + " -> " + at(folder, to))) return false;
    if (exchange && m_refuseExchange) return inject(EINVAL);
    return inner().renameAt(folder, from, to, exchange);
  }
  bool removeAt(const Handle& folder, const std::string& name) override {
    return !fault("removeAt", at(folder, name)) && inner().removeAt(folder, name);
  }
  bool removeUnusedAt(const Handle& folder, const std::string& name, const platform::FileAttributes& expected) override {
    return !fault("removeUnusedAt", at(folder, name)) && inner().removeUnusedAt(folder, name, expected);
  }
  bool copyContents(const Handle& from, const Handle& to) override {
    return !fault("copyContents", to.path()) && inner().copyContents(from, to);
  }
  bool carryOwnerAndAttributes(const Handle& from, const Handle& to) override {
    return !fault("carryOwnerAndAttributes", to.path()) && inner().carryOwnerAndAttributes(from, to);
  }
  bool setPermissionsOf(const Handle& file, uint32_t permissions) override {
    return !fault("setPermissionsOf", file.path()) && inner().setPermissionsOf(file, permissions);
  }
  bool setTypeAndCreatorAt(const Handle& folder, const std::string& name, const Handle& file, uint32_t type,
                           uint32_t creator, const std::string& replaced) override {
    return !fault("setTypeAndCreatorAt", name.empty() ? file.path() : at(folder, name)) &&
           inner().setTypeAndCreatorAt(folder, name, file, type, creator, replaced);
  }
  bool syncHandle(const Handle& item) override { return !fault("syncHandle", item.path()) && inner().syncHandle(item); }

 private:
  static std::string at(const Handle& folder, const std::string& name) {
    return name.empty() ? folder.path() + "/(unnamed)" : folder.path() + "/" + name;
  }
  bool inject(int err) {
    m_injected = true;
    m_injectedErr = err;
    return false;
  }
  bool refused(const std::string& path) { return m_undeletable.count(path) != 0 && !inject(EACCES); }
  // Logs the call; true when it is to fail (and is then not performed).
  bool fault(const char* op, const std::string& path) {
    if (!logging) return m_injected = false;
    if (m_hook && m_hookOp == op && path.find(m_hookPart) != std::string::npos && --m_hookCountdown == 0) {
      auto hook = std::move(m_hook);
      m_hook = nullptr;
      hook();
    }
    const size_t index = m_calls.size();
    m_calls.push_back({op, path});
    if (m_noMemoryAt == index) throw std::bad_alloc();
    m_injected = (m_mode == Mode::Once && index == m_failCall) || (m_mode == Mode::From && index >= m_failCall);
    m_injectedErr = m_err;
    return m_injected;
  }

  platform::FileSystem& m_real;
  std::string m_tempDir;
  std::vector<Call> m_calls;
  std::set<std::string> m_undeletable;
  int m_linkErr = 0;
  bool m_refuseExchange = false;
  bool m_refuseUnnamed = false;
  std::string m_hookOp, m_hookPart;
  std::function<void()> m_hook;
  int m_hookCountdown = 0;
  std::optional<size_t> m_noMemoryAt;
  Mode m_mode = Mode::None;
  size_t m_failCall = 0;
  int m_err = EIO;
  bool m_injected = false;
  int m_injectedErr = 0;
};

}  // namespace update_test
