// The surface of the shipped libscancore.so: its dynamic symbol table holds
// exactly the entry points, the factory, the library's object, the two
// placeholders and the exported classes; loading it creates the object and
// nothing else happens until the host calls.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cls_decl_export.h"
#include "stderr_capture.h"

// The factory's objects, kept reachable (the library never releases them).
Ccls_decl_export* g_kept[2];

namespace {

const char* g_library = nullptr;

std::string run(const std::string& command)
{
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe)
    return {};
  std::string out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
    out.append(buffer.data(), n);
  return out;
}

std::set<std::string> lines(const std::string& text)
{
  std::set<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    out.insert(text.substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  out.erase("");
  return out;
}

bool sanitizer_symbol(const std::string& name)
{
  for (const char* prefix : {"__asan", "__odr_asan", "__ubsan", "__tsan", "__sancov", "__lsan"})
    if (name.rfind(prefix, 0) == 0)
      return true;
  return false;
}

TEST(ExportedSymbols, ExactlyTheInterface)
{
  const std::string raw = run(std::string("nm -D --defined-only --format=just-symbols '") + g_library + "'");
  ASSERT_FALSE(raw.empty());
  std::set<std::string> got;
  for (const std::string& name : lines(raw))
    if (!sanitizer_symbol(name))
      got.insert(name);
  // The abstract class's vtable has no key function; it appears where the
  // compiler keeps the inline constructor out of line.
  got.erase("_ZTV16Ccls_decl_export");

  const std::set<std::string> expected = {
    // entry points, factory and object, undecorated
    "opencam", "capture", "getstillsize", "getstilldata", "freedevice", "getframe",
    "getUSBConnectStatus", "GetClass_VEXADC", "cls_videoctrl",
    // the two placeholders, decorated
    "_Z17list_vexa_devicesB5cxx11v", "_Z11open_devicei",
    // the exported class
    "_ZN15cls_decl_exportC1Ev", "_ZN15cls_decl_exportC2Ev",
    "_ZN15cls_decl_exportD0Ev", "_ZN15cls_decl_exportD1Ev", "_ZN15cls_decl_exportD2Ev",
    "_ZN15cls_decl_export11cls_opencamEiiPcS0_",
    "_ZN15cls_decl_export16cls_getstillsizeERmS0_",
    "_ZN15cls_decl_export16cls_getstilldataEPcS0_",
    "_ZN15cls_decl_export11cls_captureEv",
    "_ZN15cls_decl_export14cls_freedeviceEv",
    "_ZN15cls_decl_export12cls_getframeEPcm",
    "_ZN15cls_decl_export23cls_getUSBConnectStatusEv",
    "_ZTV15cls_decl_export", "_ZTI15cls_decl_export", "_ZTS15cls_decl_export",
    "_ZTI16Ccls_decl_export", "_ZTS16Ccls_decl_export",
  };
  EXPECT_EQ(got, expected);
}

TEST(ExportedSymbols, SonameCarriesTheMajorVersion)
{
  const std::string dynamic = run(std::string("readelf -d '") + g_library + "'");
  EXPECT_NE(dynamic.find("Library soname: [libscancore.so.1]"), std::string::npos) << dynamic;
}

TEST(LoadedLibrary, CreatesItsObjectAndPlaceholdersAnswer)
{
  StderrCapture err;
  void* lib = dlopen(g_library, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();

  auto object = static_cast<Ccls_decl_export**>(dlsym(lib, "cls_videoctrl"));
  ASSERT_NE(object, nullptr);
  EXPECT_NE(*object, nullptr);

  using factory_t = Ccls_decl_export* (*)();
  auto factory = reinterpret_cast<factory_t>(dlsym(lib, "GetClass_VEXADC"));
  ASSERT_NE(factory, nullptr);
  Ccls_decl_export* a = factory();
  Ccls_decl_export* b = factory();
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_NE(a, *object);

  using list_t = std::vector<std::pair<std::string, int>> (*)();
  auto list = reinterpret_cast<list_t>(dlsym(lib, "_Z17list_vexa_devicesB5cxx11v"));
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list().empty());

  using open_t = int (*)(int);
  auto open_device = reinterpret_cast<open_t>(dlsym(lib, "_Z11open_devicei"));
  ASSERT_NE(open_device, nullptr);
  testing::internal::CaptureStdout();
  open_device(17);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open device...\n");

  // Loading and these calls make no USB work and write no diagnostic.
  EXPECT_EQ(err.text(), "");

  // The library never releases the factory's objects; they stay reachable.
  g_kept[0] = a;
  g_kept[1] = b;
}

} // namespace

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
