// Every export format of the engine read back by the readers users use
// (LibreOffice, epubcheck, xmllint, xpstopdf, pdftotext), on rendered pages
// of known layout: a clean page, two columns, a table without and with
// rules, German and French, Russian. The text read back is held against the engine's own plain text
// of the same page (format 6), in the same reading order. The clean page's
// first page in each of the 16 formats is kept as a picture of what its reader
// shows (LibreOffice, poppler, libgxps, Chromium).
#include "engine_test_util.h"
#include "readers.h"
#include "renderings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <sys/resource.h>

namespace enginetest {
namespace {

namespace fs = std::filesystem;

const std::string kData = FRENGINE_TEST_DATA;
const std::string kXmllint = FRENGINE_TEST_XMLLINT;
const std::string kPdftotext = FRENGINE_TEST_PDFTOTEXT;

struct PageCase {
  const char* name;
  const wchar_t* languages;
  const char* tag;  // the language tag the documents carry
};

const PageCase kPages[] = {
    {"clean", L"English", "en"},
    {"columns", L"English", "en"},
    {"table", L"English", "en"},
    {"ruled", L"English", "en"},
    {"de-fr", L"German,French", "de"},
    {"ru", L"Russian", "ru"},
};

// The file extension of each format written.
const std::map<int, std::string> kFormats = {
    {FEF_RTF, "rtf"},   {FEF_XLS, "xls"},   {FEF_TextUnicodeDefaults, "txt"}, {FEF_XML, "xml"},
    {FEF_DOCX, "docx"}, {FEF_XLSX, "xlsx"}, {FEF_PPTX, "pptx"},               {FEF_EPUB, "epub"},
    {FEF_FB2, "fb2"},   {FEF_ODT, "odt"},   {FEF_XPS, "xps"},
};

/** How a person reads a format. */
enum class Reader {
  Office,       // LibreOffice, its first page as it prints it
  Pdf,          // a PDF viewer (poppler)
  Xps,          // an XPS viewer (libgxps, then poppler)
  Browser,      // Chromium, the file as it is
  Book,         // an e-book reader: Chromium on the book's first page
  FictionBook,  // an e-book reader: the book set out as HTML, in Chromium
};

/** Every format, as the clean page is shown to a person. */
struct ShownFormat {
  int format;
  const char* name;       // of its picture
  const char* extension;  // of its file
  Reader reader;
};

const ShownFormat kShown[] = {
    {FEF_RTF, "rtf", "rtf", Reader::Office},
    {FEF_HTMLVersion10Defaults, "html-layout", "html", Reader::Browser},
    {FEF_HTMLUnicodeDefaults, "html", "html", Reader::Browser},
    {FEF_XLS, "xls", "xls", Reader::Office},
    {FEF_PDF, "pdf", "pdf", Reader::Pdf},
    {FEF_TextVersion10Defaults, "text-layout", "txt", Reader::Browser},
    {FEF_TextUnicodeDefaults, "text", "txt", Reader::Browser},
    {FEF_XML, "xml", "xml", Reader::Browser},
    {FEF_DOCX, "docx", "docx", Reader::Office},
    {FEF_XLSX, "xlsx", "xlsx", Reader::Office},
    {FEF_PPTX, "pptx", "pptx", Reader::Office},
    {FEF_ALTO, "alto", "xml", Reader::Browser},
    {FEF_EPUB, "epub", "epub", Reader::Book},
    {FEF_FB2, "fb2", "fb2", Reader::FictionBook},
    {FEF_ODT, "odt", "odt", Reader::Office},
    {FEF_XPS, "xps", "xps", Reader::Xps},
};

std::string Layout(const std::string& args) {
  return "CONVERT=" + Quote(FRENGINE_TEST_CONVERT) + " " + Quote(FRENGINE_TEST_LAYOUT) + " " + args;
}

/** The numbers that follow each \p prefix in \p text. */
std::vector<double> NumbersAfter(const std::string& text, const std::string& prefix) {
  std::vector<double> numbers;
  for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    numbers.push_back(std::strtod(text.c_str() + at + prefix.size(), nullptr));
  return numbers;
}

/** The cells of CSV text (RFC 4180 quoting). */
std::vector<std::vector<std::string>> ParseCsv(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      row.push_back(cell);
      cell.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') ++i;
      if (any || !cell.empty()) row.push_back(cell);
      rows.push_back(row);
      row.clear();
      cell.clear();
      any = false;
    } else {
      cell += c;
      any = true;
    }
  }
  if (any || !cell.empty()) {
    row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

/** The cells of a row without the empty ones at its end. */
std::vector<std::string> Trimmed(std::vector<std::string> row) {
  while (!row.empty() && row.back().empty()) row.pop_back();
  return row;
}

class ExportFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("export-formats");
    RenderPage("clean", kData + "/page-en.txt", Image("clean"));
    RenderPage("clean", kData + "/page-de-fr.txt", Image("de-fr"));
    RenderPage("clean", kData + "/page-ru.txt", Image("ru"));
    const std::string layouts =
        Layout("columns " + Quote(FRENGINE_TEST_FONT) + " " + Quote(kData + "/columns-left.txt") + " " +
               Quote(kData + "/columns-right.txt") + " " + Quote(Image("columns"))) +
        " && " + Layout("table " + Quote(FRENGINE_TEST_FONT) + " " + Quote(kData + "/table.tsv") + " " + Quote(Image("table"))) +
        " && " + Layout("ruled " + Quote(FRENGINE_TEST_FONT) + " " + Quote(kData + "/table.tsv") + " " + Quote(Image("ruled")));
    const auto [status, output] = RunShell(layouts + " 2>&1");
    ASSERT_EQ(status, 0) << output;
    EngineSession session;
    for (const PageCase& page : kPages) {
      std::vector<std::pair<std::string, int>> results;
      for (const auto& [format, extension] : kFormats) results.emplace_back(File(page.name, extension), format);
      if (std::string(page.name) == "clean")
        for (const ShownFormat& shown : kShown)
          if (kFormats.count(shown.format) == 0) results.emplace_back(Shown(shown), shown.format);
      const RunResult run = RecogniseInto(session.engine(), page.languages, Image(page.name), results);
      ASSERT_EQ(run.hr, S_OK) << page.name << ": " << run.step << ": " << Utf8(run.error);
    }
  }

