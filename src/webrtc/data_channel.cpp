#include "webrtc/internal/glib_glue.h"
#include "webrtc/internal/peer_connection_impl.h"

namespace lumora::webrtc {

using namespace internal;

namespace {
using WeakChannel = std::weak_ptr<DataChannel::Impl>;

// Posts `fn(impl)` to the Qt thread if the channel still exists there.
template <typename Fn>
void postTo(const WeakChannel& weak, Fn fn) {
  postToQt([weak, fn = std::move(fn)]() mutable {
    if (auto self = weak.lock()) fn(*self);
  });
}
}  // namespace

std::shared_ptr<DataChannel::Impl> DataChannel::Impl::wrap(GstWebRTCDataChannel* native) {
  auto impl = std::make_shared<Impl>();
  impl->channel.reset(GST_WEBRTC_DATA_CHANNEL(g_object_ref(native)));
  gchar* label = nullptr;
  g_object_get(native, "label", &label, nullptr);
  impl->label = takeString(label);
  WeakChannel weak = impl;
  impl->handlers.push_back(connectHook(
      native, "notify::ready-state", weak, +[](GstWebRTCDataChannel* ch, GParamSpec*, gpointer data) {
        const auto state = fromGst(enumProperty<GstWebRTCDataChannelState>(ch, "ready-state"));
        postTo(static_cast<Hook<WeakChannel>*>(data)->data, [state](Impl& self) { self.setState(state); });
      }));
  impl->handlers.push_back(connectHook(
      native, "on-message-string", weak, +[](GstWebRTCDataChannel*, gchar* text, gpointer data) {
        postTo(static_cast<Hook<WeakChannel>*>(data)->data,
               [copy = std::string(text ? text : "")](Impl& self) { self.notify(&DataChannel::onTextMessage, copy); });
      }));
  impl->handlers.push_back(connectHook(
      native, "on-message-data", weak, +[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
        gsize size = 0;
        const auto* raw = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
        postTo(static_cast<Hook<WeakChannel>*>(data)->data, [copy = QByteArray(raw, qsizetype(size))](Impl& self) {
          self.notify(&DataChannel::onBinaryMessage, copy);
        });
      }));
  // The channel may have opened before the handlers were connected.
  const auto state = fromGst(enumProperty<GstWebRTCDataChannelState>(native, "ready-state"));
  if (state != DataChannelState::Connecting) postTo(weak, [state](Impl& self) { self.setState(state); });
  return impl;
}

DataChannel::Impl::~Impl() {
  for (gulong h : handlers) g_signal_handler_disconnect(channel.get(), h);
}

void DataChannel::Impl::closeWithConnection() {
  connectionClosed = true;
  state = DataChannelState::Closed;
}

void DataChannel::Impl::setState(DataChannelState next) {
  if (connectionClosed) return;
  if (next == state) return;
  state = next;
  notify(&DataChannel::onStateChange, next);
}

DataChannel::DataChannel(std::shared_ptr<Impl> impl) : _impl(std::move(impl)) { _impl->owner = this; }

DataChannel::~DataChannel() { _impl->owner = nullptr; }

const std::string& DataChannel::label() const { return _impl->label; }
DataChannelState DataChannel::state() const { return _impl->state; }

int DataChannel::id() const {
  gint id = -1;
  g_object_get(_impl->channel.get(), "id", &id, nullptr);
  return id;
}

bool DataChannel::ordered() const {
  gboolean ordered = TRUE;
  g_object_get(_impl->channel.get(), "ordered", &ordered, nullptr);
  return ordered;
}

int DataChannel::maxRetransmits() const {
  gint value = -1;
  g_object_get(_impl->channel.get(), "max-retransmits", &value, nullptr);
  return value;
}

int DataChannel::maxPacketLifeTime() const {
  gint value = -1;
  g_object_get(_impl->channel.get(), "max-packet-lifetime", &value, nullptr);
  return value;
}

std::string DataChannel::protocol() const {
  gchar* protocol = nullptr;
  g_object_get(_impl->channel.get(), "protocol", &protocol, nullptr);
  return takeString(protocol);
}

bool DataChannel::send(const std::string& text) {
  if (_impl->state != DataChannelState::Open) return false;
  g_signal_emit_by_name(_impl->channel.get(), "send-string", text.c_str());
  return true;
}

bool DataChannel::sendBinary(const QByteArray& data) {
  if (_impl->state != DataChannelState::Open) return false;
  BytesPtr bytes(g_bytes_new(data.constData(), gsize(data.size())));
  g_signal_emit_by_name(_impl->channel.get(), "send-data", bytes.get());
  return true;
}

void DataChannel::close() {
  if (_impl->state == DataChannelState::Closed) return;
  g_signal_emit_by_name(_impl->channel.get(), "close");
}

}  // namespace lumora::webrtc
