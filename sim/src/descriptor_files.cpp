// Configuration descriptor sets read from files: the text `lsusb -v` prints
// for a device, or the raw bytes of its sysfs `descriptors` file.
//
// lsusb prints every descriptor as one field a line, in the order of its
// bytes, each field named with its USB prefix (b, w, dw, bm, bcd, guid,
// ...); the prefix and, for control bitmaps, the descriptor's bControlSize
// give each field's width. Lines of decoded meaning (bit names, transfer
// types) carry no prefix and are skipped. bLength stays the authority: a
// field lsusb prints past the end of a short descriptor is dropped.

#include <scansim/scanner.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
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

struct Field {
  std::string name;  // without its index
  bool indexed = false;
  std::string value;  // the first word after the name
};

// A line "bName[( n)|[ n]]  value ..." whose name has a USB field prefix.
std::optional<Field> field_of(const std::string& line) {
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
    if (e == std::string::npos) return std::nullopt;
    f.indexed = true;
    rest = trim(rest.substr(e + 1));
  }
  std::istringstream words(rest);
  words >> f.value;
  return f;
}

[[noreturn]] void fail(std::size_t line, const std::string& why) {
  throw std::runtime_error("lsusb text, line " + std::to_string(line) + ": " + why);
}

std::uint64_t number(const std::string& v, std::size_t line) {
  std::string s = v;
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s = s.substr(2);
    base = 16;
  }
  std::uint64_t out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
  if (ec != std::errc() || p == s.data()) fail(line, "'" + v + "' is not a number");
  return out;
}

// "1.00" as the BCD 0x0100.
std::uint64_t bcd(const std::string& v, std::size_t line) {
  const auto dot = v.find('.');
  if (dot == std::string::npos) return number(v, line);
  return (number("0x" + v.substr(0, dot), line) << 8) | number("0x" + v.substr(dot + 1), line);
}

// {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}: the first three groups are
// little-endian numbers, the last two plain bytes.
std::vector<std::uint8_t> guid(const std::string& v, std::size_t line) {
  std::string hex;
  for (char c : v)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  if (hex.size() != 32) fail(line, "'" + v + "' is not a GUID");
  std::vector<std::uint8_t> b(16);
  for (int k = 0; k < 16; ++k) b[k] = static_cast<std::uint8_t>(number("0x" + hex.substr(2 * k, 2), line));
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
  std::swap(b[4], b[5]);
  std::swap(b[6], b[7]);
  return b;
}

class Descriptor {
 public:
  void add(const Field& f, std::size_t line) {
    const std::string& n = f.name;
    if (starts_with(n, "guid")) {
      const auto g = guid(f.value, line);
      bytes_.insert(bytes_.end(), g.begin(), g.end());
      return;
    }
    std::size_t width = 1;
    std::uint64_t v = 0;
    if (n == "MaxPower") {
      v = number(f.value.substr(0, f.value.find_first_not_of("0123456789")), line) / 2;
    } else if (starts_with(n, "bcd")) {
      width = 2;
      v = bcd(f.value, line);
    } else if (starts_with(n, "dw")) {
      width = 4;
      if (f.value.find("MHz") != std::string::npos) {
        v = static_cast<std::uint64_t>(std::stod(f.value) * 1e6 + 0.5);
      } else {
        v = number(f.value, line);
      }
    } else if (starts_with(n, "bma") || starts_with(n, "bm")) {
      v = number(f.value, line);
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
      v = number(f.value, line);
    } else if (starts_with(n, "t")) {
      width = 3;
      v = number(f.value, line);
    } else {
      v = f.value.empty() ? 0 : number(f.value, line);
    }
    if (n == "bControlSize") control_size_ = static_cast<std::size_t>(v);
    for (std::size_t k = 0; k < width; ++k) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }

  /// The descriptor's bytes, as long as its bLength says.
  std::vector<std::uint8_t> finish(std::size_t line) {
    if (bytes_.size() < 2) fail(line, "a descriptor without bLength and bDescriptorType");
    const std::size_t len = bytes_[0];
    if (len < 2) fail(line, "a descriptor with bLength " + std::to_string(len));
    bytes_.resize(len, 0);
    return std::move(bytes_);
  }
  bool empty() const { return bytes_.empty(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::optional<std::size_t> control_size_;
};

bool ends_configuration(const std::string& t) {
  return starts_with(t, "Device Qualifier") || starts_with(t, "Device Status") || starts_with(t, "Binary Object Store") ||
         starts_with(t, "Bus ") || starts_with(t, "Hub Descriptor") || starts_with(t, "Configuration Descriptor") ||
         starts_with(t, "Device Descriptor");
}

}  // namespace

std::vector<std::uint8_t> descriptors_from_lsusb(const std::string& text) {
  std::istringstream in(text);
  std::string raw;
  std::size_t line = 0;
  bool inside = false;
  std::vector<std::uint8_t> set;
  Descriptor current;
  auto close = [&] {
    if (current.empty()) return;
    const std::vector<std::uint8_t> d = current.finish(line);
    set.insert(set.end(), d.begin(), d.end());
    current = Descriptor{};
  };
  while (std::getline(in, raw)) {
    ++line;
    const std::string t = trim(raw);
    if (!inside) {
      inside = starts_with(t, "Configuration Descriptor");
      continue;
    }
    if (ends_configuration(t)) break;
    if (starts_with(t, "** UNRECOGNIZED:")) {  // a descriptor lsusb shows as its bytes
      close();
      std::istringstream hex(t.substr(std::char_traits<char>::length("** UNRECOGNIZED:")));
      std::string b;
      std::vector<std::uint8_t> d;
      while (hex >> b) d.push_back(static_cast<std::uint8_t>(number("0x" + b, line)));
      if (d.size() < 2 || d[0] != d.size()) fail(line, "an unrecognised descriptor whose bytes do not match its length");
      set.insert(set.end(), d.begin(), d.end());
      continue;
    }
    const std::optional<Field> f = field_of(t);
    if (!f) continue;
    if (f->name == "bLength") close();
    if (current.empty() && f->name != "bLength") continue;  // a field outside any descriptor
    current.add(*f, line);
  }
  close();
  if (!inside) throw std::runtime_error("lsusb text: no \"Configuration Descriptor:\"");
  if (set.size() < 9 || set[1] != 0x02) throw std::runtime_error("lsusb text: the configuration descriptor is missing");
  set[2] = static_cast<std::uint8_t>(set.size() & 0xFF);  // wTotalLength of what was read
  set[3] = static_cast<std::uint8_t>(set.size() >> 8);
  return set;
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
    return {bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + total)};
  }
  try {
    return descriptors_from_lsusb(std::string(bytes.begin(), bytes.end()));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

}  // namespace scansim
