// libzeb: log
