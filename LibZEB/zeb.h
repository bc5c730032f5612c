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

/*
 * A log handle writes one timestamped line per print to a file:
 * "[YYYY-MM-DD hh:mm:ss] message\r\n" in local time, flushed at once. Lines
 * of several threads printing to one handle never interleave. A message too
 * long for a 4095-byte line is cut so that the line still ends in CR LF.
 */

/* Opens a log on filename, emptying the file first. Null for a null name or
 * when memory runs out; a file that cannot be opened still gives a handle,
 * whose prints succeed and write nothing. */
ZEB_API void* ZEB_Log_Create(const char* filename);

/* As ZEB_Log_Create, but the file is emptied only when clear is true;
 * otherwise new lines are appended to it. */
ZEB_API void* ZEB_Log_CreateEx(const char* filename, bool clear);

/* Formats a message the printf way and writes it as one line. Returns 0,
 * ZEB_ERR_Invalid_Handle for a null handle or ZEB_ERR_Null_Ptr for a null
 * format. Safe to call on one handle from several threads at once. */
ZEB_API int ZEB_Log_Print(void* handle, const char* format, ...);

/* Closes the log and releases the handle. 0, or ZEB_ERR_Invalid_Handle. */
ZEB_API int ZEB_Log_Delete(void* handle);

/* ---- HTTP upload -------------------------------------------------------- */

/*
 * Completion callback of an upload, called once on the upload's own thread:
 * handle as returned by ZEB_Http_Create; status 0 for HTTP 200, any other
 * HTTP status as it came, or ZEB_ERR_fopen .. ZEB_ERR_curl_easy_perform;
 * message the last chunk of the response body or the transfer's error text
 * (may be null, valid only during the call); userptr as given at creation.
 */
typedef void (*HTTP_CALLBACK)(void* handle, int status, const char* message, void* userptr);

/* Starts uploading filename in the background as the one file part (field
 * option, file name name) of a multipart form POST to url, through proxy
 * when it is not null. Returns the handle at once, or null when an argument
 * other than proxy or userptr is null or the upload cannot be started. The
 * callback may run before this returns. */
ZEB_API void* ZEB_Http_Create(const char* filename, const char* url, const char* proxy,
                              const char* option, const char* name,
                              HTTP_CALLBACK callback, void* userptr);

/* Cancels the upload if it still runs, waits for its thread (and callback)
 * to end and releases the handle. Call it exactly once per handle, never
 * from the handle's own callback. 0, or ZEB_ERR_Invalid_Handle. */
ZEB_API int ZEB_Http_Delete(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* ZEB_H */
