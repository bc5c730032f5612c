/*
 * Cuts a font down to the characters a document uses and lends the result a file path for
 * libraries that load fonts by name. DocumentCharacters() gathers the characters, SubsetFont()
 * turns them and a font file into the bytes of a smaller font, and FontFile holds those bytes in
 * an unnamed file. Failure travels as an empty string: no subset gives empty bytes, and these give
 * an empty Path().
 */
#include "export/font_subset.h"

#include "export/harfbuzz_owners.h"
#include "export/source.h"

#include <hb-subset.h>
#include <hb.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace frengine::exporting {
namespace {

struct InputReleaser {
  void operator()(hb_subset_input_t* input) const { hb_subset_input_destroy(input); }
};

/** Writes all of \p bytes to \p fd. */
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal may interrupt the write before any byte is taken; it is then tried again. A short
    // write goes on from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::u32string DocumentCharacters(const layout::Document& document) {
  std::u32string all = U" ";
  for (const auto& page : document.pages)
    for (const auto& block : page.blocks)
      for (const auto& paragraph : block.paragraphs)
        for (const auto& line : paragraph.lines)
          for (const auto& word : line.words) all += CodePoints(word.text);
  // std::unique only removes neighbours that are equal, so the sort has to come first.
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

std::string SubsetFont(const std::string& file, const std::u32string& characters) {
  HbBlob blob(hb_blob_create_from_file_or_fail(file.c_str()));
  if (!blob) return "";
  HbFace face(hb_face_create(blob.get(), 0));
  std::unique_ptr<hb_subset_input_t, InputReleaser> input(hb_subset_input_create_or_fail());
  if (!face || !input) return "";
  hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());
  for (const char32_t c : characters) hb_set_add(unicodes, static_cast<hb_codepoint_t>(c));
  hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_NO_HINTING);
  HbFace subset(hb_subset_or_fail(face.get(), input.get()));
  if (!subset) return "";
  HbBlob result(hb_face_reference_blob(subset.get()));
  unsigned int length = 0;
  const char* data = hb_blob_get_data(result.get(), &length);
  return data != nullptr ? std::string(data, length) : std::string();
}

FontFile::FontFile(const std::string& bytes) {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (bytes.empty()) return;
  // O_TMPFILE creates a file without a directory entry, so it disappears once its last descriptor
  // is closed.
  fd_ = ::open(error ? "/tmp" : folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  if (!WriteAll(fd_, bytes)) return;
  // Set only after all bytes are written, so a non-empty path means a complete file. The path
  // works only within this process and while the descriptor is open.
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

FontFile::~FontFile() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace frengine::exporting
