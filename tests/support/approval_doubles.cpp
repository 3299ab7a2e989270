#include "support/approval_doubles.h"

#include <stdexcept>

namespace tamsolix::testing {
namespace {

void must(Result<void> r, std::string_view what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error());
}

}  // namespace

void insert_job(store::DataState& data, std::string_view job_id) {
  auto db = data.lock_db();
  must(db->run("INSERT OR IGNORE INTO jobs(id) VALUES (?1)", job_id), "insert job");
}

std::int64_t insert_item(store::DataState& data, const NewItem& item) {
  insert_job(data, item.job_id);
  auto db = data.lock_db();
  must(db->run("INSERT INTO approvals(job_id, kind, to_addr, subject, body, status, dry_run, "
               "stage_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
               item.job_id, item.kind, item.to_addr, item.subject, item.body, item.status,
               item.dry_run, item.stage_key),
       "insert item");
  return db->last_insert_rowid();
}

std::optional<std::string> item_column(store::DataState& data, std::int64_t id,
                                       std::string_view column) {
  auto db = data.lock_db();
  auto st = db->prepare("SELECT " + std::string(column) + " FROM approvals WHERE id = ?1");
  if (!st) throw std::runtime_error(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row || !*row) throw std::runtime_error("no item " + std::to_string(id));
  return st->optional_text(0);
}

std::vector<std::string> log_lines(store::DataState& data) {
  auto db = data.lock_db();
  auto st = db->prepare("SELECT level, source, message FROM log ORDER BY rowid");
  if (!st) throw std::runtime_error(st.error());
  std::vector<std::string> out;
  while (true) {
    auto row = st->step();
    if (!row || !*row) break;
    out.push_back(st->text(0) + " " + st->text(1) + ": " + st->text(2));
  }
  return out;
}

void Gate::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
}

void Gate::open() {
  {
    std::lock_guard lock(mu_);
    closed_ = false;
  }
  cv_.notify_all();
}

bool Gate::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return !closed_; });
}

Result<std::optional<std::string>> TestSender::send(const approvals::ApprovalItem& item,
                                                    std::stop_token) {
  std::size_t n = 0;
  {
    std::lock_guard lock(mu_);
    calls_.push_back(item);
    n = calls_.size();
  }
  cv_.notify_all();
  gate.wait();
  if (during_send) during_send(item);
  std::lock_guard lock(mu_);
  if (error_) return fail(*error_);
  if (custom_id_) return message_id_;
  return std::optional<std::string>("<sent-" + std::to_string(n) + "@test>");
}

void TestSender::answer_message_id(std::optional<std::string> id) {
  std::lock_guard lock(mu_);
  error_.reset();
  custom_id_ = true;
  message_id_ = std::move(id);
}

void TestSender::answer_error(std::string text) {
  std::lock_guard lock(mu_);
  error_ = std::move(text);
}

std::vector<approvals::ApprovalItem> TestSender::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

bool TestSender::wait_for_calls(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return calls_.size() >= n; });
}

Result<std::optional<Json>> TestNotifier::notify_new(const approvals::ApprovalItem& item,
                                                     std::string_view job_name, std::stop_token) {
  {
    std::lock_guard lock(mu_);
    new_calls_.push_back({item, std::string(job_name)});
  }
  cv_.notify_all();
  new_gate.wait();
  std::lock_guard lock(mu_);
  if (!new_error_.empty()) return fail(new_error_);
  return keep_;
}

Result<void> TestNotifier::notify_decided(const approvals::ApprovalItem& item, std::stop_token) {
  std::lock_guard lock(mu_);
  decided_calls_.push_back(item);
  if (!decided_error_.empty()) return fail(decided_error_);
  return ok();
}

Result<void> TestNotifier::notify_changed(const approvals::ApprovalItem& item, std::stop_token) {
  {
    std::lock_guard lock(mu_);
    changed_calls_.push_back(item);
  }
  cv_.notify_all();
  return ok();
}

Result<bool> TestNotifier::send_digest(std::string_view, std::string_view, std::string_view,
                                       std::stop_token) {
  return true;
}

void TestNotifier::keep(std::optional<Json> value) {
  std::lock_guard lock(mu_);
  keep_ = std::move(value);
}

void TestNotifier::fail_new(std::string text) {
  std::lock_guard lock(mu_);
  new_error_ = std::move(text);
}

void TestNotifier::fail_decided(std::string text) {
  std::lock_guard lock(mu_);
  decided_error_ = std::move(text);
}

std::vector<TestNotifier::NewCall> TestNotifier::new_calls() const {
  std::lock_guard lock(mu_);
  return new_calls_;
}

std::vector<approvals::ApprovalItem> TestNotifier::decided_calls() const {
  std::lock_guard lock(mu_);
  return decided_calls_;
}

std::vector<approvals::ApprovalItem> TestNotifier::changed_calls() const {
  std::lock_guard lock(mu_);
  return changed_calls_;
}

bool TestNotifier::wait_for_changed_calls(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return changed_calls_.size() >= n; });
}

bool TestNotifier::wait_for_new_calls(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return new_calls_.size() >= n; });
}

}  // namespace tamsolix::testing
