// The controller's logic on the headless user-interface services: start-up checks, every
// window transition, the stop questions, the result messages, the cache deletion and the
// restart request.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "app/MainCtrl.h"
#include "app/MainCtrlTexts.h"
#include "app/SandboxFileSystem.h"
#include "discovery/FontCheckCtrl.h"
#include "platform/ui/HeadlessUiServices.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/FontDiff.h"

namespace {

using platform::ui::Action;
using platform::ui::HeadlessUiServices;
using platform::ui::UiEvent;
using app_test::ScriptedUpdater;

// The references are shared by the fixture's m_ui and by the HeadlessUiServices that some tests
// create for themselves.
const platform::ui::MainInterface kObjects = platform::ui::standardMainInterface();

bool exists(const std::string& path) { return std::filesystem::exists(path); }

class MainCtrlTest : public testing::Test {
 protected:
  MainCtrlTest() {
    auto transport = std::make_unique<platform::RecordingAppleEventTransport>();
    // The raw pointer is taken before the transport is moved into the manager; it stays valid as
    // long as m_events owns the transport.
    m_recorder = transport.get();
    m_events = std::make_unique<platform::AppleEventManager>(std::move(transport));
  }

  ~MainCtrlTest() override {
    // A search or update thread may still call the controller, so the threads are waited for
    // before the controller is destroyed.
    m_ui.waitForThreads();
    m_ctrl.reset();
  }

  // Creates the controller (init) and runs the start-up sequence.
  void start() {
    // The services are gathered here from the fixture's members, so a test has to choose its
    // m_updater before calling start().
    m_ctrl = std::make_unique<MainCtrl>(MainCtrlServices{m_ui, m_sandbox.fileSystem(), m_system, m_version,
                                                         m_processes, *m_events, m_updater, &m_fontCheck,
                                                         &m_fontCache});
    m_ui.applicationMain(*m_ctrl);
  }

  // Next, and the search thread to its end.
  void next() {
    // The search runs on a thread of its own, so the events are complete once the wait returns.
    // Answers to the modal windows it may open have to be queued with answerModal beforehand.
    m_ui.press(Action::startWindowNextButton);
    m_ui.waitForThreads();
  }
  void enter() {
    m_ui.press(Action::fontListWindowEnterButton);
    m_ui.waitForThreads();
  }
  // Presses `button` as soon as `window` is brought to the front.
  void pressWhenShown(const std::string& window, Action button) {
    // Pressing from the event hook ties the press to a recorded event instead of a delay, so a
    // stop reaches the search or the update at a known point. The window name is captured by value
    // because the hook outlives this call.
    m_ui.setEventHook([this, window, button](const UiEvent& e) {
      if (e.op == "makeKeyAndOrderFront" && e.object == window) m_ui.press(button);
    });
  }

  std::vector<std::string> windowsShown() const {
    std::vector<std::string> names;
    // A window brought to the front twice is listed twice, so comparing the whole list also rules
    // out repeated windows.
    for (const UiEvent& event : m_ui.events({"makeKeyAndOrderFront"})) names.push_back(event.object);
    return names;
  }
  // The texts shown in a label, in order.
  std::vector<std::string> texts(const char* label) const {
    std::vector<std::string> values;
    // This collects each text ever set, while m_ui.stringValue gives the one that is there now; a
    // message overwritten later is still found here.
    for (const UiEvent& event : m_ui.events({"setStringValue"})) {
      if (event.object == label) values.push_back(event.text);
    }
    return values;
  }
  int modalRuns(const char* window) const {
    int count = 0;
    for (const UiEvent& event : m_ui.events({"runModal"})) count += event.object == window ? 1 : 0;
    return count;
  }
  // After quitting, no window is shown and no question asked.
  void expectQuitCleanly() const {
    // Exactly one terminate call is expected, so quitting twice fails as well. Of the later
    // events, those that show a window or run a question are refused; others, such as closing a
    // window, may follow.
    EXPECT_EQ(m_ui.terminateCount(), 1);
    for (const UiEvent& event : m_ui.events()) {
      if (!event.afterTerminate) continue;
      EXPECT_NE(event.op, "makeKeyAndOrderFront") << event.object;
      EXPECT_NE(event.op, "runModal") << event.object;
    }
  }

