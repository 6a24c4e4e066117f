#pragma once
// HFS type and creator codes on Linux, kept where Macs reading the volume over SMB or AFP
// look for them: the Finder info of an AppleDouble version 2 record (RFC 1740).
//
// - With extended attributes: the 402-byte record that Netatalk and Samba's vfs_fruit keep
//   in the attribute "user.org.netatalk.Metadata" of the file itself.
// - Without (the file system answers ENOTSUP): an AppleDouble file "._<name>" beside the
//   file, as macOS writes on such volumes (header, Finder info, empty resource fork).
//
// The Finder info starts with the file type, then the creator, four bytes each, big-endian.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform::appledouble {

constexpr uint32_t kMagic = 0x00051607;
constexpr uint32_t kVersion2 = 0x00020000;

// Header: magic (4), version (4), filler (16), number of entries (2).
constexpr size_t kHeaderSize = 26;
constexpr size_t kFillerOffset = 8;
constexpr size_t kFillerSize = 16;
constexpr size_t kEntryCountOffset = 24;
// Entry descriptor: id (4), offset (4), length (4).
constexpr size_t kEntrySize = 12;

// Entry ids (RFC 1740 and the private ids of Netatalk).
constexpr uint32_t kResourceForkId = 2;
constexpr uint32_t kCommentId = 4;
constexpr uint32_t kFileDatesId = 8;
constexpr uint32_t kFinderInfoId = 9;
constexpr uint32_t kAfpFileInfoId = 14;
constexpr uint32_t kPrivateDeviceId = 16;
constexpr uint32_t kPrivateInodeId = 17;
constexpr uint32_t kPrivateSyncId = 18;
constexpr uint32_t kPrivateIdId = 19;

constexpr size_t kFinderInfoSize = 32;
constexpr size_t kCodesSize = 8;  // type (4) then creator (4) at the start of the Finder info

// The Netatalk metadata record: eight entries, then the entry data at fixed offsets.
constexpr const char* kMetadataAttribute = "user.org.netatalk.Metadata";
constexpr size_t kMetadataSize = 402;
constexpr size_t kMetadataFinderInfoOffset = 122;  // 26 + 8 * 12
constexpr size_t kMetadataCommentOffset = 154;     // Finder info + 32, comment up to 200 bytes
constexpr size_t kMetadataFileDatesOffset = 354;   // create, modify, backup, access (4 each)
constexpr size_t kMetadataFileDatesSize = 16;
constexpr size_t kMetadataAfpFileInfoOffset = 370;
constexpr size_t kMetadataAfpFileInfoSize = 4;
constexpr size_t kMetadataPrivateDeviceOffset = 374;
constexpr size_t kMetadataPrivateInodeOffset = 382;
constexpr size_t kMetadataPrivateSyncOffset = 390;
constexpr size_t kMetadataPrivateIdOffset = 398;
// An AppleDouble date meaning "never" (the backup date of a file never backed up).
constexpr uint32_t kDateNever = 0x80000000;

// The "._" companion file: two entries, Finder info at 50, empty resource fork at 82.
constexpr const char* kCompanionPrefix = "._";
constexpr size_t kCompanionSize = 82;
constexpr size_t kCompanionFinderInfoOffset = 50;  // 26 + 2 * 12

// A fresh metadata record with the codes in its Finder info.
std::vector<uint8_t> makeMetadataRecord(uint32_t type, uint32_t creator);
// A fresh companion file with the codes in its Finder info.
std::vector<uint8_t> makeCompanionRecord(uint32_t type, uint32_t creator);

// Where the Finder info lies in an AppleDouble v2 record: offset and length of its entry,
// or none when the record is not well formed (bad magic or version, an entry outside the
// record or laid over its header and entry table) or has no Finder info of at least the
// eight code bytes.
std::optional<std::pair<size_t, size_t>> finderInfoRange(std::span<const uint8_t> record);
// The type and creator of a record, or none (see finderInfoRange).
std::optional<std::pair<uint32_t, uint32_t>> readCodes(std::span<const uint8_t> record);
// Writes the codes into the Finder info of a well-formed record, keeping every other byte.
bool writeCodes(std::vector<uint8_t>& record, uint32_t type, uint32_t creator);

// "<dir>/._<name>" for "<dir>/<name>"; empty for a path without a last component or one
// that is itself a companion.
std::string companionPath(const std::string& path);

// The companion of the file `name` in the folder `dirfd`, never reached through a link.
// Reading answers the codes. Writing, for a new file (`newFile`), creates the companion
// exclusively; otherwise it patches an existing well-formed companion in place (or writes a
// fresh one there), but refuses (EPERM) one with more than one link or of another owner,
// which is no companion of ours to change. Both answer failure with errno set. A new file's
// companion starts as a copy of the companion of `startFrom` (the file it is to replace)
// where that is a single-link regular file of the new file's owner `owner`: on a volume
// without extended attributes the companion holds them, and the resource fork. A new
// companion belongs to `owner` and `group`, as its file does (a root run revising another
// user's font).
std::optional<std::pair<uint32_t, uint32_t>> readCompanionCodesAt(int dirfd, const std::string& name);
bool writeCompanionCodesAt(int dirfd, const std::string& name, uint32_t type, uint32_t creator, bool newFile,
                           const std::string& startFrom = {}, uid_t owner = 0,
                           gid_t group = static_cast<gid_t>(-1));
// True when a regular file holding an AppleDouble record is at `companion` (not followed).
bool isCompanionFileAt(int dirfd, const std::string& companion);

// The same by path (the folder part is resolved as usual, the companion itself never
// followed); a path's file is taken for an existing one.
std::optional<std::pair<uint32_t, uint32_t>> readCompanionCodes(const std::string& path);
bool writeCompanionCodes(const std::string& path, uint32_t type, uint32_t creator);
bool isCompanionFile(const std::string& companion);

}  // namespace platform::appledouble
