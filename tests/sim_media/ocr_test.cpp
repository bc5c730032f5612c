// The original image must be readable by OCR: Tesseract reads it back with a
// character error rate of at most 2 % against the page's own text.

#include <scansim/media.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs argv (no shell) and returns its standard output; exit status in *status.
std::string run(const std::vector<std::string>& argv, int* status) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    waitpid(pid, status, 0);
  } else {
    *status = -1;
  }
  close(fds[0]);
  return out;
}

std::string normalise_spaces(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = diagonal + (a[i - 1] != b[j - 1]);
      diagonal = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitution});
    }
  }
  return row[b.size()];
}

TEST(EditDistance, CountsInsertionsDeletionsAndSubstitutions) {
  EXPECT_EQ(edit_distance("", ""), 0u);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("abc", ""), 3u);
  EXPECT_EQ(normalise_spaces("  a\n\nb \t c\n"), "a b c");
}

TEST(Ocr, TesseractReadsTheOriginalImage) {
  scansim::FrameSource source("", 1536, 1152, 3264, 2448);
  const std::vector<std::uint8_t>& original = source.original(0);

  std::string dir_name = (fs::temp_directory_path() / "scansim-ocr-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_name.data()), nullptr);
  const fs::path dir = dir_name;
  const fs::path image = dir / "original.jpg";
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(original.data()), std::streamsize(original.size()));

  int status = 0;
  const std::string text = run({"tesseract", image.string(), "stdout", "-l", "eng"}, &status);
  fs::remove_all(dir);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "tesseract failed";

  const std::string expected = normalise_spaces(scansim::default_page_text());
  const std::string read = normalise_spaces(text);
  const double cer = double(edit_distance(expected, read)) / double(expected.size());
  RecordProperty("cer_percent", std::to_string(cer * 100));
  EXPECT_LE(cer, 0.02) << "read:\n" << read;
}

}  // namespace
