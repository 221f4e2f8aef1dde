// The SNMP containers: encodings of bindings, PDUs and messages, decoding
// through CreateObject, and the decoder's behaviour on malformed content.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "library/snmp/BerElement.h"
#include "library/snmp/CreateObject.h"
#include "library/snmp/SNMPInteger.h"
#include "library/snmp/SNMPNull.h"
#include "library/snmp/SNMPObjectIdentifier.h"
#include "library/snmp/SNMPOctetString.h"
#include "library/snmp/SNMPPDU.h"
#include "library/snmp/SNMPUnknownObject.h"
#include "tests/snmp/SnmpTestBytes.h"

namespace {

// A single binding: a 13-byte sequence holding an identifier with 8 content bytes (10 bytes in
// all) and the integer 0 (3 bytes).
const char* kBinding = "30 0D 06 08 2B 06 01 02 01 01 01 00 02 01 00";

// The list encodes as 30 0F followed by the 15 bytes of kBinding.
std::unique_ptr<SNMPSequence> BindingList() {
  auto list = std::make_unique<SNMPSequence>();
  list->Add(std::make_unique<SNMPVariablePair>(
      std::make_unique<SNMPObjectIdentifier>("1.3.6.1.2.1.1.1.0"),
      std::make_unique<SNMPInteger>(0)));
  return list;
}

std::unique_ptr<SNMPObject> DecodeOne(const Bytes& bytes) {
  // The source is exactly as large as the bytes, so a read past them goes outside the allocation.
  // A failed read is recorded, yet the element is still passed to CreateObject.
  ByteBuffer source(static_cast<int32_t>(bytes.size()));
  Fill(source, bytes);
  BerElement element;
  EXPECT_TRUE(ReadElement(source, 0, element));
  return CreateObject(element);
}

// The dynamic class of a decoded object (null has none).
const std::type_info& KindOf(const SNMPObject* object) {
  // typeid(nullptr) is the type of std::nullptr_t, which matches no SNMPObject class. A null
  // result then fails the comparison instead of being dereferenced.
  if (object == nullptr) return typeid(nullptr);
  // Applied to the referenced object rather than to the pointer, typeid reports the dynamic class.
  const SNMPObject& ref = *object;
  return typeid(ref);
}

// The bytes are content only, without an outer tag and length, and each element in them becomes a
// child of the sequence.
SNMPSequence DecodeContent(const Bytes& content) {
  ByteBuffer buffer(static_cast<int32_t>(content.size()));
  Fill(buffer, content);
  return SNMPSequence(buffer);
}

TEST(SnmpContainers, EncodingsFromValues) {
  SNMPVariablePair binding(std::make_unique<SNMPObjectIdentifier>("1.3.6.1.2.1.1.1.0"),
                           std::make_unique<SNMPInteger>(0));
  EXPECT_EQ(ToHex(EncodeToBytes(binding)), ToHex(Hex(kBinding)));

  auto list = BindingList();
  EXPECT_EQ(EncodeToBytes(*list), Concat(Hex("30 0F"), Hex(kBinding)));

  // The PDU content is three 3-byte integers plus the 17-byte list, 26 = 0x1A bytes. The message
  // wraps a 3-byte version, an 8-byte community string and this 28-byte PDU, 39 = 0x27 bytes.
  SNMPPDU pdu(0xA0, 1, 0, 0, BindingList());
  EXPECT_EQ(ToHex(EncodeToBytes(pdu)),
            ToHex(Concat(Hex("A0 1A 02 01 01 02 01 00 02 01 00 30 0F"), Hex(kBinding))));
  // Four children are encoded: request id, error status, error index and the binding list.
  EXPECT_EQ(pdu.GetEncodedCount(), 4);
  EXPECT_EQ(EncodeToBytes(SNMPSequence()), Hex("30 00"));

  SNMPMessage message(0, "public", std::make_unique<SNMPPDU>(0xA1, 1, 0, 0, BindingList()));
  EXPECT_EQ(ToHex(EncodeToBytes(message)),
            ToHex(Concat(Hex("30 27 02 01 00 04 06 70 75 62 6C 69 63"),
                         Concat(Hex("A1 1A 02 01 01 02 01 00 02 01 00 30 0F"), Hex(kBinding)))));
}

// Each child is written only if it fits whole. One that does not fit is skipped, and later
// children are still tried.
TEST(SnmpContainers, AnElementThatDoesNotFitIsLeftOutAndLaterOnesAreTried) {
  SNMPSequence sequence;
  sequence.Add(std::make_unique<SNMPOctetString>(std::string(500, 'a').c_str()));  // 504 bytes
  sequence.Add(std::make_unique<SNMPOctetString>(std::string(10, 'b').c_str()));   // 12: no room
  sequence.Add(std::make_unique<SNMPInteger>(1));                                  // 3: fits
  sequence.Add(nullptr);                                                           // nothing
  // The 12-byte string finds no room after the 504-byte one, but the 3-byte integer does. That
  // makes 507 = 0x1FB content bytes, which need the three-byte length 82 01 FB.
  const Bytes encoded = EncodeToBytes(sequence, 1024);
  ASSERT_EQ(encoded.size(), 4u + 507u);
  EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 4), Hex("30 82 01 FB"));
  EXPECT_EQ(Bytes(encoded.end() - 3, encoded.end()), Hex("02 01 01"));
  // The count is 4, one per child added, including the skipped string and the null entry.
  EXPECT_EQ(sequence.GetEncodedCount(), 4);
  EXPECT_EQ(sequence.At(3), nullptr);

  // The whole sequence (511 bytes) does not fit a 510-byte target: it is left out whole.
  EXPECT_TRUE(EncodeToBytes(sequence, 510).empty());
}

