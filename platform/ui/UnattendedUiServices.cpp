/*
 * Runs the wizard with no screen: showing a window queues the button press that moves the run on,
 * and applicationMain takes the presses from the queue and performs them on its own thread.
 * Message windows skip the queue and are answered at once on the thread that opened them, while
 * labels, the font list and progress become console text. A stop, from requestStop or a signal,
 * turns the presses chosen after it into cancels. Window, label and queue state is shared with
 * worker threads under m_mutex, which is released before the controller is called, because its
 * actions can call back into these services.
 */
#include "platform/ui/UnattendedUiServices.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Unicode.h"

namespace platform::ui {
namespace {

// How long the loop waits before it looks whether the run can still go on.
constexpr int kIdleCheckMilliseconds = 250;

// The modal loops running on this thread, innermost last; each holds the code it ended with.
thread_local std::vector<int> t_modalCodes;

bool is(int id, ObjectName name) { return id == static_cast<int>(name); }

// One set for both the thread mask and the signalfd: a signal that is read from the descriptor but
// not blocked would still take its default action and end the process.
sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Empty for -1 (nothing in front) and for the message windows, so a stop presses nothing there.
std::optional<Action> cancelOf(int window) {
  if (is(window, ObjectName::startWindow)) return Action::startWindowCancelButton;
  if (is(window, ObjectName::searchWindow)) return Action::searchWindowCancelButton;
  if (is(window, ObjectName::fontListWindow)) return Action::fontListWindowCancelButton;
  if (is(window, ObjectName::progressWindow)) return Action::progressWindowCancelButton;
  if (is(window, ObjectName::endWindow)) return Action::endWindowCancelButton;
  return std::nullopt;
}

// Lists the same five actions that cancelOf hands out. A cancel missing here would be queued
// without setting m_cancelling, and its confirmation question would then be printed.
bool isCancel(Action action) {
  return action == Action::startWindowCancelButton || action == Action::searchWindowCancelButton ||
         action == Action::fontListWindowCancelButton || action == Action::progressWindowCancelButton ||
         action == Action::endWindowCancelButton;
}

}  // namespace

UnattendedUiServices::UnattendedUiServices(UnattendedChoices choices, Console& console)
    : m_choices(choices), m_console(console) {
  // Non-blocking, so that the loop which empties the counter ends once it is zero instead of
  // hanging.
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_choices.watchSignals) {
    blockStopSignals();
    const sigset_t set = stopSignals();
    m_signalFd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  }
}

UnattendedUiServices::~UnattendedUiServices() {
  // Workers may still post presses and write to m_wakeFd, so they have to end before the
  // descriptors are closed.
  m_threads.waitAll();
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  if (m_signalFd >= 0) ::close(m_signalFd);
}

