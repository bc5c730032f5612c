// libzeb: http
//
// CHttp runs one multipart form upload on a worker thread of its own. The
// file is streamed from disk as libcurl asks for it; the transfer-info
// callback is the only way to stop a running transfer, and it is driven by
// one atomic flag that Cleanup raises before joining the worker.

#include "zeb.h"
#include "zeb_internal.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kPathRoom = 256;
constexpr int kTextRoom = 1024;
constexpr long kConnectTimeoutSeconds = 3;
// Larger than libcurl's default: fewer reads and sends per megabyte.
constexpr long kUploadBufferSize = 512L * 1024;

struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};
struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using FilePtr = std::unique_ptr<FILE, FileCloser>;
using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using MimePtr = std::unique_ptr<curl_mime, MimeFree>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;
using ZebText = zeb::Buffer<char>;

// A new zero-terminated copy of the first len bytes of text, made with
// ZEB_Alloc; null when the buffer cannot be had.
ZebText CopyText(const char* text, size_t len)
{
    if (len >= static_cast<size_t>(INT32_MAX))
        return nullptr;
    const int room = static_cast<int>(len) + 1;
    ZebText copy(static_cast<char*>(ZEB_Alloc(room)));
    if (copy)
        ZEB_STRCOPY(copy.get(), room, text);
    return copy;
}

// The file at path opened for reading when it is a regular file; null for
// anything else (a folder, a FIFO, a device) or when it cannot be opened.
// The name is opened without blocking and checked on the open descriptor,
// so a FIFO never stalls the worker and nothing is swapped in between.
FilePtr OpenRegularFile(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FilePtr file(::fdopen(fd, "rb"));
    if (!file)
        ::close(fd);
    return file;
}

}  // namespace

class CHttp {
public:
    // Fills the upload and starts its worker; 0 or ZEB_ERR_pthread_create.
    int Startup(const char* filename, const char* url, const char* proxy,
                const char* option, const char* name,
                HTTP_CALLBACK callback, void* userptr);

    // Cancels a running transfer and joins the worker (once).
    void Cleanup();

protected:
    static size_t curl_read(char* buffer, size_t size, size_t items, void* stream);
    static int curl_seek(void* stream, curl_off_t offset, int origin);
    static size_t curl_write(char* buffer, size_t size, size_t items, void* stream);
    static int curl_progress(void* clientp, curl_off_t dtotal, curl_off_t dnow,
                             curl_off_t utotal, curl_off_t unow);
    static void* curl_proc(void* lpParam);

private:
    // Opens the file, builds the form and runs the transfer, leaving the
    // outcome in m_errcode and m_message. A failure before the transfer
    // starts throws its code. Everything it opened is released on return.
    void Transfer();

    int m_errcode = ZEB_ERR_ok;
    ZebText m_message;
    char m_filename[kPathRoom] = {};
    char m_url[kTextRoom] = {};
    bool m_bproxy = false;
    char m_proxy[kTextRoom] = {};
    char m_option[kTextRoom] = {};
    char m_name[kTextRoom] = {};
    std::atomic<std::int64_t> m_cleanup{0};
    pthread_t m_hthread{};
    HTTP_CALLBACK m_callback = nullptr;
    void* m_userptr = nullptr;
};

int CHttp::Startup(const char* filename, const char* url, const char* proxy,
                   const char* option, const char* name,
                   HTTP_CALLBACK callback, void* userptr)
{
    m_errcode = ZEB_ERR_ok;
    m_message.reset();
    m_cleanup.store(0);
    m_bproxy = false;
    m_callback = callback;
    m_userptr = userptr;

    ZEB_STRCOPY(m_filename, sizeof m_filename, filename);
    ZEB_STRCOPY(m_url, sizeof m_url, url);
    ZEB_STRCOPY(m_option, sizeof m_option, option);
    ZEB_STRCOPY(m_name, sizeof m_name, name);
    if (proxy) {
        m_bproxy = true;
        ZEB_STRCOPY(m_proxy, sizeof m_proxy, proxy);
    }

    if (pthread_create(&m_hthread, nullptr, curl_proc, this) != 0) {
        m_cleanup.store(1);  // nothing to join
        m_errcode = ZEB_ERR_pthread_create;
        return m_errcode;
    }
    return ZEB_ERR_ok;
}

void CHttp::Cleanup()
{
    std::int64_t expected = 0;
    if (m_cleanup.compare_exchange_strong(expected, 1))
        pthread_join(m_hthread, nullptr);
}

