/*
 * Wraps TurboJPEG so that handles and output buffers are freed on every path. Each call makes its
 * own handle, and no state is shared between calls. The functions that read a size or decode for
 * the caller return an empty result on bad data, while those that produce a JPEG throw. Finished
 * JPEGs are copied into a string before the library's buffer is released.
 */
#include "jpeg_tools.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace station {

namespace {

struct TjFree {
    void operator()(void* h) const { tjDestroy(h); }
};
using Tj = std::unique_ptr<void, TjFree>;

struct TjBufferFree {
    void operator()(unsigned char* b) const { tjFree(b); }
};
using TjBuffer = std::unique_ptr<unsigned char, TjBufferFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::pair<int, int> jpeg_size(std::string_view jpeg) {
    Tj tj(tjInitDecompress());
    int w = 0, h = 0, sub = 0, cs = 0;
    if (!tj || tjDecompressHeader3(tj.get(), bytes(jpeg), jpeg.size(), &w, &h, &sub, &cs) != 0) return {0, 0};
    return {w, h};
}

std::string rotate_jpeg(std::string_view jpeg, int quarters) {
    // Brings any count, negative ones too, into 0 to 3: -1 becomes 3, a 270 degree clockwise turn,
    // and 5 becomes 1.
    quarters = ((quarters % 4) + 4) % 4;
    if (quarters == 0) return std::string(jpeg);
    Tj tj(tjInitTransform());
    if (!tj) throw std::runtime_error("cannot start the JPEG transform");
    tjtransform t{};
    t.op = quarters == 1 ? TJXOP_ROT90 : quarters == 2 ? TJXOP_ROT180 : TJXOP_ROT270;
    t.options = TJXOPT_TRIM;
    // A null buffer makes TurboJPEG allocate the output, which must then go back through tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjTransform(tj.get(), bytes(jpeg), jpeg.size(), 1, &out, &size, &t, 0) != 0) {
        tjFree(out);
        throw std::runtime_error(std::string("cannot turn the page: ") + tjGetErrorStr2(tj.get()));
    }
    TjBuffer owned(out);
    return std::string(reinterpret_cast<const char*>(out), size);
}

std::string thumbnail_jpeg(std::string_view jpeg, int max_side) {
    Tj d(tjInitDecompress());
    int w = 0, h = 0, sub = 0, cs = 0;
    if (!d || tjDecompressHeader3(d.get(), bytes(jpeg), jpeg.size(), &w, &h, &sub, &cs) != 0)
        throw std::runtime_error("the page is not a readable JPEG");
    int n = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&n);
    // The largest of TurboJPEG's scales that fits, else the smallest there is.
    const auto longer = [&](tjscalingfactor f) { return std::max(TJSCALED(w, f), TJSCALED(h, f)); };
    tjscalingfactor pick = factors[0];
    bool fits = false;
    for (int i = 0; i < n; ++i) {
        const tjscalingfactor f = factors[i];
        // Scales above 1 would enlarge the picture.
        if (f.num > f.denom) continue;
        // With a longer side of 4000 and a `max_side` of 1000, 3/8 gives 1500 and is too long; 1/4
        // gives 1000 and is picked, and 1/8 with 500 does not replace it. The result does not
        // depend on the order of the factors.
        if (longer(f) <= max_side) {
            if (!fits || longer(f) > longer(pick)) pick = f;
            fits = true;
        } else if (!fits && longer(f) < longer(pick)) {
            pick = f;
        }
    }
    const int sw = TJSCALED(w, pick), sh = TJSCALED(h, pick);
    // The cast comes first so that the product is computed in size_t rather than int.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(sw) * sh * 3);
    if (tjDecompress2(d.get(), bytes(jpeg), jpeg.size(), rgb.data(), sw, 0, sh, TJPF_RGB, 0) != 0)
        throw std::runtime_error("the page is not a readable JPEG");
    Tj c(tjInitCompress());
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (!c || tjCompress2(c.get(), rgb.data(), sw, 0, sh, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0) != 0) {
        tjFree(out);
        throw std::runtime_error("cannot make the thumbnail");
    }
    TjBuffer owned(out);
    return std::string(reinterpret_cast<const char*>(out), size);
}

GreyImage grey_scaled(std::string_view jpeg, int denominator) {
    GreyImage g;
    Tj d(tjInitDecompress());
    int w = 0, h = 0, sub = 0, cs = 0;
    if (!d || tjDecompressHeader3(d.get(), bytes(jpeg), jpeg.size(), &w, &h, &sub, &cs) != 0) return g;
    const tjscalingfactor eighth{1, denominator};
    // TJSCALED rounds up, as the decoder does: a width of 1921 at 1/8 gives 241. The buffer has to
    // be sized with the same rounding.
    g.width = TJSCALED(w, eighth);
    g.height = TJSCALED(h, eighth);
    g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
    if (tjDecompress2(d.get(), bytes(jpeg), jpeg.size(), g.pixels.data(), g.width, 0, g.height, TJPF_GRAY,
                      TJFLAG_FASTDCT) != 0)
        return {};
    return g;
}

ColourImage decode_bgr(std::string_view jpeg) {
    ColourImage c;
    Tj d(tjInitDecompress());
    int w = 0, h = 0, sub = 0, cs = 0;
    if (!d || tjDecompressHeader3(d.get(), bytes(jpeg), jpeg.size(), &w, &h, &sub, &cs) != 0) return c;
    c.pixels.resize(static_cast<std::size_t>(w) * h * 3);
    if (tjDecompress2(d.get(), bytes(jpeg), jpeg.size(), c.pixels.data(), w, 0, h, TJPF_BGR, 0) != 0) return {};
    // Set only after a successful decode, so a failure leaves no size without pixels.
    c.width = w;
    c.height = h;
    return c;
}

// `stride` counts bytes, not pixels, and may be larger than three times the width when rows are
// padded.
std::string encode_bgr(const std::uint8_t* pixels, int width, int height, std::size_t stride, int quality) {
    Tj c(tjInitCompress());
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (!c || tjCompress2(c.get(), pixels, width, static_cast<int>(stride), height, TJPF_BGR, &out, &size,
                          TJSAMP_420, quality, 0) != 0) {
        tjFree(out);
        throw std::runtime_error("cannot encode the picture");
    }
    TjBuffer owned(out);
    return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace station
