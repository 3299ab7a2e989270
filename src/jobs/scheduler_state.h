#pragma once

// The scheduler's shared state: the stored data, the approvals hub, the
// registry of built-in jobs and the set of jobs with a run under way. Built
// once at start-up, shared by reference counting and registered for the
// commands (state key "s"; "sched" in delete_everything).
//
// Lock order: the running set's mutex is never held while the database
// mutex is taken, and the other way round.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/builtin_jobs.h"
#include "store/data_state.h"

namespace tamsolix::approvals {
class ApprovalsState;
}

namespace tamsolix::jobs {

// The ids of the jobs that have a run under way.
class RunningSet {
 public:
  // False (and nothing changes) when the id is in the set already.
  bool insert(const std::string& id);
  void erase(const std::string& id);
  bool contains(std::string_view id) const;
  bool empty() const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> ids_;  // GUARDED_BY(mu_)
};

// Proof that a job id was put into the running set; releasing it, however
// the run's task ends, takes the id out again.
class RunningGuard {
 public:
  RunningGuard(std::string id, std::shared_ptr<RunningSet> running)
      : id_(std::move(id)), running_(std::move(running)) {}
  ~RunningGuard() { running_->erase(id_); }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  std::string id_;
  std::shared_ptr<RunningSet> running_;
};

class SchedulerState {
 public:
  // The stored data is the DataState that `approvals` holds. A later
  // definition with the same id replaces an earlier one.
  SchedulerState(std::shared_ptr<approvals::ApprovalsState> approvals,
                 const std::vector<JobDefinitionHandle>& definitions);
  SchedulerState(const SchedulerState&) = delete;
  SchedulerState& operator=(const SchedulerState&) = delete;

  const std::shared_ptr<store::DataState>& data() const { return data_; }
  const std::shared_ptr<approvals::ApprovalsState>& approvals() const { return approvals_; }
  // Fixed after start-up; read without locks.
  const std::map<std::string, JobDefinitionHandle, std::less<>>& jobs() const { return jobs_; }
  // The definition of a built-in job, or null.
  JobDefinitionHandle find_job(std::string_view id) const;
  const std::shared_ptr<RunningSet>& running() const { return running_; }

 private:
  const std::shared_ptr<store::DataState> data_;
  const std::shared_ptr<approvals::ApprovalsState> approvals_;
  std::map<std::string, JobDefinitionHandle, std::less<>> jobs_;
  const std::shared_ptr<RunningSet> running_ = std::make_shared<RunningSet>();
};

// Whether any job has a run under way.
bool any_job_running(const SchedulerState& state);

// Gives every built-in job a row (its default schedule and trust, switched
// off) unless it has one, and marks the runs a previous process left
// "running" as failed. Takes the database lock; never fails.
void seed_jobs(SchedulerState& state);

}  // namespace tamsolix::jobs
