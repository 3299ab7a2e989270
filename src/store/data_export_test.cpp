#include "store/data_export.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <zip.h>

#include <algorithm>
#include <fstream>

#include "store/connections.h"
#include "store/log.h"
#include "store/settings.h"
#include "support/test_support.h"
#include "util/zip_writer.h"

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

// A data file is copied through a connection of its own; the database in
// memory that a start which could not open its file runs on is copied too.
TEST_F(ExportTest, AnExportOfTheDatabaseInMemoryHoldsItsData) {
  auto memory = open_memory_database();
  ASSERT_TRUE(memory) << memory.error();
  DataState data(dir_.path(), std::make_shared<MemorySecretStore>(), std::move(*memory),
                 "could not open");
  ASSERT_TRUE(set_setting(data, "kept", "in memory"));
  auto zip = downloads_ / "memory.zip";
  ASSERT_TRUE(write_export(data, zip));
  auto entries = read_zip(zip);
  ASSERT_EQ(entries.size(), 2u);
  auto copy = dir_ / "copy.db";
  std::ofstream(copy, std::ios::binary) << entries[0].bytes;
  auto db = open_database(copy);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(*get_setting(*db, "kept"), std::optional<std::string>("in memory"));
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

std::uint32_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// With no Downloads folder the zip lands in the home folder, which other
// users may list: the whole database could be read from an export left at
// the mode the process's umask allowed.
TEST_F(ExportTest, TheZipIsTheOwnersOnlyAndNoPlantedLinkIsFollowed) {
  struct UmaskBack {
    mode_t old = ::umask(0);
    ~UmaskBack() { ::umask(old); }
  } umask_back;
  auto zip = downloads_ / "out.zip";
  // Links someone planted at the staging names, pointing at a file of the
  // owner's: the export must write its own new files instead.
  auto target = dir_ / "precious.txt";
  std::ofstream(target) << "keep me";
  std::filesystem::create_symlink(target, downloads_ / "out.zip.tmp");
  std::filesystem::create_symlink(target, downloads_ / "out.db.tmp");

  ASSERT_TRUE(write_export(*data_, zip));
  EXPECT_EQ(mode_of(zip), 0600u);
  EXPECT_EQ(testing::read_bytes(target), "keep me");
  EXPECT_EQ(read_zip(zip).size(), 2u);
  // Unpacked by the owner, the data file is still the owner's only.
  auto unpacked = dir_ / "unpacked";
  testing::command_output("unzip -q '" + zip.string() + "' -d '" + unpacked.string() + "'");
  EXPECT_EQ(mode_of(unpacked / "tamsolix.db"), 0600u);
  EXPECT_EQ(mode_of(unpacked / "README.txt"), 0600u);
  EXPECT_FALSE(
      std::filesystem::exists(std::filesystem::symlink_status(downloads_ / "out.zip.tmp")));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(downloads_ / "out.db.tmp")));
}

// An export killed midway leaves its staging files; the next start removes
// them, but not those of an export that another process is still writing,
// nor anything else in the folder.
TEST_F(ExportTest, AbandonedStagingFilesAreRemovedAndLiveOnesKept) {
  for (const char* name :
       {"tamsolix-export-1.db.tmp", "tamsolix-export-1.zip.tmp", "tamsolix-export-1.zip",
        "notes.tmp", "tamsolix-export-1.db.tmp-journal", "tamsolix-export-1.db.tmp-wal",
        "tamsolix-export-1.db.tmp-shm", "tamsolix-export-3.db.tmp-journal",
        "tamsolix-export-2.db.tmp-journal", "tamsolix-export-1.zip-journal", "notes.tmp-journal"}) {
    std::ofstream(downloads_ / name) << "x";
  }
  auto live = util::create_staging_file(downloads_ / "tamsolix-export-2.db.tmp");
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(mode_of(downloads_ / "tamsolix-export-2.db.tmp"), 0600u);

  remove_abandoned_exports(downloads_.path());

  std::vector<std::string> left;
  for (auto& e : std::filesystem::directory_iterator(downloads_.path()))
    left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"notes.tmp", "notes.tmp-journal", "tamsolix-export-1.zip",
                                      "tamsolix-export-1.zip-journal", "tamsolix-export-2.db.tmp",
                                      "tamsolix-export-2.db.tmp-journal"}));
  ::close(*live);
}

TEST_F(ExportTest, FailuresNameTheCause) {
  auto missing_folder = export_data(*data_, downloads_ / "no" / "such" / "folder");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().starts_with("could not copy the data file: "))
      << missing_folder.error();

  Result<std::filesystem::path> no_folder = fail("no home directory");
  EXPECT_EQ(export_data(*data_, no_folder).error(), "no home directory");
}

// The body of AFailedCopyLeavesNothingInDownloads, in a process of its own:
// it alone may limit the size of the files it writes. Exports a database of
// about 4 MB (more than SQLite keeps in memory before it writes the copy's
// journal) into the folder given while no file may grow past 200 kB, as on a
// disk that fills up during the copy; answers the failure text.
TEST(ExportChild, OnAFullDisk) {
  auto args = testing::test_child_args("ExportChild.OnAFullDisk");
  if (!args || args->size() != 1) GTEST_SKIP() << "runs only as the child of an export case";
  TempDir dir;
  auto data = testing::open_test_data(dir.path(), std::make_shared<MemorySecretStore>());
  {
    auto db = data->lock_db();
    for (int i = 0; i < 4000; ++i) write_log(*db, "info", "test", std::string(1000, 'x')).ok();
  }
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
  rlimit limit{200'000, 200'000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto exported = export_data(*data, std::filesystem::path((*args)[0]));
  testing::answer_test_parent(exported ? "exported" : exported.error());
}

// A copy that failed midway left SQLite's rollback journal of the copy
// ("….db.tmp-journal") beside the finished zips until the next start.
TEST_F(ExportTest, AFailedCopyLeavesNothingInDownloads) {
  std::string said = testing::output_of_test_child("ExportChild.OnAFullDisk",
                                                   {downloads_.path().string()});
  EXPECT_TRUE(said.starts_with("could not copy the data file: ")) << said;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(downloads_.path()))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{});
}

}  // namespace
}  // namespace tamsolix::store
