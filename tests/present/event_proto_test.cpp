// Wire format of the input-event messages. The expected bytes are written out by
// hand from the field numbers and wire types the displays use, so a changed number,
// type or label in event.proto shows up here as a byte difference.
#include "present/event.pb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

using remoting::protocol::EventMessage;
using remoting::protocol::FractionalCoordinate;
using remoting::protocol::KeyEvent;
using remoting::protocol::MouseEvent;
using remoting::protocol::TextEvent;
using remoting::protocol::TouchEvent;
using remoting::protocol::TouchEventPoint;

// Values come in as int because a literal such as 0x96 does not fit a signed char and would be
// rejected in a braced list of char. The cast through uint8_t makes each value one byte, and
// push_back keeps zero bytes, which a C string literal passed to std::string would cut off.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(static_cast<uint8_t>(v)));
  return out;
}

// Comparisons go through this so that a failure prints readable byte pairs instead of raw control
// characters. The byte 0x3F becomes "3F", and pairs are separated by one space.
std::string hex(const std::string& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The loop variable must be unsigned: with a signed char, 0xFE would shift to a negative number
  // and index before the start of digits.
  for (unsigned char c : data) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0xF]);
  }
  return out;
}

std::string encode(const EventMessage& message) {
  std::string out;
  // This has to be EXPECT_TRUE, since the ASSERT macros return without a value and so do not
  // compile in a function that returns a string.
  EXPECT_TRUE(message.SerializeToString(&out));
  return out;
}

// Builds a touch message with one point. Type, id, x and y are all set explicitly, so they count
// as present even when the value is zero, which the presence tests below depend on.
EventMessage touch(TouchEvent::TouchEventType type, uint32_t id, float x, float y) {
  EventMessage message;
  auto* event = message.mutable_touchevent();
  event->set_eventtype(type);
  auto* point = event->add_touchpoints();
  point->set_id(id);
  point->set_x(x);
  point->set_y(y);
  return message;
}

TEST(PresentProtoWorkedExample, StartOfContactIsTheEighteenKnownBytes) {
  // A tag is the field number times 8 plus the wire type. 0x32 is field 6, length-delimited, with
  // 0x10 = 16 bytes following. Inside, 08 01 is the event type and 12 0C opens a 12-byte point: 08
  // 03 is the id, 15 starts x as a little-endian float (0x3F000000 = 0.5) and 1D starts y
  // (0x3E800000 = 0.25). That makes 2 + 2 + 2 + 12 = 18 bytes.
  const std::string expected = bytes(
      {0x32, 0x10, 0x08, 0x01, 0x12, 0x0C, 0x08, 0x03, 0x15, 0x00, 0x00, 0x00, 0x3F, 0x1D, 0x00, 0x00, 0x80, 0x3E});
  const std::string encoded = encode(touch(TouchEvent::TOUCH_POINT_START, 3, 0.5f, 0.25f));
  EXPECT_EQ(hex(encoded), hex(expected));
  EXPECT_EQ(encoded.size(), 18u);

  EventMessage decoded;
  // Decoding starts from the handwritten bytes, not from the encoder's output, so a mistake shared
  // by encoder and decoder cannot cancel itself out.
  ASSERT_TRUE(decoded.ParseFromString(expected));
  ASSERT_TRUE(decoded.has_touchevent());
  EXPECT_EQ(decoded.touchevent().eventtype(), TouchEvent::TOUCH_POINT_START);
  // Fatal on a mismatch, because touchpoints(0) below needs an element to refer to.
  ASSERT_EQ(decoded.touchevent().touchpoints_size(), 1);
  const TouchEventPoint& point = decoded.touchevent().touchpoints(0);
  EXPECT_EQ(point.id(), 3u);
  EXPECT_EQ(point.x(), 0.5f);
  EXPECT_EQ(point.y(), 0.25f);
  EXPECT_FALSE(decoded.has_timestamp());
  EXPECT_FALSE(decoded.has_mouseevent());
}