  app_test::Sandbox m_sandbox;
  // The initialiser calls m_sandbox, so m_sandbox has to stay declared above it.
  std::string m_volume = m_sandbox.addVolume();
  app_test::FixedVersionSource m_version{std::string("12")};
  // The second process does lie in a bundle, but one with another name, so the default list does
  // not stop the start-up.
  app_test::FakeProcessManager m_processes{{"/usr/bin/bash", "/opt/Tools.app/bin/tool"}};
  app_test::NoPauseSystemServices m_system;
  platform::RecordingAppleEventTransport* m_recorder = nullptr;
  std::unique_ptr<platform::AppleEventManager> m_events;
  // Null leaves the revision to the real engine, which rewrites the installed copies; a test that
  // needs just the results points this at a ScriptedUpdater.
  FontUpdater* m_updater = nullptr;
  FontCheckCtrlSlot m_fontCheck{&m_sandbox.fileSystem()};
  // Records what the font cache was told.
  struct RecordingFontCache final : platform::FontCacheService {
    // One entry per call, so a test can tell a single call with three folders from three calls
    // with one.
    std::vector<std::vector<std::string>> calls;
    size_t refreshFolders(const std::vector<std::string>& folders) override {
      calls.push_back(folders);
      // Answers as if each folder had been refreshed.
      return folders.size();
    }
  } m_fontCache;
  HeadlessUiServices m_ui;
  std::unique_ptr<MainCtrl> m_ctrl;
};

// ---- Start-up -------------------------------------------------------------------------

struct VersionCase {
  // The version handed to the controller and the three components expected from getOSVersion(). A
  // null major means that no record at all is expected, in which case minor and bugfix are not
  // read.
  std::optional<std::string> productVersion;
  bool supported;
  const char* major;
  const char* minor;
  const char* bugfix;
};

class VersionTableTest : public MainCtrlTest, public testing::WithParamInterface<VersionCase> {};

TEST_P(VersionTableTest, SupportedSystemsShowTheStartWindowOthersQuitWithTheMessage) {
  const VersionCase& c = GetParam();
  m_version = app_test::FixedVersionSource(c.productVersion);
  // The answer is queued for the supported versions too, where no question comes up to use it; the
  // runModal count of 0 below confirms that.
  m_ui.answerModal(Action::askMessageOK);
  start();

  const auto record = m_ctrl->getOSVersion();
  if (c.major == nullptr) {
    EXPECT_FALSE(record);
  } else {
    ASSERT_TRUE(record);
    EXPECT_EQ(record->at("major"), c.major);
    EXPECT_EQ(record->at("minor"), c.minor);
    EXPECT_EQ(record->at("bugfix"), c.bugfix);
  }
  if (c.supported) {
    EXPECT_EQ(windowsShown(), std::vector<std::string>{"startWindow"});
    EXPECT_EQ(m_ui.terminateCount(), 0);
    EXPECT_EQ(m_ui.events({"runModal"}).size(), 0u);
  } else {
    EXPECT_TRUE(windowsShown().empty());
    EXPECT_EQ(texts("AskMessageText"), std::vector<std::string>{app_text::kUnsupportedSystem});
    EXPECT_EQ(modalRuns("AskMessageWindow"), 1);
    // Answering the message has to take its window off the screen again, not just end the modal
    // run.
    EXPECT_FALSE(m_ui.isVisible(kObjects.AskMessageWindow));
    expectQuitCleanly();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionTableTest,
    testing::Values(VersionCase{"10.7.5", false, "10", "7", "5"}, VersionCase{"10.8", true, "10", "8", "0"},
                    VersionCase{"10.8.0", true, "10", "8", "0"}, VersionCase{"10.13.6", true, "10", "13", "6"},
                    VersionCase{"11.0", true, "11", "0", "0"}, VersionCase{"12", true, "12", "0", "0"},
                    VersionCase{"10", false, "10", "0", "0"}, VersionCase{"9.9.9", false, "9", "9", "9"},
                    VersionCase{"10.15.7.1", true, "10", "15", "7"}, VersionCase{"abc.9", false, "0", "9", "0"},
                    VersionCase{std::nullopt, false, nullptr, nullptr, nullptr}));

// On Linux the distribution's version is no macOS version: RHEL 9.4, Debian 10, Alpine and a
// rolling release without VERSION_ID all reach the start window; the relaunch opt-out still
// follows the packed value.
TEST_F(MainCtrlTest, LinuxSystemsPassTheVersionCheckWhateverTheirNumbers) {
  struct Case {
    std::optional<std::string> versionId;
    bool relaunchDisabled;
  };
  // Of these only "12", packed as 0x1200, reaches the 0x1070 from which the relaunch is disabled;
  // "10" counts as 10.0 and stays below it. On macOS "9.4" and "10" would both have been refused.
  for (const Case& c : {Case{"9.4", false}, Case{"10", false}, Case{"3.19.1", false}, Case{std::nullopt, false},
                        Case{"12", true}}) {
    SCOPED_TRACE(c.versionId.value_or("(none)"));
    // A new user interface for each case, so that windows and the relaunch setting of one case
    // cannot satisfy the checks of the next.
    HeadlessUiServices ui;
    app_test::FixedVersionSource linux(c.versionId, /*macOS=*/false);
    // The services below name no font-check slot, so the shared file system is pointed at the
    // sandbox first.
    FontCheckCtrl::setSharedFileSystem(&m_sandbox.fileSystem());
    MainCtrl ctrl(MainCtrlServices{ui, m_sandbox.fileSystem(), m_system, linux, m_processes, *m_events, nullptr});
    ui.applicationMain(ctrl);
    EXPECT_TRUE(ui.isVisible(kObjects.startWindow));
    EXPECT_FALSE(ui.terminated());
    EXPECT_EQ(ui.relaunchDisabled(), c.relaunchDisabled);
  }
}

TEST_F(MainCtrlTest, EitherButtonDismissesTheStartUpMessage) {
  m_version = app_test::FixedVersionSource(std::string("10.6.8"));
  // Cancel is answered here where the version table answers OK; the message offers no way to go
  // on, so both end the program.
  m_ui.answerModal(Action::askMessageCancel);
  start();
  EXPECT_TRUE(windowsShown().empty());
  expectQuitCleanly();
}

TEST_F(MainCtrlTest, RelaunchAtLoginIsDisabledFromPackedVersion1070) {
  start();  // "12" packs to 0x1200
  EXPECT_TRUE(m_ui.relaunchDisabled());

  // 10.6.8 packs to 0x1068, just below the limit of 0x1070. A second user interface is needed
  // because start() has already disabled the relaunch on m_ui.
  HeadlessUiServices oldUi;
  app_test::FixedVersionSource old(std::string("10.6.8"));
  MainCtrl oldCtrl(MainCtrlServices{oldUi, m_sandbox.fileSystem(), m_system, old, m_processes, *m_events, nullptr,
                                    &m_fontCheck});
  // oldCtrl is constructed but never run, so this looks at what the constructor alone does.
  EXPECT_FALSE(oldUi.relaunchDisabled());
}

// The message holds the program's name twice, in two Unicode forms that look alike on screen but
// differ in their bytes. Retyping or normalising the text would make both the same, and this test
// would then fail.
TEST_F(MainCtrlTest, FontBookMessageIsStoredWithTheSecondProgramNameDecomposed) {
  const std::string text = app_text::kFontBookRunning;
  // 改訂プログラム precomposed: プ E3 83 97, グ E3 82 B0.
  const std::string precomposed = "\xE6\x94\xB9\xE8\xA8\x82\xE3\x83\x97\xE3\x83\xAD\xE3\x82\xB0\xE3\x83\xA9\xE3\x83\xA0";
  // フ U+309A ロ ク U+3099 ラム.
  const std::string decomposed =
      "\xE6\x94\xB9\xE8\xA8\x82\xE3\x83\x95\xE3\x82\x9A\xE3\x83\xAD\xE3\x82\xAF\xE3\x82\x99\xE3\x83\xA9\xE3\x83\xA0";
  const size_t first = text.find(precomposed);
  const size_t second = text.find(decomposed);
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  // The order matters: the precomposed name comes first, the decomposed one second.
  EXPECT_LT(first, second);
  // Searching on from one byte past the first match shows that the precomposed form occurs once,
  // so the second name cannot be precomposed too.
  EXPECT_EQ(text.find(precomposed, first + 1), std::string::npos);
  // フォント between VELTRANO and the blank.
  EXPECT_NE(text.find("\"VELTRANO\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xB3\xE3\x83\x88 " + decomposed + "\""),
            std::string::npos);
}

// One process list and the outcome expected of it. failingLocation counts from 0 and makes that
// process's bundle location unreadable; failFirst makes the walk end before it has any process;
// blocked says whether the program has to quit.
struct FontBookCase {
  const char* name;
  std::vector<std::string> executables;
  std::optional<size_t> failingLocation;
  bool failFirst;
  bool blocked;
};

class FontBookTest : public MainCtrlTest, public testing::WithParamInterface<FontBookCase> {};

TEST_P(FontBookTest, RunningFontBookEndsTheApplication) {
  const FontBookCase& c = GetParam();
  m_processes = app_test::FakeProcessManager(c.executables);
  // Both switches are set after the assignment above, since assigning a new FakeProcessManager
  // puts them back to their defaults.
  m_processes.failingLocation = c.failingLocation;
  m_processes.failFirst = c.failFirst;
  m_ui.answerModal(Action::askMessageOK);
  start();
  if (c.blocked) {
    EXPECT_EQ(texts("AskMessageText"), std::vector<std::string>{app_text::kFontBookRunning});
    EXPECT_TRUE(windowsShown().empty());
    expectQuitCleanly();
  } else {
    EXPECT_EQ(windowsShown(), std::vector<std::string>{"startWindow"});
    // The start window is centred once, and no other window is centred at this point.
    EXPECT_EQ(m_ui.events({"center"}).size(), 1u);
    EXPECT_EQ(m_ui.terminateCount(), 0);
  }
}

// What counts is a bundle folder named exactly "Font Book.app", wherever it lies: a copy in a home
// folder blocks, another letter case does not, and neither does a bare executable called "Font
// Book". When the location of process 0 cannot be read the walk stops there, so the bundle at
// index 1 goes unnoticed and the program starts.
INSTANTIATE_TEST_SUITE_P(
    Processes, FontBookTest,
    testing::Values(
        FontBookCase{"Running", {"/usr/bin/bash", "/Applications/Font Book.app/Contents/MacOS/Font Book"}, {}, false, true},
        FontBookCase{"CopyElsewhere", {"/home/u/old/Font Book.app/Font Book"}, {}, false, true},
        FontBookCase{"OtherCase", {"/Applications/font book.app/Contents/MacOS/Font Book"}, {}, false, false},
        FontBookCase{"ExecutableNamedLikeTheBundle", {"/usr/bin/Font Book"}, {}, false, false},
        FontBookCase{"WalkEndsAtFirstUnreadableLocation", {"/usr/bin/bash", "/A/Font Book.app/x"}, size_t{0}, false, false},
        FontBookCase{"NoProcessAtAll", {"/A/Font Book.app/x"}, {}, true, false}),
    [](const testing::TestParamInfo<FontBookCase>& info) { return std::string(info.param.name); });

TEST_F(MainCtrlTest, OnAnUnsupportedSystemOnlyTheVersionMessageIsShown) {
  m_version = app_test::FixedVersionSource(std::string("10.7.5"));
  m_processes = app_test::FakeProcessManager({"/A/Font Book.app/x"});
  m_ui.answerModal(Action::askMessageOK);
  // A second answer is queued so that a Font Book message, if it came up as well, would use it up;
  // one answer left at the end shows that a single question was asked.
  m_ui.answerModal(Action::askMessageOK);
  start();
  EXPECT_EQ(texts("AskMessageText"), std::vector<std::string>{app_text::kUnsupportedSystem});
  EXPECT_EQ(m_ui.pendingAnswers(), 1u);
}

// ---- Start window ---------------------------------------------------------------------

TEST_F(MainCtrlTest, NextWithoutDiffFilesShowsTheMessageAndQuits) {
  // The resources go before the controller is made, so neither construction nor the Next button
  // can find a diff file.
  m_sandbox.removeResources();
  start();
  m_ui.answerModal(Action::messageOK);
  next();
  EXPECT_EQ(texts("MessageText"), std::vector<std::string>{app_text::kNoUpdateSource});
  EXPECT_EQ(modalRuns("MessageWindow"), 1);
  EXPECT_EQ(windowsShown(), std::vector<std::string>{"startWindow"});
  // The sources are looked for before the search begins: no thread is started and the search
  // window never appears.
  EXPECT_TRUE(m_ui.events({"detachNewThread"}).empty());
  expectQuitCleanly();
}

TEST_F(MainCtrlTest, StartCancelDeclinedKeepsTheWindowAndNextStillWorks) {
  m_sandbox.installOldFont(m_volume, "Reg");
  start();
  m_ui.answerModal(Action::askMessageCancel);
  m_ui.press(Action::startWindowCancelButton);
  EXPECT_EQ(texts("AskMessageText"), std::vector<std::string>{app_text::kConfirmCancel});
  // The declined question must leave the start window as it was, and the Next press below shows
  // that the controller has kept no trace of the cancelled quit.
  EXPECT_TRUE(m_ui.isVisible(kObjects.startWindow));
  EXPECT_EQ(m_ui.terminateCount(), 0);

  next();
  EXPECT_EQ(windowsShown(), (std::vector<std::string>{"startWindow", "searchWindow", "fontListWindow"}));
}

TEST_F(MainCtrlTest, StartCancelConfirmedClosesAndQuits) {
  start();
  m_ui.answerModal(Action::askMessageOK);
  m_ui.press(Action::startWindowCancelButton);
  // at(0) throws when nothing was closed, which fails the test instead of reading past an empty
  // list.
  EXPECT_EQ(m_ui.events({"close"}).at(0).object, "startWindow");
  expectQuitCleanly();
}

// ---- Search ---------------------------------------------------------------------------

TEST_F(MainCtrlTest, SearchListsTheTargetsInTheFontListWindow) {
  const std::string reg = m_sandbox.installOldFont(m_volume, "Reg");
  const std::string bol = m_sandbox.installOldFont(m_volume, "Bol", "Users/Fonts");
  start();
  next();
  // Hidden start window, centred search window, then the font list in front and centred.
  const auto changes = m_ui.events({"makeKeyAndOrderFront", "orderOut", "center", "reloadData"});
  std::vector<std::string> seen;
  for (const UiEvent& e : changes) seen.push_back(e.op + " " + e.object);
  // The search window is centred before it is shown, the other two after. The table is reloaded
  // last, when the search has ended and its window is hidden.
  EXPECT_EQ(seen, (std::vector<std::string>{"makeKeyAndOrderFront startWindow", "center startWindow",
                                            "orderOut startWindow", "center searchWindow",
                                            "makeKeyAndOrderFront searchWindow", "orderOut searchWindow",
                                            "makeKeyAndOrderFront fontListWindow", "center fontListWindow",
                                            "reloadData searchFontList"}));
  auto rows = m_ui.tableRows(kObjects.searchFontList);
  // The scan's order depends on the folder listings, so the rows are sorted first. Both paths
  // start with the same volume, and "Library" sorts before "Users", which puts Reg ahead of Bol.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::optional<std::string>>{reg, bol}));
  // The search pauses once, after the scan, however many fonts it found.
  EXPECT_EQ(m_ui.sleeps(), std::vector<double>{0.2});
  EXPECT_FALSE(texts("waitMessage").empty());
}

TEST_F(MainCtrlTest, NoTargetFoundEndsTheApplication) {
  // No font is installed in the sandbox, so the scan runs to its end and finds nothing.
  start();
  m_ui.answerModal(Action::messageOK);
  next();
  EXPECT_EQ(texts("MessageText"), std::vector<std::string>{app_text::kNoTargetFound});
  EXPECT_FALSE(m_ui.isVisible(kObjects.searchWindow));
  // The font list window is never shown for an empty result.
  EXPECT_EQ(windowsShown(), (std::vector<std::string>{"startWindow", "searchWindow"}));
  expectQuitCleanly();
}

TEST_F(MainCtrlTest, SearchStopConfirmedBeforeAnyTargetEndsWithNoTargetFound) {
  m_sandbox.installOldFont(m_volume, "Reg");
  start();
  pressWhenShown("searchWindow", Action::searchWindowCancelButton);
  // The queued answers are used in order: the first confirms the stop question, the second
  // dismisses the message that no target was found.
  m_ui.answerModal(Action::askMessageOK);
  m_ui.answerModal(Action::messageOK);
  next();
  EXPECT_EQ(texts("AskMessageText"), std::vector<std::string>{app_text::kSearchStopQuestion});
  EXPECT_EQ(texts("MessageText"), std::vector<std::string>{app_text::kNoTargetFound});
  // The folder is shown even though the scan stops there.
  EXPECT_EQ(texts("waitMessage"), std::vector<std::string>{m_volume + "/Library"});
  // A confirmed stop leaves the flag set, which is how it differs from a declined one in the next
  // test.
  EXPECT_TRUE(m_ctrl->isbWaitAbort());
  expectQuitCleanly();
}

TEST_F(MainCtrlTest, SearchStopDeclinedClearsTheFlagAndALaterCancelAsksAgain) {
  const std::string reg = m_sandbox.installOldFont(m_volume, "Reg");
  start();
  // Cancel is pressed twice: when the search window appears and at the first folder shown. The
  // counter holds the second press to that first folder; without it each further folder would ask
  // a question that has no queued answer.
  int waits = 0;
  m_ui.setEventHook([this, &waits](const UiEvent& e) {
    if (e.op == "makeKeyAndOrderFront" && e.object == "searchWindow") m_ui.press(Action::searchWindowCancelButton);
    if (e.op == "setStringValue" && e.object == "waitMessage" && ++waits == 1) {
      // By the time the first folder is shown, the declined question must already have cleared the
      // flag; were it still set, the search would stop although the user chose to go on.
      EXPECT_FALSE(m_ctrl->isbWaitAbort());
      m_ui.press(Action::searchWindowCancelButton);
    }
  });
  m_ui.answerModal(Action::askMessageCancel);
  m_ui.answerModal(Action::askMessageCancel);
  next();
  EXPECT_EQ(texts("AskMessageText").size(), 2u);
  EXPECT_FALSE(m_ctrl->isbWaitAbort());
  // The font is still found after two declined stops, so the scan ran on to it.
  EXPECT_EQ(m_ui.tableRows(kObjects.searchFontList), (std::vector<std::optional<std::string>>{reg}));
  EXPECT_EQ(m_ui.terminateCount(), 0);
}

TEST_F(MainCtrlTest, SearchStopConfirmedAfterSomeTargetsListsExactlyThose) {
  const std::string reg = m_sandbox.installOldFont(m_volume, "Reg");
  const std::string second = m_sandbox.addVolume();
  m_sandbox.installOldFont(second, "Med");
  start();
  bool pressed = false;
  m_ui.setEventHook([&](const UiEvent& e) {
    // rfind with position 0 tests whether the text starts with the second volume's path. The press
    // therefore comes when the scan enters that volume: Reg on the first volume is already listed,
    // and Med has not been reached. The flag keeps later folders from pressing again.
    if (e.op == "setStringValue" && e.object == "waitMessage" && e.text.rfind(second, 0) == 0 && !pressed) {
      pressed = true;
      m_ui.press(Action::searchWindowCancelButton);
    }
  });
  m_ui.answerModal(Action::askMessageOK);
  next();
  EXPECT_EQ(modalRuns("AskMessageWindow"), 1);
  // What was found before the stop is kept and offered for revision, so a confirmed stop with
  // results leads to the font list instead of quitting.
  EXPECT_EQ(m_ui.tableRows(kObjects.searchFontList), (std::vector<std::optional<std::string>>{reg}));
  EXPECT_TRUE(m_ui.isVisible(kObjects.fontListWindow));
}

// ---- Font list window -----------------------------------------------------------------

TEST_F(MainCtrlTest, TableAnswersOnlyForItsOwnTableAndColumn) {
  const std::string reg = m_sandbox.installOldFont(m_volume, "Reg");
  start();
  next();
  EXPECT_EQ(m_ctrl->numberOfRowsInTableView(kObjects.searchFontList), 1);
  EXPECT_EQ(m_ctrl->tableViewObjectValue(kObjects.searchFontList, "searchFontList", 0), reg);
  EXPECT_EQ(m_ctrl->tableViewObjectValue(kObjects.searchFontList, "other", 0), std::nullopt);
  // With one target, row 0 is the only valid row; 1 lies just past the end and -1 below the start,
  // and both give no value instead of reading outside the list.
  EXPECT_EQ(m_ctrl->tableViewObjectValue(kObjects.searchFontList, "searchFontList", 1), std::nullopt);
  EXPECT_EQ(m_ctrl->tableViewObjectValue(kObjects.searchFontList, "searchFontList", -1), std::nullopt);
  platform::ui::TableRef other;
  // A reference with the id of another object stands for a foreign table. It gets 0 rows, and no
  // value even for a row and column that are valid in the font list.
  other.id = static_cast<int>(platform::ui::ObjectName::endMessage);
  EXPECT_EQ(m_ctrl->numberOfRowsInTableView(other), 0);
  EXPECT_EQ(m_ctrl->tableViewObjectValue(other, "searchFontList", 0), std::nullopt);
}

TEST_F(MainCtrlTest, EnterWithAnEmptyListKeepsTheFontListWindow) {
  start();
  // The font list window with a list that the scan never filled.
  m_ui.answerModal(Action::askMessageCancel);
  // next() is not called, so the button is pressed while the controller's list is still empty.
  m_ui.press(Action::fontListWindowEnterButton);
  EXPECT_EQ(texts("AskMessageText"), std::vector<std::string>{app_text::kNothingToRevise});
  // An empty list is caught before the update thread starts, and the program stays open.
  EXPECT_TRUE(m_ui.events({"detachNewThread"}).empty());
  EXPECT_FALSE(m_ui.isVisible(kObjects.progressWindow));
  EXPECT_EQ(m_ui.terminateCount(), 0);
}

TEST_F(MainCtrlTest, FontListCancelAsksAndQuitsOnlyWhenConfirmed) {
  m_sandbox.installOldFont(m_volume, "Reg");
  start();
  next();
  // Declined first, confirmed second: the same question has to come both times, and the first
  // answer must not carry over to the second press.
  m_ui.answerModal(Action::askMessageCancel);
  m_ui.press(Action::fontListWindowCancelButton);
  EXPECT_TRUE(m_ui.isVisible(kObjects.fontListWindow));
  EXPECT_EQ(m_ui.terminateCount(), 0);
  m_ui.answerModal(Action::askMessageOK);
  m_ui.press(Action::fontListWindowCancelButton);
  EXPECT_EQ(texts("AskMessageText"), (std::vector<std::string>{app_text::kConfirmCancel, app_text::kConfirmCancel}));
  EXPECT_EQ(m_ui.events({"close"}).at(0).object, "fontListWindow");
  expectQuitCleanly();
}

// ---- Update ---------------------------------------------------------------------------

TEST_F(MainCtrlTest, FullWalkRevisesDeletesTheCacheAndRestarts) {
  const std::string reg = m_sandbox.installOldFont(m_volume, "Reg");
  const std::string med = m_sandbox.installOldFont(m_volume, "Med", "Users/Fonts");
  const std::string cache1 = m_sandbox.addCacheFile(m_volume, "61401_a.otf");
  // This name has its number in the middle and no extension, yet it is deleted as well; other.otf
  // in the same folder has no such number and stays.
  const std::string cache2 = m_sandbox.addCacheFile(m_volume, "x61404");
  const std::string notCache = m_sandbox.addCacheFile(m_volume, "other.otf");
  std::filesystem::create_directories(m_volume + "/Library/Caches");
  // The name has a number like the deleted files, but the folder is not the marked one, so the
  // file has to stay: name and folder must both match.
  const std::string unmarked = m_volume + "/Library/Caches/61402.otf";
  fixtures::writeFile(unmarked, {'x'});
  // Only regular files are deleted: a link among the cached files stays, and so does the file
  // it points to.
  const std::string linked = m_volume + "/Library/Caches/keep.otf";
  fixtures::writeFile(linked, {'k'});
  const std::string link = m_volume + "/" + app_test::kCacheFolder + "/61403_link.otf";
  std::filesystem::create_symlink(linked, link);
  // A killed run's leftover beside a font goes when the revision starts.
  const std::filesystem::path regPath(reg);
  // For Reg this gives .VT-KoruminaTQzw5-Reg.otf.fontreviser-new in the font's own folder.
  const std::string leftover = (regPath.parent_path() / ("." + regPath.filename().string() + ".fontreviser-new")).string();
  fixtures::writeFile(leftover, {'x'});
  start();
  next();
  // The search lists the fonts in the order the folders' listings give (tmpfs: newest first).
  const auto listed = m_ui.tableRows(kObjects.searchFontList);
  auto sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::optional<std::string>>{reg, med}));
  enter();

