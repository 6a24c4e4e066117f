#pragma once
// The main interface file on Qt: the five wizard windows and the two dialog windows, built
// from the Designer forms in app/ui and registered with the Qt user-interface services under
// the names the controller's references carry. It owns the windows.

#include <memory>

namespace platform::ui {
class QtUiServices;
}

class MainInterface {
 public:
  MainInterface();
  ~MainInterface();
  MainInterface(const MainInterface&) = delete;
  MainInterface& operator=(const MainInterface&) = delete;

  // Creates the windows (once) and registers every object and button action. GUI thread.
  void load(platform::ui::QtUiServices& services);

 private:
  struct Forms;
  std::unique_ptr<Forms> m_forms;
};