// One decoding expectation: the input bytes, the class that CreateObject must pick, the tag the
// object reports, and its encoding when written again.
struct DecodeCase {
  const char* name;
  const char* bytes;
  const std::type_info* kind;
  uint8_t tag;
  const char* encoding;  // re-encoding of the decoded object
};

// The IP address tag 40 comes back under 04. Counter, gauge and the bulk request A5 become unknown
// objects with tag 00. Opaque becomes a null. A trap A4 gets its own class. A null's content is
// dropped when it is encoded again.
TEST(SnmpContainers, CreateObjectChoosesTheClassByTag) {
  const DecodeCase cases[] = {
      {"integer", "02 01 FF", &typeid(SNMPInteger), 0x02, "02 01 FF"},
      {"octet string", "04 02 61 62", &typeid(SNMPOctetString), 0x04, "04 02 61 62"},
      {"null", "05 00", &typeid(SNMPNull), 0x05, "05 00"},
      {"null content ignored", "05 01 07", &typeid(SNMPNull), 0x05, "05 00"},
      {"object identifier", "06 03 2B 06 01", &typeid(SNMPObjectIdentifier), 0x06,
       "06 03 2B 06 01"},
      {"empty sequence", "30 00", &typeid(SNMPSequence), 0x30, "30 00"},
      {"ip address", "40 04 C0 A8 01 02", &typeid(SNMPIPAddress), 0x04, "04 04 C0 A8 01 02"},
      {"ip address of 5 bytes", "40 05 C0 A8 01 02 03", &typeid(SNMPIPAddress), 0x04, "04 00"},
      {"counter", "41 01 01", &typeid(SNMPUnknownObject), 0x00, "00 01 01"},
      {"gauge", "42 02 01 02", &typeid(SNMPUnknownObject), 0x00, "00 02 01 02"},
      {"time ticks", "43 02 01 00", &typeid(SNMPTimeTicks), 0x43, "43 02 01 00"},
      {"opaque", "44 02 01 02", &typeid(SNMPNull), 0x05, "05 00"},
      {"unsigned32", "47 01 80", &typeid(SNMPUInteger32), 0x47, "47 01 80"},
      {"get request", "A0 03 02 01 01", &typeid(SNMPPDU), 0xA0, "A0 03 02 01 01"},
      {"get response", "A2 00", &typeid(SNMPPDU), 0xA2, "A2 00"},
      {"set request", "A3 00", &typeid(SNMPPDU), 0xA3, "A3 00"},
      {"trap", "A4 02 05 00", &typeid(SNMPTrapPDU), 0xA4, "A4 02 05 00"},
      {"bulk request", "A5 00", &typeid(SNMPUnknownObject), 0x00, "00 00"},
  };
  for (const auto& c : cases) {
    const auto object = DecodeOne(Hex(c.bytes));
    ASSERT_NE(object, nullptr) << c.name;
    EXPECT_EQ(KindOf(object.get()), *c.kind) << c.name;
    EXPECT_EQ(object->GetTag(), c.tag) << c.name;
    EXPECT_EQ(ToHex(EncodeToBytes(*object)), ToHex(Hex(c.encoding))) << c.name;
  }
}

