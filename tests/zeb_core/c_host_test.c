/* A host written in C: the header compiles as C, and the output arguments
 * that C++ hosts pass by reference arrive as addresses. */
#include "zeb.h"

#include <stdio.h>
#include <string.h>

static int failures;

/* The do-while wrapper makes CHECK one statement, so it works in an unbraced if. A failure is only
   counted, so later checks still run. */
#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);      \
            ++failures;                                                      \
        }                                                                    \
    } while (0)

int main(void)
{
    const unsigned char* text = NULL;
    int textl = 0;
    CHECK(ZEB_EncBase64((const unsigned char*)"foobar", 6, &text, &textl) == ZEB_ERR_ok);
    /* Comparing 9 bytes takes in the terminating zero that the length 8 leaves out. */
    CHECK(textl == 8 && text != NULL && memcmp(text, "Zm9vYmFy", 9) == 0);

    const unsigned char* plain = NULL;
    int plainl = 0;
    CHECK(ZEB_DecBase64(text, textl, &plain, &plainl) == ZEB_ERR_ok);
    CHECK(plainl == 6 && memcmp(plain, "foobar", 7) == 0);
    ZEB_Free((void*)text);
    ZEB_Free((void*)plain);

    /* 31 characters and the string's own zero fill the 32 key bytes exactly. */
    char key[32] = "0123456789abcdef0123456789abcde";
    char in[] = "hello";
    const char* cipher = NULL;
    int cipherl = 0;
    CHECK(ZEB_EncAES(key, 5, in, &cipherl, &cipher) == ZEB_ERR_ok && cipherl == 17);
    const char* back = NULL;
    int backl = 0;
    /* cipherl counts a terminator after the 16-byte block; decryption takes whole blocks only, so
       17 - 1 is passed. */
    CHECK(ZEB_DecAES(key, cipherl - 1, (char*)cipher, &backl, &back) == ZEB_ERR_ok);
    /* strcmp stops at the first of the zeros that completed the block, though backl is 17. */
    CHECK(backl == 17 && strcmp(back, "hello") == 0);
    ZEB_Free((void*)cipher);
    ZEB_Free((void*)back);

    CHECK(ZEB_EncRSA(NULL, 5, in, &cipherl, &cipher) == ZEB_ERR_Null_Ptr);

    char digest[33];
    ZEB_MD5("abc", 3, digest);
    CHECK(strcmp(digest, "900150983cd24fb0d6963f7d28e17f72") == 0);

    CHECK(_zeb_err[ZEB_ERR_Out_Of_Memory].error == 4);
    CHECK(strcmp(ZEB_GetErrorStr(ZEB_ERR_Null_Ptr), "null pointer") == 0);
    return failures == 0 ? 0 : 1;
}
