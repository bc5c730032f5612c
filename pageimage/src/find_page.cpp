// Finding the sheet on its background: paper is bright and nearly colourless,
// a desk, cloth or other background is darker or coloured. The search runs on
// a reduced copy; the sheet's sides are fitted as straight lines to its
// outline and the corners are where they meet.
#include "find_page.h"
#include "lept_bridge.h"
#include "pageimage/pageimage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace pageimage {
namespace {

// A sheet smaller than this share of the picture is not taken for the page.
constexpr double kMinPageArea = 0.08;
// The region must fill its quad this well to be a sheet (a page is convex).
constexpr double kMinFill = 0.85;
// A region touching the picture's border along more than this share of the
// border is the sheet filling the picture: the picture is the page.
constexpr double kFillsFrame = 0.30;
// Paper and background differ by at least this many of their spreads.
constexpr double kMinSeparation = 3.0;
// The paper's mean score (brightness less saturation) is at least this.
constexpr double kLeastPaper = 90.0;
// A picture is taken for a page filling it only when it is brighter still.
constexpr double kLeastFramePaper = 150.0;

/** How paper-like each pixel is: bright and colourless scores high. */
cv::Mat PaperScore(const cv::Mat& work) {
  if (work.channels() == 1) return work.clone();
  cv::Mat hsv;
  cv::cvtColor(work, hsv, cv::COLOR_BGR2HSV);
  cv::Mat channels[3];
  cv::split(hsv, channels);
  cv::Mat score;
  cv::subtract(channels[2], channels[1], score);  // saturates at 0
  return score;
}

/** The border pixels of \p mask that are set, as a share of all border pixels. */
double BorderContact(const cv::Mat& mask) {
  const int w = mask.cols, h = mask.rows;
  long set = 0;
  for (int x = 0; x < w; ++x) set += (mask.at<unsigned char>(0, x) != 0) + (mask.at<unsigned char>(h - 1, x) != 0);
  for (int y = 1; y < h - 1; ++y) set += (mask.at<unsigned char>(y, 0) != 0) + (mask.at<unsigned char>(y, w - 1) != 0);
  return static_cast<double>(set) / (2.0 * (w + h) - 4.0);
}

/** The four corners of the convex \p hull, clockwise from the top left, or empty. */
std::vector<cv::Point2f> FourCorners(const std::vector<cv::Point>& hull) {
  const double perimeter = cv::arcLength(hull, true);
  std::vector<cv::Point> approx;
  for (double eps = 0.01; eps <= 0.08; eps += 0.005) {
    cv::approxPolyDP(hull, approx, eps * perimeter, true);
    if (approx.size() <= 4) break;
  }
  std::vector<cv::Point2f> corners;
  if (approx.size() == 4) {
    for (const auto& p : approx) corners.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  } else {
    // A rounded or torn outline: the smallest rectangle around it.
    cv::Point2f box[4];
    cv::minAreaRect(hull).points(box);
    corners.assign(box, box + 4);
  }
  return corners;
}

/** \p corners in the order top left, top right, bottom right, bottom left. */
Quad Ordered(std::vector<cv::Point2f> corners) {
  cv::Point2f centre(0, 0);
  for (const auto& c : corners) centre += c;
  centre *= 1.0f / static_cast<float>(corners.size());
  // Clockwise on the screen (y down) from the left: sorted by angle.
  std::sort(corners.begin(), corners.end(), [&](const cv::Point2f& a, const cv::Point2f& b) {
    return std::atan2(a.y - centre.y, a.x - centre.x) < std::atan2(b.y - centre.y, b.x - centre.x);
  });
  // Start at the corner nearest the top left of the region.
  std::size_t first = 0;
  float best = 1e30f;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const float s = corners[i].x - centre.x + corners[i].y - centre.y;
    if (s < best) best = s, first = i;
  }
  Quad quad;
  for (std::size_t i = 0; i < 4; ++i) quad[i] = corners[(first + i) % 4];
  return quad;
}

/** Where the lines \p l1 and \p l2 (direction, point: cv::fitLine) meet. */
bool Intersect(const cv::Vec4f& l1, const cv::Vec4f& l2, cv::Point2f& at) {
  const float det = l1[0] * l2[1] - l1[1] * l2[0];
  if (std::abs(det) < 1e-6f) return false;
  const float dx = l2[2] - l1[2], dy = l2[3] - l1[3];
  const float t = (dx * l2[1] - dy * l2[0]) / det;
  at = {l1[2] + t * l1[0], l1[3] + t * l1[1]};
  return true;
}

/** The corners refined: each side a straight line fitted to the outline
 *  points along it (its ends left out), the corners where the lines meet. */
