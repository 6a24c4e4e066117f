// The unattended run in-process: the controller on the unattended user-interface services
// with the real engine on a fixture sandbox, the run's recorder and report, a SIGTERM raised at
// a chosen step, the outcomes and their exit statuses, the run lock, the console lines; and the
// wizard's run recorded the same way.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "app/MainCtrl.h"
#include "app/MainCtrlTexts.h"
#include "app/RunEnvironment.h"
#include "app/RunLock.h"
#include "app/RunReport.h"
#include "discovery/FontCheckCtrl.h"
#include "platform/ui/HeadlessUiServices.h"
#include "platform/ui/UnattendedUiServices.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/support/RefusingFileSystem.h"
#include "tests/support/SplitOverlay.h"
#include "tests/support/TracedChild.h"

namespace {

using app_run::Outcome;
using app_run::RunReport;
using platform::ui::Action;

// A file that cannot be opened reads as an empty string, with no error; binary mode keeps every
// byte, so two fonts can be compared exactly.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A lock that answers as told.
class FakeLock final : public RunLock {
 public:
  // By default the lock is granted, so a test that is not about locking runs straight through.
  Result answer = Result::taken;
  int64_t holder = 0;
  // Counts over every run of the fixture, because run() never sets it back.
  int calls = 0;
  Result acquire(int64_t* h, std::string* detail) override {
    // The holder and the detail are filled in whatever the answer is, so the refusal and failure
    // messages can be checked for 4242 and "lock file".
    ++calls;
    *h = holder;
    *detail = "lock file";
    return answer;
  }
};

// The engine, with a SIGTERM sent to the process at one step of one font; the step waits
// until the services have pressed the Cancel of the progress window, so the stop is
// confirmed at the very next report.
class SignallingUpdater final : public FontUpdater {
 public:
  SignallingUpdater(FontUpdater& engine, int32_t index, int32_t step) : m_engine(engine), m_index(index), m_step(step) {}

  // The context belongs to the caller and is passed on unchanged, so interpose() finds this
  // object, the real callback and the font's index in statics instead. That allows one such
  // updater at work at a time.
  UpdateResult updateFont(const FontInfo& target, UpdateProgressFunc progress, void* context, int32_t total,
                          int32_t index) override {
    s_self = this;
    s_progress = progress;
    s_currentIndex = index;
    return m_engine.updateFont(target, &SignallingUpdater::interpose, context, total, index);
  }

  bool signalled() const { return m_signalled.load(); }

 private:
  static bool interpose(int32_t overall, int32_t current, const std::string& first, const std::string& second,
                        void* context) {
    SignallingUpdater& self = *s_self;
    // The exchange comes last, so the flag is set only when both font and step match; a second
    // report of the same step finds it true and sends no second signal.
    if (s_currentIndex == self.m_index && current == self.m_step && !self.m_signalled.exchange(true)) {
      ::kill(::getpid(), SIGTERM);
      // The cast holds only while the caller's progress context is the controller itself.
      auto* controller = static_cast<MainCtrl*>(context);
      // With no Cancel pressed, the wait ends after 20 seconds and the test fails on its
      // expectations instead of hanging.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!controller->isbUpdateAbort() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Passing the report on after the wait lets the real callback see the abort flag in this very
    // report; its answer goes back to the engine unchanged.
    return s_progress(overall, current, first, second, context);
  }

  static inline SignallingUpdater* s_self = nullptr;
  static inline UpdateProgressFunc s_progress = nullptr;
  static inline int32_t s_currentIndex = -1;

  FontUpdater& m_engine;
  int32_t m_index;
  int32_t m_step;
  std::atomic<bool> m_signalled{false};
};

// Members are public: the table of cases below sets them up.
class UnattendedRun : public testing::Test {
 public:
  // The raw pointer is taken before the transport moves into the event manager, which owns it from
  // then on. The shared file system is set here, before any controller exists, so that the search
  // stays in the sandbox.
  UnattendedRun() {
    auto transport = std::make_unique<platform::RecordingAppleEventTransport>();
    m_transport = transport.get();
    m_events = std::make_unique<platform::AppleEventManager>(std::move(transport));
    FontCheckCtrl::setSharedFileSystem(&m_sandbox.fileSystem());
  }
  // The shared controller goes first, while its file system is still set; both steps run before
  // the members, and with them the sandbox, are destroyed.
  ~UnattendedRun() override {
    FontCheckCtrl::releaseFontCheckCtrl();
    FontCheckCtrl::setSharedFileSystem(nullptr);
  }

  // Installs one old font for each weight and one cache file. Called again after a revising run,
  // it gives the next run something to revise.
  void installFamily() {
    for (const std::string& weight : fixtures::weights()) m_fonts.push_back(m_sandbox.installOldFont(m_volume, weight));
    m_cache = m_sandbox.addCacheFile(m_volume, "61402.otf");
  }

