#include "vexa_handle_closer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <libusb-1.0/libusb.h>

#include "uvc_ioctrl.h"
#include "vexa_diagnostics.h"
#include "vexa_frame_relay.h"
#include "vexa_uvc_session.h"

/* Exported by every libuvc release (its claim and release of an interface,
 * which uvc_open and uvc_close use) but declared in its internal header
 * only. */
extern "C" uvc_error_t uvc_release_if(uvc_device_handle_t* devh, int idx);

namespace {

/* How long a close waits for the removal of a device to show on the
 * handle's descriptor. On a real bus it shows at once. */
constexpr auto kRemovalShown = std::chrono::milliseconds(500);

/* How long stopping the stream of a device that has gone may take once
 * libusb has ended every transfer of it: it has nothing left to wait for, so
 * a stop still under way then never returns. */
constexpr auto kStopGone = std::chrono::milliseconds(2000);

/* A handle kept open for the rest of the process, with what it may still
 * need. */
struct kept_handle {
  uvc_device_handle_t* handle;
  /* Held while something of the handle may still be under way in libusb or
   * libuvc; null once nothing is (the session may then end). */
  std::shared_ptr<VEXA_Uvc_Session> session;
  /* Held while the handle's stream may still call it. */
  std::unique_ptr<VEXA_Frame_Relay> relay;
};

struct kept_handles {
  std::mutex mutex;
  std::vector<kept_handle> handles;
};

kept_handles& kept()
{
  /* Never destroyed: libusb and libuvc may use what it keeps until exit. */
  static auto* k = new kept_handles;
  return *k;
}

/* Keeps the handle open for good. `settled`: no transfer of the handle is
 * under way any more, so that its session may end when its last user lets go
 * (the session then closes the descriptor). The relay stays unless the
 * stream is stopped. */
void keep_open(VEXA_Closing_Handle& c, bool settled, bool stream_stopped)
{
  VEXA_LOG_INFO("camera gone, device handle left open");
  if (c.session)
    c.session->keep_handle_open(settled ? c.device_fd : -1);
  kept_handles& k = kept();
  std::lock_guard<std::mutex> lock(k.mutex);
  k.handles.push_back(kept_handle{c.handle, settled ? nullptr : std::move(c.session),
                                  stream_stopped ? nullptr : std::move(c.relay)});
  c.handle = nullptr;
}

/* Waits until libusb has ended every transfer of the handle of a device that
 * has gone. On a real bus the removal shows on the handle's descriptor, and
 * libusb ends the transfers in the round of event handling that drops it. An
 * emulated bus whose descriptor never shows it ends the transfers itself when
 * the device goes; there two rounds after the wait are enough. false when
 * the handle is not of a session of the library's (nothing to wait for). */
bool removal_handled(const VEXA_Closing_Handle& c)
{
  if (c.session == nullptr)
    return false;
  const auto now = std::chrono::steady_clock::now();
  if (c.device_fd >= 0 && c.session->wait_fd_dropped(c.device_fd, now + kRemovalShown))
    return true;
  return c.session->wait_rounds(2, std::chrono::steady_clock::now() + kRemovalShown);
}

std::atomic<int>& stuck_streams()
{
  static std::atomic<int> n{0};
  return n;
}

/* uvc_stop_streaming on a thread of its own; false when it has not returned
 * within `limit` (it then goes on alone, counted as a stuck stream until it
 * returns). */
bool stop_streaming_within(uvc_device_handle_t* handle, std::chrono::milliseconds limit)
{
  struct stop_state {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    bool counted = false;
  };
  auto state = std::make_shared<stop_state>();
  try {
    std::thread([handle, state] {
      uvc_stop_streaming(handle);
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        if (state->counted)
          vexa_uncount_stuck_stream();
      }
      state->done_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    uvc_stop_streaming(handle);
    return true;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  if (state->done_cv.wait_for(lock, limit, [&] { return state->done; }))
    return true;
  state->counted = true;
  vexa_count_stuck_stream();
  return false;
}

/* Closes or keeps the handle; true when it was closed. */
bool close_or_keep(VEXA_Closing_Handle& c)
{
  uvc_device_handle_t* handle = c.handle;
  if (c.in_use) {
    keep_open(c, false, false);
    return false;
  }
  /* Stopping a stream cancels its transfers; on a device that has gone, a
   * cancel can fail while libusb still counts the transfer as under way, and
   * libuvc then frees it under libusb's hands. So, when the device is gone,
   * the stream is stopped only after libusb has ended every transfer. */
  const bool gone = !vexa_handle_attached(handle);
  if (gone && !removal_handled(c)) {
    keep_open(c, false, false);
    return false;
  }
  if (!gone) {
    uvc_stop_streaming(handle);
  } else if (!stop_streaming_within(handle, kStopGone)) {
    /* libuvc 0.0.6 waits for a transfer that was never resubmitted. No
     * transfer of the handle is under way in libusb any more, so nothing
     * will ever wake that wait: the stream stays, its thread and the one
     * stopping it wait for good, and the rest may go. */
    VEXA_LOG_INFO("camera gone, stream could not be stopped");
    keep_open(c, true, false);
    return false;
  }
  /* The interface that uvc_close would release; released here, so that
   * whether libusb saw the device go before it can be asked afterwards. */
  const int control_interface = vexa_video_control_interface(handle);
  if (control_interface >= 0)
    uvc_release_if(handle, control_interface);
  if (vexa_handle_attached(handle) || vexa_close_after_removal_is_safe()) {
    uvc_close(handle); /* nothing is left for it to release */
    c.handle = nullptr;
    return true;
  }
  /* libusb_close would abort: the handle stays, its stream is stopped. */
  keep_open(c, true, true);
  return false;
}

void release_device(VEXA_Closing_Handle& c)
{
  if (c.device != nullptr) {
    uvc_unref_device(c.device);
    c.device = nullptr;
  }
}

struct close_outcome {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  bool closed = false;
};

} // namespace

bool vexa_handle_attached(uvc_device_handle_t* handle)
{
  libusb_device_handle* usb = handle != nullptr ? uvc_get_libusb_handle(handle) : nullptr;
  if (usb == nullptr)
    return false;
  /* libusb answers "no device" here, without any transfer, once it has seen
   * the removal (and the kernel once the device is off the bus). */
  const int control_interface = vexa_video_control_interface(handle);
  return libusb_kernel_driver_active(usb, control_interface >= 0 ? control_interface : 0) !=
         LIBUSB_ERROR_NO_DEVICE;
}

void vexa_count_stuck_stream()
{
  ++stuck_streams();
}

void vexa_uncount_stuck_stream()
{
  --stuck_streams();
}

int vexa_stuck_streams()
{
  return stuck_streams().load();
}

bool vexa_close_after_removal_is_safe()
{
  const libusb_version* v = libusb_get_version();
  return v != nullptr && (v->major > 1 || (v->major == 1 && (v->minor > 0 || v->micro >= 27)));
}

bool vexa_close_handle(VEXA_Closing_Handle closing, std::chrono::milliseconds wait)
{
  if (closing.handle == nullptr) {
    release_device(closing);
    return true;
  }
  auto job = std::make_shared<VEXA_Closing_Handle>(std::move(closing));
  auto outcome = std::make_shared<close_outcome>();
  auto run = [job, outcome] {
    const bool closed = close_or_keep(*job);
    release_device(*job);
    job->session.reset();
    {
      std::lock_guard<std::mutex> lock(outcome->mutex);
      outcome->done = true;
      outcome->closed = closed;
    }
    outcome->done_cv.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    run(); /* no thread to be had: close on the caller's */
  }
  std::unique_lock<std::mutex> lock(outcome->mutex);
  outcome->done_cv.wait_for(lock, wait, [&] { return outcome->done; });
  return outcome->done && outcome->closed;
}