Quad Refined(const Quad& rough, const std::vector<cv::Point>& outline) {
  cv::Vec4f lines[4];
  for (int side = 0; side < 4; ++side) {
    const cv::Point2f a = rough[side], b = rough[(side + 1) % 4];
    const cv::Point2f d = b - a;
    const float length = std::hypot(d.x, d.y);
    if (length < 4) return rough;
    const float reach = std::max(2.0f, 0.03f * length);
    std::vector<cv::Point2f> near;
    for (const auto& p : outline) {
      const cv::Point2f q(static_cast<float>(p.x), static_cast<float>(p.y));
      const float t = ((q - a).dot(d)) / (length * length);
      if (t < 0.12f || t > 0.88f) continue;
      const float distance = std::abs(d.x * (q.y - a.y) - d.y * (q.x - a.x)) / length;
      if (distance <= reach) near.push_back(q);
    }
    if (near.size() < 8) return rough;
    cv::fitLine(near, lines[side], cv::DIST_HUBER, 0, 0.01, 0.01);
  }
  Quad refined;
  for (int corner = 0; corner < 4; ++corner) {
    // Corner i is where side i-1 (ending there) meets side i (starting there).
    if (!Intersect(lines[(corner + 3) % 4], lines[corner], refined[corner])) return rough;
    const cv::Point2f moved = refined[corner] - rough[corner];
    if (std::hypot(moved.x, moved.y) > 0.1f * std::hypot(rough[2].x - rough[0].x, rough[2].y - rough[0].y))
      return rough;
  }
  return refined;
}

/** The picture's own corners. */
Quad Frame(const cv::Size& size) {
  const float w = static_cast<float>(size.width - 1), h = static_cast<float>(size.height - 1);
  return Quad{cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)};
}

/** \p quad of the reduced copy in the picture's pixels (\p f: picture pixels per reduced pixel). */
Quad Scaled(const Quad& quad, double fx, double fy) {
  Quad out;
  for (int i = 0; i < 4; ++i)
    out[i] = cv::Point2f(static_cast<float>((quad[i].x + 0.5) * fx - 0.5), static_cast<float>((quad[i].y + 0.5) * fy - 0.5));
  return out;
}

}  // namespace

PageFind FindPage(const cv::Mat& image, const FindOptions& options) {
  detail::CheckImage(image, "FindPage");
  return detail::FindPageIn(detail::Reduced(image, std::max(64, options.workSize)), image.size(), options);
}

namespace {

/** What one paper score shows: a sheet (its quad in the reduced copy), the
 *  sheet filling the picture, or nothing. */
struct Sheet {
  Finding finding = Finding::NoPage;
  Quad quad{};
  double area = 0;  // of the quad
  double confidence = 0;
  cv::Mat region;   // its pixels in the reduced copy
};

/** The sheet that \p score (high for paper, on the reduced copy) shows. */
Sheet SheetOf(const cv::Mat& score) {
  Sheet sheet;
  cv::Mat mask;
  const double threshold = cv::threshold(score, mask, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  // Print on the paper is dark: closed over so the sheet is one region.
  const int close = std::max(3, std::max(score.cols, score.rows) / 60) | 1;
  cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(close, close)));
  // Texture of a desk (wood grain, cloth) leaves specks: opened away.
  cv::morphologyEx(mask, mask, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));

  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
  int largest = -1;
  for (int i = 1; i < count; ++i)
    if (largest < 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)) largest = i;
  const double total = static_cast<double>(score.cols) * score.rows;
  if (largest < 0 || stats.at<int>(largest, cv::CC_STAT_AREA) < kMinPageArea * total) return sheet;
  cv::Mat region = labels == largest;

  // Paper stands apart from its background by far more than either varies
  // in itself; a split of one texture (wood grain, the weave of a cloth) does not.
  cv::Scalar inMean, inSd, outMean, outSd;
  cv::meanStdDev(score, inMean, inSd, region);
  cv::meanStdDev(score, outMean, outSd, ~region);
  const double inside = inMean[0], outside = outMean[0];
  const double spread = std::sqrt((inSd[0] * inSd[0] + outSd[0] * outSd[0]) / 2.0);
  const double separation = (inside - outside) / std::max(1.0, spread);
  const double contrast = std::clamp((separation - kMinSeparation) / kMinSeparation, 0.0, 1.0);
  if (BorderContact(region) > kFillsFrame || separation < kMinSeparation || inside < kLeastPaper || threshold <= 0) {
    // The sheet fills the picture, or nothing stands apart from the rest.
    const double share = cv::countNonZero(region) / total;
    if (inside >= kLeastFramePaper && inside > outside && share > 0.6 &&
        (share > 0.9 || separation >= kMinSeparation)) {
      sheet.finding = Finding::WholeImage;
      sheet.confidence = 1.0 - contrast * 0.5;
    }
    return sheet;
  }

  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(region, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  if (contours.empty()) return sheet;
  const auto& outline = *std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
    return cv::contourArea(a) < cv::contourArea(b);
  });
  std::vector<cv::Point> hull;
  cv::convexHull(outline, hull);
  const std::vector<cv::Point2f> corners = FourCorners(hull);
  if (corners.size() != 4) return sheet;
  const Quad rough = Ordered(corners);
  const Quad quad = Refined(rough, outline);
  std::vector<cv::Point2f> poly(quad.begin(), quad.end());
  const double quadArea = cv::contourArea(poly);
  const double fill = quadArea > 0 ? cv::contourArea(outline) / quadArea : 0;
  if (fill < kMinFill || !cv::isContourConvex(poly)) return sheet;
  sheet.finding = Finding::Page;
  sheet.quad = quad;
  sheet.area = quadArea;
  sheet.region = region;
  sheet.confidence = std::clamp((fill - kMinFill) / (1.0 - kMinFill), 0.0, 1.0) * 0.5 + contrast * 0.5;
  return sheet;
}

