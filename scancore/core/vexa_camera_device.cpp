/*
 * Opens one scanner through libuvc, sends it vendor commands and closes it again. Each command
 * takes its unit, selector and length from the process-wide table, and the helpers that send it
 * end in transfer(), which refuses when no handle is open or when the thread's command scope has
 * already seen a timeout. Connecting sets the table's units before the first command, and the
 * firmware reply then decides the chunk size of laser downloads. Those go through a temporary file
 * that is renamed only after a complete download. Closing passes the handle, session and device
 * reference on together, because a close may outlast the wait for it.
 */
#include "vexa_camera_device.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <libusb-1.0/libusb.h>
#include <unistd.h>

#include "uvc_ioctrl.h"
#include "vexa_diagnostics.h"

#include "vexa_camera_preview.h"
#include "vexa_descriptor_check.h"
#include "vexa_handle_closer.h"
#include "vexa_uvc_session.h"

// A mutable copy of the default table, shared by every device object in the process. Commands read
// their entry at the moment they are sent, so a changed unit applies from the next command on.
uvc_controls vexa_uvc_controls = vexa_default_uvc_controls;

namespace {

/* How long freedevice waits for the handle's close. A close that takes
 * longer (libuvc stuck on a scanner that has gone) goes on without it. */
constexpr std::chrono::milliseconds kCloseWait{1500};

/* The descriptors in `after` that are not in `before`. */
std::vector<int> new_fds(std::vector<int> before, std::vector<int> after)
{
  // set_difference needs both ranges sorted; the parameters are copies, so the caller's lists keep
  // their order. Before {7, 5} and after {9, 5, 7} gives {9}.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  std::vector<int> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
  return added;
}

} // namespace

bool vexa_is_unit1_device(int vendor_id, int product_id)
{
  if (vendor_id == 0x04FC)
    return product_id == 0x1101 || product_id == 0x6333;
  return vendor_id == 0x1E4F && product_id == 0x1616;
}

// Only the unit of each entry changes; selectors and sizes stay, so applying the rule twice gives
// the same table. The pair 04FC:6333 leaves the table as it is and returns false, while 04FC:1616
// matches no listed pair and moves the commands to unit 9.
bool vexa_apply_command_unit_rule(uvc_controls& table, int vendor_id, int product_id)
{
  if (vexa_is_unit1_device(vendor_id, product_id))
    return false;
  VEXA_LOG_INFO("set unit 0x09");
  for (uvc_control_info* entry : {&table.image_counts, &table.device_flag, &table.take_photo,
                                  &table.pending_file_size, &table.file_validate_order,
                                  &table.laser_S_order, &table.laser_r_order, &table.FwVersion,
                                  &table.OpenHW_Take_Photo})
    entry->unit = VEXA_FALLBACK_UNIT;
  return true;
}

std::array<std::uint8_t, VEXA_FW_VERSION_LENGTH> vexa_fw_version_request()
{
  std::array<std::uint8_t, VEXA_FW_VERSION_LENGTH> request{};
  request[0] = 0x07;
  request[1] = 0x10;
  return request;
}

// Skips the first two bytes of the reply. The early return also keeps length - 2 from wrapping
// around, and strnlen stops at the end of the reply when the text fills it without a zero byte.
std::string vexa_parse_fw_version(const std::uint8_t* reply, std::size_t length)
{
  if (length <= 2)
    return {};
  const auto* begin = reinterpret_cast<const char*>(reply) + 2;
  return std::string(begin, strnlen(begin, length - 2));
}

// Bytes are combined as unsigned values, so a set top bit does not overflow a signed shift, and
// the result does not depend on the host's byte order. E8 03 00 00 gives 1000, FF FF FF FF gives
// -1.
std::int32_t vexa_read_le32(const std::uint8_t* bytes)
{
  const std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                              std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
  return static_cast<std::int32_t>(value);
}

// The two bytes limit the length to 65535. For example, 10 27 (hex) gives 16 + 256 * 39 = 10000.
int vexa_laser_file_length(const std::uint8_t* reply)
{
  return reply[0] + 256 * reply[1];
}

