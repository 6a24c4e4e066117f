#include "platform/ui/UiServices.h"

#include <array>

namespace platform::ui {

const char* objectNameText(ObjectName name) {
  static constexpr std::array<const char*, kObjectNameCount> kNames = {
      "startWindow",      "searchWindow",     "waitMessage",     "fontListWindow",
      "searchFontList",   "progressWindow",   "progressMessage1", "progressBar1",
      "percent1",         "progressMessage2", "progressBar2",    "percent2",
      "endWindow",        "endMessage",       "AskMessageWindow", "AskMessageText",
      "AskOKButton",      "AskCancelButton",  "MessageWindow",   "MessageText",
      "OKButton",
  };
  const int index = static_cast<int>(name);
  return index >= 0 && index < kObjectNameCount ? kNames[index] : "";
}

const char* actionText(Action action) {
  switch (action) {
    case Action::startWindowNextButton: return "startWindowNextButton";
    case Action::startWindowCancelButton: return "startWindowCancelButton";
    case Action::searchWindowCancelButton: return "searchWindowCancelButton";
    case Action::fontListWindowEnterButton: return "fontListWindowEnterButton";
    case Action::fontListWindowCancelButton: return "fontListWindowCancelButton";
    case Action::progressWindowCancelButton: return "progressWindowCancelButton";
    case Action::endWindowEnterButton: return "endWindowEnterButton";
    case Action::endWindowCancelButton: return "endWindowCancelButton";
    case Action::askMessageOK: return "askMessageOK";
    case Action::askMessageCancel: return "askMessageCancel";
    case Action::messageOK: return "messageOK";
  }
  return "";
}

MainInterface standardMainInterface() {
  auto id = [](ObjectName name) { return static_cast<int>(name); };
  MainInterface m;
  m.startWindow.id = id(ObjectName::startWindow);
  m.searchWindow.id = id(ObjectName::searchWindow);
  m.waitMessage.id = id(ObjectName::waitMessage);
  m.fontListWindow.id = id(ObjectName::fontListWindow);
  m.searchFontList.id = id(ObjectName::searchFontList);
  m.progressWindow.id = id(ObjectName::progressWindow);
  m.progressMessage1.id = id(ObjectName::progressMessage1);
  m.progressBar1.id = id(ObjectName::progressBar1);
  m.percent1.id = id(ObjectName::percent1);
  m.progressMessage2.id = id(ObjectName::progressMessage2);
  m.progressBar2.id = id(ObjectName::progressBar2);
  m.percent2.id = id(ObjectName::percent2);
  m.endWindow.id = id(ObjectName::endWindow);
  m.endMessage.id = id(ObjectName::endMessage);
  m.AskMessageWindow.id = id(ObjectName::AskMessageWindow);
  m.AskMessageText.id = id(ObjectName::AskMessageText);
  m.AskOKButton.id = id(ObjectName::AskOKButton);
  m.AskCancelButton.id = id(ObjectName::AskCancelButton);
  m.MessageWindow.id = id(ObjectName::MessageWindow);
  m.MessageText.id = id(ObjectName::MessageText);
  m.OKButton.id = id(ObjectName::OKButton);
  return m;
}

}  // namespace platform::ui
