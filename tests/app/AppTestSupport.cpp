/*
 * Builds the surroundings of the wizard's tests: a process list made from executable paths, an
 * updater that answers from a script, and a temporary folder with volumes, old fonts, cached files
 * and diffs. A test adds a volume first and hands the path it gets back to the helpers that
 * install fonts and cached files. A new sandbox already holds the diffs of the fixture weights,
 * and writing resources again starts from an empty folder.
 */
#include "tests/app/AppTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/fixtures/Fixtures.h"
#include "tests/fixtures/FontDiff.h"

namespace app_test {

// Walks from {0, 0} to the end: with two executables the low parts are 1 and 2, then 3 exceeds the
// size and gives procNotFound, leaving *psn as it was.
platform::OSErr FakeProcessManager::GetNextProcess(platform::ProcessSerialNumber* psn) {
  if (psn == nullptr) return platform::paramErr;
  if (failFirst) return platform::procNotFound;
  const uint32_t next = psn->highLongOfPSN == 0 && psn->lowLongOfPSN == 0 ? 1 : psn->lowLongOfPSN + 1;
  if (next > m_executables.size()) return platform::procNotFound;
  *psn = platform::ProcessSerialNumber{platform::kLinuxProcessHigh, next};
  return platform::noErr;
}

platform::OSErr FakeProcessManager::GetProcessBundleLocation(const platform::ProcessSerialNumber* psn,
                                                             platform::FSRef* location) {
  if (psn == nullptr || location == nullptr) return platform::paramErr;
  // Serial numbers count from 1. A low part of 0 wraps to a huge index, which the bounds test
  // below refuses.
  const size_t index = psn->lowLongOfPSN - 1;
  if (index >= m_executables.size() || (failingLocation && *failingLocation == index)) {
    return platform::procNotFound;
  }
  location->path = platform::bundleLocationOfExecutable(m_executables[index]);
  return platform::noErr;
}

platform::OSErr FakeProcessManager::FSGetCatalogInfo(const platform::FSRef* location,
                                                     platform::HFSUniStr255* name) {
  if (location == nullptr || name == nullptr) return platform::paramErr;
  const std::string file = std::filesystem::path(location->path).filename().string();
  // A name that does not fit the fixed array is refused, not cut short.
  if (file.empty() || file.size() > platform::HFSUniStr255::kMaxLength) return platform::fnfErr;
  name->length = static_cast<uint16_t>(file.size());
  // One unit per byte; the cast keeps bytes from 0x80 up from being sign-extended.
  for (size_t i = 0; i < file.size(); ++i) name->unicode[i] = static_cast<unsigned char>(file[i]);
  return platform::noErr;
}

// Records the target before anything can end the call, so an aborted target is listed too. A true
// answer from the progress function gives UPDATE_ABORTED whatever the script holds for this index.
UpdateResult ScriptedUpdater::updateFont(const FontInfo& target, UpdateProgressFunc progress, void* context,
                                         int32_t total, int32_t index) {
  updated.push_back(target.getString(FontInfo::kFullPath).value_or(""));
  if (reportProgress) {
    if (progress(0, 0, "first 0", "second 0", context)) return UPDATE_ABORTED;
    if (progress(100, 100, "first 100", "second 100", context)) return UPDATE_ABORTED;
  }
  (void)total;
  const auto i = static_cast<size_t>(index);
  return static_cast<UpdateResult>(i < results.size() ? results[i] : UPDATE_SUCCESS);
}

Sandbox::Sandbox() {
  m_linux.setResourceDirectory(resources());
  m_fs = std::make_unique<test_support::FakeVolumesFileSystem>(m_linux);
  writeResources(fixtures::weights());
}

Sandbox::~Sandbox() = default;

std::string Sandbox::addVolume() {
  const std::string name = "vol" + std::to_string(++m_volumes);
  m_dir.makeDirectory(name);
  m_fs->addVolume(m_dir.at(name));
  return m_dir.at(name);
}

std::string Sandbox::installOldFont(const std::string& volume, const std::string& weight,
                                    const std::string& folder) {
  const std::string path = volume + "/" + folder + "/" + fixtures::fontFileName(weight);
  std::filesystem::create_directories(volume + "/" + folder);
  fixtures::writeFile(path, fixtures::readFile(fixtures::oldFont(weight)).value());
  return path;
}

std::string Sandbox::addCacheFile(const std::string& volume, const std::string& name) {
  const std::string folder = volume + "/" + kCacheFolder;
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/" + name;
  fixtures::writeFile(path, std::vector<uint8_t>{'c', 'a', 'c', 'h', 'e'});
  return path;
}

// The old folder goes first, so a weight left out of the list has no diff afterwards. A fixture
// that cannot be read throws through value().
void Sandbox::writeResources(const std::vector<std::string>& weights) {
  removeResources();
  m_dir.makeDirectory("Resources");
  for (const std::string& weight : weights) {
    const std::vector<uint8_t> oldFont = fixtures::readFile(fixtures::oldFont(weight)).value();
    const std::vector<uint8_t> newFont = fixtures::readFile(fixtures::newFont(weight)).value();
    const std::vector<uint8_t> diff = fixtures::diffBetween(oldFont, newFont, fixtures::fullName(weight)).build();
    fixtures::writeFile(resources() + "/VT-KoruminaTQzw5-" + weight + ".pa", diff);
  }
}

// Stops at the first weight that fails and leaves the diffs made so far in the folder.
bool Sandbox::writeResourcesWithTool(const std::string& fontDiff) {
  removeResources();
  m_dir.makeDirectory("Resources");
  for (const std::string& weight : fixtures::weights()) {
    const std::string out = resources() + "/VT-KoruminaTQzw5-" + weight + ".pa";
    std::vector<std::string> args = {fontDiff, "make", fixtures::oldFont(weight), fixtures::newFont(weight), out};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers copied
      // from the test process; the parent sees 127 and answers false.
      _exit(127);
    }
    int status = 0;
    // A tool ended by a signal counts as failed too, since WIFEXITED is then false.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  }
  return true;
}

void Sandbox::removeResources() { std::filesystem::remove_all(resources()); }

bool isRestartRequest(const platform::AppleEventMessage& message) {
  return message.isSystemRestart() && !message.wantsReply();
}

}  // namespace app_test
