// The recognised paragraphs of a page as XHTML, shared by the HTML page and
// the EPUB book.
#pragma once

#include "export/xml_output.h"
#include "layout/page_layout.h"

namespace frengine::exporting {

/** One <p> per paragraph of \p page, its lines separated by <br/>, each
 *  paragraph on a line of its own. */
void XhtmlParagraphs(XmlOutput& xml, const layout::Page& page);

}  // namespace frengine::exporting
