// Language names of the engine interface mapped onto Tesseract's language data.
#include "languages.h"

#include "text.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <sys/stat.h>

namespace frengine {
namespace {

// Several names may share one code, as the three Portuguese entries do; ResolveLanguages drops the
// repeats.
struct LanguageName {
  const wchar_t* name;
  const char* code;
};

// The engine's usual language names. Tesseract's codes are accepted as well.
constexpr LanguageName kLanguageNames[] = {
    {L"English", "eng"},         {L"German", "deu"},
    {L"French", "fra"},          {L"Russian", "rus"},
    {L"ChinesePRC", "chi_sim"},  {L"ChineseTaiwan", "chi_tra"},
    {L"Spanish", "spa"},         {L"Italian", "ita"},
    {L"PortugueseStandard", "por"}, {L"PortugueseBrazilian", "por"},
    {L"Portuguese", "por"},      {L"Dutch", "nld"},
    {L"Polish", "pol"},          {L"Ukrainian", "ukr"},
    {L"Czech", "ces"},           {L"Slovak", "slk"},
    {L"Hungarian", "hun"},       {L"Romanian", "ron"},
    {L"Bulgarian", "bul"},       {L"Croatian", "hrv"},
    {L"Serbian", "srp"},         {L"Slovenian", "slv"},
    {L"Greek", "ell"},           {L"Turkish", "tur"},
    {L"Swedish", "swe"},         {L"Danish", "dan"},
    {L"NorwegianBokmal", "nor"}, {L"Norwegian", "nor"},
    {L"Finnish", "fin"},         {L"Estonian", "est"},
    {L"Latvian", "lav"},         {L"Lithuanian", "lit"},
    {L"Catalan", "cat"},         {L"Latin", "lat"},
    {L"Japanese", "jpn"},        {L"Korean", "kor"},
    {L"Arabic", "ara"},          {L"Hebrew", "heb"},
    {L"Hindi", "hin"},           {L"Thai", "tha"},
    {L"Vietnamese", "vie"},      {L"Indonesian", "ind"},
};

// Both strings must end together: "ENGLISH" matches "English", but "Eng" stops early and fails the
// last test.
bool SameIgnoringCase(const std::wstring& a, const wchar_t* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != L'\0'; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return i == a.size() && b[i] == L'\0';
}

/** A Tesseract code: letters, digits and '_' only, so it is a plain file name. */
bool LooksLikeCode(const std::wstring& entry) {
  return !entry.empty() && std::all_of(entry.begin(), entry.end(), [](wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'_';
  });
}

// The folder is looked up anew on each call, so a changed TESSDATA_PREFIX takes effect at the next
// check. A folder with the right name does not count as language data.
bool Installed(const std::string& code) {
  struct stat st {};
  const std::string file = TessdataDir() + "/" + code + ".traineddata";
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::wstring Trim(const std::wstring& text) {
  const auto first = text.find_first_not_of(L" \t");
  // Text that is empty or all blanks has no first character to keep, and SplitList drops the empty
  // result.
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

std::vector<std::wstring> SplitList(const std::wstring& list) {
  std::vector<std::wstring> entries;
  std::size_t start = 0;
  // The last entry ends at list.size(), which moves start one past it and ends the loop. "eng,
  // +deu" is cut at 3, 5 and 9: the blank piece between the separators is skipped, leaving "eng"
  // and "deu".
  while (start <= list.size()) {
    std::size_t end = list.find_first_of(L",+", start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring entry = Trim(list.substr(start, end - start));
    if (!entry.empty()) entries.push_back(std::move(entry));
    start = end + 1;
  }
  return entries;
}

/** The code of one entry, or a failure naming it. */
HRESULT ResolveEntry(const std::wstring& entry, std::string& code) {
  // Names are tried before codes. A known name settles the matter even when its data is absent, so
  // the caller learns which data to install instead of being told that the language is unknown.
  for (const auto& known : kLanguageNames) {
    if (!SameIgnoringCase(entry, known.name)) continue;
    code = known.code;
    if (Installed(code)) return S_OK;
    return Fail(E_INVALIDARG, L"The language \"" + entry + L"\" is not installed (Tesseract language data \"" +
                                  FromUtf8(code) + L"\" is missing)");
  }
  // The character check keeps separators and dots out of the file name that Installed builds.
  // "osd" is Tesseract's orientation and script data, not a language to read text with. The
  // entry's case is kept, so "ENG" looks for ENG.traineddata.
  if (LooksLikeCode(entry) && entry != L"osd") {
    code = ToUtf8(entry);
    if (Installed(code)) return S_OK;
  }
  return Fail(E_INVALIDARG, L"Unknown language \"" + entry + L"\"");
}

}  // namespace

// An empty variable counts as unset. Trailing slashes are removed because Installed adds its own,
// but a lone "/" stays, as it is the root folder.
std::string TessdataDir() {
  const char* prefix = std::getenv("TESSDATA_PREFIX");
  std::string dir = prefix != nullptr && *prefix != '\0' ? prefix : FRENGINE_TESSDATA_DIR;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// Codes keep the order of the list: with both installed, "English,eng,German" gives eng, deu. The
// first entry that fails ends the work, and codes may then hold the entries before it, so use it
// only on success.
HRESULT ResolveLanguages(const std::wstring& list, std::vector<std::string>& codes) {
  codes.clear();
  const std::vector<std::wstring> entries = SplitList(list);
  if (entries.empty()) return Fail(E_INVALIDARG, L"The language list \"" + list + L"\" names no language");
  for (const auto& entry : entries) {
    std::string code;
    if (const HRESULT hr = ResolveEntry(entry, code); FAILED(hr)) return hr;
    // Repeats are compared as codes, not as entries, so a name and its code count as the same
    // language.
    if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  return S_OK;
}

HRESULT LanguageDatabase::CreateTextLanguageFromList(BSTR languageList, ITextLanguage** result) {
  if (const HRESULT hr = PrepareOut(result, "CreateTextLanguageFromList"); FAILED(hr)) return hr;
  std::vector<std::string> codes;
  // A std::wstring must not be built from a null pointer, so a null list is passed on as an empty
  // one and fails as naming no language.
  if (const HRESULT hr = ResolveLanguages(languageList != nullptr ? languageList : L"", codes); FAILED(hr))
    return hr;
  *result = new TextLanguage(std::move(codes));
  return S_OK;
}

}  // namespace frengine
