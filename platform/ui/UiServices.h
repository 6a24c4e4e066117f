#pragma once
// The user-interface and thread services the application shell takes from its toolkit:
// windows, labels, progress bars, the table, modal loops, the standard alert, detached
// threads, pauses and termination. The controller never touches a toolkit object itself;
// it holds references (small handles) to the objects that the main interface file creates
// and asks these services to act on them.
//
// Every operation may be called from any thread. An implementation runs the call where its
// toolkit needs it and returns only when the effect is in place: a label set from a worker
// is painted before the worker continues, and a modal loop run from a worker blocks that
// worker until a button has ended the loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/ui/UiObjects.h"

namespace platform::ui {

// The objects of the main interface file (FR_UI_OBJECTS).
enum class ObjectName : int {
#define FR_UI_OBJECT_ENUM(name, kind) name,
  FR_UI_OBJECTS(FR_UI_OBJECT_ENUM)
#undef FR_UI_OBJECT_ENUM
};
#define FR_UI_OBJECT_ONE(name, kind) +1
inline constexpr int kObjectNameCount = 0 FR_UI_OBJECTS(FR_UI_OBJECT_ONE);
#undef FR_UI_OBJECT_ONE
const char* objectNameText(ObjectName name);

// A typed reference to one object of the interface file; a default one refers to nothing.
enum class RefKind { Window, Label, Bar, Table, Button };
template <RefKind K>
struct Ref {
  int id = -1;
  bool valid() const { return id >= 0 && id < kObjectNameCount; }
  ObjectName name() const { return static_cast<ObjectName>(id); }
  bool operator==(const Ref&) const = default;
};
using WindowRef = Ref<RefKind::Window>;
using LabelRef = Ref<RefKind::Label>;
using BarRef = Ref<RefKind::Bar>;
using TableRef = Ref<RefKind::Table>;
using ButtonRef = Ref<RefKind::Button>;

// Everything the main interface file creates, as the controller's references receive it.
struct MainInterface {
#define FR_UI_OBJECT_FIELD(name, kind) kind##Ref name;
  FR_UI_OBJECTS(FR_UI_OBJECT_FIELD)
#undef FR_UI_OBJECT_FIELD
};
// The references every implementation hands out: each object under its own name.
MainInterface standardMainInterface();

// The button actions of the interface file (FR_UI_ACTIONS).
enum class Action : int {
#define FR_UI_ACTION_ENUM(action, button) action,
  FR_UI_ACTIONS(FR_UI_ACTION_ENUM)
#undef FR_UI_ACTION_ENUM
};
const char* actionText(Action action);

// The identifier of the font list table's one column.
inline constexpr const char* kSearchFontListColumn = "searchFontList";

// What the interface file connects to: the controller's references, its button actions and
// the table's data source. Called on the main thread only.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual void connectReferences(const MainInterface& objects) = 0;
  virtual void awakeFromNib() = 0;
  virtual void performAction(Action action) = 0;
  virtual int64_t numberOfRowsInTableView(TableRef table) = 0;
  virtual std::optional<std::string> tableViewObjectValue(TableRef table,
                                                          const std::string& columnIdentifier,
                                                          int32_t row) = 0;
};

// Codes that end a modal loop of the message and question windows.
inline constexpr int kModalCodeMessageOK = 0;
inline constexpr int kModalCodeConfirm = 1;
inline constexpr int kModalCodeDecline = 2;
// A modal loop that could not run, because the application is quitting or the window is
// unknown.
inline constexpr int kModalAborted = -1001;

class UiServices {
 public:
  virtual ~UiServices() = default;

  // The application main routine: creates the interface file's objects, connects the
  // controller's references, calls its awakeFromNib, runs the event loop until terminate,
  // and answers the exit status.
  virtual int applicationMain(Controller& controller) = 0;
  // Normal termination: the event loop ends; no window is shown and no modal loop runs after
  // it. The caller returns at once.
  virtual void terminate() = 0;
  // The application is not reopened at the user's next login.
  virtual void disableRelaunchOnLogin() = 0;

  // Windows: show as the front key window; hide; centre on the screen; close.
  virtual void makeKeyAndOrderFront(WindowRef window) = 0;
  virtual void orderOut(WindowRef window) = 0;
  virtual void center(WindowRef window) = 0;
  virtual void close(WindowRef window) = 0;

  // Shows the window and blocks the caller until stopModalWithCode ends the loop; answers
  // that code (kModalAborted when no loop could run).
  virtual int runModalForWindow(WindowRef window) = 0;
  // Ends the innermost running modal loop with the code.
  virtual void stopModalWithCode(int code) = 0;

  // New text for a label, painted at once.
  virtual void setStringValue(LabelRef label, const std::string& text) = 0;
  // New value for a progress bar (0 to 100), painted at once.
  virtual void setDoubleValue(BarRef bar, double value) = 0;
  // The table asks its data source again for its rows and cells.
  virtual void reloadData(TableRef table) = 0;

  // A standard alert with the message and buttons given (empty: no such button), run
  // modally; its result is not reported.
  virtual void runAlert(const std::string& messageText, const std::string& defaultButton,
                        const std::string& alternateButton, const std::string& otherButton,
                        const std::string& informativeText) = 0;

  // Runs the body on a new detached thread; when it ends by memory running out, `outOfMemory`
  // runs on that thread after it. False when no thread could start (neither runs).
  [[nodiscard]] virtual bool detachNewThread(std::function<void()> body, std::function<void()> outOfMemory) = 0;
  // Pauses the calling thread.
  virtual void sleepForTimeInterval(double seconds) = 0;
};

}  // namespace platform::ui
