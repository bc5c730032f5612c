// A private directory for a test's files, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class TempDir
{
public:
  TempDir()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "scancore-test-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data()))
      m_path = made;
  }
  ~TempDir()
  {
    std::error_code ec;
    if (!m_path.empty())
      std::filesystem::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return m_path; }
  std::string file(const std::string& name) const { return (m_path / name).string(); }
  /* Names of the entries in the directory. */
  std::vector<std::string> entries() const
  {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(m_path))
      out.push_back(e.path().filename().string());
    return out;
  }

private:
  std::filesystem::path m_path;
};
