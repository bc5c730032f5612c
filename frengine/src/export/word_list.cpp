/*
 * Looks words up in a language's hunspell dictionary. The first call of Knows tries the installed
 * candidates in order and keeps the first that opens; later calls reuse it, or the fact that none
 * was found.
 */
#include "export/word_list.h"

#include <hunspell/hunspell.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace frengine::exporting {
namespace {

/** Where Debian's hunspell dictionaries are. */
constexpr const char* kDictionaries = "/usr/share/hunspell/";

/** The dictionary names that may hold \p language, in order of preference. */
std::vector<const char*> DictionaryNames(const std::string& language) {
  static const struct {
    const char* code;
    std::vector<const char*> names;
  } names[] = {
      {"eng", {"en_US", "en_GB", "en_CA", "en_AU"}}, {"deu", {"de_DE", "de_AT", "de_CH"}},
      {"fra", {"fr_FR", "fr"}},                     {"rus", {"ru_RU"}},
      {"spa", {"es_ES", "es"}},                     {"ita", {"it_IT"}},
      {"por", {"pt_PT", "pt_BR"}},                  {"nld", {"nl", "nl_NL"}},
      {"pol", {"pl_PL"}},                           {"ukr", {"uk_UA"}},
  };
  for (const auto& entry : names)
    if (language == entry.code) return entry.names;
  return {};
}

}  // namespace

struct WordList::Dictionary {
  Hunhandle* handle;
  ~Dictionary() { Hunspell_destroy(handle); }
};

WordList::WordList(std::string language) : language_(std::move(language)) {}

// Defined here, where Dictionary is complete, because unique_ptr needs the whole type to delete
// it.
WordList::~WordList() = default;

bool WordList::Knows(const std::string& word) const {
  if (!loaded_) {
    // Set before the search, so a language without a dictionary is not looked for again on each
    // word.
    loaded_ = true;
    for (const char* name : DictionaryNames(language_)) {
      const std::string base = std::string(kDictionaries) + name;
      std::error_code error;
      // Both files are needed; the error_code form makes a failed check count as absent instead of
      // throwing.
      if (!std::filesystem::exists(base + ".dic", error) || !std::filesystem::exists(base + ".aff", error)) continue;
      Hunhandle* handle = Hunspell_create((base + ".aff").c_str(), (base + ".dic").c_str());
      if (handle == nullptr) continue;
      dictionary_ = std::make_unique<Dictionary>(handle);
      break;
    }
  }
  if (!dictionary_ || word.empty()) return false;
  // A dictionary in another encoding than UTF-8 is asked about ASCII only.
  const std::string encoding = Hunspell_get_dic_encoding(dictionary_->handle);
  // The word is UTF-8, so its bytes beyond ASCII would mean other characters in such a dictionary:
  // "Haus" is looked up, "Häuser" is answered false.
  if (encoding != "UTF-8")
    for (char c : word)
      if (static_cast<unsigned char>(c) >= 0x80) return false;
  return Hunspell_spell(dictionary_->handle, word.c_str()) != 0;
}

}  // namespace frengine::exporting
