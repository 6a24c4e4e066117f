// The D-Bus restart transport, only ever against private dbus-daemons started here: the
// user's and the machine's buses are made unreachable before anything else runs.
#include "platform/os/DBusRestartTransport.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QObject>

#include <fstream>

#include "tests/support/TempDir.h"

// POSIX leaves the declaration of environ to the program; it is passed to posix_spawn so that the
// daemon gets this process's environment.
extern char** environ;

namespace platform {
namespace {

constexpr const char* kDBusDaemon = "/usr/bin/dbus-daemon";
// A path with no socket behind it, so connecting fails at once. It serves both as the process-wide
// default set in main and as the unreachable bus in the failure test.
constexpr const char* kNoBus = "unix:path=/nonexistent/font-reviser-test-no-bus";

// A message bus of our own, listening on a socket in a scratch folder; no service activation.
class PrivateBus {
 public:
  // Every failure in here leaves m_address empty instead of throwing; the fixture's SetUp turns
  // that into a test failure.
  PrivateBus() {
    const std::string socket = m_dir.path() + "/bus";
    const std::string config = m_dir.path() + "/bus.conf";
    // Both buses use this configuration, also the one that plays the system bus. The policy lets
    // any client own any name, which the fakes need to claim names such as org.freedesktop.login1,
    // and no service folder is listed, so nothing can be started on demand.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << socket
                          << "</listen><auth>EXTERNAL</auth>"
                             "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const std::string configArg = "--config-file=" + config;
    // The daemon prints its address once it listens: a connection made before then would be
    // refused on a busy machine, however long the socket file has been there.
    int ready[2];
    if (::pipe(ready) != 0) return;
    // The child inherits the pipe's write end under the same number, so that number can be handed
    // over on the command line.
    const std::string printArg = "--print-address=" + std::to_string(ready[1]);
    std::vector<char*> argv{const_cast<char*>(kDBusDaemon), const_cast<char*>(configArg.c_str()),
                            const_cast<char*>("--nofork"), const_cast<char*>(printArg.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    if (::posix_spawn(&m_pid, kDBusDaemon, &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    std::string line;
    // The parent's own write end has to be closed before this loop: if the daemon dies without
    // printing, read then returns 0 and the loop ends, where an open copy would block it forever.
    char c = 0;
    while (m_pid > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(ready[0]);
    // The daemon appends its guid, as in "unix:path=/tmp/x/bus,guid=...", so only the start is
    // compared and the plain path is kept. Requiring the newline rejects a line cut short by the
    // daemon's exit.
    if (c == '\n' && line.rfind("unix:path=" + socket, 0) == 0) m_address = "unix:path=" + socket;
  }
  // Waiting for the daemon avoids a zombie and makes sure that it has gone before m_dir, destroyed
  // after this body, goes too.
  ~PrivateBus() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  const std::string& address() const { return m_address; }

 private:
  test_support::TempDir m_dir;
  pid_t m_pid = -1;
  std::string m_address;
};

// The class info sets the interface name under which Qt exports the slots; without it Qt would
// derive one from the class name and calls to org.kde.Shutdown would not match.
class FakeKdeShutdown : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.Shutdown")
 public:
  int calls = 0;
 public slots:
  void logoutAndReboot() { ++calls; }
};

class FakeGnomeSessionManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")
 public:
  int calls = 0;
 public slots:
  // D-Bus matches methods by exact name, hence the capital letter, unlike the KDE slot.
  void Reboot() { ++calls; }
};

class FakeLogind : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
 public:
  int calls = 0;
  bool interactive = false;
 public slots:
  // The bool parameter makes the exported signature "b"; a call without that argument would not
  // reach this slot and calls would stay 0.
  void Reboot(bool interactiveArg) {
    ++calls;
    interactive = interactiveArg;
  }
};

// Owns a name on a private bus and serves one object under it.
class FakeService {
 public:
  // The object is exported before the name is claimed, so whoever sees the name can already call
  // the object. It is not owned here and must outlive the service.
  FakeService(const std::string& address, const char* name, const char* path, QObject* object)
      : m_connectionName(QStringLiteral("fake-%1").arg(QString::fromLatin1(name))) {
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), m_connectionName);
    m_ok = bus.isConnected() && bus.registerObject(QString::fromLatin1(path), object, QDBusConnection::ExportAllSlots) &&
           bus.registerService(QString::fromLatin1(name));
  }
  // Qt keeps connections by name, and a later block reuses "fake-org.gnome.SessionManager";
  // without this, connectToBus would hand back the old connection. Closing it also gives up the
  // bus name.
  ~FakeService() { QDBusConnection::disconnectFromBus(m_connectionName); }
  bool ok() const { return m_ok; }

 private:
  QString m_connectionName;
  bool m_ok = false;
};

// Lets queued D-Bus calls reach the fake services.
template <typename Done>
void pumpUntil(Done done) {
  // The fakes live in this thread, so their slots run only while events are processed. Running out
  // of the ten seconds is not reported here; the caller's check on the count does that.
  for (QDeadlineTimer deadline(10000); !done() && !deadline.hasExpired();)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}
// Used where a call must not come: it gives a stray one time to arrive before the counts are
// compared.
void pumpBriefly() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The defaults describe the one event that the transport is expected to deliver; a test changes a
// single argument to get a refusal.
OSErr sendRestart(AppleEventTransport& transport, AEEventID code = kAERestart,
                  ProcessSerialNumber psn = {0, kSystemProcess}, AESendMode mode = kAENoReply) {
  // This manager has no transport and only builds the event. Its attributes are then handed
  // straight to the transport under test, which is why the send mode is filled in by hand.
  AppleEventManager manager(std::unique_ptr<AppleEventTransport>{});
  AEAddressDesc target;
  AppleEvent event;
  manager.AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target);
  manager.AECreateAppleEvent(kCoreEventClass, code, &target, kAutoGenerateReturnID, kAnyTransactionID, &event);
  auto message = AppleEventManager::eventAttributes(event);
  message->sendMode = mode;
  return transport.deliver(*message);
}

class DBusRestartTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The buses are members and so have already tried to start by now. Without a daemon their
    // addresses are empty, so the skip must come before the assertions.
    if (::access(kDBusDaemon, X_OK) != 0) GTEST_SKIP() << "no dbus-daemon";
    ASSERT_FALSE(session.address().empty());
    ASSERT_FALSE(system.address().empty());
  }
  PrivateBus session, system;
};

