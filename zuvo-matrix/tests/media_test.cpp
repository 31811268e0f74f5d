// The media pieces that need no homeserver: the bounded cache, the names files are saved under
// and the type media is served to the page as.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>

#include "temp_dir.hpp"
#include "zuvo/matrix/media/media_cache.hpp"
#include "zuvo/matrix/media/media_type.hpp"
#include "zuvo/matrix/media/saved_file.hpp"

namespace zuvo::matrix {
namespace {

namespace fs = std::filesystem;
using zuvo::testing::read_file;
using zuvo::testing::TempDir;
using zuvo::testing::write_file;

// A set makes the comparison independent of directory order, and comparing it whole also catches
// files that should not be there.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.insert(entry.path().filename().string());
  return out;
}

// Entry times are file times: set them apart so the order of use is unambiguous.
void age(const fs::path& dir, std::string_view key, int seconds) {
  // A larger number of seconds makes the entry older. The entry must already be on disk, since
  // this overload of last_write_time throws when the file is missing.
  fs::last_write_time(dir / MediaCache::entry_name(key), fs::file_time_type::clock::now() - std::chrono::seconds(seconds));
}

TEST(MediaCache, StaysWithinItsLimitDroppingWhatWasUsedLongestAgo) {
  TempDir dir;
  const fs::path folder = dir / "cache";
  MediaCache cache(folder, 100);
  for (const char* key : {"mxc://hs/a#download", "mxc://hs/b#download", "mxc://hs/c#download", "mxc://hs/d#download"})
    cache.put(key, std::string(25, key[9]));
  age(folder, "mxc://hs/a#download", 20);
  age(folder, "mxc://hs/b#download", 30);
  age(folder, "mxc://hs/c#download", 10);
  age(folder, "mxc://hs/d#download", 5);
  // Before this read b is the oldest at 30 seconds. Reading it renews its time, which leaves a, at
  // 20 seconds, as the one to go when e arrives. Without that renewal b would be dropped instead.
  ASSERT_TRUE(cache.get("mxc://hs/b#download"));  // b is now the one used last
  cache.put("mxc://hs/e#download", std::string(25, 'e'));
  EXPECT_FALSE(cache.get("mxc://hs/a#download"));
  EXPECT_EQ(cache.get("mxc://hs/b#download"), std::string(25, 'b'));
  EXPECT_EQ(cache.get("mxc://hs/e#download"), std::string(25, 'e'));
  EXPECT_EQ(cache.size_bytes(), 100u);
  // Larger than a quarter of the cache: not kept, and nothing else goes for it.
  for (std::size_t size : {std::size_t{26}, std::size_t{101}}) {
    // A quarter of 100 is 25, so 26 is the first size refused, while the entries of exactly 25
    // above were kept. 101 would not fit even in an empty cache.
    cache.put("mxc://hs/huge#download", std::string(size, 'h'));
    EXPECT_FALSE(cache.get("mxc://hs/huge#download")) << size;
    EXPECT_EQ(cache.size_bytes(), 100u) << size;
    // When the first size is tried, c is the entry used longest ago, so it would be the first to
    // go if the refused put had made room.
    EXPECT_TRUE(cache.get("mxc://hs/c#download")) << size;
  }
}

TEST(MediaCache, SurvivesARestartAndShrinksToANewLimit) {
  TempDir dir;
  const fs::path folder = dir / "cache";
  {
    // 250 bytes is exactly a quarter of this limit, so both entries are stored. The block ends
    // this cache before another one opens the same folder.
    MediaCache cache(folder, 1000);
    cache.put("mxc://hs/old#download", std::string(250, 'o'));
    cache.put("mxc://hs/new#download", std::string(250, 'n'));
    age(folder, "mxc://hs/old#download", 60);
  }
  write_file(folder / ".partial-abc123", "half an entry");  // a write cut short by a crash
  write_file(folder / "notes.txt", "not ours");
  // The two entries add up to 500 bytes against the new limit of 400, so the older one goes and
  // 250 remain. The one that stays is larger than a quarter of 400, so that rule does not apply to
  // entries already on disk.
  MediaCache again(folder, 400);
  EXPECT_EQ(again.get("mxc://hs/new#download"), std::string(250, 'n'));
  EXPECT_FALSE(again.get("mxc://hs/old#download"));
  EXPECT_EQ(again.size_bytes(), 250u);
  // The partial write is cleared away, while the foreign file stays and is not counted in the 250
  // bytes above.
  EXPECT_EQ(names_in(folder), (std::set<std::string>{MediaCache::entry_name("mxc://hs/new#download"), "notes.txt"}));
}

TEST(MediaCache, KeysNeverBecomePaths) {
  TempDir dir;
  const fs::path folder = dir / "cache";
  MediaCache cache(folder, 1000);
  for (const char* key : {"../../escaped", "/etc/passwd", "mxc://hs/a/../../b", "a\nb"}) {
    cache.put(key, "x");
    EXPECT_EQ(cache.get(key), "x") << key;
  }
  // File names consist of lower-case hex digits, so no slash, dot or line break from a key can
  // reach the file system.
  for (const auto& name : names_in(folder)) EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Four keys give four files, so none of them share a name. The next check shows that nothing
  // landed beside the cache folder.
  EXPECT_EQ(names_in(folder).size(), 4u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"cache"});
}

