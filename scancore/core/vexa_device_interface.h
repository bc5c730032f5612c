/*
 * Two placeholder functions of libscancore, exported under their C++ names.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#define VEXA_EXPORT __attribute__((visibility("default")))

/* The scanners on the bus as (name, id) pairs. Not implemented: always empty. */
VEXA_EXPORT std::vector<std::pair<std::string, int>> list_vexa_devices();

/* Ignores device_id and prints "open device..." on standard output. Returns 0. */
VEXA_EXPORT int open_device(int device_id);
