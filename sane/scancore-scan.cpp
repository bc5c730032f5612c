/*
 * scancore SANE backend: one open scanner and its scans.
 */
#include "scancore-scan.h"
#include "scancore-processing.h"

#include "scancore-debug.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace scancore_sane {

namespace {

/* sane_read asks whether the scanner is still on the bus before the first
 * bytes and then once per this many bytes handed out. */
constexpr std::size_t kReadCheckBytes = 1u << 20;

// Three different failures become one SANE status; outcome_text keeps them apart for the debug
// log.
SANE_Status status_of(Outcome outcome)
{
  switch (outcome) {
  case Outcome::ok:
    return SANE_STATUS_GOOD;
  case Outcome::cancelled:
    return SANE_STATUS_CANCELLED;
  case Outcome::gone:
  case Outcome::timeout:
  case Outcome::failed:
    break;
  }
  return SANE_STATUS_IO_ERROR;
}

const char* outcome_text(Outcome outcome)
{
  switch (outcome) {
  case Outcome::ok:
    return "ok";
  case Outcome::cancelled:
    return "cancelled";
  case Outcome::gone:
    return "the scanner left the bus";
  case Outcome::timeout:
    return "the scanner sent nothing in time";
  case Outcome::failed:
    return "the scanner is not open";
  }
  return "?";
}

}  // namespace

// Makes the descriptor that a host can select on. The one byte written is not drained by read(),
// so the read end stays readable until close().
bool Pipe::open_readable()
{
  close();
  if (pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    m_fds[0] = m_fds[1] = -1;
    return false;
  }
  const char byte = 0;
  return ::write(m_fds[1], &byte, 1) == 1;
}

void Pipe::close()
{
  // The -1 marks an end as closed, so a second call, or the destructor after finish(), does not
  // close a number that may since belong to another file.
  for (int& fd : m_fds) {
    if (fd >= 0)
      ::close(fd);
    fd = -1;
  }
}

Scanner::Scanner(std::unique_ptr<Camera> camera) : m_camera(std::move(camera)) {}

Scanner::~Scanner() = default;

// Answers option requests, with `info` cleared first so that even a refused request leaves it
// defined. Groups hold no value and are turned away with unknown indexes.
SANE_Status Scanner::control(SANE_Int index, SANE_Action action, void* value, SANE_Int* info)
{
  if (info)
    *info = 0;
  const SANE_Option_Descriptor* d = m_options.descriptor(index);
  if (!d || !value || d->type == SANE_TYPE_GROUP)
    return SANE_STATUS_INVAL;
  switch (action) {
  case SANE_ACTION_GET_VALUE:
    // The button is live hardware state, so the camera is asked each time instead of the stored
    // options.
    if (index == opt_scan_button) {
      *static_cast<SANE_Word*>(value) = m_camera->button_pressed() ? SANE_TRUE : SANE_FALSE;
      return SANE_STATUS_GOOD;
    }
    return m_options.get(index, value);
  case SANE_ACTION_SET_VALUE:
    if (!SANE_OPTION_IS_SETTABLE(d->cap))
      return SANE_STATUS_INVAL;
    // Settings are frozen while a scan is being read. Once it is cancelled, or its end has been
    // reported, scanning() is false and they can change again.
    if (scanning())
      return SANE_STATUS_DEVICE_BUSY;
    return m_options.set(index, value, info);
  case SANE_ACTION_SET_AUTO:
    break;
  }
  return SANE_STATUS_INVAL;
}

