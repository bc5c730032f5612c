#include "vexa_camera_preview.h"

#include "vexa_camera_device.h"
#include "vexa_diagnostics.h"

#include <libusb-1.0/libusb.h>
#include <libuvc/libuvc_config.h>

#include <jpeglib.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

namespace {

// Holds a pthread mutex for one scope.
class MutexLock {
public:
  explicit MutexLock(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
  ~MutexLock() { pthread_mutex_unlock(&m_mutex); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

private:
  pthread_mutex_t& m_mutex;
};

// Copies every record field of a stream frame except the data pointer and the
// data ownership, which stay those of the destination.
void copy_frame_fields(uvc_frame_t* dst, const uvc_frame_t* src) {
  dst->data_bytes = src->data_bytes;
  dst->width = src->width;
  dst->height = src->height;
  dst->frame_format = src->frame_format;
  dst->step = src->step;
  dst->sequence = src->sequence;
  dst->capture_time = src->capture_time;
  dst->source = src->source;
}

// Error manager of the header reader: libjpeg's standard one, with error_exit
// jumping back to the reader.
struct my_error_mgr {
  jpeg_error_mgr pub;
  std::jmp_buf setjmp_buffer;
};

void _error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<my_error_mgr*>(cinfo->err);
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(err->setjmp_buffer, 1);
}

// Reads the image size from in-memory JPEG headers. The decompressor stays
// set up from one header to the next, and the little memory that a header
// needs for the image comes from an arena of the reader's own, so reading the
// header of a stream frame allocates nothing once the reader exists. Used by
// one thread at a time.
class HeaderReader {
public:
  HeaderReader() = default;
  ~HeaderReader() { jpeg_destroy_decompress(&m_cinfo); }
  HeaderReader(const HeaderReader&) = delete;
  HeaderReader& operator=(const HeaderReader&) = delete;

  // Sets width and height from the header; on an unreadable header libjpeg's
  // message goes to standard error, the decompressor is destroyed (made anew
  // for the next header) and both values stay as they were.
  void read(const unsigned char* data, std::size_t size, int& width, int& height);

private:
  static void* alloc_small(j_common_ptr cinfo, int pool_id, std::size_t size);
  static void free_pool(j_common_ptr cinfo, int pool_id);