  // One run; the console's lines are in m_console afterwards.
  RunReport run(platform::ui::UnattendedChoices choices, FontUpdater* updater = nullptr, bool quiet = false) {
    const std::string consolePath = m_sandbox.root() + "/console.txt";
    // O_TRUNC makes m_console hold the latest run alone, while m_log keeps growing from run to
    // run.
    const int fd = ::open(consolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    app_run::RunSettings settings;
    settings.mode = "unattended";
    settings.check = choices.check;
    settings.sandbox = true;
    settings.restartMode = choices.restart ? "request" : "never";
    // Declared outside the block below so that it outlives the controller and the stop hook, which
    // both refer to it.
    app_run::RunRecorder recorder(settings, m_sandbox.fileSystem(),
                                  [this](bool failure, const std::string& line) {
                                    m_log.push_back((failure ? "E " : "N ") + line);
                                  });
    {
      // The last argument says that the output is no terminal: progress comes as plain lines,
      // without the escape sequences that would break the text searches.
      platform::ui::Console console(fd, quiet, false);
      platform::ui::UnattendedUiServices ui(choices, console);
      ui.setStopHook([&recorder] { recorder.setStopRequested(); });
      // The services are given by position. A null updater leaves the revision to the real engine;
      // a test that passes its own updater replaces or wraps it.
      MainCtrl controller(MainCtrlServices{ui, m_sandbox.fileSystem(), m_system, m_version, m_processes, *m_events,
                                           updater, nullptr, nullptr, &recorder, &m_lock});
      ui.applicationMain(controller);
    }
    ::close(fd);
    // Drops the shared FontCheckCtrl so that nothing found in this run is carried into the next
    // run of the same test.
    FontCheckCtrl::releaseFontCheckCtrl();
    m_console = readAll(consolePath);
    return recorder.finish(0);
  }

  static app_run::RunSettings wizardSettings() {
    app_run::RunSettings settings;
    settings.mode = "wizard";
    settings.restartMode = "ask";
    return settings;
  }
  // The wizard's controller on `ui`, telling `observer`.
  MainCtrlServices wizardServices(platform::ui::UiServices& ui, RunObserver& observer) {
    return MainCtrlServices{ui, m_sandbox.fileSystem(), m_system, m_version, m_processes, *m_events,
                            nullptr, nullptr, nullptr, &observer, &m_lock};
  }

  // Nothing the run wrote holds the licensee's serial.
  void expectNoSerial(const RunReport& report) const {
    // Covers the console, the JSON report and the log. The console text is that of the last run
    // only, so the check belongs right after the run it is about.
    std::string everything = m_console + app_run::reportJson(report);
    for (const std::string& line : m_log) everything += line;
    EXPECT_EQ(everything.find(fixtures::kOldSerial), std::string::npos);
  }

  app_test::Sandbox m_sandbox;
  test_support::RefusingFileSystem m_noDescriptorsForFonts{m_sandbox.fileSystem(), "Fonts", EMFILE};
  std::string m_volume = m_sandbox.addVolume();
  std::vector<std::string> m_fonts;
  std::string m_cache;
  app_test::FixedVersionSource m_version{std::string("12"), /*macOS=*/false};
  app_test::FakeProcessManager m_processes{{"/usr/bin/bash"}};
  app_test::NoPauseSystemServices m_system;
  platform::RecordingAppleEventTransport* m_transport = nullptr;
  std::unique_ptr<platform::AppleEventManager> m_events;
  FakeLock m_lock;
  std::string m_console;
  std::vector<std::string> m_log;
};

TEST_F(UnattendedRun, RevisesEverythingAsTheWizardWouldAndSaysSo) {
  installFamily();
  const RunReport report = run({});
  EXPECT_EQ(report.outcome, Outcome::revised);
  EXPECT_EQ(report.exitStatus, 0);
  ASSERT_EQ(report.targets.size(), 4u);
  for (const app_run::TargetRecord& target : report.targets) {
    EXPECT_EQ(target.result, UPDATE_SUCCESS) << target.path;
    EXPECT_EQ(target.versionBefore, fixtures::kOldFontRevision);
    EXPECT_EQ(target.versionAfter, fixtures::kNewFontRevision);
  }
  EXPECT_EQ(report.cacheFilesDeleted, std::vector<std::string>{m_cache});
  EXPECT_FALSE(std::filesystem::exists(m_cache));
  EXPECT_FALSE(report.restartRequested);
  EXPECT_TRUE(m_transport->sent.empty()) << "--restart never sends nothing";
  EXPECT_EQ(m_lock.calls, 1);
  EXPECT_NE(m_console.find("4 fonts to revise:"), std::string::npos);
  EXPECT_NE(m_console.find("font 4 of 4: "), std::string::npos);
  EXPECT_NE(m_console.find("100 % (all fonts: 100 %)"), std::string::npos);
  EXPECT_NE(m_console.find(app_text::kRevisionFinished), std::string::npos);
  // One line for each font and none for the deleted cache file.
  ASSERT_EQ(m_log.size(), 4u);
  // rfind with position 0 can match only at the very start, so this asks whether the line begins
  // with the text; what follows the versions is left open.
  EXPECT_EQ(m_log[0].rfind("N revised " + report.targets[0].path + ": version 1.000 -> 1.100", 0), 0u) << m_log[0];
  expectNoSerial(report);

  // Again: every copy has the new version.
  const RunReport again = run({});
  // Finding nothing to do is a success too: the outcome differs from a revision, the exit status
  // does not.
  EXPECT_EQ(again.outcome, Outcome::nothingToRevise);
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_NE(m_console.find(app_text::kNoTargetFound), std::string::npos);
}

TEST_F(UnattendedRun, RestartRequestIsSentOnceAfterAFullRun) {
  installFamily();
  platform::ui::UnattendedChoices choices;
  choices.restart = true;
  const RunReport report = run(choices);
  EXPECT_EQ(report.outcome, Outcome::revised);
  ASSERT_EQ(m_transport->sent.size(), 1u);
  EXPECT_TRUE(app_test::isRestartRequest(m_transport->sent[0]));
  EXPECT_TRUE(report.restartRequested);
  EXPECT_EQ(report.restartStatus, 0);

  // A failed run asks for no restart.
  installFamily();
  app_test::ScriptedUpdater failing;
  // One write error is enough to make the run a failed one and to drop the restart, although the
  // choices still ask for it.
  failing.results = {UPDATE_ERR_WRITE_FONT};
  const RunReport failed = run(choices, &failing);
  EXPECT_EQ(failed.outcome, Outcome::failed);
  EXPECT_FALSE(failed.restartRequested);
  // The transport keeps what both runs sent, so a count still at one means that the second run
  // sent nothing.
  EXPECT_EQ(m_transport->sent.size(), 1u);
}

TEST_F(UnattendedRun, SigtermDuringTheRevisionIsAConfirmedCancelAtTheNextStep) {
  installFamily();
  EngineFontUpdater engine(m_sandbox.fileSystem(), m_system, FontCheckCtrl::sharedSlot());
  // After the diff is opened (step 40), before anything is written.
  SignallingUpdater updater(engine, 0, 40);
  platform::ui::UnattendedChoices choices;
  // Without a handler, SIGTERM would end the test process itself.
  choices.watchSignals = true;
  const RunReport report = run(choices, &updater);
  // If the step was never reached, no signal was sent and the checks below would judge an ordinary
  // run.
  ASSERT_TRUE(updater.signalled());
  EXPECT_EQ(report.outcome, Outcome::stopped);
  EXPECT_EQ(report.exitStatus, 3);
  ASSERT_FALSE(report.targets.empty());
  EXPECT_EQ(report.targets[0].result, UPDATE_ABORTED);
  // A target has a result only once its revision was tried, so an empty one tells "not reached"
  // from any success or error code.
  for (size_t i = 1; i < report.targets.size(); ++i) EXPECT_FALSE(report.targets[i].result) << "not attempted";
  // "...-Reg.otf": the weight is the three letters before the extension.
  const std::string& stopped = report.targets[0].path;
  // The extension and the weight take the last 7 characters: for "x-Reg.otf", 9 long, substr(2, 3)
  // gives "Reg". The file must match that fixture byte for byte.
  EXPECT_EQ(readAll(stopped), readAll(fixtures::oldFont(stopped.substr(stopped.size() - 7, 3)))) << "the old font";
  EXPECT_TRUE(std::filesystem::exists(m_cache)) << "a stopped run deletes no cache file";
  EXPECT_TRUE(report.cacheFilesDeleted.empty());
  EXPECT_NE(m_console.find("SIGTERM: the run stops at its next step"), std::string::npos);
  EXPECT_NE(m_console.find(app_text::kRevisionStopped), std::string::npos);
  EXPECT_EQ(m_console.find(app_text::kUpdateStopQuestion), std::string::npos) << "the confirmation is not printed";
  ASSERT_EQ(m_log.size(), 1u);
  // The stopped font is logged as a failure, with E, although the outcome of the run is stopped
  // and not failed.
  EXPECT_EQ(m_log[0], "E failed " + report.targets[0].path + ": UPDATE_ABORTED (6)");
}

// A folder name is shown on one line of the font list, of each progress report and of the
// system log: a line break in it, which anyone may give a folder of theirs, starts no line of
// its own.
TEST_F(UnattendedRun, ALineBreakInAFolderNameStartsNoLine) {
  const std::string font = m_sandbox.installOldFont(m_volume, "Reg", "Library/Fonts\nforged");
  const RunReport report = run({});
  EXPECT_EQ(report.outcome, Outcome::revised);
  ASSERT_EQ(report.targets.size(), 1u);
  EXPECT_EQ(report.targets[0].path, font) << "the report keeps the name as it is";
  EXPECT_NE(m_console.find("  " + m_volume + "/Library/Fonts\\x0Aforged/"), std::string::npos) << m_console;
  EXPECT_NE(m_console.find("font 1 of 1: " + m_volume + "/Library/Fonts\\x0Aforged/"), std::string::npos);
  EXPECT_EQ(m_console.find("\nforged"), std::string::npos) << m_console;
  // The system log's line for the font is one line too.
  ASSERT_EQ(m_log.size(), 1u);
  EXPECT_EQ(m_log[0].rfind("N revised " + m_volume + "/Library/Fonts\\x0Aforged/", 0), 0u) << m_log[0];

  // The messages that name the font's path keep their own line breaks only.
  for (const UpdateResult result : {UPDATE_ERR_READ_FONT, UPDATE_ERR_ACCESS}) {
    SCOPED_TRACE(result);
    m_sandbox.installOldFont(m_volume, "Reg", "Library/Fonts\nforged");
    app_test::ScriptedUpdater failing;
    failing.results = {result};
    const RunReport failed = run({}, &failing);
    EXPECT_EQ(failed.outcome, Outcome::failed);
    EXPECT_NE(m_console.find(m_volume + "/Library/Fonts\\x0Aforged/"), std::string::npos) << m_console;
    EXPECT_EQ(m_console.find("\nforged"), std::string::npos) << m_console;
    EXPECT_EQ(failed.message.find("\nforged"), std::string::npos) << failed.message;
  }
}

TEST_F(UnattendedRun, ADryRunListsTheTargetsAndRevisesNothing) {
  installFamily();
  app_test::ScriptedUpdater updater;
  platform::ui::UnattendedChoices choices;
  choices.check = true;
  const RunReport report = run(choices, &updater);
  EXPECT_TRUE(updater.updated.empty());
  // A dry run has the same outcome as a real one; only the check flag and the empty results tell
  // them apart.
  EXPECT_EQ(report.outcome, Outcome::revised) << "what a run would do";
  EXPECT_TRUE(report.check);
  ASSERT_EQ(report.targets.size(), 4u);
  for (const app_run::TargetRecord& target : report.targets) EXPECT_FALSE(target.result);
  EXPECT_TRUE(std::filesystem::exists(m_cache));
  EXPECT_NE(m_console.find("4 fonts would be revised:"), std::string::npos);
  EXPECT_EQ(m_console.find(app_text::kConfirmCancel), std::string::npos);
}

TEST_F(UnattendedRun, EachOutcomeHasItsExitStatusAndMessage) {
  struct Case {
    const char* name;
    std::function<void(UnattendedRun&)> setUp;
    std::vector<int32_t> results;
    Outcome outcome;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"second font fails", [](UnattendedRun&) {}, {UPDATE_SUCCESS, UPDATE_ERR_ACCESS}, Outcome::failed, 1, "アクセス権が異なる環境"},
      {"stopped by the engine", [](UnattendedRun&) {}, {UPDATE_ABORTED}, Outcome::stopped, 3, app_text::kRevisionStopped},
      {"no diff files", [](UnattendedRun& t) { t.m_sandbox.removeResources(); }, {}, Outcome::failed, 1,
       app_text::kNoUpdateSource},
      {"the fonts' folder not opened for want of descriptors",
       [](UnattendedRun& t) { FontCheckCtrl::setSharedFileSystem(&t.m_noDescriptorsForFonts); }, {}, Outcome::failed, 1,
       app_text::kRevisionStopped},
      {"a macOS before 10.8", [](UnattendedRun& t) { t.m_version = app_test::FixedVersionSource(std::string("10.7.5")); },
       {}, Outcome::refused, 2, app_text::kUnsupportedSystem},
      {"Font Book runs",
       [](UnattendedRun& t) { t.m_processes = app_test::FakeProcessManager({"/Applications/Font Book.app/Font Book"}); },
       {}, Outcome::refused, 2, "\"Font Book\"が起動中"},
      {"another run holds the lock",
       [](UnattendedRun& t) {
         t.m_lock.answer = RunLock::Result::held;
         t.m_lock.holder = 4242;
       },
       {}, Outcome::refused, 75, "別の改訂プログラム（プロセス 4242）が実行中です。"},
      {"the lock cannot be made", [](UnattendedRun& t) { t.m_lock.answer = RunLock::Result::failed; }, {},
       Outcome::failed, 1, "ロックファイルを作成できませんでした（lock file）"},
  };
  installFamily();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp(*this);
    app_test::ScriptedUpdater updater;
    updater.results = c.results;
    const RunReport report = run({}, &updater, /*quiet=*/true);
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_EQ(report.exitStatus, c.status);
    EXPECT_NE(report.message.find(c.message), std::string::npos) << report.message;
    EXPECT_NE(m_console.find(c.message), std::string::npos) << "--quiet keeps the messages: " << m_console;
    EXPECT_EQ(m_console.find("font 1 of"), std::string::npos) << "and only them";
    EXPECT_TRUE(std::filesystem::exists(m_cache));
    // Back to a run that would succeed.
    m_sandbox.writeResources(fixtures::weights());
    FontCheckCtrl::setSharedFileSystem(&m_sandbox.fileSystem());
    m_version = app_test::FixedVersionSource(std::string("12"), false);
    m_processes = app_test::FakeProcessManager({"/usr/bin/bash"});
    m_lock.answer = RunLock::Result::taken;
  }
}

TEST_F(UnattendedRun, TheWizardsRunIsRecordedTheSameWay) {
  installFamily();
  app_run::RunRecorder recorder(wizardSettings(), m_sandbox.fileSystem(), nullptr);
  platform::ui::HeadlessUiServices ui;
  ui.setEventHook([&ui](const platform::ui::UiEvent& e) {
    if (e.op == "makeKeyAndOrderFront" && e.object == "endWindow") ui.press(Action::endWindowEnterButton);
  });
  {
    MainCtrl controller(wizardServices(ui, recorder));
    ui.applicationMain(controller);
    ui.press(Action::startWindowNextButton);
    ui.waitForThreads();
    ui.press(Action::fontListWindowEnterButton);
    ui.waitForThreads();
  }
  const RunReport report = recorder.finish(0);
  EXPECT_EQ(report.outcome, Outcome::revised);
  EXPECT_EQ(report.mode, "wizard");
  EXPECT_TRUE(report.restartRequested) << "the end window's Enter";
  EXPECT_EQ(report.targets.size(), 4u);
  EXPECT_EQ(m_transport->sent.size(), 1u);
}

// A search the user stopped found nothing because it was stopped: the run is recorded as
// stopped, not as one that found every copy revised. A declined stop leaves the search whole.
TEST_F(UnattendedRun, TheWizardsStoppedSearchIsRecordedAsStopped) {
  struct Case {
    Action answer;
    Outcome outcome;
    int status;
  };
  std::filesystem::create_directories(m_volume + "/Library/Fonts");
  for (const Case& c : {Case{Action::askMessageOK, Outcome::stopped, 3},
                        Case{Action::askMessageCancel, Outcome::nothingToRevise, 0}}) {
    SCOPED_TRACE(platform::ui::actionText(c.answer));
    app_run::RunRecorder recorder(wizardSettings(), m_sandbox.fileSystem(), nullptr);
    platform::ui::HeadlessUiServices ui;
    ui.setEventHook([&ui](const platform::ui::UiEvent& e) {
      if (e.op == "makeKeyAndOrderFront" && e.object == "searchWindow") ui.press(Action::searchWindowCancelButton);
    });
    ui.answerModal(c.answer);
    ui.answerModal(Action::messageOK);
    {
      MainCtrl controller(wizardServices(ui, recorder));
      ui.applicationMain(controller);
      ui.press(Action::startWindowNextButton);
      ui.waitForThreads();
    }
    FontCheckCtrl::releaseFontCheckCtrl();
    EXPECT_EQ(ui.pendingAnswers(), 0u);
    const RunReport report = recorder.finish(0);
    EXPECT_EQ(report.outcome, c.outcome);
    EXPECT_EQ(report.exitStatus, c.status);
    EXPECT_EQ(report.message, app_text::kNoTargetFound);
  }
}

// The search thread shows the font list and then reads its rows from the controller. A stop
// that comes in between must not press the list's Cancel, which releases the lists being read:
// the read itself sees the stop and presses it. Here the list is shown and the stop asked
// before the loop starts, and the rows are never read: nothing may be pressed in that window.
TEST(UnattendedServices, AStopBeforeTheFontListIsReadPressesNothingThere) {
  class ListShownController final : public platform::ui::Controller {
   public:
    explicit ListShownController(platform::ui::UnattendedUiServices& ui) : m_ui(ui) {}
    void connectReferences(const platform::ui::MainInterface& objects) override { m_objects = objects; }
    void awakeFromNib() override {
      m_ui.makeKeyAndOrderFront(m_objects.fontListWindow);
      m_ui.requestStop();
    }
    void performAction(Action action) override {
      pressed.push_back(action);
      m_ui.terminate();
    }
    int64_t numberOfRowsInTableView(platform::ui::TableRef) override { return 1; }
    std::optional<std::string> tableViewObjectValue(platform::ui::TableRef, const std::string&, int32_t) override {
      return "/font.otf";
    }
    std::vector<Action> pressed;

   private:
    platform::ui::UnattendedUiServices& m_ui;
    platform::ui::MainInterface m_objects;
  };
  test_support::TempDir dir;
  const int fd = ::open(dir.at("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  {
    platform::ui::Console console(fd, true, false);
    platform::ui::UnattendedUiServices ui({}, console);
    ListShownController controller(ui);
    ui.applicationMain(controller);
    EXPECT_TRUE(controller.pressed.empty()) << "pressed before the rows were read: "
                                            << platform::ui::actionText(controller.pressed.front());
  }
  ::close(fd);
}

TEST(RunReportText, VersionsAndTimes) {
  EXPECT_EQ(app_run::versionText(0x00010000), "1.000");
  // The value is 16.16 fixed point, rounded to three digits: 0x199A / 65536 is 0.10001 and 0x1999
  // / 65536 is 0.09999, so both give 1.100. 0xFFFF / 65536 is 0.99998, which would round up to
  // 1000 thousandths and is held at 999.
  EXPECT_EQ(app_run::versionText(0x0001199A), "1.100");
  EXPECT_EQ(app_run::versionText(0x00011999), "1.100");
  EXPECT_EQ(app_run::versionText(0x0002FFFF), "2.999") << "never a fourth digit";
  EXPECT_EQ(app_run::isoTimeUtc(0), "1970-01-01T00:00:00Z");
  // Exactly 20440 days of 86400 seconds, hence midnight.
  EXPECT_EQ(app_run::isoTimeUtc(1766016000), "2025-12-18T00:00:00Z");
}

TEST(Console, QuietKeepsTheMessagesAndATerminalRedrawsOneLine) {
  test_support::TempDir dir;
  for (const bool terminal : {false, true}) {
    for (const bool quiet : {false, true}) {
      // All four combinations write to the same path; O_TRUNC clears what the one before left.
      const std::string path = dir.at("out");
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      {
        platform::ui::Console console(fd, quiet, terminal);
        console.progress("one");
        console.progress("two");
        console.message("done");
        console.line("list");
        console.progress("three");
      }
      ::close(fd);
      // Quiet wins over terminal and leaves the message alone. On a terminal each progress text
      // returns to the line's start and erases it, without a newline; the message first ends that
      // line, and closing the console ends the one left open by "three". That is why the file is
      // read only after the block.
      const std::string expected = quiet      ? "done\n"
                                   : terminal ? "\r\033[Kone\r\033[Ktwo\ndone\nlist\n\r\033[Kthree\n"
                                              : "one\ntwo\ndone\nlist\nthree\n";
      EXPECT_EQ(readAll(path), expected) << "terminal " << terminal << " quiet " << quiet;
    }
  }
}

TEST(Console, ARedrawnLineIsCutToTheTerminalsWidth) {
  using platform::ui::Console;
  EXPECT_EQ(Console::fitToColumns("font 1 of 4", 11), "font 1 of 4") << "an exact fit";
  // The ellipsis takes a cell of its own: nine characters and the ellipsis fill the 10 columns.
  EXPECT_EQ(Console::fitToColumns("font 1 of 4", 10), "font 1 of\u2026");
  // Two cells a kana or kanji: 改訂 takes four.
  EXPECT_EQ(Console::fitToColumns("a改訂をしています", 6), "a改訂\u2026");
  EXPECT_EQ(Console::fitToColumns("a改訂", 5), "a改訂");
  // One cell for a, two for 改 and one for the ellipsis make 4; 訂 no longer fits.
  EXPECT_EQ(Console::fitToColumns("a改訂", 4), "a改\u2026");
  EXPECT_EQ(Console::fitToColumns(std::string("ab\xff", 3), 3), std::string("ab\xff", 3)) << "a stray byte is one cell";
}

TEST(RunLockFiles, OneRunPerFolderAndNoLinkFollowed) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.makeDirectory("locks") && dir.makeDirectory("a") && dir.makeDirectory("b"));
  ::chmod(dir.at("locks").c_str(), 0700);
  int64_t holder = 0;
  std::string detail;
  {
    app_run::FileRunLock first({dir.at("a")}, dir.at("locks"));
    ASSERT_EQ(first.acquire(&holder, &detail), RunLock::Result::taken) << detail;
    // Takes b before it meets a, which is held. The failed attempt must give b back, or the lock
    // on b alone below could not be taken.
    app_run::FileRunLock same({dir.at("b"), dir.at("a")}, dir.at("locks"));
    EXPECT_EQ(same.acquire(&holder, &detail), RunLock::Result::held);
    // Both locks live in this process, so the holder reported is the test itself: two lock objects
    // exclude each other even within one process.
    EXPECT_EQ(holder, ::getpid());
    EXPECT_EQ(same.heldBy(), ::getpid());
    app_run::FileRunLock other({dir.at("b")}, dir.at("locks"));
    EXPECT_EQ(other.acquire(&holder, &detail), RunLock::Result::taken) << "what `same` took first is free again";
    // An empty list of folders means the lock for the whole machine, a file of its own that does
    // not collide with the folder locks still held here.
    app_run::FileRunLock machine({}, dir.at("locks"));
    EXPECT_EQ(machine.acquire(&holder, &detail), RunLock::Result::taken);
    EXPECT_EQ(machine.lockFiles(&detail), std::vector<std::string>{dir.at("locks/font-reviser.lock")});
  }
  app_run::FileRunLock again({dir.at("a")}, dir.at("locks"));
  EXPECT_EQ(again.acquire(&holder, &detail), RunLock::Result::taken) << "released with the run";

