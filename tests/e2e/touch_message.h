#pragma once

// A touch as the display sends it on its "pc-dc" data channel: one contact of one event,
// at a place given as a share of the picture's width and height.

#include <QByteArray>

#include <string>

#include "present/event.pb.h"

namespace lumora::test {

inline QByteArray touchMessage(remoting::protocol::TouchEvent::TouchEventType type, int id, float x, float y) {
  remoting::protocol::EventMessage message;
  auto* touch = message.mutable_touchevent();
  touch->set_eventtype(type);
  auto* point = touch->add_touchpoints();
  point->set_id(unsigned(id));
  point->set_x(x);
  point->set_y(y);
  const std::string bytes = message.SerializeAsString();
  return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

}  // namespace lumora::test
