#pragma once

// Owning handles for the GLib/GStreamer objects the adaptor keeps. Every raw
// pointer that the adaptor owns goes into one of these right where it is obtained.

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <string>
#include <utility>

namespace lumora::webrtc {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct GstObjectUnref {
  void operator()(gpointer p) const {
    if (p) gst_object_unref(p);
  }
};
struct GstCapsUnref {
  void operator()(GstCaps* p) const {
    if (p) gst_caps_unref(p);
  }
};
struct GstStructureFree {
  void operator()(GstStructure* p) const {
    if (p) gst_structure_free(p);
  }
};
struct GstPromiseUnref {
  void operator()(GstPromise* p) const {
    if (p) gst_promise_unref(p);
  }
};
struct GstSdpMessageFree {
  void operator()(GstSDPMessage* p) const {
    if (p) gst_sdp_message_free(p);
  }
};
struct SessionDescriptionFree {
  void operator()(GstWebRTCSessionDescription* p) const {
    if (p) gst_webrtc_session_description_free(p);
  }
};
struct GErrorFree {
  void operator()(GError* p) const {
    if (p) g_error_free(p);
  }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct GBytesUnref {
  void operator()(GBytes* p) const {
    if (p) g_bytes_unref(p);
  }
};
struct GstSampleUnref {
  void operator()(GstSample* p) const {
    if (p) gst_sample_unref(p);
  }
};
struct GstBufferUnref {
  void operator()(GstBuffer* p) const {
    if (p) gst_buffer_unref(p);
  }
};
struct GArrayUnref {
  void operator()(GArray* p) const {
    if (p) g_array_unref(p);
  }
};
struct GstMessageUnref {
  void operator()(GstMessage* p) const {
    if (p) gst_message_unref(p);
  }
};

// A GstObject (element, pad, bus, ...) reference.
template <typename T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;
// A plain GObject reference (data channels, transceivers, the ICE agent).
template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;
using CapsPtr = std::unique_ptr<GstCaps, GstCapsUnref>;
using StructurePtr = std::unique_ptr<GstStructure, GstStructureFree>;
using PromisePtr = std::unique_ptr<GstPromise, GstPromiseUnref>;
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, GstSdpMessageFree>;
using SessionDescriptionPtr = std::unique_ptr<GstWebRTCSessionDescription, SessionDescriptionFree>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using BytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using SamplePtr = std::unique_ptr<GstSample, GstSampleUnref>;
using BufferPtr = std::unique_ptr<GstBuffer, GstBufferUnref>;
using GArrayPtr = std::unique_ptr<GArray, GArrayUnref>;
using MessagePtr = std::unique_ptr<GstMessage, GstMessageUnref>;

// Takes a new reference on an object we do not own yet.
template <typename T>
GstRef<T> gstRef(T* object) {
  if (object) gst_object_ref(object);
  return GstRef<T>(object);
}

// Takes the floating reference of a freshly made element, so that adding it to a
// bin later leaves us one reference of our own.
inline GstRef<GstElement> makeElement(const char* factory, const char* name = nullptr) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (e) gst_object_ref_sink(e);
  return GstRef<GstElement>(e);
}

inline std::string takeString(gchar* s) {
  GCharPtr owned(s);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace lumora::webrtc
