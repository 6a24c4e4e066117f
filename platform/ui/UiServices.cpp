/*
 * Expands the object and action lists into name texts and reference ids, so an entry added to a
 * list needs no edit here.
 */
#include "platform/ui/UiServices.h"

#include <array>

namespace platform::ui {

const char* objectNameText(ObjectName name) {
  static constexpr std::array<const char*, kObjectNameCount> kNames = {
#define FR_UI_OBJECT_TEXT(name, kind) #name,
      FR_UI_OBJECTS(FR_UI_OBJECT_TEXT)
#undef FR_UI_OBJECT_TEXT
  };
  const int index = static_cast<int>(name);
  return index >= 0 && index < kObjectNameCount ? kNames[index] : "";
}

const char* actionText(Action action) {
  switch (action) {
#define FR_UI_ACTION_TEXT(action, button) \
  case Action::action: return #action;
    FR_UI_ACTIONS(FR_UI_ACTION_TEXT)
#undef FR_UI_ACTION_TEXT
  }
  return "";
}

MainInterface standardMainInterface() {
  MainInterface m;
// The id is the object's place in the list: startWindow gets 0, searchWindow 1.
#define FR_UI_OBJECT_ID(name, kind) m.name.id = static_cast<int>(ObjectName::name);
  FR_UI_OBJECTS(FR_UI_OBJECT_ID)
#undef FR_UI_OBJECT_ID
  return m;
}

}  // namespace platform::ui
