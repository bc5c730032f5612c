// The words of a language as its hunspell dictionary has them, for joining
// words hyphenated at a line's end.
#pragma once

#include <memory>
#include <string>

namespace frengine::exporting {

class WordList {
 public:
  /** The word list of \p language (a Tesseract code: "eng", "deu"), loaded
   *  when first asked; without an installed dictionary it knows no word. */
  explicit WordList(std::string language);
  ~WordList();
  WordList(const WordList&) = delete;
  WordList& operator=(const WordList&) = delete;

  /** True when UTF-8 \p word is a word of the language. */
  bool Knows(const std::string& word) const;

 private:
  struct Dictionary;
  std::string language_;
  mutable bool loaded_ = false;
  mutable std::unique_ptr<Dictionary> dictionary_;
};

}  // namespace frengine::exporting
