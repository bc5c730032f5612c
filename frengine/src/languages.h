// Recognition languages: the engine's language names, Tesseract's codes and
// the objects that carry a checked language list.
#pragma once

#include "object.h"

#include <string>
#include <vector>

namespace frengine {

/** The folder of Tesseract's language data (TESSDATA_PREFIX or the built-in default). */
std::string TessdataDir();

/**
 * Resolves a language list ("English,German", "eng,deu" or mixed; ',' or '+'
 * separates entries, blanks around them are ignored) to Tesseract codes
 * without repeats. Returns S_OK, or a failure with a description naming the
 * first entry that is unknown or whose language data is not installed.
 */
HRESULT ResolveLanguages(const std::wstring& list, std::vector<std::string>& codes);

/** A checked list of Tesseract language codes. */
class TextLanguage final : public Object<ITextLanguage> {
 public:
  explicit TextLanguage(std::vector<std::string> codes) : codes_(std::move(codes)) {}
  const std::vector<std::string>& Codes() const { return codes_; }

 private:
  std::vector<std::string> codes_;
};

class LanguageDatabase final : public Object<ILanguageDatabase> {
 public:
  FRENGINE_ILANGUAGEDATABASE_RESERVED(FRENGINE_RESERVED_IMPL)
  HRESULT CreateTextLanguageFromList(BSTR languageList, ITextLanguage** result) override;
};

}  // namespace frengine
