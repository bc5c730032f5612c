/*
 * Builds two XML parts as strings in memory: the table of content types and a list of
 * relationships. Both write one element for each entry, in the order given, and share no state. An
 * empty string means the XML could not be finished, so callers have to test for it.
 */
#include "export/ooxml_parts.h"

#include "export/xml_output.h"

namespace frengine::exporting {

std::string ContentTypesPart(const std::vector<std::pair<std::string, std::string>>& defaults,
                             const std::vector<std::pair<std::string, std::string>>& overrides) {
  XmlOutput xml;
  xml.Start("Types");
  xml.Attribute("xmlns", "http://schemas.openxmlformats.org/package/2006/content-types");
  for (const auto& [extension, type] : defaults) {
    xml.Start("Default");
    xml.Attribute("Extension", extension);
    xml.Attribute("ContentType", type);
    xml.End();
  }
  // In a package an override holds for one named part and wins over the default for its extension.
  for (const auto& [part, type] : overrides) {
    xml.Start("Override");
    xml.Attribute("PartName", part);
    xml.Attribute("ContentType", type);
    xml.End();
  }
  std::string out;
  return xml.Finish(out) ? out : "";
}

std::string RelationshipsPart(const std::vector<Relationship>& relationships) {
  XmlOutput xml;
  xml.Start("Relationships");
  xml.Attribute("xmlns", "http://schemas.openxmlformats.org/package/2006/relationships");
  for (const Relationship& relationship : relationships) {
    xml.Start("Relationship");
    xml.Attribute("Id", relationship.id);
    xml.Attribute("Type", relationship.type);
    xml.Attribute("Target", relationship.target);
    xml.End();
  }
  std::string out;
  return xml.Finish(out) ? out : "";
}

}  // namespace frengine::exporting