  for (const std::string& path : {reg, med}) {
    // The revision is read back from disk, so this checks the replaced files themselves and not
    // just the reported result.
    const auto bytes = fixtures::readFile(path);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(fixtures::fontRevision(*bytes), fixtures::kNewFontRevision) << path;
  }
  EXPECT_FALSE(exists(cache1));
  EXPECT_FALSE(exists(cache2));
  EXPECT_TRUE(exists(notCache));
  EXPECT_TRUE(exists(unmarked));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(exists(linked));
  EXPECT_FALSE(exists(leftover));
  // The font cache is told each changed folder once: the targets' in list order, then the
  // cache files'.
  const auto folder = [](const std::string& path) { return std::filesystem::path(path).parent_path().string(); };
  ASSERT_EQ(listed.size(), 2u);
  // Both deleted cache files lie in one folder, which is named once, and all three folders arrive
  // in a single call.
  EXPECT_EQ(m_fontCache.calls, (std::vector<std::vector<std::string>>{
                                   {folder(listed[0].value_or("")), folder(listed[1].value_or("")), folder(cache1)}}));

  EXPECT_EQ(windowsShown(), (std::vector<std::string>{"startWindow", "searchWindow", "fontListWindow",
                                                      "progressWindow", "endWindow"}));
  EXPECT_EQ(m_ui.stringValue(kObjects.endMessage), app_text::kRevisionFinished);
  EXPECT_EQ(m_ui.stringValue(kObjects.percent1), "100 %");
  EXPECT_EQ(m_ui.stringValue(kObjects.percent2), "100 %");
  EXPECT_EQ(m_ui.doubleValue(kObjects.progressBar1), 100.0);
  EXPECT_EQ(m_ui.doubleValue(kObjects.progressBar2), 100.0);
  EXPECT_FALSE(m_ui.isVisible(kObjects.progressWindow));
  EXPECT_TRUE(m_ui.isVisible(kObjects.endWindow));
  // Pauses: after the scan; after each font; after each cache file; before the thread ends.
  EXPECT_EQ(m_ui.sleeps(), (std::vector<double>{0.2, 0.1, 0.1, 0.2, 0.2, 0.2, 0.5}));
  // Reaching the last window sends nothing yet; the restart waits for its Enter button.
  EXPECT_TRUE(m_recorder->sent.empty());

