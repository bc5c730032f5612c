/*
 * scancore SANE backend: the SANE entry points.
 *
 * The backend makes the document camera a SANE device. Each entry point is
 * exported twice, as sane_<op> and as sane_scancore_<op>, the way SANE's dll
 * backend looks them up. libscancore drives one scanner per process, so one
 * device can be open at a time; a second sane_open is refused as busy.
 *
 * sane_close may come from another thread while a call on the handle runs
 * (a sane_start waiting for the photo, say): it wakes that call as
 * sane_cancel does, waits for every call on the handle to return, and only
 * then frees the scanner. Calls that begin once the close has begun find the
 * handle closed.
 */
#include "scancore-conf.h"
#include "scancore-debug.h"
#include "scancore-devices.h"
#include "scancore-laser.h"
#include "scancore-scan.h"

#include <sane/sane.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#define SCANCORE_SANE_API extern "C" __attribute__((visibility("default")))

namespace scancore_sane {

namespace {

/* What the backend holds between sane_init and sane_exit. */
struct Backend {
  Config config;
  DeviceList devices;
  LaserFolder laser;

  std::mutex lock;                       /* guards open, calls and closing */
  std::condition_variable calls_ended;   /* calls fell to 0 */
  std::unique_ptr<Scanner> open;         /* the one open scanner */
  int calls = 0;                         /* calls on it that are running */
  bool closing = false;                  /* a sane_close waits for them */
  std::atomic<Scanner*> cancellable{};   /* what sane_cancel may reach, without a lock */
};

std::unique_ptr<Backend> g_backend;

/* One call on a handle: holds the open scanner for as long as the call
 * runs, so that a sane_close waits for it. Empty when the handle is not the
 * open scanner or a close of it has begun. */
class Call
{
public:
  explicit Call(SANE_Handle handle)
  {
    if (!g_backend || !handle)
      return;
    std::lock_guard<std::mutex> hold(g_backend->lock);
    if (handle != g_backend->open.get() || g_backend->closing)
      return;
    m_scanner = g_backend->open.get();
    ++g_backend->calls;
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call()
  {
    if (!m_scanner)
      return;
    std::lock_guard<std::mutex> hold(g_backend->lock);
    if (--g_backend->calls == 0)
      g_backend->calls_ended.notify_all();
  }

  Scanner* get() const { return m_scanner; }

private:
  Scanner* m_scanner = nullptr;
};

/* Ends the calls on the open scanner `handle` and frees it. */
void close_scanner(SANE_Handle handle)
{
  std::unique_lock<std::mutex> hold(g_backend->lock);
  if (!handle || handle != g_backend->open.get() || g_backend->closing)
    return;
  g_backend->closing = true;
  g_backend->cancellable.store(nullptr);
  g_backend->open->close_pending();
  if (g_backend->calls > 0)
    debug(2, "close: waiting for %d running call(s) to return", g_backend->calls);
  g_backend->calls_ended.wait(hold, [] { return g_backend->calls == 0; });
  g_backend->open.reset();
  g_backend->closing = false;
}

SANE_Status open_status(int opencam_result)
{
  switch (opencam_result) {
  case -1:
    return SANE_STATUS_INVAL; /* not on the bus */
  case -3:
    return SANE_STATUS_ACCESS_DENIED;
  case -6:
    return SANE_STATUS_DEVICE_BUSY;
  case -11:
    return SANE_STATUS_NO_MEM;
  case -5:  /* no streaming endpoint */
  case -51: /* no 1536x1152 MJPEG stream */
    return SANE_STATUS_UNSUPPORTED;
  default:
    return SANE_STATUS_IO_ERROR;
  }
}

}  // namespace

}  // namespace scancore_sane

using namespace scancore_sane;

SCANCORE_SANE_API SANE_Status sane_init(SANE_Int* version_code, SANE_Auth_Callback)
{
  if (version_code)
    *version_code = SANE_VERSION_CODE(SANE_CURRENT_MAJOR, SANE_CURRENT_MINOR, 1);
  try {
    g_backend = std::make_unique<Backend>();
    g_backend->config = load_config();
  } catch (const std::bad_alloc&) {
    g_backend.reset();
    return SANE_STATUS_NO_MEM;
  }
  debug(2, "init: %zu claimed scanner ids", g_backend->config.devices.size());
  return SANE_STATUS_GOOD;
}

SCANCORE_SANE_API void sane_exit(void)
{
  if (!g_backend)
    return;
  close_scanner(g_backend->open.get());
  g_backend.reset();
}

SCANCORE_SANE_API SANE_Status sane_get_devices(const SANE_Device*** device_list, SANE_Bool)
{
  if (!g_backend || !device_list)
    return SANE_STATUS_INVAL;
  try {
    *device_list = g_backend->devices.update(find_devices(g_backend->config.devices));
  } catch (const std::bad_alloc&) {
    return SANE_STATUS_NO_MEM;
  }
  return SANE_STATUS_GOOD;
}

SCANCORE_SANE_API SANE_Status sane_open(SANE_String_Const name, SANE_Handle* handle)
{
  if (!g_backend || !handle)
    return SANE_STATUS_INVAL;
  *handle = nullptr;
  try {
    std::optional<UsbId> id;
    if (!name || !*name) {
      const auto found = find_devices(g_backend->config.devices);
      if (found.empty())
        return SANE_STATUS_INVAL;
      id = found.front().id;
    } else {
      id = parse_device_name(name);
    }
    const auto& claimed = g_backend->config.devices;
    if (!id || std::find(claimed.begin(), claimed.end(), *id) == claimed.end())
      return SANE_STATUS_INVAL;
    std::lock_guard<std::mutex> hold(g_backend->lock);
    if (g_backend->open)
      return SANE_STATUS_DEVICE_BUSY;
    const std::string laser = g_backend->laser.path_for(*id);
    if (laser.empty())
      return SANE_STATUS_ACCESS_DENIED;
    int result = 0;
    auto camera = Camera::open(*id, laser, result);
    if (!camera)
      return open_status(result);
    g_backend->open = std::make_unique<Scanner>(std::move(camera));
    g_backend->cancellable.store(g_backend->open.get());
    *handle = g_backend->open.get();
  } catch (const std::bad_alloc&) {
    return SANE_STATUS_NO_MEM;
  }
  return SANE_STATUS_GOOD;
}

SCANCORE_SANE_API void sane_close(SANE_Handle handle)
{
  if (g_backend)
    close_scanner(handle);
}

SCANCORE_SANE_API const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle handle, SANE_Int option)
{
  const Call call(handle);
  return call.get() ? call.get()->option(option) : nullptr;
}

