/*
 * zeb.h - public interface of libzeb, the kit's utility library.
 */
#ifndef ZEB_H
#define ZEB_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEB_API __attribute__((visibility("default")))

/* ---- Library frame: version, errors, buffers, strings, text ------------ */

/* ---- Encodings and ciphers --------------------------------------------- */

/* ---- Log file ----------------------------------------------------------- */

/* ---- HTTP upload -------------------------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* ZEB_H */
