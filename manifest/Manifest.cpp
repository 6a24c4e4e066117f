/*
 * Converts manifests between their in-memory form and the line-based text, and loads the one that
 * belongs to a diff. Reading runs from loadManifestFor, which bounds and reads the file, through
 * manifestFileOf and parseManifest into Parser, whose methods share a position and a line counter
 * and stop at the first broken rule. Writing goes the other way in the same fixed order, old side
 * before new, and gives an empty string for a manifest it refuses.
 */
#include "manifest/Manifest.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace manifest {

namespace {

constexpr size_t kTagSize = 4;
constexpr size_t kHexDigestSize = 2 * kDigestSize;
constexpr std::string_view kNamesWord = "names ";

// What the parser refuses in a list of tables: a tag twice, a tag it cannot read.
bool writable(const std::vector<TableSum>& tables) {
  // The reader refuses a larger count too, and the bound keeps the pairwise tag comparison below
  // to at most 32385 steps (255 * 254 / 2).
  if (tables.size() > kMaxTablesPerSide) return false;
  for (size_t i = 0; i < tables.size(); ++i) {
    for (uint8_t c : tables[i].tag)
      if (c < 0x20 || c > 0x7E) return false;
    for (size_t j = 0; j < i; ++j)
      if (tables[i].tag == tables[j].tag) return false;
  }
  return true;
}

// A decimal number without sign or leading zeros that fits `max`.
bool parseDecimal(std::string_view text, uint64_t max, uint64_t* out) {
  // "0" passes and "007" does not, so a number has exactly one spelling.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error code catches values beyond 64 bits, the last test those beyond the caller's limit:
  // "256" with a max of 255 is refused. On refusal *out keeps its old value.
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
  *out = value;
  return true;
}

// Upper-case digits are refused, so a digest has one spelling. *out may be partly overwritten when
// this returns false.
bool parseHexDigest(std::string_view text, Digest* out) {
  if (text.size() != kHexDigestSize) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < kDigestSize; ++i) {
    // Two characters make one byte, the high half first: "a3" gives 10 and 3, stored as 163.
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Reads the text line by line; every rule refuses with the line's number.
class Parser {
 public:
  Parser(std::string_view text, std::string* reason) : m_text(text), m_reason(reason) {}

  // The checks on the whole text come first because the line-based steps rely on them. *out is
  // assigned only after the last rule has passed.
  bool run(Manifest* out) {
    if (m_text.size() > kMaxFileSize)
      return fail("larger than " + std::to_string(kMaxFileSize) + " bytes");
    // This also refuses tabs and carriage returns, so a file with CRLF line ends fails here.
    for (char c : m_text)
      if (c != '\n' && (c < 0x20 || c > 0x7E)) return fail("holds a byte that is not printable ASCII");
    // next() relies on this final line break. Empty text is let through so that it gets its own
    // message below.
    if (!m_text.empty() && m_text.back() != '\n') return fail("does not end with a line break");
    std::string_view line;
    if (!next(&line)) return fail("is empty");
    // The blank belongs to the prefix, so what follows it must be the bare number. A line shorter
    // than the prefix fails the comparison, which keeps the later substr in range.
    const std::string magic = std::string(kMagicLine) + " ";
    if (line.substr(0, magic.size()) != magic) return failLine("is not \"" + magic + "<version>\"");
    uint64_t version = 0;
    if (!parseDecimal(line.substr(magic.size()), UINT32_MAX, &version)) return failLine("has no version number");
    // Tested ahead of the general version check, which would otherwise answer with a message that
    // does not tell the user to remake the manifest.
    if (version == kBlockSumsVersion)
      return failLine("version " + std::to_string(version) +
                      " sums tables through their blocks, which this program no longer reads: remake the manifest "
                      "with font-diff make");
    if (version != kFormatVersion)
      return failLine("version " + std::to_string(version) + " is not the version this program reads (" +
                      std::to_string(kFormatVersion) + ")");
    Manifest m;
    if (!side(Side::Old, &m.oldTables, &m.oldNames) || !side(Side::New, &m.newTables, &m.newNames)) return false;
    if (!next(&line)) return fail("ends before its \"end\" line");
    if (line != "end") return failLine("is not \"end\"");
    // After "end" and its line break the position equals the text's size, so even one extra empty
    // line is refused.
    if (m_pos != m_text.size()) return fail("has lines after its \"end\" line");
    *out = std::move(m);
    return true;
  }

 private:
  bool next(std::string_view* line) {
    if (m_pos >= m_text.size()) return false;
    // run() has made sure that the text ends with a line break, so one is found here. Without
    // that, npos + 1 would wrap to 0 and reading would start over.
    const size_t end = m_text.find('\n', m_pos);
    *line = m_text.substr(m_pos, end - m_pos);
    m_pos = end + 1;
    // Counted as the line is taken, so failLine names the line just read, starting from 1.
    ++m_line;
    return true;
  }

  // Reads one side: the count line, that many table lines and, if a 'name' table was among them,
  // the "names" line. It must be called for the old side first, as the position only moves
  // forward.
  bool side(Side which, std::vector<TableSum>* tables, std::optional<Digest>* names) {
    const std::string name = sideName(which);
    std::string_view line;
    if (!next(&line)) return fail("ends before its \"" + name + "\" line");
    uint64_t count = 0;
    // The prefix test must come first: it proves the line long enough for the second substr, which
    // would throw on a shorter one.
    if (line.substr(0, name.size() + 1) != name + " " ||
        !parseDecimal(line.substr(name.size() + 1), kMaxTablesPerSide, &count))
      return failLine("is not \"" + name + " <number of tables, at most " + std::to_string(kMaxTablesPerSide) + ">\"");
    for (uint64_t i = 0; i < count; ++i) {
      if (!next(&line)) return fail("ends inside its " + name + " tables");
      TableSum t;
      if (!table(line, &t)) return false;
      for (const TableSum& earlier : *tables)
        if (earlier.tag == t.tag) return failLine("lists " + name + " table '" + tagText(t.tag) + "' twice");
      tables->push_back(t);
    }
    // A side with a name table says what it holds apart from the serial; no other side does.
    bool hasName = false;
    for (const TableSum& t : *tables) hasName = hasName || t.tag == sfnt::makeTag("name");
    if (!hasName) return true;
    if (!next(&line)) return fail("ends before the " + name + " side's \"names\" line");
    Digest digest{};
    if (line.substr(0, kNamesWord.size()) != kNamesWord || !parseHexDigest(line.substr(kNamesWord.size()), &digest))
      return failLine("is not \"names <sha256>\", which follows a side with a 'name' table");
    *names = digest;
    return true;
  }

  bool table(std::string_view line, TableSum* t) {
    // The separator stands at index 4 whatever the tag holds, so "CFF  1234 ..." is the tag "CFF
    // ", one separating blank and the length 1234.
    if (line.size() < kTagSize + 1 || line[kTagSize] != ' ')
      return failLine("does not begin with a four-byte tag and a blank");
    std::memcpy(t->tag.data(), line.data(), kTagSize);
    // OpenType tags are padded with blanks at their end only.
    const std::string_view tag = line.substr(0, kTagSize);
    // "CFF " has its last non-blank at index 2 and "CFF" holds no blank, so it passes. "C FF" and
    // four blanks are refused.
    const size_t lastNonBlank = tag.find_last_not_of(' ');
    if (lastNonBlank == std::string_view::npos || tag.substr(0, lastNonBlank + 1).find(' ') != std::string_view::npos)
      return failLine("has tag '" + std::string(tag) + "', which is no table tag");
    const std::string_view rest = line.substr(kTagSize + 1);
    // The length ends at the first blank, so a doubled blank after the tag leaves an empty number,
    // which parseDecimal refuses.
    const size_t blank = rest.find(' ');
    uint64_t length = 0;
    if (blank == std::string_view::npos || !parseDecimal(rest.substr(0, blank), UINT32_MAX, &length))
      return failLine("has no table length (decimal, at most 4294967295) after its tag");
    t->length = static_cast<uint32_t>(length);
    // The digest must fill the rest of the line, so trailing text makes its size wrong and is
    // refused.
    if (!parseHexDigest(rest.substr(blank + 1), &t->sha256))
      return failLine("has no SHA-256 (64 lower-case hex digits) after its length");
    return true;
  }

  bool fail(const std::string& what) {
    *m_reason = what;
    return false;
  }
  bool failLine(const std::string& what) { return fail("line " + std::to_string(m_line) + " " + what); }

  std::string_view m_text;
  std::string* m_reason;
  size_t m_pos = 0;
  size_t m_line = 0;
};

}  // namespace

const char* sideName(Side side) { return side == Side::Old ? "old" : "new"; }

// The pointer leads into this manifest's own vector and is good only while that vector lives
// unchanged.
const TableSum* Manifest::find(Side side, const Tag& tag) const {
  for (const TableSum& t : tables(side))
    if (t.tag == tag) return &t;
  return nullptr;
}

std::string manifestPathFor(const std::string& diffPath) { return diffPath + kFileSuffix; }

std::string writeManifest(const Manifest& manifest) {
  std::string out = std::string(kMagicLine) + " " + std::to_string(kFormatVersion) + "\n";
  for (Side side : {Side::Old, Side::New}) {
    const std::vector<TableSum>& tables = manifest.tables(side);
    if (!writable(tables)) return {};
    out += std::string(sideName(side)) + " " + std::to_string(tables.size()) + "\n";
    bool hasName = false;
    for (const TableSum& t : tables) {
      out.append(reinterpret_cast<const char*>(t.tag.data()), kTagSize);
      out += " " + std::to_string(t.length) + " " + toHex(t.sha256) + "\n";
      hasName = hasName || t.tag == sfnt::makeTag("name");
    }
    // The content sum must be there exactly when the side lists a 'name' table, since the parser
    // expects its line only then.
    if (hasName != manifest.names(side).has_value()) return {};
    if (hasName) out += std::string(kNamesWord) + toHex(*manifest.names(side)) + "\n";
  }
  return out + "end\n";
}

std::optional<Manifest> parseManifest(std::span<const uint8_t> text, std::string* reason) {
  Manifest m;
  std::string why;
  // The parser only views the bytes, so they must stay in place until run() returns.
  Parser parser(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), &why);
  if (!parser.run(&m)) {
    *reason = why;
    return std::nullopt;
  }
  return m;
}

