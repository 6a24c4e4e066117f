// The wizard's side of the system fonts: a font in a system font folder that the desktop
// user may not replace goes to the helper, started once per run through pkexec (here a
// stand-in for it), and the helper's answers are the fonts' results; a refusal, no pkexec, a
// font elsewhere or an answer that is none leave the access message as before.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/MainCtrl.h"
#include "app/MainCtrlTexts.h"
#include "app/SystemFontsUpdater.h"
#include "discovery/FontCheckCtrl.h"
#include "platform/ui/HeadlessUiServices.h"
#include "sysfonts/SystemFontFolders.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/FontDiff.h"
#include "tests/sysfonts/HelperSandbox.h"

namespace {

using platform::ui::Action;

const platform::ui::MainInterface kObjects = platform::ui::standardMainInterface();

// What the engine answers a desktop user for a font in a folder of root's: UPDATE_ERR_ACCESS,
// nothing touched. Elsewhere the engine itself.
class DesktopUserUpdater final : public FontUpdater {
 public:
  DesktopUserUpdater(FontUpdater& engine, std::vector<std::string> rootsFolders)
      : m_engine(engine), m_rootsFolders(std::move(rootsFolders)) {}
  UpdateResult updateFont(const FontInfo& target, UpdateProgressFunc progress, void* context, int32_t total,
                          int32_t index) override {
    // The folder test comes first, so the engine is not called for a font in these folders and the
    // file stays as it was.
    if (sysfonts::isBelowAnyFolder(target.getString(FontInfo::kFullPath).value_or(""), m_rootsFolders))
      return UPDATE_ERR_ACCESS;
    return m_engine.updateFont(target, progress, context, total, index);
  }

 private:
  FontUpdater& m_engine;
  std::vector<std::string> m_rootsFolders;
};

std::vector<uint8_t> bytes(const std::string& path) { return fixtures::readFile(path).value_or(std::vector<uint8_t>{}); }

// Joins two sandboxes: m_helper holds the system font folders, m_sandbox the wizard's own file
// system. A test installs old fonts, calls run() once, then compares the last message, the files
// and the number of helper starts.
class SystemFontsWizardTest : public testing::Test {
 protected:
  SystemFontsWizardTest() {
    // Makes the shared system folder a volume of the wizard's file system too, so that its search
    // can come across the fonts installed there.
    m_sandbox.fileSystem().addVolume(m_helper.share());
    m_events = std::make_unique<platform::AppleEventManager>(std::make_unique<platform::RecordingAppleEventTransport>());
  }
  ~SystemFontsWizardTest() override {
    // Worker threads may still use the controller, so they have to finish before it is destroyed.
    m_ui.waitForThreads();
    m_ctrl.reset();
  }

  std::vector<std::string> pkexec(const std::vector<std::string>& modeAndArguments) const {
    std::vector<std::string> command = {FR_STAND_IN_PKEXEC, m_log.at("pkexec.log")};
    command.insert(command.end(), modeAndArguments.begin(), modeAndArguments.end());
    return command;
  }
  // The lines the stand-in recorded, one per start.
  std::vector<std::string> pkexecStarts() const {
    std::vector<std::string> starts;
    std::ifstream log(m_log.at("pkexec.log"));
    for (std::string line; std::getline(log, line);) starts.push_back(line);
    return starts;
  }

  // Runs the wizard from start to its last window, with the helper started by `command`.
  void run(std::vector<std::string> command, std::vector<std::string> rootsFolders = {}) {
    // By default the user is refused in exactly the folders the updater treats as system folders;
    // a test passes its own list to make the two differ.
    if (rootsFolders.empty()) rootsFolders = m_systemFolders;
    DesktopUserUpdater user(m_engine, rootsFolders);
    // The updaters are chained: systemFonts wraps user, which wraps the engine. An access error
    // from user is what can lead to the helper, and other fonts are revised by the engine as
    // usual.
    SystemFontsUpdater systemFonts(user, std::move(command), m_systemFolders);
    // The controller keeps a pointer to systemFonts, a local of this function, so after run()
    // tests only read results and press no more buttons.
    m_ctrl = std::make_unique<MainCtrl>(MainCtrlServices{m_ui, m_sandbox.fileSystem(), m_system, m_version,
                                                         m_processes, *m_events, &systemFonts, &m_fontCheck});
    m_ui.applicationMain(*m_ctrl);
    // Given before the first press, so that a message shown during the run finds its OK.
    m_ui.answerModal(Action::messageOK);
    m_ui.press(Action::startWindowNextButton);
    // The font list has to be complete before its Enter button is pressed, so the search thread is
    // waited for here, and the revision thread below.
    m_ui.waitForThreads();
    m_ui.press(Action::fontListWindowEnterButton);
    m_ui.waitForThreads();
    // Copied out because systemFonts is gone when this function returns.
    m_starts = systemFonts.helperStarts();
  }