TEST(PresentProtoWorkedExample, EndOfContactDiffersOnlyInTheFourthByte) {
  const std::string start = encode(touch(TouchEvent::TOUCH_POINT_START, 3, 0.5f, 0.25f));
  std::string end = encode(touch(TouchEvent::TOUCH_POINT_END, 3, 0.5f, 0.25f));
  // Equal length is checked first, so that the index 3 and the patched comparison below are
  // meaningful.
  ASSERT_EQ(end.size(), start.size());
  // Offset 3 follows the outer tag, the outer length and the event type's tag. It holds the enum
  // value itself, 3 for the end of a contact.
  EXPECT_EQ(static_cast<uint8_t>(end[3]), 0x03);
  // With the start's value copied in, the strings must match completely, which shows that no other
  // byte depends on the event type.
  end[3] = start[3];
  EXPECT_EQ(end, start);
}

TEST(PresentProtoPresence, ZeroCoordinatesAreWrittenAsFiveBytesEach) {
  // A touch in the top-left corner: x and y are set to 0.0 and must travel.
  const std::string encoded = encode(touch(TouchEvent::TOUCH_POINT_MOVE, 0, 0.0f, 0.0f));
  // A float is one tag byte plus four value bytes whatever its value, so the lengths 0x10 and 0x0C
  // are the same as for a touch in mid-screen. The id 0 is written too, as 08 00.
  EXPECT_EQ(hex(encoded), hex(bytes({0x32, 0x10, 0x08, 0x02, 0x12, 0x0C, 0x08, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x1D,
                                     0x00, 0x00, 0x00, 0x00})));
}

// This holds because the fields track presence: a setter marks its field as set even when the
// value equals the default. Without presence tracking the zeros would be left out, and a reader
// could not tell "released" from "not stated".
TEST(PresentProtoPresence, SetZeroValuesOfEveryScalarKindAreWritten) {
  EventMessage message;
  message.set_timestamp(0);
  auto* key = message.mutable_keyevent();
  key->set_pressed(false);
  key->set_usbkeycode(0);
  message.mutable_textevent()->set_text("");
  message.mutable_touchevent()->set_eventtype(TouchEvent::TOUCH_POINT_UNDEFINED);
  EXPECT_EQ(hex(encode(message)),
            hex(bytes({0x08, 0x00,                          // timestamp 0
                       0x1A, 0x04, 0x10, 0x00, 0x18, 0x00,  // keyEvent {pressed false, usbKeycode 0}
                       0x2A, 0x02, 0x0A, 0x00,              // textEvent {text ""}
                       0x32, 0x02, 0x08, 0x00})));          // touchEvent {eventType 0}
}

TEST(PresentProtoPresence, EmptySubMessageIsPresentButUnsetFieldsAreNot) {
  EventMessage message;
  message.mutable_touchevent();
  // The mutable accessor alone makes the sub-message present, so its tag and a length of zero are
  // written. A message in which nothing was touched encodes to no bytes at all.
  EXPECT_EQ(hex(encode(message)), hex(bytes({0x32, 0x00})));
  EXPECT_EQ(encode(EventMessage()), std::string());
}

TEST(PresentProtoDefaults, AbsentFieldsReadAsTheirDefaults) {
  // touchEvent {touchPoints [{id 7}]}: no eventType, no x or y.
  EventMessage decoded;
  ASSERT_TRUE(decoded.ParseFromString(bytes({0x32, 0x04, 0x12, 0x02, 0x08, 0x07})));
  ASSERT_TRUE(decoded.has_touchevent());
  // The has accessor is what tells an absent type from one that was sent as 0, since both read as
  // TOUCH_POINT_UNDEFINED.
  EXPECT_FALSE(decoded.touchevent().has_eventtype());
  EXPECT_EQ(decoded.touchevent().eventtype(), TouchEvent::TOUCH_POINT_UNDEFINED);
  ASSERT_EQ(decoded.touchevent().touchpoints_size(), 1);
  const TouchEventPoint& point = decoded.touchevent().touchpoints(0);
  EXPECT_FALSE(point.has_x());
  EXPECT_EQ(point.x(), 0.0f);
  EXPECT_EQ(point.y(), 0.0f);
  EXPECT_FALSE(point.has_fractionalcoordinate());

  // touchEvent {eventType START} and nothing else: an empty list of points.
  ASSERT_TRUE(decoded.ParseFromString(bytes({0x32, 0x02, 0x08, 0x01})));
  // ParseFromString clears the message before it reads, so the point with id 7 from the previous
  // parse must be gone even though the same object is reused.
  EXPECT_EQ(decoded.touchevent().touchpoints_size(), 0);

  // An empty message: no sub-messages at all.
  ASSERT_TRUE(decoded.ParseFromString(std::string()));
  EXPECT_FALSE(decoded.has_touchevent());
  EXPECT_FALSE(decoded.has_keyevent());
  EXPECT_EQ(decoded.timestamp(), 0);
}

