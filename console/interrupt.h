// Ctrl+C, SIGTERM and SIGHUP: the program ends at once with the status of a
// program killed by that signal, but never in the middle of writing a batch
// of report lines.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>

namespace quarvel {

// Held while report lines or the status line are written; the interrupt
// waits for it (briefly) before ending the program.
extern std::mutex io_lock;

// True while a status line stands on standard error, so that the interrupt
// can erase it.
extern std::atomic<bool> status_shown;

// Work to do when an interrupt ends the run, after the last whole line is
// out and before the process dies by the signal (a partial ranking, a
// picture of what is done): called on the signal thread with io_lock held.
// Set before the scan starts; later calls replace the earlier one. Skipped
// when io_lock cannot be had in time: output is then stuck on a reader that
// stopped reading, and the work's own output would hang the end.
void on_interrupt(std::function<void()> finish);

// What the signal thread does before the process dies: waits for the batch
// of lines being written (at most half a second, since a pipe or terminal
// whose reader has stopped may never let it end), erases the status line,
// does the on_interrupt work if io_lock was had, then waits for a write to a
// regular file in progress however long it takes and keeps any other from
// starting. Returns whether io_lock is held. Both locks stay held.
bool stop_output();

// Blocks SIGINT, SIGTERM and SIGHUP in this thread (and every thread started
// from it) and starts the thread that waits for them; a signal ignored when
// the program started stays ignored. Call before any other thread exists.
void watch_interrupt();

}  // namespace quarvel
