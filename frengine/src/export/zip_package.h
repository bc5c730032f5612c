// ZIP containers of the office and e-book formats, written with libzip.
#pragma once

#include <zip.h>

#include <deque>
#include <string>

namespace frengine::exporting {

/** A new ZIP file; entries are added in order and written on Close(). */
class ZipPackage {
 public:
  /** Creates (or truncates) \p file. */
  explicit ZipPackage(const std::string& file);
  ~ZipPackage();
  ZipPackage(const ZipPackage&) = delete;
  ZipPackage& operator=(const ZipPackage&) = delete;

  /** How an entry is compressed. */
  enum class Compression { Deflate, Fast, Store };

  /** Adds \p name holding \p bytes; Fast deflates at the quickest level,
   *  for large entries that compress little. */
  void Add(const std::string& name, std::string bytes, Compression compression = Compression::Deflate);
  /** Writes the file; false (with Error()) when anything failed. */
  bool Close();
  const std::string& Error() const { return error_; }

 private:
  void Failed(const char* what);

  zip_t* zip_ = nullptr;
  std::deque<std::string> contents_;  // held until the archive is written
  std::string error_;
};

}  // namespace frengine::exporting
