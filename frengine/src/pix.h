// Owners of Leptonica's objects.
#pragma once

#include <leptonica/allheaders.h>

#include <memory>

namespace frengine {

struct PixDeleter {
  // pixDestroy wants the pointer's address so that it can null it; here that clears only the local
  // parameter.
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

struct BoxDeleter {
  void operator()(BOX* box) const { boxDestroy(&box); }
};
using BoxPtr = std::unique_ptr<BOX, BoxDeleter>;

}  // namespace frengine
