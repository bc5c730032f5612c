/*
 * Moves one camera's MJPEG frames from libuvc to the host across three threads. A short-lived
 * stream thread negotiates and starts the stream; libuvc's callback then sorts frames by their
 * JPEG width into the latest-frame slot or the still pairs, and the host copies them out under the
 * matching mutex. is_running gates the preview slot but not the still pairs. An atomic phase
 * settles whether a closing caller joins the stream thread or leaves it behind. Closing waits for
 * that thread first, then cuts the relay loose and hands over the handle.
 */
#include "vexa_camera_preview.h"

#include "vexa_camera_device.h"
#include "vexa_diagnostics.h"
#include "vexa_jpeg_header_reader.h"
#include "vexa_latest_frame_slot.h"
#include "vexa_mutex_lock.h"
#include "vexa_stream_negotiation.h"

#include <chrono>
#include <cstring>
#include <ctime>

namespace {

// How long close_device_handle waits for the close of a handle of its own.
constexpr std::chrono::milliseconds kCloseWait{1500};

// How long a close waits for a stream start under way: one second once the
// scanner has gone; while it is attached, long enough for any start that can
// still end (libuvc 0.0.6 never ends one whose first transfer could not be
// submitted).
constexpr std::chrono::seconds kStartGoneWait{1};
constexpr std::chrono::seconds kStartStuckWait{10};

}  // namespace

uvc_error_t vexa_uvc_get_frame_desc(uvc_device_handle_t* devh, uvc_stream_ctrl_t* ctrl,
                                    uvc_frame_desc_t** desc) {
  if (desc == nullptr) {
    return UVC_ERROR_INVALID_PARAM;
  }
  *desc = nullptr;
  // The output is already null here, so a failed lookup never leaves the caller with an old
  // pointer.
  if (devh == nullptr || ctrl == nullptr) {
    return UVC_ERROR_INVALID_PARAM;
  }
  // uvc_get_format_descs gives the formats of the first streaming interface,
  // the only one that libuvc's public interface reaches; the scanner has one.
  for (const uvc_format_desc_t* format = uvc_get_format_descs(devh); format != nullptr;
       format = format->next) {
    // Frame indexes are numbered within their format, so bFrameIndex means something only under
    // the matching format.
    if (format->bFormatIndex != ctrl->bFormatIndex) {
      continue;
    }
    for (uvc_frame_desc_t* frame = format->frame_descs; frame != nullptr; frame = frame->next) {
      if (frame->bFrameIndex == ctrl->bFrameIndex) {
        *desc = frame;
        return UVC_SUCCESS;
      }
    }
  }
  return UVC_ERROR_INVALID_PARAM;
}

VEXA_Camera_Preview::VEXA_Camera_Preview(uvc_device_handle_t* device_handler)
    : m_device_handle(device_handler),
      request_width(1280),
      request_height(720),
      request_mode(0),
      request_min_fps(1),
      request_max_fps(30),
      request_band_width(1.0f),
      is_running(false),
      m_pLastFrame(nullptr),
      m_pairHV_frame(nullptr, nullptr),
      m_relay(std::make_unique<VEXA_Frame_Relay>(this)) {
  pthread_mutex_init(&preview_mutex, nullptr);
  pthread_mutex_init(&frame_mutex, nullptr);
}

VEXA_Camera_Preview::~VEXA_Camera_Preview() {
  // The thread must end first, because it uses the relay and the members released below. Cutting
  // the relay loose comes next, so that no late frame is stored in a buffer already freed.
  wait_stream_thread();
  if (m_relay) {
    m_relay->cut_loose();
  }
  if (m_pLastFrame != nullptr) {
    uvc_free_frame(m_pLastFrame);
    m_pLastFrame = nullptr;
  }
  for (auto& pair : m_vframe_still_pair) {
    deleteBuffer(pair.first);
    deleteBuffer(pair.second);
  }
  m_vframe_still_pair.clear();
  // This pair can still hold an original whose laser image never came; it is not in the queue, so
  // it is freed separately.
  deleteBuffer(m_pairHV_frame.first);
  deleteBuffer(m_pairHV_frame.second);
  m_pairHV_frame = {nullptr, nullptr};
  pthread_mutex_destroy(&frame_mutex);
  pthread_mutex_destroy(&preview_mutex);
}

