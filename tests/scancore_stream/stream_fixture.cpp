/*
 * Helpers that watch a virtual scanner from both ends: what it sent and what the host received.
 * FrameLog keeps recently sent frames under their counters, counter_of reads the same number back
 * out of received JPEG bytes, and is_laser_image_of joins the two to judge a captured pair.
 * LibuvcHandle and OpenScanner open the device, one through libuvc directly and one through
 * opencam, and release it in their destructors. OpenedScanner sets the pieces up in the order they
 * need.
 */
#include "stream_fixture.h"

#include "cls_decl_export.h"
#include "vexa_camera_preview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace scancore_test {

std::optional<std::uint32_t> counter_of(const ByteVector& jpeg) {
  // Walk the marker segments from the start of image to the start of scan.
  std::size_t pos = 2;
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    return std::nullopt;
  }
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const std::uint8_t marker = jpeg[pos + 1];
    // The big-endian length counts its own two bytes but not the marker: bytes 00 10 give 16, so
    // 14 bytes of content start at pos + 4 and the next marker is at pos + 18.
    const std::size_t length = static_cast<std::size_t>(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
    // A length below 2 would make length - 2 wrap around, and a segment reaching past the end
    // would be read out of bounds.
    if (marker == 0xDA || length < 2 || pos + 2 + length > jpeg.size()) {
      break;
    }
    if (marker == 0xFE) {
      const std::string text(reinterpret_cast<const char*>(jpeg.data() + pos + 4), length - 2);
      unsigned long n = 0;
      if (std::sscanf(text.c_str(), "scansim frame %lu", &n) == 1) {
        return static_cast<std::uint32_t>(n);
      }
    }
    pos += 2 + length;
  }
  return std::nullopt;
}

int jpeg_width(const ByteVector& jpeg) {
  ByteVector copy = jpeg;
  uvc_frame_t frame{};
  frame.data = copy.empty() ? nullptr : copy.data();
  frame.data_bytes = copy.size();
  int width = 0;
  int height = 0;
  VEXA_Camera_Preview::GetFrameRealSize(&frame, width, height);
  return width;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it runs at least once even with a zero timeout.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void finishes_within(std::chrono::milliseconds limit, const char* what,
                     const std::function<void()>& call) {
  std::packaged_task<void()> task(call);
  auto result = task.get_future();
  std::thread runner(std::move(task));
  if (result.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "FATAL: %s did not return within %lld ms\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    // Leaving normally would destroy a thread that is still joinable, which calls std::terminate;
    // _Exit ends the process without running destructors.
    std::_Exit(3);
  }
  runner.join();
  // Rethrows an exception that the call threw on its thread.
  result.get();
}

FrameLog::FrameLog(scansim::Scanner& scanner) : m_scanner(scanner) {
  m_scanner.on_frame([this](const scansim::SentFrame& frame) {
    std::lock_guard lock(m_mutex);
    m_frames[frame.counter] = frame;
    // The map is ordered by counter, so begin() is the frame with the lowest one and goes first.
    while (m_frames.size() > 300) {
      m_frames.erase(m_frames.begin());
    }
  });
}

FrameLog::~FrameLog() { m_scanner.on_frame(nullptr); }

ByteVector FrameLog::bytes_of(std::uint32_t counter) const {
  std::lock_guard lock(m_mutex);
  auto it = m_frames.find(counter);
  return it == m_frames.end() ? ByteVector{} : it->second.jpeg;
}

std::vector<scansim::SentFrame> FrameLog::of_kind(const std::string& kind) const {
  std::lock_guard lock(m_mutex);
  std::vector<scansim::SentFrame> out;
  for (const auto& [counter, frame] : m_frames) {
    if (frame.kind == kind) {
      out.push_back(frame);
    }
  }
  return out;
}

testing::AssertionResult is_laser_image_of(const FrameLog& sent, std::uint32_t original,
                                           const ByteVector& laser) {
  const auto counter = counter_of(laser);
  if (!counter) {
    return testing::AssertionFailure() << "the laser image carries no frame counter";
  }
  if (*counter <= original) {
    return testing::AssertionFailure()
           << "the laser image is frame " << *counter << ", the original frame " << original;
  }
  // With the original at 10 and the next one at 20, a laser image numbered 14 passes this loop and
  // 21 fails.
  for (const auto& next : sent.of_kind("original")) {
    if (next.counter > original && next.counter < *counter) {
      return testing::AssertionFailure()
             << "the laser image is frame " << *counter << ", after the next original "
             << next.counter << " (the original frame " << original << ")";
    }
  }
  if (sent.bytes_of(*counter) != laser) {
    return testing::AssertionFailure() << "the laser image differs from frame " << *counter;
  }
  if (jpeg_width(laser) != 1536) {
    return testing::AssertionFailure() << "the laser image is " << jpeg_width(laser) << " wide";
  }
  return testing::AssertionSuccess();
}

LibuvcHandle::LibuvcHandle(int vid, int pid) {
  // Each failed step leaves its pointer null and skips the later ones, so the destructor releases
  // just what was obtained.
  if (uvc_init(&m_context, nullptr) != UVC_SUCCESS) {
    m_context = nullptr;
    return;
  }
  if (uvc_find_device(m_context, &m_device, vid, pid, nullptr) != UVC_SUCCESS) {
    m_device = nullptr;
    return;
  }
  if (uvc_open(m_device, &m_handle) != UVC_SUCCESS) {
    m_handle = nullptr;
  }
}

LibuvcHandle::~LibuvcHandle() {
  if (m_handle != nullptr) {
    uvc_close(m_handle);
  }
  if (m_device != nullptr) {
    uvc_unref_device(m_device);
  }
  if (m_context != nullptr) {
    uvc_exit(m_context);
  }
}

OpenScanner::OpenScanner(const scansim::Scanner& scanner, bool open_now) : m_scanner(scanner) {
  std::string pattern = (std::filesystem::temp_directory_path() / "scancore-stream-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string.
  if (mkdtemp(pattern.data()) != nullptr) {
    m_dir = pattern;
    m_laser_path = m_dir + "/config.data";
  }
  if (open_now) {
    open();
  }
}

OpenScanner::~OpenScanner() {
  freedevice();
  if (!m_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
}

int OpenScanner::open() {
  char flag[8] = {};
  std::string path = m_laser_path;
  m_open_result = opencam(m_scanner.config().vid, m_scanner.config().pid, flag, path.data());
  return m_open_result;
}

HostFrame OpenScanner::frame(std::size_t buffer_size) const {
  HostFrame f;
  f.buffer.assign(buffer_size, 0xAA);
  f.result = getframe(reinterpret_cast<char*>(f.buffer.data()), buffer_size);
  if (f.result == 0) {
    f.counter = counter_of(f.buffer);
  }
  return f;
}

OpenedScanner::OpenedScanner(const scansim::Config& cfg)
    : scanner(cfg), sent(scanner), host(scanner, false) {
  // The log is already attached at this point, so it can record from the first frame on, and the
  // host opens only after plugging.
  scanner.plug();
  host.open();
}

bool OpenedScanner::frames_flow() const {
  return wait_until([&] { return host.frame().result == 0; }, std::chrono::seconds(60));
}

}  // namespace scancore_test
