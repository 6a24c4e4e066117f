#include "diff/MakeSabunData.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

#include "platform/ByteReader.h"

namespace {

// A diff is a regular file, reached through any links on the way: a FIFO or a device put at
// its name (a resources folder that another user may change) is refused, not waited on.
std::optional<std::vector<uint8_t>> readDiffFile(platform::FileSystem& fs, const std::string& path) {
  const std::optional<std::string> real = fs.realPath(path);
  if (!real) return std::nullopt;
  const std::optional<platform::FileHandle> file = fs.openRegularFile(*real);
  if (!file) return std::nullopt;
  return fs.readWhole(*file);
}

}  // namespace

MakeSabunData::MakeSabunData(platform::FileSystem& fs) : m_fs(fs) {}

bool MakeSabunData::checkSabunData(const std::string& path, char* fontName, uint32_t* version,
                                   platform::FileSystem& fs) {
  auto bytes = readDiffFile(fs, path);
  if (!bytes || bytes->empty()) return false;
  platform::ByteReader r(*bytes);
  char magic[4];
  char name[32];
  uint32_t fontVersion = 0;
  if (!r.readBytes(magic, sizeof magic) || std::memcmp(magic, kUpdateMagic, 4) != 0) return false;
  if (!r.readBytes(name, sizeof name) || !r.readU32(&fontVersion)) return false;
  std::memcpy(fontName, name, sizeof name);
  *version = fontVersion;
  return true;
}

bool MakeSabunData::loadSabunData(const std::string& path) {
  auto bytes = readDiffFile(m_fs, path);
  if (!bytes || bytes->empty()) return false;
  return loadSabunBytes(std::move(*bytes));
}

bool MakeSabunData::loadSabunBytes(std::span<const uint8_t> bytes) {
  // The size is tested before the copy is made, not only in parse.
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
  // A diff too large for the memory left is refused, not thrown.
  try {
    // The temporary vector selects the overload that takes the buffer over, so the handler also
    // covers allocations made while parsing.
    return loadSabunBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool MakeSabunData::loadSabunBytes(std::vector<uint8_t>&& bytes) {
  // The entries of a diff loaded before see its file: they go first.
  m_SabunTagArray.clear();
  // These are raw pointers to the entries just destroyed.
  m_byPosition.fill(nullptr);
  m_file = std::move(bytes);
  return parse(m_file);
}

bool MakeSabunData::parse(std::span<const uint8_t> file) {
  if (file.empty() || file.size() > static_cast<size_t>(INT32_MAX)) return false;
  // Every read is bounds-checked, so the file needs no terminating zero byte; the entries keep
  // their records and see their inserted bytes in the file.
  m_fileLength = static_cast<int32_t>(file.size());
  m_SabunTagArray.clear();
  m_byPosition.fill(nullptr);
  m_UpdateHeader = {};

  platform::ByteReader r(file);
  _UPDATE_HEADER h{};
  if (!r.readBytes(h.font_header, sizeof h.font_header) || !r.readBytes(h.font_name, sizeof h.font_name) ||
      !r.readU32(&h.font_version) || !r.readU32(&h.font_length) || !r.readU8(&h.tagNum) ||
      !r.readBytes(h.createtime, sizeof h.createtime))
    return false;
  m_UpdateHeader = h;

  for (uint32_t i = 0; i < h.tagNum; ++i) {
    std::span<const uint8_t> tag;
    uint8_t tablePos = 0, dataPos = 0;
    uint32_t sabunOffset = 0, length = 0, offset = 0;
    if (!r.readBytes(4, &tag) || !r.readU8(&tablePos) || !r.readU8(&dataPos) || !r.readU32(&sabunOffset) ||
        !r.readU32(&length) || !r.readU32(&offset))
      return false;
    // Each entry has its own allocation, so the pointers in m_byPosition stay valid when the
    // vector grows.
    auto& entry = m_SabunTagArray.emplace_back(std::make_unique<SabunTagObject>());
    entry->setTagTableData(tag.data(), tablePos, dataPos, sabunOffset, length, offset);
    // Must come before the subspan, whose start may not lie past the end. Offset 0 passes, as the
    // file is not empty, and means that there is no block to parse.
    if (sabunOffset >= static_cast<uint32_t>(m_fileLength)) return false;
    if (sabunOffset != 0 && !entry->setOldNewData(file.subspan(sabunOffset))) return false;
    // The first entry wins; a later one with the same position stays in the list but is not found
    // by position.
    if (m_byPosition[tablePos] == nullptr) m_byPosition[tablePos] = entry.get();
  }
  return true;
}

const SabunTagObject* MakeSabunData::getSabunTagTableNum(int32_t position) const {
  if (position < 0 || static_cast<size_t>(position) >= m_byPosition.size()) return nullptr;
  return m_byPosition[static_cast<size_t>(position)];
}

uint64_t MakeSabunData::revisedFontEnd() const {
  // sfnt offset table and table record sizes.
  constexpr uint64_t kDirectoryHeader = 12, kDirectoryRecord = 16;
  uint64_t end = kDirectoryHeader + kDirectoryRecord * m_UpdateHeader.tagNum;
  for (const auto& entry : m_SabunTagArray) {
    // Summed in 64 bits, as offset plus length can exceed 32. With 10 tables the directory ends at
    // 12 + 160 = 172; a table at 172 of 50 bytes ends at 222, rounded up to 224.
    const _UPDATE_TAG_TABLE t = entry->getUpdateTagTable();
    end = std::max(end, (uint64_t{t.up_dataOffset} + t.up_datalength + 3) / 4 * 4);
  }
  return end;
}
