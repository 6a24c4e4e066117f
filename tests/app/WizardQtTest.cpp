// The real Qt wizard on the offscreen platform, driven through its buttons and keys the way a
// user would: a timer looks at what is on screen (the visible windows, the active modal
// dialog) and acts on it. No test sends a real restart request: the transport records.

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QTableView>
#include <QTextDocument>
#include <QTimer>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "app/MainCtrl.h"
#include "app/MainCtrlTexts.h"
#include "app/MainInterface.h"
#include "discovery/FontCheckCtrl.h"
#include "platform/ui/QtUiServices.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/FontDiff.h"

using platform::ui::ObjectName;

namespace {

// One run of the program: the interface, the services and the controller over a sandbox.
class Wizard {
 public:
  explicit Wizard(app_test::Sandbox& sandbox, platform::SystemServices& system)
      : m_sandbox(sandbox),
        m_ui([this](platform::ui::QtUiServices& services) { m_interface.load(services); }) {
    auto transport = std::make_unique<platform::RecordingAppleEventTransport>();
    m_recorder = transport.get();
    m_events = std::make_unique<platform::AppleEventManager>(std::move(transport));
    m_engine = std::make_unique<EngineFontUpdater>(sandbox.fileSystem(), system, m_fontCheck);
    m_updater = std::make_unique<CountingUpdater>(*m_engine);
    m_ctrl = std::make_unique<MainCtrl>(MainCtrlServices{m_ui, sandbox.fileSystem(), system, m_version,
                                                         m_processes, *m_events, m_updater.get(), &m_fontCheck});
  }
  ~Wizard() { m_ctrl.reset(); }

  // A step: when `ready` holds, `act` runs once and the next step waits.
  struct Step {
    const char* what;
    std::function<bool()> ready;
    std::function<void()> act;
  };

  // Runs the application with the steps played by a timer; answers the steps that ran.
  int run(std::vector<Step> steps) {
    size_t next = 0;
    QTimer driver;
    driver.setInterval(15);
    QObject::connect(&driver, &QTimer::timeout, [&] {
      // The action runs from the event loop, not inside this timer's slot: an action that
      // opens a modal loop would otherwise keep the driver from ever firing again.
      if (next < steps.size() && steps[next].ready()) QTimer::singleShot(0, &driver, steps[next++].act);
    });
    driver.start();
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
      qWarning("wizard stuck before step %zu (%s)", next, next < steps.size() ? steps[next].what : "end");
      m_ui.terminate();
    });
    guard.start(60000);
    m_ui.applicationMain(*m_ctrl);
    driver.stop();
    return static_cast<int>(next);
  }

  QWidget* object(ObjectName name) const { return m_ui.object(name); }
  template <class T>
  T* child(ObjectName window, const char* name) const {
    return object(window)->findChild<T*>(QString::fromLatin1(name));
  }
  bool visible(ObjectName name) const { return object(name) != nullptr && object(name)->isVisible(); }
  // The dialog window that a modal loop runs, when it is `name`.
  bool modal(ObjectName name) const {
    QWidget* active = QApplication::activeModalWidget();
    return active != nullptr && active == object(name);
  }
  QString text(ObjectName label) const { return static_cast<QLabel*>(object(label))->text(); }
  QTableView* fontList() const { return static_cast<QTableView*>(object(ObjectName::searchFontList)); }
  // The font list window is up, and its table has taken the rows the search found.
  bool fontListShown() const { return visible(ObjectName::fontListWindow) && fontList()->model()->rowCount() > 0; }
  // The font list's cells in `role`, row by row.
  QStringList fontListCells(int role = Qt::DisplayRole) const {
    QStringList cells;
    for (int row = 0; row < fontList()->model()->rowCount(); ++row) {
      cells << fontList()->model()->index(row, 0).data(role).toString();
    }
    return cells;
  }
  // A key press as the user makes it: to the focused control, which passes on what it does
  // not take.
  void key(ObjectName window, Qt::Key k) const {
    QWidget* w = object(window);
    QWidget* target = w->focusWidget() != nullptr ? w->focusWidget() : w;
    QTest::keyClick(target, k);
  }
  // The key press that a key held down since an earlier window repeats.
  void repeatedKey(ObjectName window, Qt::Key k) const {
    QWidget* w = object(window);
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString(), /*autorep=*/true);
    QApplication::sendEvent(w->focusWidget() != nullptr ? w->focusWidget() : w, &press);
  }
  void click(ObjectName window, const char* button) const { child<QAbstractButton>(window, button)->click(); }

  platform::ui::QtUiServices& ui() { return m_ui; }
  MainCtrl& controller() { return *m_ctrl; }
  platform::RecordingAppleEventTransport& recorder() { return *m_recorder; }
  // How many revisions of each target were started.
  std::map<std::string, int> updatesStarted() const { return m_updater->started(); }

 private:
  // The engine's revision of each target, counted.
  class CountingUpdater final : public FontUpdater {
   public:
    explicit CountingUpdater(FontUpdater& inner) : m_inner(inner) {}
    UpdateResult updateFont(const FontInfo& target, UpdateProgressFunc progress, void* context, int32_t total,
                            int32_t index) override {
      {
        std::lock_guard lock(m_mutex);
        ++m_started[target.getString(FontInfo::kFullPath).value_or("")];
      }
      return m_inner.updateFont(target, progress, context, total, index);
    }
    UpdateDetail lastDetail() const override { return m_inner.lastDetail(); }
    std::map<std::string, int> started() const {
      std::lock_guard lock(m_mutex);
      return m_started;
    }

   private:
    FontUpdater& m_inner;
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_started;
  };

  app_test::Sandbox& m_sandbox;
  MainInterface m_interface;
  platform::ui::QtUiServices m_ui;
  app_test::FixedVersionSource m_version{std::string("12")};
  app_test::FakeProcessManager m_processes{{"/usr/bin/bash"}};
  platform::RecordingAppleEventTransport* m_recorder = nullptr;
  std::unique_ptr<platform::AppleEventManager> m_events;
  FontCheckCtrlSlot m_fontCheck{&m_sandbox.fileSystem()};
  std::unique_ptr<EngineFontUpdater> m_engine;
  std::unique_ptr<CountingUpdater> m_updater;
  std::unique_ptr<MainCtrl> m_ctrl;
};

