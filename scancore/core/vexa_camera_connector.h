/*
 * The process-wide connection to the scanner.
 */
#pragma once

#include <memory>

class VEXA_Camera_Device;
class VEXA_Device_Manager;

/*
 * Owns the USB device list and the current camera device, and turns the
 * exported operations into the steps that open a scanner: rescan the bus,
 * check that the scanner is listed, open it, send the post-connection
 * commands, set the preview format and start the preview.
 *
 * The first identifier of every pair is the USB vendor id, the second the
 * product id. All operations run on the host's calling thread; the host
 * serialises its calls.
 */
class VEXA_Camera_Connector
{
public:
  /* The one connector of the process, constructed on the first call (also
   * when several threads make it together) and destroyed at exit. */
  static VEXA_Camera_Connector* instance();

  /* Opens the scanner and starts its preview. 0 on success, -1 when the pair
   * is not on the device list, else the error of the device connection. */
  int connect_device(int nPid, int nVid);

  /* The presence check, the device connection and the post-connection
   * commands. */
  int start_camera(int nPid, int nVid);

  /* Closes and discards the camera device; always 0. */
  int disconnect_device();

  /* Rescans the bus and reports whether the pair is listed; a zero
   * identifier stands for the same default as in a connection. */
  bool getUSBConnectStatus(int nPid, int nVid);

  /* The current camera device, or null. */
  VEXA_Camera_Device* camera_device() const { return m_camera_device.get(); }

  VEXA_Camera_Connector(const VEXA_Camera_Connector&) = delete;
  VEXA_Camera_Connector& operator=(const VEXA_Camera_Connector&) = delete;

private:
  VEXA_Camera_Connector();
  /* Closes a device that is still open and releases the device list, so that
   * no stream thread outlives the library. */
  ~VEXA_Camera_Connector();

  void init();

  std::unique_ptr<VEXA_Camera_Device> m_camera_device;
  std::unique_ptr<VEXA_Device_Manager> m_device_manager;
};

/* The identifiers that stand in for an identifier given as 0: the scanner's
 * vendor 0x04FC and product 0x6333. */
inline constexpr int VEXA_DEFAULT_VENDOR_ID = 0x04FC;
inline constexpr int VEXA_DEFAULT_PRODUCT_ID = 0x6333;
