// The virtual document camera: a USB device emulated at the usbfs level.
//
// A Scanner plugs a high-speed UVC camera with the vendor extension unit into
// a umockdev testbed of the current process. Every program of that process
// (and every child started with the testbed's environment) that runs under
// umockdev's preload library then finds it with the real libusb and opens it
// with the real libuvc.
//
// Typical use in a test (the test binary runs under umockdev-wrapper):
//
//   scansim::Config cfg;                 // 04fc:1101, 30 fps, 3264x2448 stills
//   cfg.firmware = "1HV.0.7";            // an HV scanner
//   cfg.laser_size = 904;                // or cfg.laser_file = {...bytes...}
//   scansim::Scanner scanner(cfg);       // creates the testbed; nothing plugged
//   scanner.plug();                      // the device appears (uevent "add")
//   ... open with libusb/libuvc, stream ...
//   scanner.press_button();              // hardware photo button
//   scanner.faults().stall(scansim::Command::device_flag, true);
//   scanner.unplug();                    // uevent "remove"; transfers end
//   scanner.replug();                    // same device again (new address)
//   scansim::Record rec = scanner.record();   // everything the device saw
//
// The device's state lives behind one mutex; every member function may be
// called from any thread. Destroying the Scanner unplugs the device and
// removes the testbed directory. One Scanner per process at a time: the
// testbed it creates is the one the process's preload library uses.
//
// Unplugging with a libusb/libuvc handle still open: libusb 1.0.26 aborts
// when such a handle is closed after it saw the removal, so a test that
// unplugs under an open handle runs that client in a child process (the child
// inherits the emulation environment) or never closes the handle.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define SCANSIM_EXPORT __attribute__((visibility("default")))

namespace scansim {

/// The vendor commands, named as the host library's command table names them.
enum class Command : std::uint8_t {
  image_counts,
  device_flag,
  take_photo,
  pending_file_size,
  file_validate_order,
  laser_S_order,
  laser_r_order,  // the length reply and the laser-file data reads
  FwVersion,      // both the version request (write) and the reply (read)
  OpenHW_Take_Photo,
};

SCANSIM_EXPORT const char* command_name(Command c);
/// Whether umockdev's preload library is loaded in this process.
SCANSIM_EXPORT bool under_preload();
SCANSIM_EXPORT std::optional<Command> command_from_name(const std::string& name);

/// How the streaming interface moves its frames.
enum class Transfer : std::uint8_t {
  bulk,  // one bulk IN endpoint on alternate setting 0
  iso,   // alternate setting 0 without endpoints, then isochronous ones of growing packet size
};

SCANSIM_EXPORT const char* transfer_name(Transfer t);
/// "bulk" or "iso"; nothing for any other text.
SCANSIM_EXPORT std::optional<Transfer> transfer_from_name(const std::string& name);

/// What the scanner is. Set before the Scanner is constructed.
struct Config {
  std::uint16_t vid = 0x04fc;
  std::uint16_t pid = 0x1101;
  std::string firmware = "1.0.7";          // version text, reply bytes 2.. (at most 61 chars)
  std::int32_t image_count = 0;            // image_counts reply
  std::array<std::uint8_t, 5> flag{0x01, 0x02, 0x03, 0x04, 0x05};  // device_flag reply
  std::optional<std::vector<std::uint8_t>> laser_file;  // stored laser file; at most 65535 bytes
  std::size_t laser_size = 5000;           // when laser_file is unset: deterministic bytes
  std::string page;                        // image file the camera looks at; empty: built-in page
  std::vector<std::string> document;       // pages a page turn goes through (image files); when set, the
                                           // camera looks at the first one and `page` is not used
  int still_width = 3264;                  // the original image's size (each side at most 8192)
  int still_height = 2448;
  int fps = 0;                             // frames per second sent; 0: the negotiated interval (30 fps
                                           // unless the host asks for 20 or 15)
  bool unpaced = false;                    // send frames as fast as the host takes them (benchmarks)
  std::string manufacturer = "Scan Kit";
  std::string product = "Virtual Document Camera";
  std::string serial = "SIM0001";
  /// The streaming interface's transfer type. Unset: the environment's
  /// SCANSIM_TRANSFER ("bulk" or "iso"; lets a whole test suite run over
  /// either), else bulk. Ignored when `descriptors` is set.
  std::optional<Transfer> transfer;
  /// A configuration descriptor set to replay (a real camera's, from
  /// load_descriptor_set()): the device answers the standard and class
  /// requests it implies, with the vendor behaviour of this scanner. Empty:
  /// the scanner's own set.
  std::vector<std::uint8_t> descriptors;
};

/// Reads a configuration descriptor set from a file: the text `lsusb -v`
/// prints for one device, or the raw bytes of its sysfs `descriptors` file
/// (device descriptor first). Throws std::runtime_error naming what is wrong.
SCANSIM_EXPORT std::vector<std::uint8_t> load_descriptor_set(const std::string& path);
/// The configuration descriptor set that `lsusb -v` text describes (its first
/// configuration). Throws std::runtime_error naming the line it cannot read.
SCANSIM_EXPORT std::vector<std::uint8_t> descriptors_from_lsusb(const std::string& text);

/// How a corrupt frame is damaged.
enum class Corruption : std::uint8_t {
  truncated,    // the JPEG cut in half (still ends the frame)
  garbage,      // random bytes of the JPEG's length
  zero_length,  // a payload with a header and no data
};

/// One vendor request as the device saw it.
struct VendorRequest {
  std::uint8_t unit = 0;
  std::uint8_t selector = 0;
  std::uint8_t request = 0;   // bRequest: 0x01 SET_CUR, 0x81 GET_CUR, ...
  bool read = false;          // device-to-host
  std::uint16_t length = 0;   // wLength
  std::vector<std::uint8_t> payload;  // written bytes, or the reply that was sent
  std::optional<Command> command;     // which command it was, if any
  std::string outcome;        // "ok", "stall", "short", "pending", "unplugged"
};

/// One file-validate confirmation.
struct Confirmation {
  bool success = false;       // 0x20 success, 0x30 failure
};

/// One frame as it went out on the streaming endpoint.
struct SentFrame {
  std::uint32_t counter = 0;          // also in the JPEG's COM segment and the PTS
  std::string kind;                   // "preview", "original", "laser", "corrupt", "odd-width"
  std::vector<std::uint8_t> jpeg;     // exactly the bytes sent (after any corruption); raw
                                      // pixels for an uncompressed format
  std::chrono::steady_clock::time_point due;  // when the frame was due
};

/// Everything the scanner saw since it was constructed (or since clear_record()).
struct SCANSIM_EXPORT Record {
  std::vector<VendorRequest> requests;
  std::map<std::string, unsigned> counts;   // per command name
  std::vector<Confirmation> confirmations;
  std::uint64_t frames_sent = 0;            // every frame, stills included
  std::uint64_t stills_sent = 0;            // original images
  unsigned plugs = 0, unplugs = 0, button_presses = 0;
  std::string to_json() const;
};

/// Faults that can be switched on while the device is plugged.
class SCANSIM_EXPORT Faults {
 public:
  virtual ~Faults() = default;
  virtual void stall(Command c, bool on) = 0;                 // every request of c stalls
  virtual void short_reply(Command c, std::optional<std::size_t> bytes) = 0;  // reads of c answer this many bytes
  virtual void never_answer(Command c, bool on) = 0;          // requests of c stay pending until unplug
  virtual void corrupt_next_frame(Corruption how) = 0;        // the next preview frame
  virtual void odd_width_next_frame() = 0;                    // next frame's JPEG is 1024 wide (1280 when that is the still width)
  virtual void slow_frames(std::chrono::milliseconds extra) = 0;  // each frame this much later (0: off)
  virtual void unplug_after_frames(std::uint32_t n) = 0;      // unplug once n more frames went out
  virtual void unplug_during_still() = 0;                     // next still pair: unplug after the original
  virtual void unplug_during_laser(unsigned reads) = 0;       // unplug when this many laser data reads arrived
  virtual void unplug_during_control(Command c) = 0;          // next request of c: unplug while it is in flight
  virtual void unplug_mid_frame() = 0;                        // unplug with a frame half sent: its transfers complete,
                                                              // their resubmission fails with ENODEV
  virtual void clear() = 0;                                   // every fault off