QString qs(const char* utf8) { return QString::fromUtf8(utf8); }

// The seven windows: the wizard's five in their order, then the question and the message.
std::vector<platform::ui::WindowRef> everyWindow(const platform::ui::MainInterface& refs) {
  return {refs.startWindow, refs.searchWindow,      refs.fontListWindow, refs.progressWindow,
          refs.endWindow,   refs.AskMessageWindow, refs.MessageWindow};
}

// What a screen reader gets from a window: the name, description and value of every object
// in its accessibility tree that is not hidden.
QStringList accessibleTexts(QWidget* window) {
  QStringList texts;
  std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
    if (node == nullptr || depth > 32 || node->state().invisible) return;
    for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
      const QString text = node->text(kind);
      if (!text.isEmpty()) texts << text;
    }
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
  };
  walk(QAccessible::queryAccessibleInterface(window), 0);
  return texts;
}

// The texts that a window shows and a screen reader does not read: its visible labels' and
// buttons' texts and its tables' cells, each looked for among the accessible texts.
QStringList unreadTexts(QWidget* window) {
  QStringList shown;
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->isVisible() && !label->text().isEmpty()) shown << label->text();
  }
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (button->isVisible()) shown << button->text();
  }
  for (QTableView* table : window->findChildren<QTableView*>()) {
    for (int row = 0; row < table->model()->rowCount(); ++row) shown << table->model()->index(row, 0).data().toString();
  }
  const QStringList read = accessibleTexts(window);
  QStringList unread;
  for (const QString& text : shown) {
    if (!read.contains(text)) unread << text;
  }
  return unread;
}

}  // namespace

class WizardQtTest : public QObject {
  Q_OBJECT

 private slots:
  void formsCarryTitlesNamesAndDefaultButtons();
  void fullWalkRevisesTwoFontsAndRestarts();
  void stopConfirmedInTheProgressWindow();
  void secondPressOfAHiddenWindowDoesNothing();
  void pressBehindAQuestionDoesNothing();
  void fontListShowsMarkupInPathsAsText();
  void heldReturnPressesOneDefaultButton();
  void walkWithNoTargetFound();
  void workerCallsTakeEffectBeforeTheyReturn();
  void windowsAreMappedAtTheirCentredPosition();
  void questionOpensWithTheFocusOnNoEachTime();
  void screenReaderReadsEveryWindowsText();
  void labelsShowStrayBytesOfAPath();
  void windowsShowTheirWholeTextsOnScreen();
};

void WizardQtTest::formsCarryTitlesNamesAndDefaultButtons() {
  app_test::Sandbox sandbox;
  app_test::NoPauseSystemServices system;
  Wizard wizard(sandbox, system);
  // Escape is Cancel in the start window and ”いいえ” in the question; then leave through
  // Cancel and ”はい”.
  const int steps = wizard.run({
      {"start window", [&] { return wizard.visible(ObjectName::startWindow); },
       [&] { wizard.key(ObjectName::startWindow, Qt::Key_Escape); }},
      {"cancel question", [&] { return wizard.modal(ObjectName::AskMessageWindow); },
       [&] { wizard.key(ObjectName::AskMessageWindow, Qt::Key_Escape); }},
      {"start window again",
       [&] { return !wizard.modal(ObjectName::AskMessageWindow) && wizard.visible(ObjectName::startWindow); },
       [&] { wizard.click(ObjectName::startWindow, "startWindowCancelButton"); }},
      {"cancel question again", [&] { return wizard.modal(ObjectName::AskMessageWindow); },
       [&] { wizard.click(ObjectName::AskMessageWindow, "AskOKButton"); }},
  });
  QCOMPARE(steps, 4);
  QVERIFY(!wizard.visible(ObjectName::startWindow));
  QVERIFY(wizard.ui().terminated());
  QVERIFY(wizard.ui().relaunchDisabled());
  // Wayland finds the icon through the desktop entry of this name.
  QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("org.veltrano.FontReviser"));

  for (ObjectName window : {ObjectName::startWindow, ObjectName::searchWindow, ObjectName::fontListWindow,
                            ObjectName::progressWindow, ObjectName::endWindow, ObjectName::AskMessageWindow,
                            ObjectName::MessageWindow}) {
    QWidget* w = wizard.object(window);
    QVERIFY(w != nullptr);
    QVERIFY2(!w->windowTitle().isEmpty(), platform::ui::objectNameText(window));
    QVERIFY(!w->accessibleName().isEmpty());
    QVERIFY2(!w->windowIcon().pixmap(32).isNull(), platform::ui::objectNameText(window));
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
      QVERIFY2(!b->accessibleName().isEmpty(), qPrintable(b->objectName()));
      QVERIFY2(!b->autoDefault(), qPrintable(b->objectName()));
    }
  }
  const std::vector<std::pair<ObjectName, const char*>> defaults = {
      {ObjectName::startWindow, "startWindowNextButton"},    {ObjectName::fontListWindow, "fontListWindowEnterButton"},
      {ObjectName::endWindow, "endWindowEnterButton"},       {ObjectName::AskMessageWindow, "AskCancelButton"},
      {ObjectName::MessageWindow, "OKButton"}};
  for (const auto& [window, name] : defaults) {
    for (QPushButton* b : wizard.object(window)->findChildren<QPushButton*>()) {
      QCOMPARE(b->isDefault(), b->objectName() == QLatin1String(name));
    }
  }
  for (ObjectName window : {ObjectName::searchWindow, ObjectName::progressWindow}) {
    for (QPushButton* b : wizard.object(window)->findChildren<QPushButton*>()) QVERIFY(!b->isDefault());
  }
  QCOMPARE(wizard.child<QPushButton>(ObjectName::AskMessageWindow, "AskOKButton")->text(), qs(app_text::kYesCaption));
  QCOMPARE(wizard.child<QPushButton>(ObjectName::AskMessageWindow, "AskCancelButton")->text(), qs(app_text::kNoCaption));
  QCOMPARE(wizard.child<QPushButton>(ObjectName::endWindow, "endWindowEnterButton")->text(),
           qs(app_text::kRestartCaption));
}

