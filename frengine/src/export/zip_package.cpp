/*
 * Builds a ZIP archive through libzip, holding each entry's bytes in memory until Close() writes
 * them all. The methods share one handle and one error text: the first failure is kept, later
 * calls to Add do nothing, and Close then returns false. The destructor discards an archive that
 * was not closed successfully.
 */
#include "export/zip_package.h"

namespace frengine::exporting {

ZipPackage::ZipPackage(const std::string& file) {
  int code = 0;
  zip_ = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip_ == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    error_ = zip_error_strerror(&error);
    zip_error_fini(&error);
  }
}

ZipPackage::~ZipPackage() {
  if (zip_ != nullptr) zip_discard(zip_);
}

void ZipPackage::Failed(const char* what) {
  if (error_.empty()) error_ = std::string(what) + ": " + zip_strerror(zip_);
}

void ZipPackage::Add(const std::string& name, std::string bytes, Compression compression) {
  if (zip_ == nullptr || !error_.empty()) return;
  // libzip reads this buffer when the archive is closed, so the bytes must stay put; a deque
  // leaves earlier strings in place as it grows.
  contents_.push_back(std::move(bytes));
  const std::string& held = contents_.back();
  zip_source_t* source = zip_source_buffer(zip_, held.data(), held.size(), 0);
  if (source == nullptr) return Failed("cannot add an entry");
  const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // libzip takes over the source only when the add succeeds.
    zip_source_free(source);
    return Failed("cannot add an entry");
  }
  const zip_int32_t method = compression == Compression::Store ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
  const zip_uint32_t level = compression == Compression::Fast ? 1 : 0;  // 0: the default level
  if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), method, level) != 0)
    return Failed("cannot set the compression");
}

bool ZipPackage::Close() {
  if (zip_ == nullptr || !error_.empty()) return false;
  if (zip_close(zip_) != 0) {
    Failed("cannot write the archive");
    return false;
  }
  zip_ = nullptr;
  return true;
}

}  // namespace frengine::exporting
