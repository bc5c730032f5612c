/*
 * Turns TIFF and JPEG 2000 files held in memory into Leptonica images by way of libtiff and
 * OpenJPEG. DecodeDeepImage picks the decoder from the leading bytes; both libraries then pull the
 * data through callbacks over a MemoryFile, which holds the shared read position. Each decoder
 * first refuses the kinds of picture it cannot convert, then decodes into the library's layout and
 * repacks the pixels for Leptonica. ReadDeepPageSize uses the same JpxFile::Open but stops after
 * the header. A null image with text in `why` means an unsupported kind; a null image with `why`
 * empty means another failure.
 */
#include "deep_images.h"

#include "pix.h"

#include <openjpeg.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace frengine {
namespace {

// ---- TIFF through libtiff's RGBA interface ----------------------------------

/** A TIFF file held in memory, read through libtiff's client functions. */
struct MemoryFile {
  // Borrowed, not copied: the buffer must outlive the library handle that reads from it.
  const unsigned char* bytes;
  std::size_t size;
  // The callbacks keep this between 0 and size, so size - at never wraps.
  std::size_t at = 0;
};

// Gives what is left when less than `count` remains: at 90 of 100 bytes, a request for 20 copies
// 10. At the end it returns 0.
tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t count) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (count <= 0 || file->at >= file->size) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(count), file->size - file->at);
  std::memcpy(buffer, file->bytes + file->at, n);
  file->at += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }

// The offset is unsigned, so a sum that wraps comes out below `base` and is refused. A position
// equal to the size is accepted, and the next read there returns 0.
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->at;
  else if (whence == SEEK_END) base = file->size;
  const std::uint64_t to = base + offset;
  if (to < base || to > file->size) return static_cast<toff_t>(-1);
  file->at = static_cast<std::size_t>(to);
  return to;
}

// Nothing to free: the MemoryFile is a local of DecodeTiff.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->size; }
// Returning 0 tells libtiff that there is no mapping, so it reads through TiffRead.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// Looks at the byte-order mark alone; the rest of the header is left for TIFFClientOpen to judge.
bool IsTiff(const unsigned char* bytes, std::size_t size) {
  return size >= 8 && ((bytes[0] == 'I' && bytes[1] == 'I') || (bytes[0] == 'M' && bytes[1] == 'M'));
}

Pix* DecodeTiff(const unsigned char* bytes, std::size_t size, std::string& why) {
  // Declared before the handle so that it is destroyed after it: TIFFClose may still call back
  // into it.
  MemoryFile file{bytes, size};
  // "m": no memory mapping, as the client functions offer none.
  std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpen("image", "rm", &file, TiffRead, TiffWrite, TiffSeek,
                                                       TiffClose, TiffSize, TiffMap, TiffUnmap));
  if (!tiff) return nullptr;
  char message[1024] = "";
  // Asked before decoding, so that an unsupported kind gets a reason in `why`, while damaged pixel
  // data further down gives null without one.
  if (TIFFRGBAImageOK(tiff.get(), message) == 0) {
    why = std::string("a TIFF picture of a kind the engine cannot read (") + message + ")";
    return nullptr;
  }
  std::uint32_t width = 0, height = 0;
  std::uint16_t extra = 0, *extraKinds = nullptr;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra, &extraKinds);
  if (width == 0 || height == 0) return nullptr;
  // One 32-bit word per pixel, so a 9921 x 14031 page takes about 557 MB. No upper limit is set
  // here; DecodeImage compares the header's size with PageSizeAllowed before it calls.
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height);
  // The top-left orientation puts the top row first, as Leptonica stores it. The final 0 lets
  // libtiff carry on past errors in the data instead of stopping at the first.
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 0) == 0)
    return nullptr;
  PixPtr image(pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), 32));
  if (!image) return nullptr;
  l_uint32* data = pixGetData(image.get());
  const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(image.get()));
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t* in = raster.data() + static_cast<std::size_t>(y) * width;
    l_uint32* out = data + y * wpl;
    for (std::uint32_t x = 0; x < width; ++x) {
      // libtiff keeps red in the lowest byte and Leptonica in the highest, so the word cannot be
      // copied whole: 0xFF030201 becomes 0x010203FF.
      const std::uint32_t v = in[x];
      composeRGBAPixel(static_cast<l_int32>(TIFFGetR(v)), static_cast<l_int32>(TIFFGetG(v)),
                       static_cast<l_int32>(TIFFGetB(v)), static_cast<l_int32>(TIFFGetA(v)), out + x);
    }
  }
  pixSetSpp(image.get(), extra > 0 ? 4 : 3);
  float xres = 0, yres = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &yres)) {
    // Leptonica wants pixels per inch: 118.11 per centimetre times 2.54 is 299.9994, which the
    // added 0.5 turns into 300 where plain truncation would give 299.
    const float perInch = unit == RESUNIT_CENTIMETER ? 2.54f : 1.0f;
    // Without a unit the two values give only the pixel's proportions, so the resolution is left
    // unset.
    if (unit != RESUNIT_NONE)
      pixSetResolution(image.get(), static_cast<l_int32>(xres * perInch + 0.5f), static_cast<l_int32>(yres * perInch + 0.5f));
  }
  return image.release();
}

