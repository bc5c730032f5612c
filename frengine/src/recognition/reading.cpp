#include "recognition/reading.h"

#include "imaging.h"
#include "layout/extract.h"
#include "object.h"
#include "text.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <memory>

namespace frengine::recognition {
namespace {

// Sauvola's binarisation as Tesseract sets it up: a window a third of an
// inch wide and k = 0.34.
constexpr double kSauvolaK = 0.34;

// Radians per degree.
constexpr float kDegree = static_cast<float>(3.1415926535 / 180.0);
int SauvolaHalfWindow(int resolution) { return std::max(3, resolution * 33 / 100 / 2); }

// Noise (standard deviation in grey levels) above which a photograph is
// also read smoothed; clean scans and ordinary photographs measure 0 to 2.
constexpr double kNoisy = 5.0;

// The layout of a finely resolved page is found at half its resolution:
// the blocks come out the same at a quarter of the cost. Below this the
// reduced page would be too coarse for small print.
constexpr int kReduceLayoutFrom = 240;

// Rows of the page binarised apart: a fixed count, so the result never
// depends on how many threads share the work.
constexpr int kStripes = 8;

// A long block of running text is read in groups of about this many lines,
// at most kMaxGroups of them; both fixed, for the same reason.
constexpr int kLinesPerGroup = 3;
constexpr int kMaxGroups = 16;

// A gap between two line groups wider than this many times the block's
// usual gap between lines separates paragraphs.
constexpr double kParagraphGap = 1.5;

/** Runs OpenMP regions on the calling thread alone while it lives. */
class SingleThreaded {
 public:
  SingleThreaded() : saved_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
  ~SingleThreaded() { omp_set_max_active_levels(saved_); }
  SingleThreaded(const SingleThreaded&) = delete;
  SingleThreaded& operator=(const SingleThreaded&) = delete;

