// The slot that holds the latest preview frame: a frame record with a data
// buffer of its own, reused while the frames fit into it.
#pragma once

#include <libuvc/libuvc.h>

#include <cstddef>

/// Copies every record field of a stream frame except the data pointer and
/// the data ownership, which stay those of the destination.
void vexa_copy_frame_fields(uvc_frame_t* dst, const uvc_frame_t* src);

/// The latest-frame slot. Not locked: its owner guards it.
class VEXA_Latest_Frame_Slot {
public:
  /// Copies the frame into the slot, reusing the slot's buffer when the frame
  /// fits; returns the slot's record, or null when no memory could be had
  /// (the slot is then empty).
  static uvc_frame_t* store(uvc_frame_t*& slot, std::size_t& capacity, const uvc_frame_t* frame);
  /// Empties the slot; whether a frame was held.
  static bool clear(uvc_frame_t*& slot, std::size_t& capacity);
  /// Copies the held frame to the start of the buffer and zero-fills the
  /// rest: 0; -2 with no frame held; -3 when the buffer is shorter than the
  /// frame (nothing written).
  static int copy_out(const uvc_frame_t* slot, char* buffer, unsigned long length);
};