// A length of 10000 in chunks of 4096 gives 4096, 4096 and 1808; the reserve rounds up to the same
// three entries. An exact multiple gets no trailing zero chunk, and a length or chunk size of zero
// or less gives an empty list.
std::vector<int> vexa_laser_chunk_lengths(int file_length, int chunk_length)
{
  std::vector<int> chunks;
  if (file_length <= 0 || chunk_length <= 0)
    return chunks;
  chunks.reserve(static_cast<std::size_t>((file_length + chunk_length - 1) / chunk_length));
  for (int remaining = file_length; remaining > 0; remaining -= chunk_length)
    chunks.push_back(remaining > chunk_length ? chunk_length : remaining);
  return chunks;
}

namespace {
// The innermost scope of this thread, or null outside any scope. Being per thread, a timeout on
// libuvc's callback thread does not make the host thread's commands fail.
thread_local VEXA_Command_Scope* t_command_scope = nullptr;
} // namespace

// Scopes form a stack linked through m_outer, so they must be destroyed in reverse order of
// construction on the thread that made them, as local variables are.
VEXA_Command_Scope::VEXA_Command_Scope() : m_outer(t_command_scope) { t_command_scope = this; }

VEXA_Command_Scope::~VEXA_Command_Scope() { t_command_scope = m_outer; }

// Looks at the innermost scope only: a nested scope starts afresh, and a timeout noted in it is
// not passed on to the outer one.
bool VEXA_Command_Scope::gave_up() { return t_command_scope != nullptr && t_command_scope->m_timed_out; }

void VEXA_Command_Scope::note_timeout()
{
  if (t_command_scope != nullptr)
    t_command_scope->m_timed_out = true;
}

namespace vexa_detail {
void uvc_device_unref::operator()(uvc_device_t* dev) const { uvc_unref_device(dev); }
// The unique_ptr's own way of closing, with nothing but the handle in the record. close_camera
// releases the pointer first and fills in the session, descriptor and device as well, so this does
// not run for a handle closed there.
void uvc_handle_closer::operator()(uvc_device_handle_t* devh) const
{
  VEXA_Closing_Handle closing;
  closing.handle = devh;
  vexa_close_handle(std::move(closing), kCloseWait);
}
void preview_deleter::operator()(VEXA_Camera_Preview* preview) const { delete preview; }
} // namespace vexa_detail

namespace {

/*
 * A file written beside its target and renamed into place on commit, so the
 * target only ever appears complete. Without a commit the partial file is
 * removed.
 */
class staged_file
{
public:
  // Creates the temporary file in the target's own directory, since rename cannot cross file
  // systems. For /data/laser.bin the prefix is /data/; without a slash, npos + 1 wraps to 0 and
  // the prefix is empty, meaning the current directory. O_EXCL refuses an existing file, in which
  // case the next serial number is tried, up to 16 times; another error ends the attempts. Callers
  // must check is_open().
  explicit staged_file(std::string target) : m_target(std::move(target))
  {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 16 && m_fd < 0; ++attempt) {
      /* A short name of its own, so that a target name close to the
       * longest a directory allows still gets its temporary file. */
      m_temp = m_target.substr(0, m_target.rfind('/') + 1) + ".vexa-part-" + std::to_string(getpid()) +
               "-" + std::to_string(serial++);
      m_fd = ::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (m_fd < 0 && errno != EEXIST)
        break;
    }
  }
  // Removes the temporary file if it is still open, or closed without having been renamed. If the
  // constructor opened nothing, both conditions are false and a file of that name belonging to
  // someone else is left alone.
  ~staged_file()
  {
    if (m_fd >= 0)
      ::close(m_fd);
    if (m_fd >= 0 || m_written_out)
      ::unlink(m_temp.c_str());
  }
  staged_file(const staged_file&) = delete;
  staged_file& operator=(const staged_file&) = delete;

  bool is_open() const { return m_fd >= 0; }

  // write() may take fewer bytes than asked, so the loop continues from where it stopped and
  // repeats a call interrupted by a signal. A result of 0 counts as failure, which keeps the loop
  // from spinning.
  bool write(const void* data, std::size_t length)
  {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
      const ssize_t n = ::write(m_fd, bytes, length);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      bytes += n;
      length -= static_cast<std::size_t>(n);
    }
    return true;
  }

  /* Closes the file and renames it over the target. */
  bool commit()
  {
    // The descriptor is given up before close, so the destructor cannot close the same number
    // again. From here until the rename succeeds, m_written_out makes the destructor delete the
    // file.
    const int fd = m_fd;
    m_fd = -1;
    m_written_out = true;
    if (::close(fd) != 0)
      return false;
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
      return false;
    m_written_out = false;
    return true;
  }

