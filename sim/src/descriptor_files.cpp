// Configuration descriptor sets read from files: the text `lsusb -v` prints
// for a device, or the raw bytes of its sysfs `descriptors` file.
//
// lsusb prints every descriptor as one field a line, in the order of its
// bytes, each field named with its USB prefix (b, w, dw, bm, bcd, guid,
// ...); the prefix and, for control bitmaps, the descriptor's bControlSize
// give each field's width. Lines of decoded meaning (bit names, transfer
// types) carry no prefix and are skipped. Descriptors lsusb does not decode
// (or finds out of place, such as class descriptors after an endpoint) it
// prints as hex dumps, which are read byte for byte, as are the bytes it
// prints after the fields it knows. bLength stays the authority: a field
// lsusb prints past the end of a short descriptor is dropped, and a
// descriptor whose fields fall short of its bLength is refused (a line is
// missing). Every value must fit its field.

#include "descriptor_set.h"

#include <scansim/scanner.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace scansim {
namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// A token as a message may show it: at most a few dozen characters, and
// anything but printable ASCII as \xNN.
std::string shown(const std::string& token) {
  constexpr std::size_t kMax = 24;
  std::string out = "'";
  for (std::size_t i = 0; i < token.size() && i < kMax; ++i) {
    const auto c = static_cast<unsigned char>(token[i]);
    if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  if (token.size() > kMax) out += "...";
  return out + "'";
}

// An error in the text, with the line it is on.
class TextError : public std::runtime_error {
 public:
  TextError(std::size_t line, const std::string& why)
      : std::runtime_error("line " + std::to_string(line) + ": " + why), line_(line) {}
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

[[noreturn]] void fail(std::size_t line, const std::string& why) { throw TextError(line, why); }

struct Field {
  std::string name;  // without its index
  bool indexed = false;
  std::string value;  // the first word after the name
};

// A line "bName[( n)|[ n]]  value ..." whose name has a USB field prefix.
std::optional<Field> field_of(const std::string& line, std::size_t number) {
  std::size_t i = 0;
  while (i < line.size() && std::isalnum(static_cast<unsigned char>(line[i]))) ++i;
  Field f;
  f.name = line.substr(0, i);
  if (f.name.empty()) return std::nullopt;
  static const char* const prefixes[] = {"bcd", "bma", "bm", "ba", "dw", "guid", "id", "b", "w", "i", "t"};
  bool known = f.name == "MaxPower";
  for (const char* p : prefixes) {
    const std::size_t n = std::char_traits<char>::length(p);
    if (f.name.size() > n && f.name.compare(0, n, p) == 0 && std::isupper(static_cast<unsigned char>(f.name[n]))) {
      known = true;
      break;
    }
  }
  if (!known) return std::nullopt;
  std::string rest = trim(line.substr(i));
  if (!rest.empty() && (rest[0] == '(' || rest[0] == '[')) {
    const char close = rest[0] == '(' ? ')' : ']';
    const auto e = rest.find(close);
    if (e == std::string::npos) fail(number, shown(f.name) + " has an index without its '" + std::string(1, close) + "'");
    f.indexed = true;
    rest = trim(rest.substr(e + 1));
  }
  std::istringstream words(rest);
  words >> f.value;
  if (f.value.empty()) fail(number, shown(f.name) + " has no value");
  return f;
}

// A number as little-endian bytes: decimal (what fits 64 bits) or 0x and
// hex digits (any count).
std::vector<std::uint8_t> number_bytes(const std::string& v, std::size_t line) {
  std::vector<std::uint8_t> out;
  if (v.size() >= 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    const std::string digits = v.substr(2);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        }))
      fail(line, shown(v) + " is not a number");
    auto nibble = [](char c) {
      return static_cast<std::uint8_t>(std::isdigit(static_cast<unsigned char>(c))
                                           ? c - '0'
                                           : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    };
    for (std::size_t e = digits.size(); e > 0; e = e >= 2 ? e - 2 : 0) {
      std::uint8_t b = nibble(digits[e - 1]);
      if (e >= 2) b = static_cast<std::uint8_t>(b | (nibble(digits[e - 2]) << 4));
      out.push_back(b);
    }
    return out;
  }
  std::uint64_t n = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n, 10);
  if (ec == std::errc::result_out_of_range) fail(line, shown(v) + " is too large");
  if (ec != std::errc() || p != v.data() + v.size()) fail(line, shown(v) + " is not a number");
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
  return out;
}

