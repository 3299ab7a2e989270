/*
 * Gives tests their surroundings: folders, data states, secret stores, a locale and child
 * processes. A test child is this same program started again with a gtest filter; its test name
 * and arguments travel in one environment variable, and its answer comes back over a pipe on a
 * fixed descriptor. The parent's namespace links travel in the environment too, so that the child
 * can compare them with its own. The compiled locale and the keychain check are worked out at most
 * once per process and then kept.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "store/keychain.h"

namespace tamsolix::testing {

TempDir::TempDir() {
  std::string pattern = "/tmp/tamsolix-test.XXXXXX";
  // mkdtemp replaces the X's in place, so the string holds the real folder name only after this
  // call.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a folder that cannot be fully removed from throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string unique_keychain_service() {
  // The process id separates test programs running at once, the atomic counter the calls within
  // one: process 4242 gets names ending in "4242-0", then "4242-1".
  static std::atomic<int> counter{0};
  return "com.ostrelvane.tamsolix.test-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++);
}

std::shared_ptr<store::DataState> open_test_data(const std::filesystem::path& dir,
                                                 std::shared_ptr<store::SecretStore> secrets) {
  auto db = store::open_database(dir / "tamsolix.db");
  if (!db) throw std::runtime_error("open_database: " + db.error());
  return std::make_shared<store::DataState>(dir, std::move(secrets), std::move(*db), std::nullopt);
}

std::shared_ptr<store::DataState> open_test_data_with_keychain(const std::filesystem::path& dir) {
  return open_test_data(dir, std::make_shared<store::Keychain>(unique_keychain_service()));
}

Result<void> MemorySecretStore::store_secret(std::string_view entry, std::string_view secret) {
  std::lock_guard lock(mu_);
  // Checked before the map is touched, so a store told to fail leaves the earlier value in place.
  if (!fail_set.empty()) return fail(fail_set);
  entries_[std::string(entry)] = std::string(secret);
  return ok();
}

Result<std::optional<std::string>> MemorySecretStore::read_secret(std::string_view entry) {
  std::lock_guard lock(mu_);
  if (!fail_get.empty()) return fail(fail_get);
  auto it = entries_.find(std::string(entry));
  // A missing entry stays missing even when answer_instead is set; the substitute value is given
  // only for a name that was stored.
  if (it == entries_.end()) return std::optional<std::string>();
  if (answer_instead) return answer_instead;
  return std::optional(it->second);
}

Result<void> MemorySecretStore::remove_secret(std::string_view entry) {
  std::lock_guard lock(mu_);
  if (!fail_delete.empty()) return fail(fail_delete);
  entries_.erase(std::string(entry));
  return ok();
}

Result<std::vector<std::string>> MemorySecretStore::find_entries() {
  std::lock_guard lock(mu_);
  if (!fail_list.empty()) return fail(fail_list);
  std::vector<std::string> names;
  for (const auto& [name, _] : entries_) names.push_back(name);
  return names;
}

Result<void> MemorySecretStore::remove_entries_without_name() {
  std::lock_guard lock(mu_);
  if (!fail_remove_unnamed.empty()) return fail(fail_remove_unnamed);
  return ok();
}

std::map<std::string, std::string> MemorySecretStore::entries() const {
  std::lock_guard lock(mu_);
  return entries_;
}

bool wait_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    // The limit is checked only after done() has said no, so a condition that comes true during
    // the last sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool keychain_available() {
  // Asked once per process and remembered. The entry was never stored, so it is the absence of an
  // error, not a found value, that counts as available.
  static const bool available = [] {
    store::Keychain k(unique_keychain_service());
    return k.get_secret("availability-check").ok();
  }();
  return available;
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tamsolix::testing

namespace tamsolix::testing {

std::vector<ZipEntry> read_zip(const std::filesystem::path& path) {
  std::vector<ZipEntry> out;
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    // st.name points into the open archive, so it is copied into the entry here, before zip_close
    // frees it.
    out.push_back({st.name, bytes, st.comp_method});
  }
  zip_close(za);
  return out;
}

namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

// Compiles the locale once per process into a folder that lives as long as it.
bool compile_comma_locale() {
  static const TempDir* dir = new TempDir();  // kept: LOCPATH points into it
  static const bool compiled = [] {
    std::string command = "localedef -i de_DE -f UTF-8 '" + (dir->path() / kCommaLocale).string() +
                          "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }();
  // glibc looks in LOCPATH when a locale is set, so this has to come before the second setlocale
  // try in DecimalCommaLocale. The variable stays set for the rest of the process.
  if (compiled) ::setenv("LOCPATH", dir->path().c_str(), 1);
  return compiled;
}

}  // namespace

DecimalCommaLocale::DecimalCommaLocale() : saved_cpp_(std::locale()) {
  const char* current = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string it returned.
  saved_c_ = current ? current : "C";
  active_ = std::setlocale(LC_ALL, kCommaLocale) != nullptr;
  if (!active_ && compile_comma_locale()) active_ = std::setlocale(LC_ALL, kCommaLocale) != nullptr;
  // Reached only when C accepted the name; std::locale throws for a locale the system cannot load.
  if (active_) std::locale::global(std::locale(kCommaLocale));
}

DecimalCommaLocale::~DecimalCommaLocale() {
  // Setting a named global C++ locale also sets the C locale, so the saved C locale is put back
  // last.
  std::locale::global(saved_cpp_);
  std::setlocale(LC_ALL, saved_c_.c_str());
}

namespace {

constexpr const char* kChildVariable = "TAMSOLIX_TEST_CHILD";
// The descriptor a test child answers on.
constexpr int kAnswerFd = 3;
constexpr const char* kNamespaceVariable = "TAMSOLIX_TEST_PARENT_NS_";

std::string namespace_link(const std::string& kind) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/ns/" + kind, error).string();
}

// Returns the child's pid, or -1 when it could not start. The name and arguments are joined by
// line breaks, "Suite.Case\na\nb", so an argument must not hold one itself.
pid_t spawn_test_child(const std::string& name, const std::vector<std::string>& args, int answer_fd,
                       const std::vector<std::string>& namespaces) {
  std::string request = name;
  for (const auto& arg : args) request += "\n" + arg;
  const std::string prefix = std::string(kChildVariable) + "=";
  std::vector<std::string> env = {prefix + request};
  for (const char* kind : {"mnt", "uts", "net", "user"})
    env.push_back(kNamespaceVariable + std::string(kind) + "=" + namespace_link(kind));
  // Variables of the same names are left out when copying, so that a child starting a child of its
  // own does not pass on the request it was given itself.
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with(prefix) && !entry.starts_with(kNamespaceVariable)) env.emplace_back(*e);
  }
  std::error_code error;
  std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return -1;
  std::vector<std::string> argv;
  // unshare makes the namespaces and then executes the program in its own place; "--" ends its
  // flags, so that the gtest flags go to the program.
  if (!namespaces.empty()) {
    argv.push_back("unshare");
    argv.insert(argv.end(), namespaces.begin(), namespaces.end());
    argv.push_back("--");
  }
  argv.insert(argv.end(), {program, "--gtest_filter=" + name, "--gtest_brief=1"});
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (auto& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  // These arrays only point into the strings of argv and env, which must not change until the
  // spawn is done.
  auto argv_p = pointers(argv);
  auto env_p = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // The pipe's own descriptors close on exec; the duplicate on kAnswerFd does not, so it is the
  // one the child keeps.
  if (answer_fd >= 0) posix_spawn_file_actions_adddup2(&actions, answer_fd, kAnswerFd);
  pid_t pid = -1;
  int failed = ::posix_spawnp(&pid, argv_p[0], &actions, nullptr, argv_p.data(), env_p.data());
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

std::string read_all(int fd) {
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) said.append(buf, n);
  return said;
}

}  // namespace

// Does not wait: the caller has to reap the returned pid, and gets -1 when nothing started.
pid_t start_test_child(const std::string& name, const std::vector<std::string>& args) {
  return spawn_test_child(name, args, -1, {});
}

std::string output_of_test_child(const std::string& name, const std::vector<std::string>& args,
                                 const std::vector<std::string>& namespaces) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = spawn_test_child(name, args, out[1], namespaces);
  ::close(out[1]);
  // Read to the end before waiting, since a child whose answer overfills the pipe would otherwise
  // block while the parent waits for its exit. The end comes only once the write end is closed
  // here and in the child.
  std::string said = read_all(out[0]);
  ::close(out[0]);
  if (pid < 0) return "the test child did not start";
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the test child failed (status " + std::to_string(status) + "): " + said;
  return said;
}

std::optional<std::vector<std::string>> test_child_args(const std::string& name) {
  const char* request = std::getenv(kChildVariable);
  if (!request) return std::nullopt;
  std::vector<std::string> parts;
  std::string_view rest = request;
  // Cuts at each line break and keeps empty arguments: "Suite.Case\na\n" gives the name, "a" and
  // "". The name is then checked and dropped, leaving the arguments.
  for (auto cut = rest.find('\n'); cut != std::string_view::npos; cut = rest.find('\n')) {
    parts.emplace_back(rest.substr(0, cut));
    rest.remove_prefix(cut + 1);
  }
  parts.emplace_back(rest);
  if (parts.front() != name) return std::nullopt;
  parts.erase(parts.begin());
  return parts;
}

bool test_child_has_own_namespace(const std::string& kind) {
  const char* parent = std::getenv((kNamespaceVariable + kind).c_str());
  std::string own = namespace_link(kind);
  // The links read like "uts:[4026531838]", and equal text means the same namespace. Without the
  // parent's variable or a readable link of its own, the answer is false, so the caller holds
  // back.
  return parent && !own.empty() && own != parent;
}

void answer_test_parent(const std::string& text) {
  ssize_t wrote = ::write(kAnswerFd, text.data(), text.size());
  static_cast<void>(wrote);
}

std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 256> buf;
  while (std::fgets(buf.data(), buf.size(), p)) out += buf.data();
  ::pclose(p);
  return out;
}

std::string keychain_attributes(const std::string& service) {
  // Both output streams go through grep, which keeps only the attribute lines; sorting makes the
  // result independent of the order in which entries are found.
  return command_output("secret-tool search --all service " + service +
                        " 2>&1 | grep '^attribute\\.' | sort");
}

}  // namespace tamsolix::testing