void WizardQtTest::fullWalkRevisesTwoFontsAndRestarts() {
  app_test::Sandbox sandbox;
  QVERIFY(sandbox.writeResourcesWithTool(FR_FONT_DIFF));
  const std::string volume = sandbox.addVolume();
  const std::string reg = sandbox.installOldFont(volume, "Reg");
  const std::string bol = sandbox.installOldFont(volume, "Bol", "Users/Fonts");
  const std::string cache = sandbox.addCacheFile(volume, "61401_reg.otf");
  app_test::NoPauseSystemServices system;
  Wizard wizard(sandbox, system);

  QStringList listed;
  QString endText;
  QStringList unread;
  QStringList tabbedTo;
  const int steps = wizard.run({
      {"start window", [&] { return wizard.visible(ObjectName::startWindow); },
       [&] { wizard.key(ObjectName::startWindow, Qt::Key_Return); }},
      // The search thread shows the window, then has the table reloaded.
      {"font list", [&] { return wizard.fontListShown(); },
       [&] {
         listed = wizard.fontListCells();
         unread << unreadTexts(wizard.object(ObjectName::fontListWindow));
         // Tab and Shift+Tab from the first row leave the table for a button.
         QWidget* window = wizard.object(ObjectName::fontListWindow);
         QTableView* table = wizard.fontList();
         for (Qt::KeyboardModifier modifier : {Qt::NoModifier, Qt::ShiftModifier}) {
           table->setFocus(Qt::OtherFocusReason);
           table->setCurrentIndex(table->model()->index(0, 0));
           QTest::keyClick(table, Qt::Key_Tab, modifier);
           tabbedTo << (window->focusWidget() != nullptr ? window->focusWidget()->objectName() : QString());
         }
         wizard.child<QPushButton>(ObjectName::fontListWindow, "fontListWindowEnterButton")->setFocus();
         wizard.key(ObjectName::fontListWindow, Qt::Key_Return);
       }},
      {"end window", [&] { return wizard.visible(ObjectName::endWindow); },
       [&] {
         endText = wizard.text(ObjectName::endMessage);
         unread << unreadTexts(wizard.object(ObjectName::endWindow));
         wizard.key(ObjectName::endWindow, Qt::Key_Return);
       }},
  });
  QCOMPARE(steps, 3);
  QCOMPARE(unread, QStringList());
  QCOMPARE(tabbedTo, (QStringList{QStringLiteral("fontListWindowCancelButton"),
                                  QStringLiteral("fontListWindowEnterButton")}));
  listed.sort();
  QCOMPARE(listed, (QStringList{QString::fromStdString(reg), QString::fromStdString(bol)}));
  QCOMPARE(endText, qs(app_text::kRevisionFinished));
  QCOMPARE(wizard.text(ObjectName::percent1), QStringLiteral("100 %"));
  QCOMPARE(static_cast<QProgressBar*>(wizard.object(ObjectName::progressBar2))->value(), 100);
  QVERIFY(!wizard.visible(ObjectName::progressWindow));
  for (const std::string& path : {reg, bol}) {
    const auto bytes = fixtures::readFile(path);
    QVERIFY(bytes.has_value());
    QCOMPARE(fixtures::fontRevision(*bytes), fixtures::kNewFontRevision);
  }
  QVERIFY(!std::filesystem::exists(cache));
  QCOMPARE(wizard.recorder().sent.size(), size_t{1});
  QVERIFY(app_test::isRestartRequest(wizard.recorder().sent[0]));
  QVERIFY(wizard.ui().terminated());
}

