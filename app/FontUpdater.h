#pragma once
// How the update thread revises one target: by default a fresh engine object per font.
// Tests hand in a scripted one to reach every result without crafting broken fonts.

#include <cstdint>
#include <optional>

#include "diff/Refusal.h"

#include "update/UpdateTypes.h"
#include "platform/FileSystem.h"
#include "platform/FontInfo.h"
#include "platform/SystemServices.h"

// What the last font's update said beyond its result, for the run's report.
struct UpdateDetail {
  bool manifestUsed = false;  // a manifest lay beside the diff and was checked
  std::optional<diff::Refusal> refusal;  // why it was refused, when the engine says
};

class FontUpdater {
 public:
  virtual ~FontUpdater() = default;
  virtual UpdateResult updateFont(const FontInfo& target, UpdateProgressFunc progress, void* context,
                                  int32_t total, int32_t index) = 0;
  // Of the last updateFont; nothing said by default.
  virtual UpdateDetail lastDetail() const { return {}; }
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
  UpdateDetail lastDetail() const override { return m_last; }

 private:
  platform::FileSystem& m_fs;
  platform::SystemServices& m_system;
  FontCheckCtrlSlot& m_fontCheck;
  UpdateDetail m_last;
};