private:
  std::string m_target;
  std::string m_temp;
  int m_fd = -1;
  bool m_written_out = false; /* closed but not yet renamed */
};

} // namespace

VEXA_Camera_Device::VEXA_Camera_Device() = default;

VEXA_Camera_Device::~VEXA_Camera_Device()
{
  /* The handle goes first: closing it stops the stream and its callbacks,
   * which use the preview object; the context goes last. */
  close_camera();
  m_preview.reset();
  m_context = nullptr;
  m_session.reset();
}

// A failure to find or open the scanner leaves no handle and no device reference, but the session
// stays for the next attempt.
int VEXA_Camera_Device::connect_by_vendor_product_id(int vonder_id, int product_id)
{
  VEXA_LOG_INFO("m_device_handler:%lld",
                static_cast<long long>(reinterpret_cast<std::intptr_t>(m_device_handler.get())));
  if (m_device_handler) {
    VEXA_LOG_INFO("vexa camera is already opened.");
    return -6;
  }

  if (!m_session) {
    int rc = 0;
    m_session = VEXA_Uvc_Session::open(rc);
    if (!m_session) {
      VEXA_LOG_ERROR("Failed to init libuvc, uvc error code:%d", rc);
      return rc;
    }
    m_context = m_session->context();
  }

  VEXA_LOG_INFO("vonder id:%d, product id:%d", vonder_id, product_id);

  uvc_device_handle_t* devh = nullptr;
  std::vector<int> polled_before;
  bool opening = false;
  uvc_error_t rc = find_and_open(vonder_id, product_id, devh, polled_before, opening);
  if (rc != UVC_SUCCESS) {
    uvc_perror(rc, opening ? "uvc_open" : "uvc_find_device");
    if (opening)
      VEXA_LOG_INFO("could not open camera, error code: %d", rc);
    else
      VEXA_LOG_INFO("could not find camera, error code: %d", rc);
    return rc;
  }
  m_device_handler.reset(devh);
  /* The handle's descriptor: the one that its open added to the session's
   * poll set. */
  const std::vector<int> added = new_fds(polled_before, m_session->polled_fds());
  // Exactly one new descriptor identifies the handle's own; with none or several the match would
  // be a guess, so it is recorded as unknown.
  m_device_fd = added.size() == 1 ? added.front() : -1;
  /* A camera libuvc finds no format on streams with nothing: say why. */
  vexa_report_descriptors_after_endpoint(m_device_handler.get());

  // Must come before the firmware request, which already takes its unit from this table.
  vexa_apply_command_unit_rule(vexa_uvc_controls, vonder_id, product_id);

  // An unanswered firmware request yields an empty text and so an exception. It is caught here:
  // the connection still succeeds, without the HV flag being set by this reply.
  try {
    VEXA_LOG_INFO("vexa_device_getFwVersion");
    const std::string version = vexa_device_getFwVersion();
    VEXA_LOG_INFO("fwversion %s", version.c_str());
  } catch (const std::exception&) {
    VEXA_LOG_INFO("fwversion failed");
  }

  create_preview();
  return 0;
}

uvc_error_t VEXA_Camera_Device::find_and_open(int vendor_id, int product_id, uvc_device_handle_t*& devh,
                                              std::vector<int>& polled_before, bool& opening)
{
  opening = false;
  uvc_device_t* dev = nullptr;
  uvc_error_t rc = uvc_find_device(m_context, &dev, vendor_id, product_id, nullptr);
  if (rc != UVC_SUCCESS)
    return rc;
  m_device.reset(dev);

  opening = true;
  // Taken after the search and directly before uvc_open, so that the later comparison shows what
  // the open added.
  polled_before = m_session->polled_fds();
  rc = uvc_open(m_device.get(), &devh);
  if (rc != UVC_SUCCESS) {
    m_device.reset();
    m_device_handler.reset();
    devh = nullptr;
  }
  return rc;
}

void VEXA_Camera_Device::create_preview()
{
  /* A preview object belongs to one handle: a reconnection of this object
   * gets a fresh one. */
  m_preview.reset(new VEXA_Camera_Preview(m_device_handler.get()));
  // A plain back pointer, which the preview uses to send commands; the preview must therefore not
  // outlive this object.
  m_preview->camera_device = this;
}