// ---------------------------------------------------------------------------
// Stream parameters, start and stop

int VEXA_Camera_Preview::set_preview_width_height_fps_mode_bandwidth(int width, int height,
                                                                     int min_fps, int max_fps,
                                                                     int mode, float band_width) {
  // The request is stored even without a device or when the trial below fails, because
  // stream_offered and the stream thread negotiate from request_width and request_height again.
  request_width = width;
  request_height = height;
  request_mode = mode;
  request_min_fps = min_fps;
  request_max_fps = max_fps;
  request_band_width = band_width;
  if (m_device_handle == nullptr) {
    return UVC_ERROR_INVALID_DEVICE;
  }
  uvc_stream_ctrl_t ctrl{};
  const uvc_error_t res = uvc_get_stream_ctrl_format_size(m_device_handle, &ctrl,
                                                          UVC_FRAME_FORMAT_MJPEG, width, height,
                                                          max_fps);
  if (res < 0) {
    uvc_perror(res, "uvc_get_stream_ctrl_format_size");
  }
  // Failures are kept as well as successes: stream_offered reuses a good result and negotiates
  // again after a bad one.
  m_trial_result = res;
  m_trial_ctrl = ctrl;
  return res;
}

int VEXA_Camera_Preview::stream_offered() {
  if (m_device_handle == nullptr) {
    return UVC_ERROR_INVALID_DEVICE;
  }
  uvc_stream_ctrl_t ctrl = m_trial_ctrl;
  uvc_error_t res = m_trial_result;
  // m_trial_result starts as UVC_ERROR_OTHER, so a call without any earlier trial also negotiates
  // here.
  if (res != UVC_SUCCESS) {
    ctrl = uvc_stream_ctrl_t{};
    res = vexa_negotiate_stream(m_device_handle, &ctrl, request_width, request_height);
  }
  if (res != UVC_SUCCESS) {
    VEXA_LOG_ERROR("could not negotiate with camera, uvc error code:%d", res);
    return res;
  }
  if (const uvc_error_t missing = vexa_stream_endpoint_check(m_device_handle, ctrl)) {
    VEXA_LOG_ERROR("camera has no streaming endpoint");
    return missing;
  }
  return 0;
}

int VEXA_Camera_Preview::start_preview() {
  if (is_running.load()) {
    return 0;
  }
  {
    VEXA_Mutex_Lock lock(preview_mutex);
    // Set even when no thread is started below. A finished thread counts as joinable until
    // wait_stream_thread collects it, so a start after stop_preview creates no second one; the
    // flag alone lets the frames of the running stream through again.
    is_running.store(true);
    if (!m_stream_thread_joinable && !m_closing.load() && !stream_thread_left_behind()) {
      // Stored before the thread exists: a thread that ends at once stores kStreamDone itself, and
      // a later store here would overwrite that.
      m_stream_phase->store(kStreamWorking);
      m_stream_thread_joinable =
          pthread_create(&m_stream_thread, nullptr, &preview_stream_thread_func, this) == 0;
      if (!m_stream_thread_joinable) {
        m_stream_phase->store(kStreamDone);
      }
    }
  }
  VEXA_LOG_INFO("pthread_create");
  return 0;
}

int VEXA_Camera_Preview::stop_preview() {
  // The flag is cleared before the slot, so callbacks that begin after this point are refused and
  // do not refill it.
  is_running.store(false);
  clear_preview_frame();
  return 0;
}

void* VEXA_Camera_Preview::preview_stream_thread_func(void* arg) {
  static_cast<VEXA_Camera_Preview*>(arg)->preview_stream_thread();
  return arg;
}