/** How colourless each pixel is: a shadow darkens paper but leaves it grey,
 *  while wood or a coloured cloth keeps its colour in the shade. */
cv::Mat GreyScore(const cv::Mat& work) {
  cv::Mat hsv;
  cv::cvtColor(work, hsv, cv::COLOR_BGR2HSV);
  cv::Mat saturation;
  cv::extractChannel(hsv, saturation, 1);
  cv::Mat score;
  cv::subtract(cv::Scalar(255), saturation, score);
  return score;
}

/** The ends of the gutter at column \p gutter of the book \p quad squared
 *  (top, bottom in \p ends, on the quad's sides) moved onto the book's own
 *  outline \p region: where the pages bow, their top and bottom edges meet
 *  at the gutter off the line through the outer corners. Each edge is
 *  fitted as a line beside the gutter, on both sides, and met there. */
void GutterEnds(const cv::Mat& region, const Quad& quad, int gutter, std::vector<cv::Point2f>& ends) {
  cv::Size size;
  const cv::Matx33d square = SquareTransform(quad, size);
  const int margin = std::max(4, size.height / 8);
  const cv::Matx33d shift(1, 0, 0, 0, 1, margin, 0, 0, 1);
  cv::Mat flat;
  cv::warpPerspective(region, flat, shift * square, cv::Size(size.width, size.height + 2 * margin), cv::INTER_NEAREST,
                      cv::BORDER_CONSTANT, cv::Scalar(0));
  // The outline's top and bottom row in each column.
  std::vector<float> top(static_cast<std::size_t>(flat.cols), -1), bottom(static_cast<std::size_t>(flat.cols), -1);
  for (int x = 0; x < flat.cols; ++x) {
    const cv::Mat column = flat.col(x);
    for (int y = 0; y < flat.rows; ++y)
      if (column.at<unsigned char>(y) != 0) {
        top[static_cast<std::size_t>(x)] = static_cast<float>(y);
        break;
      }
    for (int y = flat.rows - 1; y >= 0; --y)
      if (column.at<unsigned char>(y) != 0) {
        bottom[static_cast<std::size_t>(x)] = static_cast<float>(y);
        break;
      }
  }
  // Beside the gutter, clear of its tip (which closing may have rounded) and
  // of the outer corners.
  const int near = std::max(2, size.width / 50), far = std::max(near + 4, size.width / 8);
  // The gutter's end is the tip of the notch the two edges make (the
  // column where the edge reaches furthest in, the middle of it where
  // closing has flattened it), at the height where lines fitted to the
  // edges on either side of it reach that column.
  const auto meet = [&](const std::vector<float>& edge, float inward) -> cv::Point2f {
    const int from = std::max(0, gutter - far / 2), to = std::min(flat.cols - 1, gutter + far / 2);
    float deepest = -1e9f;
    for (int x = from; x <= to; ++x)
      if (edge[static_cast<std::size_t>(x)] >= 0) deepest = std::max(deepest, inward * edge[static_cast<std::size_t>(x)]);
    if (deepest <= -1e9f) return {static_cast<float>(gutter), -1.0f};
    int first = -1, last = -1;
    for (int x = from; x <= to; ++x)
      if (edge[static_cast<std::size_t>(x)] >= 0 && inward * edge[static_cast<std::size_t>(x)] >= deepest - 1.0f) {
        if (first < 0) first = x;
        last = x;
      }
    const float tip = (static_cast<float>(first) + static_cast<float>(last)) / 2;
    float sum = 0;
    int sides = 0;
    for (const int direction : {-1, 1}) {
      std::vector<cv::Point2f> points;
      for (int d = near; d <= far; ++d) {
        const int x = static_cast<int>(std::lround(tip)) + direction * d;
        if (x >= 0 && x < flat.cols && edge[static_cast<std::size_t>(x)] >= 0)
          points.emplace_back(static_cast<float>(x), edge[static_cast<std::size_t>(x)]);
      }
      if (points.size() < 4) continue;
      cv::Vec4f line;
      cv::fitLine(points, line, cv::DIST_HUBER, 0, 0.01, 0.01);
      if (std::abs(line[0]) < 1e-3f) continue;
      sum += line[3] + (tip - line[2]) * line[1] / line[0];
      ++sides;
    }
    if (sides == 0) return {static_cast<float>(gutter), -1.0f};
    return {tip, sum / static_cast<float>(sides)};
  };
  const cv::Point2f topEnd = meet(top, 1.0f), bottomEnd = meet(bottom, -1.0f);
  const float topY = topEnd.y, bottomY = bottomEnd.y;
  std::vector<cv::Point2f> found{cv::Point2f(topEnd.x, topY - static_cast<float>(margin)),
                                 cv::Point2f(bottomEnd.x, bottomY - static_cast<float>(margin))};
  std::vector<cv::Point2f> back;
  cv::perspectiveTransform(found, back, cv::Mat(square.inv()));
  // An end moved further than the margin looked at is no edge found.
  const float reach = static_cast<float>(margin) * 0.9f;
  if (topY >= 0 && std::abs(topY - static_cast<float>(margin)) < reach) ends[0] = back[0];
  if (bottomY >= 0 && std::abs(bottomY - static_cast<float>(margin + size.height - 1)) < reach) ends[1] = back[1];
}

}  // namespace