  static std::string Image(const std::string& page) { return dir_ + "/" + page + ".png"; }
  /** The export of \p page in the format with \p extension. */
  static std::string File(const std::string& page, const std::string& extension) {
    return dir_ + "/" + page + "-" + extension + "." + extension;
  }
  /** The clean page in the format of \p shown. */
  static std::string Shown(const ShownFormat& shown) {
    const auto known = kFormats.find(shown.format);
    return known != kFormats.end() ? File("clean", known->second)
                                   : dir_ + "/clean-shown-" + shown.name + "." + shown.extension;
  }
  /** The engine's plain text of \p page: what every format is held against. */
  static std::string Reference(const std::string& page) { return ReadFile(File(page, "txt")); }
  /** What a format with tables holds of \p page: the table pages' cells
   *  row by row (the plain text may give them column by column), else the
   *  plain text. */
  static std::string TableReference(const std::string& page) {
    return page == "table" || page == "ruled" ? ReadFile(kData + "/table.tsv") : Reference(page);
  }

  static inline std::string dir_;
};

TEST_F(ExportFormats, WordProcessingDocumentsReadBackByLibreOffice) {
  const std::string out = ScratchDir("export-writer");
  std::vector<std::string> files;
  for (const PageCase& page : kPages)
    for (const char* extension : {"rtf", "docx", "odt"}) files.push_back(File(page.name, extension));
  LibreOffice(out + "/profile").Convert("txt:Text (encoded):UTF8", files, out);
  for (const PageCase& page : kPages)
    for (const char* extension : {"rtf", "docx", "odt"}) {
      SCOPED_TRACE(std::string(page.name) + " " + extension);
      const std::string text = WithoutBom(ReadFile(out + "/" + page.name + "-" + extension + ".txt"));
      EXPECT_LE(CharacterErrorRate(TableReference(page.name), text), 0.01) << text;
    }

  // The clean page is set in 11 points on A4.
  struct SizeCase {
    const char* extension;
    std::string content;
    std::string prefix;  // the size follows it
    double scale;        // to points
  } sizes[] = {
      {"rtf", ReadFile(File("clean", "rtf")), "\\plain\\f0\\fs", 0.5},
      {"docx", Part(File("clean", "docx"), "word/document.xml"), "<w:sz w:val=\"", 0.5},
      {"odt", Part(File("clean", "odt"), "content.xml"), "fo:font-size=\"", 1.0},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.extension);
    const std::vector<double> found = NumbersAfter(c.content, c.prefix);
    EXPECT_FALSE(found.empty());
    for (double size : found) {
      EXPECT_GE(size * c.scale, 9.5);
      EXPECT_LE(size * c.scale, 12.5);
    }
  }
  const std::string document = Part(File("clean", "docx"), "word/document.xml");
  const std::vector<double> width = NumbersAfter(document, "<w:pgSz w:w=\""), height = NumbersAfter(document, "w:h=\"");
  ASSERT_EQ(width.size(), 1U);
  ASSERT_EQ(height.size(), 1U);
  EXPECT_NEAR(width[0], 11906, 60);  // A4 in twentieths of a point
  EXPECT_NEAR(height[0], 16838, 60);
}