void WizardQtTest::stopConfirmedInTheProgressWindow() {
  app_test::Sandbox sandbox;
  const std::string volume = sandbox.addVolume();
  std::vector<std::string> fonts;
  for (const char* weight : {"Reg", "Med", "DeB"}) fonts.push_back(sandbox.installOldFont(volume, weight));
  const std::string cache = sandbox.addCacheFile(volume, "61402.otf");
  std::map<std::string, std::optional<std::vector<uint8_t>>> before;
  for (const std::string& font : fonts) before[font] = fixtures::readFile(font);
  // The engine's real pauses keep each font in the window for half a second.
  Wizard wizard(sandbox, platform::systemServices());

  // The list is in the order the folder's listing gives, which the revision follows.
  std::string last;
  QString question;
  QString message;
  bool returnStopped = true;
  bool escapeStopped = false;
  const int steps = wizard.run({
      {"start window", [&] { return wizard.visible(ObjectName::startWindow); },
       [&] { wizard.click(ObjectName::startWindow, "startWindowNextButton"); }},
      {"font list", [&] { return wizard.fontListShown(); },
       [&] {
         last = wizard.fontListCells().back().toStdString();
         wizard.click(ObjectName::fontListWindow, "fontListWindowEnterButton");
       }},
      // Return does nothing in the progress window; Escape is its Cancel.
      {"progress window", [&] { return wizard.visible(ObjectName::progressWindow); },
       [&] {
         wizard.key(ObjectName::progressWindow, Qt::Key_Return);
         returnStopped = wizard.controller().isbUpdateAbort();
         wizard.key(ObjectName::progressWindow, Qt::Key_Escape);
         escapeStopped = wizard.controller().isbUpdateAbort();
       }},
      // The default answer, on Return, is ”いいえ”: the revision goes on.
      {"first stop question", [&] { return wizard.modal(ObjectName::AskMessageWindow); },
       [&] { wizard.key(ObjectName::AskMessageWindow, Qt::Key_Return); }},
      {"question gone", [&] { return !wizard.modal(ObjectName::AskMessageWindow); },
       [&] { wizard.click(ObjectName::progressWindow, "progressWindowCancelButton"); }},
      {"second stop question", [&] { return wizard.modal(ObjectName::AskMessageWindow); },
       [&] {
         question = wizard.text(ObjectName::AskMessageText);
         wizard.click(ObjectName::AskMessageWindow, "AskOKButton");
       }},
      {"message", [&] { return wizard.modal(ObjectName::MessageWindow); },
       [&] {
         message = wizard.text(ObjectName::MessageText);
         wizard.key(ObjectName::MessageWindow, Qt::Key_Return);
       }},
  });
  QCOMPARE(steps, 7);
  QVERIFY(!returnStopped);
  QVERIFY(escapeStopped);
  QCOMPARE(question, qs(app_text::kUpdateStopQuestion));
  QCOMPARE(message, qs(app_text::kRevisionStopped));
  QVERIFY(!wizard.visible(ObjectName::endWindow));
  QVERIFY(std::filesystem::exists(cache));
  QVERIFY(before.count(last) == 1);
  QCOMPARE(fixtures::readFile(last), before[last]);
  QVERIFY(wizard.recorder().sent.empty());
  QVERIFY(wizard.ui().terminated());
}

// A double click, or a press queued behind the first: the second press reaches the window
// after the first one's action has hidden it. It must start no second search beside the
// first, no second revision of each font, and ask no question of a window that is gone.
void WizardQtTest::secondPressOfAHiddenWindowDoesNothing() {
  app_test::Sandbox sandbox;
  const std::string volume = sandbox.addVolume();
  const std::string reg = sandbox.installOldFont(volume, "Reg");
  const std::string med = sandbox.installOldFont(volume, "Med");
  app_test::NoPauseSystemServices system;
  Wizard wizard(sandbox, system);
  const auto twice = [&](ObjectName window, const char* button) {
    wizard.click(window, button);
    wizard.click(window, button);
  };
  QStringList listed;
  bool questionAfterEnter = false;
  const int steps = wizard.run({
      {"start window", [&] { return wizard.visible(ObjectName::startWindow); },
       [&] { twice(ObjectName::startWindow, "startWindowNextButton"); }},
      {"font list", [&] { return wizard.fontListShown(); },
       [&] {
         listed = wizard.fontListCells();
         twice(ObjectName::fontListWindow, "fontListWindowEnterButton");
         // Cancel of the list that the revision has replaced: a question it asked would be
         // seen, and declined, from within its modal loop.
         QTimer::singleShot(0, [&] {
           if (!wizard.modal(ObjectName::AskMessageWindow)) return;
           questionAfterEnter = true;
           wizard.click(ObjectName::AskMessageWindow, "AskCancelButton");
         });
         wizard.click(ObjectName::fontListWindow, "fontListWindowCancelButton");
       }},
      {"end window", [&] { return wizard.visible(ObjectName::endWindow); },
       [&] { twice(ObjectName::endWindow, "endWindowEnterButton"); }},
  });
  QCOMPARE(steps, 3);
  listed.sort();
  QCOMPARE(listed, (QStringList{QString::fromStdString(med), QString::fromStdString(reg)}));
  QCOMPARE(std::count(sandbox.fileSystem().listedDirectories().begin(),
                      sandbox.fileSystem().listedDirectories().end(), volume),
           1);
  QVERIFY(!questionAfterEnter);
  QCOMPARE(wizard.updatesStarted(), (std::map<std::string, int>{{med, 1}, {reg, 1}}));
  for (const std::string& path : {reg, med}) {
    const auto bytes = fixtures::readFile(path);
    QVERIFY(bytes.has_value());
    QCOMPARE(fixtures::fontRevision(*bytes), fixtures::kNewFontRevision);
  }
  QCOMPARE(wizard.recorder().sent.size(), size_t{1});
  QVERIFY(wizard.ui().terminated());
}

