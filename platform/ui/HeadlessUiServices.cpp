/*
 * Stands in for a screen: calls that would draw, wait or ask only update in-memory state under one
 * mutex and append an event to a log. Control enters through applicationMain, which stores the
 * controller, or through press, and the controller's actions call back into these same methods.
 * Modal loops take their answers from a queue filled beforehand. Because of those callbacks, the
 * mutex is released before the controller or the event hook is called; it is not recursive, so
 * holding it there would deadlock.
 */
#include "platform/ui/HeadlessUiServices.h"

#include <cstdio>
#include <thread>

namespace platform::ui {
namespace {

template <RefKind K>
std::string nameOf(Ref<K> ref) {
  return ref.valid() ? objectNameText(ref.name()) : "(none)";
}

std::string numberText(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  return buffer;
}

}  // namespace

HeadlessUiServices::HeadlessUiServices() = default;

// Waits before any member is destroyed, since a running thread body may still record events here.
HeadlessUiServices::~HeadlessUiServices() { waitForThreads(); }

void HeadlessUiServices::answerModal(Action action) {
  std::lock_guard lock(m_mutex);
  m_answers.push_back(action);
}

size_t HeadlessUiServices::pendingAnswers() const {
  std::lock_guard lock(m_mutex);
  return m_answers.size();
}

void HeadlessUiServices::setEventHook(std::function<void(const UiEvent&)> hook) {
  std::lock_guard lock(m_mutex);
  m_hook = std::move(hook);
}

void HeadlessUiServices::press(Action action) {
  Controller* controller;
  {
    std::lock_guard lock(m_mutex);
    controller = m_controller;
  }
  record("press", actionText(action), "");
  if (controller != nullptr) controller->performAction(action);
}

void HeadlessUiServices::waitForThreads() { m_threads.waitAll(); }

// The event and the hook are copied under the lock and the hook runs after it is released, so a
// hook may call events() or even replace itself. With several threads, hooks can therefore run in
// another order than the log shows.
void HeadlessUiServices::record(std::string op, std::string object, std::string text) {
  UiEvent event;
  std::function<void(const UiEvent&)> hook;
  {
    std::lock_guard lock(m_mutex);
    event = UiEvent{std::move(op), std::move(object), std::move(text), m_terminateCount > 0};
    m_events.push_back(event);
    hook = m_hook;
  }
  if (hook) hook(event);
}

std::vector<UiEvent> HeadlessUiServices::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<UiEvent> HeadlessUiServices::events(std::initializer_list<const char*> ops) const {
  std::vector<UiEvent> selected;
  for (const UiEvent& event : events()) {
    for (const char* op : ops) {
      if (event.op == op) {
        selected.push_back(event);
        // Stops at the first match, so an operation listed twice in `ops` does not select its
        // event twice.
        break;
      }
    }
  }
  return selected;
}

bool HeadlessUiServices::isVisible(WindowRef window) const {
  std::lock_guard lock(m_mutex);
  auto it = m_visible.find(window.id);
  return it != m_visible.end() && it->second;
}

std::string HeadlessUiServices::stringValue(LabelRef label) const {
  std::lock_guard lock(m_mutex);
  auto it = m_labels.find(label.id);
  return it == m_labels.end() ? std::string() : it->second;
}

// None means the bar was never set, which a caller can tell apart from a bar set to 0.
std::optional<double> HeadlessUiServices::doubleValue(BarRef bar) const {
  std::lock_guard lock(m_mutex);
  auto it = m_bars.find(bar.id);
  if (it == m_bars.end()) return std::nullopt;
  return it->second;
}

std::vector<std::optional<std::string>> HeadlessUiServices::tableRows(TableRef table) const {
  std::lock_guard lock(m_mutex);
  auto it = m_tables.find(table.id);
  return it == m_tables.end() ? std::vector<std::optional<std::string>>() : it->second;
}

bool HeadlessUiServices::terminated() const { return terminateCount() > 0; }

int HeadlessUiServices::terminateCount() const {
  std::lock_guard lock(m_mutex);
  return m_terminateCount;
}

bool HeadlessUiServices::relaunchDisabled() const {
  std::lock_guard lock(m_mutex);
  return m_relaunchDisabled;
}

std::vector<double> HeadlessUiServices::sleeps() const {
  std::lock_guard lock(m_mutex);
  return m_sleeps;
}

int HeadlessUiServices::applicationMain(Controller& controller) {
  {
    std::lock_guard lock(m_mutex);
    // Set before awakeFromNib, so that modal answers and table reloads it triggers find the
    // controller. It stays set after the return, for later presses.
    m_controller = &controller;
  }
  controller.connectReferences(standardMainInterface());
  controller.awakeFromNib();
  return 0;
}

void HeadlessUiServices::terminate() {
  // Recorded before the count rises: the first terminate event has afterTerminate false, a second
  // one has it true.
  record("terminate", "", "");
  std::lock_guard lock(m_mutex);
  ++m_terminateCount;
}

void HeadlessUiServices::disableRelaunchOnLogin() {
  {
    std::lock_guard lock(m_mutex);
    m_relaunchDisabled = true;
  }
  record("disableRelaunchOnLogin", "", "");
}

void HeadlessUiServices::makeKeyAndOrderFront(WindowRef window) {
  {
    std::lock_guard lock(m_mutex);
    // After terminate a window no longer becomes visible, though the attempt is still recorded.
    if (m_terminateCount == 0) m_visible[window.id] = true;
  }
  record("makeKeyAndOrderFront", nameOf(window), "");
}

void HeadlessUiServices::orderOut(WindowRef window) {
  {
    std::lock_guard lock(m_mutex);
    m_visible[window.id] = false;
  }
  record("orderOut", nameOf(window), "");
}

void HeadlessUiServices::center(WindowRef window) { record("center", nameOf(window), ""); }

void HeadlessUiServices::close(WindowRef window) {
  {
    std::lock_guard lock(m_mutex);
    m_visible[window.id] = false;
  }
  record("close", nameOf(window), "");
}

// Runs the queued answer's action in place of an event loop. The action is expected to call
// stopModalWithCode: with code 1, the slot goes from -1 to 1 and 1 is returned. If nothing stops
// the loop, the slot stays -1 and the result is kModalAborted.
int HeadlessUiServices::runModalForWindow(WindowRef window) {
  record("runModal", nameOf(window), "");
  std::optional<Action> answer;
  Controller* controller;
  {
    std::lock_guard lock(m_mutex);
    // Returns before an answer is taken, so the queue keeps it for a later loop.
    if (m_terminateCount > 0 || !window.valid()) return kModalAborted;
    m_visible[window.id] = true;
    if (!m_answers.empty()) {
      answer = m_answers.front();
      m_answers.pop_front();
    }
    // Pushed before the action runs. A modal loop opened inside that action pushes its own slot on
    // top and pops it before returning, so back() is this loop's slot again afterwards.
    m_modalCodes.push_back(-1);
    controller = m_controller;
  }
  if (answer && controller != nullptr) {
    record("press", actionText(*answer), "");
    controller->performAction(*answer);
  } else {
    record("unanswered", nameOf(window), "");
  }
  std::lock_guard lock(m_mutex);
  const int code = m_modalCodes.back();
  m_modalCodes.pop_back();
  return code < 0 ? kModalAborted : code;
}

void HeadlessUiServices::stopModalWithCode(int code) {
  {
    std::lock_guard lock(m_mutex);
    // With no loop running the code is dropped and only the event remains.
    if (!m_modalCodes.empty()) m_modalCodes.back() = code;
  }
  record("stopModal", "", std::to_string(code));
}

void HeadlessUiServices::setStringValue(LabelRef label, const std::string& text) {
  {
    std::lock_guard lock(m_mutex);
    m_labels[label.id] = text;
  }
  record("setStringValue", nameOf(label), text);
}

void HeadlessUiServices::setDoubleValue(BarRef bar, double value) {
  {
    std::lock_guard lock(m_mutex);
    m_bars[bar.id] = value;
  }
  record("setDoubleValue", nameOf(bar), numberText(value));
}

void HeadlessUiServices::reloadData(TableRef table) {
  Controller* controller;
  {
    std::lock_guard lock(m_mutex);
    controller = m_controller;
  }
  // Filled without the lock, as the controller is called for each cell; a cell without a value
  // stays as none and still counts as a row.
  std::vector<std::optional<std::string>> rows;
  if (controller != nullptr) {
    const int64_t count = controller->numberOfRowsInTableView(table);
    for (int64_t row = 0; row < count; ++row) {
      rows.push_back(controller->tableViewObjectValue(table, kSearchFontListColumn,
                                                      static_cast<int32_t>(row)));
    }
  }
  {
    std::lock_guard lock(m_mutex);
    m_tables[table.id] = rows;
  }
  record("reloadData", nameOf(table), std::to_string(rows.size()));
}

// Returns at once, keeping only the message and the default button.
void HeadlessUiServices::runAlert(const std::string& messageText, const std::string& defaultButton,
                                  const std::string&, const std::string&, const std::string&) {
  record("runAlert", defaultButton, messageText);
}

bool HeadlessUiServices::detachNewThread(std::function<void()> body, std::function<void()> outOfMemory) {
  // Recorded before the start, so this event precedes those of the new thread; it appears even
  // when no thread could start.
  record("detachNewThread", "", "");
  return m_threads.start(std::move(body), std::move(outOfMemory));
}

void HeadlessUiServices::sleepForTimeInterval(double seconds) {
  {
    std::lock_guard lock(m_mutex);
    m_sleeps.push_back(seconds);
  }
  record("sleep", "", numberText(seconds));
}

}  // namespace platform::ui
