/*
 * The scanner's vendor command set and one opened scanner.
 *
 * Commands travel as UVC class requests to the scanner's extension unit
 * (see uvc_ioctrl.h). Each command has a unit, a selector and a length in the
 * process-wide table vexa_uvc_controls; the command-unit rule moves every
 * command to unit 9 for devices other than the known ones.
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libuvc/libuvc.h>

class VEXA_Camera_Preview;
class VEXA_Uvc_Session;
struct uvc_vexa_control_query;

/* One command of the table. */
struct uvc_control_info {
  std::uint8_t unit;
  std::uint8_t selector;
  std::uint8_t size; /* transfer length in bytes */
};

/* The nine vendor commands, in table order. */
struct uvc_controls {
  uvc_control_info image_counts;        /* read 4: image count, int32 LE */
  uvc_control_info device_flag;         /* read 5: device flag, opaque */
  uvc_control_info take_photo;          /* write 5: take-photo frame */
  uvc_control_info pending_file_size;   /* read 255: big, small (int32 LE each) */
  uvc_control_info file_validate_order; /* write 5: file-validate frame */
  uvc_control_info laser_S_order;       /* write 255: laser-file requests */
  uvc_control_info laser_r_order;       /* read 255: laser length; data reads use its unit/selector */
  uvc_control_info FwVersion;           /* write 64 then read 64: firmware version */
  uvc_control_info OpenHW_Take_Photo;   /* write 5: hardware take-photo frame */
};

/* The initial table: every command on unit 1. */
inline constexpr uvc_controls vexa_default_uvc_controls = {
  {1, 0x0A, 4}, {1, 0x1F, 5}, {1, 0x0A, 5}, {1, 0x0B, 255}, {1, 0x0D, 5},
  {1, 0x18, 255}, {1, 0x18, 255}, {1, 0x1D, 64}, {1, 0x14, 5},
};

/* The process-wide command table. Written only while a connection is made,
 * before its stream starts; never reset to unit 1. */
extern uvc_controls vexa_uvc_controls;

/* The unit every command moves to for devices the rule does not list. */
inline constexpr std::uint8_t VEXA_FALLBACK_UNIT = 9;

/* Whether the pair is one of the devices whose extension unit is unit 1:
 * 04fc:1101, 04fc:6333 and 1e4f:1616. */
bool vexa_is_unit1_device(int vendor_id, int product_id);

/* The command-unit rule: leaves the table alone for the listed devices,
 * else writes "set unit 0x09" and moves all nine commands to unit 9.
 * Returns whether it moved them. */
bool vexa_apply_command_unit_rule(uvc_controls& table, int vendor_id, int product_id);

/* A five-byte command frame: 7A, command, two parameters, A7. */
using vexa_command_frame = std::array<std::uint8_t, 5>;

constexpr vexa_command_frame vexa_make_command_frame(std::uint8_t command, std::uint8_t p1,
                                                     std::uint8_t p2)
{
  return {0x7A, command, p1, p2, 0xA7};
}

inline constexpr vexa_command_frame vexa_take_photo_frame = vexa_make_command_frame(0x10, 0xA9, 0x00);
inline constexpr vexa_command_frame vexa_hw_take_photo_frame = vexa_make_command_frame(0x10, 0x9E, 0x01);

constexpr vexa_command_frame vexa_file_validate_frame(bool success)
{
  return vexa_make_command_frame(success ? 0x20 : 0x30, 0xA9, 0x00);
}

/* Length of the firmware-version request and reply. */
inline constexpr int VEXA_FW_VERSION_LENGTH = 64;

/* The firmware-version request: 07 10 followed by zeros. */
std::array<std::uint8_t, VEXA_FW_VERSION_LENGTH> vexa_fw_version_request();

/* The version text of a firmware reply: from byte 2 up to the first zero
 * byte or the end of the reply. */
std::string vexa_parse_fw_version(const std::uint8_t* reply, std::size_t length);

/* A signed 32-bit little-endian number. */
std::int32_t vexa_read_le32(const std::uint8_t* bytes);

/* The laser file's length from the length reply: byte 0 + 256 * byte 1. */
int vexa_laser_file_length(const std::uint8_t* reply);

/* Chunk lengths of the laser data reads: full chunks, then the remainder. */
std::vector<int> vexa_laser_chunk_lengths(int file_length, int chunk_length);

/* Chunk length of the laser data reads for the HV family and the others. */
inline constexpr int VEXA_LASER_CHUNK_HV = 1024;
inline constexpr int VEXA_LASER_CHUNK_NORMAL = 4096;

/* Laser-file request codes (byte 1 of the 255-byte request). */
inline constexpr std::uint8_t VEXA_LASER_REQUEST_LENGTH = 0x10;
inline constexpr std::uint8_t VEXA_LASER_REQUEST_DATA = 0x20;

/* The byte counts of a pending file pair, as the scanner announces them. */
struct file_size {
  std::int64_t big;
  std::int64_t small;
};

