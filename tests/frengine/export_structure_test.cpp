// The document structure of the exports on layouts made up for the case:
// table cells that read as numbers are number cells in the spreadsheets, in
// the signs of the recognition language. The files are read back by
// LibreOffice.
#include "export/cell_number.h"
#include "export/paragraph_flow.h"
#include "export/writers.h"
#include "layout/page_layout.h"

#include "engine_test_util.h"
#include "readers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

using enginetest::Epubcheck;
using enginetest::ExtractPart;
using enginetest::LibreOffice;
using enginetest::Output;
using enginetest::Quote;
using enginetest::ReadFile;
using enginetest::TableCells;
using enginetest::WithoutBom;
using enginetest::XPath;
using frengine::exporting::ReadCellNumber;
using frengine::exporting::Source;
using frengine::exporting::WriterOf;
namespace layout = frengine::layout;

// Runs each text through ReadCellNumber in one language and checks both the verdict and the value.
// The same text can appear under two languages with opposite results: "1,234.5" is a number in
// "eng" and text in "deu".
TEST(CellNumbers, ReadInTheSignsOfTheLanguage) {
  // Some literals are cut in two after a \x escape because a hex escape takes in every hex digit
  // that follows it; joined up, the digits of the number would become part of the escape.
  struct Case {
    const char* text;
    const char* language;
    bool number;
    // Compared only when number is true; the rows that stay text carry a 0 that is not looked at.
    double value;
  } cases[] = {
      {"1,234.5", "eng", true, 1234.5},     {"1.234,5", "deu", true, 1234.5},
      {"-1,234,567", "eng", true, -1234567}, {"+12", "eng", true, 12},
      {"12%", "eng", true, 0.12},           {"12,5 %", "deu", true, 0.125},
      {"1 234,5", "fra", true, 1234.5},     {"1\xE2\x80\xAF" "234,5", "fra", true, 1234.5},
      {"\xE2\x88\x92" "3,5", "rus", true, -3.5}, {"0.5", "eng", true, 0.5},
      {"0", "eng", true, 0},
      // Groups of other than three digits, the other language's signs,
      // codes with leading zeros, words and dates stay text.
      {"1,23", "eng", false, 0},            {"12,34.5", "eng", false, 0},
      {"1,234.5", "deu", false, 0},         {"1.234,5", "eng", false, 0},
      {"007", "eng", false, 0},             {"Apples", "eng", false, 0},
      {"12.03.2024", "deu", false, 0},      {"1.", "eng", false, 0},
      {"-", "eng", false, 0},               {"%", "eng", false, 0},
      {"1 234", "eng", false, 0},           {"12a", "eng", false, 0},
      {"", "eng", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + c.language);
    const auto number = ReadCellNumber(c.text, c.language);
    // This has to be an ASSERT: it leaves the test on a mismatch, so number is not dereferenced
    // below when it is empty. The cases after a mismatch are then not run.
    ASSERT_EQ(number.has_value(), c.number);
    if (c.number) {
      EXPECT_DOUBLE_EQ(number->value, c.value);
    }
  }
}

/** A table block of \p rows, its cells far apart. */
layout::Block TableBlock(const std::vector<std::vector<std::string>>& rows, int top) {
  // Nothing in the block names rows or columns. A row is a line, and a cell shows only by where
  // its words stand, so the geometry below is the real input.
  layout::Block block;
  block.kind = layout::BlockKind::Table;
  block.confidence = 90;
  layout::Paragraph paragraph;
  for (const auto& row : rows) {
    layout::Line line;
    line.fontSize = 10;
    line.confidence = 90;
    int left = 200;
    for (const std::string& cell : row) {
      // Words of one cell are 15 pixels apart, while column n starts at 200 + 500n in every row.
      // At 20 pixels a byte, "1,234.50" in the second column spans 700 to 860 and the third column
      // starts at 1200. A cell of 500 pixels or more would run into its neighbour.
      int wordLeft = left;
      std::istringstream words(cell);
      for (std::string part; words >> part;) {
        layout::Word word;
        word.text = part;
        word.box = layout::Box{wordLeft, top, wordLeft + 20 * static_cast<int>(part.size()), top + 40};
        word.confidence = 90;
        wordLeft = word.box.right + 15;
        line.words.push_back(word);
      }
      left += 500;
    }
    line.box = layout::Box{200, top, left - 300, top + 40};
    line.baseline = layout::Baseline{200, top + 32, left - 300, top + 32};
    paragraph.box = layout::Union(paragraph.box, line.box);
    paragraph.lines.push_back(line);
    // Rows are 40 high and 60 apart, which leaves 20 pixels between them. top is a copy here, so
    // the caller's value does not move, unlike in TextBlock.
    top += 60;
  }
  block.box = paragraph.box;
  block.paragraphs.push_back(paragraph);
  return block;
}

