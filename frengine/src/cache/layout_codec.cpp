/*
 * Converts a record to bytes and back: a magic line, the SHA-256 of the body, then the body. The
 * Put overloads walk pages, blocks, paragraphs, lines and words, and the Get functions read the
 * same fields in the same order, so a change on one side needs its match on the other and a new
 * kVersion. Reader remembers its first failure, which lets Decode read on and judge the outcome at
 * the end.
 */
#include "cache/layout_codec.h"

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>

namespace frengine::cache {
namespace {

// Bumped whenever the record's form changes: older files then read as nothing.
constexpr char kMagic[] = "FRENGINE-LAYOUT\n";
constexpr std::uint32_t kVersion = 3;
constexpr std::size_t kDigest = 32;  // SHA-256

// Bounds that no real page reaches: a damaged count cannot make the reader
// allocate without limit.
constexpr std::uint32_t kMaxItems = 1u << 22;

std::string Sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != kDigest)
    return std::string();
  return std::string(reinterpret_cast<char*>(digest), size);
}

class Writer {
 public:
  void U32(std::uint32_t v) {
    // Lowest byte first whatever the machine's own order: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void I32(int v) { U32(static_cast<std::uint32_t>(v)); }
  void F32(float v) {
    std::uint32_t bits;
    // Copying the bits brings the float back exactly, with no rounding through text.
    std::memcpy(&bits, &v, sizeof bits);
    U32(bits);
  }
  void Bool(bool v) { out_ += static_cast<char>(v ? 1 : 0); }
  void Str(const std::string& s) {
    // The length goes first, so the text may hold newlines or zero bytes without ending early.
    U32(static_cast<std::uint32_t>(s.size()));
    out_ += s;
  }
  void Box(const layout::Box& b) {
    I32(b.left);
    I32(b.top);
    I32(b.right);
    I32(b.bottom);
  }
  std::string& Out() { return out_; }

 private:
  std::string out_;
};

// Once ok_ is false it stays so, and later reads return zero, false or empty values without moving
// on. The input is held by reference and must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  bool Ok() const { return ok_; }
  bool AtEnd() const { return at_ == in_.size(); }

