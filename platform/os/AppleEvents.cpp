/*
 * Builds, reads back and sends Apple Events as flat byte buffers inside descriptors.
 * AECreateAppleEvent writes a fixed header followed by the target's bytes; AESend parses that
 * buffer again through eventAttributes, adds the send parameters and gives the message to the
 * transport, whose status becomes its own result. The writer goes by the offset constants while
 * the reader takes the fields in sequence, so a change of layout has to be made in both. The
 * manager also counts live descriptors: up when a create call fills one, down in AEDisposeDesc.
 */
#include "platform/os/AppleEvents.h"

#include <cstring>
#include <ostream>

#include "platform/ByteReader.h"

namespace platform {
namespace {

// Layout of an Apple Event descriptor's data, private to this layer (big-endian):
// class, code, return ID, transaction ID, target type, target size, target bytes.
constexpr size_t kEventClassOffset = 0;        // 4 bytes
constexpr size_t kEventIDOffset = 4;           // 4 bytes
constexpr size_t kReturnIDOffset = 8;          // 2 bytes
constexpr size_t kTransactionIDOffset = 10;    // 4 bytes
constexpr size_t kTargetTypeOffset = 14;       // 4 bytes
constexpr size_t kTargetLengthOffset = 18;     // 4 bytes
// The sum of the fields above: 4 + 4 + 2 + 4 + 4 + 4. With the 8 bytes of a serial number an event
// is 30 bytes long.
constexpr size_t kEventHeaderSize = 22;        // target bytes follow
// A process serial number: two unsigned 32-bit words in the machine's byte order.
constexpr size_t kPSNSize = sizeof(ProcessSerialNumber);
static_assert(kPSNSize == 8);

// Copies both words in machine order, unlike the big-endian header, so {0, 1} comes back as the
// caller stored it. Another type or size gives no value, and isSystemRestart is then false.
std::optional<ProcessSerialNumber> psnOf(const AEAddressDesc& target) {
  if (target.descriptorType != typeProcessSerialNumber || target.data.size() != kPSNSize) return std::nullopt;
  ProcessSerialNumber psn;
  std::memcpy(&psn.highLongOfPSN, target.data.data(), 4);
  std::memcpy(&psn.lowLongOfPSN, target.data.data() + 4, 4);
  return psn;
}

}  // namespace

bool AppleEventMessage::isSystemRestart() const {
  return eventClass == kCoreEventClass && eventID == kAERestart && targetPSN &&
         *targetPSN == ProcessSerialNumber{0, kSystemProcess};
}

OSErr RecordingAppleEventTransport::deliver(const AppleEventMessage& message) {
  sent.push_back(message);
  return status;
}

PrintingAppleEventTransport::PrintingAppleEventTransport(std::ostream& out) : m_out(out) {}

OSErr PrintingAppleEventTransport::deliver(const AppleEventMessage& message) {
  if (message.isSystemRestart()) {
    m_out << "Restart requested (not sent: sandbox run): ";
  } else {
    m_out << "Apple Event not sent (sandbox run): ";
  }
  m_out << "class '" << fourCharCodeString(message.eventClass) << "' code '"
        << fourCharCodeString(message.eventID) << "' to ";
  if (message.targetPSN)
    m_out << "process {" << message.targetPSN->highLongOfPSN << ", " << message.targetPSN->lowLongOfPSN << "}";
  else
    m_out << "address of type '" << fourCharCodeString(message.target.descriptorType) << "'";
  if (message.isSystemRestart()) m_out << " (the system process)";
  m_out << ", send mode " << message.sendMode << (message.wantsReply() ? " (reply wanted)" : " (no reply)")
        << ", priority " << message.priority << ", time-out " << message.timeOutInTicks << std::endl;
  return noErr;
}

AppleEventManager::AppleEventManager(std::unique_ptr<AppleEventTransport> transport)
    : m_transport(std::move(transport)) {}

// Whatever *result held is overwritten without lowering the live count, so a filled descriptor has
// to be disposed before it is reused here.
OSErr AppleEventManager::AECreateDesc(DescType typeCode, const void* dataPtr, size_t dataSize, AEDesc* result) {
  if (!result) return paramErr;
  *result = AEDesc{};
  if (dataSize != 0 && !dataPtr) return paramErr;
  result->descriptorType = typeCode;
  const auto* bytes = static_cast<const uint8_t*>(dataPtr);
  if (dataSize != 0) result->data.assign(bytes, bytes + dataSize);
  // The same test as in AEDisposeDesc: a null type without bytes is the null descriptor, and
  // counting it here would leave the count one too high for good.
  if (typeCode != typeNull || !result->data.empty()) ++m_liveDescriptors;
  return noErr;
}

OSErr AppleEventManager::AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target,
                                            AEReturnID returnID, AETransactionID transactionID, AppleEvent* result) {
  if (!result) return paramErr;
  *result = AEDesc{};
  if (!target) return paramErr;
  if (target->descriptorType != typeProcessSerialNumber) return errAEUnknownAddressType;
  if (target->data.size() != kPSNSize) return errAECorruptData;
  // Generated IDs run from 1 to 32767 and then start at 1 again, so neither 0 nor -1, the value
  // that asks for a generated ID, is ever handed out.
  if (returnID == kAutoGenerateReturnID) {
    m_lastReturnID = m_lastReturnID == INT16_MAX ? 1 : static_cast<AEReturnID>(m_lastReturnID + 1);
    returnID = m_lastReturnID;
  }

  std::vector<uint8_t> data(kEventHeaderSize + target->data.size());
  ByteWriter out(data);
  out.putU32(kEventClassOffset, eventClass);
  out.putU32(kEventIDOffset, eventID);
  // The signed IDs are stored as their bit patterns: -2 is written as 0xFFFE, and the cast in
  // eventAttributes turns it back into -2.
  out.putU16(kReturnIDOffset, static_cast<uint16_t>(returnID));
  out.putU32(kTransactionIDOffset, static_cast<uint32_t>(transactionID));
  out.putU32(kTargetTypeOffset, target->descriptorType);
  out.putU32(kTargetLengthOffset, static_cast<uint32_t>(target->data.size()));
  out.putBytes(kEventHeaderSize, target->data);

  result->descriptorType = typeAppleEvent;
  result->data = std::move(data);
  ++m_liveDescriptors;
  return noErr;
}

