/*
 * Checks the zip writer from both sides: raw header bytes are compared at fixed offsets, and a
 * file written from the same members is read back with the test support's zip reader. Multi-byte
 * fields are decoded by one little-endian helper, so offsets and widths in the checks are those of
 * the zip format. The later cases cover names that are not ASCII, dates beyond the field range,
 * and failed writes, which must leave the folder as it was.
 */
#include "util/zip_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace tamsolix::util {
namespace {

// Walks from the highest byte down, so 50 4b 03 04 gives 0x04034b50. n may be at most 4, and at +
// n must not pass the end of b, because b[] is unchecked.
std::uint32_t le(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST(ZipWriter, WritesTheFixedHeaderFieldsAndReadsBack) {
  std::string big(200000, 'x');
  // 200000 bytes is more than a 16-bit size can hold, and the changing letters reveal lost or
  // reordered data that a run of x would hide.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  const ZipMember members[] = {
      {"first.txt", "hello", dos_date_time(2026, 1, 1, 0, 0, 0), 0600},
      {"dir/second.bin", big, dos_date_time(2031, 12, 24, 13, 45, 59), 0644},
      {"empty", "", dos_date_time(1999, 6, 1, 8, 0, 2), 0600},
  };
  auto archive = zip_archive(members);
  ASSERT_TRUE(archive) << archive.error();
  const std::string& b = *archive;

  // The first local entry: signature, version 2.0, flags 0, deflate, date and time.
  EXPECT_EQ(le(b, 0, 4), 0x04034b50u);
  EXPECT_EQ(le(b, 4, 2), 20u);
  EXPECT_EQ(le(b, 6, 2), 0u);
  EXPECT_EQ(le(b, 8, 2), 8u);
  EXPECT_EQ(le(b, 10, 2), 0u);                         // 00:00:00
  EXPECT_EQ(le(b, 12, 2), (46u << 9) | (1u << 5) | 1);  // 2026-01-01
  EXPECT_EQ(le(b, 28, 2), 0u);                         // no extra field

  // The end record: three entries, no comment, the central directory after the data.
  std::size_t end = b.size() - 22;
  // 22 bytes is an end record without a comment, so the signature is found here only if none was
  // written.
  ASSERT_EQ(le(b, end, 4), 0x06054b50u);
  EXPECT_EQ(le(b, end + 10, 2), 3u);
  EXPECT_EQ(le(b, end + 20, 2), 0u);
  std::size_t central = le(b, end + 16, 4);
  EXPECT_EQ(central + le(b, end + 12, 4), end);
  EXPECT_EQ(le(b, central, 4), 0x02014b50u);
  EXPECT_EQ(le(b, central + 4, 2), 0x0314u);  // made by Unix, 2.0
  // The Unix mode sits in the upper half of the 32-bit external attributes.
  EXPECT_EQ(le(b, central + 38, 4), 0600u << 16);

  testing::TempDir dir;
  auto path = dir.path() / "a.zip";
  ASSERT_TRUE(write_zip_file(path, members));
  EXPECT_EQ(testing::read_bytes(path), b);
  auto entries = testing::read_zip(path);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "first.txt");
  EXPECT_EQ(entries[0].bytes, "hello");
  EXPECT_EQ(entries[1].name, "dir/second.bin");
  EXPECT_EQ(entries[1].bytes, big);
  EXPECT_EQ(entries[1].method, 8);
  EXPECT_EQ(entries[2].bytes, "");
  // The same members give the same bytes.
  EXPECT_EQ(*zip_archive(members), b);
}

TEST(ZipWriter, NonAsciiNamesAreMarkedUtf8) {
  const ZipMember members[] = {{"caf\xC3\xA9.txt", "x", dos_date_time(2026, 1, 1, 0, 0, 0), 0644}};
  auto archive = zip_archive(members);
  ASSERT_TRUE(archive);
  EXPECT_EQ(le(*archive, 6, 2), 1u << 11);
}

// Years count from 1980, so 2107 is stored as 127; seconds are halved, so 58 becomes 29 and 7
// becomes 3.
TEST(ZipWriter, DatesOutsideTheFieldsAreClamped) {
  struct Case {
    std::string_view name;
    DosDateTime got;
    std::uint16_t date, time;
  } cases[] = {
      {"before 1980", dos_date_time(1970, 1, 1, 12, 0, 0), (1 << 5) | 1, 0},
      {"after 2107", dos_date_time(2200, 1, 1, 0, 0, 0), (127 << 9) | (12 << 5) | 31,
       (23 << 11) | (59 << 5) | 29},
      {"odd second rounds down", dos_date_time(1980, 2, 3, 4, 5, 7), (2 << 5) | 3,
       (4 << 11) | (5 << 5) | 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got.date, c.date);
    EXPECT_EQ(c.got.time, c.time);
  }
}

TEST(ZipWriter, AFailedWriteLeavesNothingBehind) {
  testing::TempDir dir;
  const ZipMember members[] = {{"a", "b", dos_date_time_now(), 0644}};
  auto missing = write_zip_file(dir.path() / "no" / "a.zip", members);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir.path() / "no" / "a.zip").string() + ": No such file or directory");

  // An existing archive stays as it was when the new one cannot be made.
  auto path = dir.path() / "keep.zip";
  ASSERT_TRUE(write_zip_file(path, members));
  std::string before = testing::read_bytes(path);
  // The empty name makes the archive fail.
  const ZipMember bad[] = {{"", "x", dos_date_time_now(), 0644}};
  EXPECT_FALSE(write_zip_file(path, bad));
  EXPECT_EQ(testing::read_bytes(path), before);
  // A count of one shows that no temporary file stayed beside keep.zip.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace tamsolix::util
