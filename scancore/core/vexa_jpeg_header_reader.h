// Reading the image size from the header of an in-memory JPEG.
#pragma once

#include <cstddef>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

/// Error manager of the header reader: libjpeg's standard one, with
/// error_exit jumping back to the reader and output_message writing to the
/// library's diagnostic lines instead of standard error.
struct my_error_mgr {
  jpeg_error_mgr pub;
  std::jmp_buf setjmp_buffer;
};

/// error_exit of my_error_mgr: passes libjpeg's message on, then jumps back.
void _error_exit(j_common_ptr cinfo);
/// output_message of my_error_mgr: libjpeg's message as an ERROR line.
void _output_message(j_common_ptr cinfo);

/// Reads the image size from in-memory JPEG headers. The decompressor stays
/// set up from one header to the next, and the little memory that a header
/// needs for the image comes from an arena of the reader's own, so reading
/// the header of a stream frame allocates nothing once the reader exists.
/// Used by one thread at a time.
class VEXA_Jpeg_Header_Reader {
public:
  VEXA_Jpeg_Header_Reader() = default;
  ~VEXA_Jpeg_Header_Reader();
  VEXA_Jpeg_Header_Reader(const VEXA_Jpeg_Header_Reader&) = delete;
  VEXA_Jpeg_Header_Reader& operator=(const VEXA_Jpeg_Header_Reader&) = delete;

  /// Sets width and height from the header; on an unreadable header libjpeg's
  /// message becomes an ERROR diagnostic line (so SCANCORE_LOG=off silences it), the decompressor is destroyed (made anew
  /// for the next header) and both values stay as they were.
  void read(const unsigned char* data, std::size_t size, int& width, int& height);

private:
  static void* alloc_small(j_common_ptr cinfo, int pool_id, std::size_t size);
  static void free_pool(j_common_ptr cinfo, int pool_id);

  jpeg_decompress_struct m_cinfo{};
  my_error_mgr m_jerr{};
  bool m_created = false;
  void* (*m_library_alloc_small)(j_common_ptr, int, std::size_t) = nullptr;
  void (*m_library_free_pool)(j_common_ptr, int) = nullptr;
  alignas(16) unsigned char m_arena[4096];
  std::size_t m_arena_used = 0;
};