void VEXA_Camera_Preview::preview_stream_thread() {
  // A copy of its own: when the thread is left behind in libuvc, this object
  // may be gone by the time the thread comes back.
  const std::shared_ptr<std::atomic<int>> phase = m_stream_phase;
  if (m_closing.load() || m_device_handle == nullptr) {
    phase->store(kStreamDone);
    return;
  }
  uvc_stream_ctrl_t ctrl{};
  const uvc_error_t res = vexa_negotiate_stream(m_device_handle, &ctrl, request_width, request_height);
  if (res != UVC_SUCCESS) {
    VEXA_LOG_ERROR("could not negotiate with camera, uvc error code:%d", res);
    phase->store(kStreamDone);
    return;
  }
  uvc_frame_desc_t* frame_desc = nullptr;
  // Negotiation talks to the camera and takes time, so a close may have been asked for meanwhile;
  // m_closing is checked once more before the start.
  if (uvc_get_frame_desc(m_device_handle, &ctrl, &frame_desc) != UVC_SUCCESS ||
      frame_desc == nullptr || m_closing.load()) {
    phase->store(kStreamDone);
    return;
  }
  do_preview(&ctrl);
  // Once the phase is kStreamLeftBehind, only the local copy of the pointer may be used; even
  // reading m_stream_phase would touch an object that may be gone.
  if (phase->load() == kStreamLeftBehind) {
    vexa_uncount_stuck_stream();  // it came back after all
    return;  // touch nothing of this object any more
  }
  VEXA_LOG_INFO("do_preview");
  phase->store(kStreamDone);
}

void VEXA_Camera_Preview::do_preview(uvc_stream_ctrl_t* ctrl) {
  const std::shared_ptr<std::atomic<int>> phase = m_stream_phase;
  if (const uvc_error_t missing = vexa_stream_endpoint_check(m_device_handle, *ctrl)) {
    // libuvc would never come back from a start whose first transfer it
    // cannot submit.
    VEXA_LOG_ERROR("camera has no streaming endpoint");
    VEXA_LOG_ERROR("fail start streaming, error code:%d", missing);
    return;
  }
  // From here until the exchange below, wait_stream_thread may give this thread up; in every other
  // phase it keeps waiting for the join.
  phase->store(kStreamStarting);
  const uvc_error_t res =
      uvc_start_streaming(m_device_handle, ctrl, &VEXA_Frame_Relay::callback, m_relay.get(), 0);
  int starting = kStreamStarting;
  // This thread and wait_stream_thread both try to move the phase on from kStreamStarting, and
  // exactly one succeeds. If this one does, the waiter goes on to join it and the object stays
  // usable; if the waiter does, the members are off limits from here.
  if (!phase->compare_exchange_strong(starting, kStreamAfterStart)) {
    return;  // left behind while libuvc hung
  }
  if (res == UVC_SUCCESS) {
    clear_preview_frame();
  } else {
    VEXA_LOG_ERROR("fail start streaming, error code:%d", res);
  }
}

// ---------------------------------------------------------------------------
// The latest preview frame

void VEXA_Camera_Preview::uvc_preview_frame_callback_inner(uvc_frame_t* frame) {
  if (!is_running.load() || frame == nullptr || frame->frame_format == UVC_FRAME_FORMAT_UNKNOWN ||
      frame->data == nullptr || frame->data_bytes == 0) {
    return;
  }
  add_preview_frame(frame);
}

void VEXA_Camera_Preview::add_preview_frame(uvc_frame_t* frame) {
  // The callback thread stores while the host's thread may be copying the same slot out in
  // get_preview2buffer, hence the lock.
  VEXA_Mutex_Lock lock(preview_mutex);
  VEXA_Latest_Frame_Slot::store(m_pLastFrame, m_last_frame_capacity, frame);
}

void VEXA_Camera_Preview::clear_preview_frame() {
  VEXA_Mutex_Lock lock(preview_mutex);
  if (VEXA_Latest_Frame_Slot::clear(m_pLastFrame, m_last_frame_capacity)) {
    VEXA_LOG_INFO("clear_preview_frame");
  }
}

int VEXA_Camera_Preview::get_preview2buffer(char* inBuffer, unsigned long ulLength) {
  if (!is_running.load()) {
    return -1;
  }
  VEXA_Mutex_Lock lock(preview_mutex);
  return VEXA_Latest_Frame_Slot::copy_out(m_pLastFrame, inBuffer, ulLength);
}

// ---------------------------------------------------------------------------
// Still images