/*
 * Bounds the time that one host call spends on vendor commands. Every command
 * has a time limit of its own (uvc_IoCtrl); once a command sent inside a
 * scope has run into it, the scanner is taken as not answering and the
 * further commands of the same scope fail at once, with the result of a
 * failed transfer, instead of each waiting out the limit again. Scopes are
 * per thread and nest; without one, every command gets its full limit.
 */
class VEXA_Command_Scope
{
public:
  VEXA_Command_Scope();
  ~VEXA_Command_Scope();
  VEXA_Command_Scope(const VEXA_Command_Scope&) = delete;
  VEXA_Command_Scope& operator=(const VEXA_Command_Scope&) = delete;

  /* Whether a command of the innermost scope of this thread timed out. */
  static bool gave_up();
  /* Records a timed-out command in the innermost scope of this thread. */
  static void note_timeout();

private:
  VEXA_Command_Scope* m_outer;
  bool m_timed_out = false;
};

namespace vexa_detail {
struct uvc_device_unref { void operator()(uvc_device_t* dev) const; };
struct uvc_handle_closer { void operator()(uvc_device_handle_t* devh) const; };
struct preview_deleter { void operator()(VEXA_Camera_Preview* preview) const; };
} // namespace vexa_detail

/*
 * One scanner opened through libuvc.
 *
 * The connector makes one object per connection: connect_by_vendor_product_id
 * opens the scanner, applies the command-unit rule, reads the firmware version
 * and creates the preview object; close_camera closes it again. Destroying
 * the object releases the handle, the device reference and the preview
 * object. The libuvc context is the process's USB session, shared with the
 * other devices and with handles that had to be left open.
 *
 * Vendor commands take no lock. While the stream runs, libuvc's callback
 * thread may call IsHV_Device and vexa_device_file_validate_order_status at
 * the same time as the host's thread sends vexa_device_take_photo.
 */
class VEXA_Camera_Device
{
public:
  VEXA_Camera_Device();
  ~VEXA_Camera_Device();

  VEXA_Camera_Device(const VEXA_Camera_Device&) = delete;
  VEXA_Camera_Device& operator=(const VEXA_Camera_Device&) = delete;

  /* 0 when open, -6 when already open, else libuvc's negative error code. */
  int connect_by_vendor_product_id(int vonder_id, int product_id);

  /* Closes the handle (stopping a running stream), releases the device
   * reference and stops the preview object. */
  void close_camera();

  /* The firmware version text; throws std::out_of_range when it is empty. */
  std::string vexa_device_getFwVersion();

  bool IsHV_Device() const { return m_bHV_Device; }

  void vexa_device_take_photo();
  void OpenHW_Take_Photo();

  /* Images held by the scanner; 0 when the read fails. */
  int vexa_device_image_counts();

  /* Writes the five flag bytes (zeros when the read fails); no terminator. */
  void vexa_device_get_DeviceFlag(char* pDeviceFlag);

  /* 0 for both counts when the read fails. */
  file_size vexa_device_pending_file_size();

  /* Confirms (true) or rejects (false) the received file pair. */
  void vexa_device_file_validate_order_status(bool success);

  /* Downloads the laser file into the path. The file appears only when the
   * whole download succeeded; a failed one leaves nothing behind. Returns 1
   * when the last request succeeded and the file is in place, else 0. */
  int vexa_device_get_laserfile(char* sLaserfile);

  /* Vendor requests on an open handle; false without one or when fewer
   * bytes than asked were transferred. */
  bool set_data_by_selector_unit_id(void* value, int length, std::uint8_t selector, std::uint8_t unit_id);
  bool get_data_by_selector_unit_id(void* received_data, int length, std::uint8_t selector,
                                    std::uint8_t unit_id);
  /* Status-only read of at most 4 bytes. */
  bool get_data_by_selector_unit_id(int length, std::uint8_t selector, std::uint8_t unit_id);

  bool is_open() const { return m_device_handler != nullptr; }
  uvc_device_handle_t* device_handle() const { return m_device_handler.get(); }
  /* The preview object, or null before the first successful connection. */
  VEXA_Camera_Preview* preview() const { return m_preview.get(); }

private:
  bool transfer(struct uvc_vexa_control_query& query);
  bool write_command(const uvc_control_info& entry, const void* payload);
  bool read_command(const uvc_control_info& entry, void* reply);
  void create_preview();
  /* uvc_find_device and uvc_open in the current context, with the session's
   * polled descriptors from just before the open; `opening` tells which of
   * the two a failure comes from. */
  uvc_error_t find_and_open(int vendor_id, int product_id, uvc_device_handle_t*& devh,
                            std::vector<int>& polled_before, bool& opening);

  std::unique_ptr<VEXA_Camera_Preview, vexa_detail::preview_deleter> m_preview;
  std::unique_ptr<uvc_device_handle_t, vexa_detail::uvc_handle_closer> m_device_handler;
  uvc_context_t* m_context = nullptr; /* the session's; not owned */
  std::unique_ptr<uvc_device_t, vexa_detail::uvc_device_unref> m_device;
  bool m_bHV_Device = false;
  std::shared_ptr<VEXA_Uvc_Session> m_session; /* holds m_context and its USB event thread */
  int m_device_fd = -1; /* libusb's descriptor of the open handle, -1 when unknown */
};
