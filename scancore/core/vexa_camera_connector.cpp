#include "vexa_camera_connector.h"

#include <exception>

#include "vexa_camera_device.h"
#include "vexa_device_manager.h"
#include "vexa_diagnostics.h"

#include "vexa_camera_preview.h"
#include "vexa_handle_closer.h"

namespace {

/* Requested preview stream, the same for every device family. */
constexpr int kPreviewWidth = 1536;
constexpr int kPreviewHeight = 1152;
constexpr int kPreviewMinFps = 20;
constexpr int kPreviewMaxFps = 30;
constexpr int kPreviewMode = 1;
constexpr float kPreviewBandwidth = 10.0f;

/* An identifier given as 0 stands for the scanner's own. */
void substitute_zero_identifiers(int& nPid, int& nVid)
{
  if (nPid == 0)
    nPid = VEXA_DEFAULT_VENDOR_ID;
  if (nVid == 0)
    nVid = VEXA_DEFAULT_PRODUCT_ID;
}

} // namespace

VEXA_Camera_Connector* VEXA_Camera_Connector::instance()
{
  static VEXA_Camera_Connector connector;
  return &connector;
}

VEXA_Camera_Connector::VEXA_Camera_Connector()
{
  VEXA_LOG_INFO("VEXA Camera connector is initing...");
  init();
}

VEXA_Camera_Connector::~VEXA_Camera_Connector()
{
  disconnect_device();
  m_camera_device.reset();
  m_device_manager.reset();
}

void VEXA_Camera_Connector::init()
{
  m_device_manager = std::make_unique<VEXA_Device_Manager>(1);
  m_device_manager->scan_devices();
}

int VEXA_Camera_Connector::connect_device(int nPid, int nVid)
{
  if (m_camera_device)
    disconnect_device();
  /* Each stream stuck in libuvc keeps threads and memory for good; past a
   * few no further scanner is opened. */
  if (const int stuck = vexa_stuck_streams(); stuck >= VEXA_MAX_STUCK_STREAMS) {
    VEXA_LOG_ERROR("%d streams stuck in libuvc, not opening another (restart the program)", stuck);
    return UVC_ERROR_NO_MEM;
  }
  m_device_manager->scan_devices();
  m_camera_device = std::make_unique<VEXA_Camera_Device>();

  const int rc = start_camera(nPid, nVid);
  if (rc != 0)
    return rc;

  VEXA_Camera_Preview* preview = m_camera_device->preview();
  if (preview == nullptr)
    return 0;
  /* A stream that cannot be had is the connection's failure: the host
   * learns it here, not from frames that never come. The scanner is closed
   * again; the device object stays, as after any failed connection. */
  if (const int offered = preview->stream_offered(); offered != 0) {
    try {
      m_camera_device->close_camera();
    } catch (const std::exception&) {
    }
    return offered;
  }
  return preview->start_preview();
}

int VEXA_Camera_Connector::start_camera(int nPid, int nVid)
{
  substitute_zero_identifiers(nPid, nVid);

  VEXA_LOG_INFO("vid=%x pid=%x connect", nPid, nVid);
  if (!m_camera_device)
    return -1;

  if (!m_device_manager->has_device_by_vendor_product_id(nPid, nVid)) {
    VEXA_LOG_INFO("VEXA Camera doesn't connect...");
    return -1;
  }
  VEXA_LOG_INFO("vid=%x pid=%x has_device_by_vendor_product_id return true", nPid, nVid);

  const int rc = m_camera_device->connect_by_vendor_product_id(nPid, nVid);
  if (rc != 0)
    return rc;

  if (m_camera_device->vexa_device_image_counts() > 0)
    m_camera_device->vexa_device_file_validate_order_status(true);
  if (m_camera_device->IsHV_Device())
    m_camera_device->OpenHW_Take_Photo();

  if (VEXA_Camera_Preview* preview = m_camera_device->preview())
    preview->set_preview_width_height_fps_mode_bandwidth(kPreviewWidth, kPreviewHeight, kPreviewMinFps,
                                                        kPreviewMaxFps, kPreviewMode, kPreviewBandwidth);
  return 0;
}

int VEXA_Camera_Connector::disconnect_device()
{
  if (!m_camera_device)
    return 0;
  try {
    m_camera_device->close_camera();
  } catch (const std::exception&) {
    return 0;
  }
  m_camera_device.reset();
  return 0;
}

bool VEXA_Camera_Connector::getUSBConnectStatus(int nPid, int nVid)
{
  /* The same pair that a connection with these identifiers opens: a scanner
   * opened with zero identifiers is not reported absent. */
  substitute_zero_identifiers(nPid, nVid);
  m_device_manager->scan_devices();
  return m_device_manager->has_device_by_vendor_product_id(nPid, nVid);
}
