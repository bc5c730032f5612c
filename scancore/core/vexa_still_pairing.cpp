/*
 * Builds pairs of copied frames in two steps: hold_original fills the first half of the pending
 * pair, complete_pair fills the second and hands the pair to the queue. The pending pair owns its
 * copies until the push succeeds. The frame mutex covers the push alone, not the pending pair.
 */
#include "vexa_still_pairing.h"

#include "vexa_latest_frame_slot.h"
#include "vexa_mutex_lock.h"

#include <cstring>
#include <new>

uvc_frame_t* VEXA_Still_Pairing::copy_still_frame(const uvc_frame_t* frame) {
  uvc_frame_t* copy = uvc_allocate_frame(frame->data_bytes);
  if (copy == nullptr) {
    return nullptr;
  }
  if (copy->data == nullptr) {
    uvc_free_frame(copy);
    return nullptr;
  }
  vexa_copy_frame_fields(copy, frame);
  copy->library_owns_data = 1;
  std::memcpy(copy->data, frame->data, frame->data_bytes);
  return copy;
}

void VEXA_Still_Pairing::free_still_frame(uvc_frame_t* still_frame) {
  if (still_frame != nullptr) {
    uvc_free_frame(still_frame);
  }
}

void VEXA_Still_Pairing::hold_original(vexa_still_pair& pending, const uvc_frame_t* frame) {
  // The copy comes first: without memory for it the frame is dropped and an
  // original already pending stays pending.
  uvc_frame_t* original = copy_still_frame(frame);
  if (original == nullptr) {
    return;
  }
  free_still_frame(pending.first);
  free_still_frame(pending.second);
  pending = {original, nullptr};
}

bool VEXA_Still_Pairing::complete_pair(vexa_still_pair& pending, std::vector<vexa_still_pair>& queue,
                                       pthread_mutex_t& frame_mutex, const uvc_frame_t* frame) {
  if (pending.first == nullptr) {
    return false;
  }
  if (pending.second != nullptr) {
    free_still_frame(pending.second);
    pending.second = nullptr;
  }
  pending.second = copy_still_frame(frame);
  if (pending.second == nullptr) {
    return false;  // no memory: the original stays pending
  }
  // Growing the vector can throw, which leaves the queue unchanged and releases the lock on the
  // way out; the new copy is then freed and the original waits for another frame.
  try {
    VEXA_Mutex_Lock lock(frame_mutex);
    queue.push_back(pending);
  } catch (const std::bad_alloc&) {
    free_still_frame(pending.second);
    pending.second = nullptr;
    return false;
  }
  // Cleared without freeing, since the queue now holds these pointers.
  pending = {nullptr, nullptr};
  return true;
}
