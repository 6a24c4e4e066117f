/*
 * Tests load fixture fonts as byte vectors, patch big-endian fields in place and feed the result
 * to the engine. The lookups build on each other: recordAt finds a directory entry, tableAt takes
 * its offset, and the name helpers start from there. The accessors do no bounds check, so an
 * offset must lie inside the vector. BuildRun holds the installed font and the diff in its own
 * file system, and run() takes one manager through load, serial and build, in that order.
 */
#pragma once
// Helpers of the engine's tests: byte patches of fixture fonts and one build run over an
// in-memory file system.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "opentype/OpenTypeManager.h"
#include "tests/fixtures/DiffBuilder.h"
#include "tests/fixtures/FontDiff.h"
#include "tests/fixtures/Fixtures.h"
#include "platform/MemoryFileSystem.h"
#include "tests/fixtures/ProgressRecorder.h"

namespace engine_test {

inline constexpr const char* kInstalledPath = "/Library/Fonts/VT-KoruminaTQzw5-Reg.otf";
inline constexpr const char* kDiffPath = "/Applications/Reviser.app/Resources/VT-KoruminaTQzw5-Reg.pa";
inline constexpr const char* kOutputPath = "/tmp/125";

// A file that cannot be read gives a non-fatal failure and an empty vector, so the test goes on;
// index the result only where it is known to hold a font.
inline std::vector<uint8_t> fontBytes(const std::string& path) {
  auto bytes = fixtures::readFile(path);
  EXPECT_TRUE(bytes.has_value()) << path;
  return bytes.value_or(std::vector<uint8_t>{});
}
inline std::vector<uint8_t> oldFont(const std::string& weight = "Reg") { return fontBytes(fixtures::oldFont(weight)); }
inline std::vector<uint8_t> newFont(const std::string& weight = "Reg") { return fontBytes(fixtures::newFont(weight)); }

// Each shifted byte is widened to uint32_t first: as a promoted int, a byte of 0x80 or more
// shifted by 24 would not fit.
inline uint32_t getU32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
inline uint16_t getU16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline void setU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void setU16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// File offset of the directory record of `tag`.
inline size_t recordAt(const std::vector<uint8_t>& font, const std::string& tag) {
  // The table count is at byte 4 and the 16-byte records follow the 12-byte header, so record 2
  // starts at 12 + 32 = 44.
  const uint16_t n = getU16(font, 4);
  for (size_t i = 0; i < n; ++i)
    if (std::string(font.begin() + 12 + 16 * i, font.begin() + 16 + 16 * i) == tag) return 12 + 16 * i;
  ADD_FAILURE() << "no table " << tag;
  return 0;
}
inline size_t tableAt(const std::vector<uint8_t>& font, const std::string& tag) {
  return getU32(font, recordAt(font, tag) + 8);
}

// File offset of the first name record with these IDs.
inline size_t nameRecordAt(const std::vector<uint8_t>& font, uint16_t platform, uint16_t encoding,
                           uint16_t language, uint16_t nameId) {
  const size_t table = tableAt(font, "name");
  const uint16_t count = getU16(font, table + 2);
  for (size_t k = 0; k < count; ++k) {
    const size_t r = table + 6 + 12 * k;
    if (getU16(font, r) == platform && getU16(font, r + 2) == encoding && getU16(font, r + 4) == language &&
        getU16(font, r + 6) == nameId)
      return r;
  }
  ADD_FAILURE() << "no name record " << platform << "/" << nameId;
  return 0;
}
// The bytes of a name record's string.
inline std::vector<uint8_t> nameString(const std::vector<uint8_t>& font, size_t record) {
  const size_t table = tableAt(font, "name");
  // String offsets count from the storage area, whose own offset from the table start is at byte 4
  // of the table.
  const size_t at = table + getU16(font, table + 4) + getU16(font, record + 10);
  return {font.begin() + static_cast<long>(at), font.begin() + static_cast<long>(at + getU16(font, record + 8))};
}

// Sum of the big-endian words, the last partial word padded with zeros.
inline uint32_t wordSum(const std::vector<uint8_t>& b) {
  uint32_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 4) {
    uint32_t w = 0;
    // Past the end a zero is shifted in: the bytes 61 62 63 give 0x61626300. The sum wraps modulo
    // 2^32.
    for (size_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < b.size() ? b[i + k] : 0);
    sum += w;
  }
  return sum;
}

inline std::string utf16be(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out.push_back('\0');
    out.push_back(c);
  }
  return out;
}

// One font's load, serial and build over an in-memory file system.
struct BuildRun {
  platform::MemoryFileSystem fs;
  // Declared after fs, since members are initialised in this order and the manager takes fs.
  OpenTypeManager manager{fs};
  fixtures::ProgressRecorder progress;
  // Both results start as success, so build says nothing until load has succeeded and serial is
  // true.
  UpdateResult load = UPDATE_SUCCESS;
  bool serial = false;
  UpdateResult build = UPDATE_SUCCESS;

  BuildRun(const std::vector<uint8_t>& installed, const std::vector<uint8_t>& diff) {
    fs.setFile(kInstalledPath, installed);
    fs.setFile(kDiffPath, diff);
  }
  // Runs as the update does; stops after the first failing step. Answers the last result.
  UpdateResult run(int32_t total = 1, int32_t index = 0) {
    load = manager.loadOpenTypeDiff(kInstalledPath, fixtures::ProgressRecorder::callback, &progress, total, index);
    if (load != UPDATE_SUCCESS) return load;
    serial = manager.takeSerialNumber();
    // takeSerialNumber answers only yes or no, so the code is chosen here; look at load and serial
    // to tell this from a load that failed.
    if (!serial) return UPDATE_ERR_READ_FONT;
    build = manager.creatFontFileDiff(kInstalledPath, kDiffPath, kOutputPath, fixtures::ProgressRecorder::callback,
                                      &progress, total, index);
    return build;
  }
  const std::vector<uint8_t>& output() const { return fs.file(kOutputPath); }
};

inline std::vector<uint8_t> diffFor(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to,
                                    const std::string& weight = "Reg") {
  return fixtures::diffBetween(from, to, fixtures::fullName(weight)).build();
}

}  // namespace engine_test
