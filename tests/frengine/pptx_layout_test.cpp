// The presentation (PPTX) as LibreOffice lays it out, on rendered pages: a
// clean page, two columns, a table with and without rules, and a beige
// camera-like photograph. Every text box holds one recognised line or one
// table cell; LibreOffice's PDF of the slides (read with pdftotext -bbox)
// shows each box's text whole, inside its box and the slide; the boxes lie
// over the page's words (the engine's XML of the same recognition); and the
// page picture behind them has the text painted out in the paper's colour.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace enginetest {
namespace {

const std::string kData = FRENGINE_TEST_DATA;
constexpr double kEmuPerPoint = 12700;
constexpr double kPointsPerMm = 72 / 25.4;

/** A rectangle in points, from the slide's top left corner. */
struct Rect {
  double left = 0, top = 0, right = 0, bottom = 0;
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
  bool Holds(double x, double y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "[" << r.left << ", " << r.top << " - " << r.right << ", " << r.bottom << "]";
}

/** A text box of a slide and its text, its lines joined by spaces. */
struct SlideBox {
  Rect rect;
  std::string text;
  double size = 0;  // points
};

struct Slide {
  double width = 0, height = 0;  // points
  std::vector<SlideBox> boxes;
};

/** A word with its box: as pdftotext gives it, or as the engine's XML does. */
struct PlacedWord {
  Rect rect;
  std::string text;
};

std::string Unescaped(std::string text) {
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : kEntities)
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
      text.replace(at, std::string(entity).size(), character);
  return text;
}

/** The number in attribute \p name of the element text \p element. */
double Attribute(const std::string& element, const std::string& name) {
  const std::size_t at = element.find(" " + name + "=\"");
  return at == std::string::npos ? std::nan("") : std::strtod(element.c_str() + at + name.size() + 3, nullptr);
}

/** The elements \p open ... \p close of \p xml, whole. */
std::vector<std::string> Elements(const std::string& xml, const std::string& open, const std::string& close) {
  std::vector<std::string> found;
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const std::size_t end = xml.find(close, at);
    if (end == std::string::npos) break;
    found.push_back(xml.substr(at, end + close.size() - at));
  }
  return found;
}

/** The text of the elements \p open ... \p close inside \p xml, in order. */
std::vector<std::string> Texts(const std::string& xml, const std::string& open, const std::string& close) {
  std::vector<std::string> texts;
  for (const std::string& element : Elements(xml, open, close)) {
    const std::size_t start = element.find('>') + 1;
    texts.push_back(Unescaped(element.substr(start, element.size() - close.size() - start)));
  }
  return texts;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : " ") + part;
  return joined;
}

