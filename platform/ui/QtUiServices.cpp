#include "platform/ui/QtUiServices.h"

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSessionManager>
#include <QTableView>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <deque>
#include <new>
#include <cmath>
#include <thread>

#include "platform/NoMemory.h"
#include "platform/Unicode.h"

namespace platform::ui {

// The font list table's model: one column with the identifier "searchFontList". It takes
// its rows from the controller when the table is reloaded and keeps them, so the table never
// reads the controller's lists while a worker may still be filling them.
class ControllerTableModel final : public QAbstractTableModel {
 public:
  ControllerTableModel(TableRef table, QObject* parent) : QAbstractTableModel(parent), m_table(table) {}

  void reload(Controller* controller) {
    beginResetModel();
    m_rows.clear();
    if (controller != nullptr) {
      const int64_t count = controller->numberOfRowsInTableView(m_table);
      for (int64_t row = 0; row < count && row <= INT32_MAX; ++row) {
        std::optional<std::string> value =
            controller->tableViewObjectValue(m_table, kSearchFontListColumn, static_cast<int32_t>(row));
        // Qt shows every stray byte of a folder named in a legacy encoding as U+FFFD: two
        // such folders would look alike.
        m_rows.push_back(value ? QString::fromStdString(strayBytesShown(*value)) : QString());
      }
    }
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
    const QString& path = m_rows[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return path;
    // A tooltip reads a text that looks like markup as such: a folder named "<b>x</b>" would
    // show as a bold x. The path goes as the markup of its own text, on one line.
    if (role == Qt::ToolTipRole) return QStringLiteral("<p style='white-space:pre'>") + path.toHtmlEscaped() + "</p>";
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && section == 0) {
      if (role == Qt::DisplayRole) return QStringLiteral("改訂するフォント");
      // The column's identifier, for automation.
      if (role == Qt::UserRole) return QString::fromLatin1(kSearchFontListColumn);
    }
    return QAbstractTableModel::headerData(section, orientation, role);
  }

