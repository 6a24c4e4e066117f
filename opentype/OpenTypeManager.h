#pragma once
// The engine object for one font file: identifies it as a copy of a target (identification),
// builds its revised version from a diff (build, serial carry-over, checksums) and replaces
// it in place (update transaction). One instance serves one task on one thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "diff/Refusal.h"
#include "manifest/Manifest.h"
#include "opentype/RevisionBuild.h"
#include "opentype/TagObj.h"
#include "sfnt/Directory.h"
#include "sfnt/SfntTypes.h"
#include "opentype/UpdateSourceLookup.h"
#include "update/UpdateTypes.h"
#include "platform/FileSystem.h"
#include "platform/ByteBuffer.h"
#include "platform/FontInfo.h"
#include "platform/SystemServices.h"

class MakeSabunData;
class SabunTagObject;

class OpenTypeManager {
 public:
  // Size of each serial field, in bytes.
  static constexpr size_t kSerialFieldSize = revision::kSerialFieldSize;
  using SerialField = revision::SerialField;

  explicit OpenTypeManager(platform::FileSystem& fs = platform::systemFileSystem(),
                           UpdateSourceLookup* sources = nullptr,
                           platform::SystemServices& system = platform::systemServices());
  ~OpenTypeManager();
  OpenTypeManager(const OpenTypeManager&) = delete;
  OpenTypeManager& operator=(const OpenTypeManager&) = delete;

  // ---- Identification (through opentype/Identification.h) -----------------------------
  // True when the file at `path` is a copy of the update source's font; the installed
  // fontRevision is stored through `version` whenever a head record is examined.
  bool checkOpenTypeVersion(const std::string& path, const FontInfo& source, uint64_t* version);
  // True for an "OTTO" offset table; `header` is filled whenever bytes has 12 bytes.
  bool checkOpenTypeHeader(const uint8_t* bytes, int32_t length, _sfntHeader* header);
  // `record` is a 16-byte table record inside `file`.
  bool checkHeadTbleVersion(std::span<const uint8_t> record, std::span<const uint8_t> file,
                            const FontInfo& source, uint64_t* version);
  bool checknameTblFontName(std::span<const uint8_t> record, std::span<const uint8_t> file,
                            const FontInfo& source);

  // ---- Build: the steps around the pure build of opentype/RevisionBuild.h ----------------
  UpdateResult loadOpenTypeDiff(const std::string& installedPath, UpdateProgressFunc progress,
                                void* context, int32_t total, int32_t index);
  UpdateResult creatFontFileDiff(const std::string& installedPath, const std::string& diffPath,
                                 const std::string& outputPath, UpdateProgressFunc progress,
                                 void* context, int32_t total, int32_t index);
  TagObj* getTagObjectName(const char* tag);
  TagObj* getTagObjectIndex(int32_t index);

  // ---- Serial carry-over and checksums -------------------------------------------------
  bool getSerialNumber(SerialField& macintosh, SerialField& windows);
  // Zeroes the manager's own serial fields and fills them with getSerialNumber.
  bool takeSerialNumber();
  UpdateResult changeSerialNumber(const std::string& installedPath, _sfntHeader header,
                                  UpdateProgressFunc progress, void* context, int32_t total,
                                  int32_t index);
  UpdateResult setCheckSumAdjustment(const std::string& installedPath, _sfntHeader header,
                                     UpdateProgressFunc progress, void* context, int32_t total,
                                     int32_t index);
  // True when the file at `path` holds exactly the image that creatFontFileDiff built (and
  // so also sums to `expectedSum`); false without one.
  bool compareFontData(const std::string& path, uint32_t expectedSum);

  // ---- In-place update ---------------------------------------------------------------
  UpdateResult updateOpenTypeDiff(const FontInfo& target, UpdateProgressFunc progress,
                                  void* context, int32_t total, int32_t index);

  // ---- Read access for callers and tests -----------------------------------------------
  uint32_t verifyCheckSum() const { return m_VerifyCheckSum; }
  const _sfntHeader& sfntHead() const { return m_sfntHead; }
  const SerialField& serialNumber() const { return m_SerialNumber; }
  const SerialField& serialNumberUni() const { return m_SerialNumberUni; }
  size_t tagCount() const { return m_TagArray.size(); }
  platform::FileSystem& fileSystem() { return m_fs; }
  // Why the last build refused, for the log and the tool, when it says: a font_length that the
  // tag table does not describe, a manifest that does not load, a table that is not the
  // manifest's old or new version.
  const std::optional<diff::Refusal>& refusal() const { return m_refusal; }
  // Whether the build used a manifest beside its diff.
  bool usedManifest() const { return m_manifest.state == manifest::ManifestFile::Loaded; }

 private:
  // The update's steps; updateOpenTypeDiff answers memory running out in any of them.
  UpdateResult updateInPlace(const FontInfo& target, UpdateProgressFunc progress, void* context, int32_t total,
                             int32_t index);
  // loadOpenTypeDiff with the bytes `read` answers, while its reports name `shownPath`
  // (the path the scan found, when the file itself was reached through a symbolic link).
  UpdateResult loadFont(const std::string& shownPath,
                        const std::function<std::optional<platform::ByteBuffer>()>& read,
                        UpdateProgressFunc progress, void* context, int32_t total, int32_t index);
  // Does the held file hold exactly the built image? Read back in pieces.
  bool holdsBuiltImage(const platform::FileHandle& file);

  platform::FileSystem& m_fs;
  UpdateSourceLookup* m_sources;
  platform::SystemServices& m_system;

  platform::ByteBuffer m_pReadData;  // the installed file, exactly, until a build takes it
  int32_t m_fileLength = 0;
  sfnt::Directory m_directory;  // of m_pReadData, once loaded
  std::vector<std::unique_ptr<TagObj>> m_TagArray;
  SerialField m_SerialNumber{};
  SerialField m_SerialNumberUni{};
  std::unique_ptr<MakeSabunData> m_pSabunObject;
  platform::ByteBuffer m_pWriteData;  // the revised image, from its build until the manager goes
  uint32_t m_WriteLength = 0;
  _sfntHeader m_sfntHead{};
  uint32_t m_VerifyCheckSum = 0;
  manifest::ManifestFile m_manifest;  // beside the diff, loaded with it
  std::optional<diff::Refusal> m_refusal;
  // During an in-place update, the update source the loaded font was identified for: the
  // diff read from its path must still be the one whose header the inventory took.
  const FontInfo* m_identifiedFor = nullptr;
};