TEST(SavedFile, NamesFromTheSender) {
  struct Case {
    std::string sent;
    std::string saved;
  };
  // Names are capped at 200 bytes and the extension survives the cut: 196 letters plus ".pdf" make
  // 200, and 150 + 2 for "é" + 48 do too. With 195 letters and a space, the cut to 196 ends on the
  // space, which is trimmed, leaving 195 plus the extension. A byte that is not valid UTF-8
  // becomes U+FFFD, and a name with nothing left becomes "file".
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"C:\\Users\\bob\\photo.jpg", "photo.jpg"},
      {"..", "file"},
      {"", "file"},
      {"  . ", "file"},
      {"bad\x01name\x7f.txt", "badname.txt"},
      {"trailing. . ", "trailing"},
      {"caf\xE9.png", "caf\xEF\xBF\xBD.png"},
      {std::string(300, 'a') + ".pdf", std::string(196, 'a') + ".pdf"},
      {std::string(150, 'x') + "\xC3\xA9" + std::string(100, 'y'), std::string(150, 'x') + "\xC3\xA9" + std::string(48, 'y')},
      // Direction overrides and isolates would show "invoice\u202Efdp.desktop" as "invoiceptd.pdf".
      {"invoice\u202Efdp.desktop", "invoicefdp.desktop"},
      {"a\u2066b\u2069\u200Fc\u061C.txt", "abc.txt"},
      {"c1\u0085\u009Bx.txt", "c1x.txt"},
      // The cut lands just after a space (or dots): they go too, the name never ends in them.
      {std::string(195, 'a') + " bcdefgh.pdf", std::string(195, 'a') + ".pdf"},
      {std::string(194, 'a') + ". bcdefgh.pdf", std::string(194, 'a') + ".pdf"},
      {std::string(199, 'a') + " " + std::string(100, 'b'), std::string(199, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.sent), c.saved) << c.sent;

  EXPECT_EQ(numbered_file_name("report.pdf", 1), "report (1).pdf");
  // The number goes before the extension. ".tar.gz" counts as one extension, but in "v1.2.zip"
  // only ".zip" does.
  EXPECT_EQ(numbered_file_name("backup.tar.gz", 2), "backup (2).tar.gz");
  EXPECT_EQ(numbered_file_name("README", 3), "README (3)");
  EXPECT_EQ(numbered_file_name("v1.2.zip", 1), "v1.2 (1).zip");
}

