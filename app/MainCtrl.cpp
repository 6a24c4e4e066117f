#include "app/MainCtrl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app/MainCtrlTexts.h"
#include "discovery/FontCheckCtrl.h"
#include "platform/Path.h"
#include "platform/TextFormat.h"
#include "platform/Unicode.h"

using platform::formatWithString;
using platform::lastPathComponent;
using platform::ui::Action;

namespace {

// Packed system version from which the application opts out of relaunch at login (10.7.0).
constexpr int32_t kRelaunchOptOutVersion = 0x1070;
// The oldest supported system is 10.8: major 10 needs a minor above this.
constexpr int32_t kMinimumMajor = 10;
constexpr int32_t kLastUnsupportedMinor = 7;

// Pauses of the worker threads, in seconds.
constexpr double kPauseAfterSearch = 0.2;
constexpr double kPauseAfterFont = 0.1;
constexpr double kPauseAfterCacheFile = 0.2;
constexpr double kPauseBeforeThreadEnd = 0.5;

constexpr double kFullBar = 100.0;

// A format used without arguments: "%%" gives one percent sign.
std::string formatWithoutArguments(const char* format) {
  // "50%%" becomes "50%": the first sign is copied and the second skipped. A single sign is copied
  // as it is, and reading p[1] at the last character meets the terminating zero.
  std::string text;
  for (const char* p = format; *p != '\0'; ++p) {
    text.push_back(*p);
    if (p[0] == '%' && p[1] == '%') ++p;
  }
  return text;
}

int32_t intValue(const std::string& text) {
  // Text without a leading number gives 0, which systemIsSupported() reads as a version that is
  // too old.
  long long value = 0;
  if (std::sscanf(text.c_str(), "%lld", &value) != 1) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

// Falls back to the shared FontCheckCtrl slot when the services bring none. m_engineUpdater is
// built from m_fontCheck, so the class must declare m_fontCheck first: members are initialised in
// the order of declaration.
MainCtrl::MainCtrl(MainCtrlServices services)
    : m_services(services),
      m_fontCheck(services.fontCheck != nullptr ? *services.fontCheck : FontCheckCtrl::sharedSlot()),
      m_engineUpdater(services.fs, services.system, m_fontCheck),
      m_ui(services.ui) {
  m_bWaitAbort.store(false);
  m_bUpdateAbort.store(false);
  // Without a readable version the relaunch setting is left alone.
  const std::optional<int32_t> packed = platform::gestaltSystemVersion(m_services.systemVersion);
  if (packed && *packed >= kRelaunchOptOutVersion) m_ui.disableRelaunchOnLogin();
}

// The Cancel and end window buttons may have released the data already, so releasing must work a
// second time.
MainCtrl::~MainCtrl() { releaseData(); }

// Gives the parts as decimal text, so 10, 8 and 5 become "10", "8" and "5"; nothing when the
// version is missing or cannot be split.
std::optional<MainCtrl::VersionRecord> MainCtrl::getOSVersion() {
  const std::optional<std::string> version = m_services.systemVersion.productVersion();
  if (!version) return std::nullopt;
  const std::optional<platform::ProductVersionParts> parts = platform::splitProductVersion(*version);
  if (!parts) return std::nullopt;
  return VersionRecord{{"major", std::to_string(parts->major)},
                       {"minor", std::to_string(parts->minor)},
                       {"bugfix", std::to_string(parts->bugfix)}};
}

// ---- Dialogs ---------------------------------------------------------------------------

void MainCtrl::alertErrorMessage(const char* text) {
  // Borrows the question window and ignores which button closed it. Control returns to the caller,
  // which decides whether the program goes on.
  m_ui.setStringValue(r_AskMessageText, text);
  m_ui.runModalForWindow(r_AskMessageWindow);
  m_ui.orderOut(r_AskMessageWindow);
}

// For messages that end the run: it asks the interface to terminate once the user has closed the
// window. Callers do nothing more for the run after it.
void MainCtrl::alertErrorMessage2(const std::string& text) {
  m_ui.setStringValue(r_MessageText, text);
  m_ui.runModalForWindow(r_MessageWindow);
  m_ui.orderOut(r_MessageWindow);
  m_ui.terminate();
}

// True only for the confirm button. The call returns when one of the button handlers below stops
// the modal session with its code, so a worker thread that asks waits here.
bool MainCtrl::askAlertMessage(const char* text) {
  m_ui.setStringValue(r_AskMessageText, text);
  const int code = m_ui.runModalForWindow(r_AskMessageWindow);
  m_ui.orderOut(r_AskMessageWindow);
  return code == platform::ui::kModalCodeConfirm;
}

void MainCtrl::askMessageOK(void*) { m_ui.stopModalWithCode(platform::ui::kModalCodeConfirm); }
void MainCtrl::askMessageCancel(void*) { m_ui.stopModalWithCode(platform::ui::kModalCodeDecline); }
void MainCtrl::messageOK(void*) { m_ui.stopModalWithCode(platform::ui::kModalCodeMessageOK); }

// ---- Start-up --------------------------------------------------------------------------

bool MainCtrl::systemIsSupported() {
  // A Linux distribution's VERSION_ID is no macOS version: RHEL's 9.4 or Debian's 10 would
  // read as "before 10.8", and a rolling release has none.
  if (!m_services.systemVersion.isProductVersionOfMacOS()) return true;
  // A version that cannot be read counts as unsupported. Otherwise 9.x and 10.7 are refused, while
  // 10.8 and 11.0 pass: the minor number matters only for major 10.
  const std::optional<VersionRecord> version = getOSVersion();
  if (!version) return false;
  const int32_t major = intValue(version->at("major"));
  const int32_t minor = intValue(version->at("minor"));
  if (major < kMinimumMajor) return false;
  return !(major == kMinimumMajor && minor <= kLastUnsupportedMinor);
}

bool MainCtrl::fontBookIsRunning() {
  platform::ProcessManager& processes = m_services.processes;
  // kNoProcess asks for the start of the process list; GetNextProcess then moves `psn` on by one
  // process with each call.
  platform::ProcessSerialNumber psn{0, platform::kNoProcess};
  if (processes.GetNextProcess(&psn) != platform::noErr) return false;
  while (true) {
    platform::FSRef location;
    if (processes.GetProcessBundleLocation(&psn, &location) != platform::noErr) return false;
    platform::HFSUniStr255 name;
    // Compares the name of the bundle itself, not its path, so it does not matter where the
    // application is installed.
    if (processes.FSGetCatalogInfo(&location, &name) == platform::noErr &&
        name.str() == app_text::kFontBookBundleName) {
      return true;
    }
    // The end of the list is also reported as a status other than noErr, and then the application
    // was not found.
    if (processes.GetNextProcess(&psn) != platform::noErr) return false;
  }
}

// Opens the start window only when both checks pass. The observer hears of a refusal before the
// dialog opens, because the dialog holds this call until the user answers.
void MainCtrl::awakeFromNib() {
  if (!systemIsSupported()) {
    if (m_services.observer != nullptr) m_services.observer->startUpRefused(app_text::kUnsupportedSystem);
    alertErrorMessage(app_text::kUnsupportedSystem);
    m_ui.terminate();
    return;
  }
  if (fontBookIsRunning()) {
    if (m_services.observer != nullptr) m_services.observer->startUpRefused(app_text::kFontBookRunning);
    alertErrorMessage(app_text::kFontBookRunning);
    m_ui.terminate();
    return;
  }
  m_ui.makeKeyAndOrderFront(r_startWindow);
  m_ui.center(r_startWindow);
}

void MainCtrl::releaseData() { m_fontCheck.release(); }

FontCheckCtrl* MainCtrl::fontCheckCtrl() { return m_fontCheck.get(); }

// ---- Start window ----------------------------------------------------------------------

bool MainCtrl::takeRunLock() {
  // Without a lock service the run goes on unlocked.
  if (m_services.runLock == nullptr) return true;
  int64_t holder = 0;
  std::string detail;
  const RunLock::Result result = m_services.runLock->acquire(&holder, &detail);
  if (result == RunLock::Result::taken) return true;
  const bool held = result == RunLock::Result::held;
  // A holder of 0 means that the process is not known and is shown as "?"; 4242 is shown as
  // "4242". A lock that could not be tried gets the other text, with the reason in `detail`.
  const std::string text = held ? formatWithString(app_text::kRunLockHeld, holder > 0 ? std::to_string(holder) : "?")
                                : formatWithString(app_text::kRunLockFailed, detail);
  if (m_services.observer != nullptr) m_services.observer->lockRefused(held, text);
  // This already ends the program, so a caller that gets false has only to return.
  alertErrorMessage2(text);
  return false;
}

void MainCtrl::startWindowNextButton(void*) {
  // One run at a time revises a font: the lock is held from here to the end of the process.
  if (!takeRunLock()) return;
  FontCheckCtrl* fontCheck = fontCheckCtrl();
  if (m_services.observer != nullptr && fontCheck != nullptr) {
    m_services.observer->updateSourcesTaken(fontCheck->updateSrcFontArray());
  }
  if (fontCheck == nullptr || fontCheck->getUpdateSrcFileCount() == 0) {
    alertErrorMessage2(app_text::kNoUpdateSource);
    return;
  }
  m_ui.orderOut(r_startWindow);
  m_ui.center(r_searchWindow);
  m_ui.makeKeyAndOrderFront(r_searchWindow);
  // Memory that runs out in the scan fails the run: a part of the list is never revised as
  // if it were all.
  if (!m_ui.detachNewThread([this] { searchFontThread(nullptr); }, [this] { searchFailed(); })) searchFailed();
}

void MainCtrl::startWindowCancelButton(void*) {
  // Declining leaves the start window open and changes nothing.
  if (!askAlertMessage(app_text::kConfirmCancel)) return;
  if (m_services.observer != nullptr) m_services.observer->runCancelled();
  m_ui.close(r_startWindow);
  releaseData();
  m_ui.terminate();
}

// ---- Search ----------------------------------------------------------------------------

void MainCtrl::searchWindowCancelButton(void*) { SetbWaitAbort(true); }

void MainCtrl::waitFontString(const std::string& text) { m_ui.setStringValue(r_waitMessage, text); }

bool MainCtrl::searchFontProgress(const std::string& text, void* context) {
  auto* controller = static_cast<MainCtrl*>(context);
  if (controller == nullptr) return false;
  bool stop = false;
  if (controller->isbWaitAbort()) {
    if (controller->askAlertMessage(app_text::kSearchStopQuestion)) {
      stop = true;
      if (controller->m_services.observer != nullptr) controller->m_services.observer->searchStopped();
    } else {
      controller->SetbWaitAbort(false);
    }
  }
  controller->waitFontString(text);
  return stop;
}

void MainCtrl::searchFontThread(void*) {
  FontCheckCtrl* fontCheck = fontCheckCtrl();
  fontCheck->searchOpenTypeFont(&MainCtrl::searchFontProgress, this);
  // A diff, a folder or a copy left unread for want of descriptors may hide a copy: the run
  // fails rather than pass what was found for the whole.
  if (fontCheck->searchIncomplete()) {
    searchFailed();
    return;
  }
  if (m_services.observer != nullptr) {
    m_services.observer->searchFinished(fontCheck->volumeArray(), fontCheck->getUpdateFontArray());
  }
  m_ui.sleepForTimeInterval(kPauseAfterSearch);
  m_ui.orderOut(r_searchWindow);
  if (fontCheck->getUpdateFontArray().empty()) {
    alertErrorMessage2(app_text::kNoTargetFound);
    return;
  }
  m_ui.makeKeyAndOrderFront(r_fontListWindow);
  m_ui.center(r_fontListWindow);
  m_ui.reloadData(r_searchFontList);
}

void MainCtrl::searchFailed() {
  m_ui.orderOut(r_searchWindow);
  if (m_services.observer != nullptr) m_services.observer->runFailed(app_text::kRevisionStopped);
  alertErrorMessage2(app_text::kRevisionStopped);
}

// ---- Font list window ------------------------------------------------------------------

int64_t MainCtrl::numberOfRowsInTableView(platform::ui::TableRef table) {
  // A reference that equals the font list but is not valid still gets no rows.
  if (!(table == r_searchFontList) || !table.valid()) return 0;
  return static_cast<int64_t>(fontCheckCtrl()->getUpdateFontArray().size());
}

std::optional<std::string> MainCtrl::tableViewObjectValue(platform::ui::TableRef table,
                                                          const std::string& columnIdentifier,
                                                          int32_t row) {
  if (!(table == r_searchFontList) || !table.valid()) return std::nullopt;
  if (columnIdentifier != platform::ui::kSearchFontListColumn) return std::nullopt;
  const std::vector<FontInfo>& targets = fontCheckCtrl()->getUpdateFontArray();
  // The test for a negative row must come before the cast, which would turn -1 into a huge index.
  // With three targets, rows 0 to 2 have a value and row 3 has none.
  if (targets.empty() || row < 0 || static_cast<size_t>(row) >= targets.size()) return std::nullopt;
  return targets[static_cast<size_t>(row)].getString(FontInfo::kFullPath);
}

void MainCtrl::fontListWindowEnterButton(void*) {
  if (fontCheckCtrl()->getUpdateFontArray().empty()) {
    alertErrorMessage(app_text::kNothingToRevise);
    return;
  }
  m_ui.orderOut(r_fontListWindow);
  m_ui.makeKeyAndOrderFront(r_progressWindow);
  m_ui.center(r_progressWindow);
  m_updateIndex = 0;
  if (!m_ui.detachNewThread([this] { updateFontThread(nullptr); }, [this] { updateFailed(m_updateIndex); }))
    updateFailed(0);
}

void MainCtrl::fontListWindowCancelButton(void*) {
  if (!askAlertMessage(app_text::kConfirmCancel)) return;
  if (m_services.observer != nullptr) m_services.observer->runCancelled();
  m_ui.close(r_fontListWindow);
  releaseData();
  m_ui.terminate();
}

// ---- Update ----------------------------------------------------------------------------

void MainCtrl::progressWindowCancelButton(void*) { SetbUpdateAbort(true); }

std::string MainCtrl::percentageText(int32_t percentage) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, app_text::kPercentageFormat, static_cast<int>(percentage));
  return buffer;
}

