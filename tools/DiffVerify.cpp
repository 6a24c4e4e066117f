#include "tools/DiffVerify.h"

#include "manifest/ManifestCheck.h"
#include "sfnt/Checksum.h"
#include "sfnt/Directory.h"
#include "tools/InputFile.h"
#include "tools/JsonText.h"

namespace tools {

namespace {

const char* verdictName(VerifyReport::Verdict v) {
  return v == VerifyReport::Old ? "old" : v == VerifyReport::New ? "new" : "neither";
}

std::vector<manifest::Tag> missingFrom(const sfnt::Directory& font, const std::vector<manifest::TableSum>& side) {
  std::vector<manifest::Tag> out;
  for (const manifest::TableSum& t : side)
    if (font.find(t.tag) == nullptr) out.push_back(t.tag);
  return out;
}

std::string tagList(const std::vector<manifest::Tag>& tags, bool json) {
  std::string out;
  for (const manifest::Tag& t : tags) {
    // The separator goes in before each tag but the first, so an empty list gives an empty string
    // and JSON gets no trailing comma.
    if (!out.empty()) out += json ? ", " : " ";
    out += json ? jsonString(std::span<const uint8_t>(t)) : "'" + manifest::tagText(t) + "'";
  }
  return out;
}

std::string jsonText(const std::string& fontName, const VerifyReport& r) {
  std::string out = "{\n  \"font\": " + jsonString(fontName) + ",\n  \"verdict\": \"" + verdictName(r.verdict) +
                    "\",\n  \"tables\": [";
  for (size_t i = 0; i < r.tables.size(); ++i) {
    const VerifyReport::Table& t = r.tables[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"tag\": " + jsonString(std::span<const uint8_t>(t.tag)) + ", \"length\": " + std::to_string(t.length) +
           ", \"old\": " + (t.matchesOld ? "true" : "false") + ", \"new\": " + (t.matchesNew ? "true" : "false") + "}";
  }
  out += r.tables.empty() ? "],\n" : "\n  ],\n";
  out += "  \"missing_old\": [" + tagList(r.missingOld, true) + "],\n";
  out += "  \"missing_new\": [" + tagList(r.missingNew, true) + "],\n";
  std::string problems;
  for (const std::string& p : r.problems) problems += (problems.empty() ? "" : ", ") + jsonString(p);
  out += "  \"problems\": [" + problems + "]\n}\n";
  return out;
}

std::string plainText(const std::string& fontName, const VerifyReport& r) {
  if (r.verdict != VerifyReport::Neither) return fontName + ": " + verdictName(r.verdict) + "\n";
  std::string out = fontName + ": neither the old nor the new version\n";
  std::vector<manifest::Tag> oldOnly, newOnly;
  for (const VerifyReport::Table& t : r.tables) {
    if (!t.matchesOld && !t.matchesNew) out += "  table '" + manifest::tagText(t.tag) + "' matches neither\n";
    if (t.matchesOld && !t.matchesNew) oldOnly.push_back(t.tag);
    if (t.matchesNew && !t.matchesOld) newOnly.push_back(t.tag);
  }
  if (!r.missingOld.empty()) out += "  lacks old tables " + tagList(r.missingOld, false) + "\n";
  if (!r.missingNew.empty()) out += "  lacks new tables " + tagList(r.missingNew, false) + "\n";
  if (!oldOnly.empty() && !newOnly.empty()) {
    out += "  mixes old tables " + tagList(oldOnly, false) + " with new tables " + tagList(newOnly, false) + "\n";
  }
  for (const std::string& p : r.problems) out += "  " + p + "\n";
  return out;
}

// The table is that side's: byte for byte apart from the licensee's parts, or, for `name`,
// with the same content apart from the serial (a serial of another length moves the strings
// stored after it, and the update carries the name table whole).
bool matches(const manifest::Manifest& sums, manifest::Side side, const manifest::Tag& tag,
             std::span<const uint8_t> table) {
  // A false result from compareTable means no difference was found. Only a `name` table that
  // differs goes on to the content sum, and only if the manifest has one for this side.
  if (!manifest::compareTable(sums, side, tag, table)) return true;
  if (tag != sfnt::makeTag("name") || !sums.names(side)) return false;
  return manifest::nameContentSum(table) == sums.names(side);
}

// What make requires of every NEW and apply gives every font it writes, and so every new
// version has beyond its tables: the first rule the font breaks (what follows from it, such
// as a whole-file sum that junk changes, is not told again).
std::vector<std::string> newVersionProblems(std::span<const uint8_t> font, const sfnt::Directory& d) {
  if (std::string signature = cffSignatureProblem(font); !signature.empty()) return {signature};
  if (const auto layout = sfnt::firstLayoutProblem(d)) return {layout->text};
  if (const auto checksum = sfnt::firstWrongChecksum(d)) return {sfnt::describe(*checksum, d)};
  return {};
}

}  // namespace

bool verifyFont(const std::string& fontName, std::span<const uint8_t> font, const manifest::Manifest& sums,
                bool json, VerifyReport* report, std::string* error) {
  sfnt::Directory sfnt;
  if (!sfnt::readDirectory(font, &sfnt, error)) return false;
  VerifyReport r;
  bool allOld = true, allNew = true;
  for (const sfnt::TableRecord& record : sfnt.tables) {
    VerifyReport::Table t;
    t.tag = record.tag;
    t.length = record.length;
    // A font with a tag twice is no version of the foundry's.
    const bool first = sfnt.find(record.tag) == &record;
    t.matchesOld = first && matches(sums, manifest::Side::Old, record.tag, sfnt.data(record));
    t.matchesNew = first && matches(sums, manifest::Side::New, record.tag, sfnt.data(record));
    allOld = allOld && t.matchesOld;
    allNew = allNew && t.matchesNew;
    r.tables.push_back(t);
  }
  r.missingOld = missingFrom(sfnt, sums.oldTables);
  r.missingNew = missingFrom(sfnt, sums.newTables);
  // The old side is judged by its tables alone: the foundry's old versions were never held
  // to the rules below.
  if (allNew && r.missingNew.empty()) r.problems = newVersionProblems(font, sfnt);
  if (allNew && r.missingNew.empty() && r.problems.empty()) {
    r.verdict = VerifyReport::New;
  } else if (allOld && r.missingOld.empty()) {
    r.verdict = VerifyReport::Old;
  }
  r.text = json ? jsonText(fontName, r) : plainText(fontName, r);
  *report = std::move(r);
  return true;
}

}  // namespace tools
