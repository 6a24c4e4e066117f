// font-reviser's command line: both spellings of a value, `--`, Qt's own options, and a table
// of bad invocations with the line each one prints.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace {

using app_cli::Options;
using app_cli::parseCommandLine;

// One long command line mixes the program's options with Qt's, so a parser that takes a value for
// an option, or the reverse, shifts the results checked below.
TEST(CommandLine, ValuesTakeBothSpellingsAndQtOptionsGoToTheToolkit) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.makeDirectory("a") && dir.makeDirectory("b") && dir.makeDirectory("res"));
  ASSERT_TRUE(dir.makeSymlink(dir.at("b"), "link-to-b"));
  Options options;
  std::string error;
  ASSERT_TRUE(parseCommandLine({"-platform", "offscreen", "--volume", dir.at("a"), "--volume=" + dir.at("link-to-b"),
                                "-style=Fusion", "--resources=" + dir.at("res"), "--unattended", "--check",
                                "--report=-", "--restart", "request", "--quiet", "-display", ":3", "--"},
                               &options, &error))
      << error;
  // The second volume was given as link-to-b and comes back as b, the folder the link points to.
  EXPECT_EQ(options.volumes, (std::vector<std::string>{dir.at("a"), dir.at("b")})) << "links resolved, in order";
  EXPECT_EQ(options.resources, dir.at("res"));
  EXPECT_TRUE(options.unattended && options.check && options.quiet);
  EXPECT_EQ(options.report, "-");
  EXPECT_EQ(options.restart, app_cli::RestartMode::request);
  // Qt's options keep their order and spelling: "-platform offscreen" stays two words and
  // "-style=Fusion" stays one.
  EXPECT_EQ(options.qtArguments,
            (std::vector<std::string>{"-platform", "offscreen", "-style=Fusion", "-display", ":3"}));
  // Platform and display are also copied into fields of their own, beside the list meant for Qt.
  EXPECT_EQ(options.qtPlatform, "offscreen");
  EXPECT_EQ(options.qtDisplay, ":3");

  // An empty command line is valid and leaves the report unset.
  Options plain;
  ASSERT_TRUE(parseCommandLine({}, &plain, &error));
  EXPECT_FALSE(plain.unattended);
  EXPECT_EQ(plain.restart, app_cli::RestartMode::never) << "the default";
  EXPECT_FALSE(plain.report);

  Options report;
  // The report file need not exist yet, but its folder must, as a row of the next test shows.
  ASSERT_TRUE(parseCommandLine({"--unattended", "--report", dir.at("report.json")}, &report, &error)) << error;
  EXPECT_EQ(report.report, dir.at("report.json"));
}

TEST(CommandLine, BadInvocationsSayWhatIsWrongInOneLine) {
  test_support::TempDir dir;
  ASSERT_TRUE(dir.writeFile("file", std::string("x")));
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  // Rows about a bad value of --restart or --report carry --unattended, since without it the
  // message would be that the option goes with --unattended. The row with "--" shows that what
  // follows it is no longer read as an option.
  const Case cases[] = {
      {{"--volume", "/etc/passwd"}, "--volume /etc/passwd: not a folder"},
      {{"--volume=/nonexistent/volume"}, "--volume /nonexistent/volume: no such folder"},
      {{"--volume", dir.at("file") + "/below"}, "--volume " + dir.at("file") + "/below: not a folder (a part of the path is a file)"},
      {{"--resources="}, "--resources needs a folder, not an empty word"},
      {{"--volume"}, "--volume needs a folder"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"-x"}, "unknown option '-x'"},
      {{"volume"}, "unexpected argument 'volume' (the program takes options only)"},
      {{"--", "--unattended"}, "unexpected argument '--unattended' (the program takes options only)"},
      {{"--check"}, "--check goes with --unattended"},
      {{"--report", "-"}, "--report goes with --unattended"},
      {{"--unattended", "--restart", "always"}, "--restart takes never or request, not 'always'"},
      {{"--unattended", "--restart"}, "--restart needs never or request"},
      {{"--unattended", "--report"}, "--report needs a file name or -"},
      {{"--unattended", "--report", dir.path()}, "--report " + dir.path() + ": is a folder, not a file"},
      {{"--unattended", "--report", "/nonexistent/r.json"}, "--report /nonexistent/r.json: no such folder /nonexistent"},
      {{"--unattended=yes"}, "option --unattended takes no value"},
      {{"-platform"}, "-platform needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    // Fresh for each row, so that a message left by the row before cannot pass for this one's.
    Options options;
    std::string error;
    EXPECT_FALSE(parseCommandLine(c.arguments, &options, &error));
    EXPECT_EQ(error, c.line);
    // Still fails when a line break slips into both the message and the expected line of the
    // table.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

TEST(CommandLine, HelpNamesEveryOptionAndExitStatus) {
  const std::string help = app_cli::usageText();
  // Looks for bare substrings, so a word counts wherever it stands in the help text.
  for (const char* word : {"--volume", "--resources", "--unattended", "--check", "--report", "--restart", "--quiet",
                           "--help", "--version", "-platform", "-display", "-style", "last-run.json", "75"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(app_cli::versionText().rfind("font-reviser ", 0), 0u);
}

}  // namespace
