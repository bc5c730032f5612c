// XML documents built through libxml2's text writer, which escapes the text.
#pragma once

#include <libxml/xmlwriter.h>

#include <string>

namespace frengine::exporting {

/** \p text without the characters XML cannot hold: C0 controls other than
 *  tab, line feed and carriage return, and U+FFFE, U+FFFF. */
std::string XmlSafe(const std::string& text);

/**
 * An XML document written into memory. A failing call of the writer is
 * remembered and makes Finish() fail; later calls do nothing.
 */
class XmlOutput {
 public:
  /** Starts a document with an XML declaration (UTF-8); \p indent nests
   *  elements on lines of their own. */
  explicit XmlOutput(bool indent = false, bool declaration = true);
  ~XmlOutput();
  XmlOutput(const XmlOutput&) = delete;
  XmlOutput& operator=(const XmlOutput&) = delete;

  void Doctype(const char* name, const char* publicId = nullptr, const char* systemId = nullptr);
  void Start(const char* name);
  void Attribute(const char* name, const std::string& value);
  void Attribute(const char* name, const char* value) { Attribute(name, std::string(value)); }
  void Attribute(const char* name, long value);
  void Attribute(const char* name, int value) { Attribute(name, static_cast<long>(value)); }
  /** A number with up to \p decimals decimals, without trailing zeros. */
  void Attribute(const char* name, double value, int decimals = 2);
  void Text(const std::string& text);
  void End();
  /** An element with text only. */
  void Element(const char* name, const std::string& text);

  /** Closes all open elements and hands out the document. */
  bool Finish(std::string& document);

 private:
  void Check(int result) { ok_ = ok_ && result >= 0; }

  xmlBufferPtr buffer_ = nullptr;
  xmlTextWriterPtr writer_ = nullptr;
  bool ok_ = true;
};

/** \p value in decimal with up to \p decimals decimals, no trailing zeros,
 *  independent of the locale. */
std::string Number(double value, int decimals = 2);

}  // namespace frengine::exporting