std::string Output(const std::string& command) {
  const auto [status, output] = RunShell(command + " 2>&1");
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

std::string Part(const std::string& archive, const std::string& part) {
  return Output(Quote(FRENGINE_TEST_UNZIP) + " -p " + Quote(archive) + " " + Quote(part));
}

Slide ReadSlide(const std::string& pptx) {
  Slide slide;
  const std::string presentation = Part(pptx, "ppt/presentation.xml");
  const auto size = Elements(presentation, "<p:sldSz", "/>");
  if (size.size() == 1) {
    slide.width = Attribute(size[0], "cx") / kEmuPerPoint;
    slide.height = Attribute(size[0], "cy") / kEmuPerPoint;
  }
  for (const std::string& shape : Elements(Part(pptx, "ppt/slides/slide1.xml"), "<p:sp>", "</p:sp>")) {
    SlideBox box;
    const auto offset = Elements(shape, "<a:off", "/>"), extent = Elements(shape, "<a:ext", "/>");
    if (offset.size() != 1 || extent.size() != 1) continue;
    box.rect.left = Attribute(offset[0], "x") / kEmuPerPoint;
    box.rect.top = Attribute(offset[0], "y") / kEmuPerPoint;
    box.rect.right = box.rect.left + Attribute(extent[0], "cx") / kEmuPerPoint;
    box.rect.bottom = box.rect.top + Attribute(extent[0], "cy") / kEmuPerPoint;
    box.text = Joined(Texts(shape, "<a:t>", "</a:t>"));
    const auto run = Elements(shape, "<a:rPr", ">");
    if (!run.empty()) box.size = Attribute(run[0], "sz") / 100;
    slide.boxes.push_back(box);
  }
  return slide;
}

/** The words of pdftotext -bbox's page \p html, in points. */
std::vector<PlacedWord> PdfWords(const std::string& html) {
  std::vector<PlacedWord> words;
  for (const std::string& element : Elements(html, "<word ", "</word>")) {
    PlacedWord word;
    word.rect = {Attribute(element, "xMin"), Attribute(element, "yMin"), Attribute(element, "xMax"),
                 Attribute(element, "yMax")};
    word.text = Texts(element, "<word", "</word>").front();
    words.push_back(word);
  }
  return words;
}

/** The words of the engine's XML \p xml, their boxes scaled to a slide of
 *  \p slideWidth points, and the page's width in pixels. */
std::vector<PlacedWord> LayoutWords(const std::string& xml, double slideWidth) {
  const auto pages = Elements(xml, "<page ", ">");
  const double scale = pages.empty() ? 0 : slideWidth / Attribute(pages[0], "width");
  std::vector<PlacedWord> words;
  for (const std::string& element : Elements(xml, "<word ", "</word>")) {
    PlacedWord word;
    word.rect = {Attribute(element, "left") * scale, Attribute(element, "top") * scale,
                 Attribute(element, "right") * scale, Attribute(element, "bottom") * scale};
    word.text = Texts(element, "<word", "</word>").front();
    words.push_back(word);
  }
  return words;
}

/** The words of \p words whose middles lie in \p rect, in reading order. */
std::vector<PlacedWord> WordsIn(const std::vector<PlacedWord>& words, const Rect& rect) {
  std::vector<PlacedWord> in;
  for (const PlacedWord& word : words)
    if (rect.Holds((word.rect.left + word.rect.right) / 2, (word.rect.top + word.rect.bottom) / 2)) in.push_back(word);
  return in;
}

std::string TextOf(const std::vector<PlacedWord>& words) {
  std::vector<std::string> texts;
  for (const PlacedWord& word : words) texts.push_back(word.text);
  return Joined(texts);
}

Rect Bounds(const std::vector<PlacedWord>& words) {
  Rect bounds = words.front().rect;
  for (const PlacedWord& word : words) {
    bounds.left = std::min(bounds.left, word.rect.left);
    bounds.top = std::min(bounds.top, word.rect.top);
    bounds.right = std::max(bounds.right, word.rect.right);
    bounds.bottom = std::max(bounds.bottom, word.rect.bottom);
  }
  return bounds;
}

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

/** Red, green and blue medians of a set of pixels, and the darkness of its
 *  darkest ones. */
struct ColourSample {
  std::array<std::vector<int>, 3> channels;
  std::vector<int> grey;

  void Add(l_uint32 pixel) {
    l_int32 r = 0, g = 0, b = 0;
    extractRGBValues(pixel, &r, &g, &b);
    channels[0].push_back(r), channels[1].push_back(g), channels[2].push_back(b);
    grey.push_back((r * 30 + g * 59 + b * 11) / 100);
  }
  static int Rank(std::vector<int> values, double fraction) {
    if (values.empty()) return -1;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(fraction * (values.size() - 1));
    std::nth_element(values.begin(), at, values.end());
    return *at;
  }
  int Median(int channel) const { return Rank(channels[static_cast<std::size_t>(channel)], 0.5); }
  int Darkest() const { return Rank(grey, 0.01); }
};

struct PageCase {
  const char* name;
  bool table;
};

const PageCase kPages[] = {{"clean", false}, {"columns", false}, {"table", true}, {"ruled", true}, {"photo", false}};

class PptxLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("pptx-layout");
    RenderPage("clean", kData + "/page-en.txt", Image("clean"));
    // A photograph of a beige sheet: the camera-like page tinted, its ink
    // kept black.
    const std::string camera = dir_ + "/camera.jpg";
    RenderPage("camera", kData + "/page-en.txt", camera);
    const std::string layout = "CONVERT=" + Quote(FRENGINE_TEST_CONVERT) + " " + Quote(FRENGINE_TEST_LAYOUT) + " ";
    const std::string font = Quote(FRENGINE_TEST_FONT) + " ";
    const std::string commands =
        layout + "columns " + font + Quote(kData + "/columns-left.txt") + " " + Quote(kData + "/columns-right.txt") +
        " " + Quote(Image("columns")) + " && " + layout + "table " + font + Quote(kData + "/table.tsv") + " " +
        Quote(Image("table")) + " && " + layout + "ruled " + font + Quote(kData + "/table.tsv") + " " +
        Quote(Image("ruled")) + " && " + Quote(FRENGINE_TEST_CONVERT) + " " + Quote(camera) +
        " -colorspace sRGB -type TrueColor '(' +clone -fill 'rgb(236,220,185)' -colorize 100 ')'"
        " -compose Multiply -composite -type TrueColor -quality 90 " +
        Quote(Image("photo"));
    const auto [status, output] = RunShell(commands + " 2>&1");
    ASSERT_EQ(status, 0) << output;
    EngineSession session;
    std::vector<std::string> presentations;
    for (const PageCase& page : kPages) {
      const RunResult run = RecogniseInto(session.engine(), L"English", Image(page.name),
                                          {{File(page.name, "pptx"), FEF_PPTX}, {File(page.name, "xml"), FEF_XML}});
      ASSERT_EQ(run.hr, S_OK) << page.name << ": " << run.step << ": " << Utf8(run.error);
      presentations.push_back(File(page.name, "pptx"));
    }
    // The slides as LibreOffice lays them out, in a profile of its own; a
    // picture of each slide is kept beside them to look at.
    std::string command = Quote(FRENGINE_TEST_SOFFICE) + " -env:UserInstallation=file://" + dir_ + "/profile" +
                          " --headless --norestore --convert-to pdf --outdir " + Quote(dir_);
    for (const std::string& file : presentations) command += " " + Quote(file);
    const auto [converted, log] = RunShell(command + " 2>&1");
    ASSERT_EQ(converted, 0) << command << "\n" << log;
    for (const PageCase& page : kPages) {
      const std::string pdf = File(page.name, "pdf");
      const auto [read, text] = RunShell(std::string(FRENGINE_TEST_PDFTOTEXT) + " -bbox " + Quote(pdf) + " " +
                                         Quote(File(page.name, "html")) + " 2>&1 && " + FRENGINE_TEST_PDFTOPPM +
                                         " -r 60 -png -singlefile " + Quote(pdf) + " " + Quote(dir_ + "/" + page.name + "-slide"));
      ASSERT_EQ(read, 0) << text;
    }
  }

  static std::string Image(const std::string& page) {
    return dir_ + "/" + page + (page == "photo" ? ".jpg" : ".png");
  }
  static std::string File(const std::string& page, const std::string& extension) {
    return dir_ + "/" + page + "-pptx." + extension;
  }

  static inline std::string dir_;
};

