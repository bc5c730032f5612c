/*
 * The USB and libuvc contexts in which the camera devices open the scanner,
 * and the thread of the library's own that handles their USB events.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <libuvc/libuvc.h>

struct libusb_context;

/*
 * One libusb context, the libuvc context made on it, and the event thread
 * that runs libusb's event handling for both (in place of libuvc's own
 * handler thread). Because the event handling is the library's own, it can
 * tell when libusb has finished with a device that has gone away: libusb
 * drops the device's descriptor from the descriptors it polls and, in the
 * same round of event handling, ends every transfer still under way on it.
 *
 * Each connection opens a session of its own, held by its camera device and
 * by the close of its handle; the last of them to let go ends it. A session
 * is never shared: a close that cannot end (see vexa_handle_closer.h) keeps
 * its own session only.
 */
class VEXA_Uvc_Session
{
public:
  /* A new session. On failure null, with libusb's or libuvc's error code
   * in rc. */
  static std::shared_ptr<VEXA_Uvc_Session> open(int& rc);

  /* A handle of this session is left open for good; fd is libusb's
   * descriptor of it (or -1). The session then leaves libuvc's context alone
   * when it ends (uvc_exit would close the handle), ends libusb's and then
   * closes the descriptor, which nothing polls any more by then. */
  void keep_handle_open(int fd);

  ~VEXA_Uvc_Session();
  VEXA_Uvc_Session(const VEXA_Uvc_Session&) = delete;
  VEXA_Uvc_Session& operator=(const VEXA_Uvc_Session&) = delete;

  uvc_context_t* context() const { return m_uvc; }

  /* The descriptors libusb polls now: its own and one per open handle. */
  std::vector<int> polled_fds() const;

  /* Waits until libusb no longer polls fd and one round of event handling
   * has ended since, that is, until libusb has ended every transfer of the
   * handle whose descriptor fd is. false when the deadline came first. */
  bool wait_fd_dropped(int fd, std::chrono::steady_clock::time_point deadline);

  /* Waits until n rounds of event handling have ended from now on. */
  bool wait_rounds(int n, std::chrono::steady_clock::time_point deadline);

private:
  VEXA_Uvc_Session() = default;
  void handle_events();

  libusb_context* m_usb = nullptr;
  uvc_context_t* m_uvc = nullptr;
  std::thread m_events;
  mutable std::mutex m_mutex;
  std::condition_variable m_round_done;
  std::uint64_t m_rounds = 0; /* rounds of event handling ended; guarded by m_mutex */
  bool m_stop = false;        /* guarded by m_mutex */
  bool m_handles_left_open = false;  /* guarded by m_mutex */
  std::vector<int> m_fds_to_close;   /* guarded by m_mutex */
};
