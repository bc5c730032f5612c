// The user pointer of a libuvc stream: passes each frame on to the preview
// object until the preview cuts it loose.
#pragma once

#include <libuvc/libuvc.h>

#include <atomic>

class VEXA_Camera_Preview;

/// libuvc calls `callback` with the relay as its user pointer. A frame is
/// passed on while `target` is set; `active` counts the calls under way, so
/// that cutting the relay loose can wait until none of them still uses the
/// preview object. A relay outlives its preview object when the stream that
/// calls it cannot be stopped (a handle that had to be left open).
struct VEXA_Frame_Relay {
  explicit VEXA_Frame_Relay(VEXA_Camera_Preview* preview) : target(preview) {}

  static void callback(uvc_frame_t* frame, void* user);

  /// After this no call reaches the preview object any more. Waits for a call
  /// under way, which ends at the latest when the vendor command it may be
  /// sending runs into its time limit.
  void cut_loose();

  std::atomic<VEXA_Camera_Preview*> target;
  std::atomic<int> active{0};
};
