#pragma once

// Memory for decoded pictures whose copies are taken without copying.
//
// A video decoder keeps the picture it output as a reference for the next ones and
// holds it mapped for writing meanwhile; GStreamer cannot share memory mapped that
// way, so every buffer the decoder base class makes writable on output became a full
// copy of the picture (3 MB at 1080p, each picture). Memory from this allocator is
// copy-on-write instead: a copy shares the picture's bytes, and whichever holder maps
// it for writing first while the bytes are shared gets its own copy then. This relies
// on what decoders do: they finish writing a picture before they output it, so the
// write mapping they keep writes nothing more into a shared picture.

#include <gst/gst.h>

namespace lumora::webrtc::internal {

// A new allocator (transfer full).
GstAllocator* newPictureAllocator();

}  // namespace lumora::webrtc::internal
