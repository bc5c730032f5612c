// The format writers on layouts made up for the case: a page longer than
// one BIFF record of shared strings, text with characters XML cannot hold
// and characters beyond the basic plane, and documents without pages. The
// writers are internal to the library: their sources are built into this
// test, and the files they write are read back by real readers.
#include "export/writers.h"
#include "layout/page_layout.h"

#include "engine_test_util.h"
#include "readers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using enginetest::Epubcheck;
using enginetest::ExtractPart;
using enginetest::LibreOffice;
using enginetest::Output;
using enginetest::Quote;
using enginetest::ReadFile;
using enginetest::WithoutBom;
using frengine::exporting::Source;
using frengine::exporting::WriterOf;
namespace layout = frengine::layout;

const std::string kXmllint = FRENGINE_TEST_XMLLINT;

/** A page of \p lines lines, one word per blank-separated part of each text. */
layout::Page PageOf(const std::vector<std::string>& lines) {
  layout::Page page;
  page.width = 2480;
  page.height = 3508;
  page.xResolution = page.yResolution = 300;
  layout::Block block;
  block.box = layout::Box{180, 100, 2300, 100 + 20 * static_cast<int>(lines.size())};
  block.confidence = 90;
  layout::Paragraph paragraph;
  paragraph.box = block.box;
  int top = 100;
  for (const std::string& text : lines) {
    layout::Line line;
    line.box = layout::Box{180, top, 2300, top + 18};
    line.baseline = layout::Baseline{180, top + 14, 2300, top + 14};
    line.fontSize = 4;
    line.confidence = 90;
    std::istringstream words(text);
    int left = 180;
    for (std::string part; words >> part;) {
      layout::Word word;
      word.text = part;
      word.box = layout::Box{left, top, left + 15 * static_cast<int>(part.size()), top + 18};
      word.confidence = 90;
      word.language = "eng";
      left = word.box.right + 10;
      line.words.push_back(word);
    }
    paragraph.lines.push_back(line);
    top += 20;
  }
  block.paragraphs.push_back(paragraph);
  page.blocks.push_back(block);
  return page;
}

class ExportWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = enginetest::ScratchDir(std::string("export-writers-") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  /** Writes \p document in \p format into a file named \p name. */
  std::string Write(const layout::Document& document, int format, const std::string& name) {
    const std::string file = dir_ + "/" + name;
    const Source source{document, {}, "made-up.png", "/scans/made-up.png"};
    EXPECT_EQ(WriterOf(format)(source, file), "") << name;
    return file;
  }
  std::string dir_;
};

TEST_F(ExportWriters, LongSheetReadsBackRowByRow) {
  // 400 distinct lines of 60 characters: the shared strings run over many
  // continued BIFF records.
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i)
    lines.push_back("Line " + std::to_string(i) + " of the long page, with ü and ж and 😀 in it: x" +
                    std::string(static_cast<std::size_t>(i % 7), 'x'));
  layout::Document document;
  document.languages = {"eng"};
  document.pages = {PageOf(lines)};
  const std::string xls = Write(document, FEF_XLS, "long-xls.xls");
  const std::string xlsx = Write(document, FEF_XLSX, "long-xlsx.xlsx");
  LibreOffice(dir_ + "/profile").Convert("csv:Text - txt - csv (StarCalc):44,34,76,1", {xls, xlsx}, dir_);
  for (const char* name : {"long-xls.csv", "long-xlsx.csv"}) {
    SCOPED_TRACE(name);
    const std::string csv = WithoutBom(ReadFile(dir_ + "/" + name));
    std::istringstream rows(csv);
    std::size_t row = 0;
    for (std::string line; std::getline(rows, line); ++row) {
      ASSERT_LT(row, lines.size());
      // Each line is one cell, quoted for its comma.
      EXPECT_EQ(line, "\"" + lines[row] + "\"");
    }
    EXPECT_EQ(row, lines.size());
  }
}

