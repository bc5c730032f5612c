/*
 * The body of a small host, written once in the common subset of C and C++
 * and built as both: C hosts pass the addresses of their output variables,
 * C++ hosts the variables themselves. Returns the number of failed checks.
 */
#ifndef ZEB_HOST_BODY_H
#define ZEB_HOST_BODY_H

#include "signatures.h"

#include <stdio.h>
#include <string.h>

#ifdef __cplusplus
#define OUT(var) var
#else
#define OUT(var) &var
#endif

#define HOST_CHECK(cond)                                                    \
    do {                                                                    \
        if (!(cond)) {                                                      \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);     \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

/* Layout that a host reading the table relies on. */
typedef char zeb_host_code_is_32_bits[sizeof(zeb_error) == 4 ? 1 : -1];
typedef char zeb_host_record_is_packed[sizeof(err_desc) == 4 + sizeof(const char*) ? 1 : -1];

struct host_upload {
    int calls;
    int status;
    int message_was_null;
};

static void host_upload_done(void* handle, int status, const char* message, void* userptr)
{
    struct host_upload* upload = (struct host_upload*)userptr;
    (void)handle;
    ++upload->calls;
    upload->status = status;
    upload->message_was_null = message == NULL;
}

/* Runs every group of the interface once; dir is a writable folder. */
static int host_run(const char* dir)
{
    int failures = 0;
    char path[1024];
    char line[128];
    char digest[33];
    char key[33] = "0123456789abcdef0123456789abcdef";
    char plain[] = "hello";
    const unsigned char* text = NULL;
    const unsigned char* bytes = NULL;
    const char* cipher = NULL;
    const char* back = NULL;
    int textl = 0, bytesl = 0, cipherl = 0, backl = 0;
    wchar_t* wide = NULL;
    char* narrow = NULL;
    void* log = NULL;
    void* http = NULL;
    FILE* fp = NULL;
    size_t got = 0;
    HTTP_CALLBACK callback = host_upload_done;
    struct host_upload upload = {0, -1, 0};

    HOST_CHECK(strcmp(zeb_host_signatures.get_version(), "1.0.19.1217") == 0);
    HOST_CHECK(strcmp(ZEB_GetErrorStr(ZEB_ERR_fopen), "failed to load local file") == 0);
    HOST_CHECK(zeb_host_signatures.error_table[ZEB_ERR_AES_set_decrypt_key].error == 20);
    HOST_CHECK(ZEB_GetErrorStr(ZEB_ERR_COUNT) == NULL);

    HOST_CHECK(ZEB_EncBase64((const unsigned char*)"foobar", 6, OUT(text), OUT(textl)) == ZEB_ERR_ok);
    HOST_CHECK(textl == 8 && text != NULL && memcmp(text, "Zm9vYmFy", 9) == 0);
    HOST_CHECK(ZEB_DecBase64(text, textl, OUT(bytes), OUT(bytesl)) == ZEB_ERR_ok);
    HOST_CHECK(bytesl == 6 && bytes != NULL && memcmp(bytes, "foobar", 7) == 0);
    ZEB_Free((void*)text);
    ZEB_Free((void*)bytes);

    HOST_CHECK(ZEB_EncAES(key, 5, plain, OUT(cipherl), OUT(cipher)) == ZEB_ERR_ok);
    HOST_CHECK(cipherl == 17);
    HOST_CHECK(ZEB_DecAES(key, cipherl - 1, (char*)cipher, OUT(backl), OUT(back)) == ZEB_ERR_ok);
    HOST_CHECK(backl == 17 && back != NULL && strcmp(back, "hello") == 0);
    ZEB_Free((void*)cipher);
    ZEB_Free((void*)back);
    HOST_CHECK(ZEB_EncRSA(NULL, 5, plain, OUT(cipherl), OUT(cipher)) == ZEB_ERR_Null_Ptr);
    HOST_CHECK(ZEB_DecRSA("no key", 0, plain, OUT(cipherl), OUT(cipher)) == ZEB_ERR_Invalid_Length);

    ZEB_MD5("abc", 3, digest);
    HOST_CHECK(strcmp(digest, "900150983cd24fb0d6963f7d28e17f72") == 0);

    wide = ZEB_UTF8_To_UNICODE("\xC3\xA9");
    HOST_CHECK(wide != NULL && wide[0] == 0xE9 && wide[1] == 0);
    narrow = ZEB_UNICODE_To_UTF8(wide);
    HOST_CHECK(narrow != NULL && strcmp(narrow, "\xC3\xA9") == 0);
    ZEB_Free(wide);
    ZEB_Free(narrow);

    ZEB_STRCOPY(path, (int)sizeof path, dir);
    ZEB_STRCAT(path, (int)sizeof path, "/host.log");
    log = ZEB_Log_CreateEx(path, true);
    HOST_CHECK(log != NULL);
    HOST_CHECK(ZEB_Log_Print(log, "host %d %s", 7, "%d") == ZEB_ERR_ok);
    HOST_CHECK(ZEB_Log_Delete(log) == ZEB_ERR_ok);
    fp = fopen(path, "rb");
    HOST_CHECK(fp != NULL);
    if (fp != NULL) {
        got = fread(line, 1, sizeof line - 1, fp);
        line[got] = '\0';
        fclose(fp);
        HOST_CHECK(got == 33 && line[0] == '[' && strcmp(line + 20, "] host 7 %d\r\n") == 0);
    }

    ZEB_STRCOPY(path, (int)sizeof path, dir);
    ZEB_STRCAT(path, (int)sizeof path, "/absent.bin");
    http = ZEB_Http_Create(path, "http://127.0.0.1:9/", NULL, "file", "absent.bin",
                           callback, &upload);
    HOST_CHECK(http != NULL);
    HOST_CHECK(ZEB_Http_Delete(http) == ZEB_ERR_ok); /* after the callback */
    HOST_CHECK(upload.calls == 1 && upload.status == ZEB_ERR_fopen && upload.message_was_null);
    HOST_CHECK(ZEB_Http_Delete(NULL) == ZEB_ERR_Invalid_Handle);
    return failures;
}

#endif
