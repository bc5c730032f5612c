// The library exports plain, undecorated names only: its functions and the
// error table, nothing of its insides or of the libraries it uses.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// The set is empty when nm cannot be started and also when it prints no usable line, so the caller
// has to check for that.
std::set<std::string> exported_symbols(const std::string& library)
{
    // Reads the dynamic symbol table without the symbols the library merely imports.
    const std::string command = "nm -D --defined-only '" + library + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::set<std::string> names;
    if (!pipe)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol has three fields, such as "0000000000001130 T ZEB_Free"; lines with
        // fewer are skipped.
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    return names;
}

TEST(Exports, OnlyTheLibrarysOwnNames)
{
    const char* library = std::getenv("ZEB_LIBRARY");
    ASSERT_NE(library, nullptr);
    const std::set<std::string> names = exported_symbols(library);
    // An empty set would let the prefix loop at the end pass without checking anything.
    ASSERT_FALSE(names.empty());

    for (const char* name :
         {"_zeb_err", "ZEB_GetVersion", "ZEB_GetErrorStr", "ZEB_Alloc", "ZEB_Free", "ZEB_STRCOPY",
          "ZEB_STRCAT", "ZEB_UTF8_To_UNICODE", "ZEB_UNICODE_To_UTF8", "ZEB_EncBase64",
          "ZEB_DecBase64", "ZEB_EncRSA", "ZEB_DecRSA", "ZEB_EncAES", "ZEB_DecAES", "ZEB_MD5"}) {
        EXPECT_EQ(names.count(name), 1u) << name << " is not exported";
    }
    for (const std::string& name : names) {
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_TRUE(name == "_zeb_err" || name.rfind("ZEB_", 0) == 0)
            << name << " is exported";
    }
}

} // namespace
