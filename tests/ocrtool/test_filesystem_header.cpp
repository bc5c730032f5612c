// GetFileNames with a strings collection of the program's own, which serves
// only the operations it is asked for.

#include "FileSystem.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

/// A collection defining positions 0 to 2 and the append (14) alone; the
/// interface answers every other position itself.
class NameList : public IStringsCollection {
public:
	HRESULT QueryInterface(REFIID, void** object) override
	{
		*object = nullptr;
		return E_NOINTERFACE;
	}
	ULONG AddRef() override { return ++references; }
	ULONG Release() override { return --references; }
	HRESULT Add(BSTR value) override
	{
		names.emplace_back(value);
		return S_OK;
	}

	ULONG references = 1;
	std::vector<std::wstring> names;
};

class FolderOfNames {
public:
	FolderOfNames()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "names-XXXXXX").string();
		if (mkdtemp(pattern.data()))
			path = pattern;
	}
	~FolderOfNames() { std::filesystem::remove_all(path); }
	FolderOfNames(const FolderOfNames&) = delete;
	FolderOfNames& operator=(const FolderOfNames&) = delete;

	std::filesystem::path path;
};

TEST(FileSystemHeaderAlone, MinimalCollectionReceivesTheLongNames)
{
	FolderOfNames folder;
	ASSERT_FALSE(folder.path.empty());
	for (const char* name : { "pages", "scan", "abc", "ab" })
		std::ofstream(folder.path / name) << "x";

	NameList list;
	FileSystem::GetFileNames(CBstr(folder.path.c_str()), &list);
	std::sort(list.names.begin(), list.names.end());
	EXPECT_EQ(list.names, (std::vector<std::wstring>{ L"pages", L"scan" }));
	EXPECT_EQ(list.references, 1u) << "the listing holds no reference of its own";

	// A position nobody defined answers "not implemented" through the table.
	IStringsCollection* strings = &list;
	EXPECT_EQ(strings->Reserved3(), E_NOTIMPL);
	EXPECT_EQ(strings->Reserved13(), E_NOTIMPL);
}

} // namespace