// Gives the true size of a scan that is under way or complete, and otherwise an estimate from the
// current settings.
SANE_Status Scanner::parameters(SANE_Parameters* params) const
{
  if (!params)
    return SANE_STATUS_INVAL;
  const bool gray = m_options.gray();
  Crop crop;
  int channels = gray ? 1 : 3;
  // m_crop and m_channels describe the result after software processing. The channel count is kept
  // apart from m_image because read() empties the image at the end of the scan, when this branch
  // still needs it.
  if ((m_state == State::reading || m_state == State::done) && !m_cancel.load()) {
    crop = m_crop;
    channels = m_channels;
  } else {
    int width = 0;
    int height = 0;
    m_options.expected_size(width, height);
    // A full photo is estimated from the size of the last original, or the nominal size before the
    // first one; preview and laser images keep the size from expected_size().
    if (!m_options.preview() && !m_options.laser_image()) {
      width = m_original_width;
      height = m_original_height;
    }
    crop = m_options.crop(scaled_size(width, m_options.scale_eighths()),
                          scaled_size(height, m_options.scale_eighths()));
  }
  params->format = channels == 1 ? SANE_FRAME_GRAY : SANE_FRAME_RGB;
  params->last_frame = SANE_TRUE;
  params->depth = 8;
  params->pixels_per_line = crop.width;
  params->lines = crop.height;
  params->bytes_per_line = crop.width * channels;
  return SANE_STATUS_GOOD;
}

SANE_Status Scanner::acquire(std::vector<unsigned char>& jpeg)
{
  if (m_options.preview()) {
    const Outcome outcome = m_camera->preview_frame(jpeg, m_cancel);
    debug(2, "preview frame: %s", outcome_text(outcome));
    return status_of(outcome);
  }
  StillPair pair;
  const Outcome outcome = m_camera->photo(pair, m_cancel);
  debug(2, "photo: %s", outcome_text(outcome));
  if (outcome != Outcome::ok)
    return status_of(outcome);
  int width = 0;
  int height = 0;
  // Recorded even when the laser image is the one wanted, since the pair holds both. An unreadable
  // header leaves the former size in use.
  if (jpeg_size(pair.original, width, height)) {
    m_original_width = width;
    m_original_height = height;
  }
  jpeg = std::move(m_options.laser_image() ? pair.laser : pair.original);
  return SANE_STATUS_GOOD;
}

// Runs the whole acquisition before returning: fetch, decode, crop, optional processing, then the
// select pipe. The state becomes `reading` last, so an early error return leaves the scanner idle.
SANE_Status Scanner::start()
{
  if (scanning())
    return SANE_STATUS_DEVICE_BUSY;
  // Drops what a completed or cancelled scan still holds, including its pipe, before new data
  // arrives.
  finish();
  m_cancel.store(false);
  /* A close that began before the flag was cleared raises it again: it set
   * m_closing before m_cancel. */
  if (m_closing.load())
    m_cancel.store(true);

  if (!m_camera->connected()) {
    /* A camera has no feeder to run out of: the device is gone. */
    debug(1, "the scanner is not on the bus");
    return SANE_STATUS_IO_ERROR;
  }
  std::vector<unsigned char> jpeg;
  if (const SANE_Status status = acquire(jpeg); status != SANE_STATUS_GOOD)
    return status;

  std::string error;
  if (!decode_jpeg(jpeg, m_options.gray(), m_options.scale_eighths(), m_image, error)) {
    debug(1, "%s", error.c_str());
    return SANE_STATUS_IO_ERROR;
  }
  // Computed from the decoded image, not from the estimate that parameters() gave before the scan.
  m_crop = m_options.crop(m_image.width, m_image.height);
  // Failed processing does not fail the scan: process_scan then leaves image and crop alone, and
  // the unprocessed area is delivered.
  if (m_options.processing().any() && !process_scan(m_image, m_crop, m_options.processing(), error))
    debug(1, "%s; the photo is given as it is", error.c_str());
  m_channels = m_image.channels;
  // Widened before multiplying, so the product is not formed in int. An area of 1000 x 2000 pixels
  // in RGB gives 1000 * 3 * 2000 = 6,000,000 bytes.
  m_total = static_cast<std::size_t>(m_crop.width) * static_cast<std::size_t>(m_image.channels) *
            static_cast<std::size_t>(m_crop.height);
  m_position = 0;
  if (!m_select.open_readable()) {
    finish();
    return SANE_STATUS_NO_MEM;
  }
  m_non_blocking = false;
  // Zero makes the very first read ask for the bus.
  m_next_check = 0;
  m_state = State::reading;
  debug(2, "scan of %dx%d pixels (image %dx%d)", m_crop.width, m_crop.height, m_image.width, m_image.height);
  // Catches a cancel that came during decoding or processing, where the flag is not looked at.
  return m_cancel.load() ? (finish(), SANE_STATUS_CANCELLED) : SANE_STATUS_GOOD;
}