PageFind detail::FindPageIn(const cv::Mat& work, const cv::Size& size, const FindOptions& options) {
  PageFind result;
  const double fx = static_cast<double>(size.width) / work.cols, fy = static_cast<double>(size.height) / work.rows;

  const auto paperSheet = [&work] {
    cv::Mat score = PaperScore(work);
    cv::GaussianBlur(score, score, cv::Size(5, 5), 0);
    return SheetOf(score);
  };
  const auto colourlessSheet = [&work] {
    cv::Mat grey = GreyScore(work);
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 0);
    return SheetOf(grey);
  };
  Sheet sheet, shaded;
  // With threads to spare, both searches of a colour picture run side by
  // side; the second is only needed when the first finds no whole picture.
  const bool together = work.channels() == 3 && options.parallel;
  if (together) {
    options.parallel(2, [&](std::size_t job) {
      if (job == 0) sheet = paperSheet();
      else shaded = colourlessSheet();
    });
  } else {
    sheet = paperSheet();
  }
  if (work.channels() == 3 && sheet.finding != Finding::WholeImage) {
    // Where a shadow falls across the sheet, its shaded part may score as
    // the desk; on a coloured desk, colourless-ness alone finds it whole.
    // The larger, better filled sheet of the two is taken.
    if (!together) shaded = colourlessSheet();
    if (shaded.finding == Finding::Page && shaded.area * shaded.confidence > sheet.area * sheet.confidence &&
        (sheet.finding == Finding::NoPage || shaded.area > sheet.area))
      sheet = shaded;
  }
  result.confidence = sheet.confidence;
  if (sheet.finding == Finding::WholeImage) {
    result.finding = Finding::WholeImage;
    result.outline = Frame(size);
    result.pages = {result.outline};
  }
  if (sheet.finding != Finding::Page) return result;
  const Quad& quad = sheet.quad;
  result.finding = Finding::Page;
  result.outline = Scaled(quad, fx, fy);
  result.pages = {result.outline};
  if (options.book) {
    // The gutter on the book squared at the reduced scale, carried back.
    cv::Size size;
    const cv::Matx33d square = SquareTransform(quad, size);
    cv::Mat flat;
    cv::warpPerspective(detail::Grey(work), flat, square, size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    const int gutter = FindGutter(flat);
    if (gutter > 0) {
      const cv::Matx33d back = square.inv();
      std::vector<cv::Point2f> ends{cv::Point2f(static_cast<float>(gutter), 0),
                                    cv::Point2f(static_cast<float>(gutter), static_cast<float>(size.height - 1))};
      std::vector<cv::Point2f> mapped;
      cv::perspectiveTransform(ends, mapped, cv::Mat(back));
      GutterEnds(sheet.region, quad, gutter, mapped);
      const Quad left{quad[0], mapped[0], mapped[1], quad[3]};
      const Quad right{mapped[0], quad[1], quad[2], mapped[1]};
      result.finding = Finding::FacingPages;
      result.pages = {Scaled(left, fx, fy), Scaled(right, fx, fy)};
    }
  }
  return result;
}

}  // namespace pageimage