// The page is A4 at 300 dots per inch. The table starts at 300, which leaves room above it for a
// test to put another line.
layout::Page TablePage(const std::vector<std::vector<std::string>>& rows) {
  layout::Page page;
  page.width = 2480;
  page.height = 3508;
  page.xResolution = page.yResolution = 300;
  page.blocks.push_back(TableBlock(rows, 300));
  return page;
}

// Gives a test its own directory, in which Write creates the export and Convert puts LibreOffice's
// version of it under out. The tests then examine the converted file instead of trusting what the
// writer meant.
class ExportStructure : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the test's name goes into the directory name, not its suite. Fixtures derived from this
    // one share the prefix, so test names must differ across them too.
    dir_ = enginetest::ScratchDir(std::string("export-structure-") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  std::string Write(const layout::Document& document, int format, const std::string& name) {
    const std::string file = dir_ + "/" + name;
    const Source source{document, {}, "made-up.png", "/scans/made-up.png"};
    // A writer returns an empty string on success and a message otherwise, which the failure then
    // prints. The check does not stop the test, so the path is returned even when writing failed.
    EXPECT_EQ(WriterOf(format)(source, file), "") << name;
    return file;
  }
  /** \p file converted by LibreOffice into \p filter's format. */
  std::string Convert(const std::string& file, const std::string& filter, const std::string& extension) {
    LibreOffice(dir_ + "/profile").Convert(filter, {file}, dir_ + "/out");
    const std::string base = file.substr(file.rfind('/') + 1);
    // LibreOffice names its result after the input with the extension replaced: report.docx
    // becomes out/report.odt. Inputs that differ only in extension, such as eng.xls and eng.xlsx,
    // therefore share one result, which is why it is read at once.
    return ReadFile(dir_ + "/out/" + base.substr(0, base.rfind('.')) + "." + extension);
  }
  std::string dir_;
};

TEST_F(ExportStructure, SpreadsheetCellsReadingAsNumbersAreNumbers) {
  struct Case {
    const char* language;
    std::vector<std::vector<std::string>> rows;
    // The sheet as CSV with every text cell quoted, numbers as values.
    const char* csv;
  } cases[] = {
      {"eng",
       {{"Item", "Price", "Share"}, {"Apples", "1,234.50", "12%"}, {"Pears", "-7", "0.5"}, {"Code", "007", "n/a"}},
       "\"Item\",\"Price\",\"Share\"\n\"Apples\",1234.5,12%\n\"Pears\",-7,0.5\n\"Code\",\"007\",\"n/a\"\n"},
      {"deu",
       {{"Ware", "Preis", "Anteil"}, {"Äpfel", "1.234,50", "12%"}, {"Birnen", "-7", "0,5"}, {"Kode", "007", "k.A."}},
       "\"Ware\",\"Preis\",\"Anteil\"\n\"Äpfel\",1234.5,12%\n\"Birnen\",-7,0.5\n\"Kode\",\"007\",\"k.A.\"\n"},
  };
  for (const Case& c : cases) {
    layout::Document document;
    // The language decides how the signs are read: with "deu", "1.234,50" has to become 1234.5,
    // whereas under "eng" signs it would stay text.
    document.languages = {c.language};
    document.pages = {TablePage(c.rows)};
    for (const auto& [format, extension] : {std::pair{FEF_XLS, "xls"}, std::pair{FEF_XLSX, "xlsx"}}) {
      SCOPED_TRACE(std::string(c.language) + " " + extension);
      const std::string file = Write(document, format, std::string(c.language) + "." + extension);
      // Field and text separators, UTF-8, first line 1, every text cell
      // quoted, values rather than as shown: a number cell is unquoted.
      const std::string csv =
          WithoutBom(Convert(file, "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,true,true,false", "csv"));
      // Both languages expect the same signs in the CSV, since a number cell holds a value and not
      // its spelling. A cell wrongly kept as text would show up quoted, as "1.234,50"; "007" is
      // quoted on purpose, as its zeros would be lost in a number.
      EXPECT_EQ(csv, c.csv);
    }
  }
}

