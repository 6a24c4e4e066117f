#pragma once
// The pure revision build: an installed font's bytes and its loaded diff in, the revised
// font image out, with the licensee's serial carried over and every checksum set. No file
// system and no progress: OpenTypeManager's designed steps report around these stages and
// keep the reading and writing, while the tool, the fuzzers and the tests call the build
// itself.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "diff/MakeSabunData.h"
#include "diff/Refusal.h"
#include "manifest/Manifest.h"
#include "manifest/ManifestCheck.h"
#include "platform/ByteBuffer.h"
#include "platform/FileSystem.h"
#include "platform/StandbyThread.h"
#include "platform/Watermark.h"
#include "sfnt/Directory.h"
#include "update/UpdateTypes.h"

namespace revision {

// Size of each serial field, in bytes: a longer serial is refused.
inline constexpr size_t kSerialFieldSize = 255;
using SerialField = std::array<uint8_t, kSerialFieldSize>;

// The installed font as the build takes it: an offset table with CFF outlines ("OTTO"), a
// directory whose tables lie inside the bytes, every tag one of the 17 known.
bool readInstalledFont(std::span<const uint8_t> bytes, sfnt::Directory* out);

// The serials of the installed font: the string of its first Macintosh (1, 0, 0, 13) and
// first Windows (3, 1, 0x0409, 13) serial record, each zero-padded in its field. False when
// it has no name table or either record is missing, longer than its field or outside the
// table (what was found is still in the fields), with `why` (when given) saying which.
bool takeSerials(const sfnt::Directory& installed, SerialField* macintosh, SerialField* windows,
                 std::string* why = nullptr);

// The end of the refusal of a serial record of `length` bytes, longer than its field.
std::string serialTooLong(size_t length);

// Builds one revised table into `table` (its place in the revised image: up_datalength
// bytes, whatever they held) from the installed table and its diff entry: copy records
// first, then insert records over them, zero where no record writes; an unchanged table is
// copied whole. Sets the table's revised directory
// record (tag, checksum over the padded table, up_dataOffset, length). False, with nothing
// written, when a record reaches outside either table or an unchanged table's length differs.
// `finalUpTo`, when given, is told how far from the table's start the bytes are final as the
// build goes (records in ascending disjoint order, or a table copied whole, in steps).
// `sourceFinal`, when given, is asked before each copy whether the installed table's bytes
// below that end are final (it waits until they are, while the font is still being read);
// false stops the build, which is then false with the table part written.
// `usedUpTo`, when given, is told below which offset the installed table's bytes are no
// longer needed (copies whose sources ascend, or a table copied whole, in steps; else at
// the end).
bool buildTable(std::span<const uint8_t> installedTable, const sfnt::Tag& tag, const SabunTagObject& entry,
                std::span<uint8_t> table, sfnt::TableRecord* revised,
                const std::function<void(uint64_t)>& finalUpTo = {},
                const std::function<void(uint64_t)>& usedUpTo = {},
                const std::function<bool(uint64_t)>& sourceFinal = {});

// The revised image of a diff that the checker passed for this installed font: the installed
// offset table, every table built in its place and the directory records at the diff's
// positions; zero elsewhere. Empty when a table cannot be built.
std::optional<platform::ByteBuffer> assembleImage(const sfnt::Directory& installed, const MakeSabunData& diff);

// Whether the revised image has a name table (a serial to write) or a head table of at
// least 12 bytes (a checkSumAdjustment to set): the designed steps ask before they report.
bool hasNameTable(std::span<const uint8_t> image);
bool hasHeadTable(std::span<const uint8_t> image);

// Fills every serial record (name ID 13) of the revised name table, the Macintosh ones from
// `macintosh` and all others from `windows`, padded or cut to the record's length, and
// renews the name table's directory checksum. False, with nothing changed, when there is no
// name table or a record cannot be filled: longer than a field, outside the table, over the
// header or the records, or sharing bytes with another record's string.
bool writeSerials(std::span<uint8_t> image, const SerialField& macintosh, const SerialField& windows);

// With a manifest beside the diff, the tables each side of it is checked on: on the old
// side every installed table whose bytes reach the revised font (one that the diff copies
// ranges from or takes over unchanged); on the new side every table of the revised `image`
// (built from a diff that fits).
std::vector<manifest::TableView> manifestTables(manifest::Side side, const MakeSabunData& diff,
                                                const sfnt::Directory& installed, std::span<const uint8_t> image);
// The checker and the revised image, with the manifest's checks beside them where a manifest
// is used: its old side hashed on a second thread while the checker runs and the image is
// assembled, and the new side's tables that are final once built (all but name and head,
// which the serial and the checksums change) hashed on a third thread that follows the
// assembly table by table, so that it finishes just after it (without threads, each check
// runs in place). `result`:
// UPDATE_SUCCESS with the image; UPDATE_ERR_READ_FONT with the refusal (the old side's
// before the checker's) or when a table cannot be built; UPDATE_ERR_WRITE_FONT when the
// memory for the image ran out.
struct CheckedImage {
  UpdateResult result = UPDATE_ERR_READ_FONT;
  std::optional<diff::Refusal> refusal;
  platform::ByteBuffer image;
  std::optional<manifest::Mismatch> newMismatch;  // among the final tables; told after the serial
};
// With InstalledBytes::Released the caller gives the installed font's bytes up to the build:
// whole 2 MB units of them that no copy still to come takes (and that the old side has
// hashed) go back to the system as the build goes, so that the installed font and the revised
// image are not both held whole; they read as zero afterwards.
// With `read`, the installed font is still being read (its bytes final below the mark): each
// check and copy waits for the bytes it takes, and stops when the read stops short. With
// `sides`, the two sides' checks run on those threads, started beforehand.
enum class InstalledBytes { Kept, Released };
struct SideThreads {
  platform::StandbyThread* oldSide = nullptr;
  platform::StandbyThread* newSide = nullptr;
};
CheckedImage assembleChecked(const sfnt::Directory& installed, const MakeSabunData& diff,
                             const manifest::Manifest* sums, InstalledBytes use = InstalledBytes::Kept,
                             const platform::Watermark* read = nullptr, SideThreads* sides = nullptr);
// The new side's verdict once the serial and the checksums are in `image`: the final tables'
// mismatch, else name's and head's, else a table of the manifest that the image lacks.
// Nothing of the installed font is needed: the build may have handed it back already.
std::optional<diff::Refusal> newSideRefusal(const CheckedImage& checked, const manifest::Manifest* sums,
                                            const MakeSabunData& diff, std::span<const uint8_t> image);

struct Outcome {
  UpdateResult result = UPDATE_ERR_READ_FONT;
  bool loaded = false;       // the installed font was taken
  bool serialFound = false;  // both serials were found
  std::string serialProblem;  // why not, where they were not
  SerialField macintosh{};   // the serials taken (zero where none was found)
  SerialField windows{};
  std::optional<diff::Refusal> refusal;  // why the diff does not fit the font
  platform::ByteBuffer image;             // the revised font on success
  uint32_t verifySum = 0;                 // the sum of its whole words
};

// The threads of one build beside a read, started before anything is read while the process
// is quiet (a thread started while another faults in a font-sized buffer waits long). Each
// takes one job; the builder is joined first (its job waits for the two sides' jobs).
struct BuildThreads {
  platform::StandbyThread newSide;
  platform::StandbyThread oldSide;
  platform::StandbyThread builder;
};

// The checker, the manifest's checks and the image, begun while the installed font is still
// being read: it follows that read (a ReadFollower), and once the offset table and the
// directory are in, and they and the diff allow, assembleChecked runs on the builder thread
// with the installed bytes released as it takes them, each check and copy waiting for the
// bytes it needs. Its answer is the caller's only for exactly the bytes it followed, the same
// diff and manifest (take); otherwise, or where no thread started, the build runs in place.
class BuildBesideRead : public platform::ReadFollower {
 public:
  // `diff` null: none could be loaded. The three outlive this follower.
  BuildBesideRead(BuildThreads& threads, const MakeSabunData* diff, const manifest::ManifestFile& sums);
  ~BuildBesideRead() override;
  BuildBesideRead(const BuildBesideRead&) = delete;
  BuildBesideRead& operator=(const BuildBesideRead&) = delete;

