// Fuzz target for the answer reader: any bytes as standard input, read as
// from a file or at a terminal, must end in five sound answers or one clear
// refusal, without a crash, a hang or a read out of bounds. A token that is
// accepted must also be what strtoll reads as a whole number in range, and
// one longer than token_max is never accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "answers.h"
#include "dialogue.h"

using namespace quarvel;

namespace {

struct mem {
    const uint8_t* p;
    size_t n, i;
};

int get(void* ctx)
{
    mem& m = *static_cast<mem*>(ctx);
    return m.i < m.n ? m.p[m.i++] : -1;
}

void no_prompt(void*, const char*)
{}
void no_complaint(void*, const std::string&)
{}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    mem m{data + 1, size - 1, 0};
    dialogue_io io;
    io.src = {get, &m};
    io.tty = data[0] & 1;
    io.prompt = no_prompt;
    io.complain = no_complaint;
    answers a;
    if (data[0] & 2) {  // some answers given beforehand, as options would
        a.v[q_kmin] = uint32_t(data[0]) << 24;
        a.have[q_kmin] = true;
    }
    std::string err;
    if (ask_missing(io, a, err)) {
        for (int q = 0; q < q_count; ++q)
            check(a.have[q]);
        check(a.v[q_nprimes] >= 1 && a.v[q_nprimes] <= 1000);
        check(odd_kmin(a.v[q_kmin]) <= odd_kmax(a.v[q_kmax]));
        check(err.empty());
    } else {
        check(err.rfind("quarvel: ", 0) == 0 && err.find('\n') == std::string::npos);
    }
    check(m.i <= m.n);

    // The whole input as one token for nmin, against strtoll of its sign and
    // significant digits: leading zeros never change a value.
    std::string tok(reinterpret_cast<const char*>(data), size);
    uint32_t v = 0;
    answers none;
    bool ok = check_answer(q_nmin, tok, none, v).empty();
    bool plain = tok.find('\0') == std::string::npos;
    size_t i = tok[0] == '+' || tok[0] == '-';
    plain = plain && i < tok.size();
    for (size_t j = i; plain && j < tok.size(); ++j)
        plain = tok[j] >= '0' && tok[j] <= '9';
    if (plain && tok.size() <= token_max) {
        size_t first = tok.find_first_not_of('0', i);
        std::string digits = first == std::string::npos ? "0" : tok.substr(first);
        if (digits.size() < 19) {
            long long x = std::strtoll((tok.substr(0, i) + digits).c_str(), nullptr, 10);
            bool in = x >= -2147483648LL && x <= 4294967295LL;
            check(ok == in);
            if (in)
                check(v == uint32_t(x));
        } else {
            check(!ok);
        }
    } else {
        check(!ok);
    }
    return 0;
}