  jpeg_decompress_struct m_cinfo{};
  my_error_mgr m_jerr{};
  bool m_created = false;
  void* (*m_library_alloc_small)(j_common_ptr, int, std::size_t) = nullptr;
  void (*m_library_free_pool)(j_common_ptr, int) = nullptr;
  alignas(16) unsigned char m_arena[4096];
  std::size_t m_arena_used = 0;
};

void HeaderReader::read(const unsigned char* data, std::size_t size, int& width, int& height) {
  if (setjmp(m_jerr.setjmp_buffer)) {
    jpeg_destroy_decompress(&m_cinfo);
    m_created = false;
    m_arena_used = 0;
    return;
  }
  if (!m_created) {
    m_cinfo.err = jpeg_std_error(&m_jerr.pub);
    m_jerr.pub.error_exit = _error_exit;
    jpeg_create_decompress(&m_cinfo);
    m_created = true;
    m_cinfo.client_data = this;
    m_library_alloc_small = m_cinfo.mem->alloc_small;
    m_library_free_pool = m_cinfo.mem->free_pool;
    m_cinfo.mem->alloc_small = &HeaderReader::alloc_small;
    m_cinfo.mem->free_pool = &HeaderReader::free_pool;
  }
  jpeg_mem_src(&m_cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&m_cinfo, TRUE);
  width = static_cast<int>(m_cinfo.image_width);
  height = static_cast<int>(m_cinfo.image_height);
  jpeg_abort_decompress(&m_cinfo);  // back to the start, image memory released
}

void* HeaderReader::alloc_small(j_common_ptr cinfo, int pool_id, std::size_t size) {
  auto* self = static_cast<HeaderReader*>(cinfo->client_data);
  const std::size_t rounded = (size + 15) & ~static_cast<std::size_t>(15);
  if (pool_id == JPOOL_IMAGE && rounded <= sizeof self->m_arena - self->m_arena_used) {
    void* p = self->m_arena + self->m_arena_used;
    self->m_arena_used += rounded;
    return p;
  }
  return self->m_library_alloc_small(cinfo, pool_id, size);
}

void HeaderReader::free_pool(j_common_ptr cinfo, int pool_id) {
  auto* self = static_cast<HeaderReader*>(cinfo->client_data);
  if (pool_id == JPOOL_IMAGE) {
    self->m_arena_used = 0;
  }
  self->m_library_free_pool(cinfo, pool_id);
}

// Whether closing a handle of an unplugged scanner is safe with the libusb and
// libuvc at hand: libusb before 1.0.27 aborts on an assertion, libuvc before
// 0.0.7 can wait forever in uvc_stop_streaming.
bool close_after_removal_is_safe() {
  const libusb_version* v = libusb_get_version();
  const bool libusb_fixed =
      v != nullptr && (v->major > 1 || (v->major == 1 && (v->minor > 0 || v->micro >= 27)));
  return libusb_fixed && LIBUVC_VERSION_GTE(0, 0, 7);
}

// Handles of unplugged scanners that could not be closed safely, with the
// relays their streams call back into. They stay reachable here for the life
// of the process.
struct AbandonedStream {
  uvc_device_handle_t* handle;
  std::unique_ptr<VEXA_Frame_Relay> relay;
};
// Never destroyed: libuvc's threads of an abandoned stream may run until the
// process ends.
std::vector<AbandonedStream>& abandoned_handles() {
  static auto* handles = new std::vector<AbandonedStream>;
  return *handles;
}
std::mutex& abandoned_handles_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

// The user pointer of the stream. A frame is passed on while `target` is set;
// `active` counts the calls under way, so that cutting the relay loose can
// wait until none of them still uses the preview object.
struct VEXA_Frame_Relay {
  explicit VEXA_Frame_Relay(VEXA_Camera_Preview* preview) : target(preview) {}

  static void callback(uvc_frame_t* frame, void* user) {
    auto* relay = static_cast<VEXA_Frame_Relay*>(user);
    relay->active.fetch_add(1);
    if (VEXA_Camera_Preview* preview = relay->target.load()) {
      VEXA_Camera_Preview::uvc_preview_frame_callback(frame, preview);
    }
    relay->active.fetch_sub(1);
  }

