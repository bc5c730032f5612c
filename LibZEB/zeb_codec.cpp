// libzeb: codec