TEST_F(PptxLayout, EveryBoxShowsItsTextWholeInsideTheBoxAndTheSlide) {
  for (const PageCase& page : kPages) {
    SCOPED_TRACE(page.name);
    const Slide slide = ReadSlide(File(page.name, "pptx"));
    ASSERT_FALSE(slide.boxes.empty());
    const std::string html = ReadFile(File(page.name, "html"));
    const auto pages = Elements(html, "<page ", ">");
    ASSERT_EQ(pages.size(), 1U);
    // The slide is the page: A4 for every page here.
    EXPECT_NEAR(Attribute(pages[0], "width"), slide.width, 0.5);
    EXPECT_NEAR(slide.width, 595.3, 2);
    EXPECT_NEAR(slide.height, 841.9, 2);
    const Rect whole{0, 0, slide.width, slide.height};
    const std::vector<PlacedWord> words = PdfWords(html);
    std::size_t placed = 0;
    for (const SlideBox& box : slide.boxes) {
      SCOPED_TRACE(box.text);
      EXPECT_TRUE(whole.Holds(box.rect.left, box.rect.top) && whole.Holds(box.rect.right, box.rect.bottom))
          << box.rect;
      // LibreOffice sets the box's text, all of it, in the box.
      const std::vector<PlacedWord> in = WordsIn(words, box.rect);
      EXPECT_EQ(TextOf(in), box.text) << box.rect;
      for (const PlacedWord& word : in) {
        EXPECT_GE(word.rect.left, box.rect.left - 0.25) << word.text << " " << word.rect << " in " << box.rect;
        EXPECT_LE(word.rect.right, box.rect.right + 0.25) << word.text << " " << word.rect << " in " << box.rect;
        EXPECT_GE(word.rect.top, box.rect.top - 0.25) << word.text << " " << word.rect << " in " << box.rect;
        EXPECT_LE(word.rect.bottom, box.rect.bottom + 0.25) << word.text << " " << word.rect << " in " << box.rect;
      }
      placed += in.size();
      // Set about as large as the page's 11 points, never larger than fits.
      EXPECT_GE(box.size, 9.5);
      EXPECT_LE(box.size, 12);
    }
    // No word stands outside every box.
    EXPECT_EQ(placed, words.size());
  }
}

