// The reference reader of the tests and benchmarks: the `tesseract` program
// with its default settings (English), run on picture files, and the
// character error rate of what it reads.
//
// Not a library target: a test or benchmark compiles tesseract_reader.cpp
// with its own sources and puts this folder on its include path.
#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <string>

namespace ocr_reference {

/** What `tesseract PATH - -l eng` prints for the picture file \a path. \throws std::runtime_error */
std::string tesseract_read_file(const std::string& path);

/**
 * The same for \a image (a BGR or grey picture), written as a PNG file into
 * \a scratch_dir for the reading and removed after it; safe to call from
 * several threads with the same folder. \throws std::runtime_error
 */
std::string tesseract_read(const cv::Mat& image, const std::string& scratch_dir);

/** The same in a folder of its own under the system's temporary folder. \throws std::runtime_error */
std::string tesseract_read(const cv::Mat& image);

/** \a text with runs of white space made one space, trimmed. */
std::string normalise(const std::string& text);

/** Insertions, deletions and substitutions (of bytes) that make \a a into \a b. */
std::size_t edit_distance(const std::string& a, const std::string& b);

/** Edit distance between the normalised texts, over the normalised reference's length (at least 1). */
double char_error_rate(const std::string& reference, const std::string& read);

}  // namespace ocr_reference
