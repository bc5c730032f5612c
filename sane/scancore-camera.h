/*
 * scancore SANE backend: the scanner, driven through libscancore.
 *
 * The backend uses only libscancore's entry points, as any host does: opencam
 * opens the scanner and starts its preview, getframe copies the latest
 * preview frame, capture takes a photo whose still pair (the original image
 * and its laser image) getstillsize and getstilldata fetch, and
 * getUSBConnectStatus tells whether the scanner is still on the bus.
 * freedevice closes it. libscancore drives one scanner per process, so there
 * is at most one Camera at a time.
 *
 * Waiting is done by polling, as libscancore's interface asks; every wait
 * ends early when the caller's stop flag is raised (sane_cancel) or the
 * scanner leaves the bus, and after a time limit only a dead scanner misses.
 */
#ifndef SCANCORE_SANE_CAMERA_H
#define SCANCORE_SANE_CAMERA_H

#include "scancore-conf.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace scancore_sane {

/* How a wait for the scanner ended. */
enum class Outcome {
  ok,
  cancelled, /* the stop flag was raised */
  gone,      /* the scanner left the bus */
  timeout,   /* the scanner sent nothing in time */
  failed,    /* the scanner is not open any more */
};

/* A still pair: two JPEG files as the scanner sent them. */
struct StillPair {
  std::vector<unsigned char> original;
  std::vector<unsigned char> laser;
};

class Camera
{
public:
  /* How long a scanner may take to send its first preview frame, and to send
   * the pair of a photo. */
  static constexpr std::chrono::seconds kFrameTimeout{15};
  static constexpr std::chrono::seconds kPairTimeout{15};
  /* A photo whose pair does not come is asked for this many times in all,
   * each waiting a share of kPairTimeout. */
  static constexpr int kPhotoAttempts = 3;

  /* Opens the scanner with opencam. On failure gives nothing and leaves
   * opencam's result in `result` (0 on success). */
  static std::unique_ptr<Camera> open(UsbId id, const std::string& laser_file, int& result);

  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;
  ~Camera(); /* freedevice */

  UsbId id() const { return m_id; }

  /* Whether the scanner is on the bus now. */
  bool connected() const;

  /* The latest preview frame as a JPEG, waiting for the first one. */
  Outcome preview_frame(std::vector<unsigned char>& jpeg, const std::atomic<bool>& stop);

  /* Whether the photo button took a photo that no scan has used yet. */
  bool button_pressed();

  /* A photo: the one the photo button took when one waits, else a new one. */
  Outcome photo(StillPair& pair, const std::atomic<bool>& stop);

private:
  explicit Camera(UsbId id) : m_id(id) {}

  /* Moves the oldest waiting pair into `pair`; false when none waits. */
  bool take_waiting(StillPair& pair);
  /* Drops the pairs of photos whose scans were given up, and those of
   * repeated photos. */
  void drop_abandoned();

  UsbId m_id;
  std::vector<char> m_frame;  /* getframe's buffer, grown when too small */
  int m_abandoned = 0;        /* photos taken whose pairs no scan waits for */
  int m_extra = 0;            /* repeats of the last photo that may bring a pair of their own */
};

}  // namespace scancore_sane

#endif
