// A recognised paragraph as running text, for the word-processing and
// e-book formats: its lines joined, its alignment and whether it is a
// heading.
#pragma once

#include "export/word_list.h"
#include "layout/page_layout.h"

#include <string>
#include <vector>

namespace frengine::exporting {

enum class Alignment { Left, Centre, Right, Justified };

struct FlowParagraph {
  /** The text between the page's hard line breaks: each is lines joined
   *  with spaces, a word hyphenated at a line's end joined again. */
  std::vector<std::string> lines;
  Alignment alignment = Alignment::Left;
  float fontSize = 11;  // points
  int heading = 0;      // 1 to 3 for a heading, its level; 0 for body text
};

/** The language the words of \p document are joined in: its first
 *  recognition language (a Tesseract code), "" without one. */
std::string FlowLanguage(const layout::Document& document);

/** The CSS / XSL-FO name of \p alignment: "left", "center", "right", "justify". */
const char* AlignmentName(Alignment alignment);

/** The paragraphs of one page as running text. */
class ParagraphFlow {
 public:
  /** For \p page, recognised in \p language (a Tesseract code). */
  ParagraphFlow(const layout::Page& page, const std::string& language);

  /** \p paragraph of \p block (of the page) as running text. */
  FlowParagraph Of(const layout::Block& block, const layout::Paragraph& paragraph) const;

  /** The body text's font size of the page in points. */
  float BodySize() const { return bodySize_; }

 private:
  const layout::Page& page_;
  WordList words_;
  float bodySize_ = 11;
};

}  // namespace frengine::exporting
