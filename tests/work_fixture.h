// The fixture the engine tests share: the reference's big integers, made and
// freed around each test, and the check of one job against the reference.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "candidate.h"
#include "engine.h"

using namespace quarvel;

struct work_fixture : ::testing::Test {
    sieve_work w;
    void SetUp() override { init_work(w); }
    void TearDown() override { clear_work(w); }

    // Runs one job and compares every exponent with the reference.
    void check(const sieve_job& job, sieve_scratch& scr)
    {
        std::vector<uint32_t> surv(job.nexp, 7u);  // the engine adds to these
        sieve_range(job, surv.data(), scr);
        uint64_t kmax = job.kc + 2 * uint64_t(job.ncand - 1);
        std::vector<uint64_t> primes = primes_upto(job.pmax);
        for (uint32_t e = 0; e < job.nexp; ++e) {
            uint32_t n = job.n0 + e;
            sieve_params sp{n, n, job.kc, kmax, job.pmax, job.form};
            ASSERT_EQ(surv[e] - 7u, reference_survivors(w, n, sp, primes))
                << "n=" << n << " k " << job.kc << ".." << kmax << " ncand " << job.ncand
                << " pmax " << job.pmax << " form " << int(job.form) << " seg " << scr.seg_bits
                << " region " << scr.region_len;
        }
    }
};