void MainCtrl::updateProgress(int32_t overall, int32_t current, const std::string& firstText,
                              const std::string& secondText) {
  // The first text, percentage and bar belong to the whole run, the second three to the current
  // font. Both numbers serve as text and as bar position, where 100 is full.
  m_ui.setStringValue(r_progressMessage1, firstText);
  m_ui.setStringValue(r_percent1, percentageText(overall));
  m_ui.setDoubleValue(r_progressBar1, static_cast<double>(overall));
  m_ui.setStringValue(r_progressMessage2, secondText);
  m_ui.setStringValue(r_percent2, percentageText(current));
  m_ui.setDoubleValue(r_progressBar2, static_cast<double>(current));
}

// The update's counterpart of searchFontProgress(): the updater waits in this call while the
// question is open, and true asks it to stop. The bars are refreshed in either case.
bool MainCtrl::updateFontProgress(int32_t overall, int32_t current, const std::string& firstText,
                                  const std::string& secondText, void* context) {
  auto* controller = static_cast<MainCtrl*>(context);
  if (controller == nullptr) return false;
  bool stop = false;
  if (controller->isbUpdateAbort()) {
    if (controller->askAlertMessage(app_text::kUpdateStopQuestion)) {
      stop = true;
    } else {
      controller->SetbUpdateAbort(false);
    }
  }
  controller->updateProgress(overall, current, firstText, secondText);
  return stop;
}