TEST_F(ExportStructure, TableBlocksAreTablesCellForCell) {
  const std::vector<std::vector<std::string>> rows = {
      {"Region", "Q1", "Q2", "Total"},       {"North", "1,200", "1,350.5", "2,550.5"},
      {"South", "980", "1,020", "2,000"},    {"East", "15%", "-40", "n/a"},
      {"West", "7", "8", "15"},              {"All", "2,187", "2,338.5", "4,565.5"},
  };
  layout::Document document;
  document.languages = {"eng"};
  document.pages = {TablePage(rows)};
  // A paragraph before and after: the table stands between them.
  layout::Page& page = document.pages[0];
  // Three cells are asked for only to get a line box from 200 to 1400; the block is then turned
  // into text and cut down to its first word.
  layout::Block before = TableBlock({{"Before", "the", "table"}}, 100);
  before.kind = layout::BlockKind::Text;
  // The braces copy the word before the assignment replaces the vector that holds it.
  before.paragraphs[0].lines[0].words = {before.paragraphs[0].lines[0].words[0]};
  layout::Block after = before;
  for (layout::Line& line : after.paragraphs[0].lines) {
    line.words[0].text = "After";
    // The six table rows run from 300 to 640, so a line from 900 to 940 lies clearly below them.
    // Word and line box have to move together.
    line.words[0].box.top = line.box.top = 900;
    line.words[0].box.bottom = line.box.bottom = 940;
  }
  // The blocks end up in the order text, table, text, matching their positions down the page.
  page.blocks.insert(page.blocks.begin(), before);
  page.blocks.push_back(after);

  struct Case {
    int format;
    const char* name;
    // A null pointer is a third case: the written file is itself the HTML to read, with no package
    // to open.
    const char* part;  // the XHTML of a package, else "": read back by LibreOffice
  } cases[] = {
      {FEF_DOCX, "table.docx", ""}, {FEF_ODT, "table.odt", ""},       {FEF_RTF, "table.rtf", ""},
      {FEF_HTMLUnicodeDefaults, "table.html", nullptr}, {FEF_EPUB, "table.epub", "EPUB/page-1.xhtml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write(document, c.format, c.name);
    std::vector<std::vector<std::string>> cells;
    // Null has to be ruled out first, as the next branch dereferences part.
    if (c.part == nullptr) {
      cells = TableCells(file, "tr", "td");
    } else if (*c.part != '\0') {
      const std::string report = Epubcheck(file);
      EXPECT_NE(report.find("No errors or warnings detected"), std::string::npos) << report;
      const std::string xhtml = file + ".xhtml";
      ExtractPart(file, c.part, xhtml);
      cells = TableCells(xhtml, "tr", "td");
    } else {
      // Kept outside out, which is cleared after every case, and named after the full file name so
      // that the formats do not overwrite each other's content.
      const std::string content = dir_ + "/" + c.name + ".content.xml";
      // Even the ODT file goes through LibreOffice, so the cells compared are those a reader
      // understood and not merely those the writer put down. The returned text is of no use here,
      // as the result is a zip package; content.xml is taken from it next.
      Convert(file, "odt", "odt");
      const std::string base = std::string(c.name).substr(0, std::string(c.name).rfind('.'));
      ExtractPart(dir_ + "/out/" + base + ".odt", "content.xml", content);
      cells = TableCells(content, "table-row", "table-cell");
      // The text around the table stays outside it.
      const std::string text = ReadFile(content);
      // The blank after table:table matters: without it the search would also match longer element
      // names such as table:table-row.
      EXPECT_LT(text.find("Before"), text.find("<table:table "));
      EXPECT_GT(text.find("After"), text.find("</table:table>"));
    }
    // Cells are compared as text, so "1,200" must keep its comma here, unlike in the spreadsheets.
    // Comparing whole rows also catches a table that took in the paragraphs around it.
    EXPECT_EQ(cells, rows);
    // The DOCX, ODT and RTF files all convert to out/table.odt. Without clearing it, a conversion
    // that produced nothing would leave the previous format's result to be read in its place.
    std::filesystem::remove_all(dir_ + "/out");
  }
}

/** A line of \p text set from \p left to \p right, its words spread
 *  evenly across. */
layout::Line SpreadLine(const std::string& text, int left, int right, int top, float fontSize) {
  layout::Line line;
  // Four pixels per point is close to the true size at 300 dots per inch: 10 points give 40
  // pixels, with the baseline at 32.
  const int height = static_cast<int>(fontSize * 4);
  line.box = layout::Box{left, top, right, top + height};
  line.baseline = layout::Baseline{left, top + height * 4 / 5, right, top + height * 4 / 5};
  line.fontSize = fontSize;
  line.confidence = 90;
  std::vector<std::string> parts;
  std::istringstream words(text);
  std::size_t letters = 0;
  for (std::string part; words >> part;) {
    parts.push_back(part);
    letters += part.size();
  }
  // Letters share 80 % of the width and the gaps the other 20 %. "Annual report" from 900 to 1580
  // has 12 letters in 680 pixels: 544 / 12 makes each word of six letters 272 wide, and the one
  // gap is 136, so the words span 900 to 1172 and 1308 to 1580. Sizes are in bytes in both the sum
  // and the widths, so letters beyond ASCII do not upset the total.
  const double perLetter = (right - left) * 0.8 / static_cast<double>(std::max<std::size_t>(letters, 1));
  const double gap = parts.size() > 1 ? (right - left) * 0.2 / static_cast<double>(parts.size() - 1) : 0;
  double x = left;
  for (const std::string& part : parts) {
    layout::Word word;
    word.text = part;
    const double width = perLetter * static_cast<double>(part.size());
    word.box = layout::Box{static_cast<int>(x), top, static_cast<int>(x + width), top + height};
    word.confidence = 90;
    // The German and French cases below carry "eng" on their words as well; their language is
    // handed to ParagraphFlow as an argument.
    word.language = "eng";
    line.words.push_back(word);
    x += width + gap;
  }
  // Makes the last word end exactly on the line's edge despite rounding. It also stretches a lone
  // word, which has no gap to fill the rest: "Results" from 200 to 600 would otherwise end at 520.
  // The text must hold at least one word, as back() needs an element.
  line.words.back().box.right = right;
  return line;
}

/** A block of paragraphs, each of lines given as text and their ends. */
struct LineText {
  std::string text;
  // Pixel positions of the line's ends. They are what tells a full line from a short one, and so
  // carry alignment and kept line breaks.
  int left, right;
};
// Lays the lines downwards from top and leaves top below the block, so that successive calls with
// the same variable stack their blocks without overlap.
layout::Block TextBlock(layout::BlockKind kind, const std::vector<std::vector<LineText>>& paragraphs, int& top,
                        float fontSize) {
  layout::Block block;
  block.kind = kind;
  block.confidence = 90;
  for (const auto& lines : paragraphs) {
    layout::Paragraph paragraph;
    for (const LineText& line : lines) {
      paragraph.lines.push_back(SpreadLine(line.text, line.left, line.right, top, fontSize));
      paragraph.box = layout::Union(paragraph.box, paragraph.lines.back().box);
      top += static_cast<int>(fontSize * 5);
    }
    block.box = layout::Union(block.box, paragraph.box);
    block.paragraphs.push_back(paragraph);
    // A second step between paragraphs sets them apart from mere lines. At 10 points, lines are 40
    // high and start 50 apart, leaving 10 pixels between lines and 60 between paragraphs.
    top += static_cast<int>(fontSize * 5);
  }
  return block;
}

/** A page of a report: a centred title, a date at the right, a justified
 *  paragraph with words hyphenated at line ends, an address whose lines the
 *  page breaks, a larger subheading and a last paragraph. */
layout::Document ReportDocument() {
  layout::Document document;
  document.languages = {"eng"};
  layout::Page page;
  page.width = 2480;
  page.height = 3508;
  page.xResolution = page.yResolution = 300;
  // Carried through all the calls below: the title is at 200, the date at 420, the long paragraph
  // at 520, the address at 720, "Results" at 920 and the last paragraph at 1060.
  int top = 200;
  // Centred by its box alone: 900 pixels are free on either side of the 2480 wide page. The date
  // below instead ends at 2280, the right edge of the full lines.
  page.blocks.push_back(TextBlock(layout::BlockKind::Heading, {{{"Annual report", 900, 1580}}}, top, 22));
  page.blocks.push_back(TextBlock(layout::BlockKind::Text, {{{"12 March 2024", 1900, 2280}}}, top, 10));
  // Full lines run from 200 to 2280 and the last line of the paragraph stops at 1100, as in
  // justified text. The address lines all end far short of 2280, which sets their breaks apart
  // from those of running text. Tests pick this block out by its index 2, so the order of the
  // blocks matters.
  page.blocks.push_back(TextBlock(layout::BlockKind::Text,
                                  {{{"The year brought a steady kind of exam-", 200, 2280},
                                    {"ple of growth in every region we serve, a well-", 200, 2280},
                                    {"known trend in all of our markets.", 200, 1100}},
                                   {{"Jane Smith", 200, 600}, {"12 Main Street", 200, 780}, {"Springfield", 200, 620}}},
                                  top, 10));
  // The kind is Text, not Heading, yet the tests expect a second level heading; what sets the line
  // apart is its 14 points against the 10 of the text around it.
  page.blocks.push_back(TextBlock(layout::BlockKind::Text, {{{"Results", 200, 600}}}, top, 14));
  page.blocks.push_back(TextBlock(layout::BlockKind::Text,
                                  {{{"Sales rose in the north and in the south, and the", 200, 2280},
                                    {"costs fell.", 200, 500}}},
                                  top, 10));
  document.pages = {page};
  return document;
}

// Both hyphens stood at a line end, but only one goes: "exam-" and "ple" become "example", while
// "well-" and "known" keep theirs as "well-known".
const char* const kJoined =
    "The year brought a steady kind of example of growth in every region we serve, a well-known trend in all of our "
    "markets.";

/** An XPath selecting elements of local name \p name. */
std::string Named(const std::string& name) { return "//*[local-name()='" + name + "']"; }

class ExportParagraphs : public ExportStructure {
 protected:
  /** How many elements \p name of \p file read \p text, spaces normalised. */
  int Count(const std::string& file, const std::string& name, const std::string& text) {
    // The whole text of an element has to match, so a paragraph split in two or run into the next
    // one counts as 0. The text is set between single quotes in the XPath and must not contain an
    // apostrophe itself.
    return std::stoi(XPath(file, "count(" + Named(name) + "[normalize-space()='" + text + "'])"));
  }
};

TEST_F(ExportParagraphs, ParagraphsHeadingsAndAlignmentInTheReaders) {
  const layout::Document document = ReportDocument();
  // Word-processing documents read by LibreOffice, saved as OpenDocument.
  for (const auto& [format, name] : {std::pair{FEF_DOCX, "report.docx"}, std::pair{FEF_ODT, "report.odt"},
                                     std::pair{FEF_RTF, "report.rtf"}}) {
    SCOPED_TRACE(name);
    const std::string file = Write(document, format, name);
    Convert(file, "odt", "odt");
    const std::string base = std::string(name).substr(0, std::string(name).rfind('.'));
    const std::string content = dir_ + "/" + name + ".content.xml";
    ExtractPart(dir_ + "/out/" + base + ".odt", "content.xml", content);
    // The known paragraph is one paragraph, its lines run on.
    EXPECT_EQ(Count(content, "p", kJoined), 1) << ReadFile(content);
    EXPECT_EQ(Count(content, "p", "Sales rose in the north and in the south, and the costs fell."), 1);
    // The address keeps its two line breaks, in one paragraph.
    EXPECT_EQ(XPath(content, "count(" + Named("p") + "[starts-with(normalize-space(),'Jane Smith')]//" +
                                 "*[local-name()='line-break'])"),
              "2");
    // Headings are headings at their levels.
    EXPECT_EQ(XPath(content, "normalize-space(" + Named("h") + "[@*[local-name()='outline-level']='1'])"),
              "Annual report");
    EXPECT_EQ(XPath(content, "normalize-space(" + Named("h") + "[@*[local-name()='outline-level']='2'])"), "Results");
    // Alignment from the line boxes: the style of each paragraph.
    const auto alignment = [&](const std::string& element, const std::string& text) {
      // OpenDocument keeps alignment in a style, so it takes two steps: the element's style name,
      // then the paragraph properties of the style with that name. Both are looked up in
      // content.xml; when either is not found, string() yields an empty text and the comparison
      // fails.
      const std::string style = XPath(content, "string(" + Named(element) + "[normalize-space()='" + text +
                                                   "']/@*[local-name()='style-name'])");
      return XPath(content, "string(" + Named("style") + "[@*[local-name()='name']='" + style + "']/" +
                                "*[local-name()='paragraph-properties']/@*[local-name()='text-align'])");
    };
    EXPECT_EQ(alignment("h", "Annual report"), "center");
    EXPECT_EQ(alignment("p", "12 March 2024"), "end");
    EXPECT_EQ(alignment("p", kJoined), "justify");
    // The three formats all convert to out/report.odt, so the result must go before the next one
    // is read.
    std::filesystem::remove_all(dir_ + "/out");
  }
  // XHTML as it is written, and as epubcheck checks it.
  const std::string html = Write(document, FEF_HTMLUnicodeDefaults, "report.html");
  const std::string epub = Write(document, FEF_EPUB, "report.epub");
  const std::string report = Epubcheck(epub);
  EXPECT_NE(report.find("No errors or warnings detected"), std::string::npos) << report;
  const std::string xhtml = epub + ".xhtml";
  ExtractPart(epub, "EPUB/page-1.xhtml", xhtml);
  for (const std::string& file : {html, xhtml}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(Count(file, "p", kJoined), 1) << ReadFile(file);
    EXPECT_EQ(Count(file, "h1", "Annual report"), 1);
    EXPECT_EQ(Count(file, "h2", "Results"), 1);
    // Here br must be a direct child of the paragraph, whereas the OpenDocument check above
    // accepts line breaks at any depth.
    EXPECT_EQ(XPath(file, "count(" + Named("p") + "[starts-with(normalize-space(),'Jane Smith')]/*[local-name()='br'])"),
              "2");
    EXPECT_NE(XPath(file, "string(" + Named("p") + "[normalize-space()='12 March 2024']/@style)").find("right"),
              std::string::npos);
  }
  // FictionBook: a section titled with each heading, the paragraph one <p>.
  const std::string fb2 = Write(document, FEF_FB2, "report.fb2");
  Output(std::string(FRENGINE_TEST_XMLLINT) + " --noout " + Quote(fb2));
  EXPECT_EQ(Count(fb2, "p", kJoined), 1) << ReadFile(fb2);
  EXPECT_EQ(XPath(fb2, "normalize-space(" + Named("section") + "/*[local-name()='title'][1])"), "Annual report");
  // One for each of the two headings; a further title would mean that ordinary text was taken for
  // a heading.
  EXPECT_EQ(XPath(fb2, "count(" + Named("title") + ")"), "2");
}

TEST(ParagraphFlow, HyphenatedWordsJoinWhereTheLanguageKnowsThem) {
  // Without a word list (an unknown language) the hyphen stays.
  const layout::Document document = ReportDocument();
  const layout::Page& page = document.pages[0];
  const layout::Block& block = page.blocks[2];
  // The result is a list with one entry because the three lines run on; a break that is kept would
  // start another entry.
  EXPECT_EQ(frengine::exporting::ParagraphFlow(page, "eng").Of(block, block.paragraphs[0]).lines,
            std::vector<std::string>{kJoined});
  // Although the hyphen stays, the line end still closes up without a blank: "exam-ple", not
  // "exam- ple". "well-known" reads the same with or without a word list.
  EXPECT_EQ(frengine::exporting::ParagraphFlow(page, "xyz").Of(block, block.paragraphs[0]).lines,
            std::vector<std::string>{"The year brought a steady kind of exam-ple of growth in every region we serve, "
                                     "a well-known trend in all of our markets."});
  // Other languages with their own word lists, words with letters beyond
  // ASCII and punctuation after them.
  struct Case {
    const char* language;
    // The last German case shows that a word list alone does not remove a hyphen: "Xyzqwrt" is no
    // word, so "Xyz-qwrt" keeps it.
    std::vector<std::string> lines;
    const char* joined;
  } cases[] = {
      {"deu", {"Die neue Ver-", "sicherung gilt für alle."}, "Die neue Versicherung gilt für alle."},
      {"deu", {"Die Ände-", "rung, die wir wollten."}, "Die Änderung, die wir wollten."},
      {"fra", {"Une nouvelle an-", "née commence."}, "Une nouvelle année commence."},
      {"deu", {"Die Xyz-", "qwrt gilt."}, "Die Xyz-qwrt gilt."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined);
    int top = 100;
    std::vector<LineText> lines;
    // Every line gets the full width, the last one too, so no short line suggests a break and the
    // case turns on the hyphen alone.
    for (const std::string& line : c.lines) lines.push_back({line, 200, 2280});
    layout::Page page;
    page.width = 2480;
    page.height = 3508;
    page.blocks.push_back(TextBlock(layout::BlockKind::Text, {lines}, top, 10));
    EXPECT_EQ(frengine::exporting::ParagraphFlow(page, c.language).Of(page.blocks[0], page.blocks[0].paragraphs[0]).lines,
              std::vector<std::string>{c.joined});
  }
}

}  // namespace
