// ocrtool as a process: the exact standard output and exit status of each
// kind of run, with the real engine recognising pages rendered here.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "ChildProcess.h"

using namespace ocrtool_test;
using ::testing::HasSubstr;

namespace {

const std::string ocrtoolPath = OCRTOOL_PATH;
const std::string convertPath = CONVERT_PATH;
const std::string fontPath = FONT_PATH;

/// The text on the rendered pages.
const std::string pageText = "The quick brown fox jumps over the lazy dog";

/// Licence settings given to every run; none of them may ever be printed.
const std::map<std::string, std::string> licenceEnv = {
	{ "OCRTOOL_PROJECT_ID", "project-7f3a91" },
	{ "OCRTOOL_LICENSE_PATH", "licence-path-52c8" },
	{ "OCRTOOL_LICENSE_PASSWORD", "licence-secret-e04b" },
};

std::string readFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::ostringstream content;
	content << in.rdbuf();
	return content.str();
}

/// Renders one line of pageText at 300 dpi into @p path (format by suffix).
/// The page is made under a plain name, since convert reads a percent sign
/// in its output name as a frame-number pattern, and then moved into place.
void renderPage(const std::string& path)
{
	const std::filesystem::path target(path);
	const std::string plain = (target.parent_path() / ("rendering" + target.extension().string())).string();
	ASSERT_TRUE(runQuietly({ convertPath, "-units", "PixelsPerInch", "-density", "300",
				 "-size", "1700x220", "xc:white", "-font", fontPath,
				 "-pointsize", "14", "-fill", "black",
				 "-annotate", "+60+130", pageText, plain }))
		<< "could not render " << path;
	std::filesystem::rename(plain, target);
}

/// One expected line: literal text, or a part of the engine's description
/// of a failure.
struct Line {
	std::string text;
	bool engineDescription = false;
};

Line text(const std::string& s) { return { s, false }; }
Line engineSays(const std::string& part) { return { part, true }; }

const std::vector<std::string> progressLines = {
	"Initializing Engine...", "Loading image...", "Recognizing...", "Saving results...",
	"Deinitializing Engine...",
};

void expectLines(const std::vector<std::string>& actual, const std::vector<Line>& expected,
		 const std::string& rawOutput)
{
	ASSERT_EQ(actual.size(), expected.size()) << "output was:\n" << rawOutput;
	for (size_t i = 0; i < expected.size(); ++i) {
		if (expected[i].engineDescription) {
			// A description of its own, not an empty or progress line.
			EXPECT_THAT(actual[i], HasSubstr(expected[i].text)) << "line " << i << "\noutput was:\n" << rawOutput;
			EXPECT_NE(actual[i], "") << "line " << i;
			EXPECT_THAT(progressLines, ::testing::Not(::testing::Contains(actual[i]))) << "line " << i;
		}
		else
			EXPECT_EQ(actual[i], expected[i].text) << "line " << i << "\noutput was:\n" << rawOutput;
	}
}

const Line initializing = text("Initializing Engine...");
const Line loading = text("Loading image...");
const Line recognizing = text("Recognizing...");
const Line saving = text("Saving results...");
const Line deinitializing = text("Deinitializing Engine...");

class OcrtoolProgram : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		pages = std::make_unique<TempDir>();
		renderPage(*pages / "page.png");
		renderPage(*pages / "page.jpg");
		std::filesystem::create_directory(*pages / "扫描");
		renderPage(*pages / "扫描/页1.jpg");
		renderPage(*pages / "scan%s%d%n.png");
		renderPage(*pages / "page\xff.png");
		// The same name in Latin-1 bytes and in UTF-8: only the first is a page.
		renderPage(*pages / "pic\xe9.png");
		std::ofstream(*pages / "pic\xc3\xa9.png") << "not the page\n";
	}

	static void TearDownTestSuite() { pages.reset(); }

	/// Runs ocrtool with @p args in a fresh result directory and checks what
	/// every run must keep: nothing on standard error, no licence value shown.
	ProcessResult run(const std::vector<std::string>& args,
			  std::map<std::string, std::string> env = {})
	{
		std::vector<std::string> argv = { ocrtoolPath };
		argv.insert(argv.end(), args.begin(), args.end());
		env.insert(licenceEnv.begin(), licenceEnv.end());
		env.emplace("LC_ALL", "C.UTF-8");
		env.emplace("FRENGINE_TEST_FAIL", unsetVariable);
		ProcessResult result = runProcess(argv, env, results.path());
		EXPECT_EQ(result.signal, 0);
		EXPECT_EQ(result.err, "");
		for (const auto& [name, value] : licenceEnv)
			EXPECT_THAT(result.out, ::testing::Not(HasSubstr(value))) << name << " was shown";
		return result;
	}

	static std::string page(const std::string& name) { return *pages / name; }
	std::string result(const std::string& name) const { return results / name; }

	static std::unique_ptr<TempDir> pages;
	TempDir results;
};

