// The files a run reads and writes, checked before any question is asked or
// any work is done: no file written twice or both read and written (a
// picture over its own report, a merged part emptied before it is read), and
// each one there, of the right kind and with the rights the run needs.
#pragma once
#include <string>
#include <vector>

namespace quarvel {

struct run_options;

// How the run uses a file: reads it, writes it anew, or reads it and goes on
// writing it (a report carried on, which may be read-only when complete).
enum file_use { file_read, file_write, file_update };

struct run_file {
    std::string option;  // as the messages name it, such as "--plot"
    std::string path;
    file_use use;
};

// Every file that the options name, outputs first. A file that some option
// adds is one more entry here.
std::vector<run_file> run_files(const run_options& o);

// False with a message naming both options when a file written is also
// written or read under another option: the same file by device and inode
// where it exists, else by its resolved path.
bool check_clashes(const std::vector<run_file>& files, std::string& err);

// False with a message when an input is missing, unreadable or not a regular
// file, or when an output cannot be made (no folder, a folder in its place,
// no rights). Outputs that are not regular files (/dev/null, a pipe) are
// written as streams.
bool check_run_file(const run_file& f, std::string& err);

// The head of a report that this run carries on, as far as it is known
// before the questions and the depth: the CSV header, or the banner (and
// the echo of the ranges when the options give them). False with a message
// when the file starts otherwise; a missing or empty file passes.
bool check_report_start(const std::string& path, const std::string& known, bool csv,
                        std::string& err);

}  // namespace quarvel