std::string MainCtrl::updateResultMessage(int32_t result, const std::string& path) {
  const std::string fileName = lastPathComponent(path);
  // The path is anyone's folder names: a line break in one would start a line of the message
  // that seems the message's own.
  const std::string shownPath = platform::terminalLine(path);
  switch (result) {
    case UPDATE_ERR_READ_FONT: return formatWithString(app_text::kSourceUnreadable, shownPath);
    case UPDATE_ERR_READ_DIFF: return fileName + app_text::kDiffUnreadableTail;
    case UPDATE_ERR_WRITE_FONT:
    case UPDATE_ERR_COPY_FONT:
    case UPDATE_ERR_DELETE_TEMP: return formatWithString(app_text::kNewFileFailed, fileName);
    case UPDATE_ERR_ACCESS: return formatWithString(app_text::kAccessRightsDiffer, shownPath);
    case UPDATE_ABORTED:
    default: return app_text::kRevisionStopped;
  }
}

void MainCtrl::updateFontThread(void*) {
  FontCheckCtrl* fontCheck = fontCheckCtrl();
  const std::vector<FontInfo>& targets = fontCheck->getUpdateFontArray();
  const int32_t count = targets.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                            ? std::numeric_limits<int32_t>::max()
                            : static_cast<int32_t>(targets.size());
  FontUpdater& updater = m_services.updater != nullptr ? *m_services.updater : m_engineUpdater;
  // What killed runs left beside the fonts the search met goes before this run revises any.
  fontCheck->removeLeftovers();

  int32_t result = UPDATE_SUCCESS;
  const FontInfo* lastTarget = nullptr;
  for (int32_t index = 0; index < count; ++index) {
    m_updateIndex = index;
    lastTarget = &targets[static_cast<size_t>(index)];
    result = updater.updateFont(*lastTarget, &MainCtrl::updateFontProgress, this, count, index);
    // The font is answered: memory running out from here on fails the run, not this font.
    m_updateIndex = -1;
    if (m_services.observer != nullptr) {
      m_services.observer->fontDetail(index, updater.lastDetail());
      m_services.observer->fontUpdated(index, *lastTarget, result);
    }
    if (result != UPDATE_SUCCESS) break;
    m_ui.sleepForTimeInterval(kPauseAfterFont);
  }
  m_ui.orderOut(r_progressWindow);
  const std::string path =
      lastTarget != nullptr ? lastTarget->getString(FontInfo::kFullPath).value_or("") : std::string();

  if (result == UPDATE_SUCCESS) {
    const std::string full = formatWithoutArguments(app_text::kFullPercentage);
    m_ui.setStringValue(r_percent1, full);
    m_ui.setStringValue(r_percent2, full);
    m_ui.setDoubleValue(r_progressBar1, kFullBar);
    m_ui.setDoubleValue(r_progressBar2, kFullBar);
    const std::string text = app_text::kRevisionFinished;
    const uint32_t cacheCount = fontCheck->getDeleteCacheFileCount();
    std::vector<std::string> cacheFiles;
    for (uint32_t j = 0; j < cacheCount && j <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()); ++j) {
      // A failure is passed over. Only the regular file of this user that the scan met, in
      // the folder it listed, is removed: never a link, a folder or another user's file.
      const bool deleted = fontCheck->deleteCacheFile(static_cast<int32_t>(j));
      cacheFiles.push_back(fontCheck->getDeleteCacheFile(static_cast<int32_t>(j)));
      if (m_services.observer != nullptr) m_services.observer->cacheFileDeleted(cacheFiles.back(), deleted);
      m_ui.sleepForTimeInterval(kPauseAfterCacheFile);
    }
    refreshFontCache(targets, cacheFiles);
    m_ui.setStringValue(r_endMessage, text);
    m_ui.makeKeyAndOrderFront(r_endWindow);
    m_ui.center(r_endWindow);
    m_ui.sleepForTimeInterval(kPauseBeforeThreadEnd);
    return;
  }
  alertErrorMessage2(updateResultMessage(result, path));
  m_ui.sleepForTimeInterval(kPauseBeforeThreadEnd);
}