TEST_F(ExportFormats, RtfIsAsciiWithUnicodeEscapes) {
  const std::string rtf = ReadFile(File("de-fr", "rtf"));
  for (unsigned char c : rtf) ASSERT_LT(c, 0x80);
  for (const char* escape : {"\\u223?", "\\u339?", "\\u252?", "\\u233?"})  // ß œ ü é
    EXPECT_NE(rtf.find(escape), std::string::npos) << escape;
  EXPECT_NE(ReadFile(File("ru", "rtf")).find("\\u1050?"), std::string::npos);  // К
}

TEST_F(ExportFormats, SpreadsheetsReadBackByLibreOfficeWithTableCellsAsCells) {
  const std::string out = ScratchDir("export-calc");
  std::vector<std::string> files;
  for (const PageCase& page : kPages)
    for (const char* extension : {"xls", "xlsx"}) files.push_back(File(page.name, extension));
  LibreOffice(out + "/profile").Convert("csv:Text - txt - csv (StarCalc):44,34,76,1", files, out);
  for (const PageCase& page : kPages)
    for (const char* extension : {"xls", "xlsx"}) {
      SCOPED_TRACE(std::string(page.name) + " " + extension);
      const auto rows = ParseCsv(WithoutBom(ReadFile(out + "/" + page.name + "-" + extension + ".csv")));
      if (std::string(page.name) == "table" || std::string(page.name) == "ruled") {
        // The table's cells come back as cells, row by row, with rules or
        // without.
        std::vector<std::vector<std::string>> expected;
        std::istringstream table(ReadFile(kData + "/table.tsv"));
        for (std::string line; std::getline(table, line);) {
          expected.emplace_back();
          std::istringstream cells(line);
          for (std::string cell; std::getline(cells, cell, '\t');) expected.back().push_back(cell);
        }
        ASSERT_EQ(rows.size(), expected.size());
        for (std::size_t r = 0; r < rows.size(); ++r) EXPECT_EQ(Trimmed(rows[r]), expected[r]) << "row " << r;
        continue;
      }
      // Text: one row per line, its text in the first cell.
      std::string text;
      for (const auto& row : rows) {
        const auto cells = Trimmed(row);
        EXPECT_EQ(cells.size(), 1U);
        if (!cells.empty()) text += cells.front() + "\n";
      }
      EXPECT_LE(CharacterErrorRate(Reference(page.name), text), 0.01) << text;
      std::size_t lines = 0;
      for (const auto& line : ParseCsv(Reference(page.name))) lines += !line.empty();
      EXPECT_EQ(rows.size(), lines);
    }
}

