// ocrtool as a process on image files of every kind a user may hand it:
// readable ones in each container, damaged ones, and what those leave on the
// standard streams.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

using namespace ocrtool_test;

namespace {

// Drawn on the page and later searched for in the recognised text, so both uses must share this
// constant.
const std::string pageText = "The quick brown fox jumps over the lazy dog";

// A file that cannot be opened reads as an empty string, so a missing result shows up as text not
// found.
std::string readFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream content;
	content << in.rdbuf();
	return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
	std::ofstream(path, std::ios::binary) << content;
}

// The pages are made once and shared by all tests, which only read them; each test has its own
// results folder.
class ImageFiles : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		pages = new TempDir;
		const std::string png = *pages / "page.png";
		ASSERT_TRUE(runQuietly({ CONVERT_PATH, "-units", "PixelsPerInch", "-density", "300",
					 "-size", "1700x220", "xc:white", "-font", FONT_PATH, "-pointsize", "14",
					 "-fill", "black", "-annotate", "+60+130", pageText, png }));
		// ImageMagick stores a grey page as a run-length compressed BMP.
		for (const char* target : { "page.bmp", "page.jpg", "page.tif" })
			ASSERT_TRUE(runQuietly({ CONVERT_PATH, png, *pages / target })) << target;
		// The prefix makes ImageMagick write a version 3 BMP. The path is joined first, because /
		// binds tighter than +.
		ASSERT_TRUE(runQuietly({ CONVERT_PATH, png, "-type", "palette", "-colors", "8", "-compress",
					 "RLE", "bmp3:" + *pages / "palette.bmp" }));

		// Two kinds of damage: the cut copy keeps the first third, and the flipped copy inverts up
		// to 64 bytes from the middle on. A 9000-byte file is cut to 3000 bytes and flipped from
		// byte 4500 to 4563.
		for (const char* name : { "page.png", "page.jpg", "page.tif" }) {
			const std::string whole = readFile(*pages / name);
			writeFile(*pages / ("cut-" + std::string(name)), whole.substr(0, whole.size() / 3));
			std::string flipped = whole;
			for (size_t i = whole.size() / 2; i < whole.size() / 2 + 64 && i < whole.size(); ++i)
				flipped[i] = static_cast<char>(~flipped[i]);
			writeFile(*pages / ("flipped-" + std::string(name)), flipped);
		}
		const std::string bmp = readFile(*pages / "page.bmp");
		writeFile(*pages / "cut-page.bmp", bmp.substr(0, bmp.size() / 3));
	}
	static void TearDownTestSuite()
	{
		delete pages;
		pages = nullptr;
	}

	ProcessResult run(const std::string& image)
	{
		// The relative "out.txt" lands in the results folder because that is the child's working
		// directory. Removing the failure setting keeps one inherited from the calling environment
		// from reaching the tool.
		return runProcess({ OCRTOOL_PATH, "English", "6", *pages / image, "out.txt" },
				  { { "LC_ALL", "C.UTF-8" }, { "FRENGINE_TEST_FAIL", unsetVariable } },
				  results.path());
	}

	static TempDir* pages;
	TempDir results;
};

TempDir* ImageFiles::pages = nullptr;

TEST_F(ImageFiles, EveryContainerIsRecognised)
{
	for (const char* image : { "page.png", "page.jpg", "page.tif", "page.bmp", "palette.bmp" }) {
		SCOPED_TRACE(image);
		// All images in this loop write to the same file, so a result left by the previous one
		// could satisfy the check below.
		std::filesystem::remove(results / "out.txt");
		const ProcessResult r = run(image);
		EXPECT_EQ(r.exitStatus, 0);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(splitLines(r.out),
			  (std::vector<std::string>{ "English", *pages / image, "out.txt", "Initializing Engine...",
						     "Loading image...", "Recognizing...", "Saving results...",
						     "Deinitializing Engine..." }));
		EXPECT_NE(readFile(results / "out.txt").find(pageText), std::string::npos);
	}
}

TEST_F(ImageFiles, DamagedImagesAreReportedOnStandardOutputOnly)
{
	// The flipped JPEG and TIFF are absent because the decoders read past their damage; the next
	// test covers them.
	for (const char* image : { "cut-page.png", "flipped-page.png", "cut-page.jpg", "cut-page.tif",
				   "cut-page.bmp" }) {
		SCOPED_TRACE(image);
		const ProcessResult r = run(image);
		EXPECT_EQ(r.exitStatus, 0);
		EXPECT_EQ(r.err, "") << "a codec spoke on standard error";
		const std::vector<std::string> lines = splitLines(r.out);
		// Three echoed arguments, two progress lines, the failure and the shutdown make seven. The
		// assertion has to stop the test here, as the lines are indexed below.
		ASSERT_EQ(lines.size(), 7u) << r.out;
		EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
			  (std::vector<std::string>{ "English", *pages / image, "out.txt", "Initializing Engine...",
						     "Loading image..." }));
		EXPECT_NE(lines[5].find(*pages / image), std::string::npos) << "the failure names the image";
		EXPECT_EQ(lines[6], "Deinitializing Engine...");
		// No removal is needed between the images: none of these runs may write a result, and the
		// folder starts empty.
		EXPECT_FALSE(std::filesystem::exists(results / "out.txt"));
	}
}

TEST_F(ImageFiles, ImagesDamagedInsideTheirPixelsAreReadSilently)
{
	// The decoders carry on past such damage, with warnings of their own.
	for (const char* image : { "flipped-page.jpg", "flipped-page.tif" }) {
		SCOPED_TRACE(image);
		const ProcessResult r = run(image);
		EXPECT_EQ(r.exitStatus, 0);
		EXPECT_EQ(r.err, "") << "a codec spoke on standard error";
		const std::vector<std::string> lines = splitLines(r.out);
		// Guards the call to back(), which is undefined on an empty vector.
		ASSERT_FALSE(lines.empty());
		// Only the last line is compared, so the test does not depend on what is recognised in the
		// damaged picture.
		EXPECT_EQ(lines.back(), "Deinitializing Engine...") << r.out;
	}
}

} // namespace
