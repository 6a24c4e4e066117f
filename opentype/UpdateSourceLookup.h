#pragma once
// How the update finds the diff file for an installed font without depending on discovery.

#include <cstdint>
#include <string>

#include "platform/FontInfo.h"

class UpdateSourceLookup {
 public:
  virtual ~UpdateSourceLookup() = default;
  // The update source whose "fontfile" equals the last component of installedPath, or null.
  virtual const FontInfo* getUpdateFontPath(const std::string& installedPath, uint32_t version) = 0;
};