  std::string message() const { return m_ui.stringValue(kObjects.MessageText); }

  helper_sandbox::Sandbox m_helper;  // the test system font folders, and the helper's Resources
  // Members are initialised in the order they are declared: this list reads m_helper, m_volume
  // needs m_sandbox, and m_engine takes references to m_sandbox, m_system and m_fontCheck. Keep
  // each one below what it uses.
  std::vector<std::string> m_systemFolders{m_helper.share(), m_helper.local()};
  app_test::Sandbox m_sandbox;
  std::string m_volume = m_sandbox.addVolume();
  test_support::TempDir m_log;
  app_test::FixedVersionSource m_version{std::string("12")};
  app_test::FakeProcessManager m_processes;
  app_test::NoPauseSystemServices m_system;
  std::unique_ptr<platform::AppleEventManager> m_events;
  FontCheckCtrlSlot m_fontCheck{&m_sandbox.fileSystem()};
  EngineFontUpdater m_engine{m_sandbox.fileSystem(), m_system, m_fontCheck};
  platform::ui::HeadlessUiServices m_ui;
  std::unique_ptr<MainCtrl> m_ctrl;
  int m_starts = 0;
};

TEST_F(SystemFontsWizardTest, TheHelperRevisesTheSystemFontsAfterOnePkexecPerRun) {
  // The helper trusts only root's folders.
  if (::geteuid() != 0) GTEST_SKIP() << "the helper's sandbox needs root (CI runs as root)";
  const std::string reg = m_helper.installOldFont(m_helper.share(), "Reg");
  const std::string med = m_helper.installOldFont(m_helper.share(), "Med", "opentype");
  const std::string bol = m_sandbox.installOldFont(m_volume, "Bol");
  run(pkexec({"run", m_helper.helper()}));

  EXPECT_EQ(m_starts, 1);
  // Two system fonts were revised, yet the log holds a single line: the second font went through
  // the helper already running.
  EXPECT_EQ(pkexecStarts(), std::vector<std::string>{"run " + m_helper.helper()});
  EXPECT_TRUE(m_ui.isVisible(kObjects.endWindow)) << message();
  EXPECT_EQ(m_ui.stringValue(kObjects.endMessage), app_text::kRevisionFinished);
  EXPECT_TRUE(helper_sandbox::Sandbox::judged(reg, "Reg"));
  EXPECT_TRUE(helper_sandbox::Sandbox::judged(med, "Med"));
  // Bol lies in the user's own volume, so the engine revises it directly, in the same run as the
  // fonts given to the helper.
  EXPECT_EQ(fixtures::fontRevision(bytes(bol)), fixtures::kNewFontRevision);
}

TEST_F(SystemFontsWizardTest, RefusedAuthorisationEndsTheRunWithTheAccessMessage) {
  const std::string reg = m_helper.installOldFont(m_helper.share(), "Reg");
  const std::string med = m_helper.installOldFont(m_helper.local(), "Med");
  run(pkexec({"refuse", m_helper.helper()}));

  // Two fonts could have asked for authorisation, but one refusal is enough: pkexec is not started
  // again, the message names the first font, and both files still equal the old fixtures byte for
  // byte.
  EXPECT_EQ(pkexecStarts().size(), 1u);
  EXPECT_EQ(message(), MainCtrl::updateResultMessage(UPDATE_ERR_ACCESS, reg));
  EXPECT_EQ(bytes(reg), bytes(fixtures::oldFont("Reg")));
  EXPECT_EQ(bytes(med), bytes(fixtures::oldFont("Med")));
  EXPECT_FALSE(m_ui.isVisible(kObjects.endWindow));
}

TEST_F(SystemFontsWizardTest, WithoutPkexecTheAccessMessageIsShownAsBefore) {
  const std::string reg = m_helper.installOldFont(m_helper.share(), "Reg");
  // An empty command means there is no helper to start, so the access error of the user's own
  // attempt stands.
  run({});
  EXPECT_EQ(m_starts, 0);
  EXPECT_EQ(message(), MainCtrl::updateResultMessage(UPDATE_ERR_ACCESS, reg));
}

TEST_F(SystemFontsWizardTest, AFontTheUserMayNotReplaceOutsideTheSystemFoldersIsNotHandedOver) {
  const std::string bol = m_sandbox.installOldFont(m_volume, "Bol");
  run(pkexec({"answer", "0 UPDATE_SUCCESS"}), {m_volume});
  EXPECT_EQ(m_starts, 0);
  EXPECT_TRUE(pkexecStarts().empty());
  EXPECT_EQ(message(), MainCtrl::updateResultMessage(UPDATE_ERR_ACCESS, bol));
}

TEST_F(SystemFontsWizardTest, ASystemFolderThatIsALinkCoversTheFontsOfTheFolderItNames) {
  const std::string reg = m_helper.installOldFont(m_helper.share(), "Reg");
  const std::string link = m_log.at("fonts-link");
  std::filesystem::create_directory_symlink(m_helper.share(), link);
  // Has to be set before run(), which passes the list on. The font's path starts with the real
  // folder and not with the link, so a plain comparison of path beginnings would not match; the
  // refused folder is given by its real name for that reason.
  m_systemFolders = {link};
  // Answer 8 differs from the access error, so the message proves that the helper's answer was
  // used.
  run(pkexec({"answer", "8 UPDATE_ERR_WRITE_FONT"}), {m_helper.share()});
  EXPECT_EQ(m_starts, 1);
  EXPECT_EQ(message(), MainCtrl::updateResultMessage(UPDATE_ERR_WRITE_FONT, reg));
}

struct AnswerCase {
  const char* answer;
  UpdateResult shown;
};

class HelperAnswerTest : public SystemFontsWizardTest, public testing::WithParamInterface<AnswerCase> {};

// The helper is started in each case; only the line it answers decides the message.
TEST_P(HelperAnswerTest, TheHelpersAnswerIsTheFontsResultAndAnythingElseIsTheAccessResult) {
  const std::string reg = m_helper.installOldFont(m_helper.share(), "Reg");
  run(pkexec({"answer", GetParam().answer}));
  EXPECT_EQ(m_starts, 1);
  EXPECT_EQ(message(), MainCtrl::updateResultMessage(GetParam().shown, reg));
}

// The first answer shows that text after the result's name does not change the result. "hello" has
// no number and 99 is no known result, so both fall back to the access error.
INSTANTIATE_TEST_SUITE_P(Answers, HelperAnswerTest,
                         testing::Values(AnswerCase{"2 UPDATE_ERR_READ_FONT: not a copy", UPDATE_ERR_READ_FONT},
                                         AnswerCase{"8 UPDATE_ERR_WRITE_FONT", UPDATE_ERR_WRITE_FONT},
                                         AnswerCase{"hello", UPDATE_ERR_ACCESS},
                                         AnswerCase{"99 UNKNOWN", UPDATE_ERR_ACCESS}));

}  // namespace

