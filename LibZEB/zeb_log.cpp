// libzeb: log
//
// CLog owns one log file opened for appending and the lock that keeps each
// line whole. The line is formatted on the caller's stack outside the lock;
// only its write happens under it: one write(2) of the whole line straight to
// the file, with no stream buffer in between, so the line is in the file,
// whole, when Print returns.

#include "zeb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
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

// The stamp "[YYYY-MM-DD hh:mm:ss] " that starts the lines of one second.
struct Stamp {
    bool made = false;
    std::time_t second = 0;
    char text[64] = {};
    size_t length = 0;
};

// The stamp of the second now, in local time. Each thread keeps the last one
// it made, so the time is converted and formatted once a second, not once a
// line; a new second, and so any change of the local offset, makes a new one.
const Stamp& StampOf(std::time_t now)
{
    thread_local Stamp stamp;
    if (!stamp.made || stamp.second != now) {
        std::tm tm{};
        localtime_r(&now, &tm);
        const int n = std::snprintf(stamp.text, sizeof stamp.text, "[%4d-%02d-%02d %02d:%02d:%02d] ",
                                    tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                    tm.tm_min, tm.tm_sec);
        stamp.length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof stamp.text - 1);
        stamp.second = now;
        stamp.made = true;
    }
    return stamp;
}

// Writes every byte of data to fd, going on after partial writes. An error
// ends the write; like a failed flush of a stream, it is not reported.
void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t>(n);
    }
}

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
    const Stamp& stamp = StampOf(std::time(nullptr));
    // A line too long for the buffer keeps what fits and still ends properly.
    const size_t room = kLogBufferSize - 1 - 2 - stamp.length;
    const size_t length = strnlen(str, room);
    std::memcpy(line, stamp.text, stamp.length);
    std::memcpy(line + stamp.length, str, length);
    char* end = line + stamp.length + length;
    *end++ = '\r';
    *end++ = '\n';
    *end = '\0';
    return static_cast<int>(end - line);
}

void CLog::Print(const char* str)
{
    char line[kLogBufferSize];
    const int len = FormatLine(line, str);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_fp || len == 0)
        return;
    WriteAll(fileno(m_fp.get()), line, static_cast<size_t>(len));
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
