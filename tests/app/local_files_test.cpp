/*
 * Builds a directory of real files and checks which entries of a mixed list local_file_records
 * turns into records of path, name and size. Entries that are not existing regular files on this
 * machine drop out without an error, and the order of the rest is kept.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/linux/local_files.hpp"

namespace zuvo::app::gtk {
namespace {

TEST(LocalFiles, RecordsOnlyLocalRegularFilesInOrder) {
  // The process id keeps runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("zuvo-local-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub dir");
  const auto spaced = dir / "sub dir" / "r\xc3\xa9sum\xc3\xa9 #1.txt";
  // The temporary stream closes at the end of the statement, so all five bytes are in the file
  // before its size is read.
  std::ofstream(spaced) << "12345";
  std::ofstream(dir / "empty.bin");

  const auto records = local_file_records({
      "file://" + (dir / "sub%20dir" / "r%C3%A9sum%C3%A9%20%231.txt").string(),  // escaped as a drop carries it
      (dir / "empty.bin").string(),                                              // a plain absolute path
      "file://" + dir.string(),                                                   // a directory
      "file://" + (dir / "gone.txt").string(),                                    // missing
      "https://example.org/a.txt",                                               // not local
      "relative/path.txt",
      "file://remote-host/etc/hostname",                                          // another machine's file
  });
  ASSERT_EQ(records.size(), 2u) << records.dump();
  EXPECT_EQ(records[0]["path"], spaced.string());
  EXPECT_EQ(records[0]["name"], "r\xc3\xa9sum\xc3\xa9 #1.txt");
  EXPECT_EQ(records[0]["size"], 5);
  EXPECT_EQ(records[1]["name"], "empty.bin");
  EXPECT_EQ(records[1]["size"], 0);
  EXPECT_EQ(records[0].begin().key(), "path");  // the page reads records in this shape
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zuvo::app::gtk
