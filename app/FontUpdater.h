#pragma once
// How the update thread revises one target: by default a fresh engine object per font.
// Tests hand in a scripted one to reach every result without crafting broken fonts.

#include <cstdint>

#include "update/UpdateTypes.h"
#include "platform/FileSystem.h"
#include "platform/FontInfo.h"
#include "platform/SystemServices.h"

class FontUpdater {
 public:
  virtual ~FontUpdater() = default;
  virtual UpdateResult updateFont(const FontInfo& target, UpdateProgressFunc progress, void* context,
                                  int32_t total, int32_t index) = 0;
};

class FontCheckCtrlSlot;

// Creates an OpenTypeManager on the file system and clock given, asks the run's
// FontCheckCtrl for update sources, runs updateOpenTypeDiff and releases the manager.
class EngineFontUpdater final : public FontUpdater {
 public:
  EngineFontUpdater(platform::FileSystem& fs, platform::SystemServices& system, FontCheckCtrlSlot& fontCheck)
      : m_fs(fs), m_system(system), m_fontCheck(fontCheck) {}
  UpdateResult updateFont(const FontInfo& target, UpdateProgressFunc progress, void* context,
                          int32_t total, int32_t index) override;

 private:
  platform::FileSystem& m_fs;
  platform::SystemServices& m_system;
  FontCheckCtrlSlot& m_fontCheck;
};
