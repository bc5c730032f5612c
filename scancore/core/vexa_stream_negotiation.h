// Negotiating the preview stream, and what the camera's descriptors must
// offer before libuvc is asked to start it.
#pragma once

#include <libuvc/libuvc.h>

/**
 * Negotiates an MJPEG stream of \p width x \p height into \p ctrl, with the
 * camera's first frame interval for that size (what rate 0 means to libuvc
 * for a frame with a list of intervals).
 *
 * For a frame with a continuous range of intervals libuvc can only be given
 * a whole rate, which it turns into 10^7 / rate; when no whole rate lands on
 * the range (a single interval of 666667, say) the range's shortest interval
 * is probed directly, as libuvc probes one it found itself. Returns 0 or
 * libuvc's negative error code (UVC_ERROR_INVALID_MODE when the camera offers
 * no such frame).
 */
uvc_error_t vexa_negotiate_stream(uvc_device_handle_t* devh, uvc_stream_ctrl_t* ctrl, int width,
                                  int height);

/**
 * Whether libuvc can submit the stream's transfers: a streaming interface
 * with a single alternate setting moves its frames over the bulk endpoint
 * its input header names, and that endpoint must be in the interface.
 * libuvc 0.0.6 never comes back from uvc_start_streaming when the first
 * transfer cannot be submitted (it waits for transfers it never submitted),
 * so the stream is not started on such a camera. Returns 0, or
 * UVC_ERROR_NOT_FOUND when the endpoint is missing (an interface with
 * isochronous alternate settings libuvc checks itself).
 */
uvc_error_t vexa_stream_endpoint_check(uvc_device_handle_t* devh, const uvc_stream_ctrl_t& ctrl);
