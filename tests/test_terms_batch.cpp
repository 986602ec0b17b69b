// The text of a batch of rows made in pieces by several threads equals the
// text of the same survivors handed to the sink one by one, for every
// format, whatever the pieces' length, and carried on from batch to batch
// (a file's first header, an exponent over several rows, empty rows).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "terms_batch.h"

using namespace quarvel;

namespace {

struct row_shape {
    uint32_t n;
    uint64_t ncand;
    bool opens;
    double share;  // of the k that survive
};

struct batch_rows {
    std::vector<std::vector<uint64_t>> bits;
    std::vector<terms_row> rows;
};

batch_rows make_rows(const std::vector<row_shape>& shapes, uint32_t seed)
{
    std::mt19937_64 rng(seed);
    batch_rows b;
    uint64_t kc = 1;
    uint32_t last_n = ~0u;
    for (const row_shape& sh : shapes) {
        if (sh.n != last_n)
            kc = 1;
        last_n = sh.n;
        std::vector<uint64_t> words((sh.ncand + 63) / 64, 0);
        std::bernoulli_distribution alive(sh.share);
        for (uint64_t i = 0; i < sh.ncand; ++i)
            if (alive(rng))
                words[i / 64] |= uint64_t(1) << (i % 64);
        b.bits.push_back(std::move(words));
        b.rows.push_back({sh.n, kc, sh.ncand, nullptr, sh.opens});
        kc += 2 * sh.ncand;
    }
    for (size_t r = 0; r < b.rows.size(); ++r)
        b.rows[r].bits = b.bits[r].data();
    return b;
}

terms_sink new_sink(terms_format format, sieve_form form, bool one_n)
{
    terms_sink s;
    s.format = format;
    s.form = form;
    s.depth = "1000003";
    s.one_n = one_n;
    return s;
}

// Every survivor handed to the sink in turn.
void one_by_one(terms_sink& s, const std::vector<terms_row>& rows)
{
    for (const terms_row& r : rows) {
        if (r.opens)
            terms_new_exponent(s);
        for (uint64_t i = 0; i < r.ncand; ++i)
            if ((r.bits[i / 64] >> (i % 64)) & 1)
                terms_put(s, r.n, r.kc + 2 * i);
    }
}

}  // namespace

TEST(TermsBatch, PiecesOnThreadsMakeTheTextOfOneByOne)
{
    // Exponents of one row each; an exponent over three rows (chunks) with
    // an empty one among them; no survivor in the first exponents, so that
    // the file's first header comes late; one survivor in all; none.
    const std::vector<std::vector<row_shape>> shapes = {
        {{10, 1000, true, 0.3}, {11, 777, true, 0.5}, {12, 64, true, 0.9}, {13, 1, true, 1.0}},
        {{20, 0, true, 0},
         {21, 500, true, 0},
         {21, 300, false, 0.2},
         {21, 128, false, 0},
         {21, 640, false, 0.05},
         {22, 2000, true, 0.01}},
        {{30, 3000, true, 0}, {31, 200, true, 0}, {32, 1, true, 1.0}, {33, 70, true, 0}},
        {{40, 4096, true, 0}, {41, 4096, true, 0}},
    };
    const sieve_form forms[] = {form_plus, form_twin, form_sg};
    // Threads started before the batches, as a run keeps them, and the
    // same pool once told to end (the caller then makes the text alone).
    text_pool kept, ended;
    pool_start(kept, 2);
    pool_start(ended, 2);
    pool_end_soon(ended);
    text_pool* const pools[] = {nullptr, &kept, &ended};
    uint32_t seed = 1;
    for (const auto& shape : shapes)
        for (terms_format format : {terms_abcd, terms_abc, terms_newpgen})
            for (sieve_form form : forms)
                for (bool one_n : {false, true}) {
                    batch_rows b = make_rows(shape, seed++);
                    terms_sink serial = new_sink(format, form, one_n);
                    terms_file_start(serial, b.rows[0].n);
                    one_by_one(serial, b.rows);
                    // Cut into two batches at every row, so that the state
                    // carried between them is checked too.
                    for (size_t cut = 0; cut <= b.rows.size(); ++cut)
                        for (uint64_t piece : {64u, 192u, 1u << 20})
                            for (unsigned threads : {1u, 3u})
                                for (text_pool* pool : pools) {
                                    terms_sink s = new_sink(format, form, one_n);
                                    terms_file_start(s, b.rows[0].n);
                                    std::string text = s.text;
                                    s.text.clear();
                                    batch_text_use use;
                                    use.threads = threads;
                                    use.pool = pool;
                                    use.piece_bits = piece;
                                    use.put = [&](std::string&& t) { text += t; };
                                    const std::vector<terms_row> first(b.rows.begin(),
                                                                       b.rows.begin() + long(cut));
                                    const std::vector<terms_row> second(b.rows.begin() + long(cut),
                                                                        b.rows.end());
                                    batch_text(s, first, use);
                                    batch_text(s, second, use);
                                    EXPECT_EQ(text, serial.text)
                                        << "format " << int(format) << " form " << int(form)
                                        << " one_n " << one_n << " cut " << cut << " piece "
                                        << piece << " threads " << threads << " pool "
                                        << (pool ? pool_helpers(*pool) : 0) << " seed " << seed - 1;
                                    EXPECT_EQ(s.headed, serial.headed);
                                    EXPECT_TRUE(s.text.empty());
                                }
                }
}

TEST(TermsBatch, DigitsAreTheNumbersDecimal)
{
    // The edges of every count of digits (those below 10^16 are made
    // apart), and some between.
    std::vector<uint64_t> values = {0, 42, 4096, 65535, 12345678, 4294967295ull, ~uint64_t(0)};
    for (uint64_t ten = 10;; ten *= 10) {
        values.insert(values.end(), {ten - 1, ten, ten + 1});
        if (ten > ~uint64_t(0) / 10)
            break;
    }
    for (uint64_t v : values) {
        char at[32];
        std::fill(at, at + sizeof at, '#');
        char* end = put_digits(at, v);
        EXPECT_EQ(std::string(at, end), std::to_string(v));
    }
}
