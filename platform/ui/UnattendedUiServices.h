#pragma once
// User-interface services for a run without a display and without a person: the controller's
// windows are "shown" to a robot that presses the button a person would press to revise
// everything (Next, Enter, and at the end Enter or Cancel as the restart choice says), answers
// every question with its first button, and writes what the person would have read to a
// Console. A stop (requestStop, or SIGINT/SIGTERM when the services watch for them) is the
// Cancel of the window in front, confirmed when the controller asks.
//
// The event loop runs on the thread that calls applicationMain; button presses run there, as
// a person's would; questions asked by a worker are answered on the worker's thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/ui/Console.h"
#include "platform/ui/DetachedThreads.h"
#include "platform/ui/UiServices.h"

namespace platform::ui {

struct UnattendedChoices {
  // A dry run: the font list is left with a confirmed Cancel instead of Enter.
  bool check = false;
  // The end window's Enter (restart request) instead of its Cancel.
  bool restart = false;
  // SIGINT and SIGTERM are taken from the process (blocked and read through a signalfd by the
  // event loop) and count as requestStop. The calling thread must not have started any other
  // thread yet, or blockStopSignals must have run before it did.
  bool watchSignals = false;
};

class UnattendedUiServices final : public UiServices {
 public:
  UnattendedUiServices(UnattendedChoices choices, Console& console);
  ~UnattendedUiServices() override;
  UnattendedUiServices(const UnattendedUiServices&) = delete;
  UnattendedUiServices& operator=(const UnattendedUiServices&) = delete;

  // Blocks SIGINT and SIGTERM on the calling thread (and so on every thread it starts later).
  static void blockStopSignals();

  // Stops the run at its next step, as a confirmed Cancel does. Any thread.
  void requestStop();
  bool stopRequested() const { return m_stopRequested.load(); }
  // Blocks until every worker thread has ended.
  void waitForThreads() { m_threads.waitAll(); }
  // Called once, on the event loop's thread, when a stop is first requested.
  void setStopHook(std::function<void()> hook);

  // Connects the controller, calls its awakeFromNib and runs the loop until terminate; then
  // waits for the worker threads. Answers 0.
  int applicationMain(Controller& controller) override;
  void terminate() override;
  void disableRelaunchOnLogin() override {}
  void makeKeyAndOrderFront(WindowRef window) override;
  void orderOut(WindowRef window) override;
  void center(WindowRef) override {}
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
  // Queues a button press for the event loop.
  void post(Action action);
  void wake();
  // The Cancel of the window in front (event loop).
  void cancelFrontWindow();
  // What to press when `window` comes to the front, or none.
  bool pressFor(ObjectName window, Action* action) const;
  std::string label(ObjectName name) const;
  void handleStopSignal();

  UnattendedChoices m_choices;
  Console& m_console;
  DetachedThreads m_threads;
  int m_wakeFd = -1;
  int m_signalFd = -1;

  mutable std::mutex m_mutex;
  Controller* m_controller = nullptr;
  std::deque<Action> m_pending;
  std::map<int, std::string> m_labels;
  int m_front = -1;
  bool m_terminated = false;
  // A Cancel pressed by the services, whose question they confirm without printing it.
  bool m_cancelling = false;
  int64_t m_fontCount = 0;
  // The font list's rows have been read: from then on its Cancel may be pressed.
  bool m_fontListRead = false;
  int64_t m_fontIndex = 0;
  std::string m_lastFontText;
  std::function<void()> m_stopHook;
  std::atomic<bool> m_stopRequested{false};
};

}  // namespace platform::ui
