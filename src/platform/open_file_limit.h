#pragma once
// The number of files the process may hold open. The soft limit many desktops start programs
// with (1,024) is far below the hard one; Corvane holds a descriptor per forwarded connection,
// transfer and session, so it asks for the hard limit at start.

namespace corvane {

// Raises the soft limit on open files (RLIMIT_NOFILE) to the hard limit (or to the most the
// kernel takes when the hard limit is unlimited); a soft limit already there stays.
void raiseOpenFileLimit();

} // namespace corvane
