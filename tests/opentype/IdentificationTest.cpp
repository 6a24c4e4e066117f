// Identifying a font file as a copy of an update source's font.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/LinuxFileSystem.h"
#include "opentype/Identification.h"
#include "tests/opentype/EngineTestSupport.h"
#include "tests/support/DelegatingFileSystem.h"
#include "tests/support/TempDir.h"

namespace {

using namespace engine_test;

// The defaults match the old Reg font. A null name leaves the font name unset, so a source without
// one can be tried too.
FontInfo source(uint32_t version = fixtures::kOldFontRevision, const char* name = "VT-KoruminaTQzw5-Reg") {
  FontInfo s;
  s.setNumber(FontInfo::kVersion, version);
  if (name != nullptr) s.setString(FontInfo::kFontName, name);
  return s;
}

struct Identify {
  platform::MemoryFileSystem fs;
  // If neither path stores a version, both sides still hold 0xDEAD and compare equal. This one is
  // not reset between calls: after a stored version, a call that stores none would fail the
  // comparison, so take a new Identify where that can happen.
  uint64_t version = 0xDEAD;
  bool operator()(const std::vector<uint8_t>& font, const FontInfo& src = source()) {
    fs.setFile("/f.otf", font);
    OpenTypeManager m(fs);
    const bool fromFile = m.checkOpenTypeVersion("/f.otf", src, &version);
    // The update's re-identification of the bytes it loaded answers alike.
    uint64_t fromBytesVersion = 0xDEAD;
    EXPECT_EQ(fromFile, identification::identifyFont(font, src, &fromBytesVersion));
    EXPECT_EQ(version, fromBytesVersion);
    return fromFile;
  }
};

TEST(Identification, TheOldFontIsACopyOfItsSource) {
  for (const std::string& w : fixtures::weights()) {
    Identify id;
    FontInfo src = source(fixtures::kOldFontRevision, fixtures::fullName(w).c_str());
    EXPECT_TRUE(id(oldFont(w), src)) << w;
    EXPECT_EQ(fixtures::kOldFontRevision, id.version);
    Identify other;
    EXPECT_FALSE(other(newFont(w), src)) << w;
    EXPECT_EQ(fixtures::kNewFontRevision, other.version) << "the version is stored even when it differs";
  }
}

// Names must match down to the case of their letters, and a source that lacks its name or its
// version matches nothing. A missing file leaves the caller's version as it was, here 5.
TEST(Identification, RefusesOtherNamesAndSources) {
  Identify id;
  EXPECT_FALSE(id(oldFont(), source(fixtures::kOldFontRevision, "VT-KoruminaTQzw5-Med")));
  EXPECT_FALSE(id(oldFont(), source(fixtures::kOldFontRevision, "vt-koruminatqzw5-reg")));
  EXPECT_FALSE(id(oldFont(), source(fixtures::kOldFontRevision, nullptr)));
  FontInfo noVersion;
  noVersion.setString(FontInfo::kFontName, "VT-KoruminaTQzw5-Reg");
  EXPECT_FALSE(id(oldFont(), noVersion));
  platform::MemoryFileSystem fs;
  OpenTypeManager m(fs);
  uint64_t v = 5;
  EXPECT_FALSE(m.checkOpenTypeVersion("/missing.otf", source(), &v));
  EXPECT_EQ(5u, v);
}

// One field of the good old font changed per case; none may be identified (and none may be
// read outside the file, which the sanitizer build checks).
TEST(Identification, OneFieldCorruptions) {
  const std::vector<uint8_t> good = oldFont();
  const size_t head = recordAt(good, "head");
  const size_t name = recordAt(good, "name");
  const size_t nameTable = tableAt(good, "name");
  // Offsets are taken once from the good font and serve every patched copy, as the patches move no
  // table. Platform 1, encoding 0, language 0 and name ID 4 select the Macintosh full name.
  const size_t macFull = nameRecordAt(good, 1, 0, 0, 4);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> corrupt;
  };
  // Some values sit just past a limit. With head at size - 7, only 7 bytes remain, one short of
  // the end of its revision field; name at size - 3 cuts off its count. The offset 0xFFFFFFFE plus
  // 8 is 6 in 32 bits, which would pass a range check done in that width. With count 0xFFFF the
  // full-name record also gets ID 99, so no match ends the search before the records run out. The
  // last case turns the record of ID 1 into another full name.
  const std::vector<Case> cases = {
      {"11 bytes", [](auto& f) { f.resize(11); }},
      {"TrueType outlines", [](auto& f) { setU32(f, 0, 0x00010000); }},
      {"no tables", [](auto& f) { setU16(f, 4, 0); }},
      {"directory past the end", [](auto& f) { setU16(f, 4, 0xFFFF); }},
      {"head past the end", [&](auto& f) { setU32(f, head + 8, static_cast<uint32_t>(f.size()) - 7); }},
      {"head offset wraps", [&](auto& f) { setU32(f, head + 8, 0xFFFFFFFE); }},
      {"head tag renamed", [&](auto& f) { f[head] = 'H'; }},
      {"name past the end", [&](auto& f) { setU32(f, name + 8, static_cast<uint32_t>(f.size()) - 3); }},
      {"name tag renamed", [&](auto& f) { f[name] = 'N'; }},
      {"name count 0", [&](auto& f) { setU16(f, nameTable + 2, 0); }},
      {"name records past the end", [&](auto& f) { setU16(f, nameTable + 2, 0xFFFF); setU16(f, macFull + 6, 99); }},
      {"full-name string past the end", [&](auto& f) { setU16(f, macFull + 10, 0xFFFF); }},
      {"full-name length 255", [&](auto& f) { setU16(f, macFull + 8, 255); }},
      {"Macintosh full name missing", [&](auto& f) { setU16(f, macFull + 6, 16); }},
      {"full name not UTF-8", [&](auto& f) {
         const size_t at = nameTable + getU16(f, nameTable + 4) + getU16(f, macFull + 10);
         // 0xE9 opens a three-byte UTF-8 sequence, but the byte after it is a plain letter and not
         // a continuation byte.
         f[at + 3] = 0xE9;  // Macintosh Roman é
       }},
      {"first of two Macintosh full names differs",
       [&](auto& f) { setU16(f, nameRecordAt(f, 1, 0, 0, 1) + 6, 4); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> font = good;
    c.corrupt(font);
    Identify id;
    EXPECT_FALSE(id(font)) << c.what;
  }
  Identify id;
  // The unpatched font still passes, so the refusals above come from the patches and not from the
  // fixture.
  EXPECT_TRUE(id(good));
}

TEST(Identification, OffsetTableTest) {
  OpenTypeManager m;
  const std::vector<uint8_t> font = oldFont();
  _sfntHeader h{};
  h.numTables = 77;
  // 11 is one byte short of the 12-byte offset table.
  EXPECT_FALSE(m.checkOpenTypeHeader(font.data(), 11, &h));
  EXPECT_EQ(77, h.numTables) << "not changed for a short file";
  ASSERT_TRUE(m.checkOpenTypeHeader(font.data(), static_cast<int32_t>(font.size()), &h));
  // version keeps its bytes in file order, while the four 16-bit fields are compared as host
  // numbers.
  EXPECT_EQ(0, std::memcmp(&h.version, "OTTO", 4));
  EXPECT_EQ(getU16(font, 4), h.numTables);
  EXPECT_EQ(getU16(font, 6), h.searchRange);
  EXPECT_EQ(getU16(font, 8), h.entrySelector);
  EXPECT_EQ(getU16(font, 10), h.rangeShift);
  std::vector<uint8_t> ttf = font;
  setU32(ttf, 0, 0x00010000);
  EXPECT_FALSE(m.checkOpenTypeHeader(ttf.data(), static_cast<int32_t>(ttf.size()), &h));
  // Reading the raw bytes of version back as big-endian gives the file's value on a host of either
  // byte order.
  EXPECT_EQ(0x00010000u, getU32(std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&h.version),
                                                     reinterpret_cast<uint8_t*>(&h.version) + 4), 0))
      << "filled even when refused";
}