namespace {

// Where the program finds the helper: the installed one (bin/ -> libexec/) before one beside
// it (a build tree); pkexec is asked for only when both are there.
TEST(SystemFontsHelperLookup, InstalledHelperFirstThenBesideTheProgramElseNone) {
  test_support::TempDir dir;
  // ASSERT_TRUE leaves only this lambda when it fails, not the whole test. The files get mode 0755
  // so that they count as programs.
  auto executable = [&](const std::string& relative) {
    ASSERT_TRUE(dir.writeFile(relative, std::string("#!/bin/sh\n")));
    ::chmod(dir.at(relative).c_str(), 0755);
  };
  executable("bin/font-reviser");
  // With only the program there, the lookup gives an empty path, and pkexecCommand turns that into
  // an empty command: the case in which no helper is started.
  EXPECT_EQ(SystemFontsUpdater::helperBesideProgram(dir.at("bin/font-reviser")), "");
  EXPECT_TRUE(SystemFontsUpdater::pkexecCommand("").empty());
  executable("bin/font-reviser-helper");
  EXPECT_EQ(SystemFontsUpdater::helperBesideProgram(dir.at("bin/font-reviser")), dir.at("bin/font-reviser-helper"));
  // Both helpers exist from here on, so the result shows which place is preferred.
  executable("libexec/font-reviser-helper");
  const std::string installed = SystemFontsUpdater::helperBesideProgram(dir.at("bin/font-reviser"));
  EXPECT_EQ(installed, dir.at("libexec/font-reviser-helper"));
  const std::vector<std::string> command = SystemFontsUpdater::pkexecCommand(installed);
  // Whether pkexec is installed depends on the machine running the test, so either outcome is
  // checked: the full command, or none even though the helper was found.
  if (::access("/usr/bin/pkexec", X_OK) == 0) {
    EXPECT_EQ(command, (std::vector<std::string>{"/usr/bin/pkexec", installed}));
  } else {
    EXPECT_TRUE(command.empty());
  }
}

}  // namespace