SCANCORE_SANE_API SANE_Status sane_control_option(SANE_Handle handle, SANE_Int option, SANE_Action action,
                                                  void* value, SANE_Int* info)
{
  const Call call(handle);
  return call.get() ? call.get()->control(option, action, value, info) : SANE_STATUS_INVAL;
}

SCANCORE_SANE_API SANE_Status sane_get_parameters(SANE_Handle handle, SANE_Parameters* params)
{
  const Call call(handle);
  return call.get() ? call.get()->parameters(params) : SANE_STATUS_INVAL;
}

SCANCORE_SANE_API SANE_Status sane_start(SANE_Handle handle)
{
  const Call call(handle);
  if (!call.get())
    return SANE_STATUS_INVAL;
  try {
    return call.get()->start();
  } catch (const std::bad_alloc&) {
    return SANE_STATUS_NO_MEM;
  }
}

SCANCORE_SANE_API SANE_Status sane_read(SANE_Handle handle, SANE_Byte* data, SANE_Int max_length,
                                        SANE_Int* length)
{
  const Call call(handle);
  if (!call.get()) {
    if (length)
      *length = 0;
    return SANE_STATUS_INVAL;
  }
  return call.get()->read(data, max_length, length);
}

/* May run in a signal handler: it takes no lock and only raises the scan's
 * cancel flag. */
SCANCORE_SANE_API void sane_cancel(SANE_Handle handle)
{
  if (g_backend && handle && handle == g_backend->cancellable.load())
    static_cast<Scanner*>(handle)->cancel();
}

SCANCORE_SANE_API SANE_Status sane_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking)
{
  const Call call(handle);
  return call.get() ? call.get()->set_io_mode(non_blocking) : SANE_STATUS_INVAL;
}

SCANCORE_SANE_API SANE_Status sane_get_select_fd(SANE_Handle handle, SANE_Int* fd)
{
  const Call call(handle);
  return call.get() ? call.get()->select_fd(fd) : SANE_STATUS_INVAL;
}

SCANCORE_SANE_API SANE_String_Const sane_strstatus(SANE_Status status)
{
  switch (status) {
  case SANE_STATUS_GOOD:
    return "Success";
  case SANE_STATUS_UNSUPPORTED:
    return "Operation not supported";
  case SANE_STATUS_CANCELLED:
    return "Operation was canceled";
  case SANE_STATUS_DEVICE_BUSY:
    return "Device busy";
  case SANE_STATUS_INVAL:
    return "Invalid argument";
  case SANE_STATUS_EOF:
    return "End of file reached";
  case SANE_STATUS_JAMMED:
    return "Document feeder jammed";
  case SANE_STATUS_NO_DOCS:
    return "Document feeder out of documents";
  case SANE_STATUS_COVER_OPEN:
    return "Scanner cover is open";
  case SANE_STATUS_IO_ERROR:
    return "Error during device I/O";
  case SANE_STATUS_NO_MEM:
    return "Out of memory";
  case SANE_STATUS_ACCESS_DENIED:
    return "Access to resource has been denied";
  }
  return "Unknown SANE status code";
}

/* The same entry points under the backend's own names. */
#define SCANCORE_SANE_ALIAS(op, ret, ...) \
  SCANCORE_SANE_API ret sane_scancore_##op(__VA_ARGS__) __attribute__((alias("sane_" #op)))

SCANCORE_SANE_ALIAS(init, SANE_Status, SANE_Int*, SANE_Auth_Callback);
SCANCORE_SANE_ALIAS(exit, void, void);
SCANCORE_SANE_ALIAS(get_devices, SANE_Status, const SANE_Device***, SANE_Bool);
SCANCORE_SANE_ALIAS(open, SANE_Status, SANE_String_Const, SANE_Handle*);
SCANCORE_SANE_ALIAS(close, void, SANE_Handle);
SCANCORE_SANE_ALIAS(get_option_descriptor, const SANE_Option_Descriptor*, SANE_Handle, SANE_Int);
SCANCORE_SANE_ALIAS(control_option, SANE_Status, SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*);
SCANCORE_SANE_ALIAS(get_parameters, SANE_Status, SANE_Handle, SANE_Parameters*);
SCANCORE_SANE_ALIAS(start, SANE_Status, SANE_Handle);
SCANCORE_SANE_ALIAS(read, SANE_Status, SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*);
SCANCORE_SANE_ALIAS(cancel, void, SANE_Handle);
SCANCORE_SANE_ALIAS(set_io_mode, SANE_Status, SANE_Handle, SANE_Bool);
SCANCORE_SANE_ALIAS(get_select_fd, SANE_Status, SANE_Handle, SANE_Int*);