  // A link planted where the machine's lock goes is not followed.
  ASSERT_TRUE(dir.makeDirectory("planted"));
  // The target does not exist, so an open that followed the link and created the file would leave
  // a "victim" behind; its absence is the proof.
  ASSERT_TRUE(dir.makeSymlink(dir.at("victim"), "planted/font-reviser.lock"));
  app_run::FileRunLock planted({}, dir.at("planted"));
  EXPECT_EQ(planted.acquire(&holder, &detail), RunLock::Result::failed);
  EXPECT_FALSE(std::filesystem::exists(dir.at("victim")));
}

constexpr uid_t kNobody = 65534;

// /run/lock is open to every user: a file another user put at the name of one of root's locks
// there holds no root run back, and is left as it is; a second root run is still kept out,
// by the same lock in root's own folder below /run.
TEST(RunLockFiles, AnotherUsersFileAtRootsLockNameHoldsNoRootRunBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "root's locks";
  test_support::TempDir dir;
  ASSERT_TRUE(dir.makeDirectory("vol"));
  std::string detail;
  std::string shared;
  for (const std::string& file : app_run::FileRunLock({dir.at("vol")}).lockFiles(&detail))
    if (file.rfind("/run/lock/", 0) == 0) shared = file;
  ASSERT_FALSE(shared.empty()) << detail;
  ::unlink(shared.c_str());
  const int fd = ::open(shared.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const bool given = ::fchown(fd, kNobody, kNobody) == 0;
  ::close(fd);
  ASSERT_TRUE(given);
  int64_t holder = 0;
  {
    app_run::FileRunLock first({dir.at("vol")});
    EXPECT_EQ(first.acquire(&holder, &detail), RunLock::Result::taken) << detail;
    app_run::FileRunLock second({dir.at("vol")});
    EXPECT_EQ(second.acquire(&holder, &detail), RunLock::Result::held);
    EXPECT_EQ(holder, ::getpid());
  }
  struct stat st {};
  EXPECT_EQ(::lstat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_size, 0);
  ::unlink(shared.c_str());
}

// A run that names one folder twice (again, through a link or a bind mount) is the run that
// holds its lock, not another one.
TEST(RunLockFiles, AFolderNamedTwiceIsLockedOnce) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.makeDirectory("locks") && dir.makeDirectory("a") && dir.makeSymlink(dir.at("a"), "link"));
  ::chmod(dir.at("locks").c_str(), 0700);
  int64_t holder = 0;
  std::string detail;
  app_run::FileRunLock twice({dir.at("a"), dir.at("link"), dir.at("a") + "/."}, dir.at("locks"));
  ASSERT_EQ(twice.acquire(&holder, &detail), RunLock::Result::taken) << detail;
  EXPECT_EQ(twice.lockFiles(&detail).size(), 1u);
  app_run::FileRunLock other({dir.at("a")}, dir.at("locks"));
  EXPECT_EQ(other.acquire(&holder, &detail), RunLock::Result::held);
}