// A screen reader presses a button through its accessible action, which the modal question of
// a Cancel does not block: Next or 改訂 behind that question would start a search or a
// revision, and the Cancel confirmed afterwards would release the lists under it.
void WizardQtTest::pressBehindAQuestionDoesNothing() {
  app_test::Sandbox sandbox;
  const std::string volume = sandbox.addVolume();
  const std::string reg = sandbox.installOldFont(volume, "Reg");
  const auto before = fixtures::readFile(reg);
  app_test::NoPauseSystemServices system;
  Wizard wizard(sandbox, system);
  // The accessible press clicks a little later, from the question's loop.
  int clicks = 0;
  const auto pressBehind = [&](ObjectName window, const char* button) {
    auto* b = wizard.child<QAbstractButton>(window, button);
    QObject::connect(b, &QAbstractButton::clicked, b, [&clicks] { ++clicks; }, Qt::SingleShotConnection);
    QAccessible::queryAccessibleInterface(b)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  };
  bool searchBehindQuestion = true;
  bool startStayed = false;
  bool updateBehindQuestion = true;
  const int steps = wizard.run({
      {"start window", [&] { return wizard.visible(ObjectName::startWindow); },
       [&] { wizard.click(ObjectName::startWindow, "startWindowCancelButton"); }},
      {"start's question", [&] { return wizard.modal(ObjectName::AskMessageWindow); },
       [&] { pressBehind(ObjectName::startWindow, "startWindowNextButton"); }},
      {"Next pressed behind it", [&] { return clicks == 1; },
       [&] {
         searchBehindQuestion = !sandbox.fileSystem().listedDirectories().empty() ||
                                wizard.visible(ObjectName::searchWindow) || !wizard.visible(ObjectName::startWindow);
         wizard.click(ObjectName::AskMessageWindow, "AskCancelButton");
       }},
      {"question declined", [&] { return !wizard.modal(ObjectName::AskMessageWindow); },
       [&] {
         startStayed = wizard.visible(ObjectName::startWindow);
         if (startStayed) wizard.click(ObjectName::startWindow, "startWindowNextButton");
       }},
      {"font list", [&] { return wizard.fontListShown(); },
       [&] { wizard.click(ObjectName::fontListWindow, "fontListWindowCancelButton"); }},
      {"list's question", [&] { return wizard.modal(ObjectName::AskMessageWindow); },
       [&] { pressBehind(ObjectName::fontListWindow, "fontListWindowEnterButton"); }},
      {"改訂 pressed behind it", [&] { return clicks == 2; },
       [&] {
         updateBehindQuestion = wizard.visible(ObjectName::progressWindow) || !wizard.updatesStarted().empty();
         wizard.click(ObjectName::AskMessageWindow, "AskOKButton");
       }},
  });
  wizard.ui().waitForThreads();
  QCOMPARE(steps, 7);
  QVERIFY(!searchBehindQuestion);
  QVERIFY(startStayed);
  QVERIFY(!updateBehindQuestion);
  QCOMPARE(std::count(sandbox.fileSystem().listedDirectories().begin(),
                      sandbox.fileSystem().listedDirectories().end(), volume),
           1);
  QVERIFY(wizard.updatesStarted().empty());
  QCOMPARE(fixtures::readFile(reg), before);
  QVERIFY(wizard.recorder().sent.empty());
  QVERIFY(wizard.ui().terminated());
}

