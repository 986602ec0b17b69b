// The dialogue over an input held in memory: what the terminal and the read
// error paths do with input that the program's own terminal cannot produce
// (a token longer than a terminal line, a read that fails mid-token).
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dialogue.h"

using namespace quarvel;

namespace {

// Bytes handed out one by one, then the end of input or a read error.
struct scripted {
    std::string text;
    size_t pos = 0;
    int fail = 0;  // errno once the text is used up, 0 for a plain end
    std::vector<std::string> complaints;
};

int scripted_get(void* ctx)
{
    scripted& s = *static_cast<scripted*>(ctx);
    return s.pos < s.text.size() ? (unsigned char)s.text[s.pos++] : -1;
}

int scripted_error(void* ctx)
{
    scripted& s = *static_cast<scripted*>(ctx);
    return s.pos < s.text.size() ? 0 : s.fail;
}

void no_prompt(void*, const char*)
{}

void keep_complaint(void* ctx, const std::string& line)
{
    static_cast<scripted*>(ctx)->complaints.push_back(line);
}

bool ask(scripted& s, bool tty, answers& a, std::string& err)
{
    dialogue_io io;
    io.src.get = scripted_get;
    io.src.ctx = &s;
    io.src.error = scripted_error;
    io.tty = tty;
    io.prompt = no_prompt;
    io.complain = keep_complaint;
    io.ctx = &s;
    return ask_missing(io, a, err);
}

}  // namespace

TEST(Dialogue, TooLongAnswerAtATerminalDropsItsLine)
{
    // The rest of the token and of its line (" 99") is dropped, then asked again.
    scripted s;
    s.text = std::string(10000, '7') + " 99\n1 6 1 9 3\n";
    answers a;
    std::string err;
    ASSERT_TRUE(ask(s, true, a, err)) << err;
    ASSERT_EQ(s.complaints.size(), 1u);
    EXPECT_EQ(s.complaints[0], "quarvel: nmin: \"" + std::string(20, '7') +
                                   "...\" runs past 4096 characters (expected -2147483648 to "
                                   "4294967295)");
    const uint32_t want[q_count] = {1, 6, 1, 9, 3};
    for (int q = 0; q < q_count; ++q)
        EXPECT_EQ(a.v[q], want[q]) << question_name[q];
}

TEST(Dialogue, ReadErrorIsNotTheEndOfInput)
{
    // The last token "3" may be the start of a longer one that was never
    // read: a failure there refuses it, from a file and at a terminal alike.
    for (bool tty : {false, true}) {
        for (int fail : {0, EIO}) {
            scripted s;
            s.text = "1 6 1 9 3";
            s.fail = fail;
            answers a;
            std::string err;
            bool ok = ask(s, tty, a, err);
            EXPECT_EQ(ok, fail == 0) << err;
            EXPECT_EQ(err, fail ? "quarvel: cannot read standard input: Input/output error" : "");
            EXPECT_TRUE(s.complaints.empty());
        }
    }
}