ManifestFile loadManifestFor(platform::FileSystem& fs, const std::string& diffPath) {
  ManifestFile out;
  auto refuse = [&out](const std::string& reason) {
    out.state = ManifestFile::Refused;
    out.reason = reason;
    return out;
  };
  const std::string path = manifestPathFor(diffPath);
  // Held open and measured (fstat) before a byte is read: a file beyond the parser's bound is
  // refused unread, and what is read is the file measured, at most one byte past the bound
  // (a file that grew since is then refused by the parser).
  std::optional<platform::FileHandle> file = fs.openRegularFile(path);
  std::optional<std::vector<uint8_t>> bytes;
  if (file) {
    if (file->attributes().size > kMaxFileSize)
      return refuse("larger than " + std::to_string(kMaxFileSize) + " bytes (" + std::to_string(file->attributes().size) +
                    ")");
    bytes = fs.readAt(*file, 0, kMaxFileSize + 1);
  }
  if (!bytes) {
    const int err = fs.lastError();
    // Only a failed open with ENOENT counts as absent, the state `out` starts with. Other open
    // errors and failed reads are refusals, so a manifest that exists but cannot be read is not
    // taken for none.
    if (!file && err == ENOENT) return out;
    return refuse(std::string("cannot read: ") + (err != 0 ? std::strerror(err) : "unreadable"));
  }
  return manifestFileOf(*bytes);
}

ManifestFile manifestFileOf(std::span<const uint8_t> bytes) {
  ManifestFile out;
  std::string why;
  std::optional<Manifest> m = parseManifest(bytes, &why);
  if (!m) {
    out.state = ManifestFile::Refused;
    out.reason = why;
    return out;
  }
  out.state = ManifestFile::Loaded;
  out.manifest = std::move(*m);
  return out;
}

}  // namespace manifest