void MainCtrl::updateFailed(int32_t index) {
  m_ui.orderOut(r_progressWindow);
  const std::vector<FontInfo>& targets = fontCheckCtrl()->getUpdateFontArray();
  if (index < 0 || static_cast<size_t>(index) >= targets.size()) {
    // Between the fonts or after them: no font failed, the run did.
    if (m_services.observer != nullptr) m_services.observer->runFailed(app_text::kRevisionStopped);
    alertErrorMessage2(app_text::kRevisionStopped);
    return;
  }
  const FontInfo& target = targets[static_cast<size_t>(index)];
  if (m_services.observer != nullptr) m_services.observer->fontUpdated(index, target, UPDATE_ERR_WRITE_FONT);
  alertErrorMessage2(updateResultMessage(UPDATE_ERR_WRITE_FONT, target.getString(FontInfo::kFullPath).value_or("")));
}

// Programs started after the run see the revised fonts: the font cache rescans the folders
// of the targets and of the deleted cache files, each once, in the order the run met them. A
// target's folder is named as on disk too: its stored name is in compatibility form, which a
// folder named in half-width katakana, say, is not (and a link's folder is not its file's).
void MainCtrl::refreshFontCache(const std::vector<FontInfo>& targets, const std::vector<std::string>& cacheFiles) {
  if (m_services.fontCache == nullptr) return;
  std::vector<std::string> folders;
  auto add = [&folders](const std::string& path) {
    if (path.empty()) return;
    std::string folder = platform::deletingLastPathComponent(path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
  };
  for (const FontInfo& target : targets) {
    add(target.getString(FontInfo::kFullPath).value_or(""));
    add(target.getString(FontInfo::kRealPath).value_or(""));
  }
  for (const std::string& file : cacheFiles) add(file);
  m_services.fontCache->refreshFolders(folders);
}

// ---- End window ------------------------------------------------------------------------

void MainCtrl::endWindowEnterButton(void*) {
  // The data is released before the restart request goes out. The program then ends whether or not
  // the request could be sent; the observer gets the status.
  releaseData();
  const int32_t status = SendAppleEventToSystemProcess(platform::kAERestart);
  if (m_services.observer != nullptr) m_services.observer->restartDecided(true, status);
  m_ui.terminate();
}

void MainCtrl::endWindowCancelButton(void*) {
  releaseData();
  // The status is 0 because no request was sent.
  if (m_services.observer != nullptr) m_services.observer->restartDecided(false, 0);
  m_ui.terminate();
}

int32_t MainCtrl::SendAppleEventToSystemProcess(uint32_t eventCode) {
  platform::AppleEventManager& manager = m_services.appleEvents;
  // Addresses the system process by its fixed serial number instead of searching for it.
  const platform::ProcessSerialNumber systemProcess{0, platform::kSystemProcess};
  platform::AEAddressDesc target;
  platform::AppleEvent event;
  platform::AppleEvent reply;

  platform::OSErr status = manager.AECreateDesc(platform::typeProcessSerialNumber, &systemProcess,
                                                sizeof systemProcess, &target);
  if (status != platform::noErr) return status;
  status = manager.AECreateAppleEvent(platform::kCoreEventClass, eventCode, &target,
                                      platform::kAutoGenerateReturnID, platform::kAnyTransactionID, &event);
  // The event holds its own copy of the address, so the descriptor is given back here, before the
  // status check, and the error path needs no clean-up.
  manager.AEDisposeDesc(&target);
  if (status != platform::noErr) return status;
  // kAENoReply means that the call does not wait for an answer: noErr says that the request was
  // sent, not that the system restarts.
  status = manager.AESend(&event, &reply, platform::kAENoReply, platform::kAENormalPriority,
                          platform::kAEDefaultTimeout, nullptr, nullptr);
  manager.AEDisposeDesc(&event);
  if (status == platform::noErr) manager.AEDisposeDesc(&reply);
  return status;
}

// ---- Interface file --------------------------------------------------------------------

void MainCtrl::connectReferences(const platform::ui::MainInterface& objects) {
// Copies one reference for each entry of FR_UI_OBJECTS, so an object added there is connected
// without a change here. This must run before awakeFromNib(), which already uses the windows.
#define FR_UI_OBJECT_CONNECT(name, kind) r_##name = objects.name;
  FR_UI_OBJECTS(FR_UI_OBJECT_CONNECT)
#undef FR_UI_OBJECT_CONNECT
}

void MainCtrl::performAction(Action action) {
  switch (action) {
// Makes one case for each entry of FR_UI_ACTIONS. The same word names the enumerator and the
// method, so the two must be spelled alike. The handlers get a null sender, which they ignore.
#define FR_UI_ACTION_PERFORM(action, button) \
  case Action::action: action(nullptr); break;
    FR_UI_ACTIONS(FR_UI_ACTION_PERFORM)
#undef FR_UI_ACTION_PERFORM
  }
}
