// The formats that give word boxes in pixels and name an image (the XML and
// ALTO) give them in the pixels of the image they name: the image file, or
// the page straightened or cut out of a photograph, written beside the
// result. Tesseract reads the named image again and the boxes are checked
// against where it finds the same words.
#include "engine_test_util.h"
#include "page_text.h"
#include "scene.h"

#include <leptonica/allheaders.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <tesseract/baseapi.h>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace enginetest {
namespace {

namespace fs = std::filesystem;

/** A word and its box, in pixels. */
struct BoxedWord {
  std::string text;
  double left = 0, top = 0, right = 0, bottom = 0;
  double X() const { return (left + right) / 2; }
  double Y() const { return (top + bottom) / 2; }
};

/** What a result says: the image it names and its boxes. */
struct Named {
  std::string image;  // as written in the file
  std::vector<BoxedWord> words;
  int width = 0, height = 0;  // of the page
  std::map<std::string, std::string> page;  // the XML's page attributes
};

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

std::string Attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

std::string Content(xmlNode* node) {
  xmlChar* value = xmlNodeGetContent(node);
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

/** The nodes \p path selects in \p doc. */
std::vector<xmlNode*> Select(xmlDoc* doc, const std::string& path) {
  std::vector<xmlNode*> nodes;
  xmlXPathContext* context = xmlXPathNewContext(doc);
  xmlXPathObject* found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context);
  if (found != nullptr && found->nodesetval != nullptr)
    for (int i = 0; i < found->nodesetval->nodeNr; ++i) nodes.push_back(found->nodesetval->nodeTab[i]);
  xmlXPathFreeObject(found);
  xmlXPathFreeContext(context);
  return nodes;
}

Named ReadAlto(const std::string& file) {
  Named named;
  std::unique_ptr<xmlDoc, XmlDocFree> doc(xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET));
  if (!doc) return named;
  for (xmlNode* node : Select(doc.get(), "//*[local-name()='sourceImageInformation']/*[local-name()='fileName']"))
    named.image = Content(node);
  for (xmlNode* node : Select(doc.get(), "//*[local-name()='Page']")) {
    named.width = std::stoi(Attribute(node, "WIDTH"));
    named.height = std::stoi(Attribute(node, "HEIGHT"));
  }
  for (xmlNode* node : Select(doc.get(), "//*[local-name()='String']")) {
    BoxedWord word{Attribute(node, "CONTENT")};
    word.left = std::stod(Attribute(node, "HPOS"));
    word.top = std::stod(Attribute(node, "VPOS"));
    word.right = word.left + std::stod(Attribute(node, "WIDTH"));
    word.bottom = word.top + std::stod(Attribute(node, "HEIGHT"));
    named.words.push_back(word);
  }
  return named;
}

Named ReadLayoutXml(const std::string& file) {
  Named named;
  std::unique_ptr<xmlDoc, XmlDocFree> doc(xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET));
  if (!doc) return named;
  for (xmlNode* node : Select(doc.get(), "/*[local-name()='document']")) named.image = Attribute(node, "source");
  for (xmlNode* node : Select(doc.get(), "//*[local-name()='page']")) {
    named.width = std::stoi(Attribute(node, "width"));
    named.height = std::stoi(Attribute(node, "height"));
    for (xmlAttr* a = node->properties; a != nullptr; a = a->next)
      named.page[reinterpret_cast<const char*>(a->name)] = Attribute(node, reinterpret_cast<const char*>(a->name));
  }
  for (xmlNode* node : Select(doc.get(), "//*[local-name()='word']")) {
    BoxedWord word{Content(node)};
    word.left = std::stod(Attribute(node, "left"));
    word.top = std::stod(Attribute(node, "top"));
    word.right = std::stod(Attribute(node, "right"));
    word.bottom = std::stod(Attribute(node, "bottom"));
    named.words.push_back(word);
  }
  return named;
}