size_t CHttp::curl_read(char* buffer, size_t size, size_t items, void* stream)
{
    FILE* fp = static_cast<FILE*>(stream);
    const size_t got = std::fread(buffer, 1, size * items, fp);
    if (got == 0 && std::ferror(fp))
        return CURL_READFUNC_ABORT;
    return got;
}

int CHttp::curl_seek(void* stream, curl_off_t offset, int origin)
{
    return fseeko(static_cast<FILE*>(stream), offset, origin) == 0 ? CURL_SEEKFUNC_OK
                                                                  : CURL_SEEKFUNC_FAIL;
}

size_t CHttp::curl_write(char* buffer, size_t size, size_t items, void* stream)
{
    CHttp* self = static_cast<CHttp*>(stream);
    const size_t total = size * items;
    if (buffer) {
        // Each chunk replaces the one before: the last chunk is what is kept.
        self->m_message.reset();
        self->m_message = CopyText(buffer, strnlen(buffer, total));
    }
    return total;
}

int CHttp::curl_progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<int>(static_cast<CHttp*>(clientp)->m_cleanup.load());
}

void CHttp::Transfer()
{
    FilePtr file = OpenRegularFile(m_filename);
    if (!file)
        zeb::fail(ZEB_ERR_fopen);

    curl_off_t size = -1;
    if (fseeko(file.get(), 0, SEEK_END) == 0) {
        size = ftello(file.get());
        if (fseeko(file.get(), 0, SEEK_SET) != 0)
            size = -1;
    }
    if (size <= 0)
        zeb::fail(ZEB_ERR_ftell);

    // The form needs its transfer handle, so the handle is made first.
    EasyPtr easy(curl_easy_init());
    if (!easy)
        zeb::fail(ZEB_ERR_curl_easy_init);

    MimePtr form(curl_mime_init(easy.get()));
    curl_mimepart* part = form ? curl_mime_addpart(form.get()) : nullptr;
    if (!part || curl_mime_name(part, m_option) != CURLE_OK ||
        curl_mime_filename(part, m_name) != CURLE_OK ||
        curl_mime_type(part, "multipart/form-data") != CURLE_OK ||
        curl_mime_data_cb(part, size, curl_read, curl_seek, nullptr, file.get()) != CURLE_OK)
        zeb::fail(ZEB_ERR_curl_formadd);

    // Empty values remove libcurl's own Expect and Accept headers.
    SlistPtr headers(curl_slist_append(nullptr, "Expect:"));
    curl_slist* both = headers ? curl_slist_append(headers.get(), "Accept:") : nullptr;
    if (!both)
        zeb::fail(ZEB_ERR_curl_formadd);

    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // several uploads run on threads
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, m_url);
    curl_easy_setopt(h, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (m_bproxy) {
        curl_easy_setopt(h, CURLOPT_PROXY, m_proxy);
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    }
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, curl_write);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, curl_progress);

    const CURLcode result = curl_easy_perform(h);
    if (result != CURLE_OK) {
        m_message.reset();
        m_message = CopyText(errbuf, strnlen(errbuf, sizeof errbuf));
        m_errcode = ZEB_ERR_curl_easy_perform;
        return;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    m_errcode = status == 200 ? ZEB_ERR_ok : static_cast<int>(status);
}

void* CHttp::curl_proc(void* lpParam)
{
    CHttp* self = static_cast<CHttp*>(lpParam);
    try {
        self->Transfer();
    } catch (zeb_error code) {
        self->m_errcode = code;
        self->m_message.reset();
    } catch (...) {
        self->m_errcode = ZEB_ERR_curl_easy_perform;
        self->m_message.reset();
    }
    // The file and the transfer are closed by now, so the host may reuse
    // the file from inside its callback.
    self->m_callback(self, self->m_errcode, self->m_message.get(), self->m_userptr);
    self->m_message.reset();
    return nullptr;
}

extern "C" {

ZEB_API void* ZEB_Http_Create(const char* filename, const char* url, const char* proxy,
                              const char* option, const char* name,
                              HTTP_CALLBACK callback, void* userptr)
{
    if (!filename || !url || !option || !name || !callback)
        return nullptr;
    CHttp* http = new (std::nothrow) CHttp;
    if (!http)
        return nullptr;
    if (http->Startup(filename, url, proxy, option, name, callback, userptr) != ZEB_ERR_ok) {
        delete http;
        return nullptr;
    }
    return http;
}

ZEB_API int ZEB_Http_Delete(void* handle)
{
    if (!handle)
        return ZEB_ERR_Invalid_Handle;
    CHttp* http = static_cast<CHttp*>(handle);
    http->Cleanup();
    delete http;
    return ZEB_ERR_ok;
}

}  // extern "C"