std::uint64_t number(const std::string& v, std::size_t line) {
  const std::vector<std::uint8_t> b = number_bytes(v, line);
  std::uint64_t n = 0;
  for (std::size_t k = 0; k < b.size(); ++k) {
    if (k >= 8) {
      if (b[k] != 0) fail(line, shown(v) + " is too large");
      continue;
    }
    n |= static_cast<std::uint64_t>(b[k]) << (8 * k);
  }
  return n;
}

std::vector<std::uint8_t> le_bytes(std::uint64_t v) {
  std::vector<std::uint8_t> out;
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  return out;
}

// "1.00" as the BCD 0x0100.
std::vector<std::uint8_t> bcd(const std::string& v, std::size_t line) {
  const auto dot = v.find('.');
  if (dot == std::string::npos) return number_bytes(v, line);
  const std::string major = v.substr(0, dot), minor = v.substr(dot + 1);
  if (major.empty() || minor.empty() || major.size() > 2 || minor.size() > 2) fail(line, shown(v) + " is not a version");
  return le_bytes((number("0x" + major, line) << 8) | number("0x" + minor, line));
}

// "48.000000MHz" in Hz.
std::vector<std::uint8_t> megahertz(const std::string& v, std::size_t line) {
  const std::string n = v.substr(0, v.find("MHz"));
  const auto dot = n.find('.');
  const std::string whole = n.substr(0, dot), fraction = dot == std::string::npos ? "" : n.substr(dot + 1);
  const auto digits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  };
  if (whole.empty() || whole.size() > 12 || fraction.size() > 6 || !digits(whole) || !digits(fraction) ||
      v.compare(n.size(), std::string::npos, "MHz") != 0)
    fail(line, shown(v) + " is not a frequency");
  return le_bytes(number(whole, line) * 1000000 + (fraction.empty() ? 0 : number((fraction + "00000").substr(0, 6), line)));
}

// "500mA" in the configuration descriptor's units: 2 mA, 8 mA from USB 3.0 on.
std::vector<std::uint8_t> max_power(const std::string& v, std::uint16_t bcd_usb, std::size_t line) {
  const auto end = v.find_first_not_of("0123456789");
  if (end == 0 || end == std::string::npos || v.compare(end, std::string::npos, "mA") != 0)
    fail(line, shown(v) + " is not a current in mA");
  const std::uint64_t unit = bcd_usb >= 0x0300 ? 8 : 2;
  const std::uint64_t ma = number(v.substr(0, end), line);
  if (ma % unit != 0) fail(line, shown(v) + " is not a multiple of " + std::to_string(unit) + " mA");
  return le_bytes(ma / unit);
}

// The 16 bytes of a GUID lsusb prints as {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.
// lsusb 008 on prints the first three groups as little-endian numbers;
// earlier versions print the bytes in order.
enum class GuidOrder : std::uint8_t { fields, bytes };

