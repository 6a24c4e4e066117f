#pragma once
// The sandbox of the tests' helper build: its own Resources folder (the fixture diffs) and
// its two test system font folders, reset for each test; and running a program with a given
// standard input.

#include <string>
#include <vector>

namespace helper_sandbox {

struct Run {
  int status = -1;  // exit status, -1 when it did not exit
  std::string output;
};

// Runs argv[0] with `input` on its standard input; standard error is passed through.
Run runProgram(const std::vector<std::string>& argv, const std::string& input);

// The answer lines of an output, without their line breaks.
std::vector<std::string> lines(const std::string& output);

class Sandbox {
 public:
  // Writes the helper's Resources and empties the two system font folders.
  Sandbox();
  ~Sandbox();

  const std::string& share() const { return m_share; }
  const std::string& local() const { return m_local; }
  std::string helper() const { return FR_SANDBOXED_HELPER; }
  std::string resources() const;

  // Copies the old fixture font of the weight to <folder>/<subfolder>/; answers its path.
  std::string installOldFont(const std::string& folder, const std::string& weight, const std::string& subfolder = "");
  // The helper on these lines.
  Run ask(const std::vector<std::string>& paths) const;

  // fontTools (checkChecksums=2, against the new version) and ots-sanitize accept the font.
  static bool judged(const std::string& revised, const std::string& weight);

 private:
  std::string m_share;
  std::string m_local;
};

}  // namespace helper_sandbox