// The mask belongs to the calling thread and is inherited by the threads it creates afterwards, so
// this has to run before any worker starts.
void UnattendedUiServices::blockStopSignals() {
  const sigset_t set = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void UnattendedUiServices::setStopHook(std::function<void()> hook) {
  std::lock_guard lock(m_mutex);
  m_stopHook = std::move(hook);
}

void UnattendedUiServices::requestStop() {
  // The first request alone runs the hook; later ones return here.
  if (m_stopRequested.exchange(true)) return;
  std::function<void()> hook;
  {
    std::lock_guard lock(m_mutex);
    // Copied under the lock and run outside it, so the hook may itself call services that take
    // m_mutex.
    hook = m_stopHook;
  }
  if (hook) hook();
  wake();
}

void UnattendedUiServices::wake() {
  // Without the eventfd a press is still found: poll skips a negative descriptor and times out
  // after at most 250 ms.
  if (m_wakeFd < 0) return;
  const uint64_t one = 1;
  while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void UnattendedUiServices::post(Action action) {
  {
    std::lock_guard lock(m_mutex);
    // Presses that arrive after termination are dropped.
    if (m_terminated) return;
    if (isCancel(action)) m_cancelling = true;
    m_pending.push_back(action);
  }
  wake();
}

void UnattendedUiServices::handleStopSignal() {
  // Empties the descriptor, so several pending signals give one message, which names the last one
  // read.
  signalfd_siginfo info{};
  bool got = false;
  while (::read(m_signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) got = true;
  if (!got) return;
  const char* name = info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
  m_console.message(std::string("font-reviser: ") + name + ": the run stops at its next step");
  requestStop();
}

void UnattendedUiServices::cancelFrontWindow() {
  std::optional<Action> cancel;
  Controller* controller = nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (m_terminated) return;
    // The font list's press comes when its rows have been read (reloadData), and sees the stop:
    // its Cancel before then would release the lists the search thread is reading.
    if (is(m_front, ObjectName::fontListWindow) && !m_fontListRead) return;
    cancel = cancelOf(m_front);
    // Set before the press, because the confirmation the press may open reads it to stay silent.
    if (cancel) m_cancelling = true;
    controller = m_controller;
  }
  // Between two windows nothing is in front: the next window is cancelled as it comes.
  if (cancel && controller != nullptr) controller->performAction(*cancel);
}

int UnattendedUiServices::applicationMain(Controller& controller) {
  {
    std::lock_guard lock(m_mutex);
    // Stored before awakeFromNib, which may already open a message window; runModalForWindow
    // answers kModalAborted while there is no controller.
    m_controller = &controller;
  }
  controller.connectReferences(standardMainInterface());
  controller.awakeFromNib();

  bool stopHandled = false;
  int idleRounds = 0;
  while (true) {
    // The presses queued so far, one at a time, as a person would make them.
    while (true) {
      std::optional<Action> action;
      {
        std::lock_guard lock(m_mutex);
        if (m_terminated || m_pending.empty()) break;
        action = m_pending.front();
        m_pending.pop_front();
      }
      controller.performAction(*action);
      idleRounds = 0;
    }
    // Handled once, after the queued presses. Windows shown later need no second pass, since
    // pressFor sees the stop flag itself.
    if (m_stopRequested.load() && !stopHandled) {
      stopHandled = true;
      cancelFrontWindow();
      continue;
    }
    {
      std::lock_guard lock(m_mutex);
      if (m_terminated) break;
      if (!m_pending.empty()) continue;
    }
    pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_signalFd, POLLIN, 0}};
    const int ready = ::poll(fds, m_signalFd >= 0 ? 2 : 1, kIdleCheckMilliseconds);
    if (ready > 0) {
      if ((fds[0].revents & POLLIN) != 0) {
        uint64_t count = 0;
        while (::read(m_wakeFd, &count, sizeof count) > 0) {
        }
      }
      if (m_signalFd >= 0 && (fds[1].revents & POLLIN) != 0) handleStopSignal();
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    // Nothing queued and no worker running: no step can follow any more. Leave as Cancel
    // would, and quit when even that does not end the run.
    bool idle = m_threads.waitAllFor(std::chrono::milliseconds(0));
    {
      // The queue is looked at after the threads: a worker that posts a press and then ends is
      // caught here, whereas the opposite order could miss that press and take the run for idle.
      std::lock_guard lock(m_mutex);
      idle = idle && m_pending.empty() && !m_terminated;
    }
    if (!idle) continue;
    // Round 1 reports and tries a cancel; if no queued press is performed before the next idle
    // timeout, round 2 terminates. A performed press sets the count back to 0.
    if (++idleRounds == 1) {
      m_console.message("font-reviser: the run cannot go on; stopping");
      // With a stop already requested, requestStop would return without effect, so the front
      // window is cancelled directly.
      if (m_stopRequested.load()) {
        cancelFrontWindow();
      } else {
        requestStop();
      }
    } else {
      terminate();
    }
  }
  m_threads.waitAll();
  m_console.finish();
  return 0;
}

void UnattendedUiServices::terminate() {
  {
    std::lock_guard lock(m_mutex);
    m_terminated = true;
  }
  wake();
}

// Answers whether the window is to be pressed at once. The search and progress windows are left to
// their workers unless a stop is pending; their action is filled in even when the answer is false.
bool UnattendedUiServices::pressFor(ObjectName window, Action* action) const {
  const bool stop = m_stopRequested.load();
  switch (window) {
    case ObjectName::startWindow:
      *action = stop ? Action::startWindowCancelButton : Action::startWindowNextButton;
      return true;
    case ObjectName::searchWindow:
      *action = Action::searchWindowCancelButton;
      return stop;
    case ObjectName::progressWindow:
      *action = Action::progressWindowCancelButton;
      return stop;
    case ObjectName::endWindow:
      *action = !stop && m_choices.restart ? Action::endWindowEnterButton : Action::endWindowCancelButton;
      return true;
    default: return false;  // the font list: when its rows have been read (reloadData)
  }
}

void UnattendedUiServices::makeKeyAndOrderFront(WindowRef window) {
  if (!window.valid()) return;
  std::string endText;
  {
    std::lock_guard lock(m_mutex);
    if (m_terminated) return;
    // Recorded before pressFor reads the stop flag: a stop that comes earlier changes the press
    // chosen below, and one that comes later finds this window in front when the loop cancels.
    m_front = window.id;
    if (window.name() == ObjectName::endWindow) endText = label(ObjectName::endMessage);
  }
  if (!endText.empty()) m_console.message(endText);
  Action action{};
  if (pressFor(window.name(), &action)) post(action);
}

void UnattendedUiServices::orderOut(WindowRef window) {
  std::lock_guard lock(m_mutex);
  // Hiding a window that is no longer in front changes nothing, so the next window may be shown
  // before the previous one is hidden.
  if (m_front == window.id) m_front = -1;
}

void UnattendedUiServices::close(WindowRef window) { orderOut(window); }

// Takes no lock itself: the caller must hold m_mutex. A label that was never set reads as empty.
std::string UnattendedUiServices::label(ObjectName name) const {
  auto it = m_labels.find(static_cast<int>(name));
  return it == m_labels.end() ? std::string() : it->second;
}

int UnattendedUiServices::runModalForWindow(WindowRef window) {
  Controller* controller = nullptr;
  Action answer{};
  std::string text;
  bool silent = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_terminated || !window.valid() || m_controller == nullptr) return kModalAborted;
    controller = m_controller;
    if (window.name() == ObjectName::AskMessageWindow) {
      // The first button: a start-up message is dismissed, the confirmation of a Cancel that
      // the services pressed is given.
      answer = Action::askMessageOK;
      text = label(ObjectName::AskMessageText);
      silent = m_cancelling;
    } else if (window.name() == ObjectName::MessageWindow) {
      answer = Action::messageOK;
      text = label(ObjectName::MessageText);
    } else {
      return kModalAborted;
    }
  }
  if (!silent) m_console.message(text);
  // The entry starts as kModalAborted and the answering action replaces it through
  // stopModalWithCode: a call with 1 makes this method return 1, no call leaves -1001. A message
  // opened during the action pushes its own entry on top, so the outer code is untouched.
  t_modalCodes.push_back(kModalAborted);
  controller->performAction(answer);
  const int code = t_modalCodes.back();
  t_modalCodes.pop_back();
  return code;
}

