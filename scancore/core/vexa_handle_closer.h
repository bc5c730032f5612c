/*
 * Closing a libuvc device handle of the scanner, also when the scanner is
 * pulled off the bus before or while it is closed.
 */
#pragma once

#include <chrono>
#include <memory>

#include <libuvc/libuvc.h>

struct VEXA_Frame_Relay;
class VEXA_Uvc_Session;

/* What closing a handle needs. */
struct VEXA_Closing_Handle {
  uvc_device_handle_t* handle = nullptr;
  /* The session the handle was opened in, or null for a handle of a libuvc
   * context of someone else's. */
  std::shared_ptr<VEXA_Uvc_Session> session;
  /* libusb's descriptor of the handle in the session's poll set, or -1. */
  int device_fd = -1;
  /* What the handle's stream calls back into; kept as long as the stream
   * may still call it. */
  std::unique_ptr<VEXA_Frame_Relay> relay;
  /* A reference on the handle's device to release once the handle is closed,
   * or null. */
  uvc_device_t* device = nullptr;
  /* A thread is still inside libuvc with the handle (a stream start that
   * never came back): the handle is left as it is. */
  bool in_use = false;
};

/*
 * Closes the handle on a thread of the library's own and waits up to `wait`
 * for it. Returns true when the handle was closed within that time, false
 * when it had to be left open or the close is still under way (it then goes
 * on without the caller).
 *
 * While the scanner is attached the handle is closed as uvc_close closes it.
 * When it has gone, the stream is stopped once libusb has ended every
 * transfer of the handle, and the handle is closed where the libraries at
 * hand allow it: libusb before 1.0.27 aborts in libusb_close on a handle
 * whose interfaces were released after libusb saw the device go (its
 * libusb_set_interface_alt_setting then unlocks a mutex it never locked), so
 * with those versions the handle itself is kept open for the rest of the
 * process; only its descriptor is closed, once libusb polls it no more.
 * libuvc 0.0.6 waits forever to stop a stream one of whose transfers could
 * not be resubmitted after the device went: a stop that has not returned two
 * seconds after libusb ended the handle's transfers is left waiting (its
 * thread and the stream's stay); the handle is kept as above.
 */
bool vexa_close_handle(VEXA_Closing_Handle closing, std::chrono::milliseconds wait);

/* Whether libusb still takes the device of the handle as attached (it may
 * have gone from the bus a moment ago even so). Once false, it stays false. */
bool vexa_handle_attached(uvc_device_handle_t* handle);

/* Whether the libusb at hand closes a handle safely after it saw the device
 * go (1.0.27 and later). */
bool vexa_close_after_removal_is_safe();

/* Streams stuck inside libuvc 0.0.6 for good (a stop that never returns, a
 * start left behind): each keeps two threads of libuvc's and its buffers,
 * which nothing can free. Opening the scanner is refused once this many are
 * stuck, rather than let the process grow without a bound. */
inline constexpr int VEXA_MAX_STUCK_STREAMS = 4;

/* A stream got stuck; it is uncounted should it come back after all. */
void vexa_count_stuck_stream();
void vexa_uncount_stuck_stream();
/* How many streams are stuck now. */
int vexa_stuck_streams();