// A folder of an overlay over another file system is numbered anew when the kernel reads it
// in again: while a run holds its lock, the next run over that folder meets the same lock.
TEST(RunLockFiles, AFolderOfAnOverlayIsLockedAsTheSameFolderWhileARunHoldsIt) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.makeDirectory("locks") && dir.makeDirectory("merged"));
  ::chmod(dir.at("locks").c_str(), 0700);
  test_support::SplitOverlay overlay(dir, dir.at("merged"), [&] { ASSERT_TRUE(dir.makeDirectory("lower/vol")); });
  if (!overlay.skipReason().empty()) GTEST_SKIP() << overlay.skipReason();
  int64_t holder = 0;
  std::string detail;
  app_run::FileRunLock first({dir.at("merged/vol")}, dir.at("locks"));
  ASSERT_EQ(first.acquire(&holder, &detail), RunLock::Result::taken) << detail;
  if (!test_support::SplitOverlay::dropCaches()) GTEST_SKIP() << "cannot drop the kernel's caches here";
  app_run::FileRunLock second({dir.at("merged/vol")}, dir.at("locks"));
  EXPECT_EQ(second.acquire(&holder, &detail), RunLock::Result::held);
}

using test_support::TracedChild;

// Two runs over the same two folders, named in either order, each at its first lock when the
// other is: one of them goes on, the other is told the first holds the lock. Neither is
// turned away by a run that itself gave up.
TEST(RunLockFiles, RunsOverTheSameFoldersInEitherOrderLetOneGoOn) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.makeDirectory("locks") && dir.makeDirectory("a") && dir.makeDirectory("b"));
  ::chmod(dir.at("locks").c_str(), 0700);
  const auto run = [&](std::vector<std::string> volumes) {
    return [&dir, volumes] {
      app_run::FileRunLock lock(volumes, dir.at("locks"));
      int64_t holder = 0;
      std::string detail;
      return static_cast<int>(lock.acquire(&holder, &detail));
    };
  };
  TracedChild first(run({dir.at("a"), dir.at("b")}));
  TracedChild second(run({dir.at("b"), dir.at("a")}));
  if (!first.traced() || !second.traced()) GTEST_SKIP() << "processes cannot be traced here";
  // Each takes a first lock, then tries its second while the other still holds its own.
  for (int round = 0; round < 2; ++round) {
    first.toNextFlock();
    second.toNextFlock();
  }
  const int firstResult = first.exitStatus();
  const int secondResult = second.exitStatus();
  const int taken = static_cast<int>(RunLock::Result::taken);
  const int held = static_cast<int>(RunLock::Result::held);
  EXPECT_TRUE((firstResult == taken && secondResult == held) || (firstResult == held && secondResult == taken))
      << "first " << firstResult << ", second " << secondResult << " (taken " << taken << ", held " << held << ")";
}


