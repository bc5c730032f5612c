#include "vexa_uvc_session.h"

#include <algorithm>

#include <libusb-1.0/libusb.h>
#include <unistd.h>

namespace {

/* How long one round of event handling waits for an event at most, so that
 * the waiters of wait_fd_dropped see rounds end also on a quiet bus. */
constexpr long kRoundMicroseconds = 100'000;

} // namespace

std::shared_ptr<VEXA_Uvc_Session> VEXA_Uvc_Session::open(int& rc)
{
  rc = 0;
  std::shared_ptr<VEXA_Uvc_Session> session(new VEXA_Uvc_Session);
  rc = libusb_init(&session->m_usb);
  if (rc < 0) {
    session->m_usb = nullptr;
    return nullptr;
  }
  rc = uvc_init(&session->m_uvc, session->m_usb);
  if (rc < 0) {
    session->m_uvc = nullptr;
    return nullptr;
  }
  session->m_events = std::thread([raw = session.get()] { raw->handle_events(); });
  return session;
}

VEXA_Uvc_Session::~VEXA_Uvc_Session()
{
  if (m_events.joinable()) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    libusb_interrupt_event_handler(m_usb);
    m_events.join();
  }
  /* Every device of the session has been closed by now, or left open for
   * good with nothing of it under way any more: libusb polls its descriptor
   * no longer and no transfer of it is left. uvc_exit closes every handle
   * still open (and leaves the libusb context alone, which libuvc did not
   * make), so a session with handles left open keeps libuvc's small context
   * and ends only libusb's. */
  if (m_uvc != nullptr && !m_handles_left_open)
    uvc_exit(m_uvc);
  if (m_usb != nullptr)
    libusb_exit(m_usb);
  for (const int fd : m_fds_to_close)
    ::close(fd);
}

void VEXA_Uvc_Session::keep_handle_open(int fd)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handles_left_open = true;
  if (fd >= 0)
    m_fds_to_close.push_back(fd);
}

bool VEXA_Uvc_Session::wait_rounds(int n, std::chrono::steady_clock::time_point deadline)
{
  std::unique_lock<std::mutex> lock(m_mutex);
  const std::uint64_t until = m_rounds + static_cast<std::uint64_t>(n);
  return m_round_done.wait_until(lock, deadline, [&] { return m_rounds >= until; });
}

void VEXA_Uvc_Session::handle_events()
{
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stop)
        return;
    }
    timeval round{0, kRoundMicroseconds};
    libusb_handle_events_timeout_completed(m_usb, &round, nullptr);
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_rounds;
    }
    m_round_done.notify_all();
  }
}

std::vector<int> VEXA_Uvc_Session::polled_fds() const
{
  std::vector<int> fds;
  const libusb_pollfd** list = libusb_get_pollfds(m_usb);
  if (list == nullptr)
    return fds;
  for (const libusb_pollfd** p = list; *p != nullptr; ++p)
    fds.push_back((*p)->fd);
  libusb_free_pollfds(list);
  return fds;
}

bool VEXA_Uvc_Session::wait_fd_dropped(int fd, std::chrono::steady_clock::time_point deadline)
{
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    lock.unlock();
    const std::vector<int> fds = polled_fds();
    lock.lock();
    const std::uint64_t seen = m_rounds;
    if (std::find(fds.begin(), fds.end(), fd) == fds.end()) {
      /* The round that dropped it may still be ending the transfers; the
       * round after it certainly has. */
      return m_round_done.wait_until(lock, deadline, [&] { return m_rounds >= seen + 2; });
    }
    if (!m_round_done.wait_until(lock, deadline, [&] { return m_rounds > seen; }))
      return false;
  }
}
