#pragma once
// The application's one controller: start-up checks, the two dialog windows, the wizard's
// five windows and their buttons, the search and update worker threads with their progress
// functions, the cache deletion and the restart request.
//
// Every window change and every question goes through the user-interface services; the
// controller holds only references to the objects that the main interface file creates.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/FontUpdater.h"
#include "app/RunObserver.h"
#include "update/UpdateTypes.h"
#include "platform/FileSystem.h"
#include "platform/FontCache.h"
#include "platform/FontInfo.h"
#include "platform/SystemServices.h"
#include "platform/os/AppleEvents.h"
#include "platform/os/ProcessManager.h"
#include "platform/os/SystemVersion.h"
#include "platform/ui/UiServices.h"

class FontCheckCtrl;
class FontCheckCtrlSlot;

// What the controller takes from the platform.
struct MainCtrlServices {
  platform::ui::UiServices& ui;
  // Cache deletion; the engine's file system unless `updater` is given.
  platform::FileSystem& fs;
  // The engine's clock and pauses.
  platform::SystemServices& system;
  const platform::SystemVersionSource& systemVersion;
  platform::ProcessManager& processes;
  platform::AppleEventManager& appleEvents;
  // How each target is revised; null: the engine (EngineFontUpdater on fs and system).
  FontUpdater* updater = nullptr;
  // The run's FontCheckCtrl; null: the program's shared one (FontCheckCtrl::getFontCheckCtrl).
  FontCheckCtrlSlot* fontCheck = nullptr;
  // Told the folders that changed after a run without failure; null: none is told.
  platform::FontCacheService* fontCache = nullptr;
  // Told what the run did; null: nobody.
  RunObserver* observer = nullptr;
  // Taken before the search; null: none.
  RunLock* runLock = nullptr;
};

class MainCtrl final : public platform::ui::Controller {
 public:
  // "major", "minor" and "bugfix", each the decimal text of a signed 32-bit integer.
  using VersionRecord = std::map<std::string, std::string>;

  // init: both abort flags cleared; on a system of packed version 0x1070 or later the
  // application opts out of relaunch at login.
  explicit MainCtrl(MainCtrlServices services);
  // dealloc: releaseData.
  ~MainCtrl() override;
  MainCtrl(const MainCtrl&) = delete;
  MainCtrl& operator=(const MainCtrl&) = delete;

  std::optional<VersionRecord> getOSVersion();

  // ---- Dialogs -------------------------------------------------------------------------
  // The text in the question window; either button dismisses it.
  void alertErrorMessage(const char* text);
  // The text in the message window, then the application quits.
  void alertErrorMessage2(const std::string& text);
  // The text in the question window: true when the user confirmed (”はい”).
  bool askAlertMessage(const char* text);

  void awakeFromNib() override;
  void releaseData();

  // ---- Button actions (the sender is ignored) --------------------------------------------
  void startWindowNextButton(void* sender);
  void startWindowCancelButton(void* sender);
  void searchFontThread(void* argument);
  void waitFontString(const std::string& text);
  void searchWindowCancelButton(void* sender);
  bool isbWaitAbort() const { return m_bWaitAbort.load(); }
  void SetbWaitAbort(bool value) { m_bWaitAbort.store(value); }
  int64_t numberOfRowsInTableView(platform::ui::TableRef table) override;
  std::optional<std::string> tableViewObjectValue(platform::ui::TableRef table,
                                                  const std::string& columnIdentifier,
                                                  int32_t row) override;
  void fontListWindowEnterButton(void* sender);
  void fontListWindowCancelButton(void* sender);
  void progressWindowCancelButton(void* sender);
  void updateProgress(int32_t overall, int32_t current, const std::string& firstText,
                      const std::string& secondText);
  bool isbUpdateAbort() const { return m_bUpdateAbort.load(); }
  void SetbUpdateAbort(bool value) { m_bUpdateAbort.store(value); }
  void updateFontThread(void* argument);
  void endWindowEnterButton(void* sender);
  void endWindowCancelButton(void* sender);
  void askMessageOK(void* sender);
  void askMessageCancel(void* sender);
  void messageOK(void* sender);

  // The core event with this code to the system process; 0 or the Apple Event error.
  int32_t SendAppleEventToSystemProcess(uint32_t eventCode);

  // ---- Progress functions (context: the controller) ------------------------------------
  static bool searchFontProgress(const std::string& text, void* context);
  static bool updateFontProgress(int32_t overall, int32_t current, const std::string& firstText,
                                 const std::string& secondText, void* context);

  // The message for a failed or stopped revision of the font at `path`.
  static std::string updateResultMessage(int32_t result, const std::string& path);
  // "45 %" for 45.
  static std::string percentageText(int32_t percentage);

  // ---- Interface file ------------------------------------------------------------------
  void connectReferences(const platform::ui::MainInterface& objects) override;
  void performAction(platform::ui::Action action) override;

 private:
  void refreshFontCache(const std::vector<FontInfo>& targets, const std::vector<std::string>& cacheFiles);
  bool systemIsSupported();
  bool fontBookIsRunning();
  // The run's FontCheckCtrl, created with its inventory on first use.
  FontCheckCtrl* fontCheckCtrl();
  // False when the run lock could not be taken; the message has been shown.
  bool takeRunLock();
  // The scan did not run to its end: the run fails with the generic stop message.
  void searchFailed();
  // The update ended without an answer for the font at `index`: it failed as a font whose
  // new file could not be made.
  void updateFailed(int32_t index);

  MainCtrlServices m_services;
  FontCheckCtrlSlot& m_fontCheck;
  EngineFontUpdater m_engineUpdater;
  platform::ui::UiServices& m_ui;

  std::atomic<bool> m_bWaitAbort{false};
  std::atomic<bool> m_bUpdateAbort{false};
  // The font the update thread is at (that thread's, and the starter's before it runs).
  int32_t m_updateIndex = 0;
  // r_startWindow ... r_OKButton: the references to the interface file's objects.
#define FR_UI_OBJECT_REFERENCE(name, kind) platform::ui::kind##Ref r_##name;
  FR_UI_OBJECTS(FR_UI_OBJECT_REFERENCE)
#undef FR_UI_OBJECT_REFERENCE
};
