// The page search on a copy reduced already.
#pragma once

#include "pageimage/pageimage.h"

namespace pageimage::detail {

/** FindPage on \p work, a reduced copy of a picture of \p size (its corners
 *  given in that picture's pixels). */
PageFind FindPageIn(const cv::Mat& work, const cv::Size& size, const FindOptions& options);

}  // namespace pageimage::detail
