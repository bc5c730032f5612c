/*
 * Models the vendor commands as a small state machine that answers each one with data, a plain
 * acceptance or a stall. A selector and a direction give the command, and handle() checks the
 * request code before passing it to read() or write(). Writes prepare later reads: a laser order
 * selects what laser reads return, and the firmware version has to be asked for before it can be
 * read. Photo triggers and file confirmations are not acted on here but returned in the Reply for
 * the caller.
 */
#include "vendor.h"

#include <algorithm>
#include <cstring>

namespace scansim::detail {
namespace {

constexpr std::uint8_t kFrameStart = 0x7A, kFrameEnd = 0xA7;

bool is_frame(std::span<const std::uint8_t> d, std::uint8_t cmd, std::uint8_t p1, std::uint8_t p2) {
  return d.size() == 5 && d[0] == kFrameStart && d[1] == cmd && d[2] == p1 && d[3] == p2 && d[4] == kFrameEnd;
}

// Goes through unsigned so that negative values keep their two's complement bytes: 300 becomes 2C
// 01 00 00 and -1 becomes FF FF FF FF.
void put_le32(std::vector<std::uint8_t>& v, std::size_t at, std::int32_t x) {
  const auto u = static_cast<std::uint32_t>(x);
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

VendorModel::Reply stall() {
  VendorModel::Reply r;
  r.stall = true;
  return r;
}

}  // namespace

// An empty result means that the selector does not exist in that direction, which the caller
// answers with a stall.
std::optional<Command> command_for(std::uint8_t selector, bool read) {
  switch (selector) {
    case 0x0A: return read ? Command::image_counts : Command::take_photo;
    case 0x1F: return read ? std::optional(Command::device_flag) : std::nullopt;
    case 0x0B: return read ? std::optional(Command::pending_file_size) : std::nullopt;
    case 0x0D: return read ? std::nullopt : std::optional(Command::file_validate_order);
    case 0x18: return read ? Command::laser_r_order : Command::laser_S_order;
    case 0x1D: return Command::FwVersion;
    case 0x14: return read ? std::nullopt : std::optional(Command::OpenHW_Take_Photo);
    default: return std::nullopt;
  }
}

// Only a pointer to the configuration is kept, so cfg has to outlive the model; the laser file is
// owned.
VendorModel::VendorModel(const Config& cfg, std::vector<std::uint8_t> laser)
    : cfg_(&cfg), laser_(std::move(laser)) {}

VendorModel::Reply VendorModel::handle(Command c, std::uint8_t request, bool read, std::uint16_t length,
                                       std::span<const std::uint8_t> data) {
  if (request != (read ? GET_CUR : SET_CUR)) return stall();
  return read ? this->read(c, length) : write(c, length, data);
}

// Each order is checked in full before it changes anything, so a stalled write leaves the state as
// it was.
VendorModel::Reply VendorModel::write(Command c, std::uint16_t length, std::span<const std::uint8_t> d) {
  Reply r;
  switch (c) {
    case Command::take_photo:
      if (!is_frame(d, 0x10, 0xA9, 0x00)) return stall();
      r.take_photo = true;
      return r;
    case Command::file_validate_order:
      if (is_frame(d, 0x20, 0xA9, 0x00)) r.confirmation = true;
      else if (is_frame(d, 0x30, 0xA9, 0x00)) r.confirmation = false;
      else return stall();
      return r;
    case Command::OpenHW_Take_Photo:
      if (!is_frame(d, 0x10, 0x9E, 0x01)) return stall();
      hw_trigger_ = true;
      return r;
    case Command::laser_S_order:
      if (length != 255 || d.size() != 255 || d[0] != 0x00) return stall();
      if (d[1] == 0x10) {
        laser_mode_ = LaserMode::length;
      } else if (d[1] == 0x20) {
        // A data order rewinds the file and the read count, so the host can start the transfer
        // over.
        laser_mode_ = LaserMode::data;
        laser_pos_ = 0;
        laser_reads_ = 0;
      } else {
        return stall();
      }
      return r;
    case Command::FwVersion:
      if (length != 64 || d.size() != 64 || d[0] != 0x07 || d[1] != 0x10) return stall();
      version_asked_ = true;
      return r;
    default:
      return stall();
  }
}

VendorModel::Reply VendorModel::read(Command c, std::uint16_t length) {
  Reply r;
  switch (c) {
    case Command::image_counts:
      if (length != 4) return stall();
      r.data.assign(4, 0);
      put_le32(r.data, 0, cfg_->image_count);
      return r;
    case Command::device_flag:
      if (length != 5) return stall();
      r.data.assign(cfg_->flag.begin(), cfg_->flag.end());
      return r;
    case Command::pending_file_size:
      if (length != 255) return stall();
      r.data.assign(255, 0);
      put_le32(r.data, 0, big_);
      put_le32(r.data, 4, small_);
      return r;
    case Command::FwVersion: {
      if (length != 64 || !version_asked_) return stall();
      r.data.assign(64, 0);
      // The text starts at byte 2 and takes at most 61 bytes, up to byte 62, so byte 63 stays zero
      // and ends the string.
      const std::size_t n = std::min<std::size_t>(cfg_->firmware.size(), 61);
      std::memcpy(r.data.data() + 2, cfg_->firmware.data(), n);
      return r;
    }
    case Command::laser_r_order:
      if (laser_mode_ == LaserMode::length) {
        if (length != 255) return stall();
        r.data.assign(255, 0);
        // The size goes out low byte first: 1000 bytes is 0x03E8, sent as E8 03.
        r.data[0] = static_cast<std::uint8_t>(laser_.size() & 0xFF);
        r.data[1] = static_cast<std::uint8_t>((laser_.size() >> 8) & 0xFF);
        return r;
      }
      if (laser_mode_ == LaserMode::data && length > 0) {
        // Each read continues where the last one ended. With a 600-byte file, reads of 255 return
        // 255, 255 and 90 bytes; further ones succeed with no data and still count.
        const std::size_t n = std::min<std::size_t>(length, laser_.size() - laser_pos_);
        r.data.assign(laser_.begin() + static_cast<std::ptrdiff_t>(laser_pos_),
                      laser_.begin() + static_cast<std::ptrdiff_t>(laser_pos_ + n));
        laser_pos_ += n;
        ++laser_reads_;
        r.laser_data = true;
        return r;
      }
      return stall();
    default:
      return stall();
  }
}

}  // namespace scansim::detail
