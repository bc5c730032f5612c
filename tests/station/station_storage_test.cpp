// The station's session folder: pages, order, rotation, recognition state,
// the manifest read back by a restarted station, and document names.
#include "document.h"
#include "files.h"
#include "jpeg_tools.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using namespace station;

namespace {

/// A JPEG of `w` x `h` with a dark left half, to tell its orientation.
std::string test_jpeg(int w, int h) {
    // White is 255 in all three channels, so only the left half needs painting. Casting to size_t
    // first keeps the product out of int arithmetic.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            for (int c = 0; c < 3; ++c) rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] = 20;
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A pitch of 0 means rows packed without gaps. With `out` null and no flags the library
    // allocates the JPEG buffer itself, so it must go back through tjFree, and only after the
    // bytes are copied into `s`.
    tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    std::string s(reinterpret_cast<char*>(out), size);
    tjFree(out);
    tjDestroy(tj);
    return s;
}

// Gives each test a directory of its own, so file counts and page numbers start from nothing
// whatever ran before.
class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "station-storage-XXXXXX").string();
        ASSERT_NE(mkdtemp(t.data()), nullptr);
        dir = t;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Keeps the document's page order rather than sorting, so comparisons check order as well as
// membership.
std::vector<std::uint64_t> ids(const Document& d) {
    std::vector<std::uint64_t> v;
    for (const auto& p : d.pages()) v.push_back(p.id);
    return v;
}

}  // namespace

TEST_F(Folder, PagesAndTheirOrderSurviveAReopen) {
    const std::string a = test_jpeg(320, 240), laser = test_jpeg(64, 48);
    {
        // The inner scope destroys this Document before the reopen, so the second one can know
        // only what reached the disk.
        Document d("Letters", dir / "Letters");
        for (int i = 0; i < 4; ++i) d.add_page(a, laser);
        EXPECT_EQ(ids(d), (std::vector<std::uint64_t>{1, 2, 3, 4}));
        // The target is a zero-based position: 1 2 3 4 becomes 2 1 3 4, and removing page 3 then
        // leaves 2 1 4.
        ASSERT_TRUE(d.move(2, 0));
        ASSERT_TRUE(d.remove(3));
        const auto p1 = d.page(1);
        // A status is taken only with the page's current generation, hence the fresh read of the
        // page just before.
        ASSERT_TRUE(d.set_status(1, p1->generation, PageStatus::done));
        const auto p4 = d.page(4);
        ASSERT_TRUE(d.set_status(4, p4->generation, PageStatus::error, "Unknown language"));
        EXPECT_FALSE(fs::exists(d.file(3, PageFile::original)));
        EXPECT_TRUE(fs::exists(d.file(2, PageFile::thumbnail)));
        EXPECT_EQ(*read_whole_file(d.file(2, PageFile::original)), a);
        EXPECT_EQ(*read_whole_file(d.file(2, PageFile::laser)), laser);
    }
    Document again("Letters", dir / "Letters");
    EXPECT_EQ(ids(again), (std::vector<std::uint64_t>{2, 1, 4}));
    EXPECT_EQ(again.page(1)->status, PageStatus::done);
    EXPECT_EQ(again.page(4)->status, PageStatus::error);
    EXPECT_EQ(again.page(4)->error, "Unknown language");
    // A page that ended in an error counts as finished, just as a done one does, so pages 1 and 4
    // are not listed.
    EXPECT_EQ(again.unfinished().size(), 1u);  // page 2 was never recognised
    // A new page never takes the number of one deleted before.
    EXPECT_EQ(again.add_page(a, laser).id, 5u);
}

TEST_F(Folder, AResultOfAnOlderImageIsNotRecorded) {
    Document d("Book", dir / "Book");
    const auto p = d.add_page(test_jpeg(320, 240), test_jpeg(64, 48));
    const auto turned = d.rotate(p.id, 1);
    ASSERT_TRUE(turned);
    // `p` is the copy made when the page was added and still carries the generation from before
    // the turn, so a result worked out on the unturned image is refused while one with the new
    // generation is taken.
    EXPECT_FALSE(d.set_status(p.id, p.generation, PageStatus::done));
    EXPECT_TRUE(d.set_status(p.id, turned->generation, PageStatus::done));
    const auto retaken = d.replace_page(p.id, test_jpeg(320, 240), test_jpeg(64, 48));
    ASSERT_TRUE(retaken);
    EXPECT_EQ(retaken->status, PageStatus::queued);
    EXPECT_EQ(retaken->rotation, 0);
    EXPECT_FALSE(d.set_status(p.id, turned->generation, PageStatus::done));
    EXPECT_FALSE(d.set_status(99, 1, PageStatus::done));
    EXPECT_FALSE(d.rotate(99, 1));
    EXPECT_FALSE(d.move(99, 0));
    EXPECT_FALSE(d.remove(99));
}