// The exit status of `work` run in a child as user and group nobody; 2 when it could not
// drop root.
int exitStatusAsNobody(const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(work() ? 0 : 1);
  }
  int status = -1;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 2;
  return WEXITSTATUS(status);
}

// A user's run in the session (its XDG_RUNTIME_DIR) and one started without it (cron, ssh),
// in either order: the second is told the first holds the lock. As nobody, in a child.
TEST(RunLockFiles, ARunWithoutTheSessionsRuntimeFolderMeetsTheLockOfOneWithIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  test_support::TempDir dir;
  ASSERT_TRUE(dir.makeDirectory("runtime") && dir.makeDirectory("volume"));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::chown(dir.at("runtime").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.at("runtime").c_str(), 0700), 0);
  const int status = exitStatusAsNobody([&] {
    int failures = 0;
    std::vector<std::string> made;
    // Over a folder of this test's own: the machine's lock of nobody may be another test's.
    const std::vector<std::string> volumes{dir.at("volume")};
    for (const bool sessionFirst : {true, false}) {
      const auto inSession = [&](bool session) {
        if (session) {
          ::setenv("XDG_RUNTIME_DIR", dir.at("runtime").c_str(), 1);
        } else {
          ::unsetenv("XDG_RUNTIME_DIR");
        }
      };
      int64_t holder = 0;
      std::string detail;
      inSession(sessionFirst);
      app_run::FileRunLock first(volumes);
      const RunLock::Result firstResult = first.acquire(&holder, &detail);
      for (const std::string& file : first.lockFiles(&detail)) made.push_back(file);
      inSession(!sessionFirst);
      app_run::FileRunLock second(volumes);
      const RunLock::Result secondResult = second.acquire(&holder, &detail);
      if (firstResult != RunLock::Result::taken || secondResult != RunLock::Result::held) ++failures;
    }
    for (const std::string& file : made) ::unlink(file.c_str());
    return failures == 0;
  });
  ASSERT_NE(status, 2) << "could not be nobody";
  EXPECT_EQ(status, 0) << "both runs took the lock";
}

