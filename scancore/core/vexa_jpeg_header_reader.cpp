/*
 * Parses JPEG headers with one decompressor kept between calls, replacing two of libjpeg's memory
 * hooks so that small image allocations come from a fixed arena. A fatal error leaves libjpeg by
 * longjmp into read, which tears the decompressor down; a good header ends in an abort that
 * empties the image pool. The hooks find their reader through client_data.
 */
#include "vexa_jpeg_header_reader.h"

#include "vexa_diagnostics.h"

void _output_message(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX] = {};
  (*cinfo->err->format_message)(cinfo, message);
  VEXA_LOG_ERROR("frame header: %s", message);
}

void _error_exit(j_common_ptr cinfo) {
  // The cast holds because pub is the first member of my_error_mgr.
  auto* err = reinterpret_cast<my_error_mgr*>(cinfo->err);
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(err->setjmp_buffer, 1);
}

VEXA_Jpeg_Header_Reader::~VEXA_Jpeg_Header_Reader() {
  if (m_created) {
    jpeg_destroy_decompress(&m_cinfo);
  }
}

void VEXA_Jpeg_Header_Reader::read(const unsigned char* data, std::size_t size, int& width,
                                   int& height) {
  // Set anew in each call, because a jump is valid only while the function that called setjmp is
  // still running.
  if (setjmp(m_jerr.setjmp_buffer)) {
    jpeg_destroy_decompress(&m_cinfo);
    m_created = false;
    m_arena_used = 0;
    return;
  }
  if (!m_created) {
    m_cinfo.err = jpeg_std_error(&m_jerr.pub);
    m_jerr.pub.error_exit = _error_exit;
    m_jerr.pub.output_message = _output_message;
    jpeg_create_decompress(&m_cinfo);
    m_created = true;
    m_cinfo.client_data = this;
    // The library's own hooks are saved first, as the replacements pass on to them what the arena
    // does not serve.
    m_library_alloc_small = m_cinfo.mem->alloc_small;
    m_library_free_pool = m_cinfo.mem->free_pool;
    m_cinfo.mem->alloc_small = &VEXA_Jpeg_Header_Reader::alloc_small;
    m_cinfo.mem->free_pool = &VEXA_Jpeg_Header_Reader::free_pool;
  }
  jpeg_mem_src(&m_cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&m_cinfo, TRUE);
  width = static_cast<int>(m_cinfo.image_width);
  height = static_cast<int>(m_cinfo.image_height);
  jpeg_abort_decompress(&m_cinfo);  // back to the start, image memory released
}

void* VEXA_Jpeg_Header_Reader::alloc_small(j_common_ptr cinfo, int pool_id, std::size_t size) {
  auto* self = static_cast<VEXA_Jpeg_Header_Reader*>(cinfo->client_data);
  // Rounds up to a multiple of 16 to keep the next block aligned: 20 becomes 32, 16 stays 16.
  const std::size_t rounded = (size + 15) & ~static_cast<std::size_t>(15);
  if (pool_id == JPOOL_IMAGE && rounded <= sizeof self->m_arena - self->m_arena_used) {
    void* p = self->m_arena + self->m_arena_used;
    self->m_arena_used += rounded;
    return p;
  }
  return self->m_library_alloc_small(cinfo, pool_id, size);
}

void VEXA_Jpeg_Header_Reader::free_pool(j_common_ptr cinfo, int pool_id) {
  auto* self = static_cast<VEXA_Jpeg_Header_Reader*>(cinfo->client_data);
  if (pool_id == JPOOL_IMAGE) {
    self->m_arena_used = 0;
  }
  self->m_library_free_pool(cinfo, pool_id);
}
