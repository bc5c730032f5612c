// Fuzz target: arbitrary bytes as a control line through the virtual
// scanner's parser. Every line parses to a request or to an error reply, and
// a request stays within what the protocol allows.
#include <scansim/control.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const auto parsed = scansim::parse_control_line(line);
  if (const auto* reply = std::get_if<std::string>(&parsed)) {
    if (reply->rfind("error ", 0) != 0) std::abort();
    return 0;
  }
  const auto& request = std::get<scansim::ControlRequest>(parsed);
  using Op = scansim::ControlRequest::Op;
  if (request.op == Op::laser_size && request.number > 65535) std::abort();
  if (static_cast<unsigned>(request.command) > static_cast<unsigned>(scansim::Command::OpenHW_Take_Photo)) std::abort();
  return 0;
}
