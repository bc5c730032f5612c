// Assembling still pairs: an original image held until the next frame of
// preview width, which becomes its laser image, and the queue of complete
// pairs.
#pragma once

#include <libuvc/libuvc.h>
#include <pthread.h>

#include <utility>
#include <vector>

using vexa_still_pair = std::pair<uvc_frame_t*, uvc_frame_t*>;

class VEXA_Still_Pairing {
public:
  /// A copy of the frame with a byte array of its own (every record field
  /// copied), or null when no memory could be had.
  static uvc_frame_t* copy_still_frame(const uvc_frame_t* frame);
  /// Frees a still frame copy (its bytes, then its record); null is ignored.
  static void free_still_frame(uvc_frame_t* still_frame);

  /// A frame of another width: it becomes the pending original, replacing
  /// one already pending. Without memory for its copy the frame is dropped
  /// and the pending pair stays as it was.
  static void hold_original(vexa_still_pair& pending, const uvc_frame_t* frame);
  /// A frame of preview width with an original pending: its copy becomes
  /// the laser image and the pair is appended to the queue under
  /// frame_mutex. Returns whether a pair was queued; without memory the
  /// original stays pending.
  static bool complete_pair(vexa_still_pair& pending, std::vector<vexa_still_pair>& queue,
                            pthread_mutex_t& frame_mutex, const uvc_frame_t* frame);
};
