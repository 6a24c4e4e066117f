#include "fuzz/Harness.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "diff/MakeSabunData.h"
#include "opentype/CommonTool.h"
#include "opentype/OpenTypeManager.h"
#include "platform/ByteReader.h"
#include "platform/MemoryFileSystem.h"

namespace fuzz_harness {

namespace {

constexpr const char* kFontPath = "/fonts/VT-KoruminaTQzw5-Reg.otf";
constexpr const char* kDiffPath = "/resources/VT-KoruminaTQzw5-Reg.pa";
constexpr const char* kOutputPath = "/tmp/125";
// Revised fonts above this length are skipped: building one is legitimate, but only
// allocates memory without reaching new code.
constexpr uint32_t kMaxRevisedLength = 16u << 20;
constexpr size_t kDiffFontLengthOffset = 40;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The revised font's directory describes a well-formed sfnt: the directory inside the file,
// every table non-empty, 4-byte aligned, after the directory, inside the file and clear of
// every other table (padding included).
bool wellFormed(const std::vector<uint8_t>& font) {
  platform::ByteReader r(font);
  uint16_t numTables = 0;
  if (!r.skip(4) || !r.readU16(&numTables) || !r.skip(6)) return false;
  const uint64_t directoryEnd = 12 + 16 * uint64_t{numTables};
  std::vector<std::pair<uint64_t, uint64_t>> extents;
  for (uint16_t i = 0; i < numTables; ++i) {
    uint32_t checksum = 0, offset = 0, length = 0;
    if (!r.skip(4) || !r.readU32(&checksum) || !r.readU32(&offset) || !r.readU32(&length)) return false;
    if (length == 0 || offset % 4 != 0 || offset < directoryEnd || !platform::rangeFits(offset, length, font.size()))
      return false;
    extents.emplace_back(offset, uint64_t{offset} + ((uint64_t{length} + 3) & ~uint64_t{3}));
  }
  std::sort(extents.begin(), extents.end());
  for (size_t i = 1; i < extents.size(); ++i)
    if (extents[i].first < extents[i - 1].second) return false;
  return true;
}

// Stops the run at step 90 now and then, so the stop paths are fuzzed too.
bool progress(int32_t, int32_t current, const std::string&, const std::string&, void* context) {
  return current == *static_cast<int32_t*>(context);
}

}  // namespace

void loadDiff(const uint8_t* data, size_t size) {
  platform::MemoryFileSystem fs;
  fs.setFile(kDiffPath, std::vector<uint8_t>(data, data + size));
  char name[33] = {};
  uint32_t version = 0;
  MakeSabunData::checkSabunData(kDiffPath, name, &version, fs);
  MakeSabunData diff(fs);
  if (!diff.loadSabunData(kDiffPath)) return;
  uint64_t total = 0;
  for (size_t i = 0; i < diff.entryCount(); ++i) {
    const SabunTagObject* e = diff.entryAt(i);
    for (int32_t k = 0; k < e->getOldCopyArraySize(); ++k) total += e->getOldTagObject(k)->getOldFontStruct().src_length;
    for (int32_t k = 0; k < e->getNewCopyArraySize(); ++k) {
      const NewTagObject* n = e->getNewTagObject(k);
      if (n->getData().size() != n->getNewStructFont().length) std::abort();
      total += CommonTool::calcTableCheckSum(n->getData());
    }
  }
  for (int32_t pos = 0; pos < 256; ++pos) diff.getSabunTagTableNum(pos);
  (void)total;
}

void identifyFont(const uint8_t* data, size_t size) {
  platform::MemoryFileSystem fs;
  fs.setFile(kFontPath, std::vector<uint8_t>(data, data + size));
  FontInfo source;
  source.setNumber(FontInfo::kVersion, 0x00010000);
  source.setString(FontInfo::kFontName, "VT-KoruminaTQzw5-Reg");
  {
    OpenTypeManager m(fs);
    uint64_t version = 0;
    m.checkOpenTypeVersion(kFontPath, source, &version);
  }
  OpenTypeManager m(fs);
  if (m.loadOpenTypeDiff(kFontPath, nullptr, nullptr, 1, 0) != UPDATE_SUCCESS) return;
  m.takeSerialNumber();
  for (size_t i = 0; i < m.tagCount(); ++i) {
    const TagObj* t = m.getTagObjectIndex(static_cast<int32_t>(i));
    CommonTool::calcTableCheckSum(t->installedData());
  }
}

void buildFont(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const size_t rest = size - 4;
  const size_t fontLength = be32(data) % (rest + 1);
  std::vector<uint8_t> font(data + 4, data + 4 + fontLength);
  std::vector<uint8_t> diff(data + 4 + fontLength, data + size);
  if (diff.size() >= kDiffFontLengthOffset + 4 && be32(diff.data() + kDiffFontLengthOffset) > kMaxRevisedLength) return;
  int32_t stopAt = (size % 7 == 0) ? 90 : -1;

  platform::MemoryFileSystem fs;
  fs.setFile(kFontPath, std::move(font));
  fs.setFile(kDiffPath, std::move(diff));
  OpenTypeManager m(fs);
  if (m.loadOpenTypeDiff(kFontPath, progress, &stopAt, 1, 0) != UPDATE_SUCCESS) return;
  m.takeSerialNumber();  // a font without serials is still built, with empty ones
  if (m.creatFontFileDiff(kFontPath, kDiffPath, kOutputPath, progress, &stopAt, 1, 0) != UPDATE_SUCCESS) return;
  const std::vector<uint8_t>& out = fs.file(kOutputPath);
  if (CommonTool::calcTableCheckSum(out) != 0xB1B0AFBAu) std::abort();
  if (!wellFormed(out)) std::abort();
  if (!m.compareFontData(kOutputPath, m.verifyCheckSum())) std::abort();
}

std::vector<uint8_t> joinBuildInput(const std::vector<uint8_t>& font, const std::vector<uint8_t>& diff) {
  std::vector<uint8_t> out;
  const uint32_t n = static_cast<uint32_t>(font.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(n >> shift));
  out.insert(out.end(), font.begin(), font.end());
  out.insert(out.end(), diff.begin(), diff.end());
  return out;
}

}  // namespace fuzz_harness