void VEXA_Camera_Preview::GetFrameRealSize(uvc_frame_t* pFrame, int& nWidth, int& nHeight) {
  // The sizes stay untouched; uvc_preview_frame_callback starts them at 0, so an empty frame is
  // dropped there.
  if (pFrame == nullptr || pFrame->data == nullptr || pFrame->data_bytes == 0) {
    return;
  }
  // One reader per thread: the callback thread keeps its decompressor from
  // frame to frame.
  thread_local VEXA_Jpeg_Header_Reader reader;
  reader.read(static_cast<const unsigned char*>(pFrame->data), pFrame->data_bytes, nWidth,
              nHeight);
}

void VEXA_Camera_Preview::deleteBuffer(uvc_frame_t* still_frame) {
  VEXA_Still_Pairing::free_still_frame(still_frame);
}

void VEXA_Camera_Preview::uvc_preview_frame_callback(uvc_frame_t* frame, void* vptr_args) {
  auto* self = static_cast<VEXA_Camera_Preview*>(vptr_args);
  if (self == nullptr) {
    return;
  }
  int nWidth = 0;
  int nHeight = 0;
  // The call comes from libuvc's C code, which an exception must not unwind through; a frame that
  // throws is dropped.
  try {
    GetFrameRealSize(frame, nWidth, nHeight);
  } catch (...) {
    VEXA_LOG_INFO("CATCH ERROR");
    return;
  }
  if (nWidth == 0 || nHeight == 0) {
    return;
  }
  // Width alone decides: a JPEG 1536 pixels wide is a preview frame whatever its height, while one
  // 1920 wide is taken as an original.
  if (nWidth == VEXA_PREVIEW_WIDTH) {
    self->handle_preview_width_frame(frame);
  } else {
    VEXA_LOG_INFO("frame nWidth %d", nWidth);
    self->handle_original_frame(frame);
  }
}

bool VEXA_Camera_Preview::device_is_hv() const {
  // Without a camera_device the answer is false, and confirm_still_pair then does nothing because
  // it checks the pointer again.
  return camera_device != nullptr && camera_device->IsHV_Device();
}

void VEXA_Camera_Preview::confirm_still_pair() {
  if (camera_device != nullptr) {
    camera_device->vexa_device_file_validate_order_status(true);
  }
}

void VEXA_Camera_Preview::handle_preview_width_frame(uvc_frame_t* frame) {
  const bool hv = device_is_hv();
  uvc_preview_frame_callback_inner(frame);
  // complete_pair stands first in the condition so that it runs for HV devices too; just the
  // confirmation is skipped for them.
  if (VEXA_Still_Pairing::complete_pair(m_pairHV_frame, m_vframe_still_pair, frame_mutex, frame) &&
      !hv) {
    confirm_still_pair();
  }
}

void VEXA_Camera_Preview::handle_original_frame(uvc_frame_t* frame) {
  // No mutex is passed: m_pairHV_frame is used on the callback path and by the destructor, which
  // cuts the relay loose first.
  VEXA_Still_Pairing::hold_original(m_pairHV_frame, frame);
}

void VEXA_Camera_Preview::get_catched_size(unsigned long& Srcdata_bytes,
                                           unsigned long& Ldata_bytes) {
  unsigned long src = 0;
  unsigned long laser = 0;
  {
    VEXA_Mutex_Lock lock(frame_mutex);
    if (m_vframe_still_pair.empty()) {
      return;
    }
    src = m_vframe_still_pair.front().first->data_bytes;
    laser = m_vframe_still_pair.front().second->data_bytes;
    Srcdata_bytes = src;
    Ldata_bytes = laser;
  }
  VEXA_LOG_INFO("first is %d,second is %d", static_cast<int>(src), static_cast<int>(laser));
}

