// Identity by device and inode covers links, bind mounts and /dev/fd names;
// a file that does not exist yet is known by its folder's resolved path and
// its own name, so that "a/../r.svg" and "r.svg" clash too.
#include "run_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "options.h"
#include "partfile.h"

namespace quarvel {

// Lists the files that the options name, then checks the list as a whole and each entry by itself.
// The order built here decides which of two clashing options a message names first. check_clashes
// reduces each path to an identity and compares them in pairs, while check_run_file asks the
// system about one entry according to its use. check_report_start compares the head of a report
// with the text known so far. None of the checks creates or changes a file, and each sets err only
// when it returns false.
std::vector<run_file> run_files(const run_options& o)
{
    std::vector<run_file> v;
    if (!o.output.empty())
        v.push_back({"--output", o.output, o.resume ? file_update : file_write});
    // The state that checkpoints keep beside the report.
    if (!o.output.empty() && o.checkpoint > 0)
        v.push_back({"--checkpoint", o.output + ".state", file_write});
    if (o.plot)
        v.push_back({"--plot", o.plot_file, file_write});
    if (!o.terms.empty())
        v.push_back({"--terms", o.terms, file_write});
    if (!o.factors.empty())
        v.push_back({"--factors", o.factors, file_write});
    // The partial files that a run with checkpoints keeps beside them.
    const bool parts = !o.output.empty() && (o.checkpoint > 0 || o.resume);
    // A name with {n} stands for one file per exponent, so there is no single partial file to list
    // for it.
    if (parts && !o.terms.empty() && o.terms.find("{n}") == std::string::npos && !o.top &&
        !o.bottom)
        v.push_back({"--terms", part_name(o.terms), file_write});
    if (parts && !o.factors.empty())
        v.push_back({"--factors", part_name(o.factors), file_write});
    if (!o.input.empty())
        v.push_back({"--input", o.input, file_read});
    for (const std::string& part : o.merge_files)
        v.push_back({"--merge", part, file_read});
    return v;
}

namespace {

// Either dev and ino or resolved is filled, depending on exists; the other part keeps its default
// and must not be compared.
struct file_id {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string resolved;
};

// "a/r.svg" gives "a", "r.svg" gives "." and "/r.svg" gives "/", so the result can always be
// handed to stat or realpath.
std::string folder_part(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_part(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

file_id id_of(const std::string& path)
{
    file_id id;
    struct stat st;
    // stat follows links, so a link to the report gets the report's own device and inode.
    if (::stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    std::string folder = folder_part(path);
    char* real = ::realpath(folder.c_str(), nullptr);
    // Where the folder cannot be resolved, its text as written is used. A file in the root folder
    // comes out as "//r.svg", but alike for every spelling, so the comparison still holds.
    id.resolved = (real ? std::string(real) : folder) + "/" + name_part(path);
    std::free(real);
    return id;
}

bool same_file(const file_id& a, const file_id& b)
{
    // A path that stat finds and one that it does not cannot be the same file at this moment.
    if (a.exists != b.exists)
        return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : a.resolved == b.resolved;
}

const char* what_it_is(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

}  // namespace

bool check_clashes(const std::vector<run_file>& files, std::string& err)
{
    // ids[i] belongs to files[i]; both loops below rely on the two lists staying in step.
    std::vector<file_id> ids;
    for (const run_file& f : files)
        ids.push_back(id_of(f.path));
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = i + 1; j < files.size(); ++j) {
            if (files[i].use == file_read && files[j].use == file_read)
                continue;  // reading one file twice harms nothing
            // An interrupt leaves a file and its partial file as one, on
            // purpose.
            if (files[i].option == files[j].option && (files[j].path == part_name(files[i].path) ||
                                                       files[i].path == part_name(files[j].path)))
                continue;
            if (!same_file(ids[i], ids[j]))
                continue;
            const run_file& a = files[i];
            const run_file& b = files[j];
            err = "quarvel: " + a.option + " " + a.path + " and " + b.option + " " + b.path +
                  " are the same file (expected a different file for each output, and none "
                  "that the run reads)";
            if (a.option == b.option)
                err = "quarvel: " + a.option + " names the same file twice (" + a.path + " and " +
                      b.path + ")";
            return false;
        }
    }
    return true;
}

bool check_run_file(const run_file& f, std::string& err)
{
    const std::string name = "quarvel: " + f.option + ": " + f.path;
    struct stat st;
    if (f.use == file_read) {
        // Looked at before it is opened: opening a pipe with no writer waits
        // for ever.
        if (::stat(f.path.c_str(), &st) != 0) {
            err = "quarvel: " + f.option + ": cannot open " + f.path + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            err = name + " is " + what_it_is(st.st_mode) + " (expected a regular file)";
            return false;
        }
        if (::access(f.path.c_str(), R_OK) != 0) {
            err = name + " cannot be read: " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // When this stat succeeds the block returns in every case, so the code after it deals only
    // with a failed stat and its errno.
    if (::stat(f.path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            err = name + " is a folder (expected a file name)";
            return false;
        }
        // A report carried on is read first: a complete one needs no writing.
        const int rights = f.use == file_update ? R_OK : W_OK;
        // Rights are asked only of regular files; a pipe, a device or a socket passes here.
        if (S_ISREG(st.st_mode) && ::access(f.path.c_str(), rights) != 0) {
            err = name + (f.use == file_update ? " cannot be read: " : " cannot be written: ") +
                  std::strerror(errno);
            return false;
        }
        return true;
    }
    // Still the errno of the stat above, so no other call may come between. ENOENT also covers a
    // missing folder, which is told apart next.
    if (errno != ENOENT) {
        err = name + " cannot be used: " + std::strerror(errno);
        return false;
    }
    const std::string folder = folder_part(f.path);
    if (::stat(folder.c_str(), &st) != 0) {
        err = name + ": folder " + folder + " " +
              (errno == ENOENT ? std::string("does not exist") : std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        err = name + ": " + folder + " is not a folder";
        return false;
    }
    // A new name in a folder needs the right to write it and the right to search it, not one
    // alone.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        err = name + ": cannot make a file in folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool check_report_start(const std::string& path, const std::string& known, bool csv,
                        std::string& err)
{
    // Without O_NONBLOCK, opening a pipe that has no writer would wait; this way it opens at once
    // and the test for a regular file lets it pass.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;  // missing: made new; other failures are told when it is opened
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return true;
    }
    std::string start(known.size(), '\0');
    size_t have = 0;
    // One pread may return fewer bytes than asked, so it goes on from have until the buffer is
    // full, the file ends or a read fails.
    while (have < start.size()) {
        ssize_t got = ::pread(fd, &start[have], start.size() - have, off_t(have));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        have += size_t(got);
    }
    ::close(fd);
    start.resize(have);
    size_t nul = start.find('\0');
    if (nul != std::string::npos)
        start.resize(nul);  // checked with the rest of the file, once the run is known
    // Only as much of known as the file holds is compared, so an empty file, or one cut inside the
    // header, passes.
    if (known.compare(0, start.size(), start) == 0)
        return true;
    // start is no longer than known and differs from it, so i stops at the first differing byte,
    // within both.
    size_t i = 0;
    while (i < start.size() && start[i] == known[i])
        ++i;
    size_t line = 1 + size_t(std::count(known.begin(), known.begin() + long(i), '\n'));
    err = "quarvel: --resume: " + path + ": line " + std::to_string(line) + ": " +
          (csv ? "not the CSV header of a run" : "not the header of this run") +
          " (expected a report that this run writes, with the same "
          "answers and report options, to carry on)";
    return false;
}

}  // namespace quarvel
