// Run-length compressed BMP files, built byte by byte, through the engine's
// decoder.

#include "decoding.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <sstream>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using frengine::DecodeImage;
using frengine::DecodeRunLengthBmp;

namespace {

using Bytes = std::vector<unsigned char>;

// Writes v in BMP's little-endian order over four bytes that must already exist: 11811 is 0x2E23,
// so it becomes 23 2E 00 00.
void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The fields go into the headers unchecked, so a test can set a contradictory or impossible value
// and still get a file built around it.
struct Bmp {
	Bmp(std::int32_t w, std::int32_t h, std::uint16_t b, std::uint32_t c, int p,
	    std::initializer_list<unsigned char> px)
		: width(w), height(h), bits(b), compression(c), colours(p), pixels(px) {}

	std::int32_t width;
	std::int32_t height;
	std::uint16_t bits;
	std::uint32_t compression;
	int colours;          ///< palette entries; colour c is grey 40 * c
	Bytes pixels;
};

/// The file of @p bmp: file header, 40-byte information header at 300 dpi,
/// palette, compressed pixels.
Bytes fileOf(const Bmp& bmp)
{
	// Starting from zeroes leaves every header field that is not set below at 0.
	Bytes b(14 + 40, 0);
	b[0] = 'B';
	b[1] = 'M';
	put32(b, 14, 40);
	put32(b, 18, static_cast<std::uint32_t>(bmp.width));
	put32(b, 22, static_cast<std::uint32_t>(bmp.height));
	b[26] = 1;
	// Only the low byte of the 16-bit field is written, which is enough for the depths 4 and 8
	// used here.
	b[28] = static_cast<unsigned char>(bmp.bits);
	put32(b, 30, bmp.compression);
	put32(b, 38, 11811);   // pixels per metre: 300 dpi
	put32(b, 42, 11811);
	put32(b, 46, static_cast<std::uint32_t>(bmp.colours));
	for (int c = 0; c < bmp.colours; ++c) {
		// Six is the highest entry that fits a byte (240); the largest palette here has six
		// entries, ending at 200.
		const auto grey = static_cast<unsigned char>(40 * c);
		b.insert(b.end(), { grey, grey, grey, 0 });
	}
	// The offset of the pixels is known only once the palette is in: with three colours it is 54 +
	// 12 = 66. The file size at offset 2 likewise has to wait for the pixels.
	put32(b, 10, static_cast<std::uint32_t>(b.size()));
	b.insert(b.end(), bmp.pixels.begin(), bmp.pixels.end());
	put32(b, 2, static_cast<std::uint32_t>(b.size()));
	return b;
}

// Frees the image when a test ends or an ASSERT leaves it early. pixDestroy accepts a null image,
// so the result of a refused decoding can be held too.
struct PixOwner {
	explicit PixOwner(Pix* p) : pix(p) {}
	~PixOwner() { pixDestroy(&pix); }
	Pix* pix;
};

/// The grey level of every pixel, top row first.
std::vector<std::vector<int>> greyLevels(Pix* pix)
{
	std::vector<std::vector<int>> rows(pixGetHeight(pix));
	for (int y = 0; y < pixGetHeight(pix); ++y)
		for (int x = 0; x < pixGetWidth(pix); ++x) {
			l_uint32 index = 0;
			pixGetPixel(pix, x, y, &index);
			l_int32 r = 0, g = 0, b = 0;
			// The pixel holds a palette index, so the image must have a colour map. Red alone
			// stands for the grey level because fileOf gives all three channels the same value.
			pixcmapGetColor(pixGetColormap(pix), static_cast<l_int32>(index), &r, &g, &b);
			rows[y].push_back(r);
		}
	return rows;
}

/// A file of each kind of run-length record, with the grey levels it decodes to.
struct RecordCase {
	const char* name;
	Bmp bmp;
	std::vector<std::vector<int>> expected;   ///< top row first
};

// The records fill the image from the bottom row up, while the expected rows start at the top. In
// the first case 3,1 and 1,2 give the bottom row 40 40 40 80; 0,0 ends it; 0,3 announces three
// literal pixels 2, 1, 0, followed by a padding byte; 0,1 ends the bitmap. The top row's fourth
// pixel is never written and stays at index 0.
std::vector<RecordCase> recordCases()
{
	// In the second case 0,2,1,1 moves one right and one up from the bottom left, so the single
	// pixel lands in the centre. With 4 bits the high half of a byte comes first: 0x12 gives 1,
	// then 2.
	return {
		{ "8 bits: runs, end of row, literal pixels with padding",
		  { 4, 2, 8, 1, 3, { 3, 1, 1, 2, 0, 0, /* next row up */ 0, 3, 2, 1, 0, 0, 0, 1 } },
		  { { 80, 40, 0, 0 }, { 40, 40, 40, 80 } } },
		{ "8 bits: a move right and up skips pixels",
		  { 3, 3, 8, 1, 3, { 0, 2, 1, 1, 1, 2, 0, 1 } },
		  { { 0, 0, 0 }, { 0, 80, 0 }, { 0, 0, 0 } } },
		{ "4 bits: a run alternates the two values of its byte",
		  { 4, 1, 4, 2, 3, { 4, 0x12, 0, 1 } },
		  { { 40, 80, 40, 80 } } },
		{ "4 bits: literal pixels, padded to an even number of bytes",
		  { 5, 1, 4, 2, 6, { 0, 5, 0x12, 0x34, 0x50, 0, 0, 1 } },
		  { { 40, 80, 120, 160, 200 } } },
		{ "an index past the palette takes its last colour",
		  { 1, 1, 8, 1, 2, { 1, 7, 0, 1 } },
		  { { 40 } } },
		{ "pixels past the row's end are dropped",
		  { 2, 1, 8, 1, 3, { 4, 2, 0, 1 } },
		  { { 80, 80 } } },
	};
}

TEST(RunLengthBmp, EveryKindOfRecordPlacesItsPixels)
{
	for (const RecordCase& c : recordCases()) {
		SCOPED_TRACE(c.name);
		const Bytes file = fileOf(c.bmp);
		PixOwner image(DecodeRunLengthBmp(file.data(), file.size()));
		ASSERT_NE(image.pix, nullptr);
		EXPECT_EQ(greyLevels(image.pix), c.expected);
		// 11811 pixels per metre times 0.0254 is 299.9994, which has to come out rounded, not cut
		// to 299.
		EXPECT_EQ(pixGetXRes(image.pix), 300);

		// The engine's decoding reaches it too.
		PixOwner decoded(DecodeImage(file.data(), file.size()));
		ASSERT_NE(decoded.pix, nullptr);
		EXPECT_EQ(greyLevels(decoded.pix), c.expected);
	}
}

TEST(RunLengthBmp, DamagedOrOtherFilesAreRefused)
{
	// One run of two pixels of colour 1, then the end-of-bitmap mark.
	const Bmp good = { 2, 1, 8, 1, 3, { 2, 1, 0, 1 } };
	struct Case {
		const char* name;
		Bytes file;
	};
	// Changes a copy of the good description before the file is built, so the offsets and sizes
	// still agree with the changed contents and the named damage is what the decoder meets.
	auto variant = [&](auto change) {
		Bmp bmp = good;
		change(bmp);
		return fileOf(bmp);
	};
	Bytes notBmp = fileOf(good);
	notBmp[0] = 'X';
	const Bytes whole = fileOf(good);
	{
		PixOwner image(DecodeRunLengthBmp(whole.data(), whole.size()));
		ASSERT_NE(image.pix, nullptr) << "the file every case damages is readable";
	}
	// The cut records promise more than follows: 0,5 announces five literal pixels but two are
	// there, and 0,2 needs two distances but has one. Thirty bytes end inside the 54 bytes of
	// headers.
	const Case cases[] = {
		{ "no end-of-bitmap mark", variant([](Bmp& b) { b.pixels = { 2, 1, 0, 0 }; }) },
		{ "literal pixels cut short", variant([](Bmp& b) { b.pixels = { 0, 5, 1, 1 }; }) },
		{ "move cut short", variant([](Bmp& b) { b.pixels = { 0, 2, 1 }; }) },
		{ "not compressed", variant([](Bmp& b) { b.compression = 0; }) },
		{ "8-bit compression on 4-bit pixels", variant([](Bmp& b) { b.bits = 4; }) },
		{ "rows from the top", variant([](Bmp& b) { b.height = -1; }) },
		{ "no width", variant([](Bmp& b) { b.width = 0; }) },
		{ "no palette", variant([](Bmp& b) { b.colours = 0; b.pixels = {}; }) },
		{ "not a BMP file", notBmp },
		{ "headers cut short", Bytes(whole.begin(), whole.begin() + 30) },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		PixOwner image(DecodeRunLengthBmp(c.file.data(), c.file.size()));
		EXPECT_EQ(image.pix, nullptr);
	}
}

/// Standard error led into a file while it lives, then put back.
class CapturedStandardError {
public:
	// The process id in the name keeps test processes running side by side out of each other's
	// file; O_TRUNC drops what an earlier capture in this process left.
	CapturedStandardError()
		: file_((std::filesystem::temp_directory_path() / ("stderr-" + std::to_string(getpid()))).string())
	{
		// Text still buffered from before the capture must go to the old target, not into the
		// file.
		std::fflush(stderr);
		saved_ = dup(STDERR_FILENO);
		const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(fd, STDERR_FILENO);
		// Descriptor 2 now keeps the file open, so this one is no longer needed.
		close(fd);
	}
	~CapturedStandardError()
	{
		restore();
		std::filesystem::remove(file_);
	}
	/// Everything written to standard error so far; ends the capture.
	std::string text()
	{
		// Restoring flushes the stream into the file first, so the read below sees everything.
		restore();
		std::ifstream in(file_);
		std::ostringstream content;
		content << in.rdbuf();
		return content.str();
	}

private:
	void restore()
	{
		// Both text() and the destructor come here; the second call must not close the descriptor
		// again.
		if (saved_ < 0)
			return;
		std::fflush(stderr);
		dup2(saved_, STDERR_FILENO);
		close(saved_);
		saved_ = -1;
	}
	std::string file_;
	int saved_ = -1;
};

TEST(DecodeImage, DamagedFilesLeaveStandardErrorAloneAndGiveItBack)
{
	PixOwner page(pixCreate(64, 32, 8));
	pixSetAllArbitrary(page.pix, 200);
	struct Case {
		const char* name;
		l_int32 format;
	};
	const Case cases[] = { { "PNG", IFF_PNG }, { "JPEG", IFF_JFIF_JPEG }, { "TIFF", IFF_TIFF } };
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		l_uint8* encoded = nullptr;
		size_t size = 0;
		ASSERT_EQ(pixWriteMem(&encoded, &size, page.pix, c.format), 0);
		// The encoder's heap buffer is copied so that it can be freed at once, before any later
		// check can leave the test.
		const Bytes whole(encoded, encoded + size);
		std::free(encoded);
		{
			// The whole file decodes, so a null result below comes from the cut and not from the
			// format.
			PixOwner intact(DecodeImage(whole.data(), whole.size()));
			EXPECT_NE(intact.pix, nullptr);
		}

		CapturedStandardError captured;
		PixOwner cut(DecodeImage(whole.data(), whole.size() * 2 / 3));
		EXPECT_EQ(cut.pix, nullptr);
		std::fputs("written after the decoding\n", stderr);
		// An exact match checks two things: a codec's message would stand before this line, and
		// the line would be missing if standard error had not been given back.
		EXPECT_EQ(captured.text(), "written after the decoding\n");
	}
}

