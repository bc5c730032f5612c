/*
 * FREngineTest.h - test-only queries of the Tesseract-based engine.
 *
 * Programs never call these; test suites use them to check that every
 * engine object and string was given back. They are not part of the engine
 * interface (a commercial engine does not have them) and carry their own
 * symbol version, FRENGINE_TEST.
 *
 * Test-only environment setting: FRENGINE_TEST_FAIL=InitializeEngine or
 * FRENGINE_TEST_FAIL=DeinitializeEngine makes that entry point fail with an
 * error description, so callers can exercise their engine start and stop
 * failure paths.
 */
#ifndef FRENGINE_TEST_H
#define FRENGINE_TEST_H

#include "FREngine.h"

extern "C" {

/** Engine objects alive now (every interface, the engine object included). */
FRENGINE_API long FREngineTestLiveObjects(void);

/** Engine strings (BSTR) allocated and not yet freed. */
FRENGINE_API long FREngineTestLiveStrings(void);

}  // extern "C"

#endif  // FRENGINE_TEST_H
