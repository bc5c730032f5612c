// The laser-file download of opencam. Replies that carry fewer bytes than
// asked, down to none at all, are failures: a download that got such a reply
// leaves no file behind, and the next opencam fetches the file whole. Any
// name that the directory can hold receives the file.

#include "scanner_fixture.h"

#include <functional>

namespace {

using scansim::Command;

TEST_F(ScannerTest, ShortLaserRepliesLeaveNoFileAndTheNextOpencamDownloadsItWhole)
{
  struct Case {
    std::string name;
    std::size_t length;                   // laser file length
    std::function<void(scansim::Faults&)> fault;
  };
  const Case cases[] = {
    // The length reply itself comes back empty: the file's length is unknown,
    // so an empty file would be a wrong one.
    {"empty length and data replies", 5000, [](scansim::Faults& f) { f.short_reply(Command::laser_r_order, 0); }},
    {"empty replies, file of one chunk", 4096, [](scansim::Faults& f) { f.short_reply(Command::laser_r_order, 0); }},
    {"one byte short of the length reply", 300, [](scansim::Faults& f) { f.short_reply(Command::laser_r_order, 254); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(with_laser({}, c.length));
    PathArg path = laser_path();
    c.fault(scanner().faults());
    char flag[5];
    std::string log;
    ASSERT_EQ(open(flag, path, &log), 0) << log;
    EXPECT_TRUE(dir.entries().empty()) << "no file and no partial file";
    freedevice();

    scanner().faults().clear();
    scanner().clear_record();
    ASSERT_EQ(open(flag, path), 0);
    EXPECT_EQ(read_file(path.str()), laser_bytes(scanner()));
    freedevice();
    std::filesystem::remove(path.str());
  }
}

TEST_F(ScannerTest, LaserFileNamesUpToTheLongestTheDirectoryHolds)
{
  const std::string names[] = {std::string(250, 'l'), std::string(255, 'n'), "config.data"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    start(with_laser({}, 5000));
    PathArg path = laser_path(name);
    char flag[5];
    ASSERT_EQ(open(flag, path), 0);
    EXPECT_EQ(read_file(path.str()), laser_bytes(scanner()));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{name}) << "nothing else is left beside it";
    freedevice();
    std::filesystem::remove(path.str());
  }
}

} // namespace