/** The words Tesseract reads from the image file \p file, with their boxes. */
std::vector<BoxedWord> TesseractWords(const std::string& file) {
  std::vector<BoxedWord> words;
  Pix* image = pixRead(file.c_str());
  if (image == nullptr) return words;
  tesseract::TessBaseAPI api;
  if (api.Init(FRENGINE_TEST_TESSDATA, "eng") == 0) {
    api.SetImage(image);
    if (pixGetXRes(image) < 70) api.SetSourceResolution(150);
    if (api.Recognize(nullptr) == 0) {
      std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
      if (it) do {
          std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
          int left = 0, top = 0, right = 0, bottom = 0;
          if (text && it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom) &&
              it->Confidence(tesseract::RIL_WORD) >= 60)
            words.push_back(BoxedWord{text.get(), double(left), double(top), double(right), double(bottom)});
        } while (it->Next(tesseract::RIL_WORD));
    }
    api.End();
  }
  pixDestroy(&image);
  return words;
}

/** How far the result's boxes lie from the same words in the image:
 *  for each word of three or more characters, the distance between its
 *  box's centre and the nearest centre of that word as Tesseract reads it;
 *  the median in pixels, and the share of the words that were found. */
struct Miss {
  double median = 1e9;
  double matched = 0;
};

Miss Measure(const std::vector<BoxedWord>& boxes, const std::vector<BoxedWord>& read) {
  std::vector<double> misses;
  std::size_t considered = 0;
  for (const BoxedWord& box : boxes) {
    if (box.text.size() < 3) continue;
    ++considered;
    double best = 1e9;
    for (const BoxedWord& word : read)
      if (word.text == box.text) best = std::min(best, std::hypot(word.X() - box.X(), word.Y() - box.Y()));
    if (best < 1e9) misses.push_back(best);
  }
  Miss miss;
  if (misses.empty()) return miss;
  std::nth_element(misses.begin(), misses.begin() + misses.size() / 2, misses.end());
  miss.median = misses[misses.size() / 2];
  miss.matched = static_cast<double>(misses.size()) / static_cast<double>(std::max<std::size_t>(considered, 1));
  return miss;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

/** The hidden temporary files of the engine's naming in \p folder. */
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.' && name.size() > 5 && name.substr(name.size() - 5) == ".part") found.push_back(name);
  }
  return found;
}

class NamedImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // OpenCV renders the scene on this thread: its thread pool's library is
    // not built for the thread checker.
    cv::setNumThreads(0);
    dir_ = ScratchDir("named-images");
    // A clean scan, read as it is: the boxes are in its own pixels.
    RenderPage("clean", std::string(FRENGINE_TEST_DATA) + "/page-en.txt", dir_ + "/clean.png");
    // A clean scan lying turned by 2 degrees: straightened, and still clean.
    const auto [status, output] =
        RunShell(Quote(FRENGINE_TEST_CONVERT) + " " + Quote(dir_ + "/clean.png") +
                 " -background white -rotate 2 -gravity center -extent 2480x3508 -units PixelsPerInch -density 300 " +
                 Quote(dir_ + "/turned.png") + " 2>&1");
    ASSERT_EQ(status, 0) << output;
    // A page filling the camera's picture, turned by 1.7 degrees: straightened.
    RenderPage("camera", std::string(FRENGINE_TEST_DATA) + "/page-en.txt", dir_ + "/camera.jpg");
    // A page lying turned on a desk, seen from a tilted camera: cut out and squared.
    const cv::Mat page = scene::TextPage(scene::kLetterText);
    ASSERT_FALSE(page.empty());
    scene::Setup setup;
    setup.frame = {3264, 2448};
    setup.scale = 0.92;
    setup.turn = 3;
    setup.tilt = 0.12;
    setup.desk = scene::Desk::DarkCloth;
    ASSERT_TRUE(cv::imwrite(dir_ + "/desk.jpg", scene::Render(page, setup).photo, {cv::IMWRITE_JPEG_QUALITY, 90}));
  }
  static inline std::string dir_;
};

// The shipped schema, and ALTO's public one where it is installed (its
// location in FRENGINE_TEST_ALTO_SCHEMA, its XLink import resolving offline).
void Validate(const std::string& file, const std::string& schema) {
  const auto [status, output] =
      RunShell(Quote(FRENGINE_TEST_XMLLINT) + " --noout --nonet --schema " + Quote(schema) + " " + Quote(file) + " 2>&1");
  EXPECT_EQ(status, 0) << output;
}

