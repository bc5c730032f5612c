/*
 * Hands stream frames to a preview until the target is cleared; a call counts itself in before
 * loading the target, so cut_loose cannot miss one holding the old pointer.
 */
#include "vexa_frame_relay.h"

#include "vexa_camera_preview.h"

#include <chrono>
#include <thread>

void VEXA_Frame_Relay::callback(uvc_frame_t* frame, void* user) {
  auto* relay = static_cast<VEXA_Frame_Relay*>(user);
  relay->active.fetch_add(1);
  if (VEXA_Camera_Preview* preview = relay->target.load()) {
    VEXA_Camera_Preview::uvc_preview_frame_callback(frame, preview);
  }
  relay->active.fetch_sub(1);
}

void VEXA_Frame_Relay::cut_loose() {
  target.store(nullptr);
  while (active.load() != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