std::optional<std::string> guid_digits(const std::string& v) {
  if (v.size() != 38 || v.front() != '{' || v.back() != '}') return std::nullopt;
  std::string hex;
  for (std::size_t i = 1; i + 1 < v.size(); ++i) {
    const char c = v[i];
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    if (!dash) hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return hex;
}

// The order a GUID shows by the suffix the UVC formats share
// (xxxxxxxx-0000-0010-8000-00aa00389b71), if it has it.
std::optional<GuidOrder> guid_order(const std::string& digits) {
  if (digits.compare(8, 24, "000000108000" "00aa00389b71") == 0) return GuidOrder::fields;
  if (digits.compare(8, 24, "000010008000" "00aa00389b71") == 0) return GuidOrder::bytes;
  return std::nullopt;
}

std::vector<std::uint8_t> guid(const std::string& v, GuidOrder listing, std::size_t line) {
  const std::optional<std::string> hex = guid_digits(v);
  if (!hex) fail(line, shown(v) + " is not a GUID");
  std::vector<std::uint8_t> b(16);
  for (int k = 0; k < 16; ++k) b[k] = static_cast<std::uint8_t>(number("0x" + hex->substr(2 * k, 2), line));
  if (guid_order(*hex).value_or(listing) == GuidOrder::fields) {
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
    std::swap(b[4], b[5]);
    std::swap(b[6], b[7]);
  }
  return b;
}

// Which order the listing's GUIDs are printed in: by the standard suffix of
// the format GUIDs it shows, field order when none has it.
GuidOrder listing_guid_order(const std::string& text) {
  std::istringstream in(text);
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string t = trim(raw);
    if (!starts_with(t, "guid")) continue;
    std::istringstream words(t);
    std::string name, value;
    words >> name >> value;
    if (const std::optional<std::string> hex = guid_digits(value))
      if (const std::optional<GuidOrder> o = guid_order(*hex)) return *o;
  }
  return GuidOrder::fields;
}

// The bytes of a hex dump: "xx xx ...".
std::vector<std::uint8_t> hex_dump(const std::string& text, std::size_t line) {
  std::istringstream hex(text);
  std::string b;
  std::vector<std::uint8_t> d;
  while (hex >> b) {
    if (b.size() != 2 || !std::isxdigit(static_cast<unsigned char>(b[0])) ||
        !std::isxdigit(static_cast<unsigned char>(b[1])))
      fail(line, shown(b) + " is not a byte in hex");
    d.push_back(static_cast<std::uint8_t>(number("0x" + b, line)));
  }
  return d;
}

