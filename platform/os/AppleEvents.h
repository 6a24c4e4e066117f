// A small Apple Event layer: descriptors and the four Apple Event Manager calls that the
// restart request makes. What AESend delivers is up to a pluggable transport: D-Bus for the
// real restart request (DBusRestartTransport.h), a printing one for sandbox runs and a
// recording one for tests.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

#include "platform/os/MacTypes.h"
#include "platform/os/ProcessManager.h"

namespace platform {

using DescType = FourCharCode;
using AEEventClass = FourCharCode;
using AEEventID = FourCharCode;
using AEReturnID = int16_t;
using AETransactionID = int32_t;
using AESendMode = int32_t;
using AESendPriority = int16_t;
// Idle and filter callbacks of AESend; never called (no reply is ever awaited).
using AEIdleUPP = bool (*)(void* event, long* sleepTime, void** mouseRgn);
using AEFilterUPP = bool (*)(void* event, long returnID, long transactionID, const void* sender);

constexpr DescType typeNull = fourCharCode("null");
constexpr DescType typeProcessSerialNumber = fourCharCode("psn ");
constexpr DescType typeAppleEvent = fourCharCode("aevt");
constexpr AEEventClass kCoreEventClass = fourCharCode("aevt");
constexpr AEEventID kAERestart = fourCharCode("rest");

constexpr AEReturnID kAutoGenerateReturnID = -1;
constexpr AETransactionID kAnyTransactionID = 0;
// Send modes: the low two bits say whether and how a reply is wanted.
constexpr AESendMode kAENoReply = 0x00000001;
constexpr AESendMode kAEQueueReply = 0x00000002;
constexpr AESendMode kAEWaitReply = 0x00000003;
constexpr AESendMode kAEReplyModeMask = 0x00000003;
constexpr AESendPriority kAENormalPriority = 0;
constexpr AESendPriority kAEHighPriority = 1;
constexpr int32_t kAEDefaultTimeout = -1;
constexpr int32_t kNoTimeOut = -2;

constexpr OSErr errAECorruptData = -1702;
constexpr OSErr errAEWrongDataType = -1703;
constexpr OSErr errAENotAppleEvent = -1707;
constexpr OSErr errAEEventNotHandled = -1708;
constexpr OSErr errAEUnknownSendMode = -1710;
constexpr OSErr errAEUnknownAddressType = -1716;
constexpr OSErr errAEEventFailed = -10000;

// A descriptor: a type and its data. The null descriptor has the type "null" and no data.
// An Apple Event is a descriptor of type "aevt" whose data the layer alone reads and writes.
struct AEDesc {
  DescType descriptorType = typeNull;
  std::vector<uint8_t> data;
};
using AEAddressDesc = AEDesc;
using AppleEvent = AEDesc;

// Everything a transport learns about one AESend.
struct AppleEventMessage {
  AEEventClass eventClass = 0;
  AEEventID eventID = 0;
  AEAddressDesc target;                       // as given to AECreateAppleEvent
  std::optional<ProcessSerialNumber> targetPSN;  // when the target is of type "psn "
  AEReturnID returnID = 0;  // a generated one (1 and up) when kAutoGenerateReturnID was given
  AETransactionID transactionID = 0;
  AESendMode sendMode = 0;
  AESendPriority priority = 0;
  int32_t timeOutInTicks = 0;
  bool idleProcGiven = false;
  bool filterProcGiven = false;

  bool awaitsReply() const { return (sendMode & kAEReplyModeMask) == kAEWaitReply; }
  bool wantsReply() const { return (sendMode & kAEReplyModeMask) != kAENoReply; }
  // class "aevt", code "rest", addressed to the system process {0, 1}.
  bool isSystemRestart() const;
};

class AppleEventTransport {
 public:
  virtual ~AppleEventTransport() = default;
  // Delivers the event without waiting for an answer: noErr when it is on its way, otherwise
  // a non-zero error code.
  virtual OSErr deliver(const AppleEventMessage& message) = 0;
};

// Keeps every event it is given; answers `status` (noErr unless a test sets another).
class RecordingAppleEventTransport final : public AppleEventTransport {
 public:
  OSErr deliver(const AppleEventMessage& message) override;

  std::vector<AppleEventMessage> sent;
  OSErr status = noErr;
};

// For sandbox runs: prints one line describing the event it would have sent, delivers
// nothing and answers noErr.
class PrintingAppleEventTransport final : public AppleEventTransport {
 public:
  explicit PrintingAppleEventTransport(std::ostream& out);
  OSErr deliver(const AppleEventMessage& message) override;

 private:
  std::ostream& m_out;
};

// The Apple Event Manager calls, on an object that holds the transport. The calls are
// virtual so that a test can make one of them fail.
//
// Every descriptor that AECreateDesc or AECreateAppleEvent fills counts as live until
// AEDisposeDesc is called on it; liveDescriptorCount() lets tests check that every failure
// path disposes what it created.
class AppleEventManager {
 public:
  explicit AppleEventManager(std::unique_ptr<AppleEventTransport> transport);
  virtual ~AppleEventManager() = default;
  AppleEventManager(const AppleEventManager&) = delete;
  AppleEventManager& operator=(const AppleEventManager&) = delete;

  // A descriptor of the given type holding a copy of `dataSize` bytes at `dataPtr`.
  // paramErr for a null result or for a null data pointer with a non-zero size.
  virtual OSErr AECreateDesc(DescType typeCode, const void* dataPtr, size_t dataSize,
                             AEDesc* result);
  // An Apple Event of the given class and code addressed to `target` (copied; the caller
  // still owns and disposes `target`). paramErr for null arguments; errAEUnknownAddressType
  // unless the target is of type "psn "; errAECorruptData unless its data is 8 bytes.
  // On failure *result is the null descriptor.
  virtual OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID,
                                   const AEAddressDesc* target, AEReturnID returnID,
                                   AETransactionID transactionID, AppleEvent* result);
  // Hands the event to the transport and answers its status. The reply is always the null
  // descriptor (no transport produces one). paramErr for null arguments,
  // errAENotAppleEvent when `event` was not made by AECreateAppleEvent.
  virtual OSErr AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode,
                       AESendPriority sendPriority, int32_t timeOutInTicks,
                       AEIdleUPP idleProc = nullptr, AEFilterUPP filterProc = nullptr);
  // Releases the descriptor's data and leaves the null descriptor; disposing the null
  // descriptor does nothing. paramErr for a null pointer.
  virtual OSErr AEDisposeDesc(AEDesc* desc);

  int liveDescriptorCount() const { return m_liveDescriptors; }
  AppleEventTransport& transport() { return *m_transport; }

  // What an event made by AECreateAppleEvent holds (send fields left 0); none for any other
  // descriptor.
  static std::optional<AppleEventMessage> eventAttributes(const AppleEvent& event);

 private:
  std::unique_ptr<AppleEventTransport> m_transport;
  int m_liveDescriptors = 0;
  AEReturnID m_lastReturnID = 0;
};

}  // namespace platform
