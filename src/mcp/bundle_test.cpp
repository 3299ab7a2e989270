/*
 * Runs the install command through a real registry against a temporary home folder and a fake
 * application handle, then compares the saved file, the opened URIs and the error texts. The
 * fixture redirects the environment that the command reads, so each case chooses its Downloads
 * folder by writing user-dirs.dirs and creating, or leaving out, the folder itself. A last test
 * needs no fixture: it gives the bundle's bytes to a Python script that checks the archive's
 * layout and contents.
 */
#include "mcp/bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "commands/command_registry.h"
#include "commands/fakes_test.h"
#include "support/test_support.h"

namespace tamsolix::mcp {
namespace {

// HOME and XDG_CONFIG_HOME pointed at a fresh folder for one test.
class HomeFixture : public ::testing::Test {
 protected:
  // Both variables are saved before either is changed, so TearDown can put back what the test
  // process started with. XDG_CONFIG_HOME is unset so that the configuration is looked for in
  // .config under the temporary home.
  void SetUp() override {
    keep("HOME");
    keep("XDG_CONFIG_HOME");
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    // A variable that was unset before is unset again, not set to an empty string, which later
    // tests in the same process could tell apart.
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void keep(const std::string& name) {
    // The value is copied into a string at once, because the pointer from getenv may no longer be
    // valid after the setenv that follows.
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  // Writes only the configuration and does not create the folder it names; a test that needs the
  // folder makes it. The value goes in as it is, so "$HOME/Downloads" reaches the file with $HOME
  // unexpanded, and expanding it is part of what is tested. A second call overwrites the first
  // file.
  void name_downloads(const std::string& value) {
    std::filesystem::create_directories(home_.path() / ".config");
    std::ofstream(home_.path() / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        << "XDG_DOWNLOAD_DIR=\"" << value << "\"\n";
  }

  // Calls mcp_install_claude as the window does.
  Result<Json> install() {
    // Each call builds its own registry and state, but app_ is shared by the whole test, so the
    // opened URIs of several installs add up in one list.
    commands::CommandRegistry registry;
    register_bundle_commands(registry);
    auto reply = std::make_shared<commands::CollectingReply>();
    if (!registry.invoke("mcp_install_claude", Json::object(), reply,
                         std::make_shared<commands::StateRegistry>(), app_))
      return fail("not registered");
    // The reply is waited for before its error or value is read. A missing command, a missing
    // answer and a command error all come back as a failed Result, so tests can compare the text
    // directly.
    if (!reply->wait()) return fail("no answer");
    if (auto e = reply->error()) return fail(*e);
    return *reply->value();
  }

  // Lists paths relative to the home folder, hidden ones included, so a stray temporary file would
  // show up in a comparison. Folders are left out: an empty Downloads adds nothing to the list.
  std::vector<std::string> files_under_home() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.path()))
      if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), home_.path()));
    // Directory iteration has no fixed order. Sorting goes by bytes, which puts
    // ".config/user-dirs.dirs" before "Downloads/...", as the expected lists have it.
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir home_;
  std::shared_ptr<commands::FakeAppHandle> app_ = std::make_shared<commands::FakeAppHandle>();
  // An empty optional records that the variable was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using InstallClaude = HomeFixture;

TEST_F(InstallClaude, TwoInstallsLeaveOneFileOfTheBundleAndOpenIt) {
  name_downloads("$HOME/Downloads");
  std::filesystem::create_directories(home_.path() / "Downloads");
  auto first = install();
  ASSERT_TRUE(first) << first.error();
  // The second install meets the file left by the first: it must succeed with the same path and
  // add no numbered copy beside it.
  auto second = install();
  ASSERT_TRUE(second) << second.error();

  auto want = home_.path() / "Downloads" / "Tamsolix for Claude.mcpb";
  EXPECT_EQ(*first, Json(want.string()));
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(testing::read_bytes(want), std::string(connector_bundle()));
  EXPECT_EQ(files_under_home(), (std::vector<std::string>{".config/user-dirs.dirs",
                                                          "Downloads/Tamsolix for Claude.mcpb"}));
  // The list of opened URIs is read under the fake's own mutex.
  std::lock_guard lock(app_->mu);
  ASSERT_EQ(app_->opened.size(), 2u);
  // The two spaces in the file name must arrive as %20. The folder part is compared unescaped,
  // which holds as long as the temporary path has no character that a URI escapes.
  EXPECT_EQ(app_->opened[0],
            "file://" + (home_.path() / "Downloads").string() + "/Tamsolix%20for%20Claude.mcpb");
}

TEST_F(InstallClaude, ReplacesALongerFileOfTheSameName) {
  // This case gives the folder as an absolute path with a trailing slash, where the others use the
  // $HOME form.
  name_downloads(home_.path().string() + "/dl/");
  std::filesystem::create_directories(home_.path() / "dl");
  // 1 << 20 is 1,048,576 bytes of 'x'. Were the old file written over in place without being cut,
  // bytes of it beyond the bundle's end would remain and the comparison would fail.
  std::ofstream(home_.path() / "dl" / "Tamsolix for Claude.mcpb") << std::string(1 << 20, 'x');
  ASSERT_TRUE(install());
  EXPECT_EQ(testing::read_bytes(home_.path() / "dl" / "Tamsolix for Claude.mcpb"),
            std::string(connector_bundle()));
}

// Downloads may be reached by others: the bundle is the owner's only, and a
// link planted at its name is replaced by the file, never written through.
TEST_F(InstallClaude, TheFileIsTheOwnersOnlyAndALinkAtItsNameIsReplaced) {
  name_downloads("$HOME/Downloads");
  auto downloads = home_.path() / "Downloads";
  std::filesystem::create_directories(downloads);
  auto target = home_.path() / "victim";
  std::ofstream(target) << "the owner's file";
  // The link points at a file with known content, so a write that followed it would show up in
  // that file.
  std::filesystem::create_symlink(target, downloads / "Tamsolix for Claude.mcpb");
  // The mode must not hang on the umask of whoever starts the program.
  mode_t umask_before = ::umask(0);
  // The umask belongs to the whole process, so it is put back right after the install and before
  // the assertion, which leaves the test on failure.
  auto r = install();
  ::umask(umask_before);
  ASSERT_TRUE(r) << r.error();

  auto path = downloads / "Tamsolix for Claude.mcpb";
  // is_symlink looks at the name itself, while the reads and the permission check below follow
  // links. Only with this established do they speak of the file in Downloads and not of the link's
  // target.
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(testing::read_bytes(path), std::string(connector_bundle()));
  // Exactly 0600: one more bit for group or others fails the comparison.
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(testing::read_bytes(target), "the owner's file");
  // No staging file may be left beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(downloads / "Tamsolix for Claude.mcpb.tmp"));
}

TEST_F(InstallClaude, NoDownloadsFolderNamedWritesNothing) {
  // Neither user-dirs.dirs nor a Downloads folder: no fallback to the home folder.
  auto r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown path");
  // With no configuration written yet, the home folder must hold no file at all; the list would
  // also reveal a bundle saved straight into it.
  EXPECT_TRUE(files_under_home().empty());
  EXPECT_TRUE(app_->opened.empty());

  // A Downloads folder that the configuration does not name is not guessed either.
  std::filesystem::create_directories(home_.path() / "Downloads");
  name_downloads("Downloads");  // neither $HOME/ nor absolute: the line does not count
  r = install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown path");
  // The Downloads folder exists by now, so the configuration being the only file shows that
  // nothing was saved there.
  EXPECT_EQ(files_under_home(), std::vector<std::string>{".config/user-dirs.dirs"});
}

TEST_F(InstallClaude, AFolderThatCannotTakeTheFileIsNamedAndNothingOpens) {
  // The folder is named in the configuration but not created, so the lookup succeeds and the write
  // is what fails. The install does not make the folder; the error carries the full path and the
  // system's reason.
  name_downloads("$HOME/Gone");
  auto r = install();
  ASSERT_FALSE(r);
  auto path = home_.path() / "Gone" / "Tamsolix for Claude.mcpb";
  EXPECT_EQ(r.error(), "Could not save to " + path.string() + ": No such file or directory");
  EXPECT_TRUE(app_->opened.empty());
}

TEST_F(InstallClaude, NoHandlerForTheFileKeepsItSaved) {
  name_downloads("$HOME/Downloads");
  std::filesystem::create_directories(home_.path() / "Downloads");
  // Makes the fake handle refuse to open, so the command fails after the file has been written.
  app_->open_error = "No application is registered as handling this file";
  auto r = install();
  ASSERT_FALSE(r);
  auto path = home_.path() / "Downloads" / "Tamsolix for Claude.mcpb";
  // The text joins the saved path and the handle's own message, so the person learns both where
  // the file is and why nothing opened.
  EXPECT_EQ(r.error(), "Saved to " + path.string() +
                           ", but it could not be opened (No application is registered as "
                           "handling this file). Open it from there, or drag it onto Claude "
                           "Desktop's Settings \u2192 Extensions.");
  EXPECT_EQ(testing::read_bytes(path), std::string(connector_bundle()));
}

// The archive as an unpacker sees it, read by Python's zipfile.
constexpr std::string_view kCheckArchive = R"PY(
import json, struct, sys, zipfile
path = sys.argv[1]
raw = open(path, 'rb').read()
z = zipfile.ZipFile(path)
names = [i.filename for i in z.infolist()]
assert names == ['manifest.json', 'server/index.js', 'icon.png'], names
assert z.comment == b''
offsets = [i.header_offset for i in z.infolist()]
assert offsets == sorted(offsets) and offsets[0] == 0, offsets
for i in z.infolist():
    assert i.compress_type == zipfile.ZIP_DEFLATED, i
    assert i.flag_bits == 0, i
    assert i.date_time == (2026, 1, 1, 0, 0, 0), i.date_time
    assert i.external_attr == 0o600 << 16, oct(i.external_attr)
    assert i.create_system == 3 and i.create_version == 20 and i.extract_version == 20, i
    assert i.extra == b'' and i.comment == b'', i
    # The local header: no extra field either.
    sig, = struct.unpack('<I', raw[i.header_offset:i.header_offset + 4])
    assert sig == 0x04034b50
    extra_len, = struct.unpack('<H', raw[i.header_offset + 28:i.header_offset + 30])
    assert extra_len == 0
assert z.testzip() is None
# The central directory follows the last entry's data; the end record closes the file.
end = raw.rindex(b'PK\x05\x06')
assert end == len(raw) - 22
count, = struct.unpack('<H', raw[end + 10:end + 12])
assert count == 3

text = z.read('manifest.json').decode('utf-8')
m = json.loads(text)
assert json.dumps(m, indent=2, ensure_ascii=False) == text, 'not printed with 2 spaces'
assert not text.endswith('\n') and '\r' not in text
assert list(m) == ['manifest_version', 'name', 'display_name', 'version', 'description',
                   'long_description', 'author', 'homepage', 'support', 'icon', 'server', 'tools',
                   'tools_generated', 'keywords', 'license', 'compatibility'], list(m)
assert m['manifest_version'] == '0.3' and m['name'] == 'tamsolix' and m['version'] == '0.1.0'
assert m['long_description'].endswith('Switch it on in Tamsolix under Claude connector.')
assert list(m['author']) == ['name', 'url'] and m['author']['name'] == 'Ostrelvane'
assert m['homepage'] == m['support'] == m['author']['url'].strip() != ''
assert m['server'] == {'type': 'node', 'entry_point': 'server/index.js',
                       'mcp_config': {'command': 'node', 'args': ['${__dirname}/server/index.js']}}
assert [t['name'] for t in m['tools']] == ['list_jobs', 'get_job_history', 'list_approvals',
    'get_digest', 'run_job', 'approve', 'skip', 'edit_draft']
assert all(list(t) == ['name', 'description'] for t in m['tools'])
assert m['tools_generated'] is True and m['license'] == 'Proprietary'
assert m['keywords'] == ['email', 'invoices', 'automation', 'assistant']
assert m['compatibility'] == {'platforms': ['darwin', 'win32'], 'runtimes': {'node': '>=18.0.0'}}

script = z.read('server/index.js').decode('utf-8')
assert '\r' not in script and 'TAMSOLIX_MCP_FILE' in script

png = z.read('icon.png')
assert png[:8] == b'\x89PNG\r\n\x1a\n' and png[12:16] == b'IHDR'
w, h, depth, color, _, _, interlace = struct.unpack('>IIBBBBB', png[16:29])
assert (w, h, depth, color, interlace) == (128, 128, 8, 6, 0), (w, h, depth, color, interlace)
print('archive ok')
)PY";

// Checks the archive with a reader that shares no code with the packer. The script asserts entry
// order, fixed timestamps and modes, the manifest's exact printing and the icon's header, so a
// change to the bundle's contents may need a matching change there.
TEST(ConnectorBundle, PythonsZipfileReadsTheFixedForm) {
  testing::TempDir dir;
  auto archive = dir.path() / "bundle.mcpb";
  // The temporary stream closes at the end of the statement, so the whole archive is on disk
  // before Python opens it. Binary mode keeps the bytes as they are.
  std::ofstream(archive, std::ios::binary) << connector_bundle();
  auto script = dir.path() / "check.py";
  std::ofstream(script) << kCheckArchive;
  // Both paths are quoted for the shell, and stderr joins stdout so that a failed assertion's
  // traceback appears in the test's message.
  std::string command =
      "/usr/bin/python3 '" + script.string() + "' '" + archive.string() + "' 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose waits for the script and returns a wait status, not an exit code, hence the WIFEXITED
  // and WEXITSTATUS macros.
  int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // The script prints this line last, so the exact match shows that it ran to its end and that
  // Python wrote no warning.
  EXPECT_EQ(output, "archive ok\n");
}

}  // namespace
}  // namespace tamsolix::mcp
