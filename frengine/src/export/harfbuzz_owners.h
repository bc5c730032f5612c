// Owners of HarfBuzz's reference-counted objects: each releases its
// reference when it goes.
#pragma once

#include <hb.h>

#include <memory>

namespace frengine::exporting {

struct HbBlobReleaser {
  void operator()(hb_blob_t* blob) const { hb_blob_destroy(blob); }
};
struct HbFaceReleaser {
  void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
struct HbBufferReleaser {
  void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};

using HbBlob = std::unique_ptr<hb_blob_t, HbBlobReleaser>;
using HbFace = std::unique_ptr<hb_face_t, HbFaceReleaser>;
using HbBuffer = std::unique_ptr<hb_buffer_t, HbBufferReleaser>;

}  // namespace frengine::exporting
