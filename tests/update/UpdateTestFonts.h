#pragma once
// A font folder, a resource folder with the diff and a private temporary folder on the real
// disk, with an update-source lookup over that one diff: one font's update as the update
// thread runs it.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "opentype/UpdateSourceLookup.h"
#include "platform/FontInfo.h"
#include "tests/fixtures/FontDiff.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/TempDir.h"

namespace update_test {

// The update sources of one run: the lookup of discovery, reduced to a list.
class SourceList : public UpdateSourceLookup {
 public:
  const FontInfo* getUpdateFontPath(const std::string& installedPath, uint32_t version) override {
    const std::string name = installedPath.substr(installedPath.rfind('/') + 1);
    for (const FontInfo& source : sources)
      if (source.getString(FontInfo::kFontFile) == name && source.getNumber(FontInfo::kVersion) == version)
        return &source;
    return nullptr;
  }
  std::vector<FontInfo> sources;
};

class UpdateFolders {
 public:
  static constexpr uint32_t kOldPermissions = 0640;

  explicit UpdateFolders(const std::string& weight = "Reg")
      : weight(weight), oldBytes(fixtures::readFile(fixtures::oldFont(weight)).value_or(std::vector<uint8_t>{})) {
    const std::vector<uint8_t> newBytes = fixtures::readFile(fixtures::newFont(weight)).value_or(std::vector<uint8_t>{});
    diffBytes = fixtures::diffBetween(oldBytes, newBytes, fixtures::fullName(weight)).build();
    root.makeDirectory("fonts");
    root.makeDirectory("tmp");
    ::chmod(tempDir().c_str(), 0700);
    root.writeFile("res/" + fixtures::fullName(weight) + ".pa", diffBytes);
    resetInstalled();
    FontInfo source;
    source.setString(FontInfo::kFullPath, diffPath());
    source.setString(FontInfo::kFontFile, fixtures::fontFileName(weight));
    source.setString(FontInfo::kFontName, fixtures::fullName(weight));
    source.setNumber(FontInfo::kVersion, fixtures::kOldFontRevision);
    lookup.sources.push_back(source);
  }

  // Puts the old font back as the installed file.
  void resetInstalled(const std::vector<uint8_t>* bytes = nullptr) {
    ::unlink(installed().c_str());
    root.writeFile("fonts/" + fixtures::fontFileName(weight), bytes != nullptr ? *bytes : oldBytes);
    ::chmod(installed().c_str(), kOldPermissions);
  }

  // The target the scan would have found.
  FontInfo target() const {
    FontInfo t;
    t.setString(FontInfo::kFullPath, installed());
    t.setNumber(FontInfo::kVersion, fixtures::kOldFontRevision);
    return t;
  }

  std::string fontDir() const { return root.at("fonts"); }
  std::string tempDir() const { return root.at("tmp"); }
  std::string installed() const { return root.at("fonts/" + fixtures::fontFileName(weight)); }
  std::string diffPath() const { return root.at("res/" + fixtures::fullName(weight) + ".pa"); }

  test_support::TempDir root;
  std::string weight;
  std::vector<uint8_t> oldBytes;
  std::vector<uint8_t> diffBytes;
  SourceList lookup;
};

}  // namespace update_test