TEST_F(PptxLayout, BoxesLieOverTheirWordsOnThePage) {
  for (const PageCase& page : kPages) {
    if (std::string(page.name) == "photo") continue;  // a straightened page: its XML names the photograph
    SCOPED_TRACE(page.name);
    const Slide slide = ReadSlide(File(page.name, "pptx"));
    const std::vector<PlacedWord> layout = LayoutWords(ReadFile(File(page.name, "xml")), slide.width);
    const std::vector<PlacedWord> shown = PdfWords(ReadFile(File(page.name, "html")));
    std::size_t covered = 0;
    for (const SlideBox& box : slide.boxes) {
      SCOPED_TRACE(box.text);
      const std::vector<PlacedWord> words = WordsIn(layout, box.rect);
      ASSERT_FALSE(words.empty()) << box.rect;
      EXPECT_EQ(TextOf(words), box.text);
      covered += words.size();
      // The box is the words' box, give or take the room of the font's
      // lines above and below them.
      const Rect bounds = Bounds(words);
      EXPECT_NEAR(box.rect.left, bounds.left, 1 * kPointsPerMm) << box.rect << " over " << bounds;
      EXPECT_NEAR(box.rect.right, bounds.right, 1 * kPointsPerMm) << box.rect << " over " << bounds;
      EXPECT_NEAR(box.rect.top, bounds.top, 2 * kPointsPerMm) << box.rect << " over " << bounds;
      EXPECT_NEAR(box.rect.bottom, bounds.bottom, 2 * kPointsPerMm) << box.rect << " over " << bounds;
      // LibreOffice starts the text where the page's first word starts,
      // and ends it no further right than the last one ends.
      const std::vector<PlacedWord> set = WordsIn(shown, box.rect);
      ASSERT_FALSE(set.empty());
      EXPECT_NEAR(set.front().rect.left, words.front().rect.left, 0.5 * kPointsPerMm);
      EXPECT_LE(set.back().rect.right, words.back().rect.right + 0.5 * kPointsPerMm);
      EXPECT_GE(set.back().rect.right, words.back().rect.right - 4 * kPointsPerMm);
      // Its baseline on the page's: the shown word's middle within a
      // millimetre of the page's word's.
      const double shownMiddle = (set.front().rect.top + set.front().rect.bottom) / 2;
      const double pageMiddle = (words.front().rect.top + words.front().rect.bottom) / 2;
      EXPECT_NEAR(shownMiddle, pageMiddle, 1 * kPointsPerMm);
    }
    EXPECT_EQ(covered, layout.size());
  }
}