  std::uint32_t U32() {
    if (!Need(4)) return 0;
    std::uint32_t v = 0;
    // char may be signed; without the inner cast a byte of 0xFF would widen to 0xFFFFFFFF and
    // overwrite the higher bytes.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in_[at_ + i])) << (8 * i);
    at_ += 4;
    return v;
  }
  int I32() { return static_cast<int>(U32()); }
  float F32() {
    const std::uint32_t bits = U32();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  bool Bool() {
    if (!Need(1)) return false;
    const char c = in_[at_++];
    // Any other byte fails the whole record instead of passing for true.
    if (c != 0 && c != 1) ok_ = false;
    return c == 1;
  }
  std::string Str() {
    const std::uint32_t n = U32();
    if (!Need(n)) return std::string();
    std::string s = in_.substr(at_, n);
    at_ += n;
    return s;
  }
  layout::Box Box() {
    layout::Box b;
    b.left = I32();
    b.top = I32();
    b.right = I32();
    b.bottom = I32();
    return b;
  }
  /** A count of items, each at least \p minimum bytes long. */
  std::uint32_t Count(std::size_t minimum) {
    const std::uint32_t n = U32();
    // Checks the count against the bytes left before anything is built. With 100 bytes left and a
    // minimum of 30, a count of 3 needs 90 and passes, while 4 needs 120 and fails. Failure
    // returns 0, so the caller's loop does not start.
    if (n > kMaxItems || (ok_ && static_cast<std::size_t>(n) * minimum > in_.size() - at_)) ok_ = false;
    return ok_ ? n : 0;
  }

 private:
  bool Need(std::size_t n) {
    // at_ never passes the end, so the subtraction cannot wrap.
    if (!ok_ || in_.size() - at_ < n) ok_ = false;
    return ok_;
  }
  const std::string& in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void Put(Writer& w, const layout::Word& word) {
  w.Str(word.text);
  w.Box(word.box);
  w.F32(word.confidence);
  w.Str(word.language);
  w.Bool(word.bold);
  w.Bool(word.italic);
}

void Put(Writer& w, const layout::Line& line) {
  w.Box(line.box);
  w.I32(line.baseline.x1);
  w.I32(line.baseline.y1);
  w.I32(line.baseline.x2);
  w.I32(line.baseline.y2);
  w.F32(line.confidence);
  w.F32(line.fontSize);
  w.Str(line.text);
  w.U32(static_cast<std::uint32_t>(line.words.size()));
  for (const auto& word : line.words) Put(w, word);
}

void Put(Writer& w, const layout::Paragraph& paragraph) {
  w.Box(paragraph.box);
  w.F32(paragraph.confidence);
  w.U32(static_cast<std::uint32_t>(paragraph.lines.size()));
  for (const auto& line : paragraph.lines) Put(w, line);
}

void Put(Writer& w, const layout::Block& block) {
  // Stored as its number, so renumbering the kinds changes what existing files mean and calls for
  // a new kVersion.
  w.U32(static_cast<std::uint32_t>(block.kind));
  w.Box(block.box);
  w.F32(block.confidence);
  w.U32(static_cast<std::uint32_t>(block.paragraphs.size()));
  for (const auto& paragraph : block.paragraphs) Put(w, paragraph);
}

void Put(Writer& w, const layout::Page& page) {
  w.I32(page.width);
  w.I32(page.height);
  w.I32(page.xResolution);
  w.I32(page.yResolution);
  w.U32(static_cast<std::uint32_t>(page.blocks.size()));
  for (const auto& block : page.blocks) Put(w, block);
}

layout::Word GetWord(Reader& r) {
  layout::Word word;
  word.text = r.Str();
  word.box = r.Box();
  word.confidence = r.F32();
  word.language = r.Str();
  word.bold = r.Bool();
  word.italic = r.Bool();
  return word;
}

layout::Line GetLine(Reader& r) {
  layout::Line line;
  line.box = r.Box();
  line.baseline.x1 = r.I32();
  line.baseline.y1 = r.I32();
  line.baseline.x2 = r.I32();
  line.baseline.y2 = r.I32();
  line.confidence = r.F32();
  line.fontSize = r.F32();
  line.text = r.Str();
  // The smallest word takes 30 bytes: 4 for an empty text's length, 16 for the box, 4 for the
  // confidence, 4 for an empty language's length and 2 flags.
  for (std::uint32_t n = r.Count(30); n > 0 && r.Ok(); --n) line.words.push_back(GetWord(r));
  return line;
}

layout::Paragraph GetParagraph(Reader& r) {
  layout::Paragraph paragraph;
  paragraph.box = r.Box();
  paragraph.confidence = r.F32();
  // The minimum may be below the real size but not above it, or valid records would be rejected. A
  // line without text or words takes 48 bytes.
  for (std::uint32_t n = r.Count(40); n > 0 && r.Ok(); --n) paragraph.lines.push_back(GetLine(r));
  return paragraph;
}

layout::Block GetBlock(Reader& r) {
  layout::Block block;
  const std::uint32_t kind = r.U32();
  if (kind > static_cast<std::uint32_t>(layout::BlockKind::Other)) return block;
  block.kind = static_cast<layout::BlockKind>(kind);
  block.box = r.Box();
  block.confidence = r.F32();
  // Box 16, confidence 4 and line count 4 make 24, a paragraph without lines.
  for (std::uint32_t n = r.Count(24); n > 0 && r.Ok(); --n) block.paragraphs.push_back(GetParagraph(r));
  return block;
}

layout::Page GetPage(Reader& r) {
  layout::Page page;
  page.width = r.I32();
  page.height = r.I32();
  page.xResolution = r.I32();
  page.yResolution = r.I32();
  // Kind 4, box 16, confidence 4 and paragraph count 4 make 28, a block without paragraphs.
  for (std::uint32_t n = r.Count(28); n > 0 && r.Ok(); --n) page.blocks.push_back(GetBlock(r));
  return page;
}

}  // namespace

std::string Encode(const Record& record) {
  Writer w;
  w.U32(kVersion);
  w.Bool(record.smoothed);
  w.F32(record.turn);
  w.Bool(record.cleaned);
  w.U32(static_cast<std::uint32_t>(record.layout.languages.size()));
  for (const auto& language : record.layout.languages) w.Str(language);
  w.U32(static_cast<std::uint32_t>(record.layout.pages.size()));
  for (const auto& page : record.layout.pages) Put(w, page);
  const std::string body = std::move(w.Out());
  const std::string digest = Sha256(body);
  // An empty result tells Store to keep nothing.
  if (digest.empty()) return std::string();
  return std::string(kMagic) + digest + body;
}

std::optional<Record> Decode(const std::string& bytes) {
  // sizeof counts the closing zero, which is not written. The magic takes 16 bytes, so the digest
  // fills bytes 16 to 47 and the body starts at 48.
  const std::size_t head = sizeof kMagic - 1;
  if (bytes.size() < head + kDigest || bytes.compare(0, head, kMagic) != 0) return std::nullopt;
  const std::string body = bytes.substr(head + kDigest);
  // A digest that could not be computed is empty and differs from the 32 stored bytes, so that
  // case reads as damaged too.
  if (Sha256(body) != bytes.substr(head, kDigest)) return std::nullopt;
  Reader r(body);
  // The version lies inside the body: an intact file of an older form passes the digest and is
  // turned away here.
  if (r.U32() != kVersion) return std::nullopt;
  Record record;
  record.smoothed = r.Bool();
  record.turn = r.F32();
  record.cleaned = r.Bool();
  for (std::uint32_t n = r.Count(4); n > 0 && r.Ok(); --n) record.layout.languages.push_back(r.Str());
  for (std::uint32_t n = r.Count(20); n > 0 && r.Ok(); --n) record.layout.pages.push_back(GetPage(r));
  // Bytes left over mean the body does not match this form, even if each read succeeded.
  if (!r.Ok() || !r.AtEnd()) return std::nullopt;
  return record;
}

}  // namespace frengine::cache
