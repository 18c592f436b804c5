/*
 * Implements a GStreamer allocator whose memories share reference-counted blocks of bytes.
 * allocPicture makes a block with one memory over it; copying or sharing adds another memory that
 * holds the same block. mapPicture gives a memory its own block when it is mapped for writing
 * while others hold the bytes. Each memory's lock guards its block pointer, while the atomic
 * holder count decides when the bytes are freed.
 */
#include "webrtc/internal/picture_allocator.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace lumora::webrtc::internal {

namespace {

// The bytes of one picture, shared by a memory and its copies.
struct Block {
  // Starts at one for the memory that the creator will put over the block.
  std::atomic<int> holders{1};
  gpointer allocated = nullptr;
  std::uint8_t* data = nullptr;  // aligned; a memory's offset counts from here
  gsize maxsize = 0;
};

Block* newBlock(gsize maxsize, gsize alignMask) {
  auto* block = new Block;
  block->allocated = g_malloc(maxsize + alignMask);
  const auto address = reinterpret_cast<std::uintptr_t>(block->allocated);
  // Rounds up to the alignment, for which the mask must be a power of two minus one. With mask 15,
  // address 0x1008 becomes 0x1010; the extra alignMask bytes allocated above make room for the
  // shift.
  block->data = reinterpret_cast<std::uint8_t*>((address + alignMask) & ~static_cast<std::uintptr_t>(alignMask));
  block->maxsize = maxsize;
  return block;
}

void releaseBlock(Block* block) {
  // fetch_sub returns the count before the decrement, so only the last holder sees 1 and frees the
  // bytes.
  if (block->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  g_free(block->allocated);
  delete block;
}

struct PictureMemory {
  GstMemory memory;  // first: the memory is handed out as this
  GMutex lock;       // guards `block`, which a write mapping may replace
  Block* block;
};

// Takes over one hold on the block from the caller and does not add its own.
PictureMemory* newMemory(GstAllocator* allocator, GstMemoryFlags flags, Block* block, gsize alignMask, gsize offset,
                         gsize size) {
  auto* m = g_new0(PictureMemory, 1);
  gst_memory_init(&m->memory, flags, allocator, nullptr, block->maxsize, alignMask, offset, size);
  g_mutex_init(&m->lock);
  m->block = block;
  return m;
}

Block* heldBlock(PictureMemory* m) {
  g_mutex_lock(&m->lock);
  Block* block = m->block;
  // Counting under the lock keeps a write mapping from swapping out and releasing the block
  // between the read and the increment.
  block->holders.fetch_add(1, std::memory_order_relaxed);
  g_mutex_unlock(&m->lock);
  return block;
}

gpointer mapPicture(GstMemory* memory, gsize, GstMapFlags flags) {
  auto* m = reinterpret_cast<PictureMemory*>(memory);
  g_mutex_lock(&m->lock);
  if ((flags & GST_MAP_WRITE) && m->block->holders.load(std::memory_order_acquire) > 1) {
    Block* own = newBlock(m->block->maxsize, memory->align);
    // Copies all of maxsize, so the memory's offset still fits the new block, and does so before
    // giving up the hold that keeps the source alive.
    std::memcpy(own->data, m->block->data, m->block->maxsize);
    releaseBlock(m->block);
    m->block = own;
  }
  gpointer data = m->block->data;
  g_mutex_unlock(&m->lock);
  return data;
}

// Mapping takes no hold, so there is nothing to undo.
void unmapPicture(GstMemory*) {}

gsize sizeFrom(GstMemory* memory, gssize offset, gssize size) {
  if (size >= 0) return static_cast<gsize>(size);
  // A negative size means the rest: of 100 bytes, offset 30 leaves 70 and offset 120 leaves 0.
  return memory->size > static_cast<gsize>(offset) ? memory->size - static_cast<gsize>(offset) : 0;
}

// A new memory over the same bytes.
GstMemory* viewOf(GstMemory* memory, GstMemoryFlags flags, gssize offset, gssize size) {
  Block* block = heldBlock(reinterpret_cast<PictureMemory*>(memory));
  return &newMemory(memory->allocator, flags, block, memory->align, memory->offset + static_cast<gsize>(offset),
                    sizeFrom(memory, offset, size))
              ->memory;
}

GstMemory* copyPicture(GstMemory* memory, gssize offset, gssize size) {
  return viewOf(memory, GstMemoryFlags(0), offset, size);
}

GstMemory* sharePicture(GstMemory* memory, gssize offset, gssize size) {
  // Unlike a copy, a share is marked read-only, so GStreamer refuses to map it for writing.
  return viewOf(memory, GstMemoryFlags(GST_MINI_OBJECT_FLAGS(memory) | GST_MINI_OBJECT_FLAG_LOCK_READONLY), offset,
                size);
}

// Neighbouring views may move to separate blocks on a write, so they are never reported as
// contiguous.
gboolean isSpan(GstMemory*, GstMemory*, gsize*) { return FALSE; }

}  // namespace

}  // namespace lumora::webrtc::internal