std::optional<AppleEventMessage> AppleEventManager::eventAttributes(const AppleEvent& event) {
  if (event.descriptorType != typeAppleEvent) return std::nullopt;
  ByteReader in(event.data);
  AppleEventMessage m;
  uint16_t returnID = 0;
  uint32_t transactionID = 0, targetType = 0, targetSize = 0;
  std::span<const uint8_t> targetData;
  // The order of the reads must follow the offsets above. The target's length comes from the
  // buffer itself, so a buffer that ends early or has bytes left after the target is refused as a
  // whole.
  if (!in.readU32(&m.eventClass) || !in.readU32(&m.eventID) || !in.readU16(&returnID) ||
      !in.readU32(&transactionID) || !in.readU32(&targetType) || !in.readU32(&targetSize) ||
      !in.readBytes(targetSize, &targetData) || in.remaining() != 0)
    return std::nullopt;
  m.returnID = static_cast<AEReturnID>(returnID);
  m.transactionID = static_cast<AETransactionID>(transactionID);
  m.target.descriptorType = targetType;
  // targetData is only a view; the copy lets a transport keep the message after the event is
  // disposed.
  m.target.data.assign(targetData.begin(), targetData.end());
  m.targetPSN = psnOf(m.target);
  return m;
}

OSErr AppleEventManager::AESend(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode,
                                AESendPriority sendPriority, int32_t timeOutInTicks, AEIdleUPP idleProc,
                                AEFilterUPP filterProc) {
  if (!event || !reply) return paramErr;
  *reply = AEDesc{};
  auto message = eventAttributes(*event);
  if (!message) return errAENotAppleEvent;
  message->sendMode = sendMode;
  message->priority = sendPriority;
  message->timeOutInTicks = timeOutInTicks;
  message->idleProcGiven = idleProc != nullptr;
  message->filterProcGiven = filterProc != nullptr;
  return m_transport->deliver(*message);
}

OSErr AppleEventManager::AEDisposeDesc(AEDesc* desc) {
  if (!desc) return paramErr;
  // The descriptor is null after the first call, so disposing it twice lowers the count once.
  if (desc->descriptorType != typeNull || !desc->data.empty()) --m_liveDescriptors;
  *desc = AEDesc{};
  return noErr;
}

}  // namespace platform