TEST_F(ExportFormats, TablePagesGiveTheirTableInEveryFormat) {
  std::vector<std::vector<std::string>> expected;
  std::istringstream table(ReadFile(kData + "/table.tsv"));
  for (std::string line; std::getline(table, line);) {
    expected.emplace_back();
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) expected.back().push_back(cell);
  }
  const std::string out = ScratchDir("export-tables");
  std::vector<std::string> files;
  for (const char* page : {"table", "ruled"})
    for (const char* extension : {"rtf", "docx", "odt"}) files.push_back(File(page, extension));
  LibreOffice(out + "/profile").Convert("odt", files, out);
  for (const char* page : {"table", "ruled"}) {
    // The word processors' tables as LibreOffice reads them.
    for (const char* extension : {"rtf", "docx", "odt"}) {
      SCOPED_TRACE(std::string(page) + " " + extension);
      const std::string content = out + "/" + page + "-" + extension + ".xml";
      ExtractPart(out + "/" + page + "-" + extension + ".odt", "content.xml", content);
      EXPECT_EQ(TableCells(content, "table-row", "table-cell"), expected);
    }
    // The book's XHTML, which the HTML page shares.
    SCOPED_TRACE(std::string(page) + " epub");
    const std::string xhtml = out + "/" + page + "-book.xhtml";
    ExtractPart(File(page, "epub"), "EPUB/page-1.xhtml", xhtml);
    EXPECT_EQ(TableCells(xhtml, "tr", "td"), expected);
  }
  // In the worksheets the prices and totals are numbers: unquoted where
  // every text cell is quoted, as values.
  files.clear();
  for (const char* extension : {"xls", "xlsx"}) files.push_back(File("ruled", extension));
  LibreOffice(out + "/profile").Convert("csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,true,true,false", files, out);
  for (const char* extension : {"xls", "xlsx"}) {
    SCOPED_TRACE(extension);
    std::istringstream csv(WithoutBom(ReadFile(out + "/ruled-" + extension + ".csv")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(csv, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_EQ(lines[0], "\"Item\",\"Quantity\",\"Price\",\"Total\"");
    EXPECT_EQ(lines[1], "\"Paper\",\"12 packs\",4.5,54");
    EXPECT_EQ(lines[2], "\"Toner\",\"3 boxes\",61.2,183.6");
  }
}

TEST_F(ExportFormats, PresentationReadBackByLibreOffice) {
  const std::string out = ScratchDir("export-impress");
  std::vector<std::string> files;
  for (const PageCase& page : kPages) files.push_back(File(page.name, "pptx"));
  LibreOffice(out + "/profile").Convert("pdf", files, out);
  for (const PageCase& page : kPages) {
    SCOPED_TRACE(page.name);
    const std::string pdf = out + "/" + page.name + "-pptx.pdf";
    const std::string text = Output(kPdftotext + " " + Quote(pdf) + " -");
    // A table's cells are boxes of their own, row by row.
    EXPECT_LE(CharacterErrorRate(TableReference(page.name), text), 0.01) << text;
    // One slide in the page's proportions, the page image behind the text.
    const std::string info = Output(std::string(FRENGINE_TEST_PDFINFO) + " " + Quote(pdf));
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    double width = 0, height = 0;
    const auto at = info.find("Page size:");
    ASSERT_NE(at, std::string::npos) << info;
    ASSERT_EQ(std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &width, &height), 2) << info;
    EXPECT_NEAR(height / width, 3508.0 / 2480.0, 0.01);
    EXPECT_NE(Output(std::string(FRENGINE_TEST_PDFIMAGES) + " -list " + Quote(pdf)).find("image"), std::string::npos);
  }
}

TEST_F(ExportFormats, EpubPassesEpubcheck) {
  for (const PageCase& page : kPages) {
    SCOPED_TRACE(page.name);
    const std::string epub = File(page.name, "epub");
    const std::string report = Epubcheck(epub);
    EXPECT_NE(report.find("No errors or warnings detected"), std::string::npos) << report;
    // The mimetype entry comes first, stored.
    EXPECT_EQ(ReadFile(epub).substr(30, 28), "mimetypeapplication/epub+zip");
    const std::string opf = Part(epub, "EPUB/package.opf");
    EXPECT_NE(opf.find(std::string("<dc:language>") + page.tag + "</dc:language>"), std::string::npos) << opf;
    const std::string xhtml = dir_ + "/" + page.name + "-page.xhtml";
    RunShell(Quote(FRENGINE_TEST_UNZIP) + " -p " + Quote(epub) + " EPUB/page-1.xhtml > " + Quote(xhtml));
    const std::string text = Output(kXmllint + " --xpath \"string(//*[local-name()='body'])\" " + Quote(xhtml));
    EXPECT_LE(CharacterErrorRate(TableReference(page.name), text), 0.01) << text;
  }
}

TEST_F(ExportFormats, XmlValidatesAgainstTheShippedSchema) {
  std::string files;
  for (const PageCase& page : kPages) {
    files += " ";
    files += Quote(File(page.name, "xml"));
  }
  Output(kXmllint + " --noout --schema " + Quote(FRENGINE_TEST_SCHEMA) + files);
  for (const PageCase& page : kPages) {
    SCOPED_TRACE(page.name);
    const std::string xml = Quote(File(page.name, "xml"));
    const std::string words =
        Output(kXmllint + " --xpath \"//*[local-name()='word']\" " + xml + " | sed 's/<[^>]*>/ /g'");
    EXPECT_LE(CharacterErrorRate(Reference(page.name), words), 0.01) << words;
    auto number = [&](const std::string& xpath) {
      std::string value = Output(kXmllint + " --xpath \"" + xpath + "\" " + xml);
      while (!value.empty() && value.back() == '\n') value.pop_back();
      return value;
    };
    EXPECT_EQ(number("string(/*/*[local-name()='page']/@width)"), "2480");
    EXPECT_EQ(number("string(/*/*[local-name()='page']/@height)"), "3508");
    EXPECT_EQ(number("string(/*/*[local-name()='page']/@xResolution)"), "300");
    // Every line is set in 11 points.
    EXPECT_EQ(number("count(//*[local-name()='line'][@fontSize < 9.5 or @fontSize > 12.5])"), "0");
    EXPECT_EQ(number("count(//*[local-name()='word'][@confidence < 50])"), "0");
  }
  // The two columns are two blocks, the left one first.
  const std::string columns = Quote(File("columns", "xml"));
  EXPECT_EQ(Output(kXmllint + " --xpath \"count(//*[local-name()='block'])\" " + columns), "2\n");
  EXPECT_EQ(Output(kXmllint + " --xpath \"//*[local-name()='block'][1]/@right < //*[local-name()='block'][2]/@left\" " +
                   columns),
            "true\n");
}

TEST_F(ExportFormats, FictionBookHasItsRequiredElements) {
  for (const PageCase& page : kPages) {
    SCOPED_TRACE(page.name);
    const std::string fb2 = Quote(File(page.name, "fb2"));
    Output(kXmllint + " --noout " + fb2);
    auto query = [&](const std::string& xpath) {
      std::string value = Output(kXmllint + " --xpath \"" + xpath + "\" " + fb2);
      while (!value.empty() && value.back() == '\n') value.pop_back();
      return value;
    };
    const std::string info = "/*[local-name()='FictionBook']/*[local-name()='description']/";
    EXPECT_EQ(query("count(" + info + "*[local-name()='title-info']/*[local-name()='genre'])"), "1");
    EXPECT_EQ(query("count(" + info + "*[local-name()='title-info']/*[local-name()='author'])"), "1");
    EXPECT_EQ(query("string(" + info + "*[local-name()='title-info']/*[local-name()='book-title'])"),
              std::string(page.name) + ".png");
    EXPECT_EQ(query("string(" + info + "*[local-name()='title-info']/*[local-name()='lang'])"), page.tag);
    EXPECT_EQ(query("count(" + info + "*[local-name()='document-info']/*[local-name()='id'])"), "1");
    EXPECT_EQ(query("count(//*[local-name()='body']/*[local-name()='section'])"), "1");
    const std::string text = query("string(//*[local-name()='body'])");
    EXPECT_LE(CharacterErrorRate(Reference(page.name), text), 0.01) << text;
  }
}

TEST_F(ExportFormats, XpsConvertsToPdfWithItsText) {
  const std::string out = ScratchDir("export-xps");
  for (const PageCase& page : kPages) {
    SCOPED_TRACE(page.name);
    const std::string pdf = out + "/" + page.name + ".pdf";
    Output(Quote(FRENGINE_TEST_XPSTOPDF) + " " + Quote(File(page.name, "xps")) + " " + Quote(pdf));
    // A fixed page has no reading order of its own but that of its glyphs.
    const std::string text = Output(kPdftotext + " -raw " + Quote(pdf) + " -");
    EXPECT_LE(CharacterErrorRate(Reference(page.name), text), 0.01) << text;
    const std::string info = Output(std::string(FRENGINE_TEST_PDFINFO) + " " + Quote(pdf));
    EXPECT_NE(info.find("595.2 x 841.92 pts"), std::string::npos) << info;
    const std::string fonts = Output(Quote(FRENGINE_TEST_PDFFONTS) + " " + Quote(pdf));
    EXPECT_NE(fonts.find("DejaVuSans"), std::string::npos) << fonts;
    EXPECT_NE(Output(std::string(FRENGINE_TEST_PDFIMAGES) + " -list " + Quote(pdf)).find("image"), std::string::npos);
  }
}

TEST_F(ExportFormats, EveryFormatShowsThePageInItsReader) {
  // The first page of the clean page in every format, as its reader shows
  // it, is kept as a picture in the build tree.
  const std::string out = ScratchDir("export-shown");
  const fs::path rendered = FRENGINE_TEST_RENDERED;
  fs::create_directories(rendered);
  std::vector<std::string> office;
  for (const ShownFormat& shown : kShown)
    if (shown.reader == Reader::Office) office.push_back(Shown(shown));
  LibreOffice(out + "/profile").Convert("pdf", office, out);
  const Chromium browser(out + "/browser");
  for (const ShownFormat& shown : kShown) {
    SCOPED_TRACE(shown.name);
    const std::string file = Shown(shown);
    char number[3];
    std::snprintf(number, sizeof number, "%02d", shown.format);
    const std::string png = (rendered / (std::string(number) + "-" + shown.name + ".png")).string();
    fs::remove(png);
    switch (shown.reader) {
      case Reader::Office:
        RenderPdfPage(out + "/" + fs::path(file).stem().string() + ".pdf", png);
        break;
      case Reader::Pdf:
        RenderPdfPage(file, png);
        break;
      case Reader::Xps:
        RenderXpsPage(file, out + "/" + shown.name + ".pdf", png);
        break;
      case Reader::Browser:
        browser.Screenshot(file, png);
        break;
      case Reader::Book: {
        const std::string book = out + "/book";
        Output(Quote(FRENGINE_TEST_UNZIP) + " -q -o " + Quote(file) + " -d " + Quote(book));
        browser.Screenshot(book + "/EPUB/page-1.xhtml", png);
        break;
      }
      case Reader::FictionBook: {
        const std::string html = out + "/fiction-book.html";
        if (FictionBookAsHtml(file, html)) browser.Screenshot(html, png);
        break;
      }
    }
    if (!fs::exists(png)) {
      ADD_FAILURE() << "no picture of " << file;
      continue;
    }
    std::cout << "Shown in its reader: " << png << std::endl;
    // An A4 page, or a window of its proportions, with text on it: dark
    // pixels, most of all at the top left where the page's text begins, and
    // no more than text and rules make; read off the screen, it shows the
    // page's words (in the XML formats, among the markup).
    const Look look = LookOf(png);
    EXPECT_NEAR(look.width, kShownWidth, 2);
    EXPECT_NEAR(look.height, kShownHeight, 2);
    EXPECT_GE(look.ink, 0.002);
    EXPECT_LE(look.ink, 0.3);
    EXPECT_GE(look.inkTopLeft, 0.004);
    const std::string seen = TextOf(png);
    for (const char* word : {"camera", "stands"})
      EXPECT_NE(seen.find(word), std::string::npos) << word << " in:\n" << seen;
  }
}

// ---- Failures and unusual names -------------------------------------------

class ExportFailures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("export-failures");
    RenderPage("clean", kData + "/page-en.txt", dir_ + "/page.png");
  }
  static inline std::string dir_;
};