TEST(DecodeImage, DecodingsInSeveralThreadsGiveStandardErrorBackOnceAllEnd)
{
	PixOwner page(pixCreate(64, 32, 8));
	pixSetAllArbitrary(page.pix, 90);
	l_uint8* encoded = nullptr;
	size_t size = 0;
	ASSERT_EQ(pixWriteMem(&encoded, &size, page.pix, IFF_PNG), 0);
	const Bytes whole(encoded, encoded + size);
	std::free(encoded);

	CapturedStandardError captured;
	std::vector<std::thread> threads;
	// t is copied because the loop goes on changing it. The bytes are shared by reference, which
	// holds because they are only read and the threads are joined before they go out of scope.
	// Even and odd threads start with an intact and a damaged file respectively.
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&whole, t] {
			for (int i = 0; i < 25; ++i) {
				// Damaged and intact files in turn, so the quiet spells overlap
				// and end in every order.
				PixOwner image(DecodeImage(whole.data(), (i + t) % 2 ? whole.size() / 2 : whole.size()));
			}
		});
	// Every decoding has to be over before the line below is written, or it could fall into a
	// quiet spell that is still open.
	for (auto& thread : threads)
		thread.join();
	std::fputs("written after the decodings\n", stderr);
	EXPECT_EQ(captured.text(), "written after the decodings\n");
}

} // namespace