// ---- JPEG 2000 through OpenJPEG ---------------------------------------------

OPJ_SIZE_T JpxRead(void* buffer, OPJ_SIZE_T count, void* data) {
  auto* file = static_cast<MemoryFile*>(data);
  // OpenJPEG expects -1 at the end of the data, where libtiff expects 0.
  if (file->at >= file->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(count, file->size - file->at);
  std::memcpy(buffer, file->bytes + file->at, n);
  file->at += n;
  return n;
}

// Clamps the move to the file and returns the distance really covered: from 90 of 100 bytes, +30
// moves 10 and -200 moves -90.
OPJ_OFF_T JpxSkip(OPJ_OFF_T count, void* data) {
  auto* file = static_cast<MemoryFile*>(data);
  const auto room = static_cast<OPJ_OFF_T>(file->size - file->at);
  const OPJ_OFF_T n = std::clamp<OPJ_OFF_T>(count, -static_cast<OPJ_OFF_T>(file->at), room);
  file->at = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(file->at) + n);
  return n;
}

// Unlike JpxSkip, refuses a target outside the file and leaves the position alone.
OPJ_BOOL JpxSeek(OPJ_OFF_T to, void* data) {
  auto* file = static_cast<MemoryFile*>(data);
  if (to < 0 || static_cast<std::uint64_t>(to) > file->size) return OPJ_FALSE;
  file->at = static_cast<std::size_t>(to);
  return OPJ_TRUE;
}

void JpxQuiet(const char*, void*) {}

