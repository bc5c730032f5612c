// Standard USB requests on endpoint 0: descriptors, status, configuration.

#include "scanner_impl.h"


namespace scansim {

// Answers the standard reads of descriptors, status and configuration by filling `reply`, and
// returns false for a request it does not handle or a string descriptor that comes back empty.
bool Scanner::Impl::standard_request(const Setup& s, std::vector<std::uint8_t>& reply) {
  DeviceIdentity id{cfg.vid, cfg.pid, unit, cfg.still_width, cfg.still_height};
  if (s.type == 0x80 && s.request == 0x06) {  // GET_DESCRIPTOR
    // The high byte is the descriptor type, the low byte the string index: 0x0302 asks for string
    // 2.
    switch (s.value >> 8) {
      case 1: reply = device_descriptor(id); return true;
      case 2: reply = config_descriptor(id); return true;
      case 3: reply = string_descriptor(s.value & 0xFF, {cfg.manufacturer, cfg.product, cfg.serial}); return !reply.empty();
      default: return false;
    }
  }
  if ((s.type & 0x80) && s.request == 0x00) {  // GET_STATUS
    reply = {0, 0};
    return true;
  }
  if (s.type == 0x80 && s.request == 0x08) {  // GET_CONFIGURATION
    reply = {1};
    return true;
  }
  return false;
}

}  // namespace scansim
