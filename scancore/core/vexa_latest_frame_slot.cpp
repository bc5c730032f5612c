/*
 * Keeps one copied frame in a buffer that is replaced when a frame outgrows it. The slot pointer
 * and its capacity are the caller's variables and change together: store sets both for a new
 * buffer, clear resets both, and copy_out only reads the record.
 */
#include "vexa_latest_frame_slot.h"

#include <cstring>

void vexa_copy_frame_fields(uvc_frame_t* dst, const uvc_frame_t* src) {
  dst->data_bytes = src->data_bytes;
  dst->width = src->width;
  dst->height = src->height;
  dst->frame_format = src->frame_format;
  dst->step = src->step;
  dst->sequence = src->sequence;
  dst->capture_time = src->capture_time;
  dst->source = src->source;
}

uvc_frame_t* VEXA_Latest_Frame_Slot::store(uvc_frame_t*& slot, std::size_t& capacity,
                                           const uvc_frame_t* frame) {
  if (slot == nullptr || capacity < frame->data_bytes) {
    clear(slot, capacity);
    // Room for somewhat larger frames to come, so that the buffer is reused
    // while the JPEG sizes vary from frame to frame.
    const std::size_t room = frame->data_bytes + frame->data_bytes / 4;
    // A 1000-byte frame gets room for 1250, so a following one of 1200 bytes reuses the buffer.
    slot = uvc_allocate_frame(room);
    if (slot == nullptr) {
      return nullptr;  // no memory: the slot stays empty
    }
    capacity = room;
  }
  vexa_copy_frame_fields(slot, frame);
  slot->library_owns_data = 1;
  std::memcpy(slot->data, frame->data, frame->data_bytes);
  return slot;
}

bool VEXA_Latest_Frame_Slot::clear(uvc_frame_t*& slot, std::size_t& capacity) {
  if (slot == nullptr) {
    return false;
  }
  uvc_free_frame(slot);
  slot = nullptr;
  capacity = 0;
  return true;
}

int VEXA_Latest_Frame_Slot::copy_out(const uvc_frame_t* slot, char* buffer, unsigned long length) {
  if (slot == nullptr) {
    return -2;
  }
  const std::size_t bytes = slot->data_bytes;
  // A null buffer also gives -3. With 300 bytes held and a length of 1000, the last 700 are
  // zeroed.
  if (buffer == nullptr || bytes > length) {
    return -3;
  }
  std::memcpy(buffer, slot->data, bytes);
  std::memset(buffer + bytes, 0, length - bytes);
  return 0;
}