void UnattendedUiServices::stopModalWithCode(int code) {
  // Reaches loops of the calling thread only; with none running the code is dropped.
  if (!t_modalCodes.empty()) t_modalCodes.back() = code;
}

void UnattendedUiServices::setStringValue(LabelRef label, const std::string& text) {
  if (!label.valid()) return;
  {
    std::lock_guard lock(m_mutex);
    m_labels[label.id] = text;
    // Counts fonts by changes of this text: A, A, B raises the index by two, since a repeated text
    // is the same font reporting again.
    if (label.name() == ObjectName::progressMessage1 && text != m_lastFontText) {
      m_lastFontText = text;
      ++m_fontIndex;
    }
  }
  if (label.name() == ObjectName::waitMessage) m_console.progress("searching " + text);
}

void UnattendedUiServices::setDoubleValue(BarRef bar, double) {
  // The second bar is the last control of a progress report: the report is complete.
  if (!bar.valid() || bar.name() != ObjectName::progressBar2) return;
  std::string line;
  {
    std::lock_guard lock(m_mutex);
    // Reports that arrive while another window, or none, is in front print nothing.
    if (!is(m_front, ObjectName::progressWindow)) return;
    line = "font " + std::to_string(m_fontIndex) + " of " + std::to_string(m_fontCount) + ": " +
           label(ObjectName::progressMessage1) + " " + label(ObjectName::progressMessage2) + " " +
           label(ObjectName::percent2) + " (all fonts: " + label(ObjectName::percent1) + ")";
  }
  m_console.progress(line);
}

void UnattendedUiServices::reloadData(TableRef table) {
  Controller* controller = nullptr;
  {
    std::lock_guard lock(m_mutex);
    if (m_terminated) return;
    controller = m_controller;
  }
  if (controller == nullptr) return;
  const int64_t rows = controller->numberOfRowsInTableView(table);
  // One row under check reads "1 font would be revised:", three rows without it "3 fonts to
  // revise:".
  std::string list = std::to_string(rows) + (rows == 1 ? " font" : " fonts") +
                     (m_choices.check ? " would be revised:" : " to revise:");
  // The data source takes a 32-bit row, so the 64-bit counter stops at INT32_MAX before the cast
  // could overflow.
  for (int64_t row = 0; row < rows && row <= INT32_MAX; ++row) {
    const std::optional<std::string> path =
        controller->tableViewObjectValue(table, kSearchFontListColumn, static_cast<int32_t>(row));
    // One line a font, whatever its folders are named.
    list += "\n  " + terminalLine(path.value_or(""));
  }
  m_console.line(list);
  {
    std::lock_guard lock(m_mutex);
    m_fontCount = rows;
    m_fontListRead = true;
  }
  // Read after m_fontListRead is set, so no stop falls between: an earlier one is seen here, a
  // later one passes the check in cancelFrontWindow. A check run leaves by Cancel once the list is
  // printed.
  const bool leave = m_choices.check || m_stopRequested.load();
  post(leave ? Action::fontListWindowCancelButton : Action::fontListWindowEnterButton);
}

void UnattendedUiServices::runAlert(const std::string& messageText, const std::string&, const std::string&,
                                    const std::string&, const std::string&) {
  // Returns without waiting for an answer; the button titles and the informative text are not
  // printed.
  m_console.message(messageText);
}

bool UnattendedUiServices::detachNewThread(std::function<void()> body, std::function<void()> outOfMemory) {
  return m_threads.start(std::move(body), std::move(outOfMemory));
}

void UnattendedUiServices::sleepForTimeInterval(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace platform::ui