// Identification reads the offset table, the directory and the head and name tables only:
// a font followed by a gigabyte of (sparse) nothing costs the scan a few kilobytes, and a
// file larger than any font is refused from its size alone. Judged on the real file system
// by what is asked of it.
TEST(Identification, ReadsOnlyWhatItChecks) {
  // Counts the bytes requested, whether or not the read succeeds, and passes the call on. A single
  // readFile adds 2^40, far over the limit of 2^20 below.
  class Counting : public test_support::DelegatingFileSystem {
   public:
    using DelegatingFileSystem::DelegatingFileSystem;
    std::optional<std::vector<uint8_t>> readAt(const platform::FileHandle& file, uint64_t offset, size_t length) override {
      asked += length;
      return inner().readAt(file, offset, length);
    }
    std::optional<std::vector<uint8_t>> readWhole(const platform::FileHandle& file) override {
      asked += file.attributes().size;
      return inner().readWhole(file);
    }
    std::optional<std::vector<uint8_t>> readFile(const std::string& path) override {
      asked += 1ull << 40;  // never to be used for a candidate
      return inner().readFile(path);
    }
    uint64_t asked = 0;
  };
  test_support::TempDir dir;
  ASSERT_TRUE(dir.writeFile("f.otf", oldFont()));
  const std::string path = dir.at("f.otf");
  for (off_t size : {off_t{1} << 30, off_t{platform::kLargestFile} + 1}) {
    // Growing the file with truncate adds zeros after the font, so its tables stay where they are
    // and the first size is still identified.
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
    Counting fs(platform::systemFileSystem());
    OpenTypeManager m(fs);
    uint64_t version = 0;
    EXPECT_EQ(m.checkOpenTypeVersion(path, source(), &version), size <= off_t{platform::kLargestFile}) << size;
    EXPECT_LT(fs.asked, uint64_t{1} << 20) << size;
  }
}

}  // namespace
