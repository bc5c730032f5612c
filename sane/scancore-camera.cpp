/*
 * scancore SANE backend: the scanner, driven through libscancore.
 */
#include "scancore-camera.h"

#include "scancore-debug.h"
#include "scancore-devices.h"

#include <cls_decl_export.h>

#include <algorithm>
#include <thread>

namespace scancore_sane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollInterval{5};
constexpr std::chrono::milliseconds kBusCheckInterval{100};
constexpr std::size_t kFirstFrameBuffer = 4u << 20;
constexpr std::size_t kLargestFrameBuffer = 256u << 20;

/*
 * Calls `done` until it answers true. Checks the stop flag at every turn and
 * whether the scanner is on the bus every kBusCheckInterval.
 */
template <typename Done>
Outcome wait_for(const Camera& camera, const std::atomic<bool>& stop, Clock::duration timeout, Done done)
{
  const auto start = Clock::now();
  auto last_check = start;
  for (;;) {
    if (stop.load())
      return Outcome::cancelled;
    if (const auto step = done(); step != Outcome::timeout)
      return step;
    const auto now = Clock::now();
    if (now - last_check >= kBusCheckInterval) {
      last_check = now;
      if (!camera.connected())
        return Outcome::gone;
    }
    if (now - start >= timeout)
      return Outcome::timeout;
    std::this_thread::sleep_for(kPollInterval);
  }
}

/* getframe zeroes the buffer after the JPEG, which ends with FF D9. */
std::size_t jpeg_length(const std::vector<char>& buffer)
{
  std::size_t n = buffer.size();
  while (n > 0 && buffer[n - 1] == 0)
    --n;
  return n;
}

}  // namespace

std::unique_ptr<Camera> Camera::open(UsbId id, const std::string& laser_file, int& result)
{
  char flag[5] = {};
  std::vector<char> path(laser_file.begin(), laser_file.end());
  path.push_back('\0');
  result = opencam(id.vendor, id.product, flag, path.data());
  debug(2, "opencam %04x:%04x: %d", id.vendor, id.product, result);
  if (result != 0)
    return nullptr;
  return std::unique_ptr<Camera>(new Camera(id));
}

Camera::~Camera()
{
  freedevice();
  debug(2, "freedevice %04x:%04x", m_id.vendor, m_id.product);
}

bool Camera::connected() const
{
  /* The device database notices an unplug first; libscancore's own answer
   * follows once libusb has processed the removal. */
  return device_present(m_id) && getUSBConnectStatus();
}

Outcome Camera::preview_frame(std::vector<unsigned char>& jpeg, const std::atomic<bool>& stop)
{
  if (m_frame.empty())
    m_frame.resize(kFirstFrameBuffer);
  return wait_for(*this, stop, kFrameTimeout, [&] {
    const int result = getframe(m_frame.data(), m_frame.size());
    if (result == 0) {
      const std::size_t n = jpeg_length(m_frame);
      jpeg.assign(m_frame.begin(), m_frame.begin() + static_cast<std::ptrdiff_t>(n));
      return Outcome::ok;
    }
    if (result == -3) {
      if (m_frame.size() >= kLargestFrameBuffer)
        return Outcome::failed;
      m_frame.assign(m_frame.size() * 2, 0);
    }
    return result == -1 ? Outcome::failed : Outcome::timeout;
  });
}

bool Camera::take_waiting(StillPair& pair)
{
  unsigned long original_bytes = 0;
  unsigned long laser_bytes = 0;
  getstillsize(original_bytes, laser_bytes);
  if (original_bytes == 0 && laser_bytes == 0)
    return false;
  pair.original.assign(original_bytes, 0);
  pair.laser.assign(laser_bytes, 0);
  getstilldata(reinterpret_cast<char*>(pair.original.data()), reinterpret_cast<char*>(pair.laser.data()));
  return true;
}

void Camera::drop_abandoned()
{
  StillPair dropped;
  while (m_extra > 0 && take_waiting(dropped)) {
    --m_extra;
    debug(2, "dropped the pair of a photo taken again");
  }
  while (m_abandoned > 0 && take_waiting(dropped)) {
    --m_abandoned;
    debug(2, "dropped the pair of a cancelled scan");
  }
}

bool Camera::button_pressed()
{
  drop_abandoned();
  unsigned long original_bytes = 0;
  unsigned long laser_bytes = 0;
  getstillsize(original_bytes, laser_bytes);
  return original_bytes != 0 || laser_bytes != 0;
}

Outcome Camera::photo(StillPair& pair, const std::atomic<bool>& stop)
{
  drop_abandoned();
  m_extra = 0; /* those that have not come by now never will */
  if (m_abandoned > 0) {
    /* The photo of a cancelled scan is still on its way. It arrives first, so
     * that no new photo is asked for while one is pending (the scanner would
     * answer both with one pair); one that never comes is given up. */
    const Outcome pending = wait_for(*this, stop, kPairTimeout, [&] {
      drop_abandoned();
      return m_abandoned == 0 ? Outcome::ok : Outcome::timeout;
    });
    if (pending == Outcome::timeout)
      m_abandoned = 0;
    else if (pending != Outcome::ok)
      return pending;
  }
  if (take_waiting(pair)) {
    debug(2, "using the photo the button took");
    return Outcome::ok;
  }

  /* The take-photo command is answered inside the running stream: make sure
   * it runs before asking. */
  std::vector<unsigned char> frame;
  if (const Outcome running = preview_frame(frame, stop); running != Outcome::ok)
    return running;

  /* A photo whose pair does not come is taken again: the stream may have
   * lost its original image (a host too slow to take every frame misses
   * some). */
  Outcome outcome = Outcome::timeout;
  int attempt = 0;
  while (outcome == Outcome::timeout && attempt < kPhotoAttempts) {
    ++attempt;
    capture();
    debug(2, "capture (attempt %d)", attempt);
    outcome = wait_for(*this, stop, kPairTimeout / kPhotoAttempts, [&] {
      while (take_waiting(pair)) {
        if (m_abandoned == 0)
          return Outcome::ok;
        --m_abandoned;
      }
      return Outcome::timeout;
    });
  }
  if (outcome == Outcome::ok)
    m_extra = attempt - 1; /* a slow first photo may still bring a pair */
  else
    ++m_abandoned;
  return outcome;
}

}  // namespace scancore_sane
