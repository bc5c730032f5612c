// Small helpers shared by the unit tests of the string and engine tools.

#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "SharedTools/AbbyyException.h"

namespace ocrtool_test {

/// Selects @p locale for the life of the object, then puts the previous one back.
class LocaleScope {
public:
	explicit LocaleScope(const char* locale)
		: previous_(std::setlocale(LC_ALL, nullptr))
	{
		if (!std::setlocale(LC_ALL, locale))
			ADD_FAILURE() << "locale " << locale << " is not available";
	}
	~LocaleScope() { std::setlocale(LC_ALL, previous_.c_str()); }
	LocaleScope(const LocaleScope&) = delete;
	LocaleScope& operator=(const LocaleScope&) = delete;

private:
	std::string previous_;
};

/// The description of the CAbbyyException that @p action throws, or
/// "<nothing thrown>".
template<typename Action>
std::wstring thrownDescription(Action action)
{
	try {
		action();
	} catch (CAbbyyException& e) {
		return e.Description();
	}
	return L"<nothing thrown>";
}

} // namespace ocrtool_test
