// Every tuning constant of the engine in one place: segment and pattern
// sizes, the bounds between the stages, and how work is cut into blocks.
// Each was chosen by measurement with the project's benchmark (bench/).
#pragma once
#include <cstdint>

namespace quarvel {

namespace tune {

// A segment of the k range, one bit per odd k: small enough to stay in the
// first-level cache while the medium primes mark it.
constexpr uint32_t seg_bits = 1u << 17;

// Medium primes (marked segment by segment) are those below seg_bits /
// medium_share; the larger ones, with a hit or two per segment, cost less
// marked straight into their region's words once per exponent.
constexpr uint32_t medium_share = 4;

// Windows of a region, in the second-level cache, that the large primes
// below window_bits / window_share mark as soon as their segments are done:
// in the cache a hit costs about half what it costs across the whole region.
constexpr uint32_t window_bits = 1u << 21;
constexpr uint32_t window_share = 2;

// Primes below this are pre-sieved by periodic patterns; a pattern group's
// product stays at most pre_product, and patterns are read in blocks of
// pre_block bits.
constexpr uint32_t pre_limit = 256;
constexpr uint32_t pre_product = 1u << 17;
constexpr uint32_t pre_block = 4096;

// Sparse hits are kept per exponent and per unit of this many indices, each
// as a 16-bit offset within its unit.
constexpr uint32_t unit_bits = 1u << 16;

// The sparse primes step through as many exponents at a time as leave their
// hits among at most this many buckets, whose last pages stay in the cache.
constexpr uint32_t group_buckets = 1u << 15;

// The sparse stage takes its primes in slices of about this many, each
// generated, started and stepped through a whole block by one task.
constexpr uint32_t slice_primes = 1u << 17;

// Memory a deep run may give its sparse hits (two bytes each, in all the
// blocks in flight, with their buckets' last pages), which bounds how many
// exponents a block takes at once and how long a chunk of the k range is;
// and the words and large primes' entries of all threads' regions, which
// bounds a region's length.
constexpr uint64_t hit_memory = uint64_t(200) << 20;
constexpr uint64_t large_memory = uint64_t(192) << 20;

// Deep blocks in flight: one whose regions run while the next one's slices
// do.
constexpr uint32_t deep_slots = 2;

// Exponents a block takes at most: the sparse primes' start costs a
// modular power each, which a long block spreads over many exponents.
constexpr uint32_t block_exps = 1u << 14;

// Regions (pieces of a block's k range, one task each) are at most this long,
// which bounds a task's words (8 MiB) and large primes' entries.
constexpr uint32_t region_max = 1u << 26;

// Large entries a region marks and then steps to the next exponent together,
// while they are still in the first-level cache (12 KiB of entries).
constexpr uint32_t large_piece = 1024;

// Odd k that count_survivors sieves as one job: it holds the sparse hits of
// a whole job, which this bounds (about 2^26 k, some tens of MiB deep).
constexpr uint64_t count_piece = uint64_t(1) << 26;

// How the scan cuts a run at the table's depth: many pieces per thread for an
// even finish; chunks of the k range between chunk_min and chunk_max; blocks
// of at least block_work units of work and at most table_block_exps
// exponents; a ring of blocks holding about ring_counts exponents' counts.
constexpr uint32_t pieces_per_thread = 16;
constexpr uint64_t chunk_max = uint64_t(1) << 24;
constexpr uint64_t chunk_min = uint64_t(1) << 16;
constexpr uint64_t block_work = uint64_t(1) << 22;
constexpr uint32_t table_block_exps = 4096;
constexpr uint64_t ring_counts = uint64_t(1) << 20;
// The survivors' rows of the blocks in flight, when a scan hands the k
// themselves on: enough blocks to keep the threads busy, and no more memory
// than a candidate file's reader could want.
constexpr uint64_t row_memory = uint64_t(256) << 20;
// And never fewer than ring_blocks blocks a thread (and ring_blocks more) in
// the ring, so that a thread that lost its core for a while does not stall
// the others.
constexpr uint64_t ring_blocks = 16;

// A piece of work (a block, a unit) holds at least piece_starts times the
// start of its primes in sieving, so that the starts stay a small share.
constexpr double piece_starts = 16;

// How a run is cut into units for the ranks of an MPI job: about
// units_per_rank units a rank, for an even finish and a report that keeps
// coming; a unit of at least unit_least_work and at most unit_most_work
// units of work per thread (a few tenths of a second to some seconds) and
// at most unit_exps exponents; where one exponent is cut into k pieces,
// none shorter than unit_piece_k odd k per thread, or the threads' start
// and finish would show.
constexpr double units_per_rank = 16;
constexpr uint64_t unit_least_work = uint64_t(1) << 27;
constexpr uint64_t unit_most_work = uint64_t(1) << 31;
constexpr uint32_t unit_exps = 1u << 20;
constexpr uint64_t unit_piece_k = uint64_t(1) << 23;

// And deeper: chunks of the k range at most deep_chunk_max long, regions at
// least region_min long; the cost model that weighs slices against regions
// (nanoseconds to start a sparse prime, and to step it one exponent).
constexpr uint64_t deep_chunk_max = uint64_t(1) << 28;
constexpr uint64_t region_min = 4096;
// With several threads a block has as few regions as let its region tasks
// (each region's exponents cut into runs) keep at least this share of the
// threads' time busy; else one region a thread.
constexpr double region_busy = 0.9;
constexpr double start_ns = 6.0;
constexpr double step_ns = 0.15;

// A deep run that saves its state does so between passes over its primes
// (passes.h). A pass repeats about pass_repeat_ns per candidate and
// exponent (the patterns, the counting, the hand-over of the live k; the
// first pass also the other stages below the sparse primes, the later ones
// starting above the depth before them); passes are made long enough that
// this stays within pass_overhead of their work by the model. The model
// leaves out the large primes' steps (on W1 at 10^11 the repeated work
// measured about twice the model's when every pass ran them), hence a share
// well below the hundredth a pass may cost. Passes take at least
// pass_min_ns and at most pass_max_ns of one core's work, so that even on
// one core a checkpoint is never long overdue at the default interval of
// ten minutes.
constexpr double pass_repeat_ns = 1.2;
constexpr double pass_overhead = 0.004;
constexpr double pass_min_ns = 5e7;
constexpr double pass_max_ns = 1.2e11;

}  // namespace tune

}  // namespace quarvel
