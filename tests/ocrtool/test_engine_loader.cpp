// CheckResult, LoadFREngine and UnloadFREngine against the real engine.

#include <gtest/gtest.h>

#include <FREngineTest.h>

#include <cstdlib>
#include <string>

#include "SharedTools/AbbyyException.h"
#include "SharedTools/BstrWrap.h"
#include "SharedTools/FREngineLoader.h"
#include "UnitHelpers.h"

using ocrtool_test::thrownDescription;

namespace {

/// Takes this thread's last engine failure; its description, or "" for none.
std::wstring takeLastFailure()
{
	// Reading the failure also clears it: a second call finds nothing until the engine fails
	// again. The tests below rely on this.
	CSafePtr<IErrorInfo> errorInfo;
	if (GetFREngineErrorInfo(0, &errorInfo) != S_OK)
		return L"";
	CBstr description;
	errorInfo->GetDescription(description.GetBuffer());
	return description.Ptr();
}

/// Each test starts and ends with the engine stopped, no failure setting and
/// nothing of the engine's left alive.
class EngineLoader : public ::testing::Test {
protected:
	void SetUp() override
	{
		unsetenv("FRENGINE_TEST_FAIL");
		// An engine left running by an earlier test stops this one here, before it can give
		// misleading results.
		ASSERT_EQ(static_cast<IEngine*>(FREngine), nullptr);
		// Strings are compared with this baseline at the end, while engine objects must drop to
		// zero.
		liveStrings = FREngineTestLiveStrings();
	}

	void TearDown() override
	{
		// Cleared before the unload, so that a setting left by a test that ended early cannot make
		// the stop fail.
		unsetenv("FRENGINE_TEST_FAIL");
		// A running engine itself counts as a live object, so it has to be stopped before the
		// counts are checked.
		if (FREngine)
			UnloadFREngine();
		EXPECT_EQ(FREngineTestLiveObjects(), 0);
		EXPECT_EQ(FREngineTestLiveStrings(), liveStrings);
	}