std::unique_ptr<TempDir> OcrtoolProgram::pages;

TEST_F(OcrtoolProgram, MissingArgumentsPrintOneLineAndExitWithOne)
{
	const std::vector<std::vector<std::string>> cases = {
		{},
		{ "English" },
		{ "English", "6" },
		{ "English", "6", page("page.png") },
	};
	for (const auto& args : cases) {
		SCOPED_TRACE(::testing::PrintToString(args));
		const ProcessResult r = run(args);
		EXPECT_EQ(r.exitStatus, 1);
		EXPECT_EQ(r.out, "Parameters is not enough\n");
	}
}

struct SuccessCase {
	std::string name;
	std::vector<std::string> args;         ///< with {out} for the result path
	std::string output;                    ///< result file, relative to the result directory
	std::string expectInFile;              ///< a part of the result file
	std::string locale = "C.UTF-8";
};

TEST_F(OcrtoolProgram, SuccessfulRunsEchoTheirArgumentsAndReportEachStep)
{
	const std::vector<SuccessCase> cases = {
		{ "plain text from PNG", { "English", "6", page("page.png"), "out.txt" }, "out.txt", "quick brown fox" },
		{ "plain text from JPEG", { "English", "5", page("page.jpg"), "out.txt" }, "out.txt", "lazy dog" },
		{ "fifth argument ignored", { "English", "6", page("page.png"), "out.txt", "extra" }, "out.txt", "quick brown fox" },
		{ "digits then letters", { "English", "4xyz", page("page.png"), "out.pdf" }, "out.pdf", "%PDF" },
		{ "white space before digits", { "English", " 6", page("page.png"), "out.txt" }, "out.txt", "quick brown fox" },
		{ "percent signs in paths", { "English", "6", page("scan%s%d%n.png"), "res%s%d.txt" }, "res%s%d.txt", "quick brown fox" },
		{ "non-ASCII path", { "English", "6", page("扫描/页1.jpg"), "结果.txt" }, "结果.txt", "quick brown fox" },
		{ "non-ASCII paths, ASCII-only locale", { "English", "6", page("扫描/页1.jpg"), "结果.txt" },
		  "结果.txt", "quick brown fox", "C" },
		{ "image path that is not UTF-8", { "English", "6", page("page\xff.png"), "out.txt" }, "out.txt",
		  "quick brown fox" },
		{ "HTML", { "English", "2", page("page.png"), "out.html" }, "out.html", "quick brown fox" },
		{ "ALTO", { "English", "11", page("page.png"), "out.xml" }, "out.xml", "alto" },
		{ "letters only as format: 0, RTF", { "English", "docx", page("page.png"), "out.docx" }, "out.docx",
		  "{\\rtf1" },
		{ "white space then 7: the layout XML", { "English", " 7", page("page.png"), "out.xml" }, "out.xml",
		  "urn:frengine:page-layout:1" },
	};
	for (const SuccessCase& c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::remove(result(c.output));   // left by an earlier case
		const ProcessResult r = run(c.args, { { "LC_ALL", c.locale } });
		EXPECT_EQ(r.exitStatus, 0);
		expectLines(splitLines(r.out),
			    { text(c.args[0]), text(c.args[2]), text(c.args[3]),
			      initializing, loading, recognizing, saving, deinitializing },
			    r.out);
		EXPECT_THAT(readFile(result(c.output)), HasSubstr(c.expectInFile));
	}
}

struct FailureCase {
	std::string name;
	std::vector<std::string> args;
	std::map<std::string, std::string> env;
	std::vector<Line> afterEcho;           ///< the lines after the three echoed arguments
};

