#include "opentype/CommonTool.h"

#include <climits>
#include <filesystem>
#include <system_error>

bool CommonTool::fileExist(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool CommonTool::fileDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

int32_t CommonTool::byte4_chk(int32_t length) {
  if (length <= 0) return 0;
  if (length > INT32_MAX - 3) return INT32_MAX & ~3;
  return (length + 3) & ~3;
}

uint32_t CommonTool::calcTableCheckSum(const uint8_t* data, uint32_t length) {
  const uint64_t padded = (uint64_t{length} + 3) & ~uint64_t{3};
  return calcTableCheckSum(std::span<const uint8_t>(data, static_cast<size_t>(padded)));
}

uint32_t CommonTool::calcTableCheckSum(std::span<const uint8_t> data) {
  uint32_t sum = sumWholeWords(data);
  const size_t whole = data.size() & ~size_t{3};
  if (whole != data.size()) {
    uint32_t word = 0;
    for (size_t i = whole; i < data.size(); ++i) word |= uint32_t{data[i]} << (24 - 8 * (i - whole));
    sum += word;
  }
  return sum;
}

uint32_t CommonTool::sumWholeWords(std::span<const uint8_t> data) {
  uint32_t sum = 0;
  const size_t words = data.size() / 4;
  const uint8_t* p = data.data();
  for (size_t i = 0; i < words; ++i, p += 4)
    sum += (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  return sum;
}
