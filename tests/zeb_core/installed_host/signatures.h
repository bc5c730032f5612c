/*
 * Every exported function of libzeb taken as a pointer of the exact type a
 * host expects: a changed argument type, order or result is a compile error
 * (the hosts are built with -Werror).
 */
#ifndef ZEB_HOST_SIGNATURES_H
#define ZEB_HOST_SIGNATURES_H

#include <zeb.h>

#ifdef __cplusplus
#define OUT_ARG(type) type&
#else
#define OUT_ARG(type) type*
#endif

/* Collected as data so that no pointer is left unused. */
struct zeb_signatures {
    const char* (*get_version)(void);
    const char* (*get_error_str)(int);
    void* (*alloc)(int);
    void (*free_)(void*);
    void (*strcopy)(char*, int, const char*);
    void (*strcat_)(char*, int, const char*);
    wchar_t* (*utf8_to_unicode)(const char*);
    char* (*unicode_to_utf8)(const wchar_t*);
    int (*enc_base64)(const unsigned char*, int, OUT_ARG(const unsigned char*), OUT_ARG(int));
    int (*dec_base64)(const unsigned char*, int, OUT_ARG(const unsigned char*), OUT_ARG(int));
    int (*enc_rsa)(const char*, int, char*, OUT_ARG(int), OUT_ARG(const char*));
    int (*dec_rsa)(const char*, int, char*, OUT_ARG(int), OUT_ARG(const char*));
    int (*enc_aes)(const char*, int, char*, OUT_ARG(int), OUT_ARG(const char*));
    int (*dec_aes)(const char*, int, char*, OUT_ARG(int), OUT_ARG(const char*));
    void (*md5)(const char*, int, char*);
    void* (*log_create)(const char*);
    void* (*log_create_ex)(const char*, bool);
    int (*log_print)(void*, const char*, ...);
    int (*log_delete)(void*);
    void* (*http_create)(const char*, const char*, const char*, const char*, const char*,
                         void (*)(void*, int, const char*, void*), void*);
    int (*http_delete)(void*);
    const err_desc* error_table;
};

static const struct zeb_signatures zeb_host_signatures = {
    ZEB_GetVersion, ZEB_GetErrorStr, ZEB_Alloc, ZEB_Free, ZEB_STRCOPY, ZEB_STRCAT,
    ZEB_UTF8_To_UNICODE, ZEB_UNICODE_To_UTF8, ZEB_EncBase64, ZEB_DecBase64,
    ZEB_EncRSA, ZEB_DecRSA, ZEB_EncAES, ZEB_DecAES, ZEB_MD5,
    ZEB_Log_Create, ZEB_Log_CreateEx, ZEB_Log_Print, ZEB_Log_Delete,
    ZEB_Http_Create, ZEB_Http_Delete, _zeb_err,
};

#endif