TEST_F(OcrtoolProgram, FailuresAreReportedOnStandardOutputAndExitWithZero)
{
	const std::string png = page("page.png");
	const std::vector<FailureCase> cases = {
		{ "a format the engine does not know",
		  { "English", "16", png, "out.bin" }, {},
		  { initializing, loading, recognizing, saving, engineSays("format 16"), deinitializing } },
		// Numbers beyond int name no format: they do not wrap round to one
		// (4294967300 would be 4, the PDF), and the engine is not started.
		{ "a format number beyond int",
		  { "English", "4294967300", png, "out.pdf" }, {},
		  { text("Export format 4294967300 is not supported") } },
		{ "a format number below int, with text after it",
		  { "English", " -2147483649x", png, "out.pdf" }, {},
		  { text("Export format -2147483649 is not supported") } },
		{ "a format number far beyond long",
		  { "English", "99999999999999999999999", png, "out.pdf" }, {},
		  { text("Export format 99999999999999999999999 is not supported") } },
		{ "missing image",
		  { "English", "6", page("absent.png"), "out.txt" }, {},
		  { initializing, loading, engineSays(page("absent.png")), deinitializing } },
		{ "empty image path",
		  { "English", "6", "", "out.txt" }, {},
		  { initializing, loading, engineSays(""), deinitializing } },
		{ "unknown language",
		  { "Klingon", "6", png, "out.txt" }, {},
		  { initializing, engineSays("Klingon"), deinitializing } },
		{ "empty language list",
		  { "", "6", png, "out.txt" }, {},
		  { initializing, engineSays(""), deinitializing } },
		{ "unwritable result path",
		  { "English", "6", png, "no-such-dir/out.txt" }, {},
		  { initializing, loading, recognizing, saving, engineSays("no-such-dir/out.txt"), deinitializing } },
		{ "engine does not start",
		  { "English", "6", png, "out.txt" }, { { "FRENGINE_TEST_FAIL", "InitializeEngine" } },
		  { initializing, engineSays("") } },
		{ "engine does not stop",
		  { "English", "6", png, "out.txt" }, { { "FRENGINE_TEST_FAIL", "DeinitializeEngine" } },
		  { initializing, loading, recognizing, saving, deinitializing,
		    text("Error while unloading ABBYY FineReader Engine") } },
	};
	for (const FailureCase& c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::remove(result(c.args[3]));
		const ProcessResult r = run(c.args, c.env);
		EXPECT_EQ(r.exitStatus, 0);
		std::vector<Line> expected = { text(c.args[0]), text(c.args[2]), text(c.args[3]) };
		expected.insert(expected.end(), c.afterEcho.begin(), c.afterEcho.end());
		expectLines(splitLines(r.out), expected, r.out);
		// Only a failure to stop comes after the result was written.
		const bool stopFailure = c.afterEcho.back().text == "Error while unloading ABBYY FineReader Engine";
		EXPECT_EQ(std::filesystem::exists(result(c.args[3])), stopFailure);
	}
}

TEST_F(OcrtoolProgram, EngineStopFailureStillLeavesTheResult)
{
	const ProcessResult r = run({ "English", "6", page("page.png"), "out.txt" },
				    { { "FRENGINE_TEST_FAIL", "DeinitializeEngine" } });
	EXPECT_EQ(r.exitStatus, 0);
	EXPECT_THAT(readFile(result("out.txt")), HasSubstr("quick brown fox"));
}

TEST_F(OcrtoolProgram, ArgumentsThatAreNotTextInTheLocaleAreEchoedAsGiven)
{
	// Latin-1 bytes are not valid UTF-8, and nothing but ASCII in the C locale.
	const std::string language = "Eng\xe9lish";
	for (const std::string locale : { "C.UTF-8", "C" }) {
		SCOPED_TRACE(locale);
		const ProcessResult r = run({ language, "6", page("page.png"), "out\xff.txt" },
					    { { "LC_ALL", locale } });
		EXPECT_EQ(r.exitStatus, 0);
		const std::vector<std::string> lines = splitLines(r.out);
		ASSERT_GE(lines.size(), 6u) << r.out;
		EXPECT_EQ(lines[0], language);
		EXPECT_EQ(lines[2], "out\xff.txt");
		EXPECT_EQ(lines[3], "Initializing Engine...");
		EXPECT_EQ(lines.back(), "Deinitializing Engine...");
	}
}