TEST_F(Folder, RotationTurnsTheStoredImage) {
    Document d("Book", dir / "Book");
    const auto p = d.add_page(test_jpeg(320, 240), test_jpeg(64, 48));
    ASSERT_TRUE(d.rotate(p.id, 1));
    const auto turned = *read_whole_file(d.file(p.id, PageFile::original));
    EXPECT_EQ(jpeg_size(turned), (std::pair<int, int>{240, 320}));
    // The dark half, left before, is at the top after a clockwise turn.
    const GreyImage g = small_grey(turned);
    ASSERT_GT(g.pixels.size(), 0u);
    // Samples the middle column on the third row from the top and the third from the bottom. The
    // limits 80 and 180 leave room around the painted 20 and 255 for JPEG loss and scaling.
    EXPECT_LT(g.pixels[static_cast<std::size_t>(g.width) * 2 + g.width / 2], 80);
    EXPECT_GT(g.pixels[static_cast<std::size_t>(g.width) * (g.height - 3) + g.width / 2], 180);
    // Quarter turns add up modulo four: 1 + 3 is a full circle, so the rotation reads 0 and the
    // size is 320 x 240 again.
    ASSERT_TRUE(d.rotate(p.id, 3));
    EXPECT_EQ(d.page(p.id)->rotation, 0);
    EXPECT_EQ(jpeg_size(*read_whole_file(d.file(p.id, PageFile::original))), (std::pair<int, int>{320, 240}));
}

// `cleaned` has three states here: empty while no cleaning result is recorded, "page" when a sheet
// was found, "none" when it was not. The last argument of set_cleaned picks between the latter
// two.
TEST_F(Folder, TheCleanedPageIsKeptBesideTheOriginalAndTurnsWithIt) {
    const std::string original = test_jpeg(320, 240), cleaned = test_jpeg(208, 288), laser = test_jpeg(64, 48);
    {
        Document d("Clean", dir / "Clean");
        const Page p = d.add_page(original, laser);
        EXPECT_EQ(p.cleaned, "");
        ASSERT_EQ(d.uncleaned().size(), 1u);
        ASSERT_TRUE(d.set_cleaned(p.id, p.generation, cleaned, true));
        EXPECT_EQ(d.page(p.id)->cleaned, "page");
        EXPECT_TRUE(d.uncleaned().empty());
        EXPECT_EQ(read_whole_file(d.file(p.id, PageFile::original)), original);  // never changed
        EXPECT_EQ(jpeg_size(*read_whole_file(d.file(p.id, PageFile::cleaned))), std::make_pair(208, 288));
        EXPECT_TRUE(fs::exists(d.file(p.id, PageFile::cleaned_thumbnail)));

        const auto turned = d.rotate(p.id, 1);
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->cleaned, "page");
        EXPECT_EQ(jpeg_size(*read_whole_file(d.file(p.id, PageFile::cleaned))), std::make_pair(288, 208));
        // A cleaned page made of the image before the turn is refused.
        EXPECT_FALSE(d.set_cleaned(p.id, p.generation, cleaned, true));
    }
    {
        Document d("Clean", dir / "Clean");  // the manifest keeps it
        ASSERT_EQ(d.pages().size(), 1u);
        EXPECT_EQ(d.pages()[0].cleaned, "page");
        EXPECT_TRUE(d.uncleaned().empty());

        const auto retaken = d.replace_page(1, original, laser);
        ASSERT_TRUE(retaken);
        EXPECT_EQ(retaken->cleaned, "");
        EXPECT_FALSE(fs::exists(d.file(1, PageFile::cleaned)));
        ASSERT_TRUE(d.set_cleaned(1, retaken->generation, original, false));
        EXPECT_EQ(d.page(1)->cleaned, "none");
        EXPECT_EQ(d.to_json()["pages"][0]["cleaned"], "none");

        ASSERT_TRUE(d.remove(1));
        EXPECT_FALSE(fs::exists(d.file(1, PageFile::cleaned)));
        EXPECT_FALSE(fs::exists(d.file(1, PageFile::cleaned_thumbnail)));
    }
    {
        // A cleaned page whose file is missing is made again.
        Document d("Again", dir / "Again");
        const Page p = d.add_page(original, laser);
        ASSERT_TRUE(d.set_cleaned(p.id, p.generation, cleaned, true));
        // Deletes only the file; the page is already recorded as cleaned. Reopening must therefore
        // look at the disk too, or the page would not be listed for cleaning again.
        fs::remove(d.file(p.id, PageFile::cleaned));
    }
    Document again("Again", dir / "Again");
    EXPECT_EQ(again.uncleaned().size(), 1u);
}

TEST_F(Folder, AManifestThatCannotBeReadIsReportedNotReplaced) {
    fs::create_directories(dir / "Bad");
    write_file_atomically(dir / "Bad" / "manifest.json", "{not json");
    // Starting afresh on a parse error would let a later save wipe the page list, so the
    // constructor throws and the bytes stay as they were.
    EXPECT_THROW(Document("Bad", dir / "Bad"), std::runtime_error);
    EXPECT_EQ(*read_whole_file(dir / "Bad" / "manifest.json"), "{not json");
}

TEST_F(Folder, AtomicWritesLeaveNoTemporaryFiles) {
    write_file_atomically(dir / "x", "one");
    write_file_atomically(dir / "x", "two");
    EXPECT_EQ(*read_whole_file(dir / "x"), "two");
    // The directory was empty at the start, so a count of 1 means `x` alone is left after two
    // writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_THROW(write_file_atomically(dir / "missing" / "x", "y"), std::runtime_error);
}

TEST(DocumentNames, OnlyPlainNamesNameADocument) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {
        {"Document", true}, {"Letters 1920-1931", true}, {"a.b_c", true}, {"", false}, {".", false},
        {"..", false}, {"../etc", false}, {"a/b", false}, {".hidden", false}, {" lead", false},
        {"tab\tname", false}, {"n\xc3\xa4me", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_document_name(c.name), c.valid) << c.name;
    EXPECT_TRUE(valid_document_name(std::string(64, 'x')));
    EXPECT_FALSE(valid_document_name(std::string(65, 'x')));
}
