// libzeb: frame
