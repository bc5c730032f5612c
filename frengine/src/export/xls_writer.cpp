// Format 3: an Excel 97-2003 workbook: BIFF8 records of our own in the
// "Workbook" stream of a compound document written by libgsf. One worksheet
// per page, one row per text line, a table's cells as cells; all text in
// the shared string table.
#include "export/cell_number.h"
#include "export/sheet_layout.h"
#include "export/writers.h"

#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace frengine::exporting {
namespace {

constexpr std::size_t kMaxRecordData = 8224;  // bytes of data in one BIFF8 record
constexpr std::size_t kMaxRows = 65536;
constexpr std::size_t kMaxColumns = 256;
constexpr std::size_t kMaxCellText = 32767;   // UTF-16 units

/** A byte stream of little-endian BIFF records. */
class Biff {
 public:
  void Record(std::uint16_t type, const std::string& data) {
    U16(bytes_, type);
    U16(bytes_, static_cast<std::uint16_t>(data.size()));
    bytes_ += data;
  }
  std::size_t Size() const { return bytes_.size(); }
  void Patch32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  void Append(const Biff& other) { bytes_ += other.bytes_; }
  const std::string& Bytes() const { return bytes_; }

  static void U8(std::string& out, std::uint8_t value) { out += static_cast<char>(value); }
  static void U16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
  }
  static void U32(std::string& out, std::uint32_t value) {
    U16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    U16(out, static_cast<std::uint16_t>(value >> 16));
  }

 private:
  std::string bytes_;
};

std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (char32_t c : CodePoints(text)) {
    if (c < 0x20 && c != '\t' && c != '\n') continue;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  if (out.size() > kMaxCellText) out.resize(kMaxCellText);
  return out;
}

std::string Bof(std::uint16_t kind) {
  std::string data;
  Biff::U16(data, 0x0600);  // BIFF8
  Biff::U16(data, kind);    // 0x0005 workbook globals, 0x0010 worksheet
  Biff::U16(data, 0x0DBB);  // build
  Biff::U16(data, 0x07CC);  // year
  Biff::U32(data, 0);       // history flags
  Biff::U32(data, 0x06);    // lowest version that reads it
  return data;
}

std::string Font() {
  std::string data;
  Biff::U16(data, 220);     // 11 points, in twentieths
  Biff::U16(data, 0);       // attributes
  Biff::U16(data, 0x7FFF);  // automatic colour
  Biff::U16(data, 400);     // normal weight
  Biff::U16(data, 0);       // no super- or subscript
  Biff::U8(data, 0);        // not underlined
  Biff::U8(data, 2);        // family: swiss
  Biff::U8(data, 0);        // character set
  Biff::U8(data, 0);
  const std::string name = "Arial";
  Biff::U8(data, static_cast<std::uint8_t>(name.size()));
  Biff::U8(data, 0);  // 8-bit characters
  data += name;
  return data;
}

std::string Xf(bool style, std::uint16_t format = 0) {
  std::string data;
  Biff::U16(data, 0);                      // font
  Biff::U16(data, format);                 // number format, built in; 0 is general
  Biff::U16(data, style ? 0xFFF5 : 0x0001);  // locked; a style's parent is none
  Biff::U8(data, 0x20);                    // aligned at the bottom
  Biff::U8(data, 0);
  Biff::U8(data, 0);
  Biff::U8(data, style ? 0 : 0xF8);        // a cell's own attributes
  Biff::U32(data, 0);
  Biff::U32(data, 0);
  Biff::U16(data, 0x20C0);                 // automatic colours
  return data;
}

/** The shared string table: SST and its CONTINUE records, strings as UTF-16. */
void SharedStrings(Biff& biff, const std::vector<std::u16string>& strings, std::uint32_t total) {
  std::vector<std::string> records(1);
  Biff::U32(records[0], total);
  Biff::U32(records[0], static_cast<std::uint32_t>(strings.size()));
  for (const std::u16string& text : strings) {
    // A string's header is never split; its characters may continue in
    // the next record, which then starts with the flags byte again.
    if (records.back().size() + 3 + 2 > kMaxRecordData) records.emplace_back();
    Biff::U16(records.back(), static_cast<std::uint16_t>(text.size()));
    Biff::U8(records.back(), 0x01);  // 16-bit characters
    for (char16_t unit : text) {
      if (records.back().size() + 2 > kMaxRecordData) {
        records.emplace_back();
        Biff::U8(records.back(), 0x01);
      }
      Biff::U16(records.back(), static_cast<std::uint16_t>(unit));
    }
  }
  biff.Record(0x00FC, records[0]);
  for (std::size_t i = 1; i < records.size(); ++i) biff.Record(0x003C, records[i]);
}

