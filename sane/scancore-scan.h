/*
 * scancore SANE backend: one open scanner and its scans.
 *
 * sane_start takes the photo (or the current preview frame), waits for it,
 * and decodes it, so that sane_get_parameters gives the true size before the
 * first sane_read; sane_read then hands out the lines of the scan area. While
 * a scan is read the backend keeps checking that the scanner is on the bus:
 * a scanner pulled out in the middle ends the scan with SANE_STATUS_IO_ERROR.
 *
 * sane_cancel only raises a flag, so it is safe at any moment, from another
 * thread or from a signal handler; the call in progress (a wait in
 * sane_start, or the next sane_read) ends with SANE_STATUS_CANCELLED.
 *
 * Non-blocking reads and the select descriptor are offered as SANE describes
 * them: once sane_start has returned, the whole scan is in memory, so
 * sane_read never waits, and the descriptor is readable from sane_start until
 * the scan ends.
 */
#ifndef SCANCORE_SANE_SCAN_H
#define SCANCORE_SANE_SCAN_H

#include "scancore-camera.h"
#include "scancore-jpeg.h"
#include "scancore-options.h"

#include <sane/sane.h>

#include <atomic>
#include <memory>

namespace scancore_sane {

/* Both ends of a pipe, closed with the object. */
class Pipe
{
public:
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() { close(); }

  /* Makes a new pipe whose read end is readable; false when none can be made. */
  bool open_readable();
  void close();
  int read_end() const { return m_fds[0]; }

private:
  int m_fds[2] = {-1, -1};
};

class Scanner
{
public:
  explicit Scanner(std::unique_ptr<Camera> camera);
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
  ~Scanner();

  UsbId id() const { return m_camera->id(); }

  const SANE_Option_Descriptor* option(SANE_Int index) const { return m_options.descriptor(index); }
  SANE_Status control(SANE_Int index, SANE_Action action, void* value, SANE_Int* info);
  SANE_Status parameters(SANE_Parameters* params) const;
  SANE_Status start();
  SANE_Status read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length);
  /* Async-signal-safe. */
  void cancel() { m_cancel.store(true); }
  /* Cancels for good: the handle is being closed, and a start that runs now
   * or begins later returns at once. */
  void close_pending()
  {
    m_closing.store(true);
    m_cancel.store(true);
  }
  SANE_Status set_io_mode(SANE_Bool non_blocking);
  SANE_Status select_fd(SANE_Int* fd) const;

private:
  enum class State { idle, reading, done };

  /* Whether a scan runs that no cancel has ended. */
  bool scanning() const { return m_state == State::reading && !m_cancel.load(); }
  /* Ends the scan and frees what it held. */
  void finish();
  /* Fetches the JPEG that the settings ask for. */
  SANE_Status acquire(std::vector<unsigned char>& jpeg);
  /* Whether the scanner is still on the bus, asked once per MiB read. */
  bool still_connected();

  std::unique_ptr<Camera> m_camera;
  Options m_options;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_closing{false};
  State m_state = State::idle;
  Image m_image;
  Crop m_crop;
  int m_channels = 3;
  std::size_t m_position = 0; /* bytes of the scan handed out */
  std::size_t m_total = 0;    /* bytes of the scan */
  Pipe m_select;
  bool m_non_blocking = false;
  std::size_t m_next_check = 0; /* where sane_read next asks for the bus */
  int m_original_width = kNominalWidth; /* the size of the last original image */
  int m_original_height = kNominalHeight;
};

}  // namespace scancore_sane

#endif
