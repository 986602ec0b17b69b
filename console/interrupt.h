// Ctrl+C: the program ends at once with the status of an interrupted
// program, but never in the middle of writing a batch of report lines.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>

// Held while report lines or the status line are written; the interrupt
// waits for it (briefly) before ending the program.
extern std::timed_mutex io_lock;

// True while a status line stands on standard error, so that the interrupt
// can erase it.
extern std::atomic<bool> status_shown;

// Work to do when an interrupt ends the run, after the last whole line is
// out and before the process dies by the signal (a partial ranking, a
// picture of what is done): called on the signal thread with io_lock held.
// Set before the scan starts; later calls replace the earlier one.
void on_interrupt(std::function<void()> finish);

// Blocks SIGINT in this thread (and every thread started from it) and starts
// the thread that waits for it. Call before any other thread exists.
void watch_interrupt();
