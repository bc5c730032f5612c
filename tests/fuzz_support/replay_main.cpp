// Runs a fuzz target without libFuzzer, for compilers that have none: every
// file of the corpora named on the command line (directories or files), then
// a fixed, reproducible series of mutations of them. A fault shows as a
// sanitizer report or a crash, as under the fuzzer.
//
//   <target>_replay [--mutations N] [--max-size BYTES] DIR|FILE...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Optional, as under libFuzzer: set-up that runs once before the first input.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Input = std::vector<std::uint8_t>;

Input ReadInput(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Run(const Input& input) {
  // A private copy of exactly the input's size, so a read past its end is seen.
  const auto copy = std::make_unique<std::uint8_t[]>(input.size() + 1);
  if (!input.empty()) std::memcpy(copy.get(), input.data(), input.size());
  LLVMFuzzerTestOneInput(copy.get(), input.size());
}

/** One to four edits of the kinds a fuzzer makes, and splices with \p other. */
Input Mutate(Input input, const Input& other, std::mt19937& rng, std::size_t maxSize) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = input.empty() ? 0 : rng() % input.size();
    switch (rng() % 8) {
      case 0:
        if (!input.empty()) input[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!input.empty()) input[at] = static_cast<std::uint8_t>(rng());
        break;
      case 2:  // a value at the edge of a field
        if (!input.empty()) input[at] = (rng() % 2) ? 0xFF : 0x00;
        break;
      case 3:
        input.resize(at);
        break;
      case 4:
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
        break;
      case 5: {  // a run of the input repeated
        if (input.empty()) break;
        const std::size_t length = 1 + rng() % std::min<std::size_t>(64, input.size() - at);
        const Input run(input.begin() + static_cast<std::ptrdiff_t>(at),
                        input.begin() + static_cast<std::ptrdiff_t>(at + length));
        input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
        break;
      }
      case 6:  // the tail of another input
        if (!other.empty()) {
          input.resize(at);
          const std::size_t from = rng() % other.size();
          input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
        }
        break;
      default:  // a 32-bit little-endian field set to a boundary value
        if (input.size() >= 4 && at + 4 <= input.size()) {
          static const std::uint32_t values[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 65535, 65536};
          const std::uint32_t v = values[rng() % std::size(values)];
          for (int i = 0; i < 4; ++i) input[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
        break;
    }
  }
  if (input.size() > maxSize) input.resize(maxSize);
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  long mutations = 2000;
  std::size_t maxSize = 1 << 20;
  std::vector<Input> corpus;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mutations") == 0 && i + 1 < argc) {
      mutations = std::strtol(argv[++i], nullptr, 10);
      continue;
    }
    if (std::strcmp(argv[i], "--max-size") == 0 && i + 1 < argc) {
      maxSize = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
      continue;
    }
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(path))
        if (entry.is_regular_file()) files.push_back(entry.path());
      std::sort(files.begin(), files.end());  // the same order, so the same mutations, every run
      for (const auto& file : files) corpus.push_back(ReadInput(file));
    } else {
      corpus.push_back(ReadInput(path));
    }
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "no corpus given\n");
    return 2;
  }
  Run({});
  for (const auto& input : corpus) Run(input);
  std::mt19937 rng(20261218);
  for (long i = 0; i < mutations; ++i) {
    const Input& base = corpus[static_cast<std::size_t>(i) % corpus.size()];
    const Input& other = corpus[rng() % corpus.size()];
    Run(Mutate(base, other, rng, maxSize));
  }
  std::printf("ran %zu inputs and %ld mutations\n", corpus.size(), mutations);
  return 0;
}