TEST(PresentProtoDecode, NonTouchEventsDecodeWithoutATouchEvent) {
  EventMessage decoded;
  // mouseEvent {x 5, buttonDown true}, keyEvent {pressed true}, textEvent {text "a"}
  ASSERT_TRUE(decoded.ParseFromString(bytes({0x22, 0x04, 0x08, 0x05, 0x30, 0x01})));
  // 0x22 is field 4 and 0x30 is field 6 inside it. Each parse below replaces the previous content,
  // so the three kinds of event do not pile up in decoded.
  EXPECT_TRUE(decoded.has_mouseevent());
  EXPECT_EQ(decoded.mouseevent().x(), 5);
  EXPECT_TRUE(decoded.mouseevent().buttondown());
  EXPECT_FALSE(decoded.has_touchevent());
  ASSERT_TRUE(decoded.ParseFromString(bytes({0x1A, 0x02, 0x10, 0x01})));
  EXPECT_TRUE(decoded.keyevent().pressed());
  EXPECT_FALSE(decoded.has_touchevent());
  ASSERT_TRUE(decoded.ParseFromString(bytes({0x2A, 0x03, 0x0A, 0x01, 'a'})));
  EXPECT_EQ(decoded.textevent().text(), "a");
  EXPECT_FALSE(decoded.has_touchevent());
}

// One row of raw input for the two table tests below. The name goes to SCOPED_TRACE, so a failure
// inside the loop says which row it came from.
struct UnknownFieldCase {
  const char* name;
  std::string bytes;
};

