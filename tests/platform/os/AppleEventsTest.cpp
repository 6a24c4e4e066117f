/*
 * Takes Apple Events through their whole life: a target descriptor is made, an event is built
 * around it, AESend hands the event to a transport, and the caller disposes of what it created.
 * The recording transport keeps each message for inspection and can be told to answer an error;
 * the printing one writes a line of text instead. The manager counts live descriptors, up on a
 * successful creation and down on disposal, and the tests on the recording transport bring that
 * count back to zero to show that nothing leaks.
 */
#include "platform/os/AppleEvents.h"

#include <gtest/gtest.h>

#include <sstream>

namespace platform {
namespace {

TEST(FourCharCode, BytesMostSignificantFirstTrailingBlankIncluded) {
  // The first character lands in the top byte: 'a' is 0x61, 'e' 0x65, 'v' 0x76, 't' 0x74.
  EXPECT_EQ(fourCharCode("aevt"), 0x61657674u);
  EXPECT_EQ(fourCharCode("rest"), 0x72657374u);
  // The code is "psn " with its blank, 0x20, as the lowest byte; a code of three letters would be
  // another value.
  EXPECT_EQ(typeProcessSerialNumber, 0x70736E20u);
  EXPECT_EQ(typeNull, 0x6E756C6Cu);
  EXPECT_EQ(fourCharCodeString(kAERestart), "rest");
  // 0x70 and 0x73 read as "ps"; the bytes 0x01 and 0x0A are not printable, and each becomes a
  // question mark.
  EXPECT_EQ(fourCharCodeString(0x7073010Au), "ps??");
}

struct Fixture : ::testing::Test {
  Fixture() {
    // The raw pointer is taken before the move, since the manager then owns the transport. It
    // stays valid only as long as the manager lives.
    auto t = std::make_unique<RecordingAppleEventTransport>();
    recorder = t.get();
    manager = std::make_unique<AppleEventManager>(std::move(t));
  }
  // The caller owns the descriptor returned and must dispose of it, or the live count stays above
  // zero.
  AEAddressDesc systemProcessAddress() {
    const ProcessSerialNumber psn{0, kSystemProcess};
    AEAddressDesc target;
    EXPECT_EQ(manager->AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target), noErr);
    return target;
  }
  RecordingAppleEventTransport* recorder = nullptr;
  std::unique_ptr<AppleEventManager> manager;
};

using AppleEventManagerTest = Fixture;

// The restart request as the end window sends it.
TEST_F(AppleEventManagerTest, RestartEventReachesTheTransportWithEveryField) {
  AEAddressDesc target = systemProcessAddress();
  EXPECT_EQ(target.descriptorType, typeProcessSerialNumber);
  EXPECT_EQ(target.data.size(), 8u);
  AppleEvent event, reply;
  ASSERT_EQ(manager->AECreateAppleEvent(kCoreEventClass, kAERestart, &target, kAutoGenerateReturnID,
                                        kAnyTransactionID, &event),
            noErr);
  EXPECT_EQ(event.descriptorType, typeAppleEvent);
  // The target and the event; the reply is still a null descriptor and does not count.
  EXPECT_EQ(manager->liveDescriptorCount(), 2);
  // The target goes before the event is sent, so the event must carry its own copy of the address.
  // The message checked below still shows it.
  manager->AEDisposeDesc(&target);
  EXPECT_EQ(target.descriptorType, typeNull);
  EXPECT_TRUE(target.data.empty());

  ASSERT_EQ(manager->AESend(&event, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr),
            noErr);
  EXPECT_EQ(reply.descriptorType, typeNull);
  manager->AEDisposeDesc(&event);
  // With kAENoReply the reply stays null; disposing of it is allowed and does not lower the count.
  manager->AEDisposeDesc(&reply);
  EXPECT_EQ(manager->liveDescriptorCount(), 0);

  // ASSERT, because sent[0] is read next.
  ASSERT_EQ(recorder->sent.size(), 1u);
  const AppleEventMessage& m = recorder->sent[0];
  EXPECT_EQ(fourCharCodeString(m.eventClass), "aevt");
  EXPECT_EQ(fourCharCodeString(m.eventID), "rest");
  ASSERT_TRUE(m.targetPSN.has_value());
  EXPECT_EQ(m.targetPSN->highLongOfPSN, 0u);
  EXPECT_EQ(m.targetPSN->lowLongOfPSN, 1u);
  EXPECT_EQ(m.target.descriptorType, typeProcessSerialNumber);
  EXPECT_EQ(m.sendMode, kAENoReply);
  EXPECT_FALSE(m.wantsReply());
  EXPECT_FALSE(m.awaitsReply());
  EXPECT_EQ(m.priority, kAENormalPriority);
  EXPECT_EQ(m.timeOutInTicks, kAEDefaultTimeout);
  // The request for an automatic ID must be replaced by a real one before sending, whereas
  // kAnyTransactionID goes through as given.
  EXPECT_GT(m.returnID, 0) << "kAutoGenerateReturnID gives a fresh ID";
  EXPECT_EQ(m.transactionID, kAnyTransactionID);
  EXPECT_FALSE(m.idleProcGiven);
  EXPECT_FALSE(m.filterProcGiven);
  EXPECT_TRUE(m.isSystemRestart());
}

TEST_F(AppleEventManagerTest, OnlyTheCoreRestartToTheSystemProcessIsASystemRestart) {
  struct Case {
    AEEventClass eventClass;
    AEEventID eventID;
    ProcessSerialNumber psn;
    bool restart;
  };
  // Each row after the first changes one thing: the event ID, the class, then the low and the high
  // half of the process number. All four parts must match for a restart.
  const Case cases[] = {
      {kCoreEventClass, kAERestart, {0, kSystemProcess}, true},
      {kCoreEventClass, fourCharCode("shut"), {0, kSystemProcess}, false},
      {fourCharCode("misc"), kAERestart, {0, kSystemProcess}, false},
      {kCoreEventClass, kAERestart, {0, kCurrentProcess}, false},
      {kCoreEventClass, kAERestart, {1, kSystemProcess}, false},
  };
  for (const auto& c : cases) {
    AEAddressDesc target;
    ASSERT_EQ(manager->AECreateDesc(typeProcessSerialNumber, &c.psn, sizeof c.psn, &target), noErr);
    AppleEvent event, reply;
    ASSERT_EQ(manager->AECreateAppleEvent(c.eventClass, c.eventID, &target, 7, 3, &event), noErr);
    // The send mode differs from the restart request's, and the first row is still a restart: the
    // mode has no part in that decision.
    ASSERT_EQ(manager->AESend(&event, &reply, kAEWaitReply, kAEHighPriority, 60), noErr);
    const AppleEventMessage& m = recorder->sent.back();
    EXPECT_EQ(m.isSystemRestart(), c.restart);
    EXPECT_TRUE(m.awaitsReply());
    EXPECT_EQ(m.returnID, 7);
    EXPECT_EQ(m.transactionID, 3);
    EXPECT_EQ(m.priority, kAEHighPriority);
    EXPECT_EQ(m.timeOutInTicks, 60);
    manager->AEDisposeDesc(&target);
    manager->AEDisposeDesc(&event);
  }
  // No reply was disposed of, although one was asked for: sending through the recorder creates no
  // reply descriptor.
  EXPECT_EQ(manager->liveDescriptorCount(), 0);
}

TEST_F(AppleEventManagerTest, FailedCreationLeavesTheNullDescriptorAndCreatesNothing) {
  AEDesc desc;
  const uint8_t byte = 0;
  // Null data with a size above zero is refused; below, so is a missing place for the result.
  EXPECT_EQ(manager->AECreateDesc(typeProcessSerialNumber, nullptr, 8, &desc), paramErr);
  EXPECT_EQ(desc.descriptorType, typeNull);
  EXPECT_EQ(manager->AECreateDesc(typeNull, &byte, 1, nullptr), paramErr);
  EXPECT_EQ(manager->liveDescriptorCount(), 0);

  const uint32_t pid = 1;
  AEAddressDesc wrongType, wrongSize;
  // AECreateDesc accepts an unknown type and a wrong size alike. Both are found only when the
  // descriptor serves as the target of an event: the second holds 4 bytes where a process number
  // takes 8.
  ASSERT_EQ(manager->AECreateDesc(fourCharCode("kpid"), &pid, sizeof pid, &wrongType), noErr);
  ASSERT_EQ(manager->AECreateDesc(typeProcessSerialNumber, &pid, sizeof pid, &wrongSize), noErr);
  AppleEvent event;
  // Filled beforehand, so that the checks below show a failed creation clearing the result, not
  // merely leaving it alone.
  event.data = {1, 2, 3};
  EXPECT_EQ(manager->AECreateAppleEvent(kCoreEventClass, kAERestart, &wrongType, kAutoGenerateReturnID,
                                        kAnyTransactionID, &event),
            errAEUnknownAddressType);
  EXPECT_EQ(event.descriptorType, typeNull);
  EXPECT_TRUE(event.data.empty());
  EXPECT_EQ(manager->AECreateAppleEvent(kCoreEventClass, kAERestart, &wrongSize, kAutoGenerateReturnID,
                                        kAnyTransactionID, &event),
            errAECorruptData);
  EXPECT_EQ(manager->AECreateAppleEvent(kCoreEventClass, kAERestart, nullptr, kAutoGenerateReturnID,
                                        kAnyTransactionID, &event),
            paramErr);
  // Only the two targets are alive: disposing them, as the caller must, leaves nothing.
  EXPECT_EQ(manager->liveDescriptorCount(), 2);
  manager->AEDisposeDesc(&wrongType);
  manager->AEDisposeDesc(&wrongSize);
  EXPECT_EQ(manager->liveDescriptorCount(), 0);
  EXPECT_TRUE(recorder->sent.empty());
}

TEST_F(AppleEventManagerTest, SendFailuresAnswerTheErrorAndLeaveANullReply) {
  AEAddressDesc target = systemProcessAddress();
  AppleEvent reply;
  // Given a type other than null, so that a reset by the failing send can be seen.
  reply.descriptorType = typeAppleEvent;
  // Not an Apple Event: nothing reaches the transport.
  EXPECT_EQ(manager->AESend(&target, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout), errAENotAppleEvent);
  EXPECT_EQ(reply.descriptorType, typeNull);
  // Two bytes, "ae", are too few for an event's attributes, so the right descriptor type alone
  // does not make an event.
  AppleEvent truncated{typeAppleEvent, {0x61, 0x65}};
  EXPECT_EQ(manager->AESend(&truncated, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout),
            errAENotAppleEvent);
  EXPECT_EQ(AppleEventManager::eventAttributes(truncated), std::nullopt);
  EXPECT_TRUE(recorder->sent.empty());

  AppleEvent event;
  ASSERT_EQ(manager->AECreateAppleEvent(kCoreEventClass, kAERestart, &target, kAutoGenerateReturnID,
                                        kAnyTransactionID, &event),
            noErr);
  EXPECT_EQ(manager->AESend(&event, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout), paramErr);
  recorder->status = connectionInvalid;
  EXPECT_EQ(manager->AESend(&event, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout), connectionInvalid);
  EXPECT_EQ(reply.descriptorType, typeNull);
  // Of the two failed sends of this event only the second counts: a missing reply stops the send
  // before the transport, while connectionInvalid comes from the transport after it recorded the
  // message.
  EXPECT_EQ(recorder->sent.size(), 1u);

  // An event with trailing bytes is not one of ours either.
  AppleEvent padded = event;
  // One byte too many is refused like too few: the data must have exactly the length that its
  // fields take up.
  padded.data.push_back(0);
  EXPECT_EQ(AppleEventManager::eventAttributes(padded), std::nullopt);

  manager->AEDisposeDesc(&event);
  manager->AEDisposeDesc(&target);
  EXPECT_EQ(manager->AEDisposeDesc(nullptr), paramErr);
  AEDesc null;
  // A null descriptor may be disposed of freely; only a null pointer is an error.
  EXPECT_EQ(manager->AEDisposeDesc(&null), noErr);
  EXPECT_EQ(manager->liveDescriptorCount(), 0);
}

// The restart request reads as a sentence, followed by the event's codes; any other event is
// named as one.
TEST(PrintingAppleEventTransport, DescribesTheEventItWouldHaveSent) {
  // Both events go to the same process with the same settings, so the code alone picks the
  // wording. In the line, send mode 1 is kAENoReply and time-out -1 is kAEDefaultTimeout.
  const struct {
    AEEventID code;
    const char* line;
  } cases[] = {
      {kAERestart,
       "Restart requested (not sent: sandbox run): class 'aevt' code 'rest' to process {0, 1} "
       "(the system process), send mode 1 (no reply), priority 0, time-out -1\n"},
      {fourCharCode("quit"),
       "Apple Event not sent (sandbox run): class 'aevt' code 'quit' to process {0, 1}, "
       "send mode 1 (no reply), priority 0, time-out -1\n"},
  };
  for (const auto& c : cases) {
    // Declared before the manager, whose transport writes into it, so that the stream is destroyed
    // after the manager.
    std::ostringstream out;
    AppleEventManager manager(std::make_unique<PrintingAppleEventTransport>(out));
    const ProcessSerialNumber psn{0, kSystemProcess};
    AEAddressDesc target;
    AppleEvent event, reply;
    ASSERT_EQ(manager.AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target), noErr);
    ASSERT_EQ(manager.AECreateAppleEvent(kCoreEventClass, c.code, &target, kAutoGenerateReturnID,
                                         kAnyTransactionID, &event),
              noErr);
    EXPECT_EQ(manager.AESend(&event, &reply, kAENoReply, kAENormalPriority, kAEDefaultTimeout), noErr);
    EXPECT_EQ(out.str(), c.line);
  }
}

}  // namespace
}  // namespace platform