void VEXA_Camera_Preview::get_catched_data(char* pSrcData, char* pLData) {
  VEXA_Mutex_Lock lock(frame_mutex);
  if (m_vframe_still_pair.empty()) {
    return;
  }
  // Copies the two pointers, not the images, so they stay usable until the entry is erased below.
  auto [original, laser] = m_vframe_still_pair.front();
  if (pSrcData != nullptr) {
    std::memcpy(pSrcData, original->data, original->data_bytes);
  }
  if (pLData != nullptr) {
    std::memcpy(pLData, laser->data, laser->data_bytes);
  }
  // Erasing the entry would drop just the pointers, so the images are freed first. The pair goes
  // even if a buffer was null and its half was not copied.
  deleteBuffer(original);
  deleteBuffer(laser);
  m_vframe_still_pair.erase(m_vframe_still_pair.begin());
}

// ---------------------------------------------------------------------------
// Closing the device handle

bool VEXA_Camera_Preview::stream_thread_left_behind() const {
  return m_stream_phase->load() == kStreamLeftBehind;
}

bool VEXA_Camera_Preview::wait_stream_thread() {
  bool joinable = false;
  pthread_t thread{};
  {
    // Taking the flag under the lock lets just one caller join the thread. The lock is released
    // before the wait, because the stream thread takes preview_mutex in clear_preview_frame and a
    // join under it would deadlock.
    VEXA_Mutex_Lock lock(preview_mutex);
    joinable = m_stream_thread_joinable;
    thread = m_stream_thread;
    m_stream_thread_joinable = false;
  }
  if (!joinable) {
    // With nothing to join, the phase answers, so a repeated call still returns false after the
    // thread was left behind.
    return !stream_thread_left_behind();
  }
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  const auto give_up = started + kStartGoneWait;
  const auto give_up_attached = started + kStartStuckWait;
  for (;;) {
    timespec until{};
    // pthread_timedjoin_np takes an absolute wall-clock time, so each round waits until 50 ms from
    // now. The overall limits use steady_clock and are not moved by clock changes.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 50'000'000;
    // Carries into seconds: 980,000,000 ns plus 50,000,000 gives 1,030,000,000, which becomes
    // 30,000,000 ns in the next second.
    if (until.tv_nsec >= 1'000'000'000) {
      until.tv_nsec -= 1'000'000'000;
      ++until.tv_sec;
    }
    if (pthread_timedjoin_np(thread, nullptr, &until) == 0) {
      return true;
    }
    const auto now = clock::now();
    // A thread in any other phase still uses this object, so it is waited for without limit.
    if (now < give_up || m_stream_phase->load() != kStreamStarting) {
      continue;
    }
    const bool attached = vexa_handle_attached(m_device_handle);
    // With the start still pending after 3 s, an attached scanner gets more time but a missing one
    // does not; after 10 s the thread is given up either way.
    if (attached && now < give_up_attached) {
      continue;
    }
    int starting = kStreamStarting;
    // If the exchange fails, the start has just returned, and the next round joins the thread as
    // usual.
    if (m_stream_phase->compare_exchange_strong(starting, kStreamLeftBehind)) {
      // Nobody will join this thread any more, so it is detached to free its resources whenever it
      // ends.
      pthread_detach(thread);
      vexa_count_stuck_stream();
      if (attached) {
        VEXA_LOG_INFO("stream start did not return, stream thread left behind");
      } else {
        VEXA_LOG_INFO("camera gone while the stream started, stream thread left behind");
      }
      return false;
    }
  }
}

VEXA_Closing_Handle VEXA_Camera_Preview::release_device_handle() {
  m_closing.store(true);  // a stream thread that has not begun yet starts nothing
  const bool thread_ended = wait_stream_thread();
  VEXA_Closing_Handle closing;
  // A second call finds the handle already taken and returns an empty result.
  if (m_device_handle == nullptr) {
    return closing;
  }
  closing.handle = m_device_handle;
  // Tells the closer that a thread left behind may still be inside libuvc with this handle.
  closing.in_use = !thread_ended;
  m_device_handle = nullptr;
  // Frames that the stream still delivers go nowhere from here on.
  if (m_relay) {
    m_relay->cut_loose();
    // libuvc still holds the relay's address as its callback argument, so the relay travels with
    // the handle instead of dying with this object.
    closing.relay = std::move(m_relay);
  }
  return closing;
}

bool VEXA_Camera_Preview::close_device_handle() {
  return vexa_close_handle(release_device_handle(), kCloseWait);
}