TEST(PresentProtoDecode, UnknownFieldsOfEveryWireTypeAreSkipped) {
  const std::string workedTouch = bytes(
      {0x32, 0x10, 0x08, 0x01, 0x12, 0x0C, 0x08, 0x03, 0x15, 0x00, 0x00, 0x00, 0x3F, 0x1D, 0x00, 0x00, 0x80, 0x3E});
  const UnknownFieldCase cases[] = {
      {"field 2 varint", bytes({0x10, 0x96, 0x01})},
      {"field 2 length-delimited", bytes({0x12, 0x03, 'a', 'b', 'c'})},
      {"field 2 fixed32", bytes({0x15, 0x01, 0x02, 0x03, 0x04})},
      {"field 2 fixed64", bytes({0x11, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"field 99 varint", bytes({0x98, 0x06, 0x01})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool before : {true, false}) {
      const std::string data = before ? c.bytes + workedTouch : workedTouch + c.bytes;
      EventMessage decoded;
      ASSERT_TRUE(decoded.ParseFromString(data));
      ASSERT_TRUE(decoded.has_touchevent());
      EXPECT_EQ(decoded.touchevent().eventtype(), TouchEvent::TOUCH_POINT_START);
      ASSERT_EQ(decoded.touchevent().touchpoints_size(), 1);
      EXPECT_EQ(decoded.touchevent().touchpoints(0).id(), 3u);
      EXPECT_EQ(decoded.touchevent().touchpoints(0).y(), 0.25f);
      EXPECT_FALSE(decoded.has_timestamp());
      // Kept aside, not lost: writing the message again carries the field along.
      EXPECT_EQ(hex(decoded.unknown_fields()), hex(c.bytes));
      std::string again = encode(decoded);
      EXPECT_NE(again.find(c.bytes), std::string::npos);
    }
  }
}

TEST(PresentProtoDecode, UnknownFieldInsideATouchPointIsSkipped) {
  // touchPoints [{id 3, field 15 varint 1, x 0.5}]
  EventMessage decoded;
  // 0x78 is field 15 as a varint, and it sits between id and x, so x reads as 0.5 only if exactly
  // two bytes are skipped. The lengths count it as well: 2 + 2 + 5 = 9 for the point and 2 + 9 =
  // 11 outside.
  ASSERT_TRUE(
      decoded.ParseFromString(bytes({0x32, 0x0B, 0x12, 0x09, 0x08, 0x03, 0x78, 0x01, 0x15, 0x00, 0x00, 0x00, 0x3F})));
  ASSERT_EQ(decoded.touchevent().touchpoints_size(), 1);
  EXPECT_EQ(decoded.touchevent().touchpoints(0).id(), 3u);
  EXPECT_EQ(decoded.touchevent().touchpoints(0).x(), 0.5f);
}

TEST(PresentProtoDecode, MalformedBytesFailToDecode) {
  // The first two rows promise more than they hold: 16 bytes with 8 left, and 127 with 2 left. In
  // the third, the last 0xFF still has its continuation bit set. 0x0F is field 1 with the
  // undefined wire type 7. In "hello", 'h' and 'e' pass as field 13 with a varint value, and then
  // 'l' (0x6C) is an end-group tag with no group open.
  const UnknownFieldCase cases[] = {
      {"truncated worked example", bytes({0x32, 0x10, 0x08, 0x01, 0x12, 0x0C, 0x08, 0x03, 0x15, 0x00})},
      {"length past the end", bytes({0x32, 0x7F, 0x08, 0x01})},
      {"unterminated varint", bytes({0x08, 0xFF, 0xFF})},
      {"wire type 7", bytes({0x0F, 0x00})},
      {"field number 0", bytes({0x00, 0x01})},
      {"text that is not a sub-message", bytes({'h', 'e', 'l', 'l', 'o'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventMessage decoded;
    EXPECT_FALSE(decoded.ParseFromString(c.bytes));
  }
}

// One row for both directions: build fills an empty message through the setters, and expected is
// its encoding, which is also parsed back.
struct SubMessageCase {
  const char* name;
  std::function<void(EventMessage&)> build;
  std::string expected;
};

TEST(PresentProtoRoundTrip, EverySubMessageAndFieldHasItsNumberAndWireType) {
  const SubMessageCase cases[] = {
      {"timestamp is int64 (negative as ten bytes)", [](EventMessage& m) { m.set_timestamp(-1); },
       bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"keyEvent",
       [](EventMessage& m) {
         auto* k = m.mutable_keyevent();
         k->set_pressed(true);
         k->set_usbkeycode(0x070004);
         k->set_lockstates(0);
         k->set_capslockstate(false);
         k->set_numlockstate(true);
       },
       bytes({0x1A, 0x0C, 0x10, 0x01, 0x18, 0x84, 0x80, 0x1C, 0x20, 0x00, 0x28, 0x00, 0x30, 0x01})},
      {"textEvent is UTF-8", [](EventMessage& m) { m.mutable_textevent()->set_text("\xC3\xA9"); },
       bytes({0x2A, 0x04, 0x0A, 0x02, 0xC3, 0xA9})},
      {"mouseEvent with every field",
       [](EventMessage& m) {
         auto* e = m.mutable_mouseevent();
         e->set_x(-1);
         e->set_y(2);
         e->set_button(MouseEvent::BUTTON_MAX);
         e->set_buttondown(false);
         e->set_wheeldeltax(1.0f);
         e->set_wheeldeltay(-1.0f);
         e->set_wheelticksx(0.5f);
         e->set_wheelticksy(2.0f);
         e->set_deltax(3);
         e->set_deltay(-4);
         auto* f = e->mutable_fractionalcoordinate();
         f->set_x(0.25f);
         f->set_y(1.0f);
         f->set_screenid(7);
       },
       bytes({0x22, 0x40, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,  // x -1
              0x10, 0x02,                                                                    // y 2
              0x28, 0x06,                                                                    // button BUTTON_MAX
              0x30, 0x00,                                                                    // buttonDown false
              0x3D, 0x00, 0x00, 0x80, 0x3F,                                                  // wheelDeltaX 1
              0x45, 0x00, 0x00, 0x80, 0xBF,                                                  // wheelDeltaY -1
              0x4D, 0x00, 0x00, 0x00, 0x3F,                                                  // wheelTicksX 0.5
              0x55, 0x00, 0x00, 0x00, 0x40,                                                  // wheelTicksY 2
              0x58, 0x03,                                                                    // deltaX 3
              0x60, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,              // deltaY -4
              0x6A, 0x0C, 0x0D, 0x00, 0x00, 0x80, 0x3E, 0x15, 0x00, 0x00, 0x80, 0x3F, 0x18, 0x07})},
      {"touchEvent with a full point and a second point",
       [](EventMessage& m) {
         auto* t = m.mutable_touchevent();
         t->set_eventtype(TouchEvent::TOUCH_POINT_CANCEL);
         auto* p = t->add_touchpoints();
         p->set_id(1);
         p->set_x(1.0f);
         p->set_y(0.5f);
         p->set_radiusx(2.0f);
         p->set_radiusy(0.25f);
         p->set_angle(-1.0f);
         p->set_pressure(0.5f);
         auto* f = p->mutable_fractionalcoordinate();
         f->set_screenid(-2);
         t->add_touchpoints()->set_id(300);
       },
       bytes({0x32, 0x36, 0x08, 0x04, 0x12, 0x2D, 0x08, 0x01, 0x15, 0x00, 0x00, 0x80, 0x3F, 0x1D,
              0x00, 0x00, 0x00, 0x3F, 0x25, 0x00, 0x00, 0x00, 0x40, 0x2D, 0x00, 0x00, 0x80, 0x3E,
              0x35, 0x00, 0x00, 0x80, 0xBF, 0x3D, 0x00, 0x00, 0x00, 0x3F, 0x42, 0x0B, 0x18, 0xFE,
              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x12, 0x03, 0x08, 0xAC, 0x02})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventMessage message;
    c.build(message);
    EXPECT_EQ(hex(encode(message)), hex(c.expected));

    EventMessage decoded;
    ASSERT_TRUE(decoded.ParseFromString(c.expected));
    EXPECT_EQ(hex(decoded.SerializeAsString()), hex(message.SerializeAsString()));
    EXPECT_TRUE(decoded.unknown_fields().empty());
    EXPECT_EQ(encode(decoded), c.expected);
  }
}

TEST(PresentProtoSchema, EnumValuesAndPackageNames) {
  EXPECT_EQ(EventMessage().GetTypeName(), "remoting.protocol.EventMessage");
  EXPECT_EQ(TouchEvent::TOUCH_POINT_UNDEFINED, 0);
  EXPECT_EQ(TouchEvent::TOUCH_POINT_START, 1);
  EXPECT_EQ(TouchEvent::TOUCH_POINT_MOVE, 2);
  EXPECT_EQ(TouchEvent::TOUCH_POINT_END, 3);
  EXPECT_EQ(TouchEvent::TOUCH_POINT_CANCEL, 4);
  EXPECT_EQ(MouseEvent::BUTTON_UNDEFINED, 0);
  EXPECT_EQ(MouseEvent::BUTTON_LEFT, 1);
  EXPECT_EQ(MouseEvent::BUTTON_MIDDLE, 2);
  EXPECT_EQ(MouseEvent::BUTTON_RIGHT, 3);
  EXPECT_EQ(MouseEvent::BUTTON_BACK, 4);
  EXPECT_EQ(MouseEvent::BUTTON_FORWARD, 5);
  EXPECT_EQ(MouseEvent::BUTTON_MAX, 6);
}

}  // namespace