	long liveStrings = 0;
};

TEST_F(EngineLoader, CheckResultPassesEverySuccessResult)
{
	// An HRESULT signals failure by being negative; 0x7fffffff is the largest value that still
	// means success.
	for (HRESULT result : { S_OK, S_FALSE, HRESULT{ 0x7fffffff } }) {
		SCOPED_TRACE(result);
		EXPECT_NO_THROW(CheckResult(result));
	}
}

TEST_F(EngineLoader, CheckResultThrowsTheEngineDescriptionOrUnknownError)
{
	LoadFREngine();
	CSafePtr<ILanguageDatabase> languageDatabase;
	CheckResult(FREngine->CreateLanguageDatabase(&languageDatabase));

	// Asks for a language the engine does not have, which makes it fail and record a description.
	// Having no captures, the lambda converts to the function pointer in Case.
	auto unknownLanguage = [](ILanguageDatabase* database) {
		CSafePtr<ITextLanguage> language;
		return database->CreateTextLanguageFromList(CBstr(L"Klingon"), &language);
	};
	// What the engine itself says about that failure.
	ASSERT_LT(unknownLanguage(languageDatabase), 0);
	// Taking the description here leaves none pending, so the first case below has to produce its
	// own.
	const std::wstring engineText = takeLastFailure();
	ASSERT_NE(engineText, L"");
	EXPECT_NE(engineText.find(L"Klingon"), std::wstring::npos) << "the description names the language";

	struct Case {
		const char* name;
		HRESULT (*fail)(ILanguageDatabase* database);
		std::wstring expected;
	};
	const Case cases[] = {
		{ "engine failure with its description", unknownLanguage, engineText },
		{ "failure the engine knows nothing of",
		  [](ILanguageDatabase*) { return E_FAIL; },
		  L"Unknown error" },
		{ "a described failure whose description was already taken",
		  [](ILanguageDatabase* database) {
			  CSafePtr<ITextLanguage> language;
			  const HRESULT result = database->CreateTextLanguageFromList(CBstr(L"xx-none"), &language);
			  // Uses up the description, so CheckResult gets a failing result with no text to go
			  // with it.
			  takeLastFailure();
			  return result;
		  },
		  L"Unknown error" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Counted before the failure is provoked, so an error object or description that outlives
		// CheckResult shows up as a difference.
		const long objects = FREngineTestLiveObjects();
		const long strings = FREngineTestLiveStrings();
		// The failing call comes right before CheckResult, which looks up the description that
		// this call left in the engine.
		const HRESULT result = c.fail(languageDatabase);
		ASSERT_LT(result, 0);
		EXPECT_EQ(thrownDescription([&] { CheckResult(result); }), c.expected);
		EXPECT_EQ(FREngineTestLiveObjects(), objects) << "the error object was not released";
		EXPECT_EQ(FREngineTestLiveStrings(), strings) << "the description was not freed";
	}
}

TEST_F(EngineLoader, LoadStartsTheEngineOnce)
{
	LoadFREngine();
	IEngine* const engine = FREngine;
	ASSERT_NE(engine, nullptr);
	// The one live object is the engine itself.
	EXPECT_EQ(FREngineTestLiveObjects(), 1);

	// A second start must not reach the engine, which would fail here.
	setenv("FRENGINE_TEST_FAIL", "InitializeEngine", 1);
	EXPECT_NO_THROW(LoadFREngine());
	EXPECT_EQ(static_cast<IEngine*>(FREngine), engine);
	unsetenv("FRENGINE_TEST_FAIL");

	EXPECT_NO_THROW(UnloadFREngine());
	EXPECT_EQ(static_cast<IEngine*>(FREngine), nullptr);
	EXPECT_EQ(FREngineTestLiveObjects(), 0);

	// Stopped, it can start again.
	LoadFREngine();
	EXPECT_NE(static_cast<IEngine*>(FREngine), nullptr);
}

TEST_F(EngineLoader, FailedStartThrowsTheEngineDescription)
{
	setenv("FRENGINE_TEST_FAIL", "InitializeEngine", 1);
	const std::wstring description = thrownDescription([] { LoadFREngine(); });
	// Ruling out the helper's marker, the fallback text and an empty string leaves a description
	// supplied by the engine.
	EXPECT_NE(description, L"<nothing thrown>");
	EXPECT_NE(description, L"Unknown error");
	EXPECT_NE(description, L"");
	EXPECT_EQ(static_cast<IEngine*>(FREngine), nullptr);
}

/// Starts the engine without FREngine knowing of it.
void startEngineDirectly()
{
	IEngine* engine = nullptr;
	CBstr empty;
	ASSERT_EQ(InitializeEngine(empty, empty, empty, empty, empty, VARIANT_FALSE, &engine), S_OK);
	// Gives back only this reference; the engine keeps running until DeinitializeEngine, which is
	// the state the "empty holder" cases need.
	engine->Release();
}

TEST_F(EngineLoader, StopAlwaysReachesTheEngineAndAlwaysEmptiesTheHolder)
{
	enum class Start { Loaded, Directly, NotRunning };
	struct Case {
		const char* name;
		Start start;
		bool stopFails;
		std::wstring expected;
	};
	const std::wstring unloadError = L"Error while unloading ABBYY FineReader Engine";
	const Case cases[] = {
		{ "loaded engine", Start::Loaded, false, L"<nothing thrown>" },
		{ "loaded engine that fails to stop", Start::Loaded, true, unloadError },
		{ "running engine, empty holder", Start::Directly, false, L"<nothing thrown>" },
		{ "running engine, empty holder, fails to stop", Start::Directly, true, unloadError },
		{ "engine not running", Start::NotRunning, false, L"<nothing thrown>" },
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// NotRunning matches neither branch, so UnloadFREngine is then called with no engine
		// started, and must not throw.
		if (c.start == Start::Loaded)
			LoadFREngine();
		if (c.start == Start::Directly)
			startEngineDirectly();
		// Set after the start, so that the failure hits the stop alone.
		if (c.stopFails)
			setenv("FRENGINE_TEST_FAIL", "DeinitializeEngine", 1);
		EXPECT_EQ(thrownDescription([] { UnloadFREngine(); }), c.expected);
		// Must be cleared before the DeinitializeEngine call further down, which is expected to
		// succeed.
		unsetenv("FRENGINE_TEST_FAIL");
		EXPECT_EQ(static_cast<IEngine*>(FREngine), nullptr);

		// The engine's own description is left for nobody: the message is
		// the program's. Either way the engine is stopped now.
		const std::wstring engineSaid = takeLastFailure();
		// A description is pending exactly when the stop was made to fail; taking it also keeps it
		// out of the next case.
		EXPECT_EQ(engineSaid.empty(), !c.stopFails) << engineSaid;
		EXPECT_EQ(FREngineTestLiveObjects(), 0);
		// A direct start and stop must both succeed even after a failed unload, and they leave the
		// engine stopped for the next case.
		startEngineDirectly();
		EXPECT_EQ(DeinitializeEngine(), S_OK);
	}
}

} // namespace
