// The scanner's video stream: preview negotiation and start, the latest
// preview frame, and the still-image pairs that arrive inside the stream.
#pragma once

#include <libuvc/libuvc.h>
#include <libuvc/libuvc_config.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "vexa_frame_relay.h"
#include "vexa_handle_closer.h"
#include "vexa_still_pairing.h"

class VEXA_Camera_Device;

/// Width in pixels of every preview frame; a frame of any other width is the
/// original image of a capture.
inline constexpr int VEXA_PREVIEW_WIDTH = 1536;

/// Finds the frame descriptor that a negotiated stream control refers to:
/// the format with the control's bFormatIndex and, in it, the frame with its
/// bFrameIndex. Returns 0 with the descriptor, or UVC_ERROR_INVALID_PARAM with
/// a null descriptor when there is none. libuvc 0.0.6 lacks this call; it is
/// built on uvc_get_format_descs.
uvc_error_t vexa_uvc_get_frame_desc(uvc_device_handle_t* devh, uvc_stream_ctrl_t* ctrl,
                                    uvc_frame_desc_t** desc);

#if !LIBUVC_VERSION_GTE(0, 0, 7)
/// libuvc's own name for the lookup, for the versions that lack it.
inline uvc_error_t uvc_get_frame_desc(uvc_device_handle_t* devh, uvc_stream_ctrl_t* ctrl,
                                      uvc_frame_desc_t** desc) {
  return vexa_uvc_get_frame_desc(devh, ctrl, desc);
}
#endif

/// Runs the MJPEG stream of one opened scanner.
///
/// The stream is negotiated and started by a short-lived thread of its own
/// (start_preview). libuvc then delivers every frame to
/// uvc_preview_frame_callback on its callback thread: frames of preview width
/// replace the latest preview frame, which the host copies out with
/// get_preview2buffer; a frame of another width is held as the original image
/// of a capture and queued, together with the next preview-width frame as its
/// laser image, as a still pair that the host fetches with get_catched_size and
/// get_catched_data.
///
/// Locks: preview_mutex guards m_pLastFrame, frame_mutex guards
/// m_vframe_still_pair; the two are never held together.
///
/// Closing: the owner must not close the libuvc handle with a bare uvc_close.
/// It takes the handle back with release_device_handle() (or has it closed
/// with close_device_handle()), which first waits for the stream thread and
/// cuts the stream loose from this object, and then calls stop_preview().
class VEXA_Camera_Preview {
public:
  explicit VEXA_Camera_Preview(uvc_device_handle_t* device_handler);
  ~VEXA_Camera_Preview();

  VEXA_Camera_Preview(const VEXA_Camera_Preview&) = delete;
  VEXA_Camera_Preview& operator=(const VEXA_Camera_Preview&) = delete;

  // --- stream parameters, start and stop ----------------------------------

  /// Stores the requested stream parameters and tries a negotiation of MJPEG
  /// width x height at max_fps. Returns 0 or libuvc's negative error code.
  int set_preview_width_height_fps_mode_bandwidth(int width, int height, int min_fps,
                                                  int max_fps, int mode, float band_width);
  /// Whether the stream that start_preview would start can be had: the
  /// requested size negotiated (again, as the stream thread negotiates it,
  /// when the trial of set_preview_width_height_fps_mode_bandwidth failed)
  /// and the streaming endpoint libuvc needs present. 0, or libuvc's negative
  /// code after an ERROR line.
  int stream_offered();
  /// Marks the stream running and starts the stream thread; always 0. A second
  /// call while running starts nothing.
  int start_preview();
  /// Marks the stream stopped and drops the latest frame; always 0. The stream
  /// itself ends when the device handle is closed.
  int stop_preview();

  /// Copies the latest preview frame into the host's buffer, zero-filling the
  /// rest of it. Returns 0; -1 when the preview is not running; -2 when no
  /// frame is held yet; -3 when the buffer is shorter than the frame.
  int get_preview2buffer(char* inBuffer, unsigned long ulLength);

  static void* preview_stream_thread_func(void* arg);
  void preview_stream_thread();
  void do_preview(uvc_stream_ctrl_t* ctrl);

