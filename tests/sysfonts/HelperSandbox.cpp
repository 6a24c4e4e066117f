#include "tests/sysfonts/HelperSandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "tests/fixtures/FontDiff.h"
#include "tests/fixtures/Fixtures.h"

namespace helper_sandbox {

namespace {

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The test folders lie below the shared /tmp, where another user may have made their parent
// first and could then swap them for links to where the tests, as root, write and remove.
// The parent is used only when it is a folder of this user's that no one else may change;
// whatever else holds its name is moved, unentered, into a new private folder beside it.
void ownParentOf(const std::string& folder) {
  const std::string parent = std::filesystem::path(folder).parent_path().string();
  std::filesystem::create_directories(std::filesystem::path(parent).parent_path());
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::mkdir(parent.c_str(), 0755) == 0) return;
    if (errno != EEXIST) break;
    struct stat st {};
    if (::lstat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
      return;
    std::string aside = parent + ".foreign-XXXXXX";
    if (::mkdtemp(aside.data()) == nullptr) break;
    ::rename(parent.c_str(), (aside + "/moved").c_str());
  }
  throw std::runtime_error(parent + ": cannot be made a folder of this user's alone");
}

}  // namespace

Run runProgram(const std::vector<std::string>& args, const std::string& input) {
  // A program that ends before it reads (a refused argument) closes the pipe under the write.
  std::signal(SIGPIPE, SIG_IGN);
  // Starts with status -1, which is what callers get if a pipe or the fork fails.
  Run run;
  int in[2];
  int out[2];
  if (::pipe(in) != 0) return run;
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return run;
  }
  const pid_t child = ::fork();
  // The child closes its copies of the pipe ends after moving them. If it kept the write end of
  // its own input, it would never see the end of that input.
  if (child == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    // The pointers refer to the strings in `args`, which stay in place until execv replaces the
    // process.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The input is small: it fits the pipe, so writing it all first cannot block on the output.
  size_t sent = 0;
  // write may take only part of the data, hence the loop. An error, such as a child that has
  // already ended, stops the writing, but its output is still read.
  while (sent < input.size()) {
    const ssize_t n = ::write(in[1], input.data() + sent, input.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(in[1]);
  char buffer[4096];
  // Reads to the end before waiting: a child blocked on a full output pipe would otherwise never
  // exit.
  ssize_t n = 0;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  // A child killed by a signal leaves -1; one whose execv failed gives 127.
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

std::vector<std::string> lines(const std::string& output) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t nl = output.find('\n'); nl != std::string::npos; nl = output.find('\n', start)) {
    result.push_back(output.substr(start, nl - start));
    start = nl + 1;
  }
  // Keeps a last line without a line break: "a\nb" gives a and b, while "a\n" gives just a.
  if (start < output.size()) result.push_back(output.substr(start));
  return result;
}

Sandbox::Sandbox() {
  const std::string dirs = FR_TEST_SYSTEM_FONT_DIRS;
  const size_t colon = dirs.find(':');
  m_share = dirs.substr(0, colon);
  m_local = dirs.substr(colon + 1);
  for (const std::string& dir : {m_share, m_local}) {
    ownParentOf(dir);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
  }
  std::filesystem::remove_all(resources());
  std::filesystem::create_directories(resources());
  for (const std::string& weight : fixtures::weights()) {
    const auto oldFont = fixtures::readFile(fixtures::oldFont(weight)).value();
    const auto newFont = fixtures::readFile(fixtures::newFont(weight)).value();
    fixtures::writeFile(resources() + "/VT-KoruminaTQzw5-" + weight + ".pa",
                        fixtures::diffBetween(oldFont, newFont, fixtures::fullName(weight)).build());
  }
}

Sandbox::~Sandbox() {
  for (const std::string& dir : {m_share, m_local}) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}

std::string Sandbox::resources() const {
  // Resources lies beside the helper binary.
  return std::filesystem::path(FR_SANDBOXED_HELPER).parent_path().string() + "/Resources";
}

std::string Sandbox::installOldFont(const std::string& folder, const std::string& weight, const std::string& subfolder) {
  const std::string dir = subfolder.empty() ? folder : folder + "/" + subfolder;
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/" + fixtures::fontFileName(weight);
  fixtures::writeFile(path, fixtures::readFile(fixtures::oldFont(weight)).value());
  return path;
}

Run Sandbox::ask(const std::vector<std::string>& paths) const {
  std::string input;
  for (const std::string& p : paths) input += p + "\n";
  return runProgram({helper()}, input);
}

bool Sandbox::judged(const std::string& revised, const std::string& weight) {
  const std::string judge = fixtures::python() + " " + quoted(FR_JUDGE_SCRIPT) + " " + quoted(revised) + " " +
                            quoted(fixtures::newFont(weight)) + " " + quoted(fixtures::kOldSerial);
  const std::string sanitized = revised + ".sanitized";
  const std::string ots = "ots-sanitize " + quoted(revised) + " " + quoted(sanitized) + " >/dev/null";
  // The second tool runs only if the first accepts the font, and both must exit with 0.
  const bool ok = std::system(judge.c_str()) == 0 && std::system(ots.c_str()) == 0;
  std::error_code ignored;
  std::filesystem::remove(sanitized, ignored);
  return ok;
}

}  // namespace helper_sandbox
