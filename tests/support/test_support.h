#pragma once

// Helpers shared by the tests: temporary folders, data states on a real
// SQLite file, and a keychain service name of the test's own.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/data_state.h"
#include "store/secret_store.h"

namespace tamsolix::testing {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A keychain service name no other test uses, so that tests running side by
// side on one keyring never see each other's entries.
std::string unique_keychain_service();

// A DataState on `dir`/tamsolix.db with the given secret store.
std::shared_ptr<store::DataState> open_test_data(const std::filesystem::path& dir,
                                                 std::shared_ptr<store::SecretStore> secrets);

// A DataState on the real keychain under a service of the test's own.
std::shared_ptr<store::DataState> open_test_data_with_keychain(const std::filesystem::path& dir);

// A secret store in memory, for the few cases a real keychain cannot show
// (a failure on one operation, a value that changes by itself).
class MemorySecretStore : public store::SecretStore {
 public:
  std::map<std::string, std::string> entries() const;
  // Failures to give instead of doing the work (empty: no failure).
  std::string fail_set, fail_get, fail_delete, fail_list, fail_remove_unnamed;
  // When set, get_secret answers this value whatever was stored.
  std::optional<std::string> answer_instead;

 protected:
  Result<void> store_secret(std::string_view entry, std::string_view secret) override;
  Result<std::optional<std::string>> read_secret(std::string_view entry) override;
  Result<void> remove_secret(std::string_view entry) override;
  Result<std::vector<std::string>> find_entries() override;
  // Holds no entry without a name: only fails when told to.
  Result<void> remove_entries_without_name() override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> entries_;
};

// Whether a keychain (Secret Service) is reachable: the keychain tests run
// inside tests/peers/keyring_session.sh.
bool keychain_available();

// Polls `done` until it holds or 30 seconds pass (a limit for a broken case,
// never a measure): false when it did not hold.
bool wait_until(const std::function<bool()>& done);

// What a shell command prints on its standard output.
std::string command_output(const std::string& command);

// What secret-tool finds in the keychain under `service`: the attribute lines
// of every entry, sorted (entries without an account too); empty for none.
std::string keychain_attributes(const std::string& service);

// Starts this test program again, as a fresh process that runs only the test
// `name` ("Suite.Case") and gives it `args`: for a body that must change what
// only a process of its own may change (namespaces, the host name, its user),
// or that must survive being killed. Unlike a fork, the new process
// holds no copy of a lock another thread held at that moment (the sanitizers'
// allocator has such locks), so it cannot wait on one forever. Its standard
// output goes nowhere; its errors go where ours go.
pid_t start_test_child(const std::string& name, const std::vector<std::string>& args);

// Runs the test `name` as a test child and gives what it answered with
// answer_test_parent(). With `namespaces` (flags of unshare(1), such as
// "--user", "--map-root-user", "--uts") the child starts inside new namespaces
// of its own: the kernel makes a process with threads (WebKit starts one
// before main) leave its user namespace only when it starts, not later.
std::string output_of_test_child(const std::string& name, const std::vector<std::string>& args,
                                 const std::vector<std::string>& namespaces = {});

// The `args` start_test_child gave, when this process is its child for the
// test `name`; nothing otherwise (the test then skips itself).
std::optional<std::vector<std::string>> test_child_args(const std::string& name);

// In a test child: whether it runs in a namespace of `kind` ("mnt", "uts",
// "net", "user") other than its parent's. A body that changes the host name
// or mounts checks it first, so that a mistake never touches the machine.
bool test_child_has_own_namespace(const std::string& kind);

// In a test child of output_of_test_child: the text to give the parent.
void answer_test_parent(const std::string& text);

// Everything a file holds, as bytes.
std::string read_bytes(const std::filesystem::path& path);

// The entries of a zip file in their order, uncompressed; empty when it does not open.
struct ZipEntry {
  std::string name;
  std::string bytes;
  int method = 0;  // ZIP_CM_DEFLATE, ZIP_CM_STORE, ...
};
std::vector<ZipEntry> read_zip(const std::filesystem::path& path);

// While it lives, the process runs under a locale that writes numbers with a
// decimal comma (de_DE.UTF-8), as GTK sets it from the environment of an
// owner in Germany: for C (printf) and C++ (streams) alike. When the system
// has not generated that locale, it is compiled into a temporary folder with
// localedef (the Debian package "locales") and found through LOCPATH.
// `active()` is false when neither works; the test should then fail.
class DecimalCommaLocale {
 public:
  DecimalCommaLocale();
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string saved_c_;
  std::locale saved_cpp_;
  bool active_ = false;
};

}  // namespace tamsolix::testing
