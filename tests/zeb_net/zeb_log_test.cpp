// Log files: line bytes, create versus append, unusable paths, long
// messages and many threads on one handle.
//
// The test runs with TZ set to UTC+05:30, so a stamp in UTC or in another
// zone shows up as a wrong hour or minute.

#include "temp_dir.h"
#include "zeb.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using zebnet::ReadFile;
using zebnet::TempDir;

// Comes to 19800 seconds. It has to match the zone the test process runs in, because the expected
// stamps are computed from this constant and not from the TZ setting.
constexpr std::time_t kZoneOffset = 5 * 3600 + 30 * 60;
constexpr size_t kStampLength = 22;  // "[YYYY-MM-DD hh:mm:ss] "
// Limit for a whole line in the file, so the stamp and the closing CR LF count towards it as well
// as the message.
constexpr size_t kMaxLine = 4095;

// The stamp that a line written at t carries in the test's zone.
std::string StampAt(std::time_t t)
{
    // Shifting the time first lets gmtime_r yield local wall-clock fields without consulting the
    // process's zone. For example, 20:00:00 UTC becomes 01:30:00 on the next day, so the date must
    // come from the shifted value too.
    t += kZoneOffset;
    std::tm tm{};
    // The reentrant call fills the caller's own struct. That matters because the last test calls
    // this helper from several threads at once.
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "[%4d-%02d-%02d %02d:%02d:%02d] ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// Whether text starts with a stamp of the form "[dddd-dd-dd dd:dd:dd] ".
bool StartsWithStamp(const std::string& text)
{
    const std::string form = "[dddd-dd-dd dd:dd:dd] ";
    // Must come before the loop, which indexes text by positions of form and would otherwise run
    // past the end of a short line.
    if (text.size() < form.size())
        return false;
    for (size_t i = 0; i < form.size(); ++i) {
        // A 'd' in form stands for one digit and every other character must match itself. Only the
        // shape is tested, so "[9999-99-99 99:99:99] " passes. The cast is needed because isdigit
        // is undefined for negative char values.
        const bool ok = form[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                       : text[i] == form[i];
        if (!ok)
            return false;
    }
    return true;
}

// Splits a log into its lines, each without its CR LF; fails on a
// trailing piece that does not end in CR LF.
std::vector<std::string> Lines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        const size_t end = content.find("\r\n", pos);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated tail: " << content.substr(pos, 80);
            break;
        }
        lines.push_back(content.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// Writes one line holding message and returns the log's whole content,
// checking that the stamp is that of a moment during the print.
std::string PrintOne(const std::string& path, const char* format, const char* arg)
{
    void* log = ZEB_Log_Create(path.c_str());
    EXPECT_NE(log, nullptr);
    // The clock is read on both sides of the print because the second may change in between.
    // Either reading is then accepted, which suffices as long as the print crosses at most one
    // second boundary.
    const std::time_t before = std::time(nullptr);
    EXPECT_EQ(ZEB_Log_Print(log, format, arg), 0);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(ZEB_Log_Delete(log), 0);

    const std::string content = ReadFile(path);
    const std::string stamp = content.substr(0, kStampLength);
    EXPECT_TRUE(stamp == StampAt(before) || stamp == StampAt(after))
        << "stamp " << stamp << " is not local time " << StampAt(before);
    return content;
}

TEST(ZebLog, LineIsStampMessageAndCrLf)
{
    TempDir dir;
    const std::string path = dir.file("a.log");

    const std::string content = PrintOne(path, "%s", "abc");
    // 22 bytes of stamp, 3 of message and 2 for CR LF.
    EXPECT_EQ(content.size(), 27u);
    EXPECT_EQ(content.substr(kStampLength), "abc\r\n");
    EXPECT_TRUE(StartsWithStamp(content));
}

TEST(ZebLog, MessageIsFormattedOnceThenStamped)
{
    TempDir dir;
    const std::string path = dir.file("f.log");
    void* log = ZEB_Log_Create(path.c_str());
    ASSERT_NE(log, nullptr);
    // The argument itself contains conversions. If the finished message were used as a format a
    // second time, its %s and %d would be expanded again and the expected text below would not
    // survive.
    EXPECT_EQ(ZEB_Log_Print(log, "n=%d s=%s %% x=%04x", 42, "100%s%d", 0xbe), 0);
    // A call without arguments still goes through formatting, so the doubled percent sign must
    // come out as a single one.
    EXPECT_EQ(ZEB_Log_Print(log, "no arguments %%"), 0);
    EXPECT_EQ(ZEB_Log_Delete(log), 0);

    const auto lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(kStampLength), "n=42 s=100%s%d % x=00be");
    EXPECT_EQ(lines[1].substr(kStampLength), "no arguments %");
}

TEST(ZebLog, LongMessagesAreCutAndStillEndInCrLf)
{
    struct Case {
        size_t message_length;
        size_t kept;
    };
    const size_t fits = kMaxLine - kStampLength - 2;  // 4071
    // The first case fills the line to exactly 4095 bytes. The second is one byte longer, 4072,
    // and must lose just its last character. The 4095 case shows that the limit applies to the
    // line and not to the message alone.
    const Case cases[] = {
        {fits, fits},
        {fits + 1, fits},
        {4095, fits},
        {10000, fits},  // also cut by the message buffer
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE("message of " + std::to_string(c.message_length));
        std::string message;
        // A repeating alphabet, unlike a single repeated letter, lets the prefix comparison notice
        // text that was dropped or shifted.
        for (size_t i = 0; i < c.message_length; ++i)
            message += static_cast<char>('a' + i % 26);
        // All cases share one path. The size check below therefore also relies on ZEB_Log_Create
        // emptying what the previous case wrote.
        const std::string path = dir.file("long.log");

        const std::string content = PrintOne(path, "%s", message.c_str());
        // Fatal on purpose: the substr calls after it need a line at least this long.
        ASSERT_EQ(content.size(), kStampLength + c.kept + 2);
        EXPECT_EQ(content.substr(kStampLength, c.kept), message.substr(0, c.kept));
        EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
    }
}

TEST(ZebLog, CreateEmptiesTheFileAndCreateExAppendsUnlessCleared)
{
    struct Case {
        const char* what;
        // Captureless lambdas convert to this plain pointer type, which gives the one-argument and
        // two-argument open functions a common signature for the table.
        void* (*open)(const char*);
        bool keeps_old;
    };
    const Case cases[] = {
        {"Create", [](const char* f) { return ZEB_Log_Create(f); }, false},
        {"CreateEx clear", [](const char* f) { return ZEB_Log_CreateEx(f, true); }, false},
        {"CreateEx append", [](const char* f) { return ZEB_Log_CreateEx(f, false); }, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = "old content\r\n";
        // The old content is written anew for each case, since the case before it has changed the
        // file.
        const std::string path = dir.write("existing.log", old);
        void* log = c.open(path.c_str());
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(ZEB_Log_Print(log, "new"), 0);
        // Flushed at once: the line is on disk before the handle closes.
        const std::string during = ReadFile(path);
        EXPECT_EQ(ZEB_Log_Delete(log), 0);

        // Closing the handle must neither add nor remove bytes.
        EXPECT_EQ(ReadFile(path), during);
        const std::string expected_head = c.keeps_old ? old : "";
        // The 5 is "new" plus CR LF. The append case expects 13 + 22 + 5 = 40 bytes, the clearing
        // cases 27.
        ASSERT_EQ(during.size(), expected_head.size() + kStampLength + 5);
        EXPECT_EQ(during.substr(0, expected_head.size()), expected_head);
        EXPECT_EQ(during.substr(during.size() - 5), "new\r\n");
    }
}

TEST(ZebLog, CreateMakesAMissingFile)
{
    TempDir dir;
    const std::string path = dir.file("fresh.log");
    for (bool clear : {false, true}) {
        // Runs before each open so that both values of clear start without a file. On the first
        // pass there is nothing to remove, which this call reports by its result and not by an
        // exception.
        std::filesystem::remove(path);
        void* log = ZEB_Log_CreateEx(path.c_str(), clear);
        ASSERT_NE(log, nullptr);
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(ZEB_Log_Delete(log), 0);
    }
}

TEST(ZebLog, TwoHandlesOnOneFileBothAppend)
{
    TempDir dir;
    const std::string path = dir.file("shared.log");
    void* first = ZEB_Log_Create(path.c_str());
    // Opened without clearing, while the first handle is still open.
    void* second = ZEB_Log_CreateEx(path.c_str(), false);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(ZEB_Log_Print(first, "one"), 0);
    EXPECT_EQ(ZEB_Log_Print(second, "two"), 0);
    // The deciding print: the second handle has moved the end of the file since the first one last
    // wrote. A handle that kept its own write position would put this line on top of "two".
    EXPECT_EQ(ZEB_Log_Print(first, "three"), 0);
    EXPECT_EQ(ZEB_Log_Delete(first), 0);
    EXPECT_EQ(ZEB_Log_Delete(second), 0);

    const auto lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(kStampLength), "one");
    EXPECT_EQ(lines[1].substr(kStampLength), "two");
    EXPECT_EQ(lines[2].substr(kStampLength), "three");
}

TEST(ZebLog, FileInAMissingFolderGivesAHandleThatWritesNothing)
{
    TempDir dir;
    const std::filesystem::path missing = dir.path() / "no-such-folder";
    const std::string path = (missing / "x.log").string();
    // Both handles are created while the list is built, so they are open together before the loop
    // body first runs. A non-null handle and a print result of 0 therefore do not prove that a
    // file is being written.
    for (void* log : {ZEB_Log_Create(path.c_str()), ZEB_Log_CreateEx(path.c_str(), false)}) {
        ASSERT_NE(log, nullptr);
        EXPECT_EQ(ZEB_Log_Print(log, "lost %d", 1), 0);
        EXPECT_EQ(ZEB_Log_Delete(log), 0);
    }
    // Opening a log must not create the folders leading to it.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(ZebLog, OnlyARegularFileIsEverDeleted)
{
    TempDir dir;
    // A folder of the log's name, empty or not, stays; the log opens nothing.
    for (const char* kept : {"", "inside.txt"}) {
        const std::filesystem::path folder = dir.path() / (*kept ? "full-folder" : "empty-folder");
        std::filesystem::create_directory(folder);
        if (*kept)
            dir.write((folder.filename() / kept).string(), "kept");
        // The list opens the folder in all three ways before the first check. The checks then
        // repeat after each print and delete, so a folder removed at any of these steps is
        // noticed.
        for (void* log : {ZEB_Log_Create(folder.c_str()), ZEB_Log_CreateEx(folder.c_str(), true),
                          ZEB_Log_CreateEx(folder.c_str(), false)}) {
            SCOPED_TRACE(folder.string());
            ASSERT_NE(log, nullptr);
            EXPECT_EQ(ZEB_Log_Print(log, "lost"), 0);
            EXPECT_EQ(ZEB_Log_Delete(log), 0);
            EXPECT_TRUE(std::filesystem::is_directory(folder));
            if (*kept)
                EXPECT_EQ(ReadFile((folder / kept).string()), "kept");
            else
                EXPECT_TRUE(std::filesystem::is_empty(folder));
        }
    }

    // A link to a log is not replaced by a file: the log it leads to is
    // emptied and written.
    const std::string target = dir.write("target.log", "old\r\n");
    const std::filesystem::path link = dir.path() / "link.log";
    std::filesystem::create_symlink(target, link);
    void* log = ZEB_Log_Create(link.c_str());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(ZEB_Log_Print(log, "new"), 0);
    EXPECT_EQ(ZEB_Log_Delete(log), 0);
    // is_symlink looks at the link itself without following it. Had the log deleted the path and
    // made a new file there, this would be a regular file and the target would still hold its old
    // line.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    const std::string content = ReadFile(target);
    ASSERT_EQ(content.size(), kStampLength + 5);
    EXPECT_EQ(content.substr(kStampLength), "new\r\n");
}

TEST(ZebLog, NullArgumentsGiveTheirCodes)
{
    EXPECT_EQ(ZEB_Log_Create(nullptr), nullptr);
    EXPECT_EQ(ZEB_Log_CreateEx(nullptr, true), nullptr);
    EXPECT_EQ(ZEB_Log_CreateEx(nullptr, false), nullptr);
    EXPECT_EQ(ZEB_Log_Print(nullptr, "x"), ZEB_ERR_Invalid_Handle);
    const char* no_format = nullptr;
    // With both arguments null, the handle's code wins over the format's.
    EXPECT_EQ(ZEB_Log_Print(nullptr, no_format), ZEB_ERR_Invalid_Handle);
    EXPECT_EQ(ZEB_Log_Delete(nullptr), ZEB_ERR_Invalid_Handle);

    TempDir dir;
    const std::string path = dir.file("null.log");
    void* log = ZEB_Log_Create(path.c_str());
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(ZEB_Log_Print(log, no_format), ZEB_ERR_Null_Ptr);
    EXPECT_EQ(ZEB_Log_Delete(log), 0);
    // A rejected print leaves no trace, not even a stamp.
    EXPECT_EQ(ReadFile(path), "");
}

TEST(ZebLog, EightThreadsOnOneHandleWriteOnlyWholeLines)
{
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 2000;
    TempDir dir;
    const std::string path = dir.file("threads.log");
    void* log = ZEB_Log_Create(path.c_str());
    ASSERT_NE(log, nullptr);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([log, t] {
            for (int n = 0; n < kLinesEach; ++n) {
                // Lengths vary so that torn writes cannot line up by chance.
                const std::string pad(static_cast<size_t>((n * 37 + t * 11) % 300), 'a' + t);
                ZEB_Log_Print(log, "t%d n%d %s", t, n, pad.c_str());
            }
        });
    }
    // Every writer must be finished before the handle they share is deleted.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ZEB_Log_Delete(log), 0);

    // For each thread, the line number expected next. Together with the total of 16000 lines, this
    // shows that no line is lost, repeated or out of order.
    std::vector<int> next(kThreads, 0);
    const auto lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
    for (const std::string& line : lines) {
        ASSERT_TRUE(StartsWithStamp(line)) << line.substr(0, 120);
        std::istringstream fields(line.substr(kStampLength));
        char tag_t = 0, tag_n = 0;
        int t = -1, n = -1;
        std::string pad;
        // For "t3 n17 ddd" this reads 't', 3, 'n' and 17. The getline after it takes the rest,
        // including the separating space, which is why the expected padding starts with one.
        fields >> tag_t >> t >> tag_n >> n;
        std::getline(fields, pad);
        // Must be fatal and come before next[t] is used, since a damaged line could give an index
        // outside the vector.
        ASSERT_TRUE(tag_t == 't' && tag_n == 'n' && t >= 0 && t < kThreads && n >= 0)
            << line.substr(0, 120);
        // Each thread's lines arrive whole and in its own order.
        EXPECT_EQ(n, next[t]) << "thread " << t;
        // Continues from the number actually seen, so one gap is reported once and not again for
        // every later line of that thread.
        next[t] = n + 1;
        std::string expected(1, ' ');
        // Recomputes the writer's padding from the parsed numbers: t = 1 and n = 10 give 381 % 300
        // = 81 letters 'b'. The two formulas must stay the same.
        expected.append(static_cast<size_t>((n * 37 + t * 11) % 300), static_cast<char>('a' + t));
        EXPECT_EQ(pad, expected);
    }
}

TEST(ZebLog, EachLineIsInTheFileWithItsOwnStampWhenThePrintReturns)
{
    // Several threads print over more than a second, so that the stamps
    // change while they run; after each print, the thread finds its line in
    // the file, whole, with the stamp of a moment during that print.
    constexpr int kThreads = 4;
    // With the 8 ms sleep after each print, 150 rounds take at least 1.2 seconds, so the stamps
    // are sure to change during the run.
    constexpr int kLinesEach = 150;
    TempDir dir;
    const std::string path = dir.file("returns.log");
    void* log = ZEB_Log_Create(path.c_str());
    ASSERT_NE(log, nullptr);

    // One slot per thread, so no lock is needed. The main thread reads them only after the joins,
    // and a filled slot ends its thread's loop.
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLinesEach && failures[t].empty(); ++n) {
                const std::time_t before = std::time(nullptr);
                ZEB_Log_Print(log, "t%d n%d", t, n);
                const std::time_t after = std::time(nullptr);
                const std::string content = ReadFile(path);
                // The leading bracket and the closing CR LF pin the match to one whole message, so
                // the search for n1 cannot stop at n10.
                const std::string tail = "] t" + std::to_string(t) + " n" + std::to_string(n) + "\r\n";
                const size_t at = content.find(tail);
                // The position found is that of the stamp's closing bracket, and the message
                // starts two further on. On the file's first line that is 20 + 2 - 22 = 0. The
                // second test keeps the unsigned subtraction below from wrapping around.
                if (at == std::string::npos || at + 2 < kStampLength) {
                    failures[t] = "line " + tail + " missing after its print returned";
                    break;
                }
                const std::string stamp = content.substr(at + 2 - kStampLength, kStampLength);
                bool during = false;
                // Tries every second from before to after, so a print held up for several seconds
                // by the other threads is still judged correctly.
                for (std::time_t moment = before; moment <= after; ++moment)
                    during = during || stamp == StampAt(moment);
                if (!during)
                    failures[t] = "line " + tail + " has stamp " + stamp + ", not one of its print";
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(ZEB_Log_Delete(log), 0);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], "") << "thread " << t;
    // Expects 600 lines in total, which also rules out lines written twice, something the search
    // for a single match would not notice.
    EXPECT_EQ(Lines(ReadFile(path)).size(), static_cast<size_t>(kThreads * kLinesEach));
}

}  // namespace