 private:
  int saved_;
};

/** Whether \p image is 8-bit grey without a colour map. */
bool IsGrey(Pix* image) { return pixGetDepth(image) == 8 && pixGetColormap(image) == nullptr; }

/** \p image as 8-bit grey without a colour map; shared, not copied, when it
 *  is one. A colour page is turned in stripes on \p pool when given: a fixed
 *  count of them, each row as the whole page's conversion makes it. */
Pix* Grey(Pix* image, RecogniserPool* pool = nullptr, Trace* trace = nullptr) {
  if (IsGrey(image)) return pixClone(image);
  PixPtr grey;
  if (pixGetDepth(image) == 32) {
    const int h = pixGetHeight(image);
    grey.reset(pixCreateNoInit(pixGetWidth(image), h, 8));
    if (!grey) return nullptr;
    const auto stripe = [&](std::size_t i) {
      const TraceStep step(trace, "grey, stripe " + std::to_string(i + 1) + " of " + std::to_string(kStripes));
      LuminanceRows(image, grey.get(), static_cast<int>(static_cast<long>(h) * i / kStripes),
                    static_cast<int>(static_cast<long>(h) * (i + 1) / kStripes));
    };
    if (pool != nullptr) pool->Run(kStripes, stripe);
    else for (std::size_t i = 0; i < kStripes; ++i) stripe(i);
  } else {
    const TraceStep step(trace, "grey");
    grey.reset(pixConvertTo8(image, 0));
  }
  if (grey) pixCopyResolution(grey.get(), image);
  return grey.release();
}

/** The grey page with a 3 x 3 median filter applied. */
Pix* Smoothed(Pix* image) {
  PixPtr grey(Grey(image));
  Pix* smoothed = grey ? pixMedianFilter(grey.get(), 3, 3) : nullptr;
  if (smoothed != nullptr) pixCopyResolution(smoothed, image);
  return smoothed;
}

// Leptonica's skew search as its pixDeskew sets it up: the page
// thresholded at 130, a sweep of +-7 degrees in steps of 1 on the page
// reduced 4 times, a search down to 0.01 degrees on it reduced twice; the
// page is turned when the angle is at least 0.1 degrees and found with a
// confidence of at least 3.
constexpr int kSkewThreshold = 130;
constexpr int kSkewSweepReduction = 4;
constexpr int kSkewSearchReduction = 2;
constexpr float kSkewSweepRange = 7.0f, kSkewSweepDelta = 1.0f, kSkewLeastDelta = 0.01f;
constexpr float kLeastTurn = 0.1f, kLeastSkewConfidence = 3.0f;

/** The degrees \p grey is skewed by, 0 when no skew is found with confidence. */
float SkewAngle(Pix* grey, Trace* trace) {
  const TraceStep step(trace, "skew search");
  PixPtr binary(pixConvertTo1(grey, kSkewThreshold));
  float angle = 0, confidence = 0;
  if (!binary || pixFindSkewSweepAndSearch(binary.get(), &angle, &confidence, kSkewSweepReduction, kSkewSearchReduction,
                                           kSkewSweepRange, kSkewSweepDelta, kSkewLeastDelta) != 0)
    return 0;
  return std::abs(angle) < kLeastTurn || confidence < kLeastSkewConfidence ? 0 : angle;
}

/** \p source turned by \p turn degrees by rotating its pixels (area mapping), white brought in.
 *  A grey page is turned in stripes on \p pool when given: a fixed count of
 *  them, each row as Leptonica's rotation of the whole page makes it. */
PixPtr Turned(Pix* source, float turn, RecogniserPool* pool = nullptr, Trace* trace = nullptr) {
  if (turn == 0) return PixPtr(pixClone(source));
  const float radians = kDegree * turn;
  if (pool == nullptr || !IsGrey(source))
    return PixPtr(pixRotate(source, radians, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
  PixPtr turned(pixCreateTemplate(source));
  if (!turned) return nullptr;
  const int h = pixGetHeight(source);
  pool->Run(kStripes, [&](std::size_t i) {
    const TraceStep step(trace, "straightening, stripe " + std::to_string(i + 1) + " of " + std::to_string(kStripes));
    RotatedGreyRows(source, turned.get(), radians, 255, static_cast<int>(static_cast<long>(h) * i / kStripes),
                    static_cast<int>(static_cast<long>(h) * (i + 1) / kStripes));
  });
  return turned;
}

/** \p source turned by the \p turn degrees SkewAngle found; \p turn becomes 0
 *  when it cannot be turned, and the page is read as it is. */
PixPtr Straightened(Pix* source, float& turn, RecogniserPool& pool, Trace* trace) {
  const TraceStep step(turn == 0 ? trace : nullptr, "straightening: none needed");
  PixPtr page = Turned(source, turn, &pool, trace);
  if (!page) {
    turn = 0;
    page.reset(pixClone(source));
  }
  return page;
}

/** Sauvola's binarisation of \p grey in horizontal stripes shared out on \p pool;
 *  each stripe sees the rows its windows reach, so the result is the whole page's. */
PixPtr Binarised(Pix* grey, int resolution, RecogniserPool& pool, Trace* trace) {
  const int w = pixGetWidth(grey), h = pixGetHeight(grey);
  const int half = SauvolaHalfWindow(resolution);
  PixPtr binary(pixCreate(w, h, 1));
  if (!binary) return nullptr;
  pixCopyResolution(binary.get(), grey);
  const int stripes = std::clamp(h / std::max(1, 2 * half), 1, kStripes);
  std::vector<char> ok(stripes, 0);
  pool.Run(stripes, [&](std::size_t i) {
    const TraceStep step(trace, "binarisation, stripe " + std::to_string(i + 1) + " of " + std::to_string(stripes));
    const int y0 = static_cast<int>(static_cast<long>(h) * i / stripes);
    const int y1 = static_cast<int>(static_cast<long>(h) * (i + 1) / stripes);
    const int top = std::max(0, y0 - half), bottom = std::min(h, y1 + half);
    BoxPtr rows(boxCreate(0, top, w, bottom - top));
    PixPtr part(rows ? pixClipRectangle(grey, rows.get(), nullptr) : nullptr);
    PixPtr done(part ? SauvolaBinarize(part.get(), half, kSauvolaK) : nullptr);
    if (!done) return;
    pixRasterop(binary.get(), 0, y0, w, y1 - y0, PIX_SRC, done.get(), 0, y0 - top);
    ok[i] = 1;
  });
  if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return nullptr;
  return binary;
}


/**
 * \p binary without its ruled lines: straight runs of ink at least 3/4 inch
 * long, across or down the page, and the pixels right beside them. Tesseract
 * removes them itself when it finds a page's layout, but not inside a single
 * block, where a table's rules would otherwise swallow its words.
 */
PixPtr WithoutRules(Pix* binary, int resolution) {
  const int length = std::max(16, resolution * 3 / 4);
  PixPtr across(pixOpenCompBrick(nullptr, binary, length, 1));
  PixPtr down(pixOpenCompBrick(nullptr, binary, 1, length));
  if (!across || !down) return nullptr;
  PixPtr rules(pixOr(nullptr, across.get(), down.get()));
  PixPtr wider(rules ? pixDilateBrick(nullptr, rules.get(), 3, 3) : nullptr);
  PixPtr text(wider ? pixSubtract(nullptr, binary, wider.get()) : nullptr);
  if (text) pixCopyResolution(text.get(), binary);
  return text;
}

struct Run {
  int top, bottom;  // rows, bottom exclusive
};

/**
 * The line groups of the text block \p region: the rows with ink in the
 * block are its lines, and the block is cut in the middle of the gaps
 * between them into groups of about kLinesPerGroup lines. A block with few
 * lines, or lines that touch, stays whole.
 */
std::vector<Region> LineGroups(Pix* binary, const Region& region, int resolution) {
  const layout::Box& b = region.box;
  BoxPtr box(boxCreate(b.left, b.top, b.Width(), b.Height()));
  std::unique_ptr<NUMA, void (*)(NUMA*)> counts(box ? pixCountByRow(binary, box.get()) : nullptr,
                                               [](NUMA* n) { numaDestroy(&n); });
  if (!counts) return {region};
  const int rows = numaGetCount(counts.get());
  // A few stray dots in a gap do not make it a line.
  const int tolerance = std::max(1, b.Width() / 400);
  const int shortest = std::max(2, resolution / 75);
  std::vector<Run> lines;
  for (int y = 0; y < rows;) {
    int count = 0;
    numaGetIValue(counts.get(), y, &count);
    if (count <= tolerance) {
      ++y;
      continue;
    }
    const int top = y;
    while (y < rows && (numaGetIValue(counts.get(), y, &count), count > tolerance)) ++y;
    if (y - top >= shortest) lines.push_back({b.top + top, b.top + y});
  }
  const int lineCount = static_cast<int>(lines.size());
  const int groups = std::min(kMaxGroups, lineCount / kLinesPerGroup);
  if (groups < 2) return {region};
  std::vector<int> gaps;
  for (int i = 0; i + 1 < lineCount; ++i) gaps.push_back(lines[i + 1].top - lines[i].bottom);
  std::vector<int> sorted = gaps;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const int usualGap = std::max(1, sorted[sorted.size() / 2]);

  std::vector<Region> parts;
  int top = b.top;
  for (int g = 1; g <= groups; ++g) {
    Region part = region;
    part.box.top = top;
    if (g < groups) {
      const int last = g * lineCount / groups - 1;  // the group's last line
      part.box.bottom = (lines[last].bottom + lines[last + 1].top) / 2;
    }
    if (g > 1) {
      const int before = (g - 1) * lineCount / groups - 1;
      part.continues = gaps[before] <= kParagraphGap * usualGap;
    }
    top = part.box.bottom;
    parts.push_back(part);
  }
  return parts;
}

/** What the layout of \p binary is found on: a page of its own, reduced
 *  when finely resolved. */
PixPtr LayoutInput(Pix* binary, int resolution, int& scale) {
  scale = resolution >= kReduceLayoutFrom ? 2 : 1;
  PixPtr analysed(scale == 2 ? pixReduceRankBinary2(binary, 1, nullptr) : pixCopy(nullptr, binary));
  if (analysed) pixSetResolution(analysed.get(), resolution / scale, resolution / scale);
  return analysed;
}

/** The blocks of the page, found by Tesseract's layout analysis on
 *  \p analysed (LayoutInput), in page pixels and reading order. */
std::vector<Region> FindBlocks(Pix* analysed, int scale, int width, int height) {
  std::vector<Region> blocks;
  const int resolution = pixGetYRes(analysed);
  tesseract::TessBaseAPI analysis;
  analysis.InitForAnalysePage();  // its diagnostics are silenced for the whole process (SilenceTesseract)
  analysis.SetPageSegMode(tesseract::PSM_AUTO);
  analysis.SetImage(analysed);
  analysis.SetSourceResolution(resolution);
  std::unique_ptr<tesseract::PageIterator> it;
  {
    SingleThreaded oneThread;
    it.reset(analysis.AnalyseLayout());
  }
  if (!it) return blocks;  // nothing on the page
  int block = 0;
  it->Begin();
  do {
    Region region;
    region.block = block++;
    if (!it->BoundingBox(tesseract::RIL_BLOCK, &region.box.left, &region.box.top, &region.box.right,
                         &region.box.bottom))
      continue;
    region.box = {std::max(0, region.box.left * scale), std::max(0, region.box.top * scale),
                  std::min(width, region.box.right * scale), std::min(height, region.box.bottom * scale)};
    if (region.box.Empty()) continue;
    // A block Tesseract found but did not name is read as text.
    region.kind = layout::KindOf(it->BlockType(), layout::BlockKind::Text);
    region.recognise = layout::HoldsText(region.kind) && region.kind != layout::BlockKind::Other;
    region.mode = region.kind == layout::BlockKind::Vertical ? tesseract::PSM_SINGLE_BLOCK_VERT_TEXT
                                                              : tesseract::PSM_SINGLE_BLOCK;
    region.blockBox = region.box;
    blocks.push_back(region);
  } while (it->Next(tesseract::RIL_BLOCK));
  return blocks;
}

/** The regions of the page: its \p blocks, long blocks of text parted into
 *  line groups on \p text, each with the margin its recogniser sees. */
std::vector<Region> RegionsOf(const std::vector<Region>& blocks, Pix* text, int resolution) {
  std::vector<Region> regions;
  const int width = pixGetWidth(text), height = pixGetHeight(text);
  const int margin = std::max(2, resolution / 25);
  for (const Region& region : blocks) {
    std::vector<Region> parts{region};
    if (region.kind == layout::BlockKind::Text) parts = LineGroups(text, region, resolution);
    for (Region& part : parts) {
      part.crop = {std::max(0, part.box.left - margin), std::max(0, part.box.top - margin),
                   std::min(width, part.box.right + margin), std::min(height, part.box.bottom + margin)};
      regions.push_back(part);
    }
  }
  return regions;
}

void Translate(layout::Box& box, int dx, int dy) {
  box.left += dx;
  box.right += dx;
  box.top += dy;
  box.bottom += dy;
}

void Translate(layout::Block& block, int dx, int dy) {
  Translate(block.box, dx, dy);
  for (auto& paragraph : block.paragraphs) {
    Translate(paragraph.box, dx, dy);
    for (auto& line : paragraph.lines) {
      Translate(line.box, dx, dy);
      line.baseline.x1 += dx;
      line.baseline.x2 += dx;
      line.baseline.y1 += dy;
      line.baseline.y2 += dy;
      for (auto& word : line.words) Translate(word.box, dx, dy);
    }
  }
}

/** One region read by \p api: the blocks it found, in page pixels. */
HRESULT ReadRegion(const PreparedPage& prepared, const Region& region, const ReadingOptions& options,
                   tesseract::TessBaseAPI& api, std::vector<layout::Block>& blocks) {
  const int resolution = options.resolution;
  // Each region starts from a clean recogniser, so that what it reads does
  // not depend on what that recogniser read before.
  api.Clear();
  api.ClearAdaptiveClassifier();
  // Copies, never clones: the prepared page is shared by the recognisers'
  // threads, and Leptonica's reference counts are not atomic.
  BoxPtr crop(boxCreate(region.crop.left, region.crop.top, region.crop.Width(), region.crop.Height()));
  PixPtr input(crop ? pixClipRectangle(prepared.page.get(), crop.get(), nullptr) : nullptr);
  PixPtr binary;
  if (prepared.text) {
    // The recogniser sees the region alone, without ruled lines: what the
    // margin holds of a neighbouring region is left out.
    binary.reset(pixCreate(region.crop.Width(), region.crop.Height(), 1));
    if (binary)
      pixRasterop(binary.get(), region.box.left - region.crop.left, region.box.top - region.crop.top,
                  region.box.Width(), region.box.Height(), PIX_SRC, prepared.text.get(), region.box.left,
                  region.box.top);
  }
  if (!input || (prepared.text && !binary))
    return CannotPrepare(options.name, "cutting the region of " + SizeOf(region.crop.Width(), region.crop.Height()) +
                                           " at " + std::to_string(region.crop.left) + ", " +
                                           std::to_string(region.crop.top) + " out of the page returned nothing: " +
                                           NoMemoryFor(region.crop.Width(), region.crop.Height(),
                                                       !input ? pixGetDepth(prepared.page.get()) : 1));
  pixSetResolution(input.get(), resolution, resolution);
  if (binary) pixSetResolution(binary.get(), resolution, resolution);
  api.SetPageSegMode(region.mode);
  if (binary) {
    api.SetImage(binary.get());
    api.SetInputImage(pixClone(input.get()));  // Tesseract takes this reference over
  } else {
    api.SetImage(input.get());
  }
  api.SetSourceResolution(resolution);
  int status;
  {
    SingleThreaded oneThread;
    status = api.Recognize(nullptr);
  }
  if (status != 0) return Fail(E_FAIL, L"Recognition of \"" + options.name + L"\" failed");
  blocks = layout::ExtractBlocks(api);
  for (auto& block : blocks) Translate(block, region.crop.left, region.crop.top);
  api.Clear();
  return S_OK;
}

/** Whether \p page holds a word. */
bool HasWords(const layout::Page& page) {
  for (const auto& block : page.blocks)
    for (const auto& paragraph : block.paragraphs)
      for (const auto& line : paragraph.lines)
        if (!line.words.empty()) return true;
  return false;
}

// A page shows print when its binarised page holds at least this many
// marks of the size of letters.
constexpr int kLeastMarks = 20;

/** Whether \p binary shows print: marks the size of letters (1/75 to 1/2
 *  inch high, at most an inch wide), enough of them to be words. */
bool ShowsPrint(Pix* binary, int resolution) {
  if (binary == nullptr) return false;
  std::unique_ptr<BOXA, void (*)(BOXA*)> boxes(pixConnCompBB(binary, 8), [](BOXA* b) { boxaDestroy(&b); });
  if (!boxes) return false;
  const int lowest = std::max(2, resolution / 75), highest = std::max(lowest + 1, resolution / 2);
  int marks = 0;
  for (int i = 0; i < boxaGetCount(boxes.get()) && marks < kLeastMarks; ++i) {
    l_int32 x, y, w, h;
    if (boxaGetBoxGeometry(boxes.get(), i, &x, &y, &w, &h) == 0 && h >= lowest && h <= highest && w <= resolution)
      ++marks;
  }
  return marks >= kLeastMarks;
}

/** \p prepared's page read whole into \p page: as one block, and when that
 *  finds no words with Tesseract's own layout analysis. */
HRESULT ReadWhole(const PreparedPage& prepared, const ReadingOptions& options, RecogniserPool& pool, layout::Page& page) {
  PreparedPage whole;
  whole.page.reset(pixClone(prepared.page.get()));
  const layout::Box all{0, 0, pixGetWidth(prepared.page.get()), pixGetHeight(prepared.page.get())};
  for (const tesseract::PageSegMode mode : {tesseract::PSM_SINGLE_BLOCK, tesseract::PSM_AUTO}) {
    const Region region{layout::BlockKind::Text, all, all, all, 0, false, mode, true};
    std::vector<layout::Block> blocks;
    const HRESULT hr = pool.Recognise(1, [&](std::size_t, tesseract::TessBaseAPI& api) {
      const TraceStep step(options.trace, std::string("region: the whole page, ") +
                                              (mode == tesseract::PSM_AUTO ? "Tesseract's layout" : "one block"));
      return ReadRegion(whole, region, options, api, blocks);
    });
    if (FAILED(hr)) return hr;
    page.blocks = std::move(blocks);
    if (HasWords(page)) break;
  }
  return S_OK;
}

/** Prepares one reading of a photograph: straightened page, binarisation, regions. */
struct Plan {
  bool smooth = false;
  PreparedPage prepared;
  std::vector<std::vector<layout::Block>> read;  // per region
};

}  // namespace

HRESULT CannotPrepare(const std::wstring& name, const std::string& reason) {
  return Fail(E_OUTOFMEMORY, L"Cannot prepare the image \"" + name + L"\": " + FromUtf8(reason));
}

std::string SizeOf(int width, int height) { return std::to_string(width) + " x " + std::to_string(height); }

std::string NoMemoryFor(int width, int height, int depth) {
  // Leptonica's rows are whole 32-bit words.
  const long long bytes = 4LL * ((static_cast<long long>(width) * depth + 31) / 32) * height;
  return "not enough memory for " + std::to_string(bytes) + " bytes";
}

long ConfidentCharacters(const layout::Page& page) {
  long characters = 0;
  for (const auto& block : page.blocks)
    for (const auto& paragraph : block.paragraphs)
      for (const auto& line : paragraph.lines)
        for (const auto& word : line.words)
          if (word.confidence >= 60) characters += static_cast<long>(word.text.size());
  return characters;
}

PixPtr ReadPageImage(Pix* image, const ReadingOptions& options, bool smoothed, float turn) {
  if (!options.camera) return PixPtr(pixClone(image));
  PixPtr source(smoothed ? Smoothed(image) : pixClone(image));
  PixPtr page(source ? Turned(source.get(), turn) : nullptr);
  if (page) pixSetResolution(page.get(), options.resolution, options.resolution);
  return page;
}

HRESULT ReadPage(Pix* image, const ReadingOptions& options, RecogniserPool& pool, PageReading& result) {
  const int resolution = options.resolution;
  std::vector<Plan> plans(1);
  if (!options.camera) {
    // Tesseract's defaults: its own threshold, the page one block of text.
    PreparedPage& prepared = plans[0].prepared;
    prepared.page.reset(pixClone(image));
    const layout::Box whole{0, 0, pixGetWidth(image), pixGetHeight(image)};
    prepared.regions.push_back(Region{layout::BlockKind::Text, whole, whole, tesseract::PSM_SINGLE_BLOCK, true});
  } else {
    // A grainy photograph may have its grain taken for text, or may lose its
    // strokes to smoothing: a noisy one is read both ways.
    // The words are read from the grey page: a colour photograph is turned
    // to grey once, before anything else is done with it. The noise is
    // measured while the page is straightened; the noise job reads the grey
    // page's pixels only, never its reference count, which the other takes.
    PixPtr grey(Grey(image, &pool, options.trace));
    if (!grey)
      return CannotPrepare(options.name, "the conversion to grey returned nothing for its " +
                                             SizeOf(pixGetWidth(image), pixGetHeight(image)) + " picture: " +
                                             NoMemoryFor(pixGetWidth(image), pixGetHeight(image), 8));
    bool noisy = false;
    pool.Run(2, [&](std::size_t job) {
      if (job == 0) {
        const TraceStep step(options.trace, "noise estimate");
        noisy = NoiseLevel(grey.get()) > kNoisy;
      } else {
        plans[0].prepared.turn = SkewAngle(grey.get(), options.trace);
      }
    });
    plans[0].prepared.page = Straightened(grey.get(), plans[0].prepared.turn, pool, options.trace);
    if (noisy) {
      plans.emplace_back();
      plans[1].smooth = true;
      PixPtr smoothed;
      {
        const TraceStep step(options.trace, "smoothing (3 x 3 median)");
        smoothed.reset(Smoothed(grey.get()));
      }
      if (smoothed) {
        plans[1].prepared.turn = SkewAngle(smoothed.get(), options.trace);
        plans[1].prepared.page = Straightened(smoothed.get(), plans[1].prepared.turn, pool, options.trace);
      }
    }
    grey.reset();
    for (Plan& plan : plans) {
      PreparedPage& prepared = plan.prepared;
      // The straightened page is grey already.
      if (!prepared.page)
        return CannotPrepare(options.name, "the smoothing returned nothing for its " +
                                               SizeOf(pixGetWidth(image), pixGetHeight(image)) + " picture: " +
                                               NoMemoryFor(pixGetWidth(image), pixGetHeight(image), 8));
      const int width = pixGetWidth(prepared.page.get()), height = pixGetHeight(prepared.page.get());
      prepared.binary = Binarised(prepared.page.get(), resolution, pool, options.trace);
      if (!prepared.binary)
        return CannotPrepare(options.name, "the binarisation returned nothing for the " + SizeOf(width, height) +
                                               " page: " + NoMemoryFor(width, height, 1));
      int scale = 1;
      TraceStep reducing(options.trace, "layout input (reduced binary page)");
      PixPtr analysed(LayoutInput(prepared.binary.get(), resolution, scale));
      reducing.End();
      if (!analysed)
        return CannotPrepare(options.name, "the reduced binary page for the layout analysis returned nothing for the " +
                                               SizeOf(width, height) + " page: " +
                                               NoMemoryFor(width / scale, height / scale, 1));
      // The ruled lines are taken out while the layout is found: each job
      // reads a page of its own.
      std::vector<Region> blocks;
      pool.Run(2, [&](std::size_t job) {
        if (job == 0) {
          const TraceStep step(options.trace, "ruled lines taken out");
          prepared.text = WithoutRules(prepared.binary.get(), resolution);
        } else {
          const TraceStep step(options.trace, "layout analysis (Tesseract, 1/" + std::to_string(scale) + " resolution)");
          blocks = FindBlocks(analysed.get(), scale, width, height);
        }
      });
      if (!prepared.text)
        return CannotPrepare(options.name, "taking the ruled lines out of the " + SizeOf(width, height) +
                                               " binary page returned nothing: " + NoMemoryFor(width, height, 1));
      const TraceStep step(options.trace, "regions (" + std::to_string(blocks.size()) + " blocks)");
      prepared.regions = RegionsOf(blocks, prepared.text.get(), resolution);
    }
  }
  for (Plan& plan : plans) pixSetResolution(plan.prepared.page.get(), resolution, resolution);

  // Every region of every reading, the largest first so that the pool ends together.
  struct Job {
    std::size_t plan, region;
    long area;
  };
  std::vector<Job> jobs;
  for (std::size_t p = 0; p < plans.size(); ++p) {
    plans[p].read.resize(plans[p].prepared.regions.size());
    for (std::size_t r = 0; r < plans[p].prepared.regions.size(); ++r)
      if (const Region& region = plans[p].prepared.regions[r]; region.recognise)
        jobs.push_back({p, r, static_cast<long>(region.crop.Width()) * region.crop.Height()});
  }
  std::stable_sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.area > b.area; });
  const HRESULT hr = pool.Recognise(jobs.size(), [&](std::size_t i, tesseract::TessBaseAPI& api) {
    Plan& plan = plans[jobs[i].plan];
    const Region& region = plan.prepared.regions[jobs[i].region];
    const TraceStep step(options.trace, "region " + std::to_string(jobs[i].region + 1) + (plan.smooth ? " (smoothed)" : "") +
                                            " (" + std::to_string(region.crop.Width()) + " x " +
                                            std::to_string(region.crop.Height()) + ")");
    return ReadRegion(plan.prepared, region, options, api, plan.read[jobs[i].region]);
  });
  // A page without text still has its recogniser started, so that language
  // data that cannot be loaded fails every page alike.
  if (SUCCEEDED(hr) && jobs.empty()) {
    if (const HRESULT started = pool.Recognise(1, [](std::size_t, tesseract::TessBaseAPI&) { return S_OK; });
        FAILED(started))
      return started;
  }
  if (FAILED(hr)) return hr;

