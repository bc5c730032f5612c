// LoadFREngine, UnloadFREngine and CheckResult.

#include "FREngineLoader.h"

#include <cstdlib>

#include "AbbyyException.h"
#include "BstrWrap.h"
#include "LocaleText.h"

CSafePtr<IEngine> FREngine;

namespace {

/// A licence setting from the environment, empty when unset. It is decoded
/// as the arguments are, bytes that are no text in the locale kept as
/// escapes, so no value can stop the engine start.
CBstr licenceSetting(const char* name)
{
	const char* value = std::getenv(name);
	return CBstr(DecodeLocaleText(value ? value : "").c_str());
}

} // namespace

void CheckResult(HRESULT res)
{
	if (res >= 0)
		return;

	CSafePtr<IErrorInfo> errorInfo;
	if (GetFREngineErrorInfo(0, &errorInfo) == 0) {
		CBstr description;
		errorInfo->GetDescription(description.GetBuffer());
		throw CAbbyyException(description.Ptr() ? description.Ptr() : L"");
	}
	throw CAbbyyException(L"Unknown error");
}

void LoadFREngine()
{
	if (FREngine)
		return;

	CBstr projectId = licenceSetting("OCRTOOL_PROJECT_ID");
	CBstr licensePath = licenceSetting("OCRTOOL_LICENSE_PATH");
	CBstr licensePassword = licenceSetting("OCRTOOL_LICENSE_PASSWORD");
	CBstr dataFolder;
	CBstr tempFolder;
	CheckResult(InitializeEngine(projectId, licensePath, licensePassword,
				     dataFolder, tempFolder, VARIANT_FALSE, FREngine.GetBuffer()));
}

void UnloadFREngine()
{
	FREngine = nullptr;
	if (DeinitializeEngine() < 0)
		throw CAbbyyException(L"Error while unloading ABBYY FineReader Engine");
}