TEST_F(ExportWriters, CharactersXmlCannotHoldAreDropped) {
  layout::Document document;
  document.languages = {"eng"};
  document.pages = {PageOf({"bell\x07 and escape\x1b and unit\x1fseparator", "noncharacter \xEF\xBF\xBE here & <there>"})};
  struct Case {
    int format;
    const char* name;
    std::vector<std::string> parts;  // the XML parts of a package; none: the file is XML
  } cases[] = {
      {FEF_HTMLUnicodeDefaults, "page.html", {}},
      {FEF_XML, "page.xml", {}},
      {FEF_ALTO, "page.alto", {}},
      {FEF_FB2, "page.fb2", {}},
      {FEF_DOCX, "page.docx", {"word/document.xml"}},
      {FEF_ODT, "page.odt", {"content.xml"}},
      {FEF_PPTX, "page.pptx", {"ppt/slides/slide1.xml"}},
      {FEF_EPUB, "page.epub", {"EPUB/page-1.xhtml"}},
      {FEF_XPS, "page.xps", {"Documents/1/Pages/1.fpage"}},
      {FEF_XLSX, "page.xlsx", {"xl/sharedStrings.xml"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write(document, c.format, c.name);
    std::vector<std::string> xml;
    if (c.parts.empty()) xml.push_back(file);
    for (const std::string& part : c.parts) {
      const std::string extracted = file + ".part.xml";
      ExtractPart(file, part, extracted);
      xml.push_back(extracted);
    }
    for (const std::string& each : xml) {
      Output(kXmllint + " --noout " + Quote(each));
      const std::string content = ReadFile(each);
      EXPECT_NE(content.find("unitseparator"), std::string::npos) << content;
      EXPECT_EQ(content.find('\x07'), std::string::npos);
      EXPECT_EQ(content.find("\xEF\xBF\xBE"), std::string::npos);
    }
  }
}

TEST_F(ExportWriters, CharactersBeyondTheBasicPlaneInRtf) {
  layout::Document document;
  document.pages = {PageOf({"smile 😀 and {braces} and back\\slash"})};
  const std::string rtf = ReadFile(Write(document, FEF_RTF, "page.rtf"));
  // U+1F600 as its UTF-16 surrogates, each signed.
  EXPECT_NE(rtf.find("\\u-10179?\\u-8704?"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("\\{braces\\}"), std::string::npos) << rtf;
  EXPECT_NE(rtf.find("back\\\\slash"), std::string::npos) << rtf;
}

TEST_F(ExportWriters, DocumentsWithoutTextAreValid) {
  // No page at all, and a page without blocks: every writer still writes a
  // file its readers accept.
  layout::Document none;
  none.languages = {"eng"};
  layout::Document blank = none;
  blank.pages = {PageOf({})};
  blank.pages[0].blocks.clear();
  for (const auto& [document, name] : {std::pair{&none, "none"}, std::pair{&blank, "blank"}}) {
    SCOPED_TRACE(name);
    for (int format : {FEF_RTF, FEF_HTMLUnicodeDefaults, FEF_XLS, FEF_XML, FEF_DOCX, FEF_XLSX, FEF_PPTX, FEF_ALTO,
                       FEF_EPUB, FEF_FB2, FEF_ODT, FEF_XPS}) {
      SCOPED_TRACE(format);
      const std::string file = Write(*document, format, std::string(name) + "-" + std::to_string(format));
      EXPECT_FALSE(ReadFile(file).empty());
      if (format == FEF_HTMLUnicodeDefaults || format == FEF_ALTO || format == FEF_FB2)
        Output(kXmllint + " --noout " + Quote(file));
      if (format == FEF_XML)
        Output(kXmllint + " --noout --schema " + Quote(FRENGINE_TEST_SCHEMA) + " " + Quote(file));
      if (format == FEF_EPUB) {
        const std::string epub = file + ".epub";
        std::filesystem::rename(file, epub);  // epubcheck goes by the name
        const std::string report = Epubcheck(epub);
        EXPECT_NE(report.find("No errors or warnings detected"), std::string::npos) << report;
      }
      if (format == FEF_XPS) {
        Output(Quote(FRENGINE_TEST_XPSTOPDF) + " " + Quote(file) + " " + Quote(file + ".pdf"));
      }
    }
  }
}

}  // namespace
