/*
 * Passes calls and their results through unchanged and keeps no state besides the reference to the
 * inner system. An override therefore changes what callers of the double see, while the inner
 * system's own calls to its methods do not come back through it. Operations by path and operations
 * by handle are forwarded separately, so a double has to override the ones that the code under
 * test really uses. Handles come from the inner system and return to it in later calls.
 */
#pragma once
// A file system that forwards every operation to an inner one. Test doubles derive from it
// and override only what they change (fault injection, fixture volumes).

#include "platform/FileSystem.h"

namespace test_support {

// To alter a call in some cases only, an override can test its arguments and hand the rest to the
// DelegatingFileSystem method of the same name.
class DelegatingFileSystem : public platform::FileSystem {
 public:
  // Takes no ownership: the inner system must outlive this object.
  explicit DelegatingFileSystem(platform::FileSystem& inner) : m_inner(inner) {}

  // Lets a test go past the overrides, for example to look at the real state of a file after an
  // injected failure.
  platform::FileSystem& inner() { return m_inner; }

  // Reports the inner system's error, whichever call set it. An override that fails without
  // calling the inner system leaves this value as it was, so a double that needs a certain code
  // must override this too.
  int lastError() const override { return m_inner.lastError(); }

  std::optional<std::vector<uint8_t>> readFile(const std::string& path) override {
    return m_inner.readFile(path);
  }
  // `mode` has no default here, so a call through this type must state it. The bytes are passed as
  // a view and must stay alive until the call returns.
  bool writeFile(const std::string& path, std::span<const uint8_t> data, platform::WriteMode mode) override {
    return m_inner.writeFile(path, data, mode);
  }

  std::optional<std::string> pathForResource(const std::string& base, const std::string& type) override {
    return m_inner.pathForResource(base, type);
  }
  std::vector<std::string> mountedLocalVolumePaths() override { return m_inner.mountedLocalVolumePaths(); }
  std::optional<platform::VolumeInfo> getFileSystemInfoForPath(const std::string& path) override {
    return m_inner.getFileSystemInfoForPath(path);
  }
  std::vector<std::string> mountPointPaths() override { return m_inner.mountPointPaths(); }
  std::optional<std::vector<platform::DirEntry>> contentsOfDirectoryAtPath(const std::string& path) override {
    return m_inner.contentsOfDirectoryAtPath(path);
  }
  // The pointer goes on unchecked and nothing is written through it here. An override that answers
  // by itself must fill it in for callers that read it.
  bool fileExistsAtPath(const std::string& path, bool* isDirectory) override {
    return m_inner.fileExistsAtPath(path, isDirectory);
  }
  std::optional<std::string> destinationOfSymbolicLinkAtPath(const std::string& path) override {
    return m_inner.destinationOfSymbolicLinkAtPath(path);
  }
  std::optional<std::string> realPath(const std::string& path) override { return m_inner.realPath(path); }

  // Attributes by path; attributesAt is the counterpart by folder handle. A double that reports
  // made-up attributes needs both if the tested code uses both.
  std::optional<platform::FileAttributes> attributesOfItemAtPath(const std::string& path) override {
    return m_inner.attributesOfItemAtPath(path);
  }
  bool setPosixPermissions(const std::string& path, uint32_t permissions) override {
    return m_inner.setPosixPermissions(path, permissions);
  }
  bool setTypeAndCreator(const std::string& path, uint32_t type, uint32_t creator) override {
    return m_inner.setTypeAndCreator(path, type, creator);
  }
  std::optional<std::pair<uint32_t, uint32_t>> typeAndCreator(const std::string& path) override {
    return m_inner.typeAndCreator(path);
  }
  bool isDeletableFileAtPath(const std::string& path) override { return m_inner.isDeletableFileAtPath(path); }
  bool removeItemAtPath(const std::string& path) override { return m_inner.removeItemAtPath(path); }
  std::optional<std::string> temporaryDirectory() override { return m_inner.temporaryDirectory(); }