// Can be called repeatedly: once the handle has been released, a further call skips the close and
// only stops the preview again. The destructor relies on this after an explicit close.
void VEXA_Camera_Device::close_camera()
{
  if (m_device_handler) {
    VEXA_Closing_Handle closing;
    // The preview is asked to give up the handle only while it holds this very one; otherwise the
    // handle goes into the closing record directly.
    if (m_preview && m_preview->m_device_handle == m_device_handler.get()) {
      /* The preview object waits for its stream thread and cuts the stream
       * loose from itself (its callbacks send commands through this object);
       * the handle is closed after that. */
      closing = m_preview->release_device_handle();
    } else {
      closing.handle = m_device_handler.get();
    }
    (void)m_device_handler.release();
    // The shared reference keeps the libuvc context alive for a close that is still running after
    // kCloseWait, even when this object has been destroyed by then.
    closing.session = m_session;
    closing.device_fd = m_device_fd;
    closing.device = m_device.release(); /* released after the handle */
    m_device_fd = -1;
    vexa_close_handle(std::move(closing), kCloseWait);
  }
  m_device.reset();
  if (m_preview)
    m_preview->stop_preview();
}

// Sends the request, then reads the answer with a second transfer on the same selector. The family
// tag is the second and third character of the text, so a version starting "1HV" marks an HV
// device, which later selects the smaller laser chunks.
std::string VEXA_Camera_Device::vexa_device_getFwVersion()
{
  std::string text;
  if (m_device_handler) {
    const uvc_control_info entry = vexa_uvc_controls.FwVersion;
    auto request = vexa_fw_version_request();
    set_data_by_selector_unit_id(request.data(), entry.size, entry.selector, entry.unit);
    std::array<std::uint8_t, VEXA_FW_VERSION_LENGTH> reply{};
    if (get_data_by_selector_unit_id(reply.data(), entry.size, entry.selector, entry.unit))
      text = vexa_parse_fw_version(reply.data(), reply.size());
  }
  /* An empty text has no family tag: substr throws std::out_of_range. */
  if (text.substr(1, 2) == "HV")
    m_bHV_Device = true;
  return text;
}

// Payloads are five-byte frames, so at most five bytes are copied and the rest of the transfer is
// zeros. The buffer holds 255 bytes because the table's eight-bit size cannot exceed that.
bool VEXA_Camera_Device::write_command(const uvc_control_info& entry, const void* payload)
{
  std::array<std::uint8_t, 255> buffer{};
  std::memcpy(buffer.data(), payload, entry.size < 5 ? entry.size : 5);
  return set_data_by_selector_unit_id(buffer.data(), entry.size, entry.selector, entry.unit);
}

bool VEXA_Camera_Device::read_command(const uvc_control_info& entry, void* reply)
{
  return get_data_by_selector_unit_id(reply, entry.size, entry.selector, entry.unit);
}

void VEXA_Camera_Device::vexa_device_take_photo()
{
  write_command(vexa_uvc_controls.take_photo, vexa_take_photo_frame.data());
}

void VEXA_Camera_Device::OpenHW_Take_Photo()
{
  write_command(vexa_uvc_controls.OpenHW_Take_Photo, vexa_hw_take_photo_frame.data());
}

void VEXA_Camera_Device::vexa_device_file_validate_order_status(bool success)
{
  write_command(vexa_uvc_controls.file_validate_order, vexa_file_validate_frame(success).data());
}

// The result of the read is not checked: the buffer starts as zeros, so a request that was never
// sent decodes to 0.
int VEXA_Camera_Device::vexa_device_image_counts()
{
  std::array<std::uint8_t, 255> reply{};
  read_command(vexa_uvc_controls.image_counts, reply.data());
  return vexa_read_le32(reply.data());
}

// The read is sent even when the pointer is null; otherwise the caller must provide room for five
// bytes.
void VEXA_Camera_Device::vexa_device_get_DeviceFlag(char* pDeviceFlag)
{
  std::array<std::uint8_t, 255> reply{};
  read_command(vexa_uvc_controls.device_flag, reply.data());
  if (pDeviceFlag != nullptr)
    std::memcpy(pDeviceFlag, reply.data(), 5);
}

// Of the 255 bytes transferred only the first eight are used: bytes 0 to 3 for the big file, 4 to
// 7 for the small one.
file_size VEXA_Camera_Device::vexa_device_pending_file_size()
{
  std::array<std::uint8_t, 255> reply{};
  read_command(vexa_uvc_controls.pending_file_size, reply.data());
  return {vexa_read_le32(reply.data()), vexa_read_le32(reply.data() + 4)};
}

