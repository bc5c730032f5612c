// The process's engine object: start, stop and error translation.

#pragma once

#include <FREngine.h>

#include "AbbyyException.h"
#include "BstrWrap.h"
#include "SafePtr.h"

/// The process's engine object; empty while the engine is not running.
extern CSafePtr<IEngine> FREngine;

/// Returns when @p res is 0 or positive; otherwise throws CAbbyyException with
/// the engine's description of the last failure, or "Unknown error" when the
/// engine has none to give.
void CheckResult(HRESULT res);

/// Starts the engine into FREngine, once. The licence values an installed
/// engine requires come from OCRTOOL_PROJECT_ID, OCRTOOL_LICENSE_PATH and
/// OCRTOOL_LICENSE_PASSWORD (empty when unset).
/// @throws CAbbyyException when the engine does not start.
void LoadFREngine();

/// Drops the engine object and stops the engine; FREngine is empty afterwards.
/// @throws CAbbyyException when the engine reports a failure to stop.
void UnloadFREngine();