TEST(LastRun, WhereTheReportGoes) {
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string saved = state != nullptr ? state : "";
  ::setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(app_run::lastRunPath(), "/srv/state/font-reviser/last-run.json");
  ::unsetenv("XDG_STATE_HOME");
  if (::geteuid() == 0) {
    EXPECT_EQ(app_run::lastRunPath(), "/var/lib/font-reviser/last-run.json");
  } else {
    EXPECT_EQ(app_run::lastRunPath(), std::string(std::getenv("HOME")) + "/.local/state/font-reviser/last-run.json");
  }
  if (state != nullptr) ::setenv("XDG_STATE_HOME", saved.c_str(), 1);

  test_support::TempDir dir;
  std::string detail;
  ASSERT_TRUE(app_run::replaceFile(dir.at("a/b/last-run.json"), "{}\n", &detail)) << detail;
  ASSERT_TRUE(app_run::replaceFile(dir.at("a/b/last-run.json"), "{\"x\": 1}\n", &detail)) << detail;
  EXPECT_EQ(readAll(dir.at("a/b/last-run.json")), "{\"x\": 1}\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.at("a/b")), std::filesystem::directory_iterator()), 1)
      << "no temporary file left";
  // The report's folder is never a link, nor (for root above all) another user's folder.
  ASSERT_TRUE(std::filesystem::create_directory(dir.at("elsewhere")));
  std::filesystem::create_directory_symlink(dir.at("elsewhere"), dir.at("a/linked"));
  EXPECT_FALSE(app_run::replaceFile(dir.at("a/linked/last-run.json"), "{}\n", &detail));
  EXPECT_NE(detail.find("link"), std::string::npos) << detail;
  EXPECT_TRUE(std::filesystem::is_empty(dir.at("elsewhere")));
  if (::geteuid() == 0) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.at("a/theirs")));
    ASSERT_EQ(::chown(dir.at("a/theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(app_run::replaceFile(dir.at("a/theirs/last-run.json"), "{}\n", &detail));
    EXPECT_TRUE(std::filesystem::is_empty(dir.at("a/theirs")));
  }
}

// Root with a user's XDG_STATE_HOME kept (sudo -E): root makes nothing in that user's folders,
// which would be root's and stop the user's own runs from writing their report, nor follows a
// link of theirs on the way.
TEST(LastRun, RootMakesNothingInAnotherUsersFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be another user";
  test_support::TempDir dir;
  ASSERT_TRUE(dir.makeDirectory("home") && dir.makeDirectory("elsewhere"));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::chown(dir.at("home").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(exitStatusAsNobody([&] { return ::symlink(dir.at("elsewhere").c_str(), dir.at("home/state").c_str()) == 0; }),
            0)
      << "the user's link was not made";
  for (const char* report : {"home/.local/state/font-reviser/last-run.json", "home/state/font-reviser/last-run.json"}) {
    SCOPED_TRACE(report);
    std::string detail;
    EXPECT_FALSE(app_run::replaceFile(dir.at(report), "{}\n", &detail));
    EXPECT_NE(detail.find("another user"), std::string::npos) << detail;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.at("home/.local")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.at("elsewhere")));
  // Root's own folders, a shared sticky one among them, stay usable.
  std::string detail;
  EXPECT_TRUE(app_run::replaceFile(dir.at("mine/font-reviser/last-run.json"), "{}\n", &detail)) << detail;
}

// --report FILE goes into a new file or a regular file of this user only: never through a
// link at the name, into a FIFO (nor waiting for a reader of one), or into another user's file.
TEST(ReportFile, OnlyANewFileOrOneOfThisUsersOwn) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.writeFile("victim", "the victim's\n"));
  std::filesystem::create_symlink(dir.at("victim"), dir.at("linked.json"));
  ASSERT_EQ(::mkfifo(dir.at("fifo.json").c_str(), 0600), 0);
  ASSERT_TRUE(dir.writeFile("own.json", std::string(100, 'o')));
  ASSERT_TRUE(dir.writeFile("theirs.json", "theirs\n"));
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.at("theirs.json").c_str(), 65534, 65534), 0);
  }
  struct Case {
    const char* name;
    bool written;
    const char* detail;  // part of the refusal
  };
  std::vector<Case> cases = {{"new.json", true, ""},
                             {"own.json", true, ""},
                             {"linked.json", false, "link"},
                             {"fifo.json", false, "not a regular file"}};
  if (root) cases.push_back({"theirs.json", false, "another user"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string detail;
    EXPECT_EQ(app_run::writeReportFile(dir.at(c.name), "{}\n", &detail), c.written) << detail;
    EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
    if (c.written) {
      EXPECT_EQ(readAll(dir.at(c.name)), "{}\n");
    }
  }
  EXPECT_EQ(readAll(dir.at("victim")), "the victim's\n");
  EXPECT_EQ(readAll(dir.at("theirs.json")), "theirs\n");
}

}  // namespace
