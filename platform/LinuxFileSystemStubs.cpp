// Placeholders until the discovery and update services land; each answers failure.
#include <cerrno>

#include "platform/LinuxFileSystem.h"

namespace platform {

// The optional-returning members answer nullopt and pass no code to fail, while the bool ones
// return fail(ENOSYS). LinuxFileSystemUpdate.cpp defines some of these same members,
// attributesOfItemAtPath and removeItemAtPath among them, so a program can link only one
// definition of each: drop the placeholder here when its real version joins the build.
std::optional<std::string> LinuxFileSystem::pathForResource(const std::string&, const std::string&) { return std::nullopt; }
// The one answer here that is not a failure: the root folder alone, which localVolumePaths in
// MountInfo.cpp also puts first.
std::vector<std::string> LinuxFileSystem::mountedLocalVolumePaths() { return {"/"}; }
std::optional<VolumeInfo> LinuxFileSystem::getFileSystemInfoForPath(const std::string&) { return std::nullopt; }
std::optional<std::vector<DirEntry>> LinuxFileSystem::contentsOfDirectoryAtPath(const std::string&) { return std::nullopt; }
// The bool behind the pointer is left unwritten, so a caller has to initialise it before the call
// or look at it only after true.
bool LinuxFileSystem::fileExistsAtPath(const std::string&, bool*) { return fail(ENOSYS); }
std::optional<std::string> LinuxFileSystem::destinationOfSymbolicLinkAtPath(const std::string&) { return std::nullopt; }
std::optional<std::string> LinuxFileSystem::realPath(const std::string&) { return std::nullopt; }
std::optional<FileAttributes> LinuxFileSystem::attributesOfItemAtPath(const std::string&) { return std::nullopt; }
bool LinuxFileSystem::setPosixPermissions(const std::string&, uint32_t) { return fail(ENOSYS); }
bool LinuxFileSystem::setTypeAndCreator(const std::string&, uint32_t, uint32_t) { return fail(ENOSYS); }
std::optional<std::pair<uint32_t, uint32_t>> LinuxFileSystem::typeAndCreator(const std::string&) { return std::nullopt; }
bool LinuxFileSystem::isDeletableFileAtPath(const std::string&) { return fail(ENOSYS); }
bool LinuxFileSystem::removeItemAtPath(const std::string&) { return fail(ENOSYS); }
bool LinuxFileSystem::copyItemAtPath(const std::string&, const std::string&) { return fail(ENOSYS); }
bool LinuxFileSystem::linkItemAtPath(const std::string&, const std::string&) { return fail(ENOSYS); }
bool LinuxFileSystem::moveItemAtPath(const std::string&, const std::string&) { return fail(ENOSYS); }
bool LinuxFileSystem::syncFile(const std::string&) { return fail(ENOSYS); }
bool LinuxFileSystem::syncDirectory(const std::string&) { return fail(ENOSYS); }
std::optional<std::string> LinuxFileSystem::temporaryDirectory() { return std::nullopt; }

}  // namespace platform