  // Merged back in reading order: each block of the layout analysis becomes
  // one block of its kind again.
  TraceStep merging(options.trace, "merge the regions");
  std::vector<layout::Page> pages(plans.size());
  for (std::size_t p = 0; p < plans.size(); ++p) {
    layout::Page& page = pages[p];
    page.width = pixGetWidth(plans[p].prepared.page.get());
    page.height = pixGetHeight(plans[p].prepared.page.get());
    page.xResolution = page.yResolution = resolution;
    int lastMerged = -1;  // the block the last merged block came from
    for (std::size_t r = 0; r < plans[p].prepared.regions.size(); ++r) {
      const Region& region = plans[p].prepared.regions[r];
      if (!region.recognise) {
        if (region.kind != layout::BlockKind::Other) page.blocks.push_back(layout::Block{region.kind, region.box, 0, {}});
        lastMerged = -1;
        continue;
      }
      if (!options.camera) {
        // Tesseract's own blocks of the whole page, as it found them.
        for (auto& block : plans[p].read[r]) page.blocks.push_back(std::move(block));
        continue;
      }
      // The line groups of one block become that block again; a paragraph
      // cut between two groups is joined back.
      const bool sameBlock = r > 0 && region.continues && !page.blocks.empty() &&
                             plans[p].prepared.regions[r - 1].block == region.block && lastMerged == region.block;
      const bool groupOfLastBlock = r > 0 && !page.blocks.empty() && lastMerged == region.block;
      std::vector<layout::Paragraph> paragraphs;
      for (auto& block : plans[p].read[r])
        for (auto& paragraph : block.paragraphs) paragraphs.push_back(std::move(paragraph));
      if (paragraphs.empty()) continue;
      if (!groupOfLastBlock) {
        page.blocks.push_back(layout::Block{region.kind, region.blockBox, 0, {}});
        lastMerged = region.block;
      }
      layout::Block& merged = page.blocks.back();
      for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        layout::Paragraph& paragraph = paragraphs[i];
        if (i == 0 && sameBlock && !merged.paragraphs.empty()) {
          layout::Paragraph& open = merged.paragraphs.back();
          const double before = open.lines.size(), added = paragraph.lines.size();
          open.confidence = static_cast<float>((open.confidence * before + paragraph.confidence * added) /
                                               std::max(1.0, before + added));
          open.box = layout::Union(open.box, paragraph.box);
          for (auto& line : paragraph.lines) open.lines.push_back(std::move(line));
          continue;
        }
        merged.paragraphs.push_back(std::move(paragraph));
      }
      double confidence = 0;
      std::size_t words = 0;
      for (const auto& paragraph : merged.paragraphs)
        for (const auto& line : paragraph.lines)
          for (const auto& word : line.words) {
            confidence += word.confidence;
            ++words;
          }
      merged.confidence = words > 0 ? static_cast<float>(confidence / words) : 0;
    }
  }
  merging.End();
  std::size_t kept = 0;
  if (pages.size() == 2 && ConfidentCharacters(pages[1]) > ConfidentCharacters(pages[0])) kept = 1;
  if (options.camera && !HasWords(pages[kept]) && ShowsPrint(plans[kept].prepared.binary.get(), resolution)) {
    // The layout analysis found no text on a page that shows print: the
    // page read as one block, then with Tesseract's own layout, each on
    // Tesseract's own threshold of the page. A blank page stays empty.
    if (const HRESULT read = ReadWhole(plans[kept].prepared, options, pool, pages[kept]); FAILED(read)) return read;
    if (!HasWords(pages[kept]))
      return Fail(E_FAIL, L"No text was recognised in \"" + options.name + L"\", although the page shows print");
  }
  result.page = std::move(pages[kept]);
  result.smoothed = plans[kept].smooth;
  // The page read is grey; a writer that shows the page of a colour image
  // has it made in colour (ReadPageImage).
  if (!options.camera || plans[kept].smooth || IsGrey(image)) result.image = std::move(plans[kept].prepared.page);
  result.turn = plans[kept].prepared.turn;
  return S_OK;
}

}  // namespace frengine::recognition
