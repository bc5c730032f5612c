// The stored form of a recognised document's layout: a versioned binary
// record with a checksum, so that a damaged or foreign file reads as nothing.
#pragma once

#include "layout/page_layout.h"

#include <optional>
#include <string>

namespace frengine::cache {

/** What is kept of one recognition. */
struct Record {
  layout::Document layout;
  bool smoothed = false;  // the smoothed reading of a noisy photograph was kept
  float turn = 0;         // the degrees the page was turned by to straighten it
  bool cleaned = false;   // the page was cut out of the photograph and squared first (CleanedPhoto)
};

/** \p record in its stored form. */
std::string Encode(const Record& record);

/** The record stored in \p bytes; nothing when they are damaged, cut short
 *  or of another version. */
std::optional<Record> Decode(const std::string& bytes);

}  // namespace frengine::cache
