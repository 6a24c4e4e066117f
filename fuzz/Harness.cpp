#include "fuzz/Harness.h"

#include <cstdlib>

#include "diff/DiffCheck.h"
#include "diff/MakeSabunData.h"
#include "opentype/Identification.h"
#include "opentype/RevisionBuild.h"
#include "platform/ByteReader.h"
#include "sfnt/Checksum.h"
#include "sfnt/Directory.h"
#include "sfnt/Tables.h"

namespace fuzz_harness {

namespace {

// Revised fonts above this length are skipped: building one is legitimate, but only
// allocates memory without reaching new code.
constexpr uint32_t kMaxRevisedLength = 16u << 20;
constexpr size_t kDiffFontLengthOffset = 40;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The revised font's directory describes a well-formed sfnt: the directory and every table
// inside the file, every table non-empty, 4-byte aligned and clear of the directory and of
// every other table (padding included).
bool wellFormed(std::span<const uint8_t> font) {
  sfnt::Directory d;
  if (!sfnt::readDirectory(font, &d) || d.firstOverlap()) return false;
  for (const sfnt::TableRecord& r : d.tables)
    if (r.length == 0 || r.offset % 4 != 0) return false;
  return true;
}

}  // namespace

void loadDiff(const uint8_t* data, size_t size) {
  MakeSabunData diff;
  if (!diff.loadSabunBytes(std::span<const uint8_t>(data, size))) return;
  uint64_t total = 0;
  for (size_t i = 0; i < diff.entryCount(); ++i) {
    const SabunTagObject* e = diff.entryAt(i);
    for (int32_t k = 0; k < e->getOldCopyArraySize(); ++k) total += e->getOldTagObject(k)->getOldFontStruct().src_length;
    for (int32_t k = 0; k < e->getNewCopyArraySize(); ++k) {
      const NewTagObject* n = e->getNewTagObject(k);
      if (n->getData().size() != n->getNewStructFont().length) std::abort();
      total += sfnt::tableChecksum(n->getData());
    }
  }
  for (int32_t pos = 0; pos < 256; ++pos) diff.getSabunTagTableNum(pos);
  for (const diff::Refusal& r : diff::allRefusals(diff, nullptr)) total += diff::describe(r).size();
  (void)total;
}

void identifyFont(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  FontInfo source;
  source.setNumber(FontInfo::kVersion, 0x00010000);
  source.setString(FontInfo::kFontName, "VT-KoruminaTQzw5-Reg");
  uint64_t version = 0;
  identification::identifyFont(bytes, source, &version);
  sfnt::Directory font;
  if (!revision::readInstalledFont(bytes, &font)) return;
  revision::SerialField macintosh{}, windows{};
  revision::takeSerials(font, &macintosh, &windows);
  for (const sfnt::TableRecord& r : font.tables) sfnt::tableChecksum(font.data(r));
}

void buildFont(const uint8_t* data, size_t size) {
  if (size < 4) return;
  const size_t rest = size - 4;
  const size_t fontLength = be32(data) % (rest + 1);
  const std::span<const uint8_t> font(data + 4, fontLength);
  const std::span<const uint8_t> diffBytes(data + 4 + fontLength, rest - fontLength);
  if (diffBytes.size() >= kDiffFontLengthOffset + 4 && be32(diffBytes.data() + kDiffFontLengthOffset) > kMaxRevisedLength)
    return;
  MakeSabunData diff;
  const bool loaded = diffBytes.size() > 0 && diff.loadSabunBytes(diffBytes);
  // Every rule against the installed font, listed as inspect would, and then the build.
  if (sfnt::Directory installed; loaded && revision::readInstalledFont(font, &installed)) diff::allRefusals(diff, &installed);
  // A font without serials is still built, with empty ones.
  const revision::Outcome built = revision::buildRevisedFont(font, loaded ? &diff : nullptr, false);
  // Handing the installed bytes back as the build takes them walks the records by destination
  // and releases the pages no record still reads: the same answer and bytes as the plain build
  // over a copy that is kept.
  std::vector<uint8_t> given(font.begin(), font.end());
  const revision::Outcome handedBack = revision::buildRevisedFont(given, loaded ? &diff : nullptr, false, {},
                                                                  revision::InstalledBytes::Released);
  if (handedBack.result != built.result || handedBack.image != built.image) std::abort();
  if (built.result != UPDATE_SUCCESS) return;
  if (sfnt::tableChecksum(built.image) != sfnt::head::kChecksumMagic) std::abort();
  if (!wellFormed(built.image)) std::abort();
  if (sfnt::sumWholeWords(built.image) != built.verifySum) std::abort();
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