std::string Window2(bool selected) {
  std::string data;
  Biff::U16(data, selected ? 0x06B6 : 0x00B6);  // grid, headers, zeros, outline; the first is selected
  Biff::U16(data, 0);
  Biff::U16(data, 0);
  Biff::U16(data, 0x40);  // automatic grid colour
  Biff::U16(data, 0);
  Biff::U16(data, 0);
  Biff::U16(data, 0);
  Biff::U32(data, 0);
  return data;
}

/** The built-in number formats of the number cells' XF records 16 on:
 *  "0.00", "#,##0", "#,##0.00", "0%", "0.00%". */
constexpr std::uint16_t kNumberFormats[] = {2, 3, 4, 9, 10};

/** The XF record of a number cell: its written form where a built-in
 *  format shows it, else general (15). */
std::uint16_t NumberXf(const CellNumber& number) {
  if (number.percent) return number.decimals == 0 ? 19 : number.decimals == 2 ? 20 : 15;
  if (number.grouped) return number.decimals == 0 ? 17 : number.decimals == 2 ? 18 : 15;
  return number.decimals == 2 ? 16 : 15;
}

}  // namespace

std::string WriteXls(const Source& source, const std::string& file) {
  std::vector<SheetRows> sheets;
  for (const layout::Page& page : source.layout.pages) sheets.push_back(SheetOf(page));
  if (sheets.empty()) sheets.emplace_back();

  std::vector<std::u16string> strings;
  std::map<std::u16string, std::uint32_t> indices;
  std::uint32_t total = 0;
  const std::string language = source.layout.languages.empty() ? "" : source.layout.languages.front();
  std::vector<std::vector<std::vector<std::uint32_t>>> cells(sheets.size());  // string index + 1, 0 = empty
  std::vector<std::map<std::pair<std::size_t, std::size_t>, CellNumber>> sheetNumbers(sheets.size());
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    for (std::size_t r = 0; r < sheets[s].size() && r < kMaxRows; ++r) {
      cells[s].emplace_back();
      for (std::size_t c = 0; c < sheets[s][r].size() && c < kMaxColumns; ++c) {
        const std::u16string text = Utf16(sheets[s][r][c]);
        const std::optional<CellNumber> number =
            text.empty() ? std::nullopt : ReadCellNumber(sheets[s][r][c], language);
        if (number) sheetNumbers[s].emplace(std::make_pair(r, c), *number);
        if (text.empty() || number) {
          cells[s][r].push_back(0);
          continue;
        }
        auto [it, added] = indices.emplace(text, static_cast<std::uint32_t>(strings.size()));
        if (added) strings.push_back(text);
        ++total;
        cells[s][r].push_back(it->second + 1);
      }
    }
  }

  Biff globals;
  globals.Record(0x0809, Bof(0x0005));
  std::string codepage;
  Biff::U16(codepage, 1200);  // UTF-16
  globals.Record(0x0042, codepage);
  std::string window1;
  for (std::uint16_t value : {0, 0, 0x4000, 0x2000, 0x0038, 0, 0, 1, 0x0258}) Biff::U16(window1, value);
  globals.Record(0x003D, window1);
  for (int i = 0; i < 5; ++i) globals.Record(0x0031, Font());  // index 4 is never used, as the format has it
  for (int i = 0; i < 15; ++i) globals.Record(0x00E0, Xf(true));
  globals.Record(0x00E0, Xf(false));  // 15: the cells' format
  for (const std::uint16_t format : kNumberFormats) globals.Record(0x00E0, Xf(false, format));  // 16 on
  std::string style;
  Biff::U16(style, 0x8000);  // built-in style of format 0
  Biff::U8(style, 0);        // "Normal"
  Biff::U8(style, 0xFF);
  globals.Record(0x0293, style);
  std::vector<std::size_t> positions;
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    std::string sheet;
    Biff::U32(sheet, 0);  // the sheet's position, filled in below
    Biff::U16(sheet, 0);  // visible worksheet
    const std::string name = "Page " + std::to_string(s + 1);
    Biff::U8(sheet, static_cast<std::uint8_t>(name.size()));
    Biff::U8(sheet, 0);
    sheet += name;
    positions.push_back(globals.Size() + 4);
    globals.Record(0x0085, sheet);
  }
  SharedStrings(globals, strings, total);
  globals.Record(0x000A, "");

  Biff workbook = globals;
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    workbook.Patch32(positions[s], static_cast<std::uint32_t>(workbook.Size()));
    Biff sheet;
    sheet.Record(0x0809, Bof(0x0010));
    std::size_t columns = 0;
    for (const auto& row : cells[s]) columns = std::max(columns, row.size());
    std::string dimensions;
    Biff::U32(dimensions, 0);
    Biff::U32(dimensions, static_cast<std::uint32_t>(cells[s].size()));
    Biff::U16(dimensions, 0);
    Biff::U16(dimensions, static_cast<std::uint16_t>(columns));
    Biff::U16(dimensions, 0);
    sheet.Record(0x0200, dimensions);
    for (std::size_t r = 0; r < cells[s].size(); ++r)
      for (std::size_t c = 0; c < cells[s][r].size(); ++c) {
        const auto number = sheetNumbers[s].find({r, c});
        if (number != sheetNumbers[s].end()) {
          std::string record;
          Biff::U16(record, static_cast<std::uint16_t>(r));
          Biff::U16(record, static_cast<std::uint16_t>(c));
          Biff::U16(record, NumberXf(number->second));
          std::uint64_t bits = 0;
          static_assert(sizeof bits == sizeof number->second.value);
          std::memcpy(&bits, &number->second.value, sizeof bits);
          Biff::U32(record, static_cast<std::uint32_t>(bits));
          Biff::U32(record, static_cast<std::uint32_t>(bits >> 32));
          sheet.Record(0x0203, record);  // NUMBER
          continue;
        }
        if (cells[s][r][c] == 0) continue;
        std::string label;
        Biff::U16(label, static_cast<std::uint16_t>(r));
        Biff::U16(label, static_cast<std::uint16_t>(c));
        Biff::U16(label, 15);
        Biff::U32(label, cells[s][r][c] - 1);
        sheet.Record(0x00FD, label);  // LABELSST
      }
    sheet.Record(0x023E, Window2(s == 0));
    sheet.Record(0x000A, "");
    workbook.Append(sheet);
  }

  // The compound document, built in memory. libgsf registers its object
  // types on first use without a lock, so documents are put together one at
  // a time.
  struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
  };
  static std::mutex building;
  std::unique_lock<std::mutex> lock(building);
  std::unique_ptr<GsfOutput, Unref> memory(gsf_output_memory_new());
  if (!memory) return "cannot start the compound document";
  std::unique_ptr<GsfOutfile, Unref> ole(gsf_outfile_msole_new(memory.get()));
  if (!ole) return "cannot start the compound document";
  std::unique_ptr<GsfOutput, Unref> stream(gsf_outfile_new_child(ole.get(), "Workbook", FALSE));
  if (!stream) return "cannot add the workbook stream";
  const std::string& bytes = workbook.Bytes();
  bool ok = gsf_output_write(stream.get(), bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
  ok = gsf_output_close(stream.get()) && ok;
  ok = gsf_output_close(GSF_OUTPUT(ole.get())) && ok;
  // Closing the compound document closes the memory it was written into.
  if (!gsf_output_is_closed(memory.get())) ok = gsf_output_close(memory.get()) && ok;
  if (!ok) return "cannot write the compound document";
  const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory.get()));
  const auto size = static_cast<std::size_t>(gsf_output_size(memory.get()));
  std::string document(reinterpret_cast<const char*>(data), size);
  stream.reset();
  ole.reset();
  memory.reset();
  lock.unlock();
  return WriteBytes(file, document);
}

}  // namespace frengine::exporting
