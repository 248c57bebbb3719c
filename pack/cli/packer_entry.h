// The entry of pack: start-up, the argument scan and the run driver.
#pragma once

#include <cstdint>

namespace pack::cli {

// The whole program: prepares the process, scans argv, runs one packing, adding or removing
// run and returns the exit status 0 to 4. Puts every piece of state back to its start
// first, so that it can run several times in one process (tests) on the host installed
// with platform::set_host.
int pack_main(int argc, char** argv);

// Scans the arguments in packer.arguments into the switch positions and
// destination_given; every fault is a message (1694, or 1003 and the usage text).
void scan_arguments();

// One run: splits and classifies the source and destination and hands them to the
// enumeration; then reports the count unless /A or /R was given or the run was interrupted.
void run_packer();

// Shows "%1 file(s) packed." with files_packed right-aligned in eight columns, on standard
// output, leaving run_status as it is.
void report_packed_count();

}  // namespace pack::cli
