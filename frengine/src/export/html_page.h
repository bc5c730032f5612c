// The document around both HTML formats' pages: XHTML (also well-formed XML)
// in the document's first language, titled after the source image.
#pragma once

#include "export/source.h"
#include "export/xml_output.h"

#include <string>

namespace frengine::exporting {

/** Writes the doctype, opens <html> and writes its <head> (UTF-8, the
 *  title, \p style as a style sheet unless null), then opens <body>. */
inline void StartHtmlPage(XmlOutput& xml, const Source& source, const char* style = nullptr) {
  xml.Doctype("html");
  xml.Start("html");
  xml.Attribute("xmlns", "http://www.w3.org/1999/xhtml");
  xml.Attribute("lang", LanguageTag(source.layout));
  xml.Start("head");
  xml.Start("meta");
  xml.Attribute("charset", "utf-8");
  xml.End();
  xml.Element("title", source.title);
  if (style) xml.Element("style", style);
  xml.End();
  xml.Start("body");
}

/** Closes what StartHtmlPage() opened and writes the document into \p file;
 *  "" or what went wrong. */
inline std::string FinishHtmlPage(XmlOutput& xml, const std::string& file) {
  std::string html;
  if (!xml.Finish(html)) return "the XML writer failed";
  return WriteBytes(file, html);
}

}  // namespace frengine::exporting
