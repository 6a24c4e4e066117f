// Building the revised font from the installed font and its diff: loading the installed
// font into its tables, testing that the diff fits it, assembling the revised image and
// writing it.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "diff/MakeSabunData.h"
#include "manifest/ManifestCheck.h"
#include "opentype/CommonTool.h"
#include "update/FontReplacement.h"
#include "opentype/OpenTypeManager.h"
#include "opentype/UpdateProgress.h"
#include "platform/Path.h"
#include "platform/TextFormat.h"
#include "platform/ByteReader.h"

namespace {

using platform::formatWithString;
using platform::lastPathComponent;

// The tables a revisable font may hold.
constexpr char kKnownTags[][5] = {"BASE", "CFF ", "EBDT", "EBLC", "GPOS", "GSUB", "OS/2", "VORG", "cmap",
                                  "head", "hhea", "hmtx", "maxp", "name", "post", "vhea", "vmtx"};

bool isKnownTag(const char* tag) {
  return std::any_of(std::begin(kKnownTags), std::end(kKnownTags),
                     [&](const char* known) { return std::memcmp(known, tag, 4) == 0; });
}

uint32_t tagKey(const char* tag) {
  return (uint32_t{static_cast<uint8_t>(tag[0])} << 24) | (uint32_t{static_cast<uint8_t>(tag[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(tag[2])} << 8) | uint32_t{static_cast<uint8_t>(tag[3])};
}

// The largest revised font we build: lengths are held in signed 32-bit fields.
constexpr uint32_t kMaxFontLength = static_cast<uint32_t>(INT32_MAX) - 4;

// Releases the revised image on every return of the build but its success, after which the
// image is kept for the verification of what landed on disk.
struct ImageRelease {
  std::vector<uint8_t>& image;
  uint32_t& length;
  bool keep = false;
  ~ImageRelease() {
    if (keep) return;
    image.clear();
    image.shrink_to_fit();
    length = 0;
  }
};

// One check run on a thread of its own beside the caller's work, its answer taken with
// result(); where no thread can be started it runs in place. Joined on every return.
class OnTheSide {
 public:
  template <class Check>
  explicit OnTheSide(Check check) {
    try {
      m_thread = std::jthread([this, check] { m_result = check(); });
    } catch (const std::system_error&) {
      m_result = check();
    } catch (const std::bad_alloc&) {
      m_result = check();
    }
  }
  std::optional<manifest::Mismatch> result() {
    if (m_thread.joinable()) m_thread.join();
    return m_result;
  }

 private:
  std::optional<manifest::Mismatch> m_result;  // before the thread, which writes it
  std::jthread m_thread;
};

}  // namespace

UpdateResult OpenTypeManager::loadOpenTypeDiff(const std::string& installedPath, UpdateProgressFunc progress,
                                               void* context, int32_t total, int32_t index) {
  // Through its folder, no link followed anywhere, and only when it is a regular file.
  const auto read = [&]() -> std::optional<std::vector<uint8_t>> {
    std::optional<HeldFont> held = FontReplacement::hold(m_fs, installedPath);
    return held ? m_fs.readWhole(held->file) : std::nullopt;
  };
  return loadFont(installedPath, read, progress, context, total, index);
}

UpdateResult OpenTypeManager::loadFont(const std::string& installedPath,
                                       const std::function<std::optional<std::vector<uint8_t>>()>& read,
                                       UpdateProgressFunc progress, void* context, int32_t total, int32_t index) {
  const std::string fileName = lastPathComponent(installedPath);
  if (update_progress::report(progress, context, total, index, 10, installedPath,
                              formatWithString(update_progress::kOpening, fileName)))
    return UPDATE_ABORTED;

  m_TagArray.clear();
  m_pReadData.clear();
  m_fileLength = 0;
  UpdateResult pending = UPDATE_ERR_READ_FONT;
  if (auto bytes = read();
      bytes && !bytes->empty() && bytes->size() <= static_cast<size_t>(INT32_MAX)) {
    // The file's own buffer is kept: every read is bounds-checked, so no terminating zero
    // byte (and no second copy of the font) is needed.
    m_fileLength = static_cast<int32_t>(bytes->size());
    m_pReadData = std::move(*bytes);
    pending = UPDATE_SUCCESS;
  }

  if (update_progress::report(progress, context, total, index, 20, installedPath,
                              formatWithString(update_progress::kReading, fileName)))
    return UPDATE_ABORTED;

  if (pending == UPDATE_SUCCESS) {
    if (!checkOpenTypeHeader(m_pReadData.data(), m_fileLength, &m_sfntHead)) return UPDATE_ERR_READ_FONT;
    const std::span<const uint8_t> file(m_pReadData.data(), static_cast<size_t>(m_fileLength));
    std::span<const uint8_t> directory;
    if (!platform::ByteReader(file).sub(kSfntHeaderSize, uint64_t{m_sfntHead.numTables} * kTableRecordSize,
                                        &directory))
      return UPDATE_ERR_READ_FONT;
    m_TagArray.reserve(m_sfntHead.numTables);
    for (size_t i = 0; i < m_sfntHead.numTables; ++i) {
      const auto record = directory.subspan(i * kTableRecordSize, kTableRecordSize);
      if (!isKnownTag(reinterpret_cast<const char*>(record.data()))) return UPDATE_ERR_READ_FONT;
      auto tag = std::make_unique<TagObj>();
      // A table that does not lie inside the file is refused here, before anyone reads it.
      if (!tag->CreateTagObject(kTypeTag, record, file)) return UPDATE_ERR_READ_FONT;
      m_TagArray.push_back(std::move(tag));
    }
  }

  if (update_progress::report(progress, context, total, index, 30, installedPath, update_progress::kTagsRead))
    return UPDATE_ABORTED;
  return pending;
}

TagObj* OpenTypeManager::getTagObjectName(const char* tag) {
  if (tag == nullptr) return nullptr;
  for (auto& obj : m_TagArray)
    if (std::strcmp(obj->tagName(), tag) == 0) return obj.get();
  return nullptr;
}

TagObj* OpenTypeManager::getTagObjectIndex(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= m_TagArray.size()) return nullptr;
  return m_TagArray[static_cast<size_t>(index)].get();
}

// Pairs every directory position of the revised font with its diff entry and installed
// table, and tests that the diff fits the installed font: one entry per position, one per
// installed table, unchanged tables of the same length, copy and insert records inside
// their tables, the directory and every table inside font_length, no table empty, tables
// 4-byte aligned and not overlapping one another or the directory (padding included, since
// a table's checksum counts its padding as zero bytes). Nothing is built when it answers
// false.
bool OpenTypeManager::matchDiffToFont(std::vector<std::pair<const SabunTagObject*, TagObj*>>* plan) {
  const _UPDATE_HEADER header = m_pSabunObject->getUpdateHeader();
  const size_t count = m_TagArray.size();
  if (header.tagNum != count || count != m_sfntHead.numTables || m_pSabunObject->entryCount() != count)
    return false;
  if (header.font_length > kMaxFontLength) return false;
  const uint64_t directoryEnd = kSfntHeaderSize + uint64_t{count} * kTableRecordSize;
  if (directoryEnd > header.font_length) return false;

  // Installed tables by tag; a font with a tag twice cannot be matched.
  std::vector<std::pair<uint32_t, TagObj*>> installed;
  installed.reserve(count);
  for (auto& obj : m_TagArray) installed.emplace_back(tagKey(obj->tagName()), obj.get());
  std::sort(installed.begin(), installed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < installed.size(); ++i)
    if (installed[i].first == installed[i - 1].first) return false;
  std::vector<bool> used(count, false);

  struct Extent {
    uint64_t begin, end;
  };
  std::vector<Extent> extents;
  extents.reserve(count);
  plan->clear();
  plan->reserve(count);
  for (size_t pos = 0; pos < count; ++pos) {
    const SabunTagObject* entry = m_pSabunObject->getSabunTagTableNum(static_cast<int32_t>(pos));
    if (entry == nullptr) return false;
    const _UPDATE_TAG_TABLE t = entry->getUpdateTagTable();
    const uint32_t key = tagKey(t.name);
    auto it = std::lower_bound(installed.begin(), installed.end(), key,
                               [](const auto& a, uint32_t k) { return a.first < k; });
    if (it == installed.end() || it->first != key) return false;
    const size_t slot = static_cast<size_t>(it - installed.begin());
    if (used[slot]) return false;
    used[slot] = true;
    TagObj* tag = it->second;
    const uint64_t installedLength = tag->installedData().size();

    if (entry->isUpdateFlag()) {
      for (const OldTagObject& copy : entry->oldCopies()) {
        const _oldFontStruct c = copy.getOldFontStruct();
        if (!platform::rangeFits(c.src_offset, c.src_length, installedLength) ||
            !platform::rangeFits(c.dst_offset, c.src_length, t.up_datalength))
          return false;
      }
      for (const NewTagObject& insert : entry->newCopies()) {
        const _newFontStruct n = insert.getNewStructFont();
        if (!platform::rangeFits(n.offset, n.length, t.up_datalength)) return false;
      }
    } else if (installedLength != t.up_datalength) {
      return false;
    }
    // Every known table has a header of its own; an empty table record makes a malformed font.
    if (t.up_datalength == 0) return false;
    if (!platform::rangeFits(t.up_dataOffset, t.up_datalength, header.font_length)) return false;
    if (t.up_dataOffset % 4 != 0 || t.up_dataOffset < directoryEnd) return false;
    if (t.up_datalength != 0)
      extents.push_back({t.up_dataOffset, t.up_dataOffset + ((uint64_t{t.up_datalength} + 3) & ~uint64_t{3})});
    plan->emplace_back(entry, tag);
  }
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  for (size_t i = 1; i < extents.size(); ++i)
    if (extents[i].begin < extents[i - 1].end) return false;
  return true;
}

// With a manifest beside the diff: on the old side, every installed table whose bytes reach
// the revised font (one that the diff copies ranges from or takes over unchanged) must be the
// foundry's old version; on the new side, every table of the revised `image` (built from a
// diff that fits) must be the foundry's new version, and none of those missing.
std::vector<manifest::TableView> OpenTypeManager::manifestTables(manifest::Side side,
                                                                 std::span<const uint8_t> image) {
  std::vector<manifest::TableView> tables;
  if (m_manifest.state != manifest::ManifestFile::Loaded) return tables;
  tables.reserve(m_pSabunObject->entryCount());
  for (size_t i = 0; i < m_pSabunObject->entryCount(); ++i) {
    const SabunTagObject* entry = m_pSabunObject->entryAt(i);
    const _UPDATE_TAG_TABLE t = entry->getUpdateTagTable();
    manifest::TableView view;
    std::memcpy(view.tag.data(), t.name, 4);
    if (side == manifest::Side::New) {
      view.bytes = image.subspan(t.up_dataOffset, t.up_datalength);
    } else if (entry->isUpdateFlag() && entry->oldCopies().empty()) {
      continue;  // carried whole in insert records: no byte of the installed table is used
    } else if (const TagObj* installed = getTagObjectName(entry->tagName()); installed != nullptr) {
      view.bytes = installed->installedData();
    } else {
      continue;  // no such installed table: the diff's fit refuses it
    }
    tables.push_back(view);
  }
  return tables;
}

UpdateResult OpenTypeManager::creatFontFileDiff(const std::string& installedPath, const std::string& diffPath,
                                                const std::string& outputPath, UpdateProgressFunc progress,
                                                void* context, int32_t total, int32_t index) {
  ImageRelease release{m_pWriteData, m_WriteLength};
  const std::string diffName = lastPathComponent(diffPath);
  if (update_progress::report(progress, context, total, index, 40, installedPath,
                              formatWithString(update_progress::kOpening, diffName)))
    return UPDATE_ABORTED;

  m_pSabunObject = std::make_unique<MakeSabunData>(m_fs);
  m_refusal.reset();
  if (!m_pSabunObject->loadSabunData(diffPath)) return UPDATE_ERR_READ_DIFF;
  // The revised image is allocated from font_length: it must be what the tag table describes.
  const uint64_t revisedEnd = m_pSabunObject->revisedFontEnd();
  const uint32_t fontLength = m_pSabunObject->getUpdateHeader().font_length;
  if (fontLength != revisedEnd || revisedEnd > kMaxFontLength) {
    m_refusal = diff::Refusal{diff::Rule::FontLength, std::nullopt, std::nullopt,
                              "font_length " + std::to_string(fontLength) +
                                  (fontLength != revisedEnd ? " is not where the tag table's last table ends, padded (" +
                                                                  std::to_string(revisedEnd) + ")"
                                                            : " is beyond the largest font built")};
    return UPDATE_ERR_READ_DIFF;
  }
  m_manifest = manifest::loadManifestFor(m_fs, diffPath);
  if (m_manifest.state == manifest::ManifestFile::Refused) {
    m_refusal = diff::Refusal{diff::Rule::ManifestReadable, std::nullopt, std::nullopt, m_manifest.reason};
    return UPDATE_ERR_READ_DIFF;
  }

  if (update_progress::report(progress, context, total, index, 55, installedPath,
                              formatWithString(update_progress::kReading, diffName)))
    return UPDATE_ABORTED;

  // The installed font must have been loaded, and the diff must fit it, before any byte
  // of the revised image is made.
  if (m_pReadData.empty() || m_TagArray.size() != m_sfntHead.numTables) return UPDATE_ERR_READ_FONT;
  // The old side of the manifest is hashed beside the build, and answered first, so that a
  // changed installed table is named even where it also breaks a rule of the diff's fit (a
  // table truncated, say).
  const std::vector<manifest::TableView> oldTables = manifestTables(manifest::Side::Old, {});
  OnTheSide oldSide([this, &oldTables] {
    return manifest::firstMismatch(m_manifest.manifest, manifest::Side::Old, oldTables);
  });
  auto refusedAs = [this](std::optional<manifest::Mismatch> mismatch) {
    if (mismatch) m_refusal = manifest::refusalOf(*mismatch);
    return mismatch.has_value();
  };
  std::vector<std::pair<const SabunTagObject*, TagObj*>> plan;
  const bool fits = matchDiffToFont(&plan);
  if (!fits) {
    refusedAs(oldSide.result());
    return UPDATE_ERR_READ_FONT;
  }

  const _UPDATE_HEADER header = m_pSabunObject->getUpdateHeader();
  m_WriteLength = header.font_length;
  // A font too large for the memory left is answered, not thrown.
  try {
    m_pWriteData.assign(size_t{m_WriteLength} + 1, 0);
  } catch (const std::bad_alloc&) {
    return refusedAs(oldSide.result()) ? UPDATE_ERR_READ_FONT : UPDATE_ERR_WRITE_FONT;
  }
  const std::span<uint8_t> image(m_pWriteData.data(), m_WriteLength);
  platform::ByteWriter out(image);
  std::memcpy(image.data(), &m_sfntHead.version, 4);
  out.putU16(4, m_sfntHead.numTables);
  out.putU16(6, m_sfntHead.searchRange);
  out.putU16(8, m_sfntHead.entrySelector);
  out.putU16(10, m_sfntHead.rangeShift);

  // First pass, by directory position: each revised table is built straight into its
  // place in the image, so the font is held only twice (installed copy and image).
  for (auto& [entry, tag] : plan) {
    const _UPDATE_TAG_TABLE t = entry->getUpdateTagTable();
    if (!tag->createUpdateTagObject(*entry, image.subspan(t.up_dataOffset, t.up_datalength)))
      return UPDATE_ERR_READ_FONT;
  }
  // Second pass, by installed directory order: the revised directory records.
  for (auto& obj : m_TagArray) {
    const _TableList r = obj->getNewTableList();
    const uint64_t at = kSfntHeaderSize + uint64_t(obj->getTableNum()) * kTableRecordSize;
    if (!out.putBytes(at, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(r.tag), 4)) ||
        !out.putU32(at + 4, r.checksum) || !out.putU32(at + 8, r.offset) || !out.putU32(at + 12, r.length))
      return UPDATE_ERR_READ_FONT;
  }
  // The new side: every revised table but `name` and `head` is final now and hashed while the
  // old side may still be hashed; those two follow the serial and the checksum adjustment.
  std::vector<manifest::TableView> newTables = manifestTables(manifest::Side::New, image), patchedLater;
  const auto patched = std::stable_partition(newTables.begin(), newTables.end(), [](const manifest::TableView& v) {
    return v.tag != sfnt::makeTag("name") && v.tag != sfnt::makeTag("head");
  });
  const std::vector<manifest::TableView> finalTables(newTables.begin(), patched);
  patchedLater.assign(patched, newTables.end());
  std::optional<manifest::Mismatch> newMismatch =
      manifest::firstMismatch(m_manifest.manifest, manifest::Side::New, finalTables);
  if (refusedAs(oldSide.result())) return UPDATE_ERR_READ_FONT;

