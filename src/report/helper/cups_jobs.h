#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace blend::report::helper {

// One print job as the CUPS server tells it.
struct Job {
    int id = 0;
    std::string name;     // job-name: the office names a job after the file it prints
    std::string printer;  // the queue it is on
    int state = 0;        // job-state (IPP: 3 pending ... 9 completed)
    std::string reasons;  // job-state-reasons, comma-separated, "none" left out
};

// What became of a job: one of the protocol's job verdicts (line_protocol.h), the job as last seen
// and what its printer said of itself then.
struct JobReport {
    std::string verdict;
    Job job;
    std::string printerReasons;  // printer-state-reasons and printer-state-message, "none" left out
};

// How long a job is followed after it was submitted or found: long enough to see a stopped queue
// or a held job, short enough for the operator to wait for.
inline constexpr std::chrono::milliseconds kFollowWindow{3000};

// The newest job of that name with an id above after that may still come out or has come out:
// pending, held, processing, stopped or completed. A job held because its document never finished
// arriving (the office that sent it was killed) is cancelled and passed over: it would never print.
// nullopt when there is none. Also finds a job that completed a while ago: the server puts a
// completed job's attributes away about a second after it finished unless someone asked for it,
// and from then on lists it without its name until the job itself is asked for.
std::optional<Job> liveJobNamed(const std::string& name, int after);

// The highest job id the server has had, 0 for none: a job submitted after this call has a
// higher one.
int lastJobId();

// Cancels a job; what the server answers does not matter to the caller.
void cancelJob(int id);

// Follows a job for at most window and judges it. Returns at once when the job is completed, held
// or stopped, or its printer is stopped: those do not change by themselves. A job still pending or
// processing when the window ends counts as printing if its printer accepts jobs and reports no
// fault. Throws Failure kCancelled when the job was cancelled or aborted, kCups when the server
// cannot be asked.
JobReport followJob(int id, std::chrono::milliseconds window);

}  // namespace blend::report::helper
