#pragma once
// The user-interface services on Qt 6 Widgets. A call made on a worker thread runs on the GUI
// thread, and the worker waits until it is done (a functor queued with
// Qt::BlockingQueuedConnection): labels and bars are repainted before the call returns, and a
// modal loop blocks the worker until a button has ended it.

#include <QPointer>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/DetachedThreads.h"
#include "platform/ui/UiServices.h"

class QAbstractButton;
class QLabel;
class QObject;
class QProgressBar;
class QTableView;
class QWidget;

namespace platform::ui {

class ControllerTableModel;

class QtUiServices final : public UiServices {
 public:
  // Creates the interface file's windows and registers them with the services; it runs on
  // the GUI thread when applicationMain starts.
  using InterfaceLoader = std::function<void(QtUiServices&)>;

  // A QApplication must exist; the services live on its thread.
  explicit QtUiServices(InterfaceLoader loader);
  ~QtUiServices() override;
  QtUiServices(const QtUiServices&) = delete;
  QtUiServices& operator=(const QtUiServices&) = delete;

  // ---- Registration by the interface loader ------------------------------------------
  void registerWindow(ObjectName name, QWidget* window);
  void registerLabel(ObjectName name, QLabel* label);
  void registerBar(ObjectName name, QProgressBar* bar);
  void registerTable(ObjectName name, QTableView* table);
  // A button of the interface file; a click performs the action on the controller.
  void registerButton(ObjectName name, QAbstractButton* button);
  void connectAction(QAbstractButton* button, Action action);

  // The registered object of that name, or null.
  QWidget* object(ObjectName name) const;
  // Blocks until every thread started by detachNewThread has ended, handling the GUI
  // thread's events meanwhile so that a worker waiting for it can finish.
  void waitForThreads();
  bool relaunchDisabled() const { return m_relaunchDisabled; }
  bool terminated() const { return m_terminated.load(); }

  // ---- UiServices --------------------------------------------------------------------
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
  struct ModalFrame;
  // Runs the call on the GUI thread and returns when it is done.
  void onGui(const std::function<void()>& call);
  // A press ran out of memory: the run ends, and applicationMain answers 1.
  void endForLackOfMemory();
  template <RefKind K>
  QWidget* widgetOf(Ref<K> ref) const {
    return ref.valid() ? m_objects[static_cast<size_t>(ref.id)].data() : nullptr;
  }

  InterfaceLoader m_loader;
  std::unique_ptr<QObject> m_gui;  // lives on the GUI thread; receiver of queued calls
  std::array<QPointer<QWidget>, kObjectNameCount> m_objects{};
  std::vector<std::unique_ptr<ControllerTableModel>> m_models;
  std::vector<ModalFrame*> m_modalStack;  // GUI thread only
  Controller* m_controller = nullptr;
  bool m_relaunchDisabled = false;
  bool m_loopRunning = false;
  std::atomic<bool> m_terminated{false};
  bool m_outOfMemory = false;  // GUI thread
  DetachedThreads m_threads;
};

}  // namespace platform::ui
