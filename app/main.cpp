// font-reviser: finds the installed copies of the VELTRANO fonts on the local volumes and
// revises them with the diff files among its resources, led by a wizard. The options are in
// app/CommandLine.cpp (`font-reviser --help`).

#include <QApplication>
#include <QCoreApplication>
#include <fcntl.h>
#include <langinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/DisplayStart.h"
#include "app/MainCtrl.h"
#include "app/MainInterface.h"
#include "app/RunEnvironment.h"
#include "app/Unattended.h"
#include "platform/LinuxSupport.h"
#include "platform/NoMemory.h"
#include "platform/ui/QtUiServices.h"
#include "platform/ui/UnattendedUiServices.h"

namespace {

constexpr const char* kApplicationName = "VELTRANOフォント 改訂プログラム";

// A standard descriptor that is not open would be taken by the next file or connection the
// program opens (the X server's), and what goes to standard output or error would land in it.
void openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: the ones below are open by now.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

// Threads take their stack size from the stack limit (ulimit -s) unless told otherwise; a
// small limit leaves the workers too little for fontconfig's configuration parser, which the
// end of a revision runs. The limit is the main thread's; a thread's stack is mapped apart.
void giveThreadsTheirUsualStacks() {
  constexpr size_t kThreadStack = size_t{8} << 20;
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) != 0) return;
  size_t size = 0;
  if (::pthread_attr_getstacksize(&attributes, &size) == 0 && size < kThreadStack &&
      ::pthread_attr_setstacksize(&attributes, kThreadStack) == 0) {
    ::pthread_setattr_default_np(&attributes);
  }
  ::pthread_attr_destroy(&attributes);
}

// The application object takes the user's locale, whose character set must be UTF-8 as every
// text of the program is: the system's texts of errors come in it, and from a legacy one
// (ja_JP.eucJP) they would be other characters among ours, in the report and the windows.
// The language of those texts stays the user's.
void useUtf8Characters() {
  if (std::string(::nl_langinfo(CODESET)) == "UTF-8") return;
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  std::string language = current != nullptr ? current : "C";
  language.erase(std::min(language.find_first_of(".@"), language.size()));
  for (const std::string& name : {language + ".UTF-8", std::string("C.UTF-8")}) {
    if (std::setlocale(LC_CTYPE, name.c_str()) != nullptr) return;
  }
}

int run(int argc, char** argv) {
  app_cli::Options options;
  std::string error;
  if (!app_cli::parseCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : argc), argv + argc), &options,
                                 &error)) {
    std::cerr << app_cli::kProgramName << ": " << error << "\n" << app_cli::tryHelpText();
    return app_cli::kUsageStatus;
  }
  if (options.help) {
    std::cout << app_cli::usageText();
    return 0;
  }
  if (options.version) {
    std::cout << app_cli::versionText();
    return 0;
  }
  if (options.unattended) {
    // No display: only the D-Bus restart request needs an application object. The stop
    // signals are taken over before anything could start a thread.
    platform::ui::UnattendedUiServices::blockStopSignals();
    int coreArgc = 1;
    char* coreArgv[] = {argv[0], nullptr};
    QCoreApplication core(coreArgc, coreArgv);
    useUtf8Characters();
    return app_run::runUnattended(options);
  }
  // A platform named on the command line counts as one chosen, as QT_QPA_PLATFORM does.
  if (const std::string reason = app::missingDisplayReason(options.qtPlatform || options.qtDisplay);
      !reason.empty()) {
    std::cerr << app::noDisplayMessage(reason);
    return app::kNoDisplayStatus;
  }

  // Qt's own options go to the toolkit, which parses its vector before anything else.
  std::vector<std::string> qtArguments{argc > 0 ? argv[0] : app_cli::kProgramName};
  qtArguments.insert(qtArguments.end(), options.qtArguments.begin(), options.qtArguments.end());
  std::vector<char*> qtArgv;
  for (std::string& argument : qtArguments) qtArgv.push_back(argument.data());
  qtArgv.push_back(nullptr);
  int qtArgc = static_cast<int>(qtArguments.size());
  std::unique_ptr<QApplication> application = app::startApplication(qtArgc, qtArgv.data());
  useUtf8Characters();
  QApplication::setApplicationName(QString::fromUtf8(kApplicationName));
  QApplication::setApplicationDisplayName(QString::fromUtf8(kApplicationName));
  QApplication::setQuitOnLastWindowClosed(false);

  // A system font the user may not replace is revised by the helper through pkexec.
  app_run::RunEnvironment environment(options, std::cout, /*systemFontsHelper=*/true);
  MainInterface interface;
  platform::ui::QtUiServices ui([&interface](platform::ui::QtUiServices& services) { interface.load(services); });
  int status = 0;
  {
    MainCtrl controller(environment.services(ui));
    status = ui.applicationMain(controller);
  }
  const int runStatus = environment.finish();
  return status != 0 ? status : runStatus;
}

}  // namespace

// Nothing may leave main: memory that runs out outside a worker ends the run as failed.
int main(int argc, char** argv) {
  openClosedStandardDescriptors();
  platform::linux_support::answerFileSizeLimitAsAFailedWrite();
  giveThreadsTheirUsualStacks();
  int status = 1;
  if (platform::ranWithMemory([&] { status = run(argc, argv); })) return status;
  std::fputs("font-reviser: not enough memory\n", stderr);
  return 1;
}