/** Holds the size a process may write a file to \p bytes while it lives. */
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // a write fails instead of ending the process
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

TEST_F(ExportFailures, FailedExportLeavesTheOldFileAndNoOther) {
  const std::string out = ScratchDir("export-full");
  const std::string result = out + "/result";
  EngineSession session;
  for (const auto& [format, extension] : kFormats) {
    if (format == FEF_TextUnicodeDefaults) continue;  // smaller than the limit
    SCOPED_TRACE(extension);
    {
      std::FILE* old = std::fopen(result.c_str(), "wb");
      ASSERT_NE(old, nullptr);
      std::fputs("the previous result", old);
      std::fclose(old);
    }
    RunResult run;
    {
      FileSizeLimit limit(1000);
      run = Recognise(session.engine(), L"English", dir_ + "/page.png", result, format);
    }
    EXPECT_LT(run.hr, 0);
    EXPECT_EQ(run.step, "export");
    EXPECT_EQ(run.error.rfind(L"Cannot write the result file \"" + Wide(result) + L"\": ", 0), 0U) << Utf8(run.error);
    EXPECT_EQ(ReadFile(result), "the previous result");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"result"});
  }
}

TEST_F(ExportFailures, ALinkAsTheResultStaysALink) {
  // The file a link points to is replaced; the link and the link's folder
  // keep nothing else.
  const std::string out = ScratchDir("export-link");
  fs::create_directories(out + "/real");
  fs::create_directories(out + "/links");
  {
    std::ofstream(out + "/real/page.docx") << "old";
  }
  fs::create_symlink("../real/page.docx", out + "/links/page.docx");
  EngineSession session;
  const RunResult run = Recognise(session.engine(), L"English", dir_ + "/page.png", out + "/links/page.docx", FEF_DOCX);
  ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
  EXPECT_TRUE(fs::is_symlink(out + "/links/page.docx"));
  EXPECT_EQ(ReadFile(out + "/real/page.docx").substr(0, 2), "PK");
  EXPECT_EQ(std::distance(fs::directory_iterator(out + "/links"), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(out + "/real"), fs::directory_iterator()), 1);
}

