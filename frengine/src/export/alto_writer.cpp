// Format 11: ALTO v3, every page with its text blocks, lines and words.
// The boxes are in the pixels of the image sourceImageInformation names:
// the image file, or the straightened page written beside the document,
// with how it was made from the image file as pre-processing steps.
#include "export/writers.h"
#include "export/xml_output.h"

#include <tesseract/baseapi.h>

#include <algorithm>

namespace frengine::exporting {
namespace {

// Builds the whole ALTO document in memory in one pass over the layout and writes the file only
// after the XML has finished without error. Start and End calls nest the elements, and attributes
// are set before an element gets its first child. A failure comes back as a message in the
// returned string.
void Position(XmlOutput& xml, const layout::Box& box) {
  xml.Attribute("HPOS", box.left);
  xml.Attribute("VPOS", box.top);
  xml.Attribute("WIDTH", box.Width());
  xml.Attribute("HEIGHT", box.Height());
}

/** The pre-processing steps that made the page the boxes are in from the
 *  image file, when there were any. */
void PreProcessing(XmlOutput& xml, const Source& source) {
  std::string from = "source image: " + source.path;
  if (source.cleaned) {
    xml.Start("preProcessingStep");
    xml.Element("processingStepDescription", "page found in the photograph, cut out, squared and its light evened");
    xml.Element("processingStepSettings", from);
    xml.End();
    // The deskew worked on the page cut out here, not on the image file, so its settings must not
    // name the file again. With a turn alone, the deskew step names it.
    from.clear();
  }
  if (source.turn != 0) {
    xml.Start("preProcessingStep");
    xml.Element("processingStepDescription", "deskew");
    xml.Element("processingStepSettings", "rotation: " + Number(source.turn, 2) + " degrees clockwise" +
                                              (from.empty() ? "" : "; " + from));
    xml.End();
  }
}

}  // namespace

std::string WriteAlto(const Source& source, const std::string& file) {
  XmlOutput xml(true);
  xml.Start("alto");
  xml.Attribute("xmlns", "http://www.loc.gov/standards/alto/ns-v3#");
  xml.Attribute("xmlns:xlink", "http://www.w3.org/1999/xlink");
  xml.Attribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
  xml.Attribute("xsi:schemaLocation",
                "http://www.loc.gov/standards/alto/ns-v3# http://www.loc.gov/alto/v3/alto-3-0.xsd");
  xml.Start("Description");
  xml.Element("MeasurementUnit", "pixel");
  xml.Start("sourceImageInformation");
  // One image per document: a document of several pages names the first.
  const bool picture = !source.pictures.empty() && !source.pictures.front().empty();
  xml.Element("fileName", picture ? source.pictures.front() : source.path);
  xml.End();
  xml.Start("OCRProcessing");
  xml.Attribute("ID", "OCR_0");
  // The steps explain how the named picture came from the image file; when fileName is the image
  // file itself, they would describe it as made from itself.
  if (picture) PreProcessing(xml, source);
  xml.Start("ocrProcessingStep");
  xml.Start("processingSoftware");
  xml.Element("softwareName", std::string("tesseract ") + tesseract::TessBaseAPI::Version());
  xml.End();
  xml.End();
  xml.End();
  xml.End();
  xml.Start("Layout");
  // These counters run on across pages, since an ID must be unique in the whole document:
  // restarting them would give each page its own block_0.
  int pageNumber = 0, blockNumber = 0, lineNumber = 0, wordNumber = 0;
  for (const layout::Page& page : source.layout.pages) {
    xml.Start("Page");
    xml.Attribute("WIDTH", page.width);
    xml.Attribute("HEIGHT", page.height);
    xml.Attribute("PHYSICAL_IMG_NR", pageNumber);
    // Advances the counter, so PHYSICAL_IMG_NR has to be written before it: the first page gets 0
    // and page_0.
    xml.Attribute("ID", "page_" + std::to_string(pageNumber++));
    xml.Start("PrintSpace");
    Position(xml, layout::Box{0, 0, page.width, page.height});
    for (const layout::Block& block : page.blocks) {
      // Skipped before a number is taken, so the block IDs have no gaps.
      if (block.paragraphs.empty()) continue;
      xml.Start("TextBlock");
      xml.Attribute("ID", "block_" + std::to_string(blockNumber++));
      Position(xml, block.box);
      for (const layout::Paragraph& paragraph : block.paragraphs) {
        for (const layout::Line& line : paragraph.lines) {
          xml.Start("TextLine");
          xml.Attribute("ID", "line_" + std::to_string(lineNumber++));
          Position(xml, line.box);
          bool first = true;
          layout::Box previous;
          for (const layout::Word& word : line.words) {
            if (!first) {
              xml.Start("SP");
              // A previous word ending at 120 and a next one starting at 128 give a space 8 wide
              // at 120; if the next starts at 117, the overlap gives 0 instead of -3.
              xml.Attribute("WIDTH", std::max(0, word.box.left - previous.right));
              xml.Attribute("VPOS", line.box.top);
              xml.Attribute("HPOS", previous.right);
              xml.End();
            }
            xml.Start("String");
            xml.Attribute("ID", "string_" + std::to_string(wordNumber++));
            Position(xml, word.box);
            // Confidence is a percentage while WC runs from 0 to 1, so 87 becomes 0.87.
            xml.Attribute("WC", word.confidence / 100.0, 2);
            xml.Attribute("CONTENT", word.text);
            xml.End();
            previous = word.box;
            first = false;
          }
          xml.End();
        }
      }
      xml.End();
    }
    xml.End();
    xml.End();
  }
  std::string document;
  // Layout and alto are still open at this point and are left to Finish.
  if (!xml.Finish(document)) return "the XML writer failed";
  return WriteBytes(file, document);
}

}  // namespace frengine::exporting
