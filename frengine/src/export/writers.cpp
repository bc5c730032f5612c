/*
 * Maps a format number onto the function that writes it, so that a caller can choose a writer at
 * run time and call it through the common Writer signature.
 */
#include "export/writers.h"

namespace frengine::exporting {

Writer WriterOf(int format) {
  switch (format) {
    case FEF_RTF: return &WriteRtf;
    case FEF_HTMLVersion10Defaults: return &WriteLayoutHtml;
    case FEF_HTMLUnicodeDefaults: return &WriteHtml;
    case FEF_XLS: return &WriteXls;
    case FEF_XML: return &WriteXml;
    case FEF_DOCX: return &WriteDocx;
    case FEF_XLSX: return &WriteXlsx;
    case FEF_PPTX: return &WritePptx;
    case FEF_ALTO: return &WriteAlto;
    case FEF_EPUB: return &WriteEpub;
    case FEF_FB2: return &WriteFb2;
    case FEF_ODT: return &WriteOdt;
    case FEF_XPS: return &WriteXps;
    // Callers must test for null before calling the result.
    default: return nullptr;
  }
}

}  // namespace frengine::exporting