// Folder names are anyone's: a name that looks like markup is shown as the text it is, in the
// rows and in the tooltip that shows a row's whole path; in a name of a legacy encoding each
// stray byte is shown as \xHH, so that two such folders, and one named with U+FFFD itself,
// are rows that differ.
void WizardQtTest::fontListShowsMarkupInPathsAsText() {
  app_test::Sandbox sandbox;
  const std::string volume = sandbox.addVolume();
  QStringList expected;
  const std::pair<std::string, std::string> folders[] = {
      {"<b>bold</b>", "<b>bold</b>"}, {"a&amp;b <i>x", "a&amp;b <i>x"}, {"<img src=x>", "<img src=x>"},
      {"<p>&lt;x", "<p>&lt;x"}, {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
      {"caf\xE9", "caf\\xE9"}, {"caf\xE8", "caf\\xE8"}, {"caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD"}};
  for (const auto& [folder, shown] : folders) {
    const std::string path = sandbox.installOldFont(volume, "Reg", folder);
    expected << QString::fromStdString(path.substr(0, volume.size() + 1) + shown + "/VT-KoruminaTQzw5-Reg.otf");
  }
  app_test::NoPauseSystemServices system;
  Wizard wizard(sandbox, system);
  QStringList shown;
  QStringList tips;
  const int steps = wizard.run({
      {"start window", [&] { return wizard.visible(ObjectName::startWindow); },
       [&] { wizard.click(ObjectName::startWindow, "startWindowNextButton"); }},
      {"font list", [&] { return wizard.fontListShown(); },
       [&] {
         shown = wizard.fontListCells();
         // What a tooltip shows of its text: rich text when Qt takes it for such.
         for (const QString& tip : wizard.fontListCells(Qt::ToolTipRole)) {
           QTextDocument document;
           if (Qt::mightBeRichText(tip)) document.setHtml(tip);
           else document.setPlainText(tip);
           tips << document.toPlainText();
         }
         wizard.click(ObjectName::fontListWindow, "fontListWindowCancelButton");
       }},
      {"cancel question", [&] { return wizard.modal(ObjectName::AskMessageWindow); },
       [&] { wizard.click(ObjectName::AskMessageWindow, "AskOKButton"); }},
  });
  QCOMPARE(steps, 3);
  expected.sort();
  shown.sort();
  tips.sort();
  QCOMPARE(shown, expected);
  QCOMPARE(tips, expected);
}

// Return held down in the start window repeats into every window that takes the keyboard
// after it: it must not press 改訂 before the user has seen the list, nor 再起動.
void WizardQtTest::heldReturnPressesOneDefaultButton() {
  app_test::Sandbox sandbox;
  const std::string volume = sandbox.addVolume();
  const std::string reg = sandbox.installOldFont(volume, "Reg");
  app_test::NoPauseSystemServices system;
  Wizard wizard(sandbox, system);
  bool listStayed = false;
  bool endStayed = false;
  const int steps = wizard.run({
      {"start window", [&] { return wizard.visible(ObjectName::startWindow); },
       [&] { wizard.key(ObjectName::startWindow, Qt::Key_Return); }},
      {"font list", [&] { return wizard.fontListShown(); },
       [&] {
         wizard.repeatedKey(ObjectName::fontListWindow, Qt::Key_Return);
         // The table passes Return on to the window's default button.
         wizard.fontList()->setFocus(Qt::OtherFocusReason);
         wizard.repeatedKey(ObjectName::fontListWindow, Qt::Key_Enter);
         listStayed = wizard.visible(ObjectName::fontListWindow) && wizard.updatesStarted().empty();
         wizard.key(ObjectName::fontListWindow, Qt::Key_Return);
       }},
      {"end window", [&] { return wizard.visible(ObjectName::endWindow); },
       [&] {
         wizard.repeatedKey(ObjectName::endWindow, Qt::Key_Return);
         endStayed = wizard.visible(ObjectName::endWindow) && !wizard.ui().terminated();
         wizard.click(ObjectName::endWindow, "endWindowCancelButton");
       }},
  });
  QCOMPARE(steps, 3);
  QVERIFY(listStayed);
  QVERIFY(endStayed);
  QCOMPARE(wizard.updatesStarted(), (std::map<std::string, int>{{reg, 1}}));
  QVERIFY(wizard.recorder().sent.empty());
  QVERIFY(wizard.ui().terminated());
}

void WizardQtTest::walkWithNoTargetFound() {
  app_test::Sandbox sandbox;
  sandbox.addVolume();
  app_test::NoPauseSystemServices system;
  Wizard wizard(sandbox, system);
  QString message;
  const int steps = wizard.run({
      {"start window", [&] { return wizard.visible(ObjectName::startWindow); },
       [&] { wizard.click(ObjectName::startWindow, "startWindowNextButton"); }},
      {"message", [&] { return wizard.modal(ObjectName::MessageWindow); },
       [&] {
         message = wizard.text(ObjectName::MessageText);
         wizard.click(ObjectName::MessageWindow, "OKButton");
       }},
  });
  QCOMPARE(steps, 2);
  QCOMPARE(message, qs(app_text::kNoTargetFound));
  QVERIFY(!wizard.visible(ObjectName::searchWindow));
  QVERIFY(!wizard.visible(ObjectName::fontListWindow));
  QVERIFY(wizard.ui().terminated());
}

namespace {

// Counts the paint events of a label that show the text given.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QString text) : m_text(std::move(text)) {}
  std::atomic<int> paints{0};
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && static_cast<QLabel*>(watched)->text() == m_text) ++paints;
    return QObject::eventFilter(watched, event);
  }

 private:
  QString m_text;
};

}  // namespace

// A label set by a worker is painted before the call returns; a modal loop run by a worker
// returns only after the GUI thread has ended it, with its code.
void WizardQtTest::workerCallsTakeEffectBeforeTheyReturn() {
  MainInterface interface;
  platform::ui::QtUiServices ui(nullptr);
  interface.load(ui);
  const platform::ui::MainInterface refs = platform::ui::standardMainInterface();
  auto* label = static_cast<QLabel*>(ui.object(ObjectName::percent1));
  PaintCounter counter(QStringLiteral("42 %"));
  label->installEventFilter(&counter);
  ui.makeKeyAndOrderFront(refs.progressWindow);
  QCoreApplication::processEvents();

  std::atomic<bool> stopped{false};
  std::atomic<int> paintsAtReturn{-1};
  std::atomic<int> code{0};
  std::atomic<bool> stoppedBeforeReturn{false};
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() == ui.object(ObjectName::AskMessageWindow) && !stopped) {
      stopped = true;
      ui.stopModalWithCode(platform::ui::kModalCodeConfirm);
    }
  });
  answer.start();
  QVERIFY(ui.detachNewThread([&] {
    ui.setStringValue(refs.percent1, "42 %");
    paintsAtReturn = counter.paints.load();
    code = ui.runModalForWindow(refs.AskMessageWindow);
    stoppedBeforeReturn = stopped.load();
    ui.orderOut(refs.AskMessageWindow);
  }, {}));
  ui.waitForThreads();
  answer.stop();
  QVERIFY(paintsAtReturn.load() > 0);
  QCOMPARE(label->text(), QStringLiteral("42 %"));
  QCOMPARE(code.load(), platform::ui::kModalCodeConfirm);
  QVERIFY(stoppedBeforeReturn.load());
  QVERIFY(!ui.object(ObjectName::AskMessageWindow)->isVisible());
  ui.orderOut(refs.progressWindow);
}