TEST_F(PptxLayout, TablePagesGiveOneBoxPerCellInTheTablesGrid) {
  std::vector<std::vector<std::string>> expected;
  std::istringstream table(ReadFile(kData + "/table.tsv"));
  for (std::string line; std::getline(table, line);) {
    expected.emplace_back();
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) expected.back().push_back(cell);
  }
  for (const PageCase& page : kPages) {
    if (!page.table) continue;
    SCOPED_TRACE(page.name);
    const Slide slide = ReadSlide(File(page.name, "pptx"));
    ASSERT_EQ(slide.boxes.size(), expected.size() * expected[0].size());
    // Rows and columns: boxes whose tops (lefts) lie within 3 mm of one
    // another share one.
    const auto positions = [&](auto edge) {
      std::vector<double> starts;
      for (const SlideBox& box : slide.boxes) {
        const double at = edge(box.rect);
        if (std::none_of(starts.begin(), starts.end(), [&](double s) { return std::abs(s - at) < 3 * kPointsPerMm; }))
          starts.push_back(at);
      }
      std::sort(starts.begin(), starts.end());
      return starts;
    };
    const std::vector<double> rows = positions([](const Rect& r) { return r.top; });
    const std::vector<double> columns = positions([](const Rect& r) { return r.left; });
    ASSERT_EQ(rows.size(), expected.size());
    ASSERT_EQ(columns.size(), expected[0].size());
    std::vector<std::vector<std::string>> cells(rows.size(), std::vector<std::string>(columns.size()));
    const auto index = [](const std::vector<double>& starts, double at) {
      std::size_t best = 0;
      for (std::size_t i = 0; i < starts.size(); ++i)
        if (std::abs(starts[i] - at) < std::abs(starts[best] - at)) best = i;
      return best;
    };
    for (const SlideBox& box : slide.boxes) {
      std::string& cell = cells[index(rows, box.rect.top)][index(columns, box.rect.left)];
      EXPECT_TRUE(cell.empty()) << "two boxes in the cell of " << box.text;
      cell = box.text;
    }
    EXPECT_EQ(cells, expected);
  }
}

TEST_F(PptxLayout, PaintedOutTextTakesThePaperColourAroundIt) {
  const std::string pptx = File("photo", "pptx");
  const Slide slide = ReadSlide(pptx);
  ASSERT_GE(slide.boxes.size(), 10U);
  const std::string picture = dir_ + "/photo-background.jpeg";
  Output(Quote(FRENGINE_TEST_UNZIP) + " -p " + Quote(pptx) + " ppt/media/page1.jpeg > " + Quote(picture));
  const PixPtr background(pixRead(picture.c_str()));
  ASSERT_TRUE(background);
  ASSERT_EQ(pixGetDepth(background.get()), 32) << "the photograph's page keeps its colour";
  const double scale = pixGetWidth(background.get()) / slide.width;  // pixels per point
  const int width = static_cast<int>(pixGetWidth(background.get()));
  const int height = static_cast<int>(pixGetHeight(background.get()));
  const auto inAnyBox = [&](int x, int y) {
    return std::any_of(slide.boxes.begin(), slide.boxes.end(),
                       [&](const SlideBox& box) { return box.rect.Holds(x / scale, y / scale); });
  };
  for (const SlideBox& box : slide.boxes) {
    SCOPED_TRACE(box.text);
    const int left = static_cast<int>(box.rect.left * scale), right = static_cast<int>(box.rect.right * scale);
    const int top = static_cast<int>(box.rect.top * scale), bottom = static_cast<int>(box.rect.bottom * scale);
    ColourSample inside, around;
    for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
      for (int x = std::max(left, 0); x < std::min(right, width); ++x) {
        l_uint32 pixel = 0;
        pixGetPixel(background.get(), x, y, &pixel);
        inside.Add(pixel);
      }
    // The paper in a band around the box, outside every box.
    const int band = 8;
    for (int y = std::max(top - band, 0); y < std::min(bottom + band, height); ++y)
      for (int x = std::max(left - band, 0); x < std::min(right + band, width); ++x) {
        if (inAnyBox(x, y)) continue;
        l_uint32 pixel = 0;
        pixGetPixel(background.get(), x, y, &pixel);
        around.Add(pixel);
      }
    ASSERT_FALSE(around.grey.empty());
    // Beige paper, not white: the blue well below the red.
    EXPECT_GT(around.Median(0) - around.Median(2), 20);
    for (int channel = 0; channel < 3; ++channel)
      EXPECT_NEAR(inside.Median(channel), around.Median(channel), 10) << "channel " << channel;
    // No ink left under the box: its darkest pixels no darker than the
    // paper's noise.
    EXPECT_GE(inside.Darkest(), around.Darkest() - 25);
  }
}

}  // namespace
}  // namespace enginetest
