#pragma once
// A whole diff file in memory: its header, its tag table and each table's change block.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "diff/SabunTagObject.h"
#include "diff/SabunTypes.h"
#include "platform/FileSystem.h"

class MakeSabunData {
 public:
  explicit MakeSabunData(platform::FileSystem& fs = platform::systemFileSystem());
  MakeSabunData(const MakeSabunData&) = delete;
  MakeSabunData& operator=(const MakeSabunData&) = delete;

  // Quick test of a candidate diff file: true when it can be read and begins with "VTTP"
  // followed by a whole name and version. Then the 32 name bytes are copied into
  // `fontName` (at least 33 bytes, zeroed by the caller) and the version is stored.
  // On false neither output is touched.
  static bool checkSabunData(const std::string& path, char* fontName, uint32_t* version,
                             platform::FileSystem& fs = platform::systemFileSystem());

  // Reads and parses the diff file. False when it cannot be read, is empty, or its header,
  // tag table, a change block, a record or insert data run past the end of the file.
  bool loadSabunData(const std::string& path);
  // The same over bytes already in memory: copied, or taken over. The loaded diff holds the
  // file's bytes, which its insert records are seen in.
  bool loadSabunBytes(std::span<const uint8_t> bytes);
  bool loadSabunBytes(std::vector<uint8_t>&& bytes);

  _UPDATE_HEADER getUpdateHeader() const { return m_UpdateHeader; }
  // The first entry whose tablePos is `position`, or null.
  const SabunTagObject* getSabunTagTableNum(int32_t position) const;
  size_t entryCount() const { return m_SabunTagArray.size(); }
  const SabunTagObject* entryAt(size_t index) const {
    return index < m_SabunTagArray.size() ? m_SabunTagArray[index].get() : nullptr;
  }
  int32_t fileLength() const { return m_fileLength; }
  // Where the revised font that the tag table describes ends: the end of its last table,
  // padded to 4 bytes, or of its directory when that lies further. font_length must be it.
  uint64_t revisedFontEnd() const;

 private:
  bool parse(std::span<const uint8_t> file);

  platform::FileSystem& m_fs;
  std::vector<uint8_t> m_file;  // the loaded file: the insert records' bytes lie in it
  int32_t m_fileLength = 0;
  _UPDATE_HEADER m_UpdateHeader{};
  std::vector<std::unique_ptr<SabunTagObject>> m_SabunTagArray;
  // First entry for each of the 256 possible positions, so lookups do not rescan.
  std::array<const SabunTagObject*, 256> m_byPosition{};
};