struct StreamCloser {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct CodecCloser {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct JpxImageCloser {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};

bool IsJp2(const unsigned char* bytes, std::size_t size) {
  static const unsigned char box[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return size >= sizeof box && std::memcmp(bytes, box, sizeof box) == 0;
}

bool IsCodestream(const unsigned char* bytes, std::size_t size) {
  return size >= 4 && bytes[0] == 0xFF && bytes[1] == 0x4F && bytes[2] == 0xFF && bytes[3] == 0x51;
}

/** Sample \p v of component \p c, reduced to 8 bits. */
unsigned Sample8(const opj_image_comp_t& c, OPJ_INT32 v) {
  // The precision must be 1 to 31, which DecodeJpx checks first; 0 would make the shift negative
  // and `top` zero, a division by zero below.
  const unsigned precision = c.prec;
  std::int64_t value = v;
  // Signed samples are moved up to start at 0: at 16 bits, -32768 becomes 0.
  if (c.sgnd) value += std::int64_t{1} << (precision - 1);
  const std::int64_t top = (std::int64_t{1} << precision) - 1;
  value = std::clamp<std::int64_t>(value, 0, top);
  // Deep samples drop their low bits (12 bits: 4095 >> 4 = 255); shallow ones are stretched to the
  // full range (4 bits: 7 * 255 / 15 = 119).
  if (precision > 8) return static_cast<unsigned>(value >> (precision - 8));
  return static_cast<unsigned>(value * 255 / top);
}

/** A JPEG 2000 file in memory with its header read. */
struct JpxFile {
  // The stream holds a pointer to this member, so a JpxFile must stay where it is once opened.
  // Members are destroyed in reverse order, which keeps the file alive until the stream is gone.
  MemoryFile file;
  std::unique_ptr<opj_stream_t, StreamCloser> stream;
  std::unique_ptr<opj_codec_t, CodecCloser> codec;
  std::unique_ptr<opj_image_t, JpxImageCloser> image;

  /** Reads the header of \p bytes; false when it cannot. */
  bool Open(const unsigned char* bytes, std::size_t size, bool jp2) {
    file = MemoryFile{bytes, size};
    stream.reset(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
    codec.reset(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!stream || !codec) return false;
    // The null is the free function: OpenJPEG does not own the MemoryFile.
    opj_stream_set_user_data(stream.get(), &file, nullptr);
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), JpxRead);
    opj_stream_set_skip_function(stream.get(), JpxSkip);
    opj_stream_set_seek_function(stream.get(), JpxSeek);
    // Set before the header is read, so that complaints about it are discarded too.
    opj_set_error_handler(codec.get(), JpxQuiet, nullptr);
    opj_set_warning_handler(codec.get(), JpxQuiet, nullptr);
    opj_set_info_handler(codec.get(), JpxQuiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return false;
    opj_image_t* header = nullptr;
    const bool read = opj_read_header(stream.get(), codec.get(), &header);
    // Taken over before the result is tested, so that a header image is freed on failure as well.
    image.reset(header);
    return read && header != nullptr;
  }
};

Pix* DecodeJpx(const unsigned char* bytes, std::size_t size, bool jp2, std::string& why) {
  JpxFile jpx;
  if (!jpx.Open(bytes, size, jp2)) return nullptr;
  opj_image_t* const decoded = jpx.image.get();
  opj_stream_t* const stream = jpx.stream.get();
  opj_codec_t* const codec = jpx.codec.get();
  const unsigned count = decoded->numcomps;
  if (count == 0 || count > 4) {
    why = "a JPEG 2000 picture of " + std::to_string(count) + " components (the engine reads 1 to 4)";
    return nullptr;
  }
  // No colour conversion is done here, so these samples would be stored as if they were RGB. Other
  // colour spaces pass and are judged by the component count alone.
  if (decoded->color_space == OPJ_CLRSPC_SYCC || decoded->color_space == OPJ_CLRSPC_EYCC ||
      decoded->color_space == OPJ_CLRSPC_CMYK) {
    why = "a JPEG 2000 picture in YCC or CMYK colours (the engine reads grey and RGB)";
    return nullptr;
  }
  for (unsigned i = 0; i < count; ++i) {
    const opj_image_comp_t& c = decoded->comps[i];
    if (c.dx != 1 || c.dy != 1) {
      why = "a JPEG 2000 picture with subsampled components";
      return nullptr;
    }
    if (c.prec < 1 || c.prec > 31) return nullptr;
  }
  if (!opj_decode(codec, stream, decoded) || !opj_end_decompress(codec, stream)) return nullptr;
  const opj_image_comp_t& first = decoded->comps[0];
  const OPJ_UINT32 width = first.w, height = first.h;
  if (width == 0 || height == 0) return nullptr;
  // One index serves all components in the loop below, so each must have the first one's size and
  // its own data.
  for (unsigned i = 0; i < count; ++i)
    if (decoded->comps[i].w != width || decoded->comps[i].h != height || decoded->comps[i].data == nullptr)
      return nullptr;
  // Grey with or without alpha, or colour with or without alpha.
  const bool colour = count >= 3;
  // Alpha is taken to be the last component, hence comps[count - 1] below.
  const bool alpha = count == 2 || count == 4;
  PixPtr image(pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), colour || alpha ? 32 : 8));
  if (!image) return nullptr;
  l_uint32* data = pixGetData(image.get());
  const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(image.get()));
  const opj_image_comp_t* comps = decoded->comps;
  for (OPJ_UINT32 y = 0; y < height; ++y) {
    l_uint32* line = data + y * wpl;
    for (OPJ_UINT32 x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      // For a colour picture this is the red sample; for grey with alpha it is repeated in all
      // three channels.
      const unsigned grey = Sample8(comps[0], comps[0].data[at]);
      if (!colour && !alpha) {
        SET_DATA_BYTE(line, x, grey);
        continue;
      }
      const unsigned g = colour ? Sample8(comps[1], comps[1].data[at]) : grey;
      const unsigned b = colour ? Sample8(comps[2], comps[2].data[at]) : grey;
      const unsigned a = alpha ? Sample8(comps[count - 1], comps[count - 1].data[at]) : 255;
      composeRGBAPixel(static_cast<l_int32>(grey), static_cast<l_int32>(g), static_cast<l_int32>(b),
                       static_cast<l_int32>(a), line + x);
    }
  }
  if (colour || alpha) pixSetSpp(image.get(), alpha ? 4 : 3);
  return image.release();
}

}  // namespace

// Leaves width and height untouched when it returns false.
bool ReadDeepPageSize(const unsigned char* bytes, std::size_t size, std::int64_t& width, std::int64_t& height) {
  if (bytes == nullptr || !(IsJp2(bytes, size) || IsCodestream(bytes, size))) return false;
  JpxFile jpx;
  if (!jpx.Open(bytes, size, IsJp2(bytes, size))) return false;
  // The picture's area may start away from the origin: x0 = 100 and x1 = 1100 give a width of
  // 1000. Widening first lets a reversed pair come out negative, which PageSizeAllowed refuses.
  width = static_cast<std::int64_t>(jpx.image->x1) - jpx.image->x0;
  height = static_cast<std::int64_t>(jpx.image->y1) - jpx.image->y0;
  return true;
}

// The caller owns the returned image and frees it with pixDestroy.
Pix* DecodeDeepImage(const unsigned char* bytes, std::size_t size, std::string& why) {
  why.clear();
  if (bytes == nullptr) return nullptr;
  if (IsTiff(bytes, size)) return DecodeTiff(bytes, size, why);
  if (IsJp2(bytes, size)) return DecodeJpx(bytes, size, true, why);
  if (IsCodestream(bytes, size)) return DecodeJpx(bytes, size, false, why);
  return nullptr;
}

}  // namespace frengine