  m_ui.press(Action::endWindowEnterButton);
  ASSERT_EQ(m_recorder->sent.size(), 1u);
  const platform::AppleEventMessage& event = m_recorder->sent[0];
  EXPECT_EQ(event.eventClass, platform::fourCharCode("aevt"));
  EXPECT_EQ(event.eventID, platform::fourCharCode("rest"));
  ASSERT_TRUE(event.targetPSN);
  // The serial number {0, 1} is the one macOS reserves for the system process, which carries out
  // the restart.
  EXPECT_EQ(event.targetPSN->highLongOfPSN, 0u);
  EXPECT_EQ(event.targetPSN->lowLongOfPSN, 1u);
  EXPECT_EQ(event.sendMode, platform::kAENoReply);
  EXPECT_FALSE(event.wantsReply());
  // The descriptors made for the request, its target address included, must all have been disposed
  // of; one left over would show here as a count above 0.
  EXPECT_EQ(m_events->liveDescriptorCount(), 0);
  expectQuitCleanly();
}

// The font cache is told the folder each font was revised in, as it is named on disk: a
// folder whose name has another compatibility form (half-width katakana), alone or beside a
// folder named in a legacy encoding, is not one that does not exist.
TEST_F(MainCtrlTest, TheFontCacheIsToldTheFoldersAsNamedOnDisk) {
  const std::string halfWidth = "\xEF\xBE\x8C\xEF\xBD\xAB\xEF\xBE\x9D\xEF\xBE\x84";  // ﾌｫﾝﾄ
  // Half-width katakana turn into full-width letters under NFKC, so a normalised folder name would
  // not exist on disk. The byte E9 followed by a slash is not valid UTF-8, so a path that holds it
  // cannot be normalised as a whole. The three cases put the half-width folder alone, above such a
  // folder and below one.
  const struct {
    const char* weight;
    std::string subfolder;
  } cases[] = {{"Reg", halfWidth}, {"Med", halfWidth + "/caf\xE9"}, {"Bol", "caf\xE9/" + halfWidth}};
  std::vector<std::string> folders;
  for (const auto& c : cases)
    folders.push_back(std::filesystem::path(m_sandbox.installOldFont(m_volume, c.weight, c.subfolder)).parent_path());
  // The scripted updater reports success without touching the fonts; the folders passed to the
  // font cache are all that matters here.
  ScriptedUpdater updater;
  m_updater = &updater;
  start();
  next();
  enter();
  ASSERT_TRUE(m_ui.isVisible(kObjects.endWindow));
  ASSERT_EQ(m_fontCache.calls.size(), 1u);
  // Each folder is looked up instead of comparing lists, since the search order is not fixed.
  for (const std::string& folder : folders)
    EXPECT_NE(std::find(m_fontCache.calls[0].begin(), m_fontCache.calls[0].end(), folder), m_fontCache.calls[0].end())
        << folder;
}

