// Driver of the frame-callback fuzz target for compilers without libFuzzer:
// runs the target on every file named on the command line (or in the
// directories named), then on a bounded, reproducible series of mutations
// of real JPEG frames.
//
//   scancore_stream_fuzz_replay [--mutations N] [FILE|DIR]...
#include "jpeg_fixture.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Gathers a corpus from the command line, adds five built-in seeds, and passes every entry
// unchanged to the fuzz target in this same process. After that it cycles through the corpus,
// altering a fresh copy of one entry per run. The target's result is ignored, so a failure shows
// only as a crash or a sanitizer abort.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::vector<std::uint8_t>& input) { LLVMFuzzerTestOneInput(input.data(), input.size()); }

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> joined(std::initializer_list<const std::vector<std::uint8_t>*> parts) {
  std::vector<std::uint8_t> out;
  for (const auto* p : parts) {
    // The separator is written only between parts, so the target cuts the result back into the
    // same frames.
    if (!out.empty()) {
      out.insert(out.end(), {'F', 'R', 'M', '|'});
    }
    out.insert(out.end(), p->begin(), p->end());
  }
  return out;
}

std::vector<std::uint8_t> mutate(std::vector<std::uint8_t> input, std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 4);
  const int edits = 1 + static_cast<int>(rng() % 4);
  // The emptiness test guards the modulo below: a truncation at offset 0 leaves no bytes to pick
  // from, which ends the edits early.
  for (int e = 0; e < edits && !input.empty(); ++e) {
    const std::size_t at = rng() % input.size();
    switch (kind(rng)) {
      case 0: input[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
      case 1: input[at] = static_cast<std::uint8_t>(rng()); break;
      case 2: input.resize(at); break;
      case 3: input.insert(input.begin() + static_cast<long>(at), static_cast<std::uint8_t>(rng())); break;
      case 4: input[at] = 0xFF; break;  // a stray marker
    }
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  long mutations = 3000;
  std::vector<std::vector<std::uint8_t>> corpus;
  for (int i = 1; i < argc; ++i) {
    // The value is consumed here by advancing i. A trailing --mutations without a value falls
    // through and is taken as a path.
    if (std::strcmp(argv[i], "--mutations") == 0 && i + 1 < argc) {
      mutations = std::strtol(argv[++i], nullptr, 10);
      continue;
    }
    const std::filesystem::path path(argv[i]);
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        corpus.push_back(read_file(entry.path()));
      }
    } else {
      corpus.push_back(read_file(path));
    }
  }

  const auto preview = scancore_test::make_jpeg(1536, 16, 40, "p");
  const auto tall = scancore_test::make_jpeg(1536, 1152, 90, "t");
  const auto original = scancore_test::make_jpeg(2448, 16, 200, "o");
  // The joined seeds cover a plain pair, two originals in a row before a preview width, and a pair
  // with previews around it.
  const std::vector<std::vector<std::uint8_t>> seeds = {
      preview, original, joined({&original, &preview}), joined({&original, &original, &tall}),
      joined({&preview, &original, &preview, &preview})};
  corpus.insert(corpus.end(), seeds.begin(), seeds.end());

  for (const auto& input : corpus) {
    run(input);
  }
  // The fixed seed makes the generator yield the same numbers on each run.
  std::mt19937 rng(20261218);
  for (long i = 0; i < mutations; ++i) {
    // The seeds keep the corpus from being empty, so the modulo is valid. With five entries, i = 7
    // mutates entry 2; mutate takes its input by value, so edits never accumulate.
    run(mutate(corpus[static_cast<std::size_t>(i) % corpus.size()], rng));
  }
  std::printf("ran %zu inputs and %ld mutations\n", corpus.size(), mutations);
  return 0;
}