 private:
  TableRef m_table;
  std::vector<QString> m_rows;
};

struct QtUiServices::ModalFrame {
  QEventLoop* loop = nullptr;
  QWidget* window = nullptr;
  int code = kModalAborted;
};

namespace {

// Calls that workers hand to the GUI thread. They travel through this queue, under a mutex
// of our own, and not as data captured in the queued functor: Qt's hand-off of that functor
// goes through its own futex-based locks, which ThreadSanitizer cannot see, so the functor
// queued below captures nothing and only drains the queue.
struct PendingCall {
  const std::function<void()>* call = nullptr;
  bool done = false;
  bool ranOutOfMemory = false;
};

std::mutex& pendingMutex() {
  static std::mutex mutex;
  return mutex;
}

std::deque<PendingCall*>& pendingCalls() {
  static std::deque<PendingCall*> calls;
  return calls;
}

// GUI thread.
void runPendingCalls() {
  while (true) {
    PendingCall* pending = nullptr;
    {
      std::lock_guard lock(pendingMutex());
      if (pendingCalls().empty()) return;
      pending = pendingCalls().front();
      pendingCalls().pop_front();
    }
    // Nothing may leave a queued functor: the worker waiting for it is released with the failure.
    const bool ranOut = !platform::ranWithMemory(*pending->call);
    std::lock_guard lock(pendingMutex());
    pending->done = true;
    pending->ranOutOfMemory = ranOut;
  }
}

// Receives the queued functors on the GUI thread. Qt reads the waiting worker's argument
// block after the functor has returned and then wakes the worker through its own semaphore;
// taking the queue's mutex once more after that read lets the sanitizer see the worker's
// later use of its stack as ordered after it.
class GuiReceiver final : public QObject {
 public:
  bool event(QEvent* event) override {
    const bool isCall = event->type() == QEvent::MetaCall;
    const bool handled = QObject::event(event);
    if (isCall) {
      std::lock_guard lock(pendingMutex());
    }
    return handled;
  }
};

QScreen* screenOf(QWidget* w) { return w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen(); }

// Sizes a hidden window for its texts at the user's font and for its screen. The forms' sizes
// are drawn for the usual font and a large screen, and as a form's minimum they keep the
// layout from growing the window: a larger system font wraps the texts into more lines, cut
// off at the bottom, and a small screen (or a large scale) leaves a wide window hanging over
// its edges. The form's size now holds where the screen has room for it, the contents' needs
// always. GUI thread.
void fitToContents(QWidget* w) {
  QLayout* layout = w->layout();
  QScreen* screen = screenOf(w);
  if (layout == nullptr || screen == nullptr || w->isVisible()) return;
  static const char* const kFormMinimum = "frFormMinimumSize";
  if (!w->property(kFormMinimum).isValid()) w->setProperty(kFormMinimum, w->minimumSize());
  const QSize form = w->property(kFormMinimum).toSize();
  layout->activate();
  // The window's frame, as far as the platform tells it before the window is mapped.
  static_cast<void>(w->winId());
  const QSize frame = w->frameGeometry().size() - w->geometry().size();
  const QSize room = screen->availableGeometry().size() - frame;
  const QSize content = layout->totalMinimumSize();
  const int width = std::max(content.width(), std::min(form.width(), room.width()));
  const int contentHeight = layout->hasHeightForWidth() ? layout->totalMinimumHeightForWidth(width) : content.height();
  const int height = std::max(contentHeight, std::min(form.height(), room.height()));
  w->setMinimumSize(width, height);
  w->resize(std::max(width, std::min(w->width(), room.width())), std::max(height, std::min(w->height(), room.height())));
}

// Moves the window (its frame, once the window manager has framed it) to the middle of its
// screen's available area; one larger than the area keeps its top left corner, and with it
// the title bar, on the screen. GUI thread.
void centreOnScreen(QWidget* w) {
  QScreen* screen = screenOf(w);
  if (screen == nullptr) return;
  if (!w->isVisible() && !w->testAttribute(Qt::WA_Resized)) w->adjustSize();
  fitToContents(w);
  const QRect area = screen->availableGeometry();
  const QSize size = w->frameGeometry().size();
  const QPoint frameAt(std::max(area.x(), area.x() + (area.width() - size.width()) / 2),
                       std::max(area.y(), area.y() + (area.height() - size.height()) / 2));
  w->move(frameAt);
  // A window measured before its first show already has its native window, which a move
  // places by its client area: X window managers would then draw the frame, title bar and
  // all, a title bar's height above where it was centred. The position is the frame's.
  if (!w->isVisible() && w->windowHandle() != nullptr) w->windowHandle()->setFramePosition(frameAt);
}

}  // namespace

QtUiServices::QtUiServices(InterfaceLoader loader)
    : m_loader(std::move(loader)), m_gui(std::make_unique<GuiReceiver>()) {}

QtUiServices::~QtUiServices() { waitForThreads(); }

void QtUiServices::onGui(const std::function<void()>& call) {
  if (QThread::currentThread() == m_gui->thread()) {
    call();
    return;
  }
  PendingCall pending;
  pending.call = &call;
  {
    std::lock_guard lock(pendingMutex());
    pendingCalls().push_back(&pending);
  }
  // Blocks until the GUI thread has run the queue, this call included.
  QMetaObject::invokeMethod(m_gui.get(), [] { runPendingCalls(); }, Qt::BlockingQueuedConnection);
  std::lock_guard lock(pendingMutex());
  if (!pending.done) {
    // The GUI thread dropped the queued functor (its object is gone): the call never ran.
    auto& calls = pendingCalls();
    calls.erase(std::remove(calls.begin(), calls.end(), &pending), calls.end());
  }
  // On the worker's thread, whose guard ends its work through the controller's failure path.
  if (pending.ranOutOfMemory) throw std::bad_alloc();
}

void QtUiServices::registerWindow(ObjectName name, QWidget* window) {
  m_objects[static_cast<size_t>(name)] = window;
}
void QtUiServices::registerLabel(ObjectName name, QLabel* label) {
  m_objects[static_cast<size_t>(name)] = label;
}
void QtUiServices::registerBar(ObjectName name, QProgressBar* bar) {
  m_objects[static_cast<size_t>(name)] = bar;
}
void QtUiServices::registerTable(ObjectName name, QTableView* table) {
  m_objects[static_cast<size_t>(name)] = table;
  TableRef ref;
  ref.id = static_cast<int>(name);
  auto model = std::make_unique<ControllerTableModel>(ref, nullptr);
  table->setModel(model.get());
  m_models.push_back(std::move(model));
}
void QtUiServices::registerButton(ObjectName name, QAbstractButton* button) {
  m_objects[static_cast<size_t>(name)] = button;
}

void QtUiServices::connectAction(QAbstractButton* button, Action action) {
  QObject::connect(button, &QAbstractButton::clicked, m_gui.get(), [this, button, action] {
    if (m_controller == nullptr || m_terminated.load()) return;
    // A press that reaches a window its first press has already hidden (the second click of
    // a double click, queued before the window went) is no press of anything on screen: it
    // would start a second search or update beside the first.
    if (!button->isVisible()) return;
    // While a question or message runs modally only its own buttons answer: a screen reader's
    // press reaches the windows behind it, which the modal loop does not block (Next or 改訂
    // behind the Cancel's question would start a search or a revision, whose lists the
    // confirmed Cancel then releases under it).
    if (!m_modalStack.empty() && button->window() != m_modalStack.back()->window) return;
    // Nothing may leave a slot: a press that ran out of memory ends the run as failed.
    if (!platform::ranWithMemory([&] { m_controller->performAction(action); })) endForLackOfMemory();
  });
}

QWidget* QtUiServices::object(ObjectName name) const {
  const auto index = static_cast<size_t>(name);
  return index < m_objects.size() ? m_objects[index].data() : nullptr;
}

void QtUiServices::waitForThreads() {
  if (QThread::currentThread() != m_gui->thread()) {
    m_threads.waitAll();
    return;
  }
  // A worker may be waiting for a call queued to this thread.
  while (!m_threads.waitAllFor(std::chrono::milliseconds(5))) {
    QCoreApplication::sendPostedEvents(m_gui.get());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

int QtUiServices::applicationMain(Controller& controller) {
  m_controller = &controller;
  if (m_loader) m_loader(*this);
  controller.connectReferences(standardMainInterface());
  controller.awakeFromNib();
  int status = 0;
  if (!m_terminated.load()) {
    m_loopRunning = true;
    status = QApplication::exec();
    m_loopRunning = false;
  }
  waitForThreads();
  m_controller = nullptr;
  return m_outOfMemory ? 1 : status;
}

void QtUiServices::endForLackOfMemory() {
  m_outOfMemory = true;
  terminate();
}

void QtUiServices::terminate() {
  onGui([this] {
    if (m_terminated.exchange(true)) return;
    // Ends every running loop of the GUI thread, modal ones included.
    for (ModalFrame* frame : m_modalStack) {
      if (frame->loop != nullptr) frame->loop->exit(kModalAborted);
    }
    if (m_loopRunning) QCoreApplication::exit(0);
  });
}

void QtUiServices::disableRelaunchOnLogin() {
  onGui([this] {
    if (m_relaunchDisabled) return;
    m_relaunchDisabled = true;
#if QT_CONFIG(sessionmanager)
    auto never = [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); };
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app != nullptr) {
      QObject::connect(app, &QGuiApplication::saveStateRequest, m_gui.get(), never, Qt::DirectConnection);
      QObject::connect(app, &QGuiApplication::commitDataRequest, m_gui.get(), never, Qt::DirectConnection);
    }
#endif
  });
}

void QtUiServices::makeKeyAndOrderFront(WindowRef window) {
  onGui([this, window] {
    QWidget* w = widgetOf(window);
    if (w == nullptr || m_terminated.load()) return;
    // A window mapped without a position of its own is placed by the window manager, which
    // may do so after a centring move that follows at once: the window then opens wherever
    // the manager chose. Mapped with an explicit position, it stays where it was put.
    if (!w->isVisible() && !w->testAttribute(Qt::WA_Moved))
      centreOnScreen(w);  // which fits it first
    else
      fitToContents(w);
    w->show();
    w->raise();
    w->activateWindow();
  });
}

void QtUiServices::orderOut(WindowRef window) {
  onGui([this, window] {
    if (QWidget* w = widgetOf(window)) w->hide();
  });
}

void QtUiServices::center(WindowRef window) {
  onGui([this, window] {
    if (QWidget* w = widgetOf(window)) centreOnScreen(w);
  });
}

void QtUiServices::close(WindowRef window) {
  onGui([this, window] {
    if (QWidget* w = widgetOf(window)) w->close();
  });
}

int QtUiServices::runModalForWindow(WindowRef window) {
  int code = kModalAborted;
  onGui([this, window, &code] {
    QWidget* w = widgetOf(window);
    if (w == nullptr || m_terminated.load()) return;
    if (!w->isVisible()) w->setWindowModality(Qt::ApplicationModal);
    fitToContents(w);
    ModalFrame frame;
    QEventLoop loop;
    frame.loop = &loop;
    frame.window = w;
    m_modalStack.push_back(&frame);
    w->show();
    w->raise();
    w->activateWindow();
    loop.exec(QEventLoop::DialogExec);
    m_modalStack.pop_back();
    code = frame.code;
  });
  return code;
}

void QtUiServices::stopModalWithCode(int code) {
  onGui([this, code] {
    if (m_modalStack.empty()) return;
    ModalFrame* frame = m_modalStack.back();
    frame->code = code;
    frame->loop->exit(0);
  });
}

void QtUiServices::setStringValue(LabelRef label, const std::string& text) {
  onGui([this, label, &text] {
    auto* w = qobject_cast<QLabel*>(widgetOf(label));
    if (w == nullptr) return;
    // A path shown here (the folder searched, the font being revised) may hold stray bytes
    // of a folder named in a legacy encoding: shown as \xHH, as in the font list.
    w->setText(QString::fromStdString(strayBytesShown(text)));
    w->repaint();
  });
}

void QtUiServices::setDoubleValue(BarRef bar, double value) {
  onGui([this, bar, value] {
    auto* w = qobject_cast<QProgressBar*>(widgetOf(bar));
    if (w == nullptr || !std::isfinite(value)) return;
    w->setValue(static_cast<int>(std::lround(value)));
    w->repaint();
  });
}

void QtUiServices::reloadData(TableRef table) {
  onGui([this, table] {
    auto* view = qobject_cast<QTableView*>(widgetOf(table));
    if (view == nullptr) return;
    if (auto* model = dynamic_cast<ControllerTableModel*>(view->model())) model->reload(m_controller);
    view->repaint();
  });
}

void QtUiServices::runAlert(const std::string& messageText, const std::string& defaultButton,
                            const std::string& alternateButton, const std::string& otherButton,
                            const std::string& informativeText) {
  onGui([&] {
    if (m_terminated.load()) return;
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(QCoreApplication::applicationName());
    // Our texts carry paths found on disk: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(messageText));
    box.setInformativeText(QString::fromStdString(informativeText));
    QPushButton* first = nullptr;
    for (const std::string* caption : {&defaultButton, &alternateButton, &otherButton}) {
      if (caption->empty()) continue;
      QPushButton* b = box.addButton(QString::fromStdString(*caption), QMessageBox::AcceptRole);
      b->setAccessibleName(QString::fromStdString(*caption));
      if (first == nullptr) first = b;
    }
    if (first == nullptr) first = box.addButton(QMessageBox::Ok);
    box.setDefaultButton(first);
    box.setEscapeButton(first);
    box.exec();
  });
}

bool QtUiServices::detachNewThread(std::function<void()> body, std::function<void()> outOfMemory) {
  return m_threads.start(std::move(body), std::move(outOfMemory));
}

void QtUiServices::sleepForTimeInterval(double seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace platform::ui