TEST_F(MainCtrlTest, EndWindowCancelSendsNothing) {
  m_sandbox.installOldFont(m_volume, "Reg");
  // With no scripted results each target succeeds, which brings up the last window without a real
  // revision.
  ScriptedUpdater updater;
  m_updater = &updater;
  start();
  next();
  enter();
  ASSERT_TRUE(m_ui.isVisible(kObjects.endWindow));
  m_ui.press(Action::endWindowCancelButton);
  EXPECT_TRUE(m_recorder->sent.empty());
  expectQuitCleanly();
}

TEST_F(MainCtrlTest, RestartRequestFailureStillQuits) {
  m_sandbox.installOldFont(m_volume, "Reg");
  ScriptedUpdater updater;
  m_updater = &updater;
  // The transport records the request and then reports this error, as if the system could not be
  // reached.
  m_recorder->status = platform::connectionInvalid;
  start();
  next();
  enter();
  m_ui.press(Action::endWindowEnterButton);
  // The request is tried once and not repeated, and its failure neither shows a message nor keeps
  // the program open.
  EXPECT_EQ(m_recorder->sent.size(), 1u);
  expectQuitCleanly();
}

TEST_F(MainCtrlTest, UpdateStopConfirmedLeavesFontsAndCacheAlone) {
  const std::string reg = m_sandbox.installOldFont(m_volume, "Reg");
  const std::string cache = m_sandbox.addCacheFile(m_volume, "61401.otf");
  // The bytes are kept from before the search, so the comparison at the end would notice any
  // change to the font, not just a new revision number.
  const auto before = fixtures::readFile(reg);
  start();
  next();
  // Cancel is pressed as soon as the progress window is shown, before the first font has been
  // replaced.
  pressWhenShown("progressWindow", Action::progressWindowCancelButton);
  m_ui.answerModal(Action::askMessageOK);
  m_ui.answerModal(Action::messageOK);
  enter();
  EXPECT_EQ(texts("AskMessageText"), std::vector<std::string>{app_text::kUpdateStopQuestion});
  EXPECT_EQ(texts("MessageText"), std::vector<std::string>{app_text::kRevisionStopped});
  // The question comes before the step's progress, which is still shown.
  EXPECT_EQ(texts("percent2"), std::vector<std::string>{"10 %"});
  EXPECT_EQ(fixtures::readFile(reg), before);
  EXPECT_TRUE(exists(cache));
  EXPECT_FALSE(m_ui.isVisible(kObjects.endWindow));
  expectQuitCleanly();
}

