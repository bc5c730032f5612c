// ocrtool: recognises the text of one image and exports it to a file.
//
//   ocrtool LANGUAGES FORMAT SOURCE-IMAGE RESULT-FILE
//
// Progress and failures go to standard output, one line each. The exit status
// is 1 when arguments are missing and 0 otherwise, a failed recognition
// included.

#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "SharedTools/AbbyyException.h"
#include "SharedTools/BstrWrap.h"
#include "SharedTools/FREngineLoader.h"
#include "SharedTools/LocaleText.h"
#include "SharedTools/SafePtr.h"

namespace {

/// One recognition task, as given on the command line.
struct para_ocr {
	wchar_t* lang;
	int emFormat;
	wchar_t* src;
	wchar_t* dst;
};

/// Writes @p text and a line break to standard output, unchanged. A
/// character that the locale cannot encode is written as '?', so one such
/// character does not cost the rest of the output.
void displayMessage(const wchar_t* text)
{
	for (const wchar_t* c = text; *c; ++c) {
		if (std::fputwc(*c, stdout) == WEOF) {
			std::clearerr(stdout);
			std::fputwc(L'?', stdout);
		}
	}
	std::fputwc(L'\n', stdout);
	std::fflush(stdout);
}

/// The wide form of a command-line argument: its multibyte text decoded in
/// the user's locale, with each byte that is no text there carried as an
/// escape the engine turns back into that byte, so a path reaches the file
/// system exactly as given.
std::wstring wideArgument(const char* argument)
{
	return DecodeLocaleText(argument);
}

/// Echoes a command-line argument as given: its text through displayMessage,
/// or its bytes themselves when it is not text in the locale, which no wide
/// form could reproduce.
void echoArgument(const char* given, const wchar_t* wide)
{
	if (IsLocaleText(given)) {
		displayMessage(wide);
		return;
	}
	std::fflush(stdout);
	std::string line = std::string(given) + "\n";
	for (const char* rest = line.data(); rest < line.data() + line.size();) {
		const ssize_t written = write(STDOUT_FILENO, rest, line.data() + line.size() - rest);
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			break;
		rest += written;
	}
}

/// Holds back the signals that end a program from a terminal or a service
/// manager (TERM, INT, HUP) while it lives. The engine writes its result
/// under a temporary name and renames it into place; a signal that came
/// meanwhile ends the program once the save is done, so no half-written
/// temporary file is left behind.
class CHeldSignals {
public:
	CHeldSignals()
	{
		sigemptyset(&held);
		sigaddset(&held, SIGTERM);
		sigaddset(&held, SIGINT);
		sigaddset(&held, SIGHUP);
		active = sigprocmask(SIG_BLOCK, &held, &previous) == 0;
	}
	~CHeldSignals()
	{
		if (active)
			sigprocmask(SIG_SETMASK, &previous, nullptr);
	}
	CHeldSignals(const CHeldSignals&) = delete;
	CHeldSignals& operator=(const CHeldSignals&) = delete;

private:
	sigset_t held;
	sigset_t previous;
	bool active = false;
};

/// Recognises the image para.src in the languages para.lang and exports the
/// result to para.dst in the format para.emFormat.
void processImage(para_ocr para)
{
	CSafePtr<IDocumentProcessingParams> documentProcessingParams;
	CheckResult(FREngine->CreateDocumentProcessingParams(&documentProcessingParams));

	CSafePtr<IPageProcessingParams> pageProcessingParams;
	CheckResult(documentProcessingParams->get_PageProcessingParams(&pageProcessingParams));

	CSafePtr<ILanguageDatabase> languageDatabase;
	CheckResult(FREngine->CreateLanguageDatabase(&languageDatabase));

	CSafePtr<ITextLanguage> textLanguage;
	CheckResult(languageDatabase->CreateTextLanguageFromList(CBstr(para.lang), &textLanguage));

	CSafePtr<IRecognizerParams> recognizerParams;
	CheckResult(pageProcessingParams->get_RecognizerParams(&recognizerParams));
	CheckResult(recognizerParams->put_TextLanguage(textLanguage));
	CheckResult(recognizerParams->put_CameraImage(VARIANT_TRUE));

	displayMessage(L"Loading image...");
	CBstr imagePath(para.src);
	CSafePtr<IFRDocument> frDocument;
	CheckResult(FREngine->CreateFRDocumentFromImage(imagePath, nullptr, &frDocument));

	displayMessage(L"Recognizing...");
	CheckResult(frDocument->Process(documentProcessingParams));

	displayMessage(L"Saving results...");
	CBstr exportPath(para.dst);
	HRESULT exported;
	{
		CHeldSignals held;
		exported = frDocument->Export(exportPath, static_cast<FileExportFormatEnum>(para.emFormat), nullptr);
	}
	CheckResult(exported);
}

/// Starts the engine, runs the task and stops the engine. A failed task is
/// reported here and the engine is still stopped; failures to start or stop
/// go to the caller.
void executeTask(para_ocr para)
{
	displayMessage(L"Initializing Engine...");
	LoadFREngine();

	try {
		processImage(para);
	} catch (CAbbyyException& e) {
		displayMessage(e.Description());
	}

	displayMessage(L"Deinitializing Engine...");
	UnloadFREngine();
}

} // namespace

int main(int argc, char** argv)
{
	std::setlocale(LC_ALL, "");
	std::fwide(stdout, 1);

	try {
		if (argc <= 4) {
			displayMessage(L"Parameters is not enough");
			return 1;
		}

		std::wstring wLang = wideArgument(argv[1]);
		std::wstring wFormat = wideArgument(argv[2]);
		std::wstring wSrc = wideArgument(argv[3]);
		std::wstring wDst = wideArgument(argv[4]);

		para_ocr para;
		std::memset(&para, 0, sizeof(para));
		// A number beyond the range of int names no format; narrowed, it
		// would wrap round to one.
		errno = 0;
		const long format = std::wcstol(wFormat.c_str(), nullptr, 10);
		const bool formatInRange = errno != ERANGE && format >= INT_MIN && format <= INT_MAX;
		para.emFormat = formatInRange ? static_cast<int>(format) : 0;
		para.lang = wLang.data();
		para.src = wSrc.data();
		para.dst = wDst.data();

		echoArgument(argv[1], para.lang);
		echoArgument(argv[3], para.src);
		echoArgument(argv[4], para.dst);
		if (!formatInRange) {
			// The number as read: its sign and digits, without what surrounds them.
			const std::size_t start = wFormat.find_first_not_of(L" \t\n\v\f\r");
			const std::size_t digits = wFormat.find_first_not_of(L"0123456789", start + 1);
			const std::wstring number = wFormat.substr(start, digits == std::wstring::npos ? digits : digits - start);
			displayMessage((L"Export format " + number + L" is not supported").c_str());
			return 0;
		}

		executeTask(para);
	} catch (CAbbyyException& e) {
		displayMessage(e.Description());
	}
	return 0;
}
