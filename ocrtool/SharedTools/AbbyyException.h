// The program's only exception type: a failure with a text for the user.

#pragma once

#include "BstrWrap.h"

/// A failure carrying a wide description, the text that is shown to the user.
///
/// Thrown by the string conversions and the engine loader, caught by the
/// recognition task and by main. Copying makes a new engine string.
class CAbbyyException {
public:
	explicit CAbbyyException(const wchar_t* _description);

	/// The description's wide text; callable on a caught const reference too.
	const wchar_t* Description() const { return description; }

private:
	CBstr description;
};
