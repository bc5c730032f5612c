/*
 * Gives fixed answers without any USB access: an empty list and 0.
 */
#include "vexa_device_interface.h"

#include <iostream>

std::vector<std::pair<std::string, int>> list_vexa_devices()
{
  return {};
}

int open_device(int device_id)
{
  (void)device_id;
  std::cout << "open device..." << std::endl;
  return 0;
}