// Limits how often the bus is asked. With reads of 32 KiB, the first asks at position 0 and sets
// the next mark to 1,048,576; the following 31 reads skip the question and the 33rd asks again.
bool Scanner::still_connected()
{
  if (m_position < m_next_check)
    return true;
  m_next_check = m_position + kReadCheckBytes;
  return m_camera->connected();
}

SANE_Status Scanner::read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length)
{
  if (length)
    *length = 0;
  // Tested before the state, so a cancel wins even over a pending EOF. The memory is freed here
  // because cancel() may run in a signal handler, where freeing is not allowed. The flag stays
  // raised, so further reads give the same answer until start() clears it.
  if (m_cancel.load()) {
    finish();
    return SANE_STATUS_CANCELLED;
  }
  if (m_state == State::done)
    return SANE_STATUS_EOF;
  if (m_state != State::reading || !data || !length || max_length < 0)
    return SANE_STATUS_INVAL;
  // EOF takes a call of its own: of 6,000 bytes read 4,096 at a time, the calls give 4,096, then
  // 1,904, then EOF. An empty area also ends here, before the division by `row` below.
  if (m_position == m_total) {
    /* The scan is complete: keep the descriptor readable for the EOF, drop
     * the pixels. */
    m_state = State::done;
    m_image = Image{};
    return SANE_STATUS_EOF;
  }
  if (!still_connected()) {
    debug(1, "the scanner left the bus during the scan");
    finish();
    return SANE_STATUS_IO_ERROR;
  }

  // `row` is a line of the scan area, while m_image.row_bytes() steps over a full line of the
  // image; `left` skips the pixels beside the area.
  const std::size_t row = static_cast<std::size_t>(m_crop.width) * static_cast<std::size_t>(m_image.channels);
  const std::size_t left = static_cast<std::size_t>(m_crop.x) * static_cast<std::size_t>(m_image.channels);
  std::size_t copied = 0;
  const std::size_t wanted = std::min(static_cast<std::size_t>(max_length), m_total - m_position);
  while (copied < wanted) {
    const std::size_t line = m_position / row;
    const std::size_t offset = m_position % row;
    const std::size_t n = std::min(row - offset, wanted - copied);
    const unsigned char* from =
        m_image.pixels.data() + (static_cast<std::size_t>(m_crop.y) + line) * m_image.row_bytes() + left + offset;
    std::memcpy(data + copied, from, n);
    copied += n;
    m_position += n;
  }
  *length = static_cast<SANE_Int>(copied);
  return SANE_STATUS_GOOD;
}

// Can be called in any state and repeatedly. It leaves m_cancel alone, so a cancelled scan still
// reports as cancelled afterwards.
void Scanner::finish()
{
  m_state = State::idle;
  m_image = Image{};
  m_position = m_total = 0;
  m_select.close();
}

// Valid only during a scan; start() goes back to blocking, so a host has to choose the mode again
// for each scan.
SANE_Status Scanner::set_io_mode(SANE_Bool non_blocking)
{
  if (!scanning())
    return SANE_STATUS_INVAL;
  m_non_blocking = non_blocking == SANE_TRUE;
  return SANE_STATUS_GOOD;
}

// The descriptor still belongs to m_select: finish() closes it, so the host must neither close it
// nor keep it beyond the scan.
SANE_Status Scanner::select_fd(SANE_Int* fd) const
{
  if (!fd || !scanning())
    return SANE_STATUS_INVAL;
  *fd = m_select.read_end();
  return SANE_STATUS_GOOD;
}

}  // namespace scancore_sane
