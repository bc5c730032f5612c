// The frame rate the preview stream asks libuvc for.
#pragma once

#include <libuvc/libuvc.h>

/**
 * The frame rate to pass to uvc_get_stream_ctrl_format_size for an MJPEG
 * stream of \p width x \p height, where the stream wants the camera's first
 * frame interval for that size (rate 0).
 *
 * libuvc takes rate 0 as "the first listed interval" for a frame with a list
 * of intervals, but divides by it for a frame with a continuous range of
 * intervals. For such a frame this gives the fastest whole rate inside the
 * range, the rate libuvc then negotiates; 0 for every other frame (or when
 * none of that size is listed, which libuvc reports itself). \p found is
 * false when the frame has a continuous range that holds no whole rate:
 * there is nothing libuvc could negotiate.
 */
/// Whether libuvc takes the format for an MJPEG stream: an MJPEG format, or a
/// frame-based one whose GUID starts with "MJPG".
bool vexa_is_mjpeg_format(const uvc_format_desc_t& format);

int vexa_stream_rate(uvc_device_handle_t* devh, int width, int height, bool& found);