  void begin(std::span<const uint8_t> buffer) override;
  void filled(uint64_t bytes) override;
  // Stops the build beside the read and waits for it; its answer is not used.
  void abandoned() override;
  // After the read: the checked image when it was made of `installed` with `diff` and `sums`.
  // The build beside the read is over once this returns, whatever it answers.
  std::optional<CheckedImage> take(std::span<const uint8_t> installed, const MakeSabunData* diff,
                                   const manifest::Manifest* sums);
  // Whether the build began beside the read.
  bool begun() const { return m_threads.builder.busy(); }

 private:
  BuildThreads& m_threads;
  const MakeSabunData* m_diff;
  const manifest::Manifest* m_sums;
  bool m_usable;
  bool m_tried = false;
  bool m_given = false;  // the builder was given the job: the bytes may since have gone back
  std::span<const uint8_t> m_file;
  platform::Watermark m_read;
  sfnt::Directory m_directory;
  std::optional<CheckedImage> m_result;  // written by the builder's job
};

// The whole build, in the designed order: the installed font, its serials (without both,
// UPDATE_ERR_READ_FONT when `requireSerial`, else the build goes on with what was found);
// the diff (null: it could not be read), its font_length and the manifest beside it
// (refused: UPDATE_ERR_READ_DIFF); the manifest's old side and the checker
// (UPDATE_ERR_READ_FONT); the image, the serials, the checksums; the manifest's new side
// (UPDATE_ERR_WRITE_FONT).
Outcome buildRevisedFont(std::span<const uint8_t> installed, const MakeSabunData* diff, bool requireSerial,
                         const manifest::ManifestFile& sums = {}, InstalledBytes use = InstalledBytes::Kept,
                         BuildBesideRead* beside = nullptr);

}  // namespace revision