TEST_F(DBusRestartTransportTest, AsksKdeFirstThenGnomeThenLogind) {
  // The fakes outlive the three blocks below, so their counts add up over the whole test, while
  // each block registers one service fewer than the block before.
  FakeKdeShutdown kde;
  FakeGnomeSessionManager gnome;
  FakeLogind logind;
  {
    FakeService kdeService(session.address(), "org.kde.Shutdown", "/Shutdown", &kde);
    FakeService gnomeService(session.address(), "org.gnome.SessionManager", "/org/gnome/SessionManager", &gnome);
    FakeService logindService(system.address(), "org.freedesktop.login1", "/org/freedesktop/login1", &logind);
    ASSERT_TRUE(kdeService.ok() && gnomeService.ok() && logindService.ok());
    auto transport = makeDBusRestartTransport(session.address(), system.address());
    EXPECT_EQ(sendRestart(*transport), noErr);
    pumpUntil([&] { return kde.calls > 0; });
    pumpBriefly();
    EXPECT_EQ(kde.calls, 1);
    // All three services are up here, so a transport that asked everybody would show in this sum.
    EXPECT_EQ(gnome.calls + logind.calls, 0);
  }
  {
    FakeService gnomeService(session.address(), "org.gnome.SessionManager", "/org/gnome/SessionManager", &gnome);
    FakeService logindService(system.address(), "org.freedesktop.login1", "/org/freedesktop/login1", &logind);
    auto transport = makeDBusRestartTransport(session.address(), system.address());
    EXPECT_EQ(sendRestart(*transport), noErr);
    pumpUntil([&] { return gnome.calls > 0; });
    pumpBriefly();
    EXPECT_EQ(gnome.calls, 1);
    EXPECT_EQ(logind.calls, 0);
  }
  {
    FakeService logindService(system.address(), "org.freedesktop.login1", "/org/freedesktop/login1", &logind);
    auto transport = makeDBusRestartTransport(session.address(), system.address());
    EXPECT_EQ(sendRestart(*transport), noErr);
    pumpUntil([&] { return logind.calls > 0; });
    EXPECT_EQ(logind.calls, 1);
    // With this flag set, logind may have the user asked for authorisation instead of refusing
    // outright.
    EXPECT_TRUE(logind.interactive);
  }
  // Still 1 after three restarts: the later blocks did not reach the fakes whose services had
  // gone.
  EXPECT_EQ(kde.calls, 1);
  EXPECT_EQ(gnome.calls, 1);
}

TEST_F(DBusRestartTransportTest, FailuresAreNonZero) {
  // Both buses answer but nobody owns a name that the transport looks for, which is told apart
  // from the next case, where neither bus can be reached.
  EXPECT_EQ(sendRestart(*makeDBusRestartTransport(session.address(), system.address())), procNotFound)
      << "nobody to ask";
  EXPECT_EQ(sendRestart(*makeDBusRestartTransport(kNoBus, kNoBus)), connectionInvalid);
  // Without a session bus the system bus is still asked.
  FakeLogind logind;
  FakeService logindService(system.address(), "org.freedesktop.login1", "/org/freedesktop/login1", &logind);
  EXPECT_EQ(sendRestart(*makeDBusRestartTransport(kNoBus, system.address())), noErr);
  pumpUntil([&] { return logind.calls > 0; });
  EXPECT_EQ(logind.calls, 1);
}

TEST_F(DBusRestartTransportTest, DeliversNothingButTheCoreRestartToTheSystemProcess) {
  FakeKdeShutdown kde;
  FakeService kdeService(session.address(), "org.kde.Shutdown", "/Shutdown", &kde);
  ASSERT_TRUE(kdeService.ok());
  auto transport = makeDBusRestartTransport(session.address(), system.address());
  // Three refusals, each one step away from the accepted event: another event ID, another target
  // process, and a send mode that wants a reply.
  EXPECT_EQ(sendRestart(*transport, fourCharCode("quit")), errAEEventNotHandled);
  EXPECT_EQ(sendRestart(*transport, kAERestart, {0, kCurrentProcess}), errAEEventNotHandled);
  EXPECT_EQ(sendRestart(*transport, kAERestart, {0, kSystemProcess}, kAEWaitReply), errAEUnknownSendMode);
  pumpBriefly();
  EXPECT_EQ(kde.calls, 0);
}

}  // namespace
}  // namespace platform

int main(int argc, char** argv) {
  // Nothing in this program may reach the user's session bus or the machine's system bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", platform::kNoBus, 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", platform::kNoBus, 1);
  ::setenv("DBUS_STARTER_ADDRESS", platform::kNoBus, 1);
  // Qt's event loop, on which the pump functions rely, needs this object, and it is created only
  // after the bus addresses have been replaced.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

#include "DBusRestartTransportTest.moc"
