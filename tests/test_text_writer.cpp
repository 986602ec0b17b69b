// The writing thread of a file: the pieces handed on reach the file whole
// and in order, also when makers write beside the thread, and all of them
// once drained or flushed; synced on its thread, it says so only for all
// of the file; halted, it leaves the file with the pieces that count and
// takes no more; a write that fails is reported at the close.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "text_writer.h"

using namespace quarvel;

namespace {

// Pieces of many lengths: none, one byte, a few, and more than the writer
// gathers before sending them on to the disk.
std::vector<std::string> pieces()
{
    std::vector<std::string> all;
    const size_t lengths[] = {0, 1, 7, 4096, 3 << 20, 0, 65537, 2 << 20, 13};
    char c = 'a';
    for (size_t len : lengths) {
        std::string p(len, c);
        for (size_t i = 0; i < len; i += 97)
            p[i] = char('0' + i % 10);
        all.push_back(p);
        c = char(c == 'z' ? 'a' : c + 1);
    }
    return all;
}

std::string temp_name()
{
    const char* base = std::getenv("TMPDIR");
    std::string name = std::string(base && *base ? base : "/tmp") + "/quarvel-writer-XXXXXX";
    int fd = mkstemp(&name[0]);
    if (fd >= 0)
        close(fd);
    return name;
}

std::string read_all(const std::string& name)
{
    std::string out;
    int fd = open(name.c_str(), O_RDONLY);
    char buf[65536];
    for (ssize_t n; fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    if (fd >= 0)
        close(fd);
    return out;
}

}  // namespace

// Each test runs through the page cache and past it (where the folder's
// file system takes direct writes: else through it again).
const bool ways[] = {false, true};

TEST(TextWriter, PiecesArriveWholeAndInOrder)
{
    for (bool past : ways) {
        const std::string name = temp_name();
        int fd = open(name.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        text_writer w;
        writer_open(w, fd, "", past);
        std::string want;
        for (const std::string& p : pieces()) {
            std::string buf = writer_buffer(w);
            buf += p;
            want += p;
            writer_put(w, std::move(buf));
        }
        EXPECT_EQ(writer_queued(w), want.size());
        EXPECT_EQ(writer_close(w), 0);
        close(fd);
        EXPECT_EQ(read_all(name), want) << past;
        unlink(name.c_str());
    }
}

TEST(TextWriter, MakersWritingBesideTheThreadKeepThePiecesInOrder)
{
    // Several makers hand pieces on in turn, as a batch's threads do, and
    // each then offers to write; a file carried on starts past its bytes.
    for (const size_t start : {size_t(0), size_t(1000)})
        for (bool past : ways) {
            const std::string name = temp_name();
            int fd = open(name.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            const std::string head(start, 'h');
            ASSERT_EQ(write(fd, head.data(), head.size()), ssize_t(head.size()));
            text_writer w;
            writer_open(w, fd, "", past);
            std::vector<std::string> all;
            for (int round = 0; round < 8; ++round)
                for (const std::string& p : pieces())
                    all.push_back(p);
            std::mutex turn;
            size_t next = 0;
            std::vector<std::thread> makers;
            for (int m = 0; m < 4; ++m)
                makers.emplace_back([&] {
                    for (;;) {
                        {
                            std::lock_guard<std::mutex> lk(turn);
                            if (next == all.size())
                                return;
                            writer_put(w, std::string(all[next++]));
                        }
                        writer_help(w);
                    }
                });
            for (std::thread& m : makers)
                m.join();
            std::string want = head;
            for (const std::string& p : all)
                want += p;
            EXPECT_EQ(writer_close(w), 0);
            close(fd);
            EXPECT_TRUE(read_all(name) == want) << "from " << start << " " << past;
            unlink(name.c_str());
        }
}

TEST(TextWriter, FlushedTheTailIsWrittenWithoutAClose)
{
    // Past the cache, the flush writes what waits for a whole block too.
    for (bool past : ways) {
        const std::string name = temp_name();
        int fd = open(name.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        text_writer w;
        writer_open(w, fd, "", past);
        const std::string tail = "a tail shorter than a write\n";
        writer_put(w, std::string(tail));
        writer_flush(w);
        // Written by the thread in its own time: waited for, at most a while.
        for (int tries = 0; tries < 1000 && read_all(name) != tail; ++tries)
            usleep(10000);
        EXPECT_EQ(read_all(name), tail) << past;
        EXPECT_EQ(writer_close(w), 0);
        close(fd);
        unlink(name.c_str());
    }
}

TEST(TextWriter, SyncedSoonItSaysSoOnlyWhenNothingCameAfter)
{
    // Asked to sync once all is written: the close then needs none, unless
    // text came after the sync (or nothing could be written).
    struct sync_case {
        bool more_after;
        bool read_only;
        bool synced;
    };
    const sync_case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    for (const sync_case& c : cases) {
        const std::string name = temp_name();
        int fd = open(name.c_str(), c.read_only ? O_RDONLY : O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        text_writer w;
        writer_open(w, fd, "");
        std::string want;
        for (const std::string& p : pieces()) {
            writer_put(w, std::string(p));
            want += p;
        }
        writer_sync_soon(w);
        if (c.more_after) {
            writer_drain(w);
            writer_put(w, std::string("more\n"));
            want += "more\n";
        }
        EXPECT_EQ(writer_close(w) == 0, !c.read_only);
        EXPECT_EQ(writer_synced(w), c.synced) << c.more_after << c.read_only;
        close(fd);
        if (!c.read_only) {
            EXPECT_TRUE(read_all(name) == want);
        }
        unlink(name.c_str());
    }
}

TEST(TextWriter, DrainedTheFileHoldsEverythingHandedOn)
{
    // Small pieces wait for more before the thread wakes; a drain writes
    // them at once, and the writer goes on taking more.
    // Past the cache, a drain writes what waits for a whole block too.
    for (bool past : ways) {
        const std::string name = temp_name();
        int fd = open(name.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        text_writer w;
        writer_open(w, fd, "", past);
        std::string want;
        for (const std::string& piece : {std::string("1\n"), std::string("23\n"), std::string(),
                                         std::string(3 << 20, 'x') + "\n", std::string("456\n")}) {
            writer_put(w, std::string(piece));
            want += piece;
            writer_drain(w);
            EXPECT_EQ(read_all(name), want) << past;
        }
        EXPECT_EQ(writer_close(w), 0);
        close(fd);
        unlink(name.c_str());
    }
}

TEST(TextWriter, HaltedItKeepsWhatCountsAndTakesNoMore)
{
    const std::vector<std::string> all = pieces();
    for (bool past : ways)
        for (size_t counted = 0; counted <= all.size(); counted += 3) {
            const std::string name = temp_name();
            int fd = open(name.c_str(), O_WRONLY | O_TRUNC);
            ASSERT_GE(fd, 0);
            text_writer w;
            writer_open(w, fd, "", past);
            std::string want, every;
            for (size_t i = 0; i < all.size(); ++i) {
                writer_put(w, std::string(all[i]));
                every += all[i];
                if (i < counted)
                    want += all[i];
            }
            EXPECT_EQ(writer_halt(w, want.size()), 0);
            writer_put(w, std::string("after"));
            EXPECT_EQ(writer_queued(w), every.size()) << "taken after the halt";
            close(fd);
            // At least what counts, and nothing but the pieces in order.
            const std::string got = read_all(name);
            EXPECT_GE(got.size(), want.size()) << counted << " " << past;
            EXPECT_EQ(got, every.substr(0, got.size())) << counted << " " << past;
            unlink(name.c_str());
        }
}

TEST(TextWriter, AFailedWriteIsReportedAtTheClose)
{
    for (bool past : ways) {
        const std::string name = temp_name();
        int fd = open(name.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        text_writer w;
        writer_open(w, fd, "", past);
        for (const std::string& p : pieces())
            writer_put(w, std::string(p));
        EXPECT_EQ(writer_close(w), EBADF) << past;
        close(fd);
        unlink(name.c_str());
    }
}
