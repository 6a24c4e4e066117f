/*
 * Turns a system restart event into one D-Bus method call. deliver refuses other events and those
 * that want a reply, then looks on the session bus for the KDE service and after it the GNOME one,
 * and falls back to logind on the system bus. The first service found gets the call and its result
 * is final: a failed send does not move on to the next. The connections are Qt's shared ones or,
 * when addresses were given, private ones that the destructor closes by name.
 */
#include "platform/os/DBusRestartTransport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QString>

#include <atomic>

namespace platform {
namespace {

struct RestartCall {
  const char* service;
  const char* path;
  const char* interface;
  const char* method;
};

constexpr RestartCall kKdeRestart{"org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logoutAndReboot"};
constexpr RestartCall kGnomeRestart{"org.gnome.SessionManager", "/org/gnome/SessionManager",
                                    "org.gnome.SessionManager", "Reboot"};
constexpr RestartCall kLogindRestart{"org.freedesktop.login1", "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "Reboot"};

// A missing bus interface or an error reply counts as "no owner", so a failed query makes deliver
// go on to the next service.
bool hasOwner(const QDBusConnection& bus, const char* name) {
  const QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon) return false;
  const QDBusReply<bool> reply = daemon->isServiceRegistered(QString::fromLatin1(name));
  return reply.isValid() && reply.value();
}

bool isActivatable(const QDBusConnection& bus, const char* name) {
  const QDBusConnectionInterface* daemon = bus.interface();
  if (!daemon) return false;
  const QDBusReply<QStringList> reply = daemon->activatableServiceNames();
  return reply.isValid() && reply.value().contains(QString::fromLatin1(name));
}

// Queues the call without waiting for its answer. A round trip to the bus daemon afterwards
// makes sure the call has left this process before the application quits (a connection
// delivers its messages in order).
OSErr sendWithoutReply(QDBusConnection& bus, const RestartCall& call, const QVariantList& args) {
  QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(call.service), QString::fromLatin1(call.path),
                                                        QString::fromLatin1(call.interface), QString::fromLatin1(call.method));
  message.setArguments(args);
  // logind may ask polkit to let the user confirm the restart.
  message.setInteractiveAuthorizationAllowed(true);
  if (!bus.send(message)) return errAEEventFailed;
  const QDBusMessage barrier = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
  // This reply answers GetId alone; whether the service accepted the restart is not known to the
  // caller, even on noErr.
  if (bus.call(barrier).type() != QDBusMessage::ReplyMessage) return errAEEventFailed;
  return noErr;
}

class DBusRestartTransport final : public AppleEventTransport {
 public:
  DBusRestartTransport() = default;
  DBusRestartTransport(const std::string& sessionAddress, const std::string& systemAddress) : m_private(true) {
    // Qt finds connections by name and returns the existing one when a name is already open. A
    // number per object keeps two transports with different addresses apart, and the atomic
    // counter does so across threads too.
    static std::atomic<int> counter{0};
    const int id = counter++;
    m_sessionName = QStringLiteral("font-reviser-session-%1").arg(id);
    m_systemName = QStringLiteral("font-reviser-system-%1").arg(id);
    m_sessionAddress = QString::fromStdString(sessionAddress);
    m_systemAddress = QString::fromStdString(systemAddress);
  }
  ~DBusRestartTransport() override {
    // The shared connections belong to the whole process, so only the private ones are closed
    // here.
    if (m_private) {
      QDBusConnection::disconnectFromBus(m_sessionName);
      QDBusConnection::disconnectFromBus(m_systemName);
    }
  }

  OSErr deliver(const AppleEventMessage& message) override {
    if (!message.isSystemRestart()) return errAEEventNotHandled;
    if (message.wantsReply()) return errAEUnknownSendMode;

    QDBusConnection session = sessionBus();
    // Having no session bus is not an error, since logind can still restart the machine; having no
    // system bus is, as nothing is left to try after it.
    if (session.isConnected()) {
      if (hasOwner(session, kKdeRestart.service)) return sendWithoutReply(session, kKdeRestart, {});
      if (hasOwner(session, kGnomeRestart.service)) return sendWithoutReply(session, kGnomeRestart, {});
    }
    QDBusConnection system = systemBus();
    if (!system.isConnected()) return connectionInvalid;
    // logind need not be running yet: the bus daemon starts an activatable service when a call for
    // it arrives.
    if (!hasOwner(system, kLogindRestart.service) && !isActivatable(system, kLogindRestart.service))
      return procNotFound;
    // Unlike the two session methods, logind's Reboot takes an argument: a boolean that permits
    // asking the user for authorization.
    return sendWithoutReply(system, kLogindRestart, {QVariant(true)});
  }

 private:
  QDBusConnection sessionBus() const {
    if (!m_private) return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(m_sessionAddress, m_sessionName);
  }
  QDBusConnection systemBus() const {
    if (!m_private) return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(m_systemAddress, m_systemName);
  }

  bool m_private = false;
  QString m_sessionName, m_systemName, m_sessionAddress, m_systemAddress;
};

}  // namespace

std::unique_ptr<AppleEventTransport> makeDBusRestartTransport() {
  return std::make_unique<DBusRestartTransport>();
}

std::unique_ptr<AppleEventTransport> makeDBusRestartTransport(const std::string& sessionBusAddress,
                                                              const std::string& systemBusAddress) {
  return std::make_unique<DBusRestartTransport>(sessionBusAddress, systemBusAddress);
}

}  // namespace platform
