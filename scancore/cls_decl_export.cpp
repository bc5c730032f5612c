/*
 * Forwards the exported entry points to one shared object, cls_videoctrl, whose methods pass the
 * work to the camera connector and its device. Opening comes first, since it binds the connector
 * that the still, frame and capture calls go through. Without an open device those calls do
 * nothing, and only the frame call says so in its result; the bus check works even before an open.
 */
#include "cls_decl_export.h"

#include <cstdio>
#include <cstring>

#include "core/vexa_camera_connector.h"
#include "core/vexa_camera_device.h"
#include "core/vexa_diagnostics.h"

#include "core/vexa_camera_preview.h"

namespace {

/* Taken literally: no home-directory expansion. */
char kDefaultLaserFile[] = "~/vexa/config.data";

/* Result of getframe when no open device with a preview is there. */
constexpr int kNoPreview = -1;

// Judges by opening the file, so one that exists but cannot be read counts as missing.
bool file_exists_for_reading(const char* path)
{
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr)
    return false;
  std::fclose(file);
  return true;
}

} // namespace

cls_decl_export::cls_decl_export()
    : camera_connector(nullptr), m_nPid(VEXA_DEFAULT_VENDOR_ID), m_nVid(VEXA_DEFAULT_PRODUCT_ID)
{
}

cls_decl_export::~cls_decl_export() = default;

/* The open device's preview object, or null when there is none. */
static VEXA_Camera_Preview* open_preview(VEXA_Camera_Connector* connector)
{
  // Each check guards the next dereference: the connector is null until the first open, and the
  // device may be absent or closed.
  if (connector == nullptr)
    return nullptr;
  VEXA_Camera_Device* device = connector->camera_device();
  if (device == nullptr || !device->is_open())
    return nullptr;
  return device->preview();
}

int cls_decl_export::cls_opencam(int npid, int nvid, char* pFlag, char* sLaserFile)
{
  // Stored before connecting, so cls_getUSBConnectStatus asks about the scanner last requested
  // even when this open fails.
  m_nPid = npid;
  m_nVid = nvid;
  camera_connector = VEXA_Camera_Connector::instance();
  // Named so that it lives until the function returns and spans the connection, the laser file and
  // the flag read.
  const VEXA_Command_Scope commands;

  const int rc = camera_connector->connect_device(npid, nvid);
  VEXA_LOG_INFO("connect_device %d", rc);
  if (rc != 0)
    return rc;

  VEXA_Camera_Device* device = camera_connector->camera_device();
  char* path = sLaserFile != nullptr ? sLaserFile : kDefaultLaserFile;
  // A file already at the path is kept whatever it contains; it has to be removed for a new
  // download.
  if (!file_exists_for_reading(path))
    device->vexa_device_get_laserfile(path);

  // Read into a local buffer so that the flag can be logged when pFlag is null. All five bytes may
  // be in use with no terminator, hence the bounded "%.5s" in the log.
  char flag[5] = {};
  device->vexa_device_get_DeviceFlag(flag);
  if (pFlag != nullptr)
    std::memcpy(pFlag, flag, sizeof flag);
  VEXA_LOG_INFO("vexa_device_get_DeviceFlag %.5s", flag);
  return 0;
}

// The result does not tell whether a pair is waiting; a host that sets both counts to 0 beforehand
// can see whether they were filled.
int cls_decl_export::cls_getstillsize(unsigned long& SrcData_bytes, unsigned long& LData_bytes)
{
  if (VEXA_Camera_Preview* preview = open_preview(camera_connector))
    preview->get_catched_size(SrcData_bytes, LData_bytes);
  return 1;
}

int cls_decl_export::cls_getstilldata(char* pSrcData, char* pLData)
{
  if (VEXA_Camera_Preview* preview = open_preview(camera_connector))
    preview->get_catched_data(pSrcData, pLData);
  return 1;
}

// Returns once the command is issued, without waiting for the images; with no open device it sends
// nothing and still gives 0.
int cls_decl_export::cls_capture()
{
  if (camera_connector != nullptr) {
    VEXA_Camera_Device* device = camera_connector->camera_device();
    if (device != nullptr && device->is_open()) {
      const VEXA_Command_Scope commands;
      device->vexa_device_take_photo();
    }
  }
  return 0;
}

void cls_decl_export::cls_freedevice()
{
  // The pointer stays bound after the disconnect, so later calls depend on the device checks to
  // notice that the scanner is closed.
  if (camera_connector != nullptr)
    camera_connector->disconnect_device();
}

int cls_decl_export::cls_getframe(char* inBuffer, unsigned long ulLength)
{
  if (VEXA_Camera_Preview* preview = open_preview(camera_connector))
    return preview->get_preview2buffer(inBuffer, ulLength);
  return kNoPreview;
}

bool cls_decl_export::cls_getUSBConnectStatus()
{
  // Before the first open the instance is used without being stored, together with the default ids
  // from the constructor.
  VEXA_Camera_Connector* connector =
      camera_connector != nullptr ? camera_connector : VEXA_Camera_Connector::instance();
  return connector->getUSBConnectStatus(m_nPid, m_nVid);
}

// Each object binds its own connector pointer, so a new one needs its own cls_opencam before its
// frame and still calls reach the device, even if another object has opened it.
Ccls_decl_export* GetClass_VEXADC()
{
  return new cls_decl_export();
}

// Set during dynamic initialisation; static initialisers of other source files that run earlier
// would still find it null.
Ccls_decl_export* cls_videoctrl = GetClass_VEXADC();

int opencam(int npid, int nvid, char* pFlag, char* sLaserFile)
{
  return cls_videoctrl->cls_opencam(npid, nvid, pFlag, sLaserFile);
}

int capture()
{
  return cls_videoctrl->cls_capture();
}

int getstillsize(unsigned long& Srcdata_bytes, unsigned long& Ldata_bytes)
{
  return cls_videoctrl->cls_getstillsize(Srcdata_bytes, Ldata_bytes);
}

int getstilldata(char* pSrcData, char* pLData)
{
  return cls_videoctrl->cls_getstilldata(pSrcData, pLData);
}

void freedevice()
{
  cls_videoctrl->cls_freedevice();
}

int getframe(char* inBuffer, unsigned long ulLength)
{
  return cls_videoctrl->cls_getframe(inBuffer, ulLength);
}

bool getUSBConnectStatus()
{
  return cls_videoctrl->cls_getUSBConnectStatus();
}
