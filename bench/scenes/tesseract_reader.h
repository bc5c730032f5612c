// The reference reader: the `tesseract` program with its default settings,
// run on picture files, and the character error rate of what it reads.
#pragma once

#include <opencv2/core.hpp>

#include <string>

namespace bench {

/** What `tesseract IMAGE - -l eng` prints for \a image (a BGR or grey picture). \throws std::runtime_error */
std::string tesseract_read(const cv::Mat& image, const std::string& scratch_dir);

/** The same for a picture file as it is. \throws std::runtime_error */
std::string tesseract_read_file(const std::string& path);

/** Edit distance between the texts with white space runs made one space, over the reference's length. */
double char_error_rate(const std::string& reference, const std::string& read);

/** \a text with runs of white space made one space, trimmed. */
std::string normalise(const std::string& text);

}  // namespace bench
