// The dynamic symbol table of libzeb: exactly the interface's functions and
// the error table, nothing the compiler, the C++ library or a sanitizer
// might add. The library's path is the first argument.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string g_library;

struct PipeCloser {
    void operator()(FILE* pipe) const { pclose(pipe); }
};

// Standard output of command.
std::string CommandOutput(const std::string& command)
{
    std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
    if (!pipe)
        return {};
    std::string out;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, pipe.get())) > 0)
        out.append(buf, got);
    return out;
}

TEST(ZebExports, DynamicSymbolsAreExactlyTheInterface)
{
    // name -> 'T' for a function, 'D' for data (any of D, R or B).
    const std::map<std::string, char> expected = {
        {"ZEB_GetVersion", 'T'},    {"ZEB_GetErrorStr", 'T'},     {"ZEB_Alloc", 'T'},
        {"ZEB_Free", 'T'},          {"ZEB_STRCOPY", 'T'},         {"ZEB_STRCAT", 'T'},
        {"ZEB_UTF8_To_UNICODE", 'T'}, {"ZEB_UNICODE_To_UTF8", 'T'}, {"ZEB_EncBase64", 'T'},
        {"ZEB_DecBase64", 'T'},     {"ZEB_EncRSA", 'T'},          {"ZEB_DecRSA", 'T'},
        {"ZEB_EncAES", 'T'},        {"ZEB_DecAES", 'T'},          {"ZEB_MD5", 'T'},
        {"ZEB_Log_Create", 'T'},    {"ZEB_Log_CreateEx", 'T'},    {"ZEB_Log_Print", 'T'},
        {"ZEB_Log_Delete", 'T'},    {"ZEB_Http_Create", 'T'},     {"ZEB_Http_Delete", 'T'},
        {"_zeb_err", 'D'},
    };

    std::istringstream lines(CommandOutput("nm -D --defined-only '" + g_library + "'"));
    std::map<std::string, char> found;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        ASSERT_FALSE(name.empty()) << "unexpected nm line: " << line;
        const char kind = (type == "D" || type == "R" || type == "B") ? 'D' : type[0];
        EXPECT_TRUE(found.emplace(name, kind).second) << "listed twice: " << name;
    }
    EXPECT_EQ(found, expected);
}

TEST(ZebExports, LibraryCarriesItsSoname)
{
    const std::string headers = CommandOutput("objdump -p '" + g_library + "'");
    EXPECT_NE(headers.find("SONAME               libzeb.so.1\n"), std::string::npos) << headers;
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    g_library = argv[1];
    return RUN_ALL_TESTS();
}
