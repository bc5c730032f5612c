// One recogniser started ahead of its page. A recognition's languages are
// known as soon as its parameters are set, before its image is opened: the
// language data is loaded meanwhile, while the image file is read and
// decoded, instead of after.
#pragma once

#include <FREngine.h>

#include <tesseract/baseapi.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace frengine::recognition {

class EarlyRecogniser {
 public:
  /** Makes a recogniser ready: a new Tesseract instance with its languages. */
  using Starter = std::function<HRESULT(std::unique_ptr<tesseract::TessBaseAPI>&)>;

  EarlyRecogniser() = default;
  /** Waits for a start under way; a recogniser nobody took ends with it. */
  ~EarlyRecogniser();
  EarlyRecogniser(const EarlyRecogniser&) = delete;
  EarlyRecogniser& operator=(const EarlyRecogniser&) = delete;

  /** Starts a recogniser for \p languages with \p start on a thread of its
   *  own, in place of one started before for other languages (which is
   *  waited for and ended); one begun for the same languages and not taken
   *  yet is kept. */
  void Begin(std::vector<std::string> languages, Starter start);

  /**
   * The recogniser begun for \p languages, once its start has ended (waiting
   * for it); null when none was begun for exactly these languages, when it
   * could not be started (whoever asks starts one of their own and hears why),
   * or when it was taken before. Each recogniser begun is handed out once;
   * whoever asks while another waits for it hears "none" at once.
   */
  std::unique_ptr<tesseract::TessBaseAPI> Take(const std::vector<std::string>& languages);

 private:
  /** One start: its thread writes api and started until it is joined. */
  struct Start {
    std::vector<std::string> languages;
    std::thread thread;
    std::unique_ptr<tesseract::TessBaseAPI> api;
    bool started = false;
  };

  std::mutex mutex_;
  std::unique_ptr<Start> current_;  // begun and not taken
};

}  // namespace frengine::recognition
