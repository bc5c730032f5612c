// The readers people open the engine's files with, run as the export tests
// read every format back: LibreOffice headless (one start for many files, in
// a profile of its own), epubcheck, xmllint's XPath and unzip for the parts of
// a package.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace enginetest {

/** Standard output and error of \p command; the test fails unless it succeeds. */
std::string Output(const std::string& command);

/** \p text without a leading byte order mark. */
std::string WithoutBom(std::string text);

/** LibreOffice headless in a profile folder of its own, so that it neither
 *  meets another running LibreOffice nor the user's settings. */
class LibreOffice {
 public:
  explicit LibreOffice(std::string profile) : profile_(std::move(profile)) {}
  /** Converts \p files with one start into \p out, in the format \p convertTo
   *  names (LibreOffice's "--convert-to" argument, a filter and its options);
   *  each result has its file's name with the new extension. The test fails,
   *  and false comes back, when LibreOffice fails. */
  bool Convert(const std::string& convertTo, const std::vector<std::string>& files, const std::string& out) const;

 private:
  std::string profile_;
};

/** epubcheck's report on \p epub ("No errors or warnings detected" when it
 *  passes). */
std::string Epubcheck(const std::string& epub);

/** The value of the XPath \p expression in XML \p file, as xmllint prints it,
 *  without trailing line breaks. */
std::string XPath(const std::string& file, const std::string& expression);

/** The cells of the tables of XML \p file, row by row, spaces normalised:
 *  \p row and \p cell are the local names of its rows and cells. */
std::vector<std::vector<std::string>> TableCells(const std::string& file, const std::string& row,
                                                 const std::string& cell);

/** The part \p part of ZIP package \p archive. */
std::string Part(const std::string& archive, const std::string& part);

/** Writes the part \p part of ZIP package \p archive into file \p to. */
void ExtractPart(const std::string& archive, const std::string& part, const std::string& to);

}  // namespace enginetest