  void uvc_preview_frame_callback_inner(uvc_frame_t* frame);
  void add_preview_frame(uvc_frame_t* frame);
  void clear_preview_frame();

  // --- still images -------------------------------------------------------

  /// libuvc's frame callback; vptr_args is the preview object.
  static void uvc_preview_frame_callback(uvc_frame_t* frame, void* vptr_args);
  /// Reads the image size from the frame's JPEG header; on an unreadable header
  /// nWidth and nHeight keep their values.
  static void GetFrameRealSize(uvc_frame_t* pFrame, int& nWidth, int& nHeight);
  /// Frees a still frame copy (its bytes, then its record); null is ignored.
  static void deleteBuffer(uvc_frame_t* still_frame);

  /// Byte counts of the oldest queued pair's original and laser image; with an
  /// empty queue both references keep their values.
  void get_catched_size(unsigned long& Srcdata_bytes, unsigned long& Ldata_bytes);
  /// Copies the oldest queued pair into the two buffers (sized as
  /// get_catched_size reported) and removes it; with an empty queue nothing is
  /// written.
  void get_catched_data(char* pSrcData, char* pLData);

  // --- closing the device handle ------------------------------------------

  /// Waits until the stream thread has ended; after this the thread no longer
  /// touches m_device_handle or this object. The one exception: libuvc 0.0.6
  /// can hang for good inside uvc_start_streaming when the scanner goes away
  /// while the stream starts. A thread stuck there for a second on a scanner
  /// that no longer answers is left behind (detached; it touches this object
  /// no more) and false is returned. Safe to call more than once.
  bool wait_stream_thread();
  /// Hands m_device_handle over for closing: waits for the stream thread,
  /// cuts the stream's relay loose (no frame reaches this object any more)
  /// and clears m_device_handle. The result goes to vexa_close_handle.
  VEXA_Closing_Handle release_device_handle();
  /// release_device_handle, then vexa_close_handle with the handle alone.
  /// Returns true when the handle was closed, false when it was left open
  /// (the scanner had gone; see vexa_close_handle).
  bool close_device_handle();

  // --- members ------------------------------------------------------------

  VEXA_Camera_Device* camera_device = nullptr;  // set by the owner right after construction
  uvc_device_handle_t* m_device_handle;
  int request_width;
  int request_height;
  int request_mode;
  int request_min_fps;
  int request_max_fps;
  float request_band_width;
  std::vector<std::pair<uvc_frame_t*, uvc_frame_t*>> m_vframe_still_pair;
  pthread_mutex_t preview_mutex;
  pthread_mutex_t frame_mutex;
  std::atomic<bool> is_running;
  uvc_frame_t* m_pLastFrame;
  std::pair<uvc_frame_t*, uvc_frame_t*> m_pairHV_frame;

private:
  void handle_preview_width_frame(uvc_frame_t* frame);
  void handle_original_frame(uvc_frame_t* frame);
  bool device_is_hv() const;
  void confirm_still_pair();

  // Where the stream thread is; shared with the thread, which may outlive
  // this object when it had to be left behind in libuvc.
  enum StreamPhase : int { kStreamWorking, kStreamStarting, kStreamAfterStart, kStreamDone, kStreamLeftBehind };
  std::shared_ptr<std::atomic<int>> m_stream_phase = std::make_shared<std::atomic<int>>(kStreamDone);
  bool stream_thread_left_behind() const;

  // What libuvc calls back with: it passes each frame on to this object until
  // the object cuts it loose (a handle left open may still deliver a frame).
  std::unique_ptr<VEXA_Frame_Relay> m_relay;

  pthread_t m_stream_thread{};
  bool m_stream_thread_joinable = false;  // guarded by preview_mutex
  std::atomic<bool> m_closing{false};     // the handle is about to be closed
  std::size_t m_last_frame_capacity = 0;  // bytes in m_pLastFrame's buffer; guarded by preview_mutex
  uvc_error_t m_trial_result = UVC_ERROR_OTHER;  // set_preview_width_height_fps_mode_bandwidth's
  uvc_stream_ctrl_t m_trial_ctrl{};              // and what it negotiated
};
