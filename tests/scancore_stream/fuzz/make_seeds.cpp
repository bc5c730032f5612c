// Writes the seed frames of the fuzz target into a directory.
#include "jpeg_fixture.h"

#include <cstdio>
#include <fstream>
#include <string>

// Encodes one frame 1536 wide and one 2448 wide, then stores each alone and both joined as a
// single input. The directory must exist already, because ofstream creates none.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  const auto preview = scancore_test::make_jpeg(1536, 16, 40, "p");
  const auto original = scancore_test::make_jpeg(2448, 16, 200, "o");
  write("preview.jpg", preview);
  write("original.jpg", original);
  // The original goes first, and the four bytes between must match the target's separator, or it
  // sees one frame.
  std::vector<std::uint8_t> pair = original;
  pair.insert(pair.end(), {'F', 'R', 'M', '|'});
  pair.insert(pair.end(), preview.begin(), preview.end());
  write("pair.bin", pair);
  return 0;
}
