/*
 * Video streaming interfaces whose class descriptors libuvc cannot see.
 *
 * Some cameras place the class-specific descriptors of a video streaming
 * interface (input header, formats, frames) after the endpoint descriptor of
 * its alternate setting 0 instead of right after the interface descriptor.
 * The kernel's uvcvideo driver looks for them there too; libuvc 0.0.6 reads
 * only the bytes between the interface descriptor and its first endpoint, so
 * it finds no format on such an interface and every negotiation fails with
 * UVC_ERROR_INVALID_MODE. libuvc offers no way to hand it the descriptors
 * from elsewhere, so the camera device names the cause when it opens one.
 */
#pragma once

#include <vector>

struct libusb_config_descriptor;
struct uvc_device_handle;

/* The numbers of the video streaming interfaces of `config` whose
 * alternate setting 0 carries no class-specific interface descriptor of its
 * own but has one after one of its endpoint descriptors. */
std::vector<int> vexa_streaming_interfaces_described_after_endpoint(const libusb_config_descriptor& config);

/* Writes an ERROR line for each such interface of the open device (its
 * first configuration, which libuvc reads). Returns how many there are. */
int vexa_report_descriptors_after_endpoint(uvc_device_handle* devh);
