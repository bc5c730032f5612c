// The engine's stop around what the program still holds, written with the
// loader header alone.

#include "FREngineLoader.h"

#include <FREngineTest.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

/// The description UnloadFREngine throws, or "<nothing thrown>".
std::wstring unloadOutcome()
{
	try {
		UnloadFREngine();
	} catch (const CAbbyyException& e) {
		return e.Description();
	}
	return L"<nothing thrown>";
}

TEST(LoaderHeaderAlone, StopFailsOnlyForEngineObjectsStillHeld)
{
	unsetenv("FRENGINE_TEST_FAIL");
	struct Case {
		const char* name;
		bool keepObject;
		const wchar_t* expected;
	};
	const Case cases[] = {
		{ "strings and a caught failure still held", false, L"<nothing thrown>" },
		{ "an engine object still held", true, L"Error while unloading ABBYY FineReader Engine" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const long stringsBefore = FREngineTestLiveStrings();
		LoadFREngine();
		CBstr missingImage(L"no-such-page.png");
		CSafePtr<IFRDocument> document;
		CSafePtr<ILanguageDatabase> languageDatabase;
		if (c.keepObject)
			CheckResult(FREngine->CreateLanguageDatabase(&languageDatabase));

		const HRESULT opened = FREngine->CreateFRDocumentFromImage(missingImage, nullptr, &document);
		ASSERT_LT(opened, 0);
		std::wstring description;
		try {
			CheckResult(opened);
		} catch (const CAbbyyException& e) {
			CAbbyyException kept(e);   // held across the stop, as a caller may
			description = kept.Description();
			EXPECT_EQ(unloadOutcome(), c.expected);
		}
		EXPECT_NE(description.find(L"no-such-page.png"), std::wstring::npos) << "the failure names the image";
		EXPECT_EQ(static_cast<IEngine*>(FREngine), nullptr);
		EXPECT_STREQ(missingImage.Ptr(), L"no-such-page.png") << "a string outlives the engine";

		languageDatabase = nullptr;
		{
			CSafePtr<IErrorInfo> stopFailure;   // the refused stop's own description
			GetFREngineErrorInfo(0, &stopFailure);
		}
		EXPECT_EQ(FREngineTestLiveObjects(), 0);
		// CheckResult's exception and its copy are gone; the path is ours.
		EXPECT_EQ(FREngineTestLiveStrings(), stringsBefore + 1);
	}
}

} // namespace