TEST_F(OcrtoolProgram, FileNamesKeepTheirExactBytesInEveryLocale)
{
	// Bytes that are no text in the locale (Latin-1 under UTF-8, anything
	// but ASCII under C) name exactly the file they name on disk: under a
	// UTF-8 locale "\xe9" must not become the UTF-8 "\xc3\xa9".
	for (const std::string locale : { "C.UTF-8", "C" }) {
		SCOPED_TRACE(locale);
		const std::string output = "out\xe9.txt";
		const ProcessResult r = run({ "English", "6", page("pic\xe9.png"), output }, { { "LC_ALL", locale } });
		EXPECT_EQ(r.exitStatus, 0);
		expectLines(splitLines(r.out),
			    { text("English"), text(page("pic\xe9.png")), text(output), initializing, loading,
			      recognizing, saving, deinitializing },
			    r.out);
		EXPECT_THAT(readFile(result(output)), HasSubstr("quick brown fox"));
		EXPECT_FALSE(std::filesystem::exists(result("out\xc3\xa9.txt")));
		std::filesystem::remove(result(output));
	}
}

TEST_F(OcrtoolProgram, FifosAndDevicesAreRefusedWithoutWaiting)
{
	// Nothing ever opens the other end of these FIFOs: a program that
	// opened one as a file would wait for ever.
	const std::string fifo = result("fifo");
	ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
	const std::string png = page("page.png");
	struct Case {
		std::string name;
		std::vector<std::string> args;
		std::vector<Line> afterEcho;
	};
	const std::vector<Case> cases = {
		{ "FIFO as image", { "English", "6", fifo, "out.txt" },
		  { initializing, loading, engineSays("not a regular file"), deinitializing } },
		{ "device as image", { "English", "6", "/dev/zero", "out.txt" },
		  { initializing, loading, engineSays("not a regular file"), deinitializing } },
		{ "FIFO as result", { "English", "6", png, fifo },
		  { initializing, loading, recognizing, saving, engineSays("not a regular file"), deinitializing } },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const ProcessResult r = run(c.args);
		EXPECT_EQ(r.exitStatus, 0);
		std::vector<Line> expected = { text(c.args[0]), text(c.args[2]), text(c.args[3]) };
		expected.insert(expected.end(), c.afterEcho.begin(), c.afterEcho.end());
		expectLines(splitLines(r.out), expected, r.out);
		EXPECT_THAT(r.out, HasSubstr(c.args[c.name == "FIFO as result" ? 3 : 2]));
	}
	EXPECT_FALSE(std::filesystem::exists(result("out.txt")));
}

TEST_F(OcrtoolProgram, LicenceSettingsThatAreNoTextInTheLocaleDoNotStopTheStart)
{
	for (const char* name : { "OCRTOOL_PROJECT_ID", "OCRTOOL_LICENSE_PATH", "OCRTOOL_LICENSE_PASSWORD" }) {
		SCOPED_TRACE(name);
		std::filesystem::remove(result("out.txt"));
		const ProcessResult r = run({ "English", "6", page("page.png"), "out.txt" },
					    { { name, "licence-\xff\xfe-value" } });
		EXPECT_EQ(r.exitStatus, 0);
		expectLines(splitLines(r.out),
			    { text("English"), text(page("page.png")), text("out.txt"), initializing, loading,
			      recognizing, saving, deinitializing },
			    r.out);
		EXPECT_THAT(r.out, ::testing::Not(HasSubstr("licence-")));
		EXPECT_THAT(readFile(result("out.txt")), HasSubstr("quick brown fox"));
	}
}

TEST_F(OcrtoolProgram, DamagedLanguageDataIsReportedOnStandardOutputOnly)
{
	// A language data file cut short, as an interrupted download leaves it.
	TempDir tessdata;
	const std::string whole = readFile(std::string(TESSDATA_DIR) + "/eng.traineddata");
	ASSERT_GT(whole.size(), 4096u);
	std::ofstream(tessdata / "eng.traineddata", std::ios::binary) << whole.substr(0, whole.size() / 3);
	const ProcessResult r = run({ "English", "6", page("page.png"), "out.txt" },
				    { { "TESSDATA_PREFIX", tessdata.path() } });
	EXPECT_EQ(r.exitStatus, 0);
	expectLines(splitLines(r.out),
		    { text("English"), text(page("page.png")), text("out.txt"), initializing, loading, recognizing,
		      engineSays("eng"), deinitializing },
		    r.out);
	EXPECT_FALSE(std::filesystem::exists(result("out.txt")));
}

} // namespace
