/*
 * Builds shell command lines for outside tools, runs them through RunShell and returns what they
 * print. Output is the usual way through: it folds error output into the text and records a test
 * failure on a non-zero status, yet still returns to its caller. TableCells rests on XPath and
 * XPath on Output, so reading one table starts xmllint many times.
 */
#include "readers.h"

#include "engine_test_util.h"

#include <gtest/gtest.h>

namespace enginetest {

std::string Output(const std::string& command) {
  const auto [status, output] = RunShell(command + " 2>&1");
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return output;
}

std::string WithoutBom(std::string text) {
  // The three bytes are the UTF-8 form of U+FEFF; rfind with position 0 looks at the start alone,
  // so a mark further in stays.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

bool LibreOffice::Convert(const std::string& convertTo, const std::vector<std::string>& files,
                          const std::string& out) const {
  std::string command = Quote(FRENGINE_TEST_SOFFICE) + " " + Quote("-env:UserInstallation=file://" + profile_) +
                        " --headless --norestore --convert-to " + Quote(convertTo) + " --outdir " + Quote(out);
  for (const std::string& file : files) command += " " + Quote(file);
  const auto [status, output] = RunShell(command + " 2>&1");
  EXPECT_EQ(status, 0) << command << "\n" << output;
  return status == 0;
}

std::string Epubcheck(const std::string& epub) {
  return Output(Quote(FRENGINE_TEST_JAVA) + " -jar " + Quote(FRENGINE_TEST_EPUBCHECK) + " " + Quote(epub));
}

std::string XPath(const std::string& file, const std::string& expression) {
  std::string value = Output(Quote(FRENGINE_TEST_XMLLINT) + " --xpath " + Quote(expression) + " " + Quote(file));
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

std::vector<std::vector<std::string>> TableCells(const std::string& file, const std::string& row,
                                                 const std::string& cell) {
  // The brackets make a later [2] mean the second row of the whole document; without them it would
  // mean the second row within each parent.
  const std::string rows = "(//*[local-name()='" + row + "'])";
  std::vector<std::vector<std::string>> cells;
  const int count = std::stoi(XPath(file, "count(" + rows + ")"));
  for (int r = 1; r <= count; ++r) {
    // The single slash takes direct children only, so cells of a table nested inside a cell are
    // not counted here.
    const std::string cellsOfRow = rows + "[" + std::to_string(r) + "]/*[local-name()='" + cell + "']";
    cells.emplace_back();
    const int width = std::stoi(XPath(file, "count(" + cellsOfRow + ")"));
    for (int c = 1; c <= width; ++c)
      cells.back().push_back(XPath(file, "normalize-space(" + cellsOfRow + "[" + std::to_string(c) + "])"));
  }
  return cells;
}

std::string Part(const std::string& archive, const std::string& part) {
  return Output(Quote(FRENGINE_TEST_UNZIP) + " -p " + Quote(archive) + " " + Quote(part));
}

void ExtractPart(const std::string& archive, const std::string& part, const std::string& to) {
  Output(Quote(FRENGINE_TEST_UNZIP) + " -p " + Quote(archive) + " " + Quote(part) + " > " + Quote(to));
}

}  // namespace enginetest
