// libzeb: log
//
// CLog owns one log file opened for appending and the lock that keeps each
// line whole. The line is formatted on the caller's stack outside the lock;
// only the write and the flush happen under it.

#include "zeb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Room of the message buffer and of the line buffer, terminator included.
constexpr int kLogBufferSize = 4096;

struct FileCloser {
    void operator()(FILE* fp) const { std::fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

class CLog {
public:
    CLog() = default;
    virtual ~CLog() = default;

    CLog(const CLog&) = delete;
    CLog& operator=(const CLog&) = delete;

    // Opens filename anew, emptied.
    void Create(const char* filename) { CreateEx(filename, true); }

    // Opens filename; an existing file is emptied only when clear is true.
    void CreateEx(const char* filename, bool clear);

    // Writes one stamped line holding str.
    void Print(const char* str);

private:
    // Formats "[YYYY-MM-DD hh:mm:ss] str\r\n" into line; returns its length.
    static int FormatLine(char (&line)[kLogBufferSize], const char* str);

    FilePtr m_fp;
    std::mutex m_mutex;
};

void CLog::CreateEx(const char* filename, bool clear)
{
    m_fp.reset();
    if (!filename)
        return;
    // Only a regular file is ever deleted: a folder, a device or a link of
    // that name stays as it is (a folder then cannot be opened as a log).
    struct stat st {};
    if (clear && ::lstat(filename, &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(filename);  // a missing file is fine
    m_fp.reset(std::fopen(filename, "ab+"));
    // A log reached through a link is emptied in place instead, so it still
    // starts empty; as with the deletion, a failure is ignored.
    if (m_fp && clear && ::fstat(fileno(m_fp.get()), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size != 0)
        (void)!::ftruncate(fileno(m_fp.get()), 0);
}

int CLog::FormatLine(char (&line)[kLogBufferSize], const char* str)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);

    int len = std::snprintf(line, sizeof line, "[%4d-%02d-%02d %02d:%02d:%02d] %s\r\n",
                            tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                            tm.tm_hour, tm.tm_min, tm.tm_sec, str);
    if (len < 0)
        return 0;
    if (len >= kLogBufferSize) {
        // Too long: keep what fits and still end the line properly.
        len = kLogBufferSize - 1;
        line[len - 2] = '\r';
        line[len - 1] = '\n';
    }
    return len;
}

void CLog::Print(const char* str)
{
    char line[kLogBufferSize];
    const int len = FormatLine(line, str);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_fp || len == 0)
        return;
    std::fwrite(line, 1, static_cast<size_t>(len), m_fp.get());
    std::fflush(m_fp.get());
}

namespace {

void* NewLog(const char* filename, bool clear)
{
    if (!filename)
        return nullptr;
    CLog* log = new (std::nothrow) CLog;
    if (log)
        log->CreateEx(filename, clear);
    return log;
}

}  // namespace

extern "C" {

ZEB_API void* ZEB_Log_Create(const char* filename)
{
    return NewLog(filename, true);
}

ZEB_API void* ZEB_Log_CreateEx(const char* filename, bool clear)
{
    return NewLog(filename, clear);
}

ZEB_API int ZEB_Log_Print(void* handle, const char* format, ...)
{
    if (!handle)
        return ZEB_ERR_Invalid_Handle;
    if (!format)
        return ZEB_ERR_Null_Ptr;

    char message[kLogBufferSize];
    message[0] = '\0';
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);  // cut to fit
    va_end(args);
    message[sizeof message - 1] = '\0';

    static_cast<CLog*>(handle)->Print(message);
    return ZEB_ERR_ok;
}

ZEB_API int ZEB_Log_Delete(void* handle)
{
    if (!handle)
        return ZEB_ERR_Invalid_Handle;
    delete static_cast<CLog*>(handle);
    return ZEB_ERR_ok;
}

}  // extern "C"