  /// Takes back one armed fault of the list above before it happened.
  enum class Armed : std::uint8_t {
    corrupt_frame, odd_width_frame, unplug_after_frames, unplug_during_still, unplug_during_laser, unplug_mid_frame,
  };
  virtual void disarm(Armed what) = 0;
  virtual void cancel_unplug_during_control(Command c) = 0;
  /// Replaces the stored laser file (at most 65535 bytes; throws
  /// std::invalid_argument beyond). The next length request reports it.
  virtual void laser_file(std::vector<std::uint8_t> bytes) = 0;
  virtual void laser_size(std::size_t n) = 0;                 // n deterministic bytes, as Config::laser_size
  /// Every original image padded with JPEG comment segments to at least this
  /// many bytes (at most 64 MiB; 0: off).
  virtual void oversize_stills(std::size_t bytes) = 0;
};

class SCANSIM_EXPORT Scanner {
 public:
  /// Creates the testbed. Throws std::runtime_error when the process does not
  /// run under umockdev's preload library or the configuration is invalid.
  explicit Scanner(Config cfg = {});
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  void plug();      // no-op when plugged
  void unplug();    // no-op when unplugged
  void replug();    // unplug (if plugged), then plug
  bool plugged() const;
  void press_button();  // the hardware photo button; takes a photo only after OpenHW_Take_Photo
  /// Turns to page `to` of the document (1-based; unset: the next one), as a
  /// hand does: `motion_frames` preview frames of the new page sliding in
  /// over the old one, then the new page, still. Returns the page now shown.
  /// Throws std::out_of_range when there is no such page.
  std::size_t turn_page(std::optional<std::size_t> to = std::nullopt, unsigned motion_frames = 8);

  Faults& faults();

  Record record() const;
  void clear_record();

  /// The last frames sent, oldest first (at most `keep_frames`, default 8).
  std::vector<SentFrame> last_frames() const;
  void keep_frames(std::size_t n);
  /// Called on the emulation's pacing thread for every frame, right before
  /// it is queued for the streaming endpoint (so before any of it reaches
  /// the host). Keep it short. One observer at a time: a new one (or null)
  /// replaces it, and on_frame returns only once no call of the one replaced
  /// is running any more, so what it refers to may be destroyed right after
  /// (an observer may replace itself from inside its call).
  void on_frame(std::function<void(const SentFrame&)> cb);

  /// Blocks until `n` frames in total have been sent or the timeout passes.
  bool wait_frames(std::uint64_t n, std::chrono::milliseconds timeout) const;

  const Config& config() const;
  /// The extension unit's id: 1 for 04fc:1101, 04fc:6333, 1e4f:1616, else 9.
  std::uint8_t unit_id() const;
  /// The testbed's directory (UMOCKDEV_DIR), for handing to child processes.
  std::string testbed_dir() const;
  /// The /dev/bus/usb/BBB/DDD path of the current plug.
  std::string device_node() const;
  /// The configuration descriptor set the device answers with.
  const std::vector<std::uint8_t>& config_descriptors() const;
  /// The transfer type of the interface that streams (or last streamed).
  Transfer transfer() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace scansim
