// libzeb: http