  // After this no call reaches the preview object any more.
  void cut_loose() {
    target.store(nullptr);
    while (active.load() != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::atomic<VEXA_Camera_Preview*> target;
  std::atomic<int> active{0};
};

uvc_error_t vexa_uvc_get_frame_desc(uvc_device_handle_t* devh, uvc_stream_ctrl_t* ctrl,
                                    uvc_frame_desc_t** desc) {
  if (desc == nullptr) {
    return UVC_ERROR_INVALID_PARAM;
  }
  *desc = nullptr;
  if (devh == nullptr || ctrl == nullptr) {
    return UVC_ERROR_INVALID_PARAM;
  }
  // uvc_get_format_descs gives the formats of the first streaming interface,
  // the only one that libuvc's public interface reaches; the scanner has one.
  for (const uvc_format_desc_t* format = uvc_get_format_descs(devh); format != nullptr;
       format = format->next) {
    if (format->bFormatIndex != ctrl->bFormatIndex) {
      continue;
    }
    for (uvc_frame_desc_t* frame = format->frame_descs; frame != nullptr; frame = frame->next) {
      if (frame->bFrameIndex == ctrl->bFrameIndex) {
        *desc = frame;
        return UVC_SUCCESS;
      }
    }
  }
  return UVC_ERROR_INVALID_PARAM;
}

VEXA_Camera_Preview::VEXA_Camera_Preview(uvc_device_handle_t* device_handler)
    : m_device_handle(device_handler),
      request_width(1280),
      request_height(720),
      request_mode(0),
      request_min_fps(1),
      request_max_fps(30),
      request_band_width(1.0f),
      is_running(false),
      m_pLastFrame(nullptr),
      m_pairHV_frame(nullptr, nullptr),
      m_relay(std::make_unique<VEXA_Frame_Relay>(this)) {
  pthread_mutex_init(&preview_mutex, nullptr);
  pthread_mutex_init(&frame_mutex, nullptr);
}

VEXA_Camera_Preview::~VEXA_Camera_Preview() {
  wait_stream_thread();
  if (m_relay) {
    m_relay->cut_loose();
  }
  if (m_pLastFrame != nullptr) {
    uvc_free_frame(m_pLastFrame);
    m_pLastFrame = nullptr;
  }
  for (auto& pair : m_vframe_still_pair) {
    deleteBuffer(pair.first);
    deleteBuffer(pair.second);
  }
  m_vframe_still_pair.clear();
  deleteBuffer(m_pairHV_frame.first);
  deleteBuffer(m_pairHV_frame.second);
  m_pairHV_frame = {nullptr, nullptr};
  pthread_mutex_destroy(&frame_mutex);
  pthread_mutex_destroy(&preview_mutex);
}

// ---------------------------------------------------------------------------
// Stream parameters, start and stop

int VEXA_Camera_Preview::set_preview_width_height_fps_mode_bandwidth(int width, int height,
                                                                     int min_fps, int max_fps,
                                                                     int mode, float band_width) {
  request_width = width;
  request_height = height;
  request_mode = mode;
  request_min_fps = min_fps;
  request_max_fps = max_fps;
  request_band_width = band_width;
  if (m_device_handle == nullptr) {
    return UVC_ERROR_INVALID_DEVICE;
  }
  uvc_stream_ctrl_t ctrl{};
  const uvc_error_t res = uvc_get_stream_ctrl_format_size(m_device_handle, &ctrl,
                                                          UVC_FRAME_FORMAT_MJPEG, width, height,
                                                          max_fps);
  if (res < 0) {
    uvc_perror(res, "uvc_get_stream_ctrl_format_size");
  }
  return res;
}

int VEXA_Camera_Preview::start_preview() {
  if (is_running.load()) {
    return 0;
  }
  {
    MutexLock lock(preview_mutex);
    is_running.store(true);
    if (!m_stream_thread_joinable && !m_closing.load() && !stream_thread_left_behind()) {
      m_stream_phase->store(kStreamWorking);
      m_stream_thread_joinable =
          pthread_create(&m_stream_thread, nullptr, &preview_stream_thread_func, this) == 0;
      if (!m_stream_thread_joinable) {
        m_stream_phase->store(kStreamDone);
      }
    }
  }
  VEXA_LOG_INFO("pthread_create");
  return 0;
}

int VEXA_Camera_Preview::stop_preview() {
  is_running.store(false);
  clear_preview_frame();
  return 0;
}

void* VEXA_Camera_Preview::preview_stream_thread_func(void* arg) {
  static_cast<VEXA_Camera_Preview*>(arg)->preview_stream_thread();
  return arg;
}

void VEXA_Camera_Preview::preview_stream_thread() {
  // A copy of its own: when the thread is left behind in libuvc, this object
  // may be gone by the time the thread comes back.
  const std::shared_ptr<std::atomic<int>> phase = m_stream_phase;
  if (m_closing.load() || m_device_handle == nullptr) {
    phase->store(kStreamDone);
    return;
  }
  uvc_stream_ctrl_t ctrl{};
  const uvc_error_t res = uvc_get_stream_ctrl_format_size(
      m_device_handle, &ctrl, UVC_FRAME_FORMAT_MJPEG, request_width, request_height, 0);
  if (res != UVC_SUCCESS) {
    VEXA_LOG_ERROR("could not negotiate with camera, uvc error code:%d", res);
    phase->store(kStreamDone);
    return;
  }
  uvc_frame_desc_t* frame_desc = nullptr;
  if (uvc_get_frame_desc(m_device_handle, &ctrl, &frame_desc) != UVC_SUCCESS ||
      frame_desc == nullptr || m_closing.load()) {
    phase->store(kStreamDone);
    return;
  }
  do_preview(&ctrl);
  if (phase->load() == kStreamLeftBehind) {
    return;  // touch nothing of this object any more
  }
  VEXA_LOG_INFO("do_preview");
  phase->store(kStreamDone);
}

void VEXA_Camera_Preview::do_preview(uvc_stream_ctrl_t* ctrl) {
  const std::shared_ptr<std::atomic<int>> phase = m_stream_phase;
  phase->store(kStreamStarting);
  const uvc_error_t res =
      uvc_start_streaming(m_device_handle, ctrl, &VEXA_Frame_Relay::callback, m_relay.get(), 0);
  int starting = kStreamStarting;
  if (!phase->compare_exchange_strong(starting, kStreamAfterStart)) {
    return;  // left behind while libuvc hung
  }
  if (res == UVC_SUCCESS) {
    clear_preview_frame();
  } else {
    VEXA_LOG_ERROR("fail start streaming, error code:%d", res);
  }
}

// ---------------------------------------------------------------------------
// The latest preview frame

void VEXA_Camera_Preview::uvc_preview_frame_callback_inner(uvc_frame_t* frame) {
  if (!is_running.load() || frame == nullptr || frame->frame_format == UVC_FRAME_FORMAT_UNKNOWN ||
      frame->data == nullptr || frame->data_bytes == 0) {
    return;
  }
  add_preview_frame(frame);
}

void VEXA_Camera_Preview::add_preview_frame(uvc_frame_t* frame) {
  MutexLock lock(preview_mutex);
  if (m_pLastFrame == nullptr || m_last_frame_capacity < frame->data_bytes) {
    if (m_pLastFrame != nullptr) {
      uvc_free_frame(m_pLastFrame);
      m_pLastFrame = nullptr;
      m_last_frame_capacity = 0;
    }
    // Room for somewhat larger frames to come, so that the buffer is reused
    // while the JPEG sizes vary from frame to frame.
    const std::size_t capacity = frame->data_bytes + frame->data_bytes / 4;
    m_pLastFrame = uvc_allocate_frame(capacity);
    if (m_pLastFrame == nullptr) {
      return;  // no memory: the slot stays empty
    }
    m_last_frame_capacity = capacity;
  }
  copy_frame_fields(m_pLastFrame, frame);
  m_pLastFrame->library_owns_data = 1;
  std::memcpy(m_pLastFrame->data, frame->data, frame->data_bytes);
}

void VEXA_Camera_Preview::clear_preview_frame() {
  MutexLock lock(preview_mutex);
  if (m_pLastFrame != nullptr) {
    uvc_free_frame(m_pLastFrame);
    VEXA_LOG_INFO("clear_preview_frame");
    m_pLastFrame = nullptr;
    m_last_frame_capacity = 0;
  }
}

int VEXA_Camera_Preview::get_preview2buffer(char* inBuffer, unsigned long ulLength) {
  if (!is_running.load()) {
    return -1;
  }
  MutexLock lock(preview_mutex);
  if (m_pLastFrame == nullptr) {
    return -2;
  }
  const std::size_t bytes = m_pLastFrame->data_bytes;
  if (inBuffer == nullptr || bytes > ulLength) {
    return -3;
  }
  std::memcpy(inBuffer, m_pLastFrame->data, bytes);
  std::memset(inBuffer + bytes, 0, ulLength - bytes);
  return 0;
}

// ---------------------------------------------------------------------------
// Still images

void VEXA_Camera_Preview::GetFrameRealSize(uvc_frame_t* pFrame, int& nWidth, int& nHeight) {
  if (pFrame == nullptr || pFrame->data == nullptr || pFrame->data_bytes == 0) {
    return;
  }
  // One reader per thread: the callback thread keeps its decompressor from
  // frame to frame.
  thread_local HeaderReader reader;
  reader.read(static_cast<const unsigned char*>(pFrame->data), pFrame->data_bytes, nWidth,
              nHeight);
}

void VEXA_Camera_Preview::deleteBuffer(uvc_frame_t* still_frame) {
  if (still_frame != nullptr) {
    uvc_free_frame(still_frame);
  }
}

uvc_frame_t* VEXA_Camera_Preview::copy_still_frame(const uvc_frame_t* frame) {
  uvc_frame_t* copy = uvc_allocate_frame(frame->data_bytes);
  if (copy == nullptr) {
    return nullptr;
  }
  if (copy->data == nullptr) {
    uvc_free_frame(copy);
    return nullptr;
  }
  copy_frame_fields(copy, frame);
  copy->library_owns_data = 1;
  std::memcpy(copy->data, frame->data, frame->data_bytes);
  return copy;
}

void VEXA_Camera_Preview::uvc_preview_frame_callback(uvc_frame_t* frame, void* vptr_args) {
  auto* self = static_cast<VEXA_Camera_Preview*>(vptr_args);
  if (self == nullptr) {
    return;
  }
  int nWidth = 0;
  int nHeight = 0;
  try {
    GetFrameRealSize(frame, nWidth, nHeight);
  } catch (...) {
    VEXA_LOG_INFO("CATCH ERROR");
    return;
  }
  if (nWidth == 0 || nHeight == 0) {
    return;
  }
  if (nWidth == VEXA_PREVIEW_WIDTH) {
    self->handle_preview_width_frame(frame);
  } else {
    VEXA_LOG_INFO("frame nWidth %d", nWidth);
    self->handle_original_frame(frame);
  }
}

bool VEXA_Camera_Preview::device_is_hv() const {
  return camera_device != nullptr && camera_device->IsHV_Device();
}

void VEXA_Camera_Preview::confirm_still_pair() {
  if (camera_device != nullptr) {
    camera_device->vexa_device_file_validate_order_status(true);
  }
}

void VEXA_Camera_Preview::handle_preview_width_frame(uvc_frame_t* frame) {
  const bool hv = device_is_hv();
  uvc_preview_frame_callback_inner(frame);
  if (m_pairHV_frame.first == nullptr) {
    return;
  }
  if (m_pairHV_frame.second != nullptr) {
    deleteBuffer(m_pairHV_frame.second);
    m_pairHV_frame.second = nullptr;
  }
  m_pairHV_frame.second = copy_still_frame(frame);
  if (m_pairHV_frame.second == nullptr) {
    return;  // no memory: the original stays pending
  }
  try {
    MutexLock lock(frame_mutex);
    m_vframe_still_pair.push_back(m_pairHV_frame);
  } catch (const std::bad_alloc&) {
    deleteBuffer(m_pairHV_frame.second);
    m_pairHV_frame.second = nullptr;
    return;
  }
  m_pairHV_frame = {nullptr, nullptr};
  if (!hv) {
    confirm_still_pair();
  }
}

void VEXA_Camera_Preview::handle_original_frame(uvc_frame_t* frame) {
  // The copy comes first: without memory for it the frame is dropped and an
  // original already pending stays pending.
  uvc_frame_t* original = copy_still_frame(frame);
  if (original == nullptr) {
    return;
  }
  deleteBuffer(m_pairHV_frame.first);
  deleteBuffer(m_pairHV_frame.second);
  m_pairHV_frame = {original, nullptr};
}

void VEXA_Camera_Preview::get_catched_size(unsigned long& Srcdata_bytes,
                                           unsigned long& Ldata_bytes) {
  unsigned long src = 0;
  unsigned long laser = 0;
  {
    MutexLock lock(frame_mutex);
    if (m_vframe_still_pair.empty()) {
      return;
    }
    src = m_vframe_still_pair.front().first->data_bytes;
    laser = m_vframe_still_pair.front().second->data_bytes;
    Srcdata_bytes = src;
    Ldata_bytes = laser;
  }
  VEXA_LOG_INFO("first is %d,second is %d", static_cast<int>(src), static_cast<int>(laser));
}

void VEXA_Camera_Preview::get_catched_data(char* pSrcData, char* pLData) {
  MutexLock lock(frame_mutex);
  if (m_vframe_still_pair.empty()) {
    return;
  }
  auto [original, laser] = m_vframe_still_pair.front();
  if (pSrcData != nullptr) {
    std::memcpy(pSrcData, original->data, original->data_bytes);
  }
  if (pLData != nullptr) {
    std::memcpy(pLData, laser->data, laser->data_bytes);
  }
  deleteBuffer(original);
  deleteBuffer(laser);
  m_vframe_still_pair.erase(m_vframe_still_pair.begin());
}

// ---------------------------------------------------------------------------
// Closing the device handle

bool VEXA_Camera_Preview::stream_thread_left_behind() const {
  return m_stream_phase->load() == kStreamLeftBehind;
}

bool VEXA_Camera_Preview::wait_stream_thread() {
  bool joinable = false;
  pthread_t thread{};
  {
    MutexLock lock(preview_mutex);
    joinable = m_stream_thread_joinable;
    thread = m_stream_thread;
    m_stream_thread_joinable = false;
  }
  if (!joinable) {
    return !stream_thread_left_behind();
  }
  using clock = std::chrono::steady_clock;
  const auto give_up = clock::now() + std::chrono::seconds(1);
  for (;;) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += 50'000'000;
    if (until.tv_nsec >= 1'000'000'000) {
      until.tv_nsec -= 1'000'000'000;
      ++until.tv_sec;
    }
    if (pthread_timedjoin_np(thread, nullptr, &until) == 0) {
      return true;
    }
    if (clock::now() < give_up || m_stream_phase->load() != kStreamStarting ||
        handle_attached(m_device_handle)) {
      continue;
    }
    int starting = kStreamStarting;
    if (m_stream_phase->compare_exchange_strong(starting, kStreamLeftBehind)) {
      pthread_detach(thread);
      VEXA_LOG_INFO("camera gone while the stream started, stream thread left behind");
      return false;
    }
  }
}

bool VEXA_Camera_Preview::device_attached() const { return handle_attached(m_device_handle); }

bool VEXA_Camera_Preview::handle_attached(uvc_device_handle_t* handle) {
  if (handle == nullptr) {
    return false;
  }
  libusb_device_handle* usb = uvc_get_libusb_handle(handle);
  if (usb == nullptr) {
    return false;
  }
  unsigned char status[2] = {0, 0};
  const int res = libusb_control_transfer(usb, static_cast<uint8_t>(0x80),  // in, standard, device
                                          LIBUSB_REQUEST_GET_STATUS, 0, 0, status, sizeof status,
                                          1000);
  return res != LIBUSB_ERROR_NO_DEVICE;
}

bool VEXA_Camera_Preview::close_device_handle() {
  m_closing.store(true);  // a stream thread that has not begun yet starts nothing
  const bool thread_ended = wait_stream_thread();
  uvc_device_handle_t* handle = m_device_handle;
  if (handle == nullptr) {
    return true;
  }
  m_device_handle = nullptr;
  if (thread_ended && (handle_attached(handle) || close_after_removal_is_safe())) {
    uvc_close(handle);  // stops the stream and its callback thread
    return true;
  }
  // The stream stays as libuvc has it; frames it may still deliver go nowhere.
  VEXA_LOG_INFO("camera gone, device handle left open");
  m_relay->cut_loose();
  std::lock_guard<std::mutex> lock(abandoned_handles_mutex());
  abandoned_handles().push_back(AbandonedStream{handle, std::move(m_relay)});
  return false;
}