TEST_F(NamedImages, BoxesLieOverTheWordsOfTheImageTheResultNames) {
  struct Case {
    const char* image;
    bool picture;  // a page picture is written beside the result
    bool cleaned;
    const char* type;  // of the picture: "png" for a clean page, "jpg" for a photograph; "" either
  } cases[] = {
      {"clean.png", false, false, ""},
      {"turned.png", true, false, "png"},
      {"camera.jpg", true, false, "jpg"},
      {"desk.jpg", true, true, ""},
  };
  EngineSession session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const std::string image = dir_ + "/" + c.image;
    const std::string stem = fs::path(c.image).stem().string();
    const std::string out = dir_ + "/" + stem;
    fs::create_directories(out + "/fresh");
    fs::create_directories(out + "/kept");
    // A cache of its own, so the first recognition is fresh and the second kept.
    const Setting cache("XDG_CACHE_HOME", out + "/cache");
    const Setting bound("FRENGINE_CACHE_MB", "64");
    for (const char* run : {"fresh", "kept"}) {
      const RunResult result = RecogniseInto(session.engine(), L"English", image,
                                             {{out + "/" + run + "/scan.xml", FEF_XML},
                                              {out + "/" + run + "/scan.alto.xml", FEF_ALTO}});
      ASSERT_EQ(result.hr, S_OK) << result.step << ": " << Utf8(result.error);
    }
    const std::string fresh = out + "/fresh/";
    const Named xml = ReadLayoutXml(fresh + "scan.xml");
    const Named alto = ReadAlto(fresh + "scan.alto.xml");
    ASSERT_FALSE(xml.words.empty());
    ASSERT_FALSE(alto.words.empty());
    Validate(fresh + "scan.xml", FRENGINE_TEST_SCHEMA);
    if (const char* altoSchema = std::getenv("FRENGINE_TEST_ALTO_SCHEMA"); altoSchema != nullptr && *altoSchema)
      Validate(fresh + "scan.alto.xml", altoSchema);
    else
      EXPECT_EQ(RunShell(Quote(FRENGINE_TEST_XMLLINT) + " --noout " + Quote(fresh + "scan.alto.xml")).first, 0);

    std::string xmlImage, altoImage;
    if (!c.picture) {
      // The image file itself: ALTO gives its path, the XML its name; nothing is written beside.
      EXPECT_EQ(alto.image, image);
      EXPECT_EQ(xml.image, c.image);
      EXPECT_EQ(xml.page.count("image"), 0u);
      for (const auto& entry : fs::directory_iterator(fresh))
        EXPECT_EQ(entry.path().string().find(".page."), std::string::npos) << entry.path();
      xmlImage = altoImage = image;
    } else {
      // A picture beside each result, named relative to it after the result.
      EXPECT_TRUE(alto.image == "scan.alto.page.jpg" || alto.image == "scan.alto.page.png") << alto.image;
      EXPECT_TRUE(xml.image == "scan.page.jpg" || xml.image == "scan.page.png") << xml.image;
      EXPECT_EQ(xml.page.count("image") ? xml.page.at("image") : "", xml.image);
      if (*c.type != 0) {
        EXPECT_EQ(xml.image, std::string("scan.page.") + c.type);
      }
      EXPECT_EQ(xml.page.count("cleaned") == 1, c.cleaned);
      if (!c.cleaned) {
        ASSERT_EQ(xml.page.count("turn"), 1u);
        EXPECT_GT(std::abs(std::stod(xml.page.at("turn"))), 1.0);  // both lie turned by some 2 degrees
      }
      xmlImage = fresh + xml.image;
      altoImage = fresh + alto.image;
      // The picture is the page the boxes are in: the page's size.
      for (const std::string& picture : {xmlImage, altoImage}) {
        Pix* pix = pixRead(picture.c_str());
        ASSERT_NE(pix, nullptr) << picture;
        EXPECT_EQ(pixGetWidth(pix), xml.width);
        EXPECT_EQ(pixGetHeight(pix), xml.height);
        pixDestroy(&pix);
      }
      EXPECT_EQ(ReadFile(xmlImage), ReadFile(altoImage));
      EXPECT_EQ(alto.width, xml.width);
      EXPECT_EQ(alto.height, xml.height);
    }
    // A kept layout gives the same files, the picture byte for byte.
    for (const std::string name : {"scan.xml", "scan.alto.xml"})
      EXPECT_EQ(ReadFile(fresh + name), ReadFile(out + "/kept/" + name)) << name;
    if (c.picture) {
      EXPECT_EQ(ReadFile(xmlImage), ReadFile(out + "/kept/" + xml.image));
      EXPECT_EQ(ReadFile(altoImage), ReadFile(out + "/kept/" + alto.image));
    }

    // Tesseract finds the words of the named image where the boxes say.
    const double resolution = std::stod(xml.page.at("xResolution"));
    ASSERT_GT(resolution, 0);
    const std::vector<BoxedWord> read = TesseractWords(xmlImage);
    for (const auto& [format, named] : {std::pair{"XML", &xml}, std::pair{"ALTO", &alto}}) {
      const Miss miss = Measure(named->words, read);
      const double mm = miss.median / resolution * 25.4;
      std::printf("%s %s: median miss %.2f px = %.3f mm over %.0f %% of the words\n", c.image, format, miss.median,
                  mm, miss.matched * 100);
      EXPECT_GE(miss.matched, 0.6) << format;
      EXPECT_LT(mm, 0.3) << format;
    }
    if (c.picture && !c.cleaned) {
      // The same boxes over the photograph itself miss its words: the
      // picture beside the result is what makes them right.
      const Miss over = Measure(xml.words, TesseractWords(image));
      std::printf("%s XML over the image file: median miss %.3f mm\n", c.image, over.median / resolution * 25.4);
      EXPECT_GT(over.median / resolution * 25.4, 0.5);
    }
  }
}

