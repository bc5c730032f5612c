/*
 * zeb.h - public interface of libzeb, the kit's utility library.
 */
#ifndef ZEB_H
#define ZEB_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZEB_API __attribute__((visibility("default")))

/* ---- Library frame: version, errors, buffers, strings, text ------------ */

/*
 * Results passed back through an argument. C++ callers hand over the variable
 * itself (a reference); C callers hand over its address. Both are the same
 * address at the machine level.
 */
#ifdef __cplusplus
#define ZEB_OUT(type) type&
#else
#define ZEB_OUT(type) type*
#endif

/*
 * Error codes. Every operation with a code result returns ZEB_ERR_ok (0) on
 * success or one of these; ZEB_GetErrorStr() gives the text of each.
 */
typedef enum zeb_error {
    ZEB_ERR_ok = 0,
    ZEB_ERR_Invalid_Handle = 1,
    ZEB_ERR_Null_Ptr = 2,
    ZEB_ERR_Invalid_Length = 3,
    ZEB_ERR_Out_Of_Memory = 4,
    ZEB_ERR_unicode_to_utf8 = 5,
    ZEB_ERR_BIO_new = 6,
    ZEB_ERR_BIO_new_mem_buf = 7,
    ZEB_ERR_BIO_read = 8,
    ZEB_ERR_pthread_create = 9,
    ZEB_ERR_fopen = 10,
    ZEB_ERR_ftell = 11,
    ZEB_ERR_curl_formadd = 12,
    ZEB_ERR_curl_easy_init = 13,
    ZEB_ERR_curl_easy_perform = 14,
    ZEB_ERR_PEM_read_bio_RSA_PUBKEY = 15,
    ZEB_ERR_RSA_public_encrypt = 16,
    ZEB_ERR_PEM_read_bio_RSAPrivateKey = 17,
    ZEB_ERR_RSA_private_decrypt = 18,
    ZEB_ERR_AES_set_encrypt_key = 19,
    ZEB_ERR_AES_set_decrypt_key = 20
} zeb_error;

/* Number of entries in _zeb_err: one per code, entry i holding code i. */
#define ZEB_ERR_COUNT 21

/* One entry of the error table: the code, then its text, with no gap. */
typedef struct __attribute__((packed)) err_desc {
    int32_t error;
    const char* desc;
} err_desc;

/* The error table; read-only. */
extern ZEB_API const err_desc _zeb_err[ZEB_ERR_COUNT];

/* The library's version text, "1.0.19.1217"; static, never freed. */
ZEB_API const char* ZEB_GetVersion(void);

/* Text of the error code, or NULL when the table holds no such code. */
ZEB_API const char* ZEB_GetErrorStr(int error);

/*
 * size zero-filled bytes, or NULL when they cannot be had (a negative size
 * always gives NULL). Every buffer the library returns is made this way and
 * is given back with ZEB_Free().
 */
ZEB_API void* ZEB_Alloc(int size);

/* Releases a buffer made by the library; NULL is ignored. */
ZEB_API void ZEB_Free(void* ptr);

/*
 * Bounded copy: dst has room for max bytes. Copies src, cut to at most
 * max - 1 characters, always zero-terminated. Does nothing when max <= 0 or
 * either address is NULL.
 */
ZEB_API void ZEB_STRCOPY(char* dst, int max, const char* src);

/*
 * Bounded concatenation: str1 has room for max bytes. Appends as much of
 * str2 as fits, always zero-terminated within max bytes (a longer str1 is cut
 * to max - 1 characters first). Does nothing when max <= 0 or either address
 * is NULL.
 */
ZEB_API void ZEB_STRCAT(char* str1, int max, const char* str2);

/*
 * UTF-8 to wide text and back. The result is a new zero-terminated text to be
 * released with ZEB_Free(), or NULL for NULL input, an empty text, text that
 * is not valid UTF-8 (or, the other way, a value that is no Unicode scalar
 * value), or exhausted memory. The process locale is neither read nor changed.
 */
ZEB_API wchar_t* ZEB_UTF8_To_UNICODE(const char* ustr);
ZEB_API char* ZEB_UNICODE_To_UTF8(const wchar_t* wstr);

/* ---- Encodings and ciphers --------------------------------------------- */

/*
 * On success each of these returns ZEB_ERR_ok, sets out to a new buffer that
 * the caller releases with ZEB_Free(), and sets outl to the length of its
 * contents; the buffer always holds a zero byte after the contents. On any
 * other result the caller neither reads nor releases out.
 */

/* Base64, standard alphabet, one line, no line break: outl = 4 * ceil(inl / 3). */
ZEB_API int ZEB_EncBase64(const unsigned char* in, int inl,
                          ZEB_OUT(const unsigned char*) out, ZEB_OUT(int) outl);
ZEB_API int ZEB_DecBase64(const unsigned char* in, int inl,
                          ZEB_OUT(const unsigned char*) out, ZEB_OUT(int) outl);

/*
 * RSA with PKCS #1 v1.5 padding. Keys are zero-terminated PEM texts: a
 * "PUBLIC KEY" (SubjectPublicKeyInfo) block for encryption, an unencrypted
 * "RSA PRIVATE KEY" (PKCS #1) or "PRIVATE KEY" (PKCS #8) block for
 * decryption. The input is cut into chunks of k - 11 bytes (k = modulus
 * size in bytes), each giving one k-byte block; decryption takes such blocks
 * and gives back their concatenated plaintexts.
 */
ZEB_API int ZEB_EncRSA(const char* publickey, int inl, char* in,
                       ZEB_OUT(int) outl, ZEB_OUT(const char*) out);
ZEB_API int ZEB_DecRSA(const char* privatekey, int inl, char* in,
                       ZEB_OUT(int) outl, ZEB_OUT(const char*) out);

/*
 * AES-256-CBC with the raw 32-byte key at key and a fixed initialisation
 * vector of 16 zero bytes. Encryption completes a last partial block with
 * zero bytes (no other padding) and gives outl = ciphertext length + 1.
 * Decryption takes a whole number of 16-byte blocks (else
 * ZEB_ERR_Invalid_Length), gives outl = inl + 1 and strips nothing.
 */
ZEB_API int ZEB_EncAES(const char* key, int inl, char* in,
                       ZEB_OUT(int) outl, ZEB_OUT(const char*) out);
ZEB_API int ZEB_DecAES(const char* key, int inl, char* in,
                       ZEB_OUT(int) outl, ZEB_OUT(const char*) out);

/*
 * Writes the MD5 digest of the len bytes at data into md5 as 32 lowercase
 * hexadecimal characters and a zero (33 bytes). Writes nothing when data or
 * md5 is NULL or len is negative.
 */
ZEB_API void ZEB_MD5(const char* data, int len, char* md5);

/* ---- Log file ----------------------------------------------------------- */

#ifndef __cplusplus
#include <stdbool.h>
#endif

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
