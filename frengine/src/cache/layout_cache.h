// The recognised layouts of images, kept in the user's cache folder so that
// the same image, recognised again in the same languages and settings by the
// same engine, is not recognised twice: a host that asks for the text and
// then for the PDF of one scan pays for one recognition.
#pragma once

#include "cache/layout_codec.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frengine::cache {

/** SHA-256 of an image file's bytes, in hex; empty when it cannot be made. */
std::string ImageDigest(const std::vector<unsigned char>& bytes);

/** What a recognition's result depends on, besides the engine itself. */
struct RecognitionInput {
  std::string imageDigest;  // ImageDigest of the image file
  std::vector<std::string> languages;
  bool camera = false;
};

/**
 * The key of a recognition: SHA-256, in hex, over the engine's version, the
 * settings, the languages with the size and time of their data files, and
 * the image file's digest. Empty when it cannot be made.
 */
std::string RecognitionKey(const RecognitionInput& input);

/**
 * The folder of kept layouts, one file per key. Files are written under a
 * temporary name and renamed into place, so a reader sees a whole record or
 * none; damaged records read as missing. After each store the oldest records
 * (by last use) are removed while the folder holds more than its bound.
 */
class LayoutCache {
 public:
  /** The user's cache: <cache folder>/frengine/layouts, bounded by
   *  FRENGINE_CACHE_MB megabytes (64 unless set; 0 turns the cache off). */
  static LayoutCache ForUser();
  LayoutCache(std::string folder, std::uint64_t bound) : folder_(std::move(folder)), bound_(bound) {}

  bool Enabled() const { return !folder_.empty() && bound_ > 0; }

  /**
   * Holds off other processes working on the same key while it lives: the
   * second of two engines given the same image waits for the first one's
   * record instead of recognising it as well. Gives up waiting after a
   * minute (the other engine may be stuck); then both recognise.
   */
  class KeyLock {
   public:
    KeyLock() = default;
    KeyLock(KeyLock&& other) noexcept;
    KeyLock& operator=(KeyLock&& other) noexcept;
    ~KeyLock();
    bool Held() const { return fd_ >= 0; }

   private:
    friend class LayoutCache;
    explicit KeyLock(int fd) : fd_(fd) {}
    int fd_ = -1;
  };
  KeyLock Lock(const std::string& key) const;

  /** The record kept for \p key, which then counts as just used. */
  std::optional<Record> Find(const std::string& key) const;

  /** Keeps \p record for \p key; a failure only means it is not kept. */
  void Store(const std::string& key, const Record& record) const;

 private:
  std::string File(const std::string& key) const { return folder_ + "/" + key + ".layout"; }
  void Trim() const;

  std::string folder_;
  std::uint64_t bound_ = 0;
};

}  // namespace frengine::cache