TEST(SnmpContainers, DecodeElementsReadsContentElementByElement) {
  // Three elements are read back to back: the integer 5, an empty octet string and a null.
  const auto three = DecodeContent(Hex("02 01 05 04 00 05 00"));
  ASSERT_EQ(three.GetCount(), 3);
  ASSERT_NE(three.IntegerAt(0), nullptr);
  EXPECT_EQ(three.IntegerAt(0)->GetValue(), 5);
  EXPECT_EQ(KindOf(three.At(1)), typeid(SNMPOctetString));
  EXPECT_EQ(KindOf(three.At(2)), typeid(SNMPNull));

  // A single empty sequence is one element whose own count is 0.
  const auto one = DecodeContent(Hex("30 00"));
  ASSERT_EQ(one.GetCount(), 1);
  ASSERT_NE(one.SequenceAt(0), nullptr);
  EXPECT_EQ(one.SequenceAt(0)->GetCount(), 0);

  // Nested content is decoded level by level into plain sequences.
  const auto nested = DecodeContent(Hex("30 07 30 03 02 01 07 05 00"));
  ASSERT_NE(nested.SequenceAt(0), nullptr);
  EXPECT_EQ(KindOf(nested.At(0)), typeid(SNMPSequence));
  ASSERT_NE(nested.SequenceAt(0)->SequenceAt(0), nullptr);
  EXPECT_EQ(nested.SequenceAt(0)->SequenceAt(0)->IntegerAt(0)->GetValue(), 7);
}

// Decoding keeps the elements before the first one that ReadElement cannot fit inside the content,
// and stops there. An indefinite-form element counts and moves the read on by its two bytes, so 30
// 80, 30 80 and 02 01 01 make three.
TEST(SnmpContainers, DecodingStopsAtTheFirstElementNotInsideTheContent) {
  const struct {
    const char* name;
    const char* content;
    int32_t elements;
  } cases[] = {
      {"past the end", "02 01 05 04 05 61", 1},
      {"huge long form", "02 01 05 04 84 FF FF FF FF 00", 1},
      {"five length bytes", "05 00 04 85 00 00 00 00 00", 1},
      {"tag alone at the end", "05 00 05", 1},
      {"indefinite forms still move on", "30 80 30 80 02 01 01", 3},
      {"nothing", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeContent(Hex(c.content)).GetCount(), c.elements) << c.name;
  }
}

TEST(SnmpContainers, ContentOver512BytesDecodesEmpty) {
  // A message whose outer content exceeds 512 bytes has no elements.
  const Bytes big = Concat(Hex("30 82 02 0A 04 82 02 06"), Bytes(518, 'x'));
  // The outer read succeeds with size 4 + 522. Because its 522 content bytes pass 512,
  // outer.content stays empty, and the message built from it has no elements.
  ByteBuffer received(1024);
  Fill(received, big);
  BerElement outer;
  ASSERT_TRUE(ReadElement(received, 0, outer));
  EXPECT_EQ(outer.size, 526);
  EXPECT_EQ(SNMPMessage(outer.content).GetCount(), 0);
}