TEST(SavedFile, NeverOverwritesAndLeavesNothingHalfWritten) {
  TempDir dir;
  const fs::path downloads = dir / "Downloads";
  auto first = save_new_file(downloads, "report.pdf", "one");
  auto second = save_new_file(downloads, "report.pdf", "two");
  // This takes the number the next save would have used. The third save must therefore look at
  // what is on disk and move on to 3; a counter of its own saves would hit the user's file.
  write_file(downloads / "report (2).pdf", "the user's own");
  auto third = save_new_file(downloads, "report.pdf", "three");
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->filename(), "report.pdf");
  EXPECT_EQ(second->filename(), "report (1).pdf");
  EXPECT_EQ(third->filename(), "report (3).pdf");
  EXPECT_EQ(read_file(downloads / "report.pdf"), "one");
  EXPECT_EQ(read_file(downloads / "report (2).pdf"), "the user's own");
  EXPECT_EQ(read_file(downloads / "report (3).pdf"), "three");
  // Three saves and the user's own file make four, so no temporary file is left behind.
  EXPECT_EQ(names_in(downloads).size(), 4u);

  // A folder that cannot be made: an error, and nothing anywhere.
  write_file(dir / "not-a-folder", "x");
  // The parent is a regular file, so no folder can be made beneath it. Unlike a permission bit,
  // this fails for root as well.
  auto refused = save_new_file(dir / "not-a-folder" / "sub", "a.txt", "x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"Downloads", "not-a-folder"}));
}

// A saved file gets the mode any new file of the user's gets: private under umask 077.
TEST(SavedFile, TakesTheUmask) {
  TempDir dir;
  // The expected modes are 0666 with the mask bits removed: 077 leaves 0600, 022 leaves 0644 and
  // 002 leaves 0664.
  for (const auto& [mask, mode] : {std::pair{0077u, 0600u}, std::pair{0022u, 0644u}, std::pair{0002u, 0664u}}) {
    // The umask belongs to the whole process, so it is put back right after the save, before an
    // assertion can leave the test.
    const mode_t before = ::umask(mask);
    auto saved = save_new_file(dir / "Downloads", "secret.txt", "plain text from an encrypted room");
    ::umask(before);
    ASSERT_TRUE(saved) << saved.error();
    // The path comes from the result, because the same name is saved in each round and later
    // rounds get a numbered one.
    EXPECT_EQ(fs::status(*saved).permissions() & fs::perms::all, fs::perms(mode)) << std::oct << mask;
  }
}

TEST(MediaType, OnlyPicturesSoundAndVideoReachThePage) {
  struct Case {
    std::string bytes;
    std::optional<std::string> stated;
    const char* served;
  };
  // The length is given explicitly here and in the rows below with zero bytes, where a plain
  // literal would end at the first zero.
  const std::string png("\x89PNG\r\n\x1a\n....", 12);
  // Recognised bytes win over the stated type, so a PNG stated as text/html is still served as
  // image/png. An Ogg file can hold sound or video, and there the stated type decides. What
  // matches neither way is served as application/octet-stream.
  const Case cases[] = {
      {png, std::nullopt, "image/png"},
      {png, "image/png; charset=x", "image/png"},
      {"\xff\xd8\xff\xe0", std::nullopt, "image/jpeg"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), std::nullopt, "image/webp"},
      {std::string("\0\0\0\x18" "ftypmp42", 12), std::nullopt, "video/mp4"},
      {"OggS\0\x02", "audio/ogg", "audio/ogg"},
      {"OggS\0\x02", "video/ogg", "video/ogg"},
      // a stated type that a web view would run or parse is never used
      {"<svg onload=alert(1)>", "image/svg+xml", "application/octet-stream"},
      {"<html><script>", "text/html", "application/octet-stream"},
      {png, "text/html", "image/png"},
      {"<x>", "image/x<script>", "application/octet-stream"},
      {"plain bytes", "application/pdf", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_media_type(c.bytes, c.stated), c.served) << c.stated.value_or("-");
}

}  // namespace
}  // namespace zuvo::matrix
