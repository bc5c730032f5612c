// Formats 1 and 5 keep the page's layout, formats 2 and 6 give the text in
// reading order: on a page of two columns and on a table, the layout text
// keeps the columns side by side and the cells under one another, and the
// layout HTML (read with xmllint) places every line where the page has it.
#include "engine_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace enginetest {
namespace {

const std::string kData = FRENGINE_TEST_DATA;

std::string Output(const std::string& command) {
  const auto [status, output] = RunShell(command + " 2>&1");
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class LayoutFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = ScratchDir("layout-formats");
    const std::string layout = "CONVERT=" + Quote(FRENGINE_TEST_CONVERT) + " " + Quote(FRENGINE_TEST_LAYOUT) + " ";
    Output(layout + "columns " + Quote(FRENGINE_TEST_FONT) + " " + Quote(kData + "/columns-left.txt") + " " +
           Quote(kData + "/columns-right.txt") + " " + Quote(dir_ + "/columns.png") + " && " + layout + "table " +
           Quote(FRENGINE_TEST_FONT) + " " + Quote(kData + "/table.tsv") + " " + Quote(dir_ + "/table.png"));
    EngineSession session;
    for (const char* page : {"columns", "table"}) {
      const std::string base = dir_ + "/" + page;
      const RunResult run = RecogniseInto(session.engine(), L"English", base + ".png",
                                          {{base + "-1.html", FEF_HTMLVersion10Defaults},
                                           {base + "-2.html", FEF_HTMLUnicodeDefaults},
                                           {base + "-5.txt", FEF_TextVersion10Defaults},
                                           {base + "-6.txt", FEF_TextUnicodeDefaults}});
      ASSERT_EQ(run.hr, S_OK) << page << ": " << run.step << ": " << Utf8(run.error);
    }
  }
  static std::string File(const std::string& name) { return dir_ + "/" + name; }
  static inline std::string dir_;
};

TEST_F(LayoutFormats, LayoutTextKeepsColumnsSideBySideAndPlainTextKeepsReadingOrder) {
  const std::string layout = ReadFile(File("columns-5.txt"));
  const std::string plain = ReadFile(File("columns-6.txt"));
  // The same words, in another arrangement.
  EXPECT_EQ(Sorted(Words(layout)), Sorted(Words(plain)));
  EXPECT_NE(layout, plain);
  // Each column's first line starts a row of its own: both on one line.
  const std::vector<std::string> lines = Lines(layout);
  const auto row = std::find_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("left column") != std::string::npos; });
  ASSERT_NE(row, lines.end()) << layout;
  EXPECT_GT(row->find("right column"), row->find("left column")) << layout;
  // In reading order the whole left column comes first.
  EXPECT_LT(plain.find("right-hand column"), plain.find("right column follows")) << plain;
  for (const std::string& line : Lines(plain))
    EXPECT_FALSE(line.find("left column") != std::string::npos && line.find("right column") != std::string::npos)
        << line;
}

TEST_F(LayoutFormats, LayoutTextPutsATablesCellsUnderOneAnother) {
  const std::vector<std::string> lines = Lines(ReadFile(File("table-5.txt")));
  std::vector<std::vector<std::string>> expected;
  std::istringstream table(ReadFile(kData + "/table.tsv"));
  for (std::string row; std::getline(table, row);) {
    std::vector<std::string> cells;
    std::istringstream in(row);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    expected.push_back(cells);
  }
  ASSERT_FALSE(expected.empty());
  std::vector<std::size_t> columns;  // where the first row's cells start
  for (const auto& cells : expected) {
    SCOPED_TRACE(cells.front());
    const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(cells.front()) != std::string::npos;
    });
    ASSERT_NE(line, lines.end());
    std::size_t from = 0;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::size_t at = line->find(cells[c], from);
      ASSERT_NE(at, std::string::npos) << *line;
      if (columns.size() <= c) columns.push_back(at);
      // Cells of one column start within a character of one another.
      EXPECT_LE(at > columns[c] ? at - columns[c] : columns[c] - at, 1u) << *line;
      from = at + cells[c].size();
    }
  }
}

/** The values of CSS property \p name in the style attributes of \p html's lines, in points. */
std::vector<double> Positions(const std::string& html, const std::string& name) {
  std::vector<double> values;
  const std::string key = name + ":";
  for (std::size_t at = html.find("class=\"line"); at != std::string::npos; at = html.find("class=\"line", at + 1)) {
    const std::size_t property = html.find(key, at);
    if (property == std::string::npos) break;
    values.push_back(std::strtod(html.c_str() + property + key.size(), nullptr));
  }
  return values;
}

TEST_F(LayoutFormats, LayoutHtmlPlacesEveryLineWhereThePageHasIt) {
  const std::string layoutFile = File("columns-1.html"), plainFile = File("columns-2.html");
  // Both are well-formed XHTML; their text is the same words.
  Output(Quote(FRENGINE_TEST_XMLLINT) + " --noout " + Quote(layoutFile) + " " + Quote(plainFile));
  const std::string text = "string(//*[local-name()='body'])";
  const std::string layoutText = Output(Quote(FRENGINE_TEST_XMLLINT) + " --xpath " + Quote(text) + " " + Quote(layoutFile));
  const std::string plainText = Output(Quote(FRENGINE_TEST_XMLLINT) + " --xpath " + Quote(text) + " " + Quote(plainFile));
  EXPECT_EQ(Words(layoutText), Words(plainText)) << "the same words in reading order";
  const std::string html = ReadFile(layoutFile);
  EXPECT_NE(html, ReadFile(plainFile));
  // One positioned paragraph per line of the page: 12 lines, 6 per column,
  // the right column's in the page's right half (595 points wide), each
  // line below the one before in its column.
  const std::vector<double> left = Positions(html, "left"), top = Positions(html, "top");
  ASSERT_EQ(left.size(), 12u) << html;
  ASSERT_EQ(top.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    if (i < 6) {
      EXPECT_LT(left[i], 595.0 / 2);
    } else {
      EXPECT_GT(left[i], 595.0 / 2);
    }
    if (i % 6 != 0) {
      EXPECT_GT(top[i], top[i - 1]);
    }
  }
  EXPECT_NE(html.find("width:595.2pt;height:841.9pt"), std::string::npos) << "the page box is A4";
}

}  // namespace
}  // namespace enginetest