TEST_F(MainCtrlTest, UpdateStopDeclinedGoesOnToTheEndWindow) {
  const std::string reg = m_sandbox.installOldFont(m_volume, "Reg");
  start();
  next();
  pressWhenShown("progressWindow", Action::progressWindowCancelButton);
  m_ui.answerModal(Action::askMessageCancel);
  enter();
  EXPECT_EQ(modalRuns("AskMessageWindow"), 1);
  // The declined stop has to clear the flag, or a later check in the update would still end the
  // run.
  EXPECT_FALSE(m_ctrl->isbUpdateAbort());
  EXPECT_TRUE(m_ui.isVisible(kObjects.endWindow));
  EXPECT_EQ(fixtures::fontRevision(*fixtures::readFile(reg)), fixtures::kNewFontRevision);
}

TEST_F(MainCtrlTest, EachFailedResultShowsItsMessageAndKeepsTheCache) {
  const std::string reg = m_sandbox.installOldFont(m_volume, "Reg");
  const std::string cache = m_sandbox.addCacheFile(m_volume, "61401.otf");
  // The file name of the installed Reg copy. Some messages name the file alone, others the whole
  // path in reg.
  const std::string name = "VT-KoruminaTQzw5-Reg.otf";
  const std::string stopped = app_text::kRevisionStopped;
  const std::string newFile = "新しいフォントファイル（" + name +
                              "）の作成に失敗しました。\n\n正しくフォントの改訂ができなかったので、再度改訂を行ってください。";
  // Unreadable fonts and refused access are reported with the full path, which tells copies in
  // different folders apart; the diff and the three write failures name just the file. The values
  // 3 and -1 stand for results without a message of their own and give the same text as a stopped
  // run.
  const std::vector<std::pair<int32_t, std::string>> table = {
      {UPDATE_ERR_READ_FONT, "改訂元（" + reg +
                                 "）ファイルの読み込みに失敗しました。\n\n正しくフォントの改訂ができなかったので、再度アップデートを行ってください。"},
      {UPDATE_ABORTED, stopped},
      {UPDATE_ERR_READ_DIFF, name + "の改訂ファイルの読み込みに失敗しました。\n\n正しくフォントの改訂ができなかったので、再度改訂を行ってください。"},
      {UPDATE_ERR_WRITE_FONT, newFile},
      {UPDATE_ERR_ACCESS, "アクセス権が異なる環境のためフォント(" + reg +
                              ")が更新できません。\n\n他のOSで管理されているフォントの場合は、管理OSを起動の上、改訂プログラムを実行してください。"},
      {UPDATE_ERR_COPY_FONT, newFile},
      {UPDATE_ERR_DELETE_TEMP, newFile},
      {3, stopped},
      {-1, stopped},
  };
  for (const auto& [result, message] : table) {
    SCOPED_TRACE(result);
    EXPECT_EQ(MainCtrl::updateResultMessage(result, reg), message);
  }
  // The path need not exist: the text is built from the string alone, here from its last
  // component.
  EXPECT_EQ(MainCtrl::updateResultMessage(UPDATE_ERR_READ_DIFF, "/Library/Fonts/X.otf"),
            std::string("X.otf") + app_text::kDiffUnreadableTail);

  // Through the update thread: the message window, then quit; the cache stays.
  ScriptedUpdater updater;
  // Target 0, the only one installed, gets this result.
  updater.results = {UPDATE_ERR_READ_DIFF};
  m_updater = &updater;
  start();
  next();
  m_ui.answerModal(Action::messageOK);
  enter();
  // Index 2 is the UPDATE_ERR_READ_DIFF row, so the table's order must not change without this
  // line.
  EXPECT_EQ(texts("MessageText"), std::vector<std::string>{table[2].second});
  EXPECT_EQ(modalRuns("MessageWindow"), 1);
  EXPECT_FALSE(m_ui.isVisible(kObjects.progressWindow));
  EXPECT_TRUE(exists(cache));
  // After a failure the font cache is told nothing, just as the cached file stays in place.
  EXPECT_TRUE(m_fontCache.calls.empty());
  // The pause that ends the update thread is kept on the failure path too.
  EXPECT_EQ(m_ui.sleeps().back(), 0.5);
  expectQuitCleanly();
}

