#include "store/data_export.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>

#include "store/connections.h"
#include "store/settings.h"
#include "support/test_support.h"

namespace tamsolix::store {
namespace {

using testing::MemorySecretStore;
using testing::TempDir;

using testing::read_zip;

class ExportTest : public ::testing::Test {
 protected:
  TempDir dir_;
  TempDir downloads_;
  std::shared_ptr<DataState> data_ =
      testing::open_test_data(dir_.path(), std::make_shared<MemorySecretStore>());
};

TEST_F(ExportTest, ZipHoldsTheDatabaseThenTheReadme) {
  ASSERT_TRUE(set_setting(*data_, "wizard.done", "1"));
  auto path = export_data(*data_, downloads_.path());
  ASSERT_TRUE(path) << path.error();
  std::filesystem::path zip = path->get<std::string>();
  EXPECT_EQ(zip.parent_path(), downloads_.path());
  EXPECT_TRUE(zip.filename().string().starts_with("tamsolix-export-"));

  auto entries = read_zip(zip);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "tamsolix.db");
  EXPECT_EQ(entries[1].name, "README.txt");
  EXPECT_EQ(entries[0].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[1].method, ZIP_CM_DEFLATE);
  EXPECT_EQ(entries[1].bytes, kExportReadme);
  EXPECT_EQ(entries[1].bytes.size(), 314u);

  // The copy is a whole database with the data in it.
  auto copy = dir_ / "copy.db";
  std::ofstream(copy, std::ios::binary) << entries[0].bytes;
  auto db = open_database(copy);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(*get_setting(*db, "wizard.done"), std::optional<std::string>("1"));

  // Nothing but the zip is left in the folder.
  std::vector<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(downloads_.path()))
    files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{zip.filename()});
}

TEST_F(ExportTest, StampIsLocalDateAndTime) {
  std::string stamp = export_stamp(*data_);
  ASSERT_EQ(stamp.size(), 15u) << stamp;
  EXPECT_EQ(stamp[8], '-');
  EXPECT_EQ(export_file_name(stamp), "tamsolix-export-" + stamp + ".zip");
  EXPECT_EQ(export_file_name("export"), "tamsolix-export-export.zip");
}

TEST_F(ExportTest, ASecondExportToTheSameNameReplacesTheFirst) {
  auto zip = downloads_ / "tamsolix-export-same.zip";
  ASSERT_TRUE(write_export(*data_, zip));
  ASSERT_TRUE(set_setting(*data_, "second", "yes"));
  ASSERT_TRUE(write_export(*data_, zip));
  auto entries = read_zip(zip);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].bytes.find("second"), std::string::npos);
}

TEST_F(ExportTest, OldAccessKeyInTheSettingsStaysOutOfTheCopy) {
  const std::string key = "tsx_access_key_9f8e7d6c5b4a";
  ASSERT_TRUE(set_setting(*data_, "mcp.key", key));
  auto zip = downloads_ / "out.zip";
  ASSERT_TRUE(write_export(*data_, zip));
  auto entries = read_zip(zip);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].bytes.find(key), std::string::npos);
  // The live database keeps it.
  auto db = data_->lock_db();
  EXPECT_EQ(*get_setting(*db, "mcp.key"), std::optional(key));
}

TEST_F(ExportTest, FailuresNameTheCause) {
  auto missing_folder = export_data(*data_, downloads_ / "no" / "such" / "folder");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().starts_with("could not copy the data file: "))
      << missing_folder.error();

  Result<std::filesystem::path> no_folder = fail("no home directory");
  EXPECT_EQ(export_data(*data_, no_folder).error(), "no home directory");
}

}  // namespace
}  // namespace tamsolix::store
