/*
 * scancore SANE backend: where the scanner's laser file is kept.
 *
 * libscancore fetches the laser file from the scanner the first time it is
 * opened and keeps it in a file the host names. The backend keeps it in the
 * user's cache folder, $XDG_CACHE_HOME/scancore (else ~/.cache/scancore), as
 * laser-<vendor>-<product>.data. Where neither can be made (a daemon without
 * a home, say), it uses a private temporary folder that lasts as long as the
 * backend is loaded.
 */
#ifndef SCANCORE_SANE_LASER_H
#define SCANCORE_SANE_LASER_H

#include "scancore-conf.h"

#include <string>

namespace scancore_sane {

class LaserFolder
{
public:
  LaserFolder() = default;
  LaserFolder(const LaserFolder&) = delete;
  LaserFolder& operator=(const LaserFolder&) = delete;
  ~LaserFolder(); /* removes the temporary folder, if one was made */

  /* The laser file's path for scanner `id`; empty when no folder can be had. */
  std::string path_for(UsbId id);

private:
  std::string m_temporary; /* the private temporary folder, once made */
};

}  // namespace scancore_sane

#endif
