/*
 * The vendor control channel: one UVC class request (SET_CUR or GET_CUR) to
 * the scanner's extension unit on its video-control interface.
 */
#pragma once

#include <cstdint>

#include <libuvc/libuvc.h>

/* One vendor request. */
struct uvc_vexa_control_query {
  std::uint8_t unit;     /* extension unit id, high byte of wIndex */
  std::uint8_t selector; /* control selector, high byte of wValue */
  std::uint8_t query;    /* bRequest: 0x01 SET_CUR, 0x81 GET_CUR */
  int size;              /* bytes to transfer; the low 16 bits are wLength */
  std::uint8_t bRead;    /* nonzero: device to host */
  int* data;             /* caller's buffer of at least size bytes */
};

inline constexpr std::uint8_t VEXA_SET_CUR = 0x01;
inline constexpr std::uint8_t VEXA_GET_CUR = 0x81;

/* Result of uvc_IoCtrl for a missing request record. */
inline constexpr int VEXA_IOCTRL_NO_QUERY = -99;

/* Time limit of one vendor request, in milliseconds. A request the scanner
 * has not answered by then fails with LIBUSB_ERROR_TIMEOUT, like any other
 * failed transfer. */
inline constexpr unsigned VEXA_CONTROL_TIMEOUT_MS = 3000;

/*
 * Performs the request on the default endpoint of an open device, within
 * VEXA_CONTROL_TIMEOUT_MS. Returns 0 when exactly p->size bytes were transferred, else
 * what the transfer returned: a negative libusb error code or the shorter
 * byte count (LIBUSB_ERROR_IO when no byte at all came of a request that
 * asked for some, LIBUSB_ERROR_TIMEOUT when the scanner did not answer in
 * time). A null p gives -99, a null devh UVC_ERROR_INVALID_PARAM.
 */
int uvc_IoCtrl(uvc_device_handle_t* devh, uvc_vexa_control_query* p);

/* The number of the video-control interface of an open device, or -1. */
int vexa_video_control_interface(uvc_device_handle_t* devh);
