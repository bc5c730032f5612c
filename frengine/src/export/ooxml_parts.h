// Parts that the Office Open XML formats share: content types and
// relationships.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace frengine::exporting {

/** [Content_Types].xml: \p defaults maps extensions, \p overrides part names, to content types. */
std::string ContentTypesPart(const std::vector<std::pair<std::string, std::string>>& defaults,
                             const std::vector<std::pair<std::string, std::string>>& overrides);

struct Relationship {
  std::string id;
  std::string type;  // the type's URI
  std::string target;
};

/** A relationships part (.rels). */
std::string RelationshipsPart(const std::vector<Relationship>& relationships);

constexpr const char* kRelationshipsType = "application/vnd.openxmlformats-package.relationships+xml";
constexpr const char* kOfficeRelationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

}  // namespace frengine::exporting
