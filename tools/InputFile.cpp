#include "tools/InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sfnt/SfntTypes.h"
#include "platform/FileSystem.h"

namespace tools {

std::string readFailure(int err) {
  switch (err) {
    case ENOENT: return "no such file";
    case ENOTDIR: return "no such file (a folder on its path is a file)";
    case EISDIR: return "is a folder, not a file";
    // Both codes get the same opening words; strerror's text tells them apart.
    case EACCES:
    case EPERM: return std::string("not readable: ") + std::strerror(err);
    case EINVAL: return "not a regular file (a device)";
    case EAGAIN: return "changed size while it was read";
    // No error number was recorded, so strerror, which would describe success here, is not asked.
    case 0: return "cannot be read";
    default: return std::string("cannot be read: ") + std::strerror(err);
  }
}

namespace {

constexpr size_t kSignatureSize = 4;  // sfntVersion, the first field of the offset table

// What a signature other than "OTTO" most likely is.
const char* signatureKind(std::span<const uint8_t> sig) {
  static const struct {
    uint8_t bytes[kSignatureSize];
    const char* kind;
  } known[] = {
      {{0x00, 0x01, 0x00, 0x00}, "a TrueType font"},
      {{'t', 'r', 'u', 'e'}, "a TrueType font"},
      {{'t', 't', 'c', 'f'}, "a font collection"},
      {{'w', 'O', 'F', 'F'}, "a WOFF font"},
      {{'w', 'O', 'F', '2'}, "a WOFF2 font"},
      {{'t', 'y', 'p', '1'}, "a PostScript font in an sfnt"},
  };
  // memcmp reads four bytes whatever the size of `sig`, so shorter input must be ruled out first;
  // cffSignatureProblem returns before this call when the file holds fewer.
  for (const auto& k : known) {
    if (std::memcmp(sig.data(), k.bytes, kSignatureSize) == 0) return k.kind;
  }
  return nullptr;
}

bool printable(std::span<const uint8_t> sig) {
  for (uint8_t b : sig) {
    if (b < 0x20 || b > 0x7E) return false;
  }
  return true;
}

// A read's bytes, or its failure said in `reason`.
template <class Bytes>
std::optional<Bytes> withReason(platform::FileSystem& fs, std::optional<Bytes> bytes, std::string* reason) {
  // The read ran while the arguments were evaluated, so lastError() still belongs to it.
  if (!bytes) *reason = readFailure(fs.lastError());
  return bytes;
}

}  // namespace

std::optional<std::vector<uint8_t>> readInputFile(platform::FileSystem& fs, const std::string& path,
                                                  std::string* reason) {
  return withReason(fs, fs.readFile(path), reason);
}

std::optional<std::vector<uint8_t>> readInputFileAtMost(platform::FileSystem& fs, const std::string& path,
                                                        size_t limit, std::string* reason) {
  std::optional<platform::FileHandle> file;
  if (std::optional<std::string> real = fs.realPath(path)) file = fs.openRegularFile(*real);
  if (!file) return readInputFile(fs, path, reason);
  return withReason(fs, fs.readAt(*file, 0, limit + 1), reason);
}

std::optional<platform::ByteBuffer> readInputFont(platform::FileSystem& fs, const std::string& path,
                                                  std::string* reason) {
  return withReason(fs, fs.readFileBuffer(path), reason);
}

std::optional<platform::ByteBuffer> readInputFontFollowed(platform::FileSystem& fs, const std::string& path,
                                                          platform::ReadFollower& follower, std::string* reason) {
  return withReason(fs, fs.readFileBufferFollowed(path, follower), reason);
}

std::optional<HeldInput> readHeldInputFile(platform::FileSystem& fs, const std::string& path, std::string* reason) {
  HeldInput held;
  // Links are resolved before the open. If either step fails, `file` stays empty and the plain
  // read below decides the outcome and the reason.
  if (std::optional<std::string> real = fs.realPath(path)) held.file = fs.openRegularFile(*real);
  std::optional<platform::ByteBuffer> bytes =
      held.file ? fs.readWholeBuffer(*held.file) : readInputFont(fs, path, reason);
  if (!bytes) {
    // Without a handle, readInputFont has already filled in the reason; only a read through the
    // handle still needs one.
    if (held.file) *reason = readFailure(fs.lastError());
    return std::nullopt;
  }
  held.bytes = std::move(*bytes);
  return held;
}

std::string cffSignatureProblem(std::span<const uint8_t> bytes) {
  const std::string problem = "not an OpenType font with CFF outlines: ";
  if (bytes.empty()) return problem + "the file is empty, not an 'OTTO' font";
  // first() must not be asked for more bytes than there are, hence the minimum for files of one to
  // three bytes.
  const std::span<const uint8_t> sig = bytes.first(std::min(bytes.size(), kSignatureSize));
  if (sig.size() == kSignatureSize && std::memcmp(sig.data(), kOpenTypeCffTag, kSignatureSize) == 0) return {};
  std::string hex;
  for (uint8_t b : sig) {
    char buf[4];
    // A space, two digits and the terminating NUL fill the four bytes of `buf` exactly; the first
    // byte gets no space.
    std::snprintf(buf, sizeof buf, "%s%02X", hex.empty() ? "" : " ", b);
    hex += buf;
  }
  // Must return before signatureKind. Two bytes 4F 54 give "the file holds only 2 bytes (4F 54),
  // not an 'OTTO' font".
  if (sig.size() < kSignatureSize) {
    return problem + "the file holds only " + std::to_string(sig.size()) + " byte" + (sig.size() == 1 ? "" : "s") +
           " (" + hex + "), not an 'OTTO' font";
  }
  std::string found = "its first four bytes are " + hex;
  // A known kind wins over the bare letters: 'wOFF' is reported as a WOFF font, while the unlisted
  // '%PDF' is shown as "25 50 44 46 ('%PDF')". Bytes outside printable ASCII appear in hex alone.
  if (const char* kind = signatureKind(sig)) {
    found += std::string(" (") + kind + ")";
  } else if (printable(sig)) {
    found += " ('" + std::string(sig.begin(), sig.end()) + "')";
  }
  return problem + found + ", not 'OTTO'";
}

}  // namespace tools