  if (UpdateResult r = changeSerialNumber(installedPath, m_sfntHead, progress, context, total, index);
      r != UPDATE_SUCCESS)
    return r;
  if (UpdateResult r = setCheckSumAdjustment(installedPath, m_sfntHead, progress, context, total, index);
      r != UPDATE_SUCCESS)
    return r;
  if (!newMismatch) newMismatch = manifest::firstMismatch(m_manifest.manifest, manifest::Side::New, patchedLater);
  if (!newMismatch) newMismatch = manifest::firstMissing(m_manifest.manifest, manifest::Side::New, newTables);
  if (refusedAs(newMismatch)) return UPDATE_ERR_WRITE_FONT;

  if (update_progress::report(progress, context, total, index, 90, installedPath,
                              formatWithString(update_progress::kWriting, diffName)))
    return UPDATE_ABORTED;
  // The output is the update's temporary file, created empty and exclusively beforehand in
  // the private temporary folder (or new here): never a file with contents, nor a link.
  if (!m_fs.writeFile(outputPath, image, platform::WriteMode::CreateOrFillEmpty)) return UPDATE_ERR_WRITE_FONT;
  m_VerifyCheckSum = CommonTool::sumWholeWords(image);
  release.keep = true;
  return UPDATE_SUCCESS;
}
