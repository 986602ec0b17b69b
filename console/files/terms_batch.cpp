// The text of a batch of rows: see terms_batch.h. Only ABCD lines depend on
// the lines before them (a block's first line is its header, the others a
// difference, and only the file's first header names the depth); that state
// at each piece's start comes from the last survivor of the pieces before,
// found from the bits alone, so the pieces can then be made in any order.
#include "terms_batch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quarvel {

namespace {

// Text made ahead of a piece not yet made, at most (beyond a few pieces).
constexpr uint64_t held_most = uint64_t(32) << 20;

struct piece {
    size_t row;
    uint64_t from, to;  // bits; from a multiple of 64
};

// The sink's state that a piece's first line needs.
struct line_state {
    bool first_of_n, headed;
    uint64_t last_k;
};

uint64_t word_of(const uint64_t* bits, uint64_t w, uint64_t to)
{
    uint64_t v = bits[w];
    if (to - 64 * w < 64)
        v &= (uint64_t(1) << (to - 64 * w)) - 1;
    return v;
}

// The last set bit of [from, to), if any.
bool last_set(const uint64_t* bits, uint64_t from, uint64_t to, uint64_t& at)
{
    for (uint64_t w = (to + 63) / 64; w-- > from / 64;) {
        const uint64_t v = word_of(bits, w, to);
        if (v) {
            at = 64 * w + 63 - uint64_t(__builtin_clzll(v));
            return true;
        }
    }
    return false;
}

// Thread index and its two children's, as a tree: each thread starts its
// children before it works, so that the threads are all running after a
// few starts' time, not fourteen.
void spread_from(unsigned index, unsigned threads, const std::function<void()>& work)
{
    std::thread children[2];
    for (unsigned c = 0; c < 2; ++c)
        if (2 * index + 1 + c < threads)
            children[c] = std::thread(spread_from, 2 * index + 1 + c, threads, std::cref(work));
    work();
    for (std::thread& child : children)
        if (child.joinable())
            child.join();
}

// Runs work on that many threads, the caller's one of them. New threads,
// rather than ones kept asleep: just after the sieve the scheduler places
// a new thread on an idle core, where a woken one may wait out another's
// time slice behind it (when the machine's other work holds a core).
void spread(unsigned threads, const std::function<void()>& work)
{
    spread_from(0, threads, work);
}

void piece_text(const terms_sink& like, const line_state& st, const terms_row& r, uint64_t from,
                uint64_t to, std::string& out)
{
    terms_sink s;
    s.format = like.format;
    s.form = like.form;
    s.depth = like.depth;
    s.one_n = like.one_n;
    s.headed = st.headed;
    s.first_of_n = st.first_of_n;
    s.last_k = st.last_k;
    // The lines go straight into the buffer, a word of bits at a time,
    // with room for that word's at every step. Its first size fits a few survivors in a dozen, as
    // the sieve leaves them, at three bytes a line for ABCD and fifteen for the others; it doubles
    // when more survive.
    out.clear();
    out.resize((to - from) / (s.format == terms_abcd ? 4 : 1) + word_room);
    size_t used = 0;
    for (uint64_t w = from / 64; w < (to + 63) / 64; ++w) {
        const uint64_t v = word_of(r.bits, w, to);
        if (!v)
            continue;
        if (out.size() - used < word_room)
            out.resize(2 * out.size() + word_room);
        used = size_t(terms_word(s, r.n, r.kc + 128 * w, v, &out[used]) - out.data());
    }
    out.resize(used);
}

}  // namespace

void batch_text(terms_sink& s, const std::vector<terms_row>& rows, const batch_text_use& use)
{
    const uint64_t step = std::max<uint64_t>(64, use.piece_bits / 64 * 64);
    std::vector<piece> pieces;
    for (size_t r = 0; r < rows.size(); ++r) {
        pieces.push_back({r, 0, std::min(step, rows[r].ncand)});
        for (uint64_t from = step; from < rows[r].ncand; from += step)
            pieces.push_back({r, from, std::min(from + step, rows[r].ncand)});
    }
    if (pieces.empty())
        return;
    // Each piece's state, as the pieces before it leave the sink.
    std::vector<line_state> starts(pieces.size());
    line_state now{s.first_of_n, s.headed, s.last_k};
    for (size_t i = 0; i < pieces.size(); ++i) {
        const piece& pc = pieces[i];
        const terms_row& r = rows[pc.row];
        if (pc.from == 0 && r.opens)
            now.first_of_n = true;
        starts[i] = now;
        uint64_t at = 0;
        if (s.format == terms_abcd && last_set(r.bits, pc.from, pc.to, at)) {
            now.headed = now.headed || now.first_of_n;
            now.first_of_n = false;
            now.last_k = r.kc + 2 * at;
        }
    }
    s.first_of_n = now.first_of_n;
    s.headed = now.headed;
    s.last_k = now.last_k;

    // Made by any thread, handed on in order. A piece is started a little
    // ahead of the oldest not yet handed on, or further while the text made
    // and waiting for that one stays under held_most: a thread held up (by
    // the machine's other work) then stops the others only once that much
    // has gathered, and the text held stays bounded.
    const size_t count = pieces.size();
    const unsigned threads = unsigned(std::max<size_t>(1, std::min<size_t>(use.threads, count)));
    const size_t ahead = 2 * size_t(threads);
    std::vector<std::string> texts(count);
    std::vector<char> made(count, 0);
    std::mutex mx;
    std::condition_variable handed;
    size_t next_out = 0;
    uint64_t held = 0;  // bytes of the pieces made but not handed on
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            {
                std::unique_lock<std::mutex> lk(mx);
                handed.wait(lk, [&] { return i < next_out + ahead || held < held_most; });
            }
            std::string text = use.buffer ? use.buffer() : std::string();
            const piece& pc = pieces[i];
            piece_text(s, starts[i], rows[pc.row], pc.from, pc.to, text);
            bool put = false;
            {
                std::lock_guard<std::mutex> lk(mx);
                held += text.size();
                texts[i] = std::move(text);
                made[i] = 1;
                for (; next_out < count && made[next_out]; ++next_out) {
                    held -= texts[next_out].size();
                    use.put(std::move(texts[next_out]));
                    put = true;
                }
                handed.notify_all();
            }
            if (put && use.help)
                use.help();
        }
    };
    if (use.pool && pool_helpers(*use.pool) + 1 >= threads) {
        pool_run(*use.pool, threads - 1, work);
        return;
    }
    spread(threads, work);
}

}  // namespace quarvel