// A window manager places a window that is mapped without a position of its own, and may do so
// after the centring move that follows the showing: the window then opens off-centre. Each
// wizard window is therefore shown with an explicit, centred position.
void WizardQtTest::windowsAreMappedAtTheirCentredPosition() {
  MainInterface interface;
  platform::ui::QtUiServices ui(nullptr);
  interface.load(ui);
  const platform::ui::MainInterface refs = platform::ui::standardMainInterface();
  for (platform::ui::WindowRef window :
       {refs.startWindow, refs.fontListWindow, refs.progressWindow, refs.endWindow}) {
    QWidget* w = ui.object(window.name());
    QVERIFY(!w->isVisible());
    bool explicitAtShow = false;
    QPoint centreAtShow;
    // What the window carries when it is mapped.
    class ShowWatcher final : public QObject {
     public:
      ShowWatcher(bool* explicitPosition, QPoint* centre) : m_explicit(explicitPosition), m_centre(centre) {}
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
          auto* widget = static_cast<QWidget*>(watched);
          *m_explicit = widget->testAttribute(Qt::WA_Moved);
          *m_centre = widget->frameGeometry().center();
        }
        return false;
      }

     private:
      bool* m_explicit;
      QPoint* m_centre;
    } watcher(&explicitAtShow, &centreAtShow);
    w->installEventFilter(&watcher);
    ui.makeKeyAndOrderFront(window);
    w->removeEventFilter(&watcher);
    QVERIFY2(explicitAtShow, platform::ui::objectNameText(window.name()));
    const QPoint middle = w->screen()->availableGeometry().center();
    QVERIFY2((centreAtShow - middle).manhattanLength() <= 2, platform::ui::objectNameText(window.name()));
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
      // The window manager is told that the position is the frame's (north-west gravity), so
      // that the frame it draws, title bar included, lies where the window was centred rather
      // than a title bar's height above it (off the screen's top for a window of its height).
      QCoreApplication::processEvents();
      QProcess xprop;
      xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w->winId()), QStringLiteral("WM_NORMAL_HINTS")});
      QVERIFY(xprop.waitForFinished());
      const QByteArray hints = xprop.readAllStandardOutput();
      QVERIFY2(hints.contains("window gravity: NorthWest"),
               qPrintable(QString::fromUtf8(platform::ui::objectNameText(window.name())) + QStringLiteral(": ") + QString::fromUtf8(hints)));
    }
    ui.orderOut(window);
  }
}

// The question window opens with the keyboard focus on ”いいえ”, the answer that loses
// nothing, also after the user last left it on ”はい”: Space then presses ”いいえ” too.
void WizardQtTest::questionOpensWithTheFocusOnNoEachTime() {
  MainInterface interface;
  platform::ui::QtUiServices ui(nullptr);
  interface.load(ui);
  const platform::ui::MainInterface refs = platform::ui::standardMainInterface();
  QWidget* ask = ui.object(ObjectName::AskMessageWindow);
  auto* yes = ask->findChild<QPushButton*>(QStringLiteral("AskOKButton"));
  auto* no = ask->findChild<QPushButton*>(QStringLiteral("AskCancelButton"));
  std::vector<QWidget*> focusAtOpen;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (QApplication::activeModalWidget() != ask) return;
    focusAtOpen.push_back(ask->focusWidget());
    yes->setFocus(Qt::TabFocusReason);  // the user moves to ”はい” and presses it
    ui.stopModalWithCode(platform::ui::kModalCodeConfirm);
  });
  answer.start();
  for (int i = 0; i < 2; ++i) {
    QCOMPARE(ui.runModalForWindow(refs.AskMessageWindow), platform::ui::kModalCodeConfirm);
    ui.orderOut(refs.AskMessageWindow);
  }
  answer.stop();
  QCOMPARE(focusAtOpen.size(), size_t{2});
  QCOMPARE(focusAtOpen[0], static_cast<QWidget*>(no));
  QCOMPARE(focusAtOpen[1], static_cast<QWidget*>(no));
}

// Each label is read out by its current text, the one a worker last set; windows and buttons
// keep their short names.
void WizardQtTest::screenReaderReadsEveryWindowsText() {
  MainInterface interface;
  platform::ui::QtUiServices ui(nullptr);
  interface.load(ui);
  const platform::ui::MainInterface refs = platform::ui::standardMainInterface();
  const std::vector<std::pair<platform::ui::LabelRef, const char*>> texts = {
      {refs.waitMessage, "/home/user/.fonts"},
      {refs.progressMessage1, app_text::kRevisionFinished},
      {refs.percent1, "42 %"},
      {refs.progressMessage2, "/home/user/.fonts/VT-KoruminaTQzw5-Reg.otf"},
      {refs.percent2, "90 %"},
      {refs.endMessage, app_text::kRevisionFinished},
      {refs.AskMessageText, app_text::kConfirmCancel},
      {refs.MessageText, app_text::kNoTargetFound},
  };
  for (const auto& [label, text] : texts) ui.setStringValue(label, text);
  for (platform::ui::WindowRef window : everyWindow(refs)) {
    QWidget* w = ui.object(window.name());
    ui.makeKeyAndOrderFront(window);
    QCoreApplication::processEvents();
    QVERIFY2(accessibleTexts(w).contains(w->accessibleName()), platform::ui::objectNameText(window.name()));
    QCOMPARE(unreadTexts(w), QStringList());
    ui.orderOut(window);
  }
  for (const auto& [label, text] : texts) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(ui.object(label.name()));
    QCOMPARE(node->text(QAccessible::Name), qs(text));
  }
}

