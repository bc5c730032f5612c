// One named document of the station: its pages in order, each with its
// files and recognition state, kept in a folder of its own with a manifest
// that is rewritten atomically after every change. Page files are named by
// the page's number only, so no request can name a path outside the folder.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace station {

enum class PageStatus { queued, working, done, error };
const char* status_name(PageStatus s);

struct Page {
    std::uint64_t id = 0;
    int rotation = 0;           ///< quarter turns clockwise applied to the original as taken
    PageStatus status = PageStatus::queued;
    std::string error;          ///< ocrtool's message when status is error
    std::string captured;       ///< UTC time of the photo
    /// The cleaned page: empty while it is being made, "page" when the page
    /// was found and cleaned, "none" when no page was found (the cleaned
    /// page is then the original as taken).
    std::string cleaned;
    std::uint64_t generation = 0;  ///< changes with the image; not stored
};

/// The files of one page.
enum class PageFile { original, laser, thumbnail, text, pdf, cleaned, cleaned_thumbnail };

class Document {
public:
    /// Opens the document in `folder` (made when missing, with an empty manifest).
    Document(std::string name, std::filesystem::path folder);

    const std::string& name() const { return name_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path file(std::uint64_t id, PageFile f) const;

    /// Stores a new page (files first, then the manifest) at the end.
    Page add_page(const std::string& original, const std::string& laser);
    /// Gives page `id` a new photo; its recognition starts over.
    std::optional<Page> replace_page(std::uint64_t id, const std::string& original, const std::string& laser);
    /// Turns page `id` by `quarters` quarter turns clockwise.
    std::optional<Page> rotate(std::uint64_t id, int quarters);
    bool remove(std::uint64_t id);
    /// Moves page `id` to position `index` (0 is first; clamped).
    bool move(std::uint64_t id, std::size_t index);
    /// Records a recognition state of the page's image `generation`; false
    /// when the page is gone or its image has changed since.
    bool set_status(std::uint64_t id, std::uint64_t generation, PageStatus s, const std::string& error = {});
    /// Stores the cleaned page `jpeg` made of the page's image `generation`
    /// (`found`: whether a page was found in it); false when the page is
    /// gone or its image has changed since.
    bool set_cleaned(std::uint64_t id, std::uint64_t generation, const std::string& jpeg, bool found);

    std::vector<Page> pages() const;
    std::optional<Page> page(std::uint64_t id) const;
    /// The pages not recognised yet (queued or working), as found at opening.
    std::vector<Page> unfinished() const;
    /// The pages without a cleaned page yet.
    std::vector<Page> uncleaned() const;
    nlohmann::json to_json() const;

private:
    void save_locked() const;
    std::vector<Page>::iterator find_locked(std::uint64_t id);
    void write_images_locked(std::uint64_t id, const std::string& original, const std::string& laser);
    void remove_results_locked(std::uint64_t id);
    void remove_cleaned_locked(Page& page);

    std::string name_;
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::vector<Page> pages_;
    std::uint64_t next_id_ = 1;
    std::uint64_t next_generation_ = 1;
};

/// Whether `name` can name a document: 1 to 64 letters, digits, spaces,
/// '-', '_' or '.', not starting with '.' or a space.
bool valid_document_name(const std::string& name);

}  // namespace station