  // An override that returns a handle of its own must also deal with the later calls that receive
  // it, as they would otherwise hand it to the inner system.
  std::optional<platform::FileHandle> openFolder(const std::string& path) override { return m_inner.openFolder(path); }
  std::optional<platform::FileHandle> openFolderAt(const platform::FileHandle& folder, const std::string& name) override {
    return m_inner.openFolderAt(folder, name);
  }
  std::optional<std::vector<platform::DirEntry>> contentsOfFolder(const platform::FileHandle& folder) override {
    return m_inner.contentsOfFolder(folder);
  }
  std::optional<platform::FileHandle> openFileAt(const platform::FileHandle& folder, const std::string& name) override {
    return m_inner.openFileAt(folder, name);
  }
  std::optional<platform::FileHandle> openRegularFile(const std::string& path) override {
    return m_inner.openRegularFile(path);
  }
  // Does not go through readFile, and neither does readWhole: contents faked in one of the three
  // do not appear in the other two.
  std::optional<std::vector<uint8_t>> readAt(const platform::FileHandle& file, uint64_t offset, size_t length) override {
    return m_inner.readAt(file, offset, length);
  }
  std::optional<std::vector<uint8_t>> readWhole(const platform::FileHandle& file) override {
    return m_inner.readWhole(file);
  }
  std::optional<platform::FileAttributes> attributesAt(const platform::FileHandle& folder,
                                                       const std::string& name) override {
    return m_inner.attributesAt(folder, name);
  }
  bool isDeletableAt(const platform::FileHandle& folder, const std::string& name) override {
    return m_inner.isDeletableAt(folder, name);
  }
  std::optional<platform::FileHandle> createFileAt(const platform::FileHandle& folder, const std::string& name) override {
    return m_inner.createFileAt(folder, name);
  }
  // File first, then the folder that gets the name. Both are FileHandles, so swapping them would
  // still compile.
  bool linkFileAt(const platform::FileHandle& file, const platform::FileHandle& folder, const std::string& name) override {
    return m_inner.linkFileAt(file, folder, name);
  }
  bool linkAt(const platform::FileHandle& folder, const std::string& existing, const std::string& name) override {
    return m_inner.linkAt(folder, existing, name);
  }
  // Both names lie in the one folder. A double can pick out a single step by its names, say fail
  // when `to` is the final file name, and forward other renames.
  bool renameAt(const platform::FileHandle& folder, const std::string& from, const std::string& to,
                bool exchange) override {
    return m_inner.renameAt(folder, from, to, exchange);
  }
  bool removeAt(const platform::FileHandle& folder, const std::string& name) override {
    return m_inner.removeAt(folder, name);
  }
  // `expected` is handed on without being compared here. This call, removeAt and removeItemAtPath
  // are separate routes, so a double that makes removal fail has to override each one in use.
  bool removeUnusedAt(const platform::FileHandle& folder, const std::string& name,
                      const platform::FileAttributes& expected) override {
    return m_inner.removeUnusedAt(folder, name, expected);
  }
  // Source first, then target; the types are the same, so the compiler would not notice a swap.
  bool copyContents(const platform::FileHandle& from, const platform::FileHandle& to) override {
    return m_inner.copyContents(from, to);
  }
  bool carryOwnerAndAttributes(const platform::FileHandle& from, const platform::FileHandle& to) override {
    return m_inner.carryOwnerAndAttributes(from, to);
  }
  bool setPermissionsOf(const platform::FileHandle& file, uint32_t permissions) override {
    return m_inner.setPermissionsOf(file, permissions);
  }
  // `type` and `creator` share a type, as do `name` and `replaced`, so the order of the arguments
  // is all that keeps them apart.
  bool setTypeAndCreatorAt(const platform::FileHandle& folder, const std::string& name,
                           const platform::FileHandle& file, uint32_t type, uint32_t creator,
                           const std::string& replaced) override {
    return m_inner.setTypeAndCreatorAt(folder, name, file, type, creator, replaced);
  }
  // Returning false from an override here undoes nothing: the writes forwarded earlier have
  // already reached the inner system.
  bool syncHandle(const platform::FileHandle& item) override { return m_inner.syncHandle(item); }

 private:
  // Being a reference, it cannot be pointed at another system later. It is private, so derived
  // doubles reach it through inner().
  platform::FileSystem& m_inner;
};

}  // namespace test_support
