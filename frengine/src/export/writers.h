// The format writers, one per file, each from the layout model.
#pragma once

#include "export/source.h"

namespace frengine::exporting {

std::string WriteRtf(const Source& source, const std::string& file);    // 0
std::string WriteLayoutHtml(const Source& source, const std::string& file);  // 1
std::string WriteHtml(const Source& source, const std::string& file);   // 2
std::string WriteXls(const Source& source, const std::string& file);    // 3
std::string WriteXml(const Source& source, const std::string& file);    // 7
std::string WriteDocx(const Source& source, const std::string& file);   // 8
std::string WriteXlsx(const Source& source, const std::string& file);   // 9
std::string WritePptx(const Source& source, const std::string& file);   // 10
std::string WriteAlto(const Source& source, const std::string& file);   // 11
std::string WriteEpub(const Source& source, const std::string& file);   // 12
std::string WriteFb2(const Source& source, const std::string& file);    // 13
std::string WriteOdt(const Source& source, const std::string& file);    // 14
std::string WriteXps(const Source& source, const std::string& file);    // 15

/** The writer of \p format, or null for the formats written otherwise
 *  (text and PDF) and for unknown numbers. */
Writer WriterOf(int format);

}  // namespace frengine::exporting