TEST_F(NamedImages, AFailedExportLeavesNoPictureBehind) {
  const std::string out = dir_ + "/failures";
  fs::create_directories(out);
  const Setting cache("XDG_CACHE_HOME", dir_ + "/failures-cache");
  EngineSession session;
  const std::string image = dir_ + "/camera.jpg";
  // The picture's name, as a successful export gives it.
  RunResult result = Recognise(session.engine(), L"English", image, out + "/probe.xml", FEF_XML);
  ASSERT_EQ(result.hr, S_OK) << result.step << ": " << Utf8(result.error);
  const std::string suffix = Exists(out + "/probe.page.png") ? ".page.png" : ".page.jpg";
  ASSERT_TRUE(Exists(out + "/probe" + suffix));

  struct Case {
    const char* name;
    std::string image;    // recognised
    std::string result;   // the result file asked for
    int format;
    std::string picture;  // where its picture would go
    std::function<void()> prepare;
    const char* message;  // part of the failure's description
  };
  const std::string keep = out + "/shot" + suffix;
  fs::copy_file(image, keep);
  const std::string original = ReadFile(keep);
  const Case cases[] = {
      {"a folder in the picture's place", image, out + "/folder.xml", FEF_XML, out + "/folder" + suffix,
       [&] { fs::create_directory(out + "/folder" + suffix); }, "Is a directory"},
      {"a FIFO in the picture's place", image, out + "/fifo.alto", FEF_ALTO, out + "/fifo" + suffix,
       [&] { ASSERT_EQ(::mkfifo((out + "/fifo" + suffix).c_str(), 0600), 0); }, "not a regular file"},
      {"the picture would replace the recognised image", keep, out + "/shot.xml", FEF_XML, keep, [] {},
       "the image that was recognised"},
      {"a folder in the result's place", image, out + "/taken.xml", FEF_ALTO, out + "/taken" + suffix,
       [&] { fs::create_directory(out + "/taken.xml"); }, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool pictureThere = Exists(c.picture);
    c.prepare();
    const bool resultThere = Exists(c.result);
    result = Recognise(session.engine(), L"English", c.image, c.result, c.format);
    EXPECT_NE(result.hr, S_OK);
    const std::string error = Utf8(result.error);
    EXPECT_NE(error.find("Cannot write the result file"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Neither the result nor a picture is left, nor a temporary file.
    if (!resultThere) {
      EXPECT_FALSE(Exists(c.result));
    }
    if (!pictureThere) {
      struct stat st {};
      EXPECT_TRUE(::lstat(c.picture.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) << c.picture;
    }
    EXPECT_TRUE(Temporaries(out).empty());
  }
  EXPECT_EQ(ReadFile(keep), original);
}

}  // namespace
}  // namespace enginetest
