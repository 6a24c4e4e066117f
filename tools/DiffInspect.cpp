#include "tools/DiffInspect.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "diff/DiffCheck.h"
#include "diff/MakeSabunData.h"
#include "platform/Unicode.h"
#include "manifest/Manifest.h"
#include "tools/DiffMaker.h"
#include "tools/JsonText.h"

namespace tools {

namespace {

// One tag table entry with the totals of its change records. The byte sums are 64-bit, so adding
// up many 32-bit lengths does not wrap.
struct EntrySummary {
  _UPDATE_TAG_TABLE entry{};
  std::string tag;
  bool changed = false;
  size_t copies = 0;
  uint64_t bytesCopied = 0;
  size_t inserts = 0;
  uint64_t bytesInserted = 0;
};

// The attribute lets the compiler check arguments against the format string. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  // Longer results are cut at 511 characters. Callers pass only numbers and short fixed words
  // through here and append file names, font names and problem texts with +, which keeps them
  // whole.
  char buf[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

// Text for a terminal: non-printable bytes as \xHH, the C1 controls (U+0080 to U+009F, which
// terminals take as CSI, OSC and the like) among them.
std::string printable(std::span<const uint8_t> bytes) {
  bool utf8 = platform::isValidUtf8(bytes);
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t c = bytes[i];
    const bool c1Lead = utf8 && c == 0xC2 && i + 1 < bytes.size() && bytes[i + 1] < 0xA0;
    if (c1Lead) {
      out += format("\\x%02X\\x%02X", c, bytes[++i]);
    } else if (c < 0x20 || c == 0x7F || (!utf8 && c >= 0x80) || c == '\\') {
      out += format("\\x%02X", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Where the manifest's new tables disagree with the tag table: another tag set or length.
diff::Refusals manifestDisagreements(const manifest::Manifest& sums, const MakeSabunData& data) {
  diff::Refusals out;
  const auto disagree = [&out](const sfnt::Tag& tag, std::string text) {
    out.push_back({diff::Rule::ManifestNewVersion, tag, std::nullopt, std::move(text)});
  };
  // First direction: each entry of the tag table must have a new table of the same length in the
  // manifest.
  for (size_t i = 0; i < data.entryCount(); ++i) {
    const _UPDATE_TAG_TABLE t = data.entryAt(i)->getUpdateTagTable();
    sfnt::Tag tag{};
    std::memcpy(tag.data(), t.name, 4);
    const manifest::TableSum* entry = sums.find(manifest::Side::New, tag);
    if (entry == nullptr) {
      disagree(tag, "the manifest has no new table '" + sfnt::tagText(tag) + "'");
    } else if (entry->length != t.up_datalength) {
      disagree(tag, "the manifest's new table '" + sfnt::tagText(tag) + "' is " + std::to_string(entry->length) +
                        " bytes, the tag table's " + std::to_string(t.up_datalength));
    }
  }
  // Second direction: tables that only the manifest lists, which the first loop cannot see.
  // Lengths need no second look here, since a tag present on both sides was compared above.
  for (const manifest::TableSum& entry : sums.newTables) {
    bool listed = false;
    for (size_t i = 0; i < data.entryCount(); ++i)
      listed = listed || std::memcmp(data.entryAt(i)->getUpdateTagTable().name, entry.tag.data(), 4) == 0;
    if (!listed) disagree(entry.tag, "the manifest's new table '" + sfnt::tagText(entry.tag) + "' is not in the tag table");
  }
  return out;
}

}  // namespace

// The cast makes the value signed: 0x00010042 is 65602 / 65536 and gives "1.001", while 0xFFFF8000
// gives "-0.500".
std::string fixedToString(uint32_t value) {
  return format("%.3f", static_cast<int32_t>(value) / 65536.0);
}

std::string longDateTimeToString(uint64_t value) {
  constexpr uint64_t kYear10000 = 253402300800ULL;  // Unix time of 10000-01-01
  // The first test must come before the subtraction, which is unsigned and would wrap for a date
  // before 1970. The second keeps the year at four digits, so the 20 characters and their
  // terminator fit the buffer below.
  if (value < kLongDateTimeUnixOffset || value - kLongDateTimeUnixOffset >= kYear10000) return "";
  time_t t = static_cast<time_t>(value - kLongDateTimeUnixOffset);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

bool inspectDiff(const std::string& name, std::span<const uint8_t> bytes, bool json,
                 const manifest::ManifestFile& sums, InspectReport* report, std::string* error) {
  // The size is tested first, so the comparison never reads past the end of a short or empty
  // input.
  if (bytes.size() < kUpdateHeaderSize || std::memcmp(bytes.data(), kUpdateMagic, 4) != 0) {
    *error = bytes.empty() ? std::string("the file is empty, not a diff")
                           : "not a diff file (no \"VTTP\" header of " + std::to_string(kUpdateHeaderSize) + " bytes)";
    return false;
  }
  MakeSabunData data;
  if (!data.loadSabunBytes(bytes)) {
    *error = "the application's loader refuses it (its tag table, a change block, a record or "
                    "insert data runs past the end of the file)";
    return false;
  }
  const _UPDATE_HEADER header = data.getUpdateHeader();
  std::span<const uint8_t> nameBytes(reinterpret_cast<const uint8_t*>(header.font_name), sizeof header.font_name);
  // A name that fills its field has no terminating NUL, hence the bounded length. The span points
  // into the local header, which must outlive it.
  nameBytes = nameBytes.first(strnlen(header.font_name, sizeof header.font_name));
  uint64_t createTime = 0;
  // Most significant byte first: a field ending in 01 02 with zeros before it gives 0x0102, or
  // 258.
  for (uint8_t b : header.createtime) createTime = (createTime << 8) | b;
  const std::string created = longDateTimeToString(createTime);

  std::vector<EntrySummary> entries;
  for (size_t i = 0; i < data.entryCount(); ++i) {
    const SabunTagObject* e = data.entryAt(i);
    EntrySummary s;
    s.entry = e->getUpdateTagTable();
    // The four tag bytes carry no terminator, so the length is given explicitly. The text table
    // later relies on the string being exactly four bytes long.
    s.tag.assign(s.entry.name, 4);
    s.changed = e->isUpdateFlag();
    s.copies = e->oldCopies().size();
    for (const OldTagObject& c : e->oldCopies()) s.bytesCopied += c.getOldFontStruct().src_length;
    s.inserts = e->newCopies().size();
    for (const NewTagObject& n : e->newCopies()) s.bytesInserted += n.getNewStructFont().length;
    entries.push_back(s);
  }

  diff::Refusals refusals = diff::allRefusals(data, nullptr);
  const std::string sumsName = manifest::manifestPathFor(name);
  diff::Refusals sumsProblems;
  if (sums.state == manifest::ManifestFile::Refused)
    sumsProblems.push_back({diff::Rule::ManifestReadable, std::nullopt, std::nullopt, sumsName + ": " + sums.reason});
  // Replaces the list instead of adding to it; nothing is lost, because a manifest cannot be both
  // refused and loaded.
  if (sums.state == manifest::ManifestFile::Loaded) sumsProblems = manifestDisagreements(sums.manifest, data);
  // Absence and refusal are decided before the list is looked at: an absent manifest leaves it
  // empty too and would otherwise count as agreeing.
  const char* sumsState = sums.state == manifest::ManifestFile::Absent    ? "absent"
                          : sums.state == manifest::ManifestFile::Refused ? "refused"
                          : sumsProblems.empty()                          ? "agrees"
                                                                          : "disagrees";
  std::vector<std::string> problems;
  for (const diff::Refusal& r : refusals) problems.push_back(diff::describe(r));
  // The manifest's own lines name the manifest (or say "manifest:") themselves.
  for (const diff::Refusal& r : sumsProblems)
    problems.push_back(r.rule == diff::Rule::ManifestReadable ? r.text : "manifest: " + r.text);
  // Joined only after the loops above, or the manifest's findings would be described twice. The
  // JSON list thus has the same order as the report's problems.
  refusals.insert(refusals.end(), sumsProblems.begin(), sumsProblems.end());

  std::string out;
  if (json) {
    out += "{\n  \"file\": " + jsonString(name) + ",\n  \"size\": " + std::to_string(bytes.size()) + ",\n";
    out += "  \"header\": {\n";
    out += "    \"font_name\": " + jsonString(nameBytes) + ",\n";
    out += format("    \"font_version\": %u,\n    \"font_version_hex\": \"0x%08X\",\n", header.font_version,
                  header.font_version);
    out += "    \"font_version_fixed\": \"" + fixedToString(header.font_version) + "\",\n";
    out += format("    \"font_length\": %u,\n    \"table_count\": %u,\n", header.font_length, header.tagNum);
    out += format("    \"created\": %" PRIu64 ",\n", createTime);
    // A date that cannot be shown becomes null here, while the raw number above is still given.
    out += "    \"created_utc\": " + (created.empty() ? std::string("null") : "\"" + created + "\"") + "\n  },\n";
    out += "  \"tables\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
      const EntrySummary& s = entries[i];
      // The separator goes before each element, so none trails after the last one, which JSON
      // forbids.
      out += i == 0 ? "\n" : ",\n";
      out += "    {\"tag\": " + jsonString(s.tag);
      out += format(", \"position\": %u, \"data_order\": %u, \"change_offset\": %u, \"length\": %u, "
                    "\"offset\": %u, \"changed\": %s, \"copies\": %zu, \"bytes_copied\": %" PRIu64
                    ", \"inserts\": %zu, \"bytes_inserted\": %" PRIu64 "}",
                    s.entry.tablePos, s.entry.dataPos, s.entry.sabunOffset, s.entry.up_datalength,
                    s.entry.up_dataOffset, s.changed ? "true" : "false", s.copies, s.bytesCopied, s.inserts,
                    s.bytesInserted);
    }
    out += entries.empty() ? "],\n" : "\n  ],\n";
    out += "  \"manifest\": {\"file\": " + jsonString(sumsName) + ", \"state\": \"" + sumsState + "\"},\n";
    out += "  \"problems\": [";
    for (size_t i = 0; i < refusals.size(); ++i) {
      const diff::Refusal& r = refusals[i];
      out += i == 0 ? "\n" : ",\n";
      // Tag and record are optional in a refusal; one that concerns the whole file has null for
      // both.
      out += std::string("    {\"rule\": \"") + diff::ruleName(r.rule) + "\", \"tag\": " +
             (r.tag ? jsonString(std::span<const uint8_t>(*r.tag)) : std::string("null")) +
             ", \"record\": " + (r.record ? std::to_string(*r.record) : std::string("null")) +
             ", \"text\": " + jsonString(r.text) + "}";
    }
    out += refusals.empty() ? "]\n}\n" : "\n  ]\n}\n";
  } else {
    out += name + ": diff file, " + std::to_string(bytes.size()) + " bytes\n";
    out += "  font_name     " + printable(nameBytes) + "\n";
    out += format("  font_version  0x%08X (%s)\n", header.font_version, fixedToString(header.font_version).c_str());
    out += format("  font_length   %u\n  tagNum        %u\n", header.font_length, header.tagNum);
    out += format("  createtime    %s (%" PRIu64 ")\n", created.empty() ? "-" : created.c_str(), createTime);
    out += "  manifest      " + sumsName + ": " + sumsState + "\n";
    out += "  tag   pos data  sabunOffset      length      offset   copies  bytes copied  inserts  bytes inserted\n";
    for (const EntrySummary& s : entries) {
      out += "  " + printable(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.tag.data()), 4));
      if (s.changed) {
        out += format("  %3u %4u  %11u  %10u  %10u  %7zu  %12" PRIu64 "  %7zu  %14" PRIu64 "\n", s.entry.tablePos,
                      s.entry.dataPos, s.entry.sabunOffset, s.entry.up_datalength, s.entry.up_dataOffset, s.copies,
                      s.bytesCopied, s.inserts, s.bytesInserted);
      } else {
        // The column widths repeat those of the changed row and of the heading, with strings in
        // place of some numbers; a change to one must be made in all three.
        out += format("  %3u %4u  %11s  %10u  %10u  %7s  %12s  %7s  %14s\n", s.entry.tablePos, s.entry.dataPos,
                      "unchanged", s.entry.up_datalength, s.entry.up_dataOffset, "-", "-", "-", "-");
      }
    }
  }
  // The JSON already holds the problems as objects, and lines added after its closing brace would
  // make it unparsable.
  if (!json) {
    for (const std::string& p : problems) out += "  problem: " + p + "\n";
  }
  report->text = std::move(out);
  report->problems = std::move(problems);
  // True means only that the diff could be read; contradictions are told through the report's
  // problems.
  return true;
}

}  // namespace tools
