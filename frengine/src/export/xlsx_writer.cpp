// Format 9: an Office Open XML workbook (libxlsxwriter): one worksheet per
// page, one row per text line, a table's cells as cells.
#include "export/cell_number.h"
#include "export/sheet_layout.h"
#include "export/writers.h"
#include "export/xml_output.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace frengine::exporting {
namespace {

constexpr std::size_t kMaxCellBytes = 32767;  // what a worksheet cell holds

/** \p text cut to what a cell holds, at a character boundary. */
std::string CellText(const std::string& text) {
  std::string safe = XmlSafe(text);
  if (safe.size() <= kMaxCellBytes) return safe;
  std::size_t end = kMaxCellBytes;
  while (end > 0 && (static_cast<unsigned char>(safe[end]) & 0xC0) == 0x80) --end;
  return safe.substr(0, end);
}

/** A file in memory, closed with its owner. */
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("workbook", MFD_CLOEXEC)) {}
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool Valid() const { return fd_ >= 0; }
  std::string Name() const { return "/proc/self/fd/" + std::to_string(fd_); }
  bool Read(std::string& bytes) const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

/** Writes and frees \p workbook. Closing a workbook writes its creation
 *  time through gmtime(), whose result lives in one buffer of the process:
 *  one workbook is closed at a time. */
lxw_error CloseWorkbook(lxw_workbook* workbook) {
  static std::mutex closing;
  const std::lock_guard<std::mutex> lock(closing);
  return workbook_close(workbook);
}

/** The number format showing \p number as it was written: "#,##0.00",
 *  "0%" and the like; "" for general. */
std::string NumberFormat(const CellNumber& number) {
  if (!number.grouped && !number.percent && number.decimals == 0) return "";
  std::string format = number.grouped ? "#,##0" : "0";
  if (number.decimals > 0) format += "." + std::string(static_cast<std::size_t>(number.decimals), '0');
  return number.percent ? format + "%" : format;
}

}  // namespace

std::string WriteXlsx(const Source& source, const std::string& file) {
  // libxlsxwriter reports its failures on standard error, which the engine
  // leaves alone: the workbook is made in memory, where writing it cannot
  // fail for want of room on a disk, and written out here.
  MemoryFile memory;
  if (!memory.Valid()) return std::strerror(errno);
  lxw_workbook* workbook = workbook_new(memory.Name().c_str());
  if (workbook == nullptr) return "cannot start the workbook";
  std::size_t number = 0;
  const std::string language = source.layout.languages.empty() ? "" : source.layout.languages.front();
  std::map<std::string, lxw_format*> formats;  // owned by the workbook
  const std::vector<layout::Page> blank(source.layout.pages.empty() ? 1 : 0);
  for (const layout::Page& page : source.layout.pages.empty() ? blank : source.layout.pages) {
    const std::string name = "Page " + std::to_string(++number);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.c_str());
    if (sheet == nullptr) {
      CloseWorkbook(workbook);
      return "cannot add a worksheet";
    }
    const SheetRows rows = SheetOf(page);
    for (std::size_t r = 0; r < rows.size() && r < LXW_ROW_MAX; ++r)
      for (std::size_t c = 0; c < rows[r].size() && c < LXW_COL_MAX; ++c) {
        if (rows[r][c].empty()) continue;
        if (const std::optional<CellNumber> value = ReadCellNumber(rows[r][c], language)) {
          lxw_format* format = nullptr;
          if (const std::string name = NumberFormat(*value); !name.empty()) {
            auto [it, added] = formats.emplace(name, nullptr);
            if (added) {
              it->second = workbook_add_format(workbook);
              if (it->second != nullptr) format_set_num_format(it->second, name.c_str());
            }
            format = it->second;
          }
          if (worksheet_write_number(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), value->value,
                                     format) != LXW_NO_ERROR) {
            CloseWorkbook(workbook);
            return "cannot write a cell";
          }
          continue;
        }
        // Text that XML cannot hold would spoil the sheet.
        const std::string text = CellText(rows[r][c]);
        if (worksheet_write_string(sheet, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c), text.c_str(),
                                   nullptr) != LXW_NO_ERROR) {
          CloseWorkbook(workbook);
          return "cannot write a cell";
        }
      }
  }
  const lxw_error error = CloseWorkbook(workbook);
  if (error != LXW_NO_ERROR) return lxw_strerror(error);
  std::string bytes;
  if (!memory.Read(bytes)) return std::strerror(errno);
  return WriteBytes(file, bytes);
}

}  // namespace frengine::exporting
