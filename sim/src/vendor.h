// The vendor command set of the extension unit: what each request means and
// what the device answers. Pure logic; the USB side lives in the emulator.
#pragma once

#include <scansim/scanner.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scansim::detail {

inline constexpr std::uint8_t SET_CUR = 0x01;
inline constexpr std::uint8_t GET_CUR = 0x81;

/// The command a request on the extension unit addresses (by selector and
/// direction), or none for an unknown selector.
std::optional<Command> command_for(std::uint8_t selector, bool read);

class VendorModel {
 public:
  struct Reply {
    bool stall = false;
    std::vector<std::uint8_t> data;        // reply bytes of a read
    bool take_photo = false;               // a photo was asked for
    std::optional<bool> confirmation;      // a file-validate frame arrived
    bool laser_data = false;               // this was a laser-file data read
  };

  VendorModel(const Config& cfg, std::vector<std::uint8_t> laser);

  /// One request on the extension unit. `data` is what a write carries.
  Reply handle(Command c, std::uint8_t request, bool read, std::uint16_t length,
               std::span<const std::uint8_t> data);

  void set_pending_sizes(std::int32_t big, std::int32_t small) { big_ = big; small_ = small; }
  bool hardware_trigger() const { return hw_trigger_; }
  unsigned laser_data_reads() const { return laser_reads_; }
  bool laser_data_mode() const { return laser_mode_ == LaserMode::data; }
  const std::vector<std::uint8_t>& laser_file() const { return laser_; }
  /// A download under way goes on from the same offset in the new file.
  void set_laser_file(std::vector<std::uint8_t> bytes) {
    laser_ = std::move(bytes);
    laser_pos_ = std::min(laser_pos_, laser_.size());
  }

 private:
  enum class LaserMode { none, length, data };

  Reply write(Command c, std::uint16_t length, std::span<const std::uint8_t> data);
  Reply read(Command c, std::uint16_t length);

  const Config* cfg_;
  std::vector<std::uint8_t> laser_;
  LaserMode laser_mode_ = LaserMode::none;
  std::size_t laser_pos_ = 0;
  unsigned laser_reads_ = 0;
  bool version_asked_ = false;
  bool hw_trigger_ = false;
  std::int32_t big_ = 0, small_ = 0;
};

}  // namespace scansim::detail