namespace {

struct LumoraPictureAllocator {
  GstAllocator parent;
};
struct LumoraPictureAllocatorClass {
  GstAllocatorClass parent_class;
};

G_DEFINE_TYPE(LumoraPictureAllocator, lumora_picture_allocator, GST_TYPE_ALLOCATOR)

GstMemory* allocPicture(GstAllocator* allocator, gsize size, GstAllocationParams* params) {
  using namespace lumora::webrtc::internal;
  // Both values are masks of low one bits, so the OR yields the stricter alignment: 31 | 7 is 31.
  const gsize alignMask = params->align | gst_memory_alignment;
  // Size 1000 with prefix 16 and padding 32 gives 1048 bytes, the padding starting at 1016.
  const gsize maxsize = size + params->prefix + params->padding;
  Block* block = newBlock(maxsize, alignMask);
  if (params->prefix && (params->flags & GST_MEMORY_FLAG_ZERO_PREFIXED)) std::memset(block->data, 0, params->prefix);
  if (params->padding && (params->flags & GST_MEMORY_FLAG_ZERO_PADDED))
    std::memset(block->data + params->prefix + size, 0, params->padding);
  return &newMemory(allocator, params->flags, block, alignMask, params->prefix, size)->memory;
}

void freePicture(GstAllocator*, GstMemory* memory) {
  using namespace lumora::webrtc::internal;
  auto* m = reinterpret_cast<PictureMemory*>(memory);
  // Gives up only this memory's hold; the bytes live on while a copy or share has them.
  releaseBlock(m->block);
  g_mutex_clear(&m->lock);
  g_free(m);
}

void lumora_picture_allocator_class_init(LumoraPictureAllocatorClass* klass) {
  auto* allocatorClass = GST_ALLOCATOR_CLASS(klass);
  allocatorClass->alloc = allocPicture;
  allocatorClass->free = freePicture;
}

void lumora_picture_allocator_init(LumoraPictureAllocator* self) {
  using namespace lumora::webrtc::internal;
  auto* allocator = GST_ALLOCATOR(self);
  allocator->mem_type = "LumoraPicture";
  allocator->mem_map = mapPicture;
  allocator->mem_unmap = unmapPicture;
  allocator->mem_copy = copyPicture;
  allocator->mem_share = sharePicture;
  allocator->mem_is_span = isSpan;
}

}  // namespace

namespace lumora::webrtc::internal {

GstAllocator* newPictureAllocator() {
  auto* allocator = GST_ALLOCATOR(g_object_new(lumora_picture_allocator_get_type(), nullptr));
  // A new GstObject starts with a floating reference; sinking it gives the caller a real one to
  // release.
  gst_object_ref_sink(allocator);
  return allocator;
}

}  // namespace lumora::webrtc::internal
