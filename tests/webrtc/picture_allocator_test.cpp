#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "webrtc/internal/gst_handles.h"
#include "webrtc/internal/picture_allocator.h"

namespace lumora::webrtc {
namespace {

// Maps a buffer for as long as it lives.
class Mapped {
 public:
  Mapped(GstBuffer* buffer, GstMapFlags flags) : _buffer(buffer) { _ok = gst_buffer_map(buffer, &_info, flags); }
  ~Mapped() {
    if (_ok) gst_buffer_unmap(_buffer, &_info);
  }
  bool ok() const { return _ok; }
  std::uint8_t* data() const { return _info.data; }
  std::string text() const { return std::string(reinterpret_cast<const char*>(_info.data), _info.size); }

 private:
  GstBuffer* _buffer;
  GstMapInfo _info{};
  bool _ok = false;
};

class PictureAllocator : public testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
  void SetUp() override { _allocator.reset(internal::newPictureAllocator()); }

  BufferPtr picture(const char* content) {
    GstAllocationParams params;
    gst_allocation_params_init(&params);
    BufferPtr buffer(gst_buffer_new_allocate(_allocator.get(), std::strlen(content), &params));
    gst_buffer_fill(buffer.get(), 0, content, std::strlen(content));
    return buffer;
  }

  GstRef<GstAllocator> _allocator;
};

// What a decoder does with each picture: it keeps it mapped for writing as a reference
// while the base class makes the output buffer writable. The copy must show the
// picture without copying its bytes, and the two must stay apart afterwards, whichever
// is written first.
TEST_F(PictureAllocator, AnOutputCopyOfAPictureHeldForWritingSharesItsBytesUntilOneIsWritten) {
  for (const bool decoderWritesFirst : {true, false}) {
    SCOPED_TRACE(decoderWritesFirst ? "the decoder reuses its picture first" : "the copy is written first");
    BufferPtr decoded = picture("picture one");
    auto* reference = new Mapped(decoded.get(), GstMapFlags(GST_MAP_READWRITE));
    ASSERT_TRUE(reference->ok());
    const std::uint8_t* decodedBytes = reference->data();

    BufferPtr output(gst_buffer_make_writable(gst_buffer_ref(decoded.get())));
    ASSERT_NE(output.get(), decoded.get());
    {
      Mapped shown(output.get(), GST_MAP_READ);
      ASSERT_TRUE(shown.ok());
      EXPECT_EQ(shown.data(), decodedBytes) << "the output was a copy of the bytes";
      EXPECT_EQ(shown.text(), "picture one");
    }
    delete reference;

    if (decoderWritesFirst) {
      // The pool hands the decoder its buffer again while the copy is still shown.
      Mapped next(decoded.get(), GstMapFlags(GST_MAP_READWRITE));
      ASSERT_TRUE(next.ok());
      std::memcpy(next.data(), "picture two", 11);
      Mapped shown(output.get(), GST_MAP_READ);
      EXPECT_EQ(shown.text(), "picture one");
      EXPECT_NE(shown.data(), next.data());
    } else {
      {
        Mapped changed(output.get(), GST_MAP_WRITE);
        ASSERT_TRUE(changed.ok());
        std::memcpy(changed.data(), "changed", 7);
      }
      Mapped original(decoded.get(), GST_MAP_READ);
      EXPECT_EQ(original.text(), "picture one");
      Mapped copy(output.get(), GST_MAP_READ);
      EXPECT_EQ(copy.text(), "changed one");
    }
  }
}

// Once the copy is gone, the picture is its own again: writing it copies nothing.
TEST_F(PictureAllocator, APictureNoLongerSharedIsWrittenInPlace) {
  BufferPtr decoded = picture("abcdef");
  const std::uint8_t* before = nullptr;
  {
    Mapped m(decoded.get(), GST_MAP_READ);
    before = m.data();
  }
  { BufferPtr copy(gst_buffer_copy_deep(decoded.get())); }
  Mapped again(decoded.get(), GST_MAP_WRITE);
  EXPECT_EQ(again.data(), before);
}

// A part shared out of a picture is read-only and keeps its bytes when the picture is
// written.
TEST_F(PictureAllocator, ASharedPartIsReadOnlyAndKeepsItsBytes) {
  BufferPtr decoded = picture("0123456789");
  BufferPtr part(gst_buffer_copy_region(decoded.get(), GST_BUFFER_COPY_MEMORY, 2, 5));
  GstMemory* memory = gst_buffer_peek_memory(part.get(), 0);
  GstMapInfo info;
  EXPECT_FALSE(gst_memory_map(memory, &info, GST_MAP_WRITE));
  {
    Mapped whole(decoded.get(), GST_MAP_WRITE);
    ASSERT_TRUE(whole.ok());
    std::memset(whole.data(), 'x', 10);
  }
  Mapped shown(part.get(), GST_MAP_READ);
  EXPECT_EQ(shown.text(), "23456");
}

// What a video pool asks for: aligned rows, and a zeroed prefix and padding on request.
TEST_F(PictureAllocator, AlignmentPrefixAndPaddingAreKept) {
  GstAllocationParams params;
  gst_allocation_params_init(&params);
  params.align = 63;
  params.prefix = 16;
  params.padding = 32;
  params.flags = GstMemoryFlags(GST_MEMORY_FLAG_ZERO_PREFIXED | GST_MEMORY_FLAG_ZERO_PADDED);
  GstMemory* memory = gst_allocator_alloc(_allocator.get(), 100, &params);
  ASSERT_NE(memory, nullptr);
  gsize offset = 0, maxsize = 0;
  EXPECT_EQ(gst_memory_get_sizes(memory, &offset, &maxsize), 100u);
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(maxsize, 148u);
  gst_memory_resize(memory, -16, 148);  // the whole block, prefix and padding included
  GstMapInfo info;
  ASSERT_TRUE(gst_memory_map(memory, &info, GST_MAP_READ));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(info.data) % 64, 0u);
  for (gsize i = 0; i < 16; ++i) EXPECT_EQ(info.data[i], 0) << i;
  for (gsize i = 116; i < 148; ++i) EXPECT_EQ(info.data[i], 0) << i;
  gst_memory_unmap(memory, &info);
  gst_memory_unref(memory);
}

}  // namespace
}  // namespace lumora::webrtc