struct Context {
  GuidOrder guids = GuidOrder::fields;
  std::uint16_t bcd_usb = 0x0200;
};

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(std::size_t first_line) : first_line_(first_line) {}

  void add(const Field& f, const Context& ctx, std::size_t line) {
    const std::string& n = f.name;
    if (starts_with(n, "guid")) {
      append(guid(f.value, ctx.guids, line));
      return;
    }
    std::size_t width = 1;
    std::vector<std::uint8_t> v;
    if (n == "MaxPower") {
      v = max_power(f.value, ctx.bcd_usb, line);
    } else if (starts_with(n, "bcd")) {
      width = 2;
      v = bcd(f.value, line);
    } else if (starts_with(n, "dw")) {
      width = 4;
      v = f.value.find("MHz") != std::string::npos ? megahertz(f.value, line) : number_bytes(f.value, line);
    } else if (starts_with(n, "bma") || starts_with(n, "bm")) {
      v = number_bytes(f.value, line);
      const bool bitmap = n == "bmaControls" || (n == "bmControls" && !f.indexed);
      const bool one_byte = f.value.size() == 4 && starts_with(f.value, "0x");  // printed a byte at a time
      if (bitmap && one_byte && f.indexed) {
        width = 1;
      } else if (bitmap && control_size_) {
        width = *control_size_;
      } else if (bitmap && starts_with(f.value, "0x")) {
        width = std::max<std::size_t>(1, (f.value.size() - 2) / 2);
      }
    } else if (starts_with(n, "w") || starts_with(n, "id")) {
      width = 2;
      v = number_bytes(f.value, line);
    } else if (starts_with(n, "t")) {
      width = 3;
      v = number_bytes(f.value, line);
    } else {
      v = number_bytes(f.value, line);
    }
    for (std::size_t k = width; k < v.size(); ++k)
      if (v[k] != 0)
        fail(line, shown(n) + " " + shown(f.value) + " does not fit its " + std::to_string(width) +
                       (width == 1 ? " byte" : " bytes"));
    v.resize(width, 0);
    if (n == "bControlSize") control_size_ = v[0];
    append(v);
  }

  void append(const std::vector<std::uint8_t>& bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

  /// The descriptor's bytes, as long as its bLength says.
  std::vector<std::uint8_t> finish() {
    if (bytes_.size() < 2) fail(first_line_, "a descriptor without bLength and bDescriptorType");
    const std::size_t len = bytes_[0];
    if (len < 2) fail(first_line_, "a descriptor with bLength " + std::to_string(len));
    if (bytes_.size() < len)
      fail(first_line_, "the descriptor holds " + std::to_string(bytes_.size()) + " of its " + std::to_string(len) +
                            " bytes (bLength): a line is missing");
    bytes_.resize(len);
    return std::move(bytes_);
  }
  bool empty() const { return bytes_.empty(); }
  std::size_t size() const { return bytes_.size(); }
  std::size_t first_line() const { return first_line_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::optional<std::size_t> control_size_;
  std::size_t first_line_ = 0;
};

bool ends_configuration(const std::string& t) {
  return starts_with(t, "Device Qualifier") || starts_with(t, "Device Status") || starts_with(t, "Binary Object Store") ||
         starts_with(t, "Bus ") || starts_with(t, "Hub Descriptor") || starts_with(t, "Configuration Descriptor") ||
         starts_with(t, "Device Descriptor");
}

// Hex dumps of whole descriptors: ones lsusb does not decode, and class
// descriptors it finds after an endpoint.
const char* const kWholeDumps[] = {"** UNRECOGNIZED:", "INTERFACE CLASS:", "DEVICE CLASS:"};

// The bytes of the class-specific endpoint descriptors lsusb leaves out of
// a set: it prints none for video, so each interrupt endpoint of a video
// control interface may lack the 5-byte descriptor that follows it.
std::size_t unprinted_endpoint_bytes(const std::vector<std::uint8_t>& set) {
  std::size_t missing = 0;
  bool video_control = false;
  for (std::size_t i = 0; i + 1 < set.size() && set[i] >= 2; i += set[i]) {
    const std::uint8_t type = set[i + 1];
    if (type == 0x04 && i + 6 < set.size()) video_control = set[i + 5] == 0x0E && set[i + 6] == 0x01;
    if (type == 0x05 && video_control && i + 3 < set.size() && (set[i + 3] & 3) == 3) {
      const std::size_t next = i + set[i];
      if (next + 1 >= set.size() || set[next + 1] != 0x25) missing += 5;
    }
  }
  return missing;
}

struct LsusbSet {
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::size_t, std::size_t>> starts;  // (byte offset, line) of each descriptor
};

LsusbSet read_lsusb(const std::string& text) {
  std::istringstream in(text);
  std::string raw;
  std::size_t line = 0;
  bool inside = false;
  Context ctx;
  ctx.guids = listing_guid_order(text);
  LsusbSet out;
  std::vector<std::uint8_t>& set = out.bytes;
  Descriptor current;
  auto close = [&] {
    if (current.empty()) return;
    const std::vector<std::uint8_t> d = current.finish();
    out.starts.emplace_back(set.size(), current.first_line());
    set.insert(set.end(), d.begin(), d.end());
    current = Descriptor{};
  };
  while (std::getline(in, raw)) {
    ++line;
    const std::string t = trim(raw);
    if (!inside) {
      inside = starts_with(t, "Configuration Descriptor");
      if (starts_with(t, "bcdUSB")) {  // the device descriptor's: it sets the unit of MaxPower
        const std::optional<Field> f = field_of(t, line);
        if (f) {
          const std::vector<std::uint8_t> v = bcd(f->value, line);
          ctx.bcd_usb = static_cast<std::uint16_t>(v[0] | (v[1] << 8));
        }
      }
      continue;
    }
    if (ends_configuration(t)) {
      --line;  // the configuration ended on the line before
      break;
    }
    bool whole = false;
    for (const char* dump : kWholeDumps) {
      if (!starts_with(t, dump)) continue;
      whole = true;
      close();
      const std::vector<std::uint8_t> d = hex_dump(t.substr(std::char_traits<char>::length(dump)), line);
      if (d.size() < 2 || d[0] != d.size())
        fail(line, "a descriptor dump of " + std::to_string(d.size()) + " bytes whose bLength says " +
                       (d.empty() ? std::string("nothing") : std::to_string(d[0])));
      out.starts.emplace_back(set.size(), line);
      set.insert(set.end(), d.begin(), d.end());
    }
    if (whole) continue;
    // The rest of a descriptor: the bytes after the fields lsusb knows, or
    // after the subtype of one whose subtype it does not know (on a line of
    // its own, or on the subtype's line for video streaming descriptors).
    const auto rest = [&]() -> std::optional<std::vector<std::uint8_t>> {
      for (const char* mark : {"junk at descriptor end:", "Invalid desc subtype:"}) {
        const auto at = t.find(mark);
        if (at == std::string::npos || (at != 0 && !starts_with(t, "bDescriptorSubtype"))) continue;
        if (current.empty()) fail(line, "descriptor bytes outside any descriptor");
        return hex_dump(t.substr(at + std::char_traits<char>::length(mark)), line);
      }
      return std::nullopt;
    };
    const std::optional<Field> f = field_of(t, line);
    const bool starts = f && f->name == "bLength";
    if (starts) {
      close();
      current = Descriptor(line);
    }
    if (f && (starts || !current.empty())) current.add(*f, ctx, line);  // fields outside any descriptor are skipped
    if (const std::optional<std::vector<std::uint8_t>> bytes = rest()) current.append(*bytes);
  }
  close();
  if (!inside) throw std::runtime_error("lsusb text: no \"Configuration Descriptor:\"");
  if (set.size() < 9 || set[1] != 0x02) throw std::runtime_error("lsusb text: the configuration descriptor is missing");
  // What lsusb printed must be the whole set, but for the class specific
  // endpoint descriptors it never prints.
  const std::size_t total = set[2] | (set[3] << 8);
  const std::size_t missing = total > set.size() ? total - set.size() : 0;
  if (missing > 0 && (missing % 5 != 0 || missing > unprinted_endpoint_bytes(set)))
    fail(line, "the listing holds " + std::to_string(set.size()) + " bytes of the " + std::to_string(total) +
                   " its wTotalLength gives: it is cut short");
  set[2] = static_cast<std::uint8_t>(set.size() & 0xFF);  // wTotalLength of what was read
  set[3] = static_cast<std::uint8_t>(set.size() >> 8);
  return out;
}

// The line of the descriptor at byte `at` of a set read from text.
std::size_t line_of(const LsusbSet& s, std::size_t at) {
  std::size_t line = 0;
  for (const auto& [offset, l] : s.starts)
    if (offset <= at) line = l;
  return line;
}

}  // namespace

