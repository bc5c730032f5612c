/*
 * Holds the helpers that turn a recognised layout into what a format writer puts out: paragraph
 * text and size, language tags, identifiers, timestamps and encoded images. The functions keep no
 * state between calls and can be used in any order. WriteBytes reports failure as text, with ""
 * for success, while EncodeImage reports it as false. The paragraph pointers given out refer into
 * the caller's page, which must stay alive and unchanged while they are used.
 */
#include "export/source.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <random>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace frengine::exporting {

std::string WriteBytes(const std::string& file, const std::string& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
  if (!out) return std::strerror(errno);
  if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size()) return std::strerror(errno);
  // Buffered bytes may reach the disk only at the close, so its result counts as part of the
  // write. Releasing the pointer first keeps the deleter from closing the file a second time.
  if (std::fclose(out.release()) != 0) return std::strerror(errno);
  return "";
}

std::u32string CodePoints(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many continuation bytes follow: 0x41 gives 0, 0xE2 gives 2, and a
    // stray 0x80 gives -1.
    const int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    // A sequence cut off by the end of the text must not be read past it: E2 82 alone gives two
    // U+FFFD, one for each byte.
    if (extra < 0 || (extra > 0 && i + extra >= text.size())) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // Keeps the lead byte's payload bits; each continuation byte then adds six. E2 82 AC goes 0x2,
    // 0x82, 0x20AC, the euro sign.
    char32_t code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool good = true;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      good = good && (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    out += good ? code : U'\uFFFD';
    // After a bad sequence only the lead byte is skipped, so the bytes behind it are read afresh:
    // C3 41 gives U+FFFD and then "A".
    i += good ? extra + 1 : 1;
  }
  return out;
}

std::string ParagraphText(const layout::Paragraph& paragraph) {
  std::string text;
  for (const layout::Line& line : paragraph.lines) {
    const std::string lineText = layout::LineText(line);
    if (lineText.empty()) continue;
    if (!text.empty()) text += '\n';
    text += lineText;
  }
  return text;
}

float ParagraphFontSize(const layout::Paragraph& paragraph) {
  std::vector<float> sizes;
  for (const layout::Line& line : paragraph.lines)
    if (line.fontSize > 0) sizes.push_back(line.fontSize);
  if (sizes.empty()) return 11;
  // Only the middle element needs its sorted place. With an even count that is the upper of the
  // two middle sizes: 9, 10, 12, 14 gives 12.
  std::nth_element(sizes.begin(), sizes.begin() + sizes.size() / 2, sizes.end());
  return sizes[sizes.size() / 2];
}

std::vector<const layout::Paragraph*> Paragraphs(const layout::Page& page) {
  std::vector<const layout::Paragraph*> paragraphs;
  for (const layout::Block& block : page.blocks)
    for (const layout::Paragraph& paragraph : block.paragraphs) paragraphs.push_back(&paragraph);
  return paragraphs;
}

namespace {

const char* TagOf(const std::string& code) {
  static const struct {
    const char* code;
    const char* tag;
  } tags[] = {
      {"eng", "en"}, {"deu", "de"}, {"fra", "fr"}, {"rus", "ru"}, {"chi_sim", "zh-CN"}, {"chi_tra", "zh-TW"},
      {"spa", "es"}, {"ita", "it"}, {"por", "pt"}, {"nld", "nl"}, {"pol", "pl"}, {"ukr", "uk"},
      {"ces", "cs"}, {"slk", "sk"}, {"hun", "hu"}, {"ron", "ro"}, {"bul", "bg"}, {"hrv", "hr"},
      {"srp", "sr"}, {"slv", "sl"}, {"ell", "el"}, {"tur", "tr"}, {"swe", "sv"}, {"dan", "da"},
      {"nor", "no"}, {"fin", "fi"}, {"est", "et"}, {"lav", "lv"}, {"lit", "lt"}, {"cat", "ca"},
      {"lat", "la"}, {"jpn", "ja"}, {"kor", "ko"}, {"ara", "ar"}, {"heb", "he"}, {"hin", "hi"},
      {"tha", "th"}, {"vie", "vi"}, {"ind", "id"},
  };
  for (const auto& entry : tags)
    if (code == entry.code) return entry.tag;
  return "und";
}

}  // namespace

std::string LanguageTag(const layout::Document& document) {
  // Only an empty list gives "en"; a first language missing from the table gives "und", the tag
  // for an undetermined language.
  return document.languages.empty() ? "en" : TagOf(document.languages.front());
}

std::vector<std::string> LanguageTags(const layout::Document& document) {
  std::vector<std::string> tags;
  for (const std::string& code : document.languages) {
    const std::string tag = TagOf(code);
    // Compares tags, not codes, so several languages missing from the table leave a single "und".
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  }
  if (tags.empty()) tags.push_back("en");
  return tags;
}

std::string NewUuid() {
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::uint64_t high = random(), low = random();
  high = (high & ~0xF000ull) | 0x4000ull;                       // version 4
  // Sets the top two bits to 10, so the fourth group starts with 8, 9, a or b.
  low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;  // RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof text, "%08llx-%04llx-%04llx-%04llx-%012llx",
                static_cast<unsigned long long>(high >> 32), static_cast<unsigned long long>((high >> 16) & 0xFFFF),
                static_cast<unsigned long long>(high & 0xFFFF), static_cast<unsigned long long>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

std::string UtcTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool EncodeImage(Pix* image, std::string& bytes, std::string& type) {
  if (image == nullptr) return false;
  l_uint8* data = nullptr;
  size_t size = 0;
  int failed = 1;
  if (pixGetDepth(image) == 1) {
    type = "png";
    failed = pixWriteMemPng(&data, &size, image, 0.0f);
  } else {
    type = "jpeg";
    // The JPEG encoder gets 8 or 32 bits per pixel without a colour map; other images are
    // converted first. pixClone only adds a reference, so the pixDestroy below is right for both
    // cases and leaves the caller's image alive.
    Pix* plain = pixGetColormap(image) != nullptr || (pixGetDepth(image) != 8 && pixGetDepth(image) != 32)
                     ? pixConvertTo32(image)
                     : pixClone(image);
    if (plain != nullptr) failed = pixWriteMemJpeg(&data, &size, plain, 85, 0);
    pixDestroy(&plain);
  }
  // On failure the bytes are left as they were, but the type has already been set.
  if (failed != 0 || data == nullptr) {
    lept_free(data);
    return false;
  }
  bytes.assign(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return true;
}

}  // namespace frengine::exporting
