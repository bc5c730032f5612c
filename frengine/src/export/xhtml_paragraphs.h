// The recognised paragraphs of a page as XHTML, shared by the HTML page and
// the EPUB book.
#pragma once

#include "export/xml_output.h"
#include "layout/page_layout.h"

namespace frengine::exporting {

/** The text of \p page, each element on a line of its own: one <p> per
 *  paragraph (<h1> to <h3> for a heading with its font size), its lines
 *  run on, a <br/> where the page breaks a line, aligned as on the page;
 *  a <table> per table, cell for cell. Words hyphenated at a line's end are
 *  joined in \p language (a Tesseract code). */
void XhtmlParagraphs(XmlOutput& xml, const layout::Page& page, const std::string& language);

}  // namespace frengine::exporting