TEST_F(MainCtrlTest, TheFirstFailureEndsTheRunAndNamesThatTarget) {
  m_sandbox.installOldFont(m_volume, "Reg");
  m_sandbox.installOldFont(m_volume, "Med", "Users/a");
  m_sandbox.installOldFont(m_volume, "DeB", "Users/b");
  ScriptedUpdater updater;
  // The third target has no entry and would succeed if it were asked, so two recorded targets show
  // that the run itself stopped after the failure.
  updater.results = {UPDATE_SUCCESS, UPDATE_ERR_ACCESS};
  m_updater = &updater;
  start();
  next();
  // The rows are read before the update because the order of the three fonts depends on the folder
  // listings; the targets are then expected in exactly this order.
  const auto rows = m_ui.tableRows(kObjects.searchFontList);
  ASSERT_EQ(rows.size(), 3u);
  m_ui.answerModal(Action::messageOK);
  enter();
  ASSERT_EQ(updater.updated.size(), 2u);
  EXPECT_EQ(updater.updated[0], *rows[0]);
  EXPECT_EQ(updater.updated[1], *rows[1]);
  EXPECT_EQ(texts("MessageText"), std::vector<std::string>{MainCtrl::updateResultMessage(UPDATE_ERR_ACCESS, *rows[1])});
  // The message has to name the second target, which failed, and not the first.
  EXPECT_NE(texts("MessageText")[0].find("(" + *rows[1] + ")"), std::string::npos);
}

TEST_F(MainCtrlTest, ProgressShowsTheFourValuesInOrderWithPercentTexts) {
  EXPECT_EQ(MainCtrl::percentageText(0), "0 %");
  EXPECT_EQ(MainCtrl::percentageText(45), "45 %");
  EXPECT_EQ(MainCtrl::percentageText(100), "100 %");

  m_sandbox.installOldFont(m_volume, "Reg");
  ScriptedUpdater updater;
  updater.reportProgress = true;
  m_updater = &updater;
  start();
  next();
  enter();
  std::vector<std::string> shown;
  for (const UiEvent& e : m_ui.events({"setStringValue", "setDoubleValue"})) {
    // The search's and the last window's labels are set in the same run and are left out, so that
    // the progress window's values remain.
    if (e.object == "waitMessage" || e.object == "endMessage") continue;
    shown.push_back(e.object + "=" + e.text);
  }
  // Each report sets the first message, its percentage and its bar, then the same three for the
  // second. The updater reports 0 and then 100, which makes two rounds of six.
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "progressMessage1=first 0", "percent1=0 %", "progressBar1=0", "progressMessage2=second 0",
                       "percent2=0 %", "progressBar2=0", "progressMessage1=first 100", "percent1=100 %",
                       "progressBar1=100", "progressMessage2=second 100", "percent2=100 %", "progressBar2=100",
                       // The finished run sets the full percentage once more.
                       "percent1=100 %", "percent2=100 %", "progressBar1=100", "progressBar2=100"}));
}

