#pragma once
// User-interface services without a toolkit, for tests of the controller's logic: every call
// is recorded, modal loops are answered by pressing the buttons a script names, pauses do not
// wait, and detached threads are real threads that a test can wait for.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/DetachedThreads.h"
#include "platform/ui/UiServices.h"

namespace platform::ui {

struct UiEvent {
  // The operation: "makeKeyAndOrderFront", "orderOut", "center", "close", "runModal",
  // "stopModal", "setStringValue", "setDoubleValue", "reloadData", "runAlert", "terminate",
  // "disableRelaunchOnLogin", "detachNewThread", "sleep", "press", "unanswered".
  std::string op;
  // The object's name (empty when the operation has none).
  std::string object;
  // Text set, alert message, value or code, as text.
  std::string text;
  // Recorded after terminate had been called.
  bool afterTerminate = false;
  bool operator==(const UiEvent&) const = default;
};

class HeadlessUiServices : public UiServices {
 public:
  HeadlessUiServices();
  ~HeadlessUiServices() override;

  // ---- Script ----------------------------------------------------------------------
  // The next modal loop is ended by pressing this button (its action runs on the thread
  // that runs the loop). A loop with no answer queued ends with kModalAborted and records
  // "unanswered".
  void answerModal(Action action);
  size_t pendingAnswers() const;
  // Called after each event is recorded, on the thread that caused it, with no lock held.
  void setEventHook(std::function<void(const UiEvent&)> hook);
  // A button press on the calling thread (a test's stand-in for the main thread).
  void press(Action action);
  // Blocks until every thread started by detachNewThread has ended.
  void waitForThreads();

  // ---- What was shown ----------------------------------------------------------------
  std::vector<UiEvent> events() const;
  // The events with these operations, in order.
  std::vector<UiEvent> events(std::initializer_list<const char*> ops) const;
  bool isVisible(WindowRef window) const;
  std::string stringValue(LabelRef label) const;
  std::optional<double> doubleValue(BarRef bar) const;
  // The table's cells in column "searchFontList" as of its last reload.
  std::vector<std::optional<std::string>> tableRows(TableRef table) const;
  bool terminated() const;
  int terminateCount() const;
  bool relaunchDisabled() const;
  std::vector<double> sleeps() const;

  // ---- UiServices --------------------------------------------------------------------
  // Connects the controller and calls its awakeFromNib; there is no event loop to run, so it
  // returns 0 at once and the test presses the buttons.
  int applicationMain(Controller& controller) override;
  void terminate() override;
  void disableRelaunchOnLogin() override;
  void makeKeyAndOrderFront(WindowRef window) override;
  void orderOut(WindowRef window) override;
  void center(WindowRef window) override;
  void close(WindowRef window) override;
  int runModalForWindow(WindowRef window) override;
  void stopModalWithCode(int code) override;
  void setStringValue(LabelRef label, const std::string& text) override;
  void setDoubleValue(BarRef bar, double value) override;
  void reloadData(TableRef table) override;
  void runAlert(const std::string& messageText, const std::string& defaultButton,
                const std::string& alternateButton, const std::string& otherButton,
                const std::string& informativeText) override;
  bool detachNewThread(std::function<void()> body, std::function<void()> outOfMemory) override;
  void sleepForTimeInterval(double seconds) override;

 private:
  void record(std::string op, std::string object, std::string text);

  mutable std::mutex m_mutex;
  DetachedThreads m_threads;
  Controller* m_controller = nullptr;
  std::function<void(const UiEvent&)> m_hook;
  std::vector<UiEvent> m_events;
  std::deque<Action> m_answers;
  std::vector<int> m_modalCodes;  // one slot per running modal loop; -1: not stopped yet
  std::map<int, bool> m_visible;
  std::map<int, std::string> m_labels;
  std::map<int, double> m_bars;
  std::map<int, std::vector<std::optional<std::string>>> m_tables;
  std::vector<double> m_sleeps;
  int m_terminateCount = 0;
  bool m_relaunchDisabled = false;
};

}  // namespace platform::ui