std::vector<std::uint8_t> descriptors_from_lsusb(const std::string& text) {
  try {
    return read_lsusb(text).bytes;
  } catch (const TextError& e) {
    throw std::runtime_error(std::string("lsusb text, ") + e.what());
  }
}

std::vector<std::uint8_t> load_descriptor_set(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read the descriptor set " + path);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  std::size_t at = 0;
  if (bytes.size() >= 18 && bytes[0] == 18 && bytes[1] == 0x01) at = 18;  // sysfs: the device descriptor first
  if (bytes.size() >= at + 9 && bytes[at] == 9 && bytes[at + 1] == 0x02) {
    const std::size_t total = bytes[at + 2] | (bytes[at + 3] << 8);
    if (total < 9 || at + total > bytes.size())
      throw std::runtime_error("the descriptor set " + path + " is cut short");
    std::vector<std::uint8_t> set(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(at + total));
    try {
      (void)detail::read_descriptor_set(set);
    } catch (const detail::SetError& e) {
      throw std::runtime_error(path + ", byte " + std::to_string(at + e.at()) + ": " + e.what());
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(path + ": " + e.what());
    }
    return set;
  }
  LsusbSet s;
  try {
    s = read_lsusb(std::string(bytes.begin(), bytes.end()));
  } catch (const TextError& e) {
    throw std::runtime_error(path + ", " + e.what());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  // What the device could not stand for is named with its line too.
  try {
    (void)detail::read_descriptor_set(s.bytes);
  } catch (const detail::SetError& e) {
    throw std::runtime_error(path + ", line " + std::to_string(line_of(s, e.at())) + ": " + e.what());
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  return std::move(s.bytes);
}

}  // namespace scansim
