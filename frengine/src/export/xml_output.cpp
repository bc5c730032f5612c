/*
 * Builds XML text in a libxml2 memory buffer owned by the object. Each writing method passes its
 * result through one shared success flag, which Finish() reads before copying the buffer out.
 * Strings pass through XmlSafe() on their way to the writer, and fractional numbers through
 * Number() first. An element's attributes have to be written before its text or children, because
 * the first content closes the start tag.
 */
#include "export/xml_output.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include <libxml/parser.h>

namespace frengine::exporting {

std::string XmlSafe(const std::string& text) {
  // Working byte by byte is enough: in UTF-8 every byte of a multi-byte character is 0x80 or
  // above, so the control test cannot hit one.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF: EF BF BE, EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      i += 2;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string Number(double value, int decimals) {
  if (!std::isfinite(value)) value = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string out = text;
  // snprintf follows LC_NUMERIC: the decimal separator may be a comma.
  for (char& c : out)
    if (c == ',') c = '.';
  // Without a point the zeros are significant: 100 with no decimals must stay "100". Otherwise
  // 2.50 becomes "2.5", and 3.00 becomes "3." and then "3".
  if (out.find('.') != std::string::npos) {
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
  }
  // A small negative value rounds to this: -0.001 with two decimals prints "-0.00", stripped to
  // "-0".
  if (out == "-0") out = "0";
  return out;
}

XmlOutput::XmlOutput(bool indent, bool declaration) {
  // libxml2 sets itself up once, before any thread uses it.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  buffer_ = xmlBufferCreate();
  writer_ = buffer_ != nullptr ? xmlNewTextWriterMemory(buffer_, 0) : nullptr;
  ok_ = writer_ != nullptr;
  if (!ok_) return;
  if (indent) Check(xmlTextWriterSetIndent(writer_, 1));
  if (declaration) Check(xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr));
}

XmlOutput::~XmlOutput() {
  // The writer goes first, since it still refers to the buffer.
  if (writer_ != nullptr) xmlFreeTextWriter(writer_);
  if (buffer_ != nullptr) xmlBufferFree(buffer_);
}

namespace {
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
}  // namespace

void XmlOutput::Doctype(const char* name, const char* publicId, const char* systemId) {
  if (!ok_) return;
  Check(xmlTextWriterWriteDTD(writer_, X(name), X(publicId), X(systemId), nullptr));
}

void XmlOutput::Start(const char* name) {
  if (ok_) Check(xmlTextWriterStartElement(writer_, X(name)));
}

void XmlOutput::Attribute(const char* name, const std::string& value) {
  if (ok_) Check(xmlTextWriterWriteAttribute(writer_, X(name), X(XmlSafe(value).c_str())));
}

void XmlOutput::Attribute(const char* name, long value) { Attribute(name, std::to_string(value)); }

void XmlOutput::Attribute(const char* name, double value, int decimals) { Attribute(name, Number(value, decimals)); }

void XmlOutput::Text(const std::string& text) {
  if (ok_) Check(xmlTextWriterWriteString(writer_, X(XmlSafe(text).c_str())));
}

void XmlOutput::End() {
  if (ok_) Check(xmlTextWriterEndElement(writer_));
}

void XmlOutput::Element(const char* name, const std::string& text) {
  Start(name);
  Text(text);
  End();
}

bool XmlOutput::Finish(std::string& document) {
  if (ok_) Check(xmlTextWriterEndDocument(writer_));
  // The writer holds output back, so the buffer is complete only after a flush.
  if (ok_) Check(xmlTextWriterFlush(writer_));
  if (!ok_) return false;
  // A copy, as the destructor frees the buffer; on failure the caller's string is left untouched.
  document.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                  static_cast<std::size_t>(xmlBufferLength(buffer_)));
  return true;
}

}  // namespace frengine::exporting