// A path in a label (the folder searched, the font being revised) shows each stray byte of a
// legacy-encoded folder name as \xHH, as the font list does: Qt would show every one as the
// same U+FFFD. The designed texts, well-formed, are shown as they are.
void WizardQtTest::labelsShowStrayBytesOfAPath() {
  MainInterface interface;
  platform::ui::QtUiServices ui(nullptr);
  interface.load(ui);
  const platform::ui::MainInterface refs = platform::ui::standardMainInterface();
  const std::vector<std::tuple<platform::ui::LabelRef, std::string, const char*>> cases = {
      {refs.waitMessage, "/home/user/caf\xE9", "/home/user/caf\\xE9"},
      {refs.progressMessage2, "/home/user/caf\xE8/VT-KoruminaTQzw5-Reg.otf", "/home/user/caf\\xE8/VT-KoruminaTQzw5-Reg.otf"},
      {refs.progressMessage2, "/home/user/caf\xEF\xBF\xBD", "/home/user/caf\xEF\xBF\xBD"},
      {refs.MessageText, app_text::kNoTargetFound, app_text::kNoTargetFound},
  };
  for (const auto& [label, text, shown] : cases) {
    ui.setStringValue(label, text);
    QCOMPARE(qobject_cast<QLabel*>(ui.object(label.name()))->text(), qs(shown));
  }
}

// Every window, opened with the texts it shows, lies on the screen and shows each label's text
// and each button's caption whole, at the usual font as at a large system font, which wraps
// the texts into more lines than the forms were drawn for. ctest runs this case also on a
// 640x480 screen and at scale 2 (a 1280x960 screen).
void WizardQtTest::windowsShowTheirWholeTextsOnScreen() {
  const QFont usual = QApplication::font();
  const std::string path = "/home/licensee/.local/share/fonts/VT-KoruminaTQzw5-Bol.otf";
  for (double factor : {1.0, 1.5}) {
    QFont font = usual;
    if (usual.pointSizeF() > 0) font.setPointSizeF(usual.pointSizeF() * factor);
    else font.setPixelSize(static_cast<int>(usual.pixelSize() * factor));
    QApplication::setFont(font);
    MainInterface interface;
    platform::ui::QtUiServices ui(nullptr);
    interface.load(ui);
    const platform::ui::MainInterface refs = platform::ui::standardMainInterface();
    const std::vector<std::pair<platform::ui::LabelRef, std::string>> texts = {
        {refs.waitMessage, "/home/licensee/.local/share/fonts"},
        {refs.progressMessage1, path + "の改訂をしています。"},
        {refs.percent1, "100 %"},
        {refs.progressMessage2, "VT-KoruminaTQzw5-Bol.paのファイルを読み込んでいます。"},
        {refs.percent2, "100 %"},
        {refs.endMessage, app_text::kRevisionFinished},
        {refs.AskMessageText, app_text::kSearchStopQuestion},
        {refs.MessageText, app_text::kNoTargetFound},
    };
    for (const auto& [label, text] : texts) ui.setStringValue(label, text);
    for (platform::ui::WindowRef window : everyWindow(refs)) {
      QWidget* w = ui.object(window.name());
      ui.makeKeyAndOrderFront(window);
      ui.center(window);
      QCoreApplication::processEvents();
      const QString where = QStringLiteral("%1 at font x%2").arg(platform::ui::objectNameText(window.name())).arg(factor);
      const QRect area = w->screen()->availableGeometry();
      QVERIFY2(area.contains(w->frameGeometry()),
               qPrintable(where + QStringLiteral(": window %1,%2 %3x%4 beyond the screen %5x%6")
                                      .arg(w->frameGeometry().x()).arg(w->frameGeometry().y())
                                      .arg(w->frameGeometry().width()).arg(w->frameGeometry().height())
                                      .arg(area.width()).arg(area.height())));
      for (QLabel* label : w->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const QString what = where + QStringLiteral(": ") + label->objectName();
        QVERIFY2(w->rect().contains(QRect(label->mapTo(w, QPoint()), label->size())), qPrintable(what));
        // The height the text takes at the label's width, or its one line's width.
        if (label->wordWrap()) {
          QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                   qPrintable(what + QStringLiteral(" needs %1 px, has %2").arg(label->heightForWidth(label->width())).arg(label->height())));
        } else {
          const QFontMetrics metrics(label->font());
          QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->contentsRect().width() &&
                       metrics.height() <= label->contentsRect().height(),
                   qPrintable(what));
        }
      }
      for (QPushButton* button : w->findChildren<QPushButton*>()) {
        const QString what = where + QStringLiteral(": ") + button->objectName();
        QVERIFY2(w->rect().contains(QRect(button->mapTo(w, QPoint()), button->size())), qPrintable(what));
        QVERIFY2(QFontMetrics(button->font()).horizontalAdvance(button->text()) < button->width(), qPrintable(what));
        QVERIFY2(button->sizeHint().height() <= button->height(), qPrintable(what));
      }
      ui.orderOut(window);
    }
  }
  QApplication::setFont(usual);
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  WizardQtTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "WizardQtTest.moc"