TEST_F(ExportFailures, ControlCharactersInTheImageNameLeaveXmlValid) {
  const std::string out = ScratchDir("export-controls");
  const std::string image = out + "/page\x01\x02\x1b\x1f.png";
  fs::copy_file(dir_ + "/page.png", image);
  std::vector<std::pair<std::string, int>> results;
  for (int format : {FEF_HTMLUnicodeDefaults, FEF_ALTO, FEF_XML, FEF_FB2})
    results.emplace_back(out + "/result-" + std::to_string(format) + ".xml", format);
  results.emplace_back(out + "/result.epub", FEF_EPUB);
  EngineSession session;
  const RunResult run = RecogniseInto(session.engine(), L"English", image, results);
  ASSERT_EQ(run.hr, S_OK) << run.step << ": " << Utf8(run.error);
  for (const auto& [file, format] : results) {
    SCOPED_TRACE(format);
    if (format == FEF_EPUB) {
      const std::string report = Epubcheck(file);
      EXPECT_NE(report.find("No errors or warnings detected"), std::string::npos) << report;
      continue;
    }
    Output(kXmllint + " --noout " + Quote(file));
    EXPECT_EQ(ReadFile(file).find("\x01"), std::string::npos);
  }
  // The title still names the page, without the controls.
  EXPECT_NE(ReadFile(out + "/result-2.xml").find("<title>page.png</title>"), std::string::npos);
}

}  // namespace
}  // namespace enginetest