TEST_F(MainCtrlTest, ProgressFunctionsWithoutContextShowNothing) {
  start();
  // start() has already recorded events, so the count before and after is compared instead of
  // expecting none.
  const size_t before = m_ui.events().size();
  // Without a context there is no controller to show anything on or to ask about a stop; both
  // functions return false and record no event.
  EXPECT_FALSE(MainCtrl::searchFontProgress("/x", nullptr));
  EXPECT_FALSE(MainCtrl::updateFontProgress(1, 10, "a", "b", nullptr));
  EXPECT_EQ(m_ui.events().size(), before);
}


// ---- Restart request ------------------------------------------------------------------

class FailingCreateManager final : public platform::AppleEventManager {
 public:
  using AppleEventManager::AppleEventManager;
  // Creating the event is the one step that fails. The rest is inherited, so the target address is
  // still made and counted by the real code, which lets the test see whether it is disposed of.
  // The result is set to an empty descriptor before the error is returned.
  platform::OSErr AECreateAppleEvent(platform::AEEventClass, platform::AEEventID, const platform::AEAddressDesc*,
                                     platform::AEReturnID, platform::AETransactionID,
                                     platform::AppleEvent* result) override {
    *result = platform::AEDesc{};
    return platform::memFullErr;
  }
};

TEST_F(MainCtrlTest, RestartRequestDisposesTheTargetWhenTheEventCannotBeMade) {
  auto transport = std::make_unique<platform::RecordingAppleEventTransport>();
  auto* recorder = transport.get();
  FailingCreateManager failing(std::move(transport));
  MainCtrl ctrl(MainCtrlServices{m_ui, m_sandbox.fileSystem(), m_system, m_version, m_processes, failing, nullptr,
                                 &m_fontCheck});
  EXPECT_EQ(ctrl.SendAppleEventToSystemProcess(platform::kAERestart), platform::memFullErr);
  // The address was made before the event failed, so the error path has to dispose of it;
  // otherwise one descriptor would remain.
  EXPECT_EQ(failing.liveDescriptorCount(), 0);
  EXPECT_TRUE(recorder->sent.empty());

  MainCtrl good(MainCtrlServices{m_ui, m_sandbox.fileSystem(), m_system, m_version, m_processes, *m_events, nullptr,
                                 &m_fontCheck});
  EXPECT_EQ(good.SendAppleEventToSystemProcess(platform::kAERestart), 0);
  // m_recorder belongs to m_events, which the second controller uses; the failing manager has a
  // recorder of its own, so exactly one request is expected here.
  ASSERT_EQ(m_recorder->sent.size(), 1u);
  EXPECT_TRUE(app_test::isRestartRequest(m_recorder->sent[0]));
  EXPECT_EQ(m_events->liveDescriptorCount(), 0);
  // Now the event can be made but sending it fails: the caller gets the send error itself, and the
  // descriptors are still disposed of.
  m_recorder->status = platform::procNotFound;
  EXPECT_EQ(good.SendAppleEventToSystemProcess(platform::kAERestart), platform::procNotFound);
  EXPECT_EQ(m_events->liveDescriptorCount(), 0);
}

}  // namespace

// ---- The program's sandbox ------------------------------------------------------------

namespace {

// Runs the program on SandboxFileSystem, which offers just the folders it is given as volumes,
// with the real engine and a transport that prints the restart request instead of sending it.
TEST(SandboxRunTest, RevisesOnlyTheNamedFoldersAndPrintsTheRestartRequest) {
  app_test::Sandbox sandbox;  // for its Resources and fixture copies
  const std::string volume = sandbox.addVolume();
  const std::string reg = sandbox.installOldFont(volume, "Reg");
  const std::string cache = sandbox.addCacheFile(volume, "61401.otf");

  SandboxFileSystem fs({volume});
  fs.setResourceDirectory(sandbox.resources());
  EXPECT_EQ(fs.mountedLocalVolumePaths(), std::vector<std::string>{volume});
  const auto info = fs.getFileSystemInfoForPath(volume);
  ASSERT_TRUE(info);
  // The folder is described as a fixed volume, neither removable nor unmountable.
  EXPECT_FALSE(info->removable);
  EXPECT_FALSE(info->unmountable);

  // Declared before the manager whose transport writes to it, so the stream is still there when
  // the manager is destroyed.
  std::ostringstream printed;
  platform::AppleEventManager events(std::make_unique<platform::PrintingAppleEventTransport>(printed));
  app_test::FixedVersionSource version(std::string("12"));
  app_test::FakeProcessManager processes;
  app_test::NoPauseSystemServices system;
  HeadlessUiServices ui;
  FontCheckCtrlSlot fontCheck(&fs);
  {
    // The inner block ends the controller's life before the checks below, while the user interface
    // and the services it refers to still exist. Null as updater means that the font is really
    // revised.
    MainCtrl ctrl(MainCtrlServices{ui, fs, system, version, processes, events, nullptr, &fontCheck});
    ui.applicationMain(ctrl);
    ui.press(Action::startWindowNextButton);
    ui.waitForThreads();
    EXPECT_EQ(ui.tableRows(kObjects.searchFontList), (std::vector<std::optional<std::string>>{reg}));
    ui.press(Action::fontListWindowEnterButton);
    ui.waitForThreads();
    // ASSERT ends the test here if the update failed, so that Enter is not pressed on a window
    // that never appeared.
    ASSERT_TRUE(ui.isVisible(kObjects.endWindow));
    ui.press(Action::endWindowEnterButton);
  }
  EXPECT_EQ(fixtures::fontRevision(*fixtures::readFile(reg)), fixtures::kNewFontRevision);
  EXPECT_FALSE(exists(cache));
  // The printed request has to contain both four-character codes, the event's ID "rest" and its
  // class "aevt"; the whole output is shown when one is absent.
  EXPECT_NE(printed.str().find("rest"), std::string::npos) << printed.str();
  EXPECT_NE(printed.str().find("aevt"), std::string::npos) << printed.str();
  EXPECT_EQ(ui.terminateCount(), 1);
}

}  // namespace
