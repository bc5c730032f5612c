// Shared pieces of the tests that run libscancore against the virtual scanner.
#pragma once

#include <libuvc/libuvc.h>
#include <scansim/scanner.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scancore_test {

using ByteVector = std::vector<std::uint8_t>;

/// The frame counter that the scanner writes into every frame's JPEG comment
/// ("scansim frame <N>"); nothing for bytes without one.
std::optional<std::uint32_t> counter_of(const ByteVector& jpeg);

/// The image width in a JPEG's header, 0 when unreadable.
int jpeg_width(const ByteVector& jpeg);

/// Polls `done` every few milliseconds until it is true or `timeout` passed.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

/// How long a call may run before the tests take it for hung. It bounds no
/// speed: a loaded machine under a sanitizer stretches calls many times over,
/// and run-unplug-chaos.sh, given a bound, measures how long each one takes.
constexpr std::chrono::milliseconds kHangBound{60000};

/// Runs `call` on a thread of its own. When it has not returned after
/// `limit`, the test fails and the process ends, since a hung call cannot be
/// taken back.
void finishes_within(std::chrono::milliseconds limit, const char* what,
                     const std::function<void()>& call);

/// Every frame the scanner sends, by counter (the most recent few hundred).
class FrameLog {
public:
  explicit FrameLog(scansim::Scanner& scanner);
  /// Takes the observer off; returns once the scanner no longer calls it.
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;
  ByteVector bytes_of(std::uint32_t counter) const;
  std::vector<scansim::SentFrame> of_kind(const std::string& kind) const;

private:
  scansim::Scanner& m_scanner;
  mutable std::mutex m_mutex;
  std::map<std::uint32_t, scansim::SentFrame> m_frames;
};

/// Whether `laser` is the laser image of the original with counter
/// `original`: a preview frame the scanner sent after it and before its next
/// original, byte for byte. Normally it is the very next frame; libuvc skips
/// frames that arrive while the callback thread is still busy with an earlier
/// one (a slow machine, a sanitizer), so any later preview frame of the same
/// still is accepted. One sent after the next original belongs to no pair.
testing::AssertionResult is_laser_image_of(const FrameLog& sent, std::uint32_t original,
                                           const ByteVector& laser);

/// A scanner opened with libuvc directly, for tests of the preview object.
class LibuvcHandle {
public:
  LibuvcHandle(int vid, int pid);
  ~LibuvcHandle();
  LibuvcHandle(const LibuvcHandle&) = delete;
  LibuvcHandle& operator=(const LibuvcHandle&) = delete;

  bool ok() const { return m_handle != nullptr; }
  uvc_device_handle_t* handle() const { return m_handle; }
  /// The handle was closed (or left open on purpose) by someone else.
  void forget_handle() { m_handle = nullptr; }

private:
  uvc_context_t* m_context = nullptr;
  uvc_device_t* m_device = nullptr;
  uvc_device_handle_t* m_handle = nullptr;
};

/// The latest preview frame as the host gets it.
struct HostFrame {
  int result = 0;
  ByteVector buffer;
  std::optional<std::uint32_t> counter;
};

/// The scanner opened through the exported opencam, with a laser-file path in
/// a temporary directory; freedevice and the directory's removal on
/// destruction.
class OpenScanner {
public:
  explicit OpenScanner(const scansim::Scanner& scanner, bool open_now = true);
  ~OpenScanner();
  OpenScanner(const OpenScanner&) = delete;
  OpenScanner& operator=(const OpenScanner&) = delete;

  int open();
  int open_result() const { return m_open_result; }
  HostFrame frame(std::size_t buffer_size = 1 << 20) const;
  const std::string& laser_path() const { return m_laser_path; }

private:
  const scansim::Scanner& m_scanner;
  std::string m_dir;
  std::string m_laser_path;
  int m_open_result = 1;
};

/// A plugged scanner, every frame it sends, and the scanner opened through
/// opencam (closed again first on destruction).
struct OpenedScanner {
  explicit OpenedScanner(const scansim::Config& cfg = {});

  /// Whether preview frames reach the host (within a minute).
  bool frames_flow() const;

  scansim::Scanner scanner;
  FrameLog sent;
  OpenScanner host;
};

}  // namespace scancore_test
