#include "recognition/early_start.h"

#include "object.h"

#include <utility>

namespace frengine::recognition {

EarlyRecogniser::~EarlyRecogniser() {
  if (current_ && current_->thread.joinable()) current_->thread.join();
}

void EarlyRecogniser::Begin(std::vector<std::string> languages, Starter start) {
  {
    // The same languages set again: the start under way serves them.
    std::lock_guard lock(mutex_);
    if (current_ && current_->languages == languages) return;
  }
  auto next = std::make_unique<Start>();
  next->languages = std::move(languages);
  Start* const own = next.get();
  next->thread = std::thread([own, start = std::move(start)] {
    std::unique_ptr<tesseract::TessBaseAPI> api;
    own->started = SUCCEEDED(start(api)) && api != nullptr;
    if (own->started) own->api = std::move(api);
    // The failure's description stays with this thread: whoever takes the
    // recogniser starts one of their own instead and hears the reason then.
    ClearLastError();
  });
  std::unique_ptr<Start> before;
  {
    std::lock_guard lock(mutex_);
    before = std::exchange(current_, std::move(next));
  }
  if (before && before->thread.joinable()) before->thread.join();
}

std::unique_ptr<tesseract::TessBaseAPI> EarlyRecogniser::Take(const std::vector<std::string>& languages) {
  std::unique_ptr<Start> taken;
  {
    std::lock_guard lock(mutex_);
    if (!current_ || current_->languages != languages) return nullptr;
    taken = std::move(current_);
  }
  if (taken->thread.joinable()) taken->thread.join();
  return taken->started ? std::move(taken->api) : nullptr;
}

}  // namespace frengine::recognition