TEST(SnmpContainers, AccessorsOnMissingOrOtherElementsGiveNull) {
  const auto short_message = DecodeContent(Hex("02 01 00 04 00"));
  // A message from an empty buffer has no elements, so GetPdu has nothing to return.
  SNMPMessage two(ByteBuffer(0));
  EXPECT_EQ(two.GetPdu(), nullptr);
  // At outside 0..count-1 gives null, and the typed accessors give null for an element of another
  // class.
  EXPECT_EQ(short_message.At(-1), nullptr);
  EXPECT_EQ(short_message.At(2), nullptr);
  EXPECT_EQ(short_message.IntegerAt(1), nullptr);   // an octet string
  EXPECT_EQ(short_message.SequenceAt(0), nullptr);  // an integer

  ByteBuffer pdu_content(64);
  Fill(pdu_content, Hex("04 00 02 01 02"));
  // The fields are read by position. The first element is an octet string, so the request id falls
  // back to -1. The second is the integer 2. With no fourth element, the binding list is null.
  SNMPPDU pdu(pdu_content, 0xA2);
  EXPECT_EQ(pdu.GetRequestId(), -1);  // not an integer
  EXPECT_EQ(pdu.GetErrorStatus(), 2);
  EXPECT_EQ(pdu.GetVarBindList(), nullptr);

  ByteBuffer message_content(64);
  Fill(message_content, Hex("02 01 00 04 00 02 01 00"));
  EXPECT_EQ(SNMPMessage(message_content).GetPdu(), nullptr);  // third is no container
}

TEST(SnmpContainers, DeepNestingIsBounded) {
  // Sixty sequences, each the only element of the one around it.
  Bytes nested;
  // Each level puts 30 and its one-byte length in front of the previous bytes. After 60 levels the
  // outer content is 118 bytes, so one length byte is always enough.
  for (int level = 0; level < 60; ++level) {
    nested = Concat({0x30, static_cast<uint8_t>(nested.size())}, nested);
  }
  // A second decode of the same bytes must stop at the same depth as the first.
  for (int round = 0; round < 2; ++round) {
    const auto root = DecodeContent(nested);
    int depth = 0;
    const SNMPSequence* at = &root;
    // The walk follows the first child until it reaches a sequence with no elements. Every step on
    // the way must still be a sequence.
    while (at->GetCount() > 0) {
      at = at->SequenceAt(0);
      ASSERT_NE(at, nullptr);
      ++depth;
    }
    EXPECT_EQ(depth, kMaxDecodeDepth) << "round " << round;
  }
}

TEST(SnmpContainers, MessageFromContentReadsTheWholeShape) {
  // 43 bytes: version, community, and a get-response A2 whose one binding holds an identifier and
  // a 3-byte octet string.
  const Bytes answer =
      Hex("30 29 02 01 00 04 06 70 75 62 6C 69 63 A2 1C 02 01 01 02 01 00 02 01 00"
          " 30 11 30 0F 06 08 2B 06 01 02 01 01 01 00 04 03 61 62 63");
  ByteBuffer received(static_cast<int32_t>(answer.size()));
  Fill(received, answer);
  BerElement outer;
  ASSERT_TRUE(ReadElement(received, 0, outer));
  // The message is built from the outer content, so its three elements are version, community and
  // PDU.
  SNMPMessage message(outer.content);
  ASSERT_EQ(message.GetCount(), 3);
  const auto* pdu = dynamic_cast<const SNMPPDU*>(message.GetPdu());
  ASSERT_NE(pdu, nullptr);
  EXPECT_EQ(pdu->GetTag(), 0xA2);
  EXPECT_EQ(pdu->GetRequestId(), 1);
  EXPECT_EQ(pdu->GetErrorStatus(), 0);
  ASSERT_NE(pdu->GetVarBindList(), nullptr);
  EXPECT_EQ(pdu->GetVarBindList()->GetCount(), 1);
  // Re-encoding gives the bytes back.
  EXPECT_EQ(ToHex(EncodeToBytes(message)), ToHex(answer));
}

}  // namespace
