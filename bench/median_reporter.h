#pragma once

// Prints Google Benchmark's usual console report and keeps each benchmark's
// median real time, so that a benchmark can print its ratio to its anchor at
// the end of the same run. A benchmark is found under its function name, with
// "/" and its arguments when it has any ("BM_JobRuns/10000").

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median" || r.error_occurred)
        continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      times[name] = r.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};