// Runs in a fixed order: request the length, read it, request the data, then read it chunk by
// chunk. The firmware version must have been read before, as it sets the HV flag that selects 1024
// or 4096 bytes per chunk.
int VEXA_Camera_Device::vexa_device_get_laserfile(char* sLaserfile)
{
  const bool hv = IsHV_Device();
  if (hv)
    VEXA_LOG_INFO("current fw version is HV.");
  else
    VEXA_LOG_INFO("current fw version is normal.");
  const int chunk_length = hv ? VEXA_LASER_CHUNK_HV : VEXA_LASER_CHUNK_NORMAL;

  std::vector<std::uint8_t> request(static_cast<std::size_t>(chunk_length), 0);
  std::vector<std::uint8_t> reply(static_cast<std::size_t>(chunk_length), 0);
  const uvc_control_info send = vexa_uvc_controls.laser_S_order;
  const uvc_control_info receive = vexa_uvc_controls.laser_r_order;

  request[1] = VEXA_LASER_REQUEST_LENGTH;
  bool all_succeeded = set_data_by_selector_unit_id(request.data(), send.size, send.selector, send.unit);
  all_succeeded &= get_data_by_selector_unit_id(reply.data(), receive.size, receive.selector, receive.unit);
  const int file_length = vexa_laser_file_length(reply.data());

  std::fill(request.begin(), request.end(), 0);
  request[1] = VEXA_LASER_REQUEST_DATA;
  bool status = set_data_by_selector_unit_id(request.data(), send.size, send.selector, send.unit);
  all_succeeded &= status;

  // With no path, or one where no file can be created, no data is read and the result reports only
  // whether the data request was sent successfully.
  if (sLaserfile == nullptr)
    return status ? 1 : 0;
  staged_file file{std::string(sLaserfile)};
  if (!file.is_open())
    return status ? 1 : 0;

  bool file_ok = true;
  // A failed read or write does not end the loop: the remaining chunks are still requested, but
  // nothing more is written after a failed write. The length passed here replaces the table's
  // size, since a chunk can exceed 255 bytes.
  for (const int length : vexa_laser_chunk_lengths(file_length, chunk_length)) {
    std::fill(reply.begin(), reply.end(), 0);
    status = get_data_by_selector_unit_id(reply.data(), length, receive.selector, receive.unit);
    all_succeeded &= status;
    file_ok = file_ok && file.write(reply.data(), static_cast<std::size_t>(length));
  }

  /* Only a complete download is put in place; anything else is dropped so
   * that the next connection downloads the file again. */
  if (!all_succeeded || !file_ok || !file.commit())
    return 0;
  return status ? 1 : 0;
}

// Every vendor command passes through here. After one timeout inside a scope, later commands
// return false without touching the bus, so three unanswered commands cost about 3 seconds rather
// than 9. Other errors and short transfers also return false but do not mark the scope.
bool VEXA_Camera_Device::transfer(uvc_vexa_control_query& query)
{
  if (!m_device_handler || VEXA_Command_Scope::gave_up())
    return false;
  const int rc = uvc_IoCtrl(m_device_handler.get(), &query);
  if (rc == LIBUSB_ERROR_TIMEOUT) {
    VEXA_LOG_INFO("vendor command 0x%02x not answered within %u ms", query.selector, VEXA_CONTROL_TIMEOUT_MS);
    VEXA_Command_Scope::note_timeout();
  }
  return rc == 0;
}

bool VEXA_Camera_Device::set_data_by_selector_unit_id(void* value, int length, std::uint8_t selector,
                                                      std::uint8_t unit_id)
{
  uvc_vexa_control_query query{unit_id, selector, VEXA_SET_CUR, length, 0, static_cast<int*>(value)};
  return transfer(query);
}

bool VEXA_Camera_Device::get_data_by_selector_unit_id(void* received_data, int length,
                                                      std::uint8_t selector, std::uint8_t unit_id)
{
  uvc_vexa_control_query query{unit_id, selector, VEXA_GET_CUR, length, 1,
                               static_cast<int*>(received_data)};
  return transfer(query);
}

// The received bytes land in a local int and are dropped; the limit of 4 is the size of that int.
bool VEXA_Camera_Device::get_data_by_selector_unit_id(int length, std::uint8_t selector,
                                                      std::uint8_t unit_id)
{
  if (length > 4)
    return false;
  int scratch = 0;
  return get_data_by_selector_unit_id(&scratch, length, selector, unit_id);
}
